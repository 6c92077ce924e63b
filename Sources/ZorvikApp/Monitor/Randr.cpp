/*
 * Answers every question about the displays from live server state over one connection that is
 * opened on first use and kept. The queries by output id or by point, the EDID keys and the gamma
 * access all go through ausgaben(), which asks the server anew on each call, so a display that was
 * unplugged or moved to another CRTC is noticed at the next call. The one exception is the restore
 * at the end: rueckgabe resolves CRTCs and converts ramps beforehand, and the function it returns
 * only writes them, over a fresh connection and against a deadline.
 */
#include "Monitor/Randr.hpp"

#include <QGuiApplication>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace zorvik::Randr {

namespace {

// `v.xcb` stays null until every step of the setup has succeeded. An `edid` of NONE is no failure:
// the displays are still listed, just with empty EDIDs.
struct Geteilt {
    Verbindung v;
    xcb_atom_t edid = XCB_ATOM_NONE;
};

// xcb hands out replies and errors as malloc'ed memory that the caller frees. A null reply needs
// no care, as unique_ptr doesn't call its deleter for null.
template <class T> using Antwort = std::unique_ptr<T, decltype(&std::free)>;
template <class T> Antwort<T> antwort(T* roh) {
    return Antwort<T>(roh, &std::free);
}

// Opened once; a failed connection stays failed for the life of the process.
const Geteilt* geteilt() {
    static Geteilt g;
    static std::once_flag einmal;
    // An early return also uses up the one attempt, so the first call has to come after the
    // QGuiApplication exists; before that aufX11() is false and the result would stay null.
    std::call_once(einmal, [] {
        if (!aufX11())
            return;
        const auto v = verbinde();
        if (!v)
            return;
        // 1.3 is the first version with GetScreenResourcesCurrent and GetOutputPrimary, both of
        // which ausgaben() relies on. 1.2 is turned away here, 1.3, 1.6 or a 2.0 pass.
        const auto version =
            antwort(xcb_randr_query_version_reply(v->xcb, xcb_randr_query_version(v->xcb, 1, 3), nullptr));
        if (!version || (version->major_version == 1 && version->minor_version < 3)) {
            xcb_disconnect(v->xcb);
            return;
        }
        // The 1 means "only if it exists": the lookup doesn't create the atom, and a server that
        // has never heard of EDID answers with NONE.
        const auto atom =
            antwort(xcb_intern_atom_reply(v->xcb, xcb_intern_atom(v->xcb, 1, 4, "EDID"), nullptr));
        g.v = *v;
        g.edid = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    });
    return g.v.xcb ? &g : nullptr;
}

QByteArray edidVon(const Geteilt& g, xcb_randr_output_t ausgabe) {
    if (g.edid == XCB_ATOM_NONE)
        return {};
    // The length counts in units of four bytes, so 256 asks for up to 1024 bytes, eight EDID
    // blocks of 128. An output without the property answers with format 0 and ends as an empty
    // array below.
    const auto eigenschaft = antwort(xcb_randr_get_output_property_reply(
        g.v.xcb, xcb_randr_get_output_property(g.v.xcb, ausgabe, g.edid, XCB_ATOM_ANY, 0, 256, 0, 0),
        nullptr));
    if (!eigenschaft || eigenschaft->format != 8)
        return {};
    return QByteArray(reinterpret_cast<const char*>(xcb_randr_get_output_property_data(eigenschaft.get())),
                      xcb_randr_get_output_property_data_length(eigenschaft.get()));
}

// Costs a full round of queries for each call. None means the id is no longer an active output, or
// that there is no server to ask.
std::optional<Ausgabe> ausgabe(std::uint32_t id) {
    const auto alle = ausgaben();
    if (!alle)
        return std::nullopt;
    for (const Ausgabe& a : *alle)
        if (a.id == id)
            return a;
    return std::nullopt;
}

// Reads little-endian, the highest byte first: bytes 01 02 00 00 give 0x0201, which is 513. The
// cast to uint8 keeps bytes from 0x80 up from being sign-extended into the result. The caller
// makes sure that ab + laenge lies within the EDID.
std::uint32_t zahl(const QByteArray& edid, int ab, int laenge) {
    std::uint32_t wert = 0;
    for (int i = laenge - 1; i >= 0; --i)
        wert = wert << 8 | static_cast<std::uint8_t>(edid[ab + i]);
    return wert;
}

// Clamps before scaling, since a value above 1 would wrap around in 16 bits and turn bright into
// dark. 0.5 becomes 32767.5 and rounds to 32768.
std::vector<std::uint16_t> rampe(const std::vector<float>& kurve) {
    std::vector<std::uint16_t> r(kurve.size());
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<std::uint16_t>(std::lround(std::clamp(kurve[i], 0.0f, 1.0f) * 65535.0f));
    return r;
}

// The three curves must have the same length: only that of `rot` is passed on, and xcb reads as
// many values from the other two.
struct Crtcrampe {
    xcb_randr_crtc_t crtc;
    std::vector<std::uint16_t> rot, gruen, blau;
};

// On a connection of its own, whatever the app's shared one is doing; waits for the server's answer only
// until `bis`.
bool setzeSelbst(const std::vector<Crtcrampe>& rampen, std::chrono::steady_clock::time_point bis) {
    // xcb_connect returns an object even when it fails, and that one must be disconnected too;
    // `weg` does so on every way out.
    xcb_connection_t* xcb = xcb_connect(nullptr, nullptr);
    const auto weg = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>(xcb, &xcb_disconnect);
    if (xcb_connection_has_error(xcb))
        return false;
    // The checked form keeps each error with its cookie for xcb_request_check instead of putting
    // it into the event queue. Nothing waits yet, so all ramps go out together.
    std::vector<xcb_void_cookie_t> gesendet;
    for (const Crtcrampe& r : rampen)
        gesendet.push_back(xcb_randr_set_crtc_gamma_checked(xcb, r.crtc, std::uint16_t(r.rot.size()),
                                                            r.rot.data(), r.gruen.data(), r.blau.data()));
    // A request with a reply after them: once it is answered, so are they.
    const xcb_get_input_focus_cookie_t danach = xcb_get_input_focus(xcb);
    // The polling below doesn't send anything itself. Without the flush the requests could sit in
    // the buffer until the deadline.
    if (xcb_flush(xcb) <= 0)
        return false;
    for (;;) {
        void* antwort = nullptr;
        xcb_generic_error_t* fehler = nullptr;
        // True as soon as the request is settled, be it by a reply or an error; a null `antwort`
        // is the failed case.
        if (xcb_poll_for_reply(xcb, danach.sequence, &antwort, &fehler)) {
            std::free(fehler);
            if (!antwort)
                return false;
            std::free(antwort);
            break;
        }
        // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as expired. Once
        // the deadline has passed, the value is 0 or less and the wait ends.
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(bis - std::chrono::steady_clock::now());
        if (xcb_connection_has_error(xcb) || rest.count() <= 0)
            return false;
        pollfd p{xcb_get_file_descriptor(xcb), POLLIN, 0};
        ::poll(&p, 1, int(rest.count()));
    }
    bool ok = true;
    // These checks no longer block, as the server has already got past the requests. A refused
    // ramp makes the result false but leaves the others in force.
    for (const xcb_void_cookie_t keks : gesendet)
        if (xcb_generic_error_t* fehler = xcb_request_check(xcb, keks)) {
            std::free(fehler);
            ok = false;
        }
    return ok;
}

} // namespace

