// Another X client that owns the clipboard with a file's bytes under one type, handing a large content
// over in pieces (INCR) as image viewers and browsers do. Usage: ablage_anbieter FILE TYPE
// With ZAUDERN=1 in its environment the first transfer, after its first piece, goes on with a small piece
// every 50 ms until a line comes on its standard input, then at full pace: a reader stays mid-transfer
// for as long as the test wants, without ever waiting long for a piece.
// Prints "bereit" once it owns the clipboard, "begonnen" after a transfer's first piece, "fertig" after a
// transfer's last, and "abgegeben" when another client takes the clipboard (then it ends).

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Uhr = std::chrono::steady_clock;

// Flushed per line because standard output is fully buffered on a pipe: without it a program
// waiting for "bereit" would see nothing until exit.
void melde(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// The 0 asks the server to create the name if it does not exist yet, so a type nobody has used
// before still gets an atom. A failed request yields XCB_ATOM_NONE; the reply belongs to the
// caller and is freed here.
xcb_atom_t atom(xcb_connection_t* x, const char* name) {
    auto* a =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t ergebnis = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(a);
    return ergebnis;
}

// Ends one request: `eigenschaft` names the property that holds the answer and must be written
// before this is sent, or XCB_NONE refuses. Time, selection and target are copied from the request
// so that the requestor can match the answer to it.
void antworte(xcb_connection_t* x, const xcb_selection_request_event_t& r, xcb_atom_t eigenschaft) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = eigenschaft;
    xcb_send_event(x, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
}

// One INCR transfer under way, found again by the pair of reader window and property. `versatz`
// counts the bytes already sent; 0 means that only the announcement has gone out.
struct Uebergabe {
    xcb_window_t an;
    xcb_atom_t eigenschaft;
    std::size_t versatz = 0;
    bool zaudern = false;
    bool wartet = false; // the reader deleted the last piece: the next one is due
    bool ende = false;   // the empty piece was sent
    Uhr::time_point faellig{};
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::ifstream datei(argv[1], std::ios::binary);
    const std::vector<char> inhalt((std::istreambuf_iterator<char>(datei)), std::istreambuf_iterator<char>());
    // A file that cannot be opened ends here too, since it reads as empty.
    if (inhalt.empty())
        return 2;
    const char* zaudernWert = std::getenv("ZAUDERN");
    bool zaudern = zaudernWert && std::string(zaudernWert) == "1";

    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x))
        return 3;
    const xcb_screen_t* schirm = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t fenster = xcb_generate_id(x);
    // Never mapped: the window exists only because a selection needs one as its owner.
    xcb_create_window(x, XCB_COPY_FROM_PARENT, fenster, schirm->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, schirm->root_visual, 0, nullptr);
    const xcb_atom_t auswahl = atom(x, "CLIPBOARD");
    const xcb_atom_t ziele = atom(x, "TARGETS");
    const xcb_atom_t incr = atom(x, "INCR");
    const xcb_atom_t typ = atom(x, argv[2]);
    xcb_set_selection_owner(x, fenster, auswahl, XCB_CURRENT_TIME);
    // Taking the selection has no reply of its own, so the server is asked who holds it now.
    auto* besitzer = xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, auswahl), nullptr);
    const bool eigen = besitzer && besitzer->owner == fenster;
    std::free(besitzer);
    if (!eigen)
        return 4;
    melde("bereit");

    // Both the largest piece and the limit up to which content goes over whole, without INCR.
    constexpr std::size_t gross = 256 * 1024;
    constexpr std::size_t klein = 4 * 1024;
    std::vector<Uebergabe> laufend;
    bool eingabeOffen = true;
    for (;;) {
        // Pieces that are due.
        const auto jetzt = Uhr::now();
        for (Uebergabe& u : laufend) {
            if (!u.wartet || jetzt < u.faellig)
                continue;
            u.wartet = false;
            // With 600 KiB at full pace the pieces are 256, 256 and 88 KiB; the fourth round has
            // nothing left and writes 0 bytes, which is how INCR marks the end.
            const std::size_t menge =
                std::min(inhalt.size() - u.versatz, u.zaudern && u.versatz > 0 ? klein : gross);
            xcb_change_property(x, XCB_PROP_MODE_REPLACE, u.an, u.eigenschaft, typ, 8, std::uint32_t(menge),
                                inhalt.data() + u.versatz);
            // Has to come before `versatz` grows; as the content is never empty, this holds once
            // per transfer.
            if (u.versatz == 0)
                melde("begonnen");
            u.versatz += menge;
            if (menge == 0) {
                u.ende = true;
                melde("fertig");
            }
        }
        std::erase_if(laufend, [](const Uebergabe& u) { return u.ende; });
        // Requests sit in xcb's buffer until flushed; otherwise poll could sleep while the reader
        // waits for a piece still held here.
        xcb_flush(x);

        // -1 sleeps until the server or standard input has something; a timeout is needed only
        // while a piece waits for its time.
        int warte = -1;
        for (const Uebergabe& u : laufend)
            if (u.wartet)
                warte = int(std::max<long long>(
                    0,
                    std::chrono::duration_cast<std::chrono::milliseconds>(u.faellig - Uhr::now()).count()));
        pollfd p[2] = {{xcb_get_file_descriptor(x), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        ::poll(p, eingabeOffen ? 2 : 1, warte);
        if (eingabeOffen && (p[1].revents & (POLLIN | POLLHUP))) {
            char puffer[256];
            const ssize_t n = ::read(STDIN_FILENO, puffer, sizeof puffer);
            // End of input also ends the slow pace. The descriptor then leaves the poll set, as a
            // closed pipe would wake it at once every time.
            if (n <= 0)
                eingabeOffen = false;
            zaudern = false;
            for (Uebergabe& u : laufend)
                u.zaudern = false;
        }
        // Drained completely: events xcb has already read no longer make the socket readable.
        while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
            // The top bit only marks events sent by another client.
            switch (e->response_type & 0x7f) {
            case XCB_SELECTION_REQUEST: {
                const auto& r = *reinterpret_cast<const xcb_selection_request_event_t*>(e);
                // Older clients may name no property; the convention is then to use the target's
                // name.
                const xcb_atom_t eigenschaft = r.property == XCB_NONE ? r.target : r.property;
                if (r.target == ziele) {
                    const xcb_atom_t liste[] = {ziele, typ};
                    xcb_change_property(x, XCB_PROP_MODE_REPLACE, r.requestor, eigenschaft, XCB_ATOM_ATOM, 32,
                                        2, liste);
                    antworte(x, r, eigenschaft);
                } else if (r.target == typ && inhalt.size() <= gross) {
                    xcb_change_property(x, XCB_PROP_MODE_REPLACE, r.requestor, eigenschaft, typ, 8,
                                        std::uint32_t(inhalt.size()), inhalt.data());
                    antworte(x, r, eigenschaft);
                } else if (r.target == typ) {
                    const std::uint32_t maske = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    // Before the announcement, or the reader's deletion of it could pass unnoticed
                    // and the transfer would never start.
                    xcb_change_window_attributes(x, r.requestor, XCB_CW_EVENT_MASK, &maske);
                    const std::uint32_t groesse = std::uint32_t(inhalt.size());
                    xcb_change_property(x, XCB_PROP_MODE_REPLACE, r.requestor, eigenschaft, incr, 32, 1,
                                        &groesse);
                    antworte(x, r, eigenschaft);
                    // Starts with `wartet` false: the first piece goes out only once the reader
                    // has deleted the INCR announcement.
                    laufend.push_back({r.requestor, eigenschaft, 0, zaudern});
                } else {
                    antworte(x, r, XCB_NONE);
                }
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto& n = *reinterpret_cast<const xcb_property_notify_event_t*>(e);
                // Writing a piece raises this event as well; only a deletion says that the reader
                // has taken it.
                if (n.state != XCB_PROPERTY_DELETE)
                    break;
                for (Uebergabe& u : laufend)
                    if (u.an == n.window && u.eigenschaft == n.atom) {
                        u.wartet = true;
                        // The first piece is exempt from the delay, so "begonnen" comes promptly
                        // even when dawdling.
                        u.faellig = Uhr::now() + (u.zaudern && u.versatz > 0 ? std::chrono::milliseconds(50)
                                                                             : std::chrono::milliseconds(0));
                    }
                break;
            }
            case XCB_SELECTION_CLEAR:
                melde("abgegeben");
                // Returning skips the free below the switch.
                std::free(e);
                xcb_disconnect(x);
                return 0;
            default:
                break;
            }
            std::free(e);
        }
        if (xcb_connection_has_error(x))
            return 5;
    }
}