bool aufX11() {
    return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb");
}

// The caller owns the connection and has to disconnect it. On failure it is already closed here.
std::optional<Verbindung> verbinde() {
    int bildschirm = 0;
    xcb_connection_t* xcb = xcb_connect(nullptr, &bildschirm);
    if (xcb_connection_has_error(xcb)) {
        xcb_disconnect(xcb);
        return std::nullopt;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(xcb));
    // Steps to the screen the display name selects. If `rem` runs out first, there is no such
    // screen.
    for (int i = 0; i < bildschirm && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(xcb);
        return std::nullopt;
    }
    return Verbindung{xcb, it.data->root};
}

// None and an empty list differ: none says the server couldn't be asked, an empty list says that
// it has no active output.
std::optional<std::vector<Ausgabe>> ausgaben() {
    const Geteilt* g = geteilt();
    if (!g)
        return std::nullopt;
    const Verbindung* v = &g->v;
    // The "current" request returns what the server already knows. The older one makes it probe
    // the hardware, which can take noticeably long for a query made this often.
    const auto mittel = antwort(xcb_randr_get_screen_resources_current_reply(
        v->xcb, xcb_randr_get_screen_resources_current(v->xcb, v->wurzel), nullptr));
    if (!mittel)
        return std::nullopt;
    const auto primaer = antwort(
        xcb_randr_get_output_primary_reply(v->xcb, xcb_randr_get_output_primary(v->xcb, v->wurzel), nullptr));
    const xcb_randr_output_t* ids = xcb_randr_get_screen_resources_current_outputs(mittel.get());
    const int anzahl = xcb_randr_get_screen_resources_current_outputs_length(mittel.get());
    std::vector<Ausgabe> liste;
    for (int i = 0; i < anzahl; ++i) {
        const auto info = antwort(xcb_randr_get_output_info_reply(
            v->xcb, xcb_randr_get_output_info(v->xcb, ids[i], mittel->config_timestamp), nullptr));
        // A connected output without a CRTC is switched off and has neither frame nor gamma ramp.
        // One that was unplugged but still holds its CRTC is left out as well.
        if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE)
            continue;
        const auto crtc = antwort(xcb_randr_get_crtc_info_reply(
            v->xcb, xcb_randr_get_crtc_info(v->xcb, info->crtc, mittel->config_timestamp), nullptr));
        if (!crtc)
            continue;
        Ausgabe a;
        a.id = ids[i];
        a.crtc = info->crtc;
        a.name = QString::fromUtf8(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                   xcb_randr_get_output_info_name_length(info.get()));
        a.edid = edidVon(*g, ids[i]);
        a.rahmen = QRect(crtc->x, crtc->y, crtc->width, crtc->height);
        a.eingebaut = I2C::eingebaut(a.name);
        liste.push_back(std::move(a));
    }
    // Stable, so the rest keeps the server's order: outputs 5, 7, 9 with 7 as primary become 7, 5,
    // 9. With no primary set, nothing matches and nothing moves.
    if (primaer)
        std::stable_partition(liste.begin(), liste.end(),
                              [&](const Ausgabe& a) { return a.id == primaer->output; });
    return liste;
}

QString anzeigename(const QByteArray& edid, const QString& ausgabe) {
    if (I2C::identitaet(edid) && edid.size() >= 128) {
        // The base block holds four descriptors of 18 bytes at 54, 72, 90 and 108. Two leading
        // zero bytes tell a text descriptor from a timing, and 0xFC in the fourth byte marks the
        // monitor name: 13 bytes from offset 5, ended by a newline if shorter. A blank name lets
        // the search go on.
        for (int ab = 54; ab + 18 <= 126; ab += 18) {
            if (edid[ab] != 0 || edid[ab + 1] != 0 || static_cast<std::uint8_t>(edid[ab + 3]) != 0xFC)
                continue;
            QByteArray text = edid.mid(ab + 5, 13);
            const int ende = text.indexOf('\n');
            if (ende >= 0)
                text.truncate(ende);
            const QString name = QString::fromLatin1(text).trimmed();
            if (!name.isEmpty())
                return name;
        }
    }
    return ausgabe;
}

// The serial number is the four bytes from offset 12. Displays of the same model that report the
// same serial get the same key.
QString kennung(const QByteArray& edid) {
    const auto wer = I2C::identitaet(edid);
    if (!wer)
        return QStringLiteral("0-0-0");
    return QStringLiteral("%1-%2-%3").arg(wer->hersteller).arg(wer->modell).arg(zahl(edid, 12, 4));
}

std::vector<Fund> externe() {
    std::vector<Fund> funde;
    for (const Ausgabe& a : ausgaben().value_or(std::vector<Ausgabe>{}))
        if (!a.eingebaut)
            funde.push_back({a.id, anzeigename(a.edid, a.name), kennung(a.edid)});
    return funde;
}

bool eingebautOnline() {
    const auto alle = ausgaben();
    return alle && std::any_of(alle->begin(), alle->end(), [](const Ausgabe& a) { return a.eingebaut; });
}

// With mirrored outputs the frames overlap and the first in the list wins, so the primary one if
// it is among them. A point in a gap between the frames gives none.
std::optional<std::uint32_t> bildschirm(QPoint unter) {
    for (const Ausgabe& a : ausgaben().value_or(std::vector<Ausgabe>{}))
        if (a.rahmen.contains(unter))
            return a.id;
    return std::nullopt;
}

// An output whose EDID yields no identity is absent from the map, while none means that nothing is
// known about any display.
std::optional<std::map<std::uint32_t, I2C::Identitaet>> onlineIdentitaeten() {
    const auto alle = ausgaben();
    if (!alle)
        return std::nullopt;
    std::map<std::uint32_t, I2C::Identitaet> karte;
    for (const Ausgabe& a : *alle)
        if (const auto wer = I2C::identitaet(a.edid))
            karte[a.id] = *wer;
    return karte;
}

// A failed query gives (0, 0), which callers can't tell from a pointer in the top left corner.
QPoint zeiger() {
    const Geteilt* g = geteilt();
    if (!g)
        return {};
    const Verbindung* v = &g->v;
    const auto ort = antwort(xcb_query_pointer_reply(v->xcb, xcb_query_pointer(v->xcb, v->wurzel), nullptr));
    return ort ? QPoint(ort->root_x, ort->root_y) : QPoint();
}

Farbtabellen farbtabellen() {
    Farbtabellen f;
    f.lies = [](std::uint32_t id) -> std::optional<Farbtabellen::Tabelle> {
        const Geteilt* g = geteilt();
        const auto a = ausgabe(id);
        if (!g || !a)
            return std::nullopt;
        const Verbindung* v = &g->v;
        const auto rampe = antwort(
            xcb_randr_get_crtc_gamma_reply(v->xcb, xcb_randr_get_crtc_gamma(v->xcb, a->crtc), nullptr));
        if (!rampe || rampe->size == 0)
            return std::nullopt;
        const auto kurve = [&](const std::uint16_t* werte) {
            std::vector<float> k(rampe->size);
            for (std::size_t i = 0; i < k.size(); ++i)
                k[i] = float(werte[i]) / 65535.0f;
            return k;
        };
        return Farbtabellen::Tabelle{kurve(xcb_randr_get_crtc_gamma_red(rampe.get())),
                                     kurve(xcb_randr_get_crtc_gamma_green(rampe.get())),
                                     kurve(xcb_randr_get_crtc_gamma_blue(rampe.get()))};
    };
    f.setze = [](std::uint32_t id, const Farbtabellen::Tabelle& t) {
        // The ramp length is sent once for all three colours, so unequal curves would make xcb
        // read past the shorter ones.
        if (t.rot.empty() || t.gruen.size() != t.rot.size() || t.blau.size() != t.rot.size())
            return false;
        const Geteilt* g = geteilt();
        const auto a = ausgabe(id);
        if (!g || !a)
            return false;
        const Verbindung* v = &g->v;
        const auto groesse = antwort(xcb_randr_get_crtc_gamma_size_reply(
            v->xcb, xcb_randr_get_crtc_gamma_size(v->xcb, a->crtc), nullptr));
        // The server accepts only ramps of exactly the CRTC's size. Asking first catches a table
        // that was read from a CRTC with another size.
        if (!groesse || groesse->size != t.rot.size())
            return false;
        const auto rot = rampe(t.rot), gruen = rampe(t.gruen), blau = rampe(t.blau);
        // Waits for the server's verdict; no error object means the ramp is set.
        const auto fehler = antwort(xcb_request_check(
            v->xcb, xcb_randr_set_crtc_gamma_checked(v->xcb, a->crtc, std::uint16_t(rot.size()), rot.data(),
                                                     gruen.data(), blau.data())));
        return !fehler;
    };
    f.rueckgabe = [](const std::map<std::uint32_t, Farbtabellen::Tabelle>& zurueck) -> Farbtabellen::Rueckgabe {
        // The CRTC of each display is looked up now: at the end there is no time for more than the write.
        std::vector<Crtcrampe> rampen;
        // Displays that are gone and tables with unequal or empty curves are skipped, so one bad
        // entry doesn't keep the others from being restored.
        for (const auto& [id, t] : zurueck)
            if (const auto a = ausgabe(id);
                a && !t.rot.empty() && t.gruen.size() == t.rot.size() && t.blau.size() == t.rot.size())
                rampen.push_back({a->crtc, rampe(t.rot), rampe(t.gruen), rampe(t.blau)});
        if (rampen.empty())
            return {};
        // Holds its own copy of the ramps and uses no shared connection, so it depends neither on
        // `zurueck` nor on what other threads are asking the server.
        return [rampen](std::chrono::steady_clock::time_point bis) { return setzeSelbst(rampen, bis); };
    };
    return f;
}

} // namespace zorvik::Randr

namespace zorvik {

Farbtabellen Farbtabellen::system() {
    return Randr::farbtabellen();
}

// Supplies the I2C side with the identities the X server reports for its active outputs, keyed by
// RandR output id.
DDC DDC::system() {
    I2C::Wege wege;
    wege.online = &Randr::onlineIdentitaeten;
    wege.geraet = I2C::Geraet::system();
    return I2C::ddc(std::move(wege));
}

} // namespace zorvik
