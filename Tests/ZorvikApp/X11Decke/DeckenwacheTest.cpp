// The cover's keeper on a bare X server, where it restacks the cover itself: a window dragged about costs
// it no look at the stack, a client that keeps lowering itself below the cover is given way to after a few
// moves instead of being fought for ever, and the cover still goes back where it belongs when others move
// it out of place, also a second time the same way.

#include "../Automatik/Warten.hpp"
#include "Aufnahme/X11Bildschirm.hpp"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

// A client of the test's own: plain windows it creates, moves and stacks, and the root's children as the
// X server orders them (bottom first).
struct Stapler {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t wurzel = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    Stapler() = default;
    Stapler(const Stapler&) = delete;
    Stapler& operator=(const Stapler&) = delete;
    ~Stapler() { xcb_disconnect(c); }

    xcb_atom_t atom(const char* name) {
        auto* a =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t wert = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(a);
        return wert;
    }

    xcb_window_t fenster(bool schreibtisch = false) {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, wurzel, 10, 10, 200, 150, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (schreibtisch) {
            const xcb_atom_t typ = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                                1, &typ);
        }
        xcb_map_window(c, w);
        xcb_flush(c);
        return w;
    }

    // Directly above or below a sibling, or at the bottom of the stack without one.
    void stelle(xcb_window_t w, std::optional<xcb_window_t> nachbar, bool darueber) {
        const std::uint32_t modus = darueber ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
        if (nachbar) {
            const std::uint32_t werte[] = {*nachbar, modus};
            xcb_configure_window(c, w, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, werte);
        } else {
            xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &modus);
        }
        xcb_flush(c);
    }

    void schiebe(xcb_window_t w, int x, int y) {
        const std::uint32_t werte[] = {std::uint32_t(x), std::uint32_t(y)};
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, werte);
        xcb_flush(c);
    }

    std::vector<xcb_window_t> kinder() {
        std::vector<xcb_window_t> liste;
        if (auto* baum = xcb_query_tree_reply(c, xcb_query_tree(c, wurzel), nullptr)) {
            const xcb_window_t* k = xcb_query_tree_children(baum);
            liste.assign(k, k + xcb_query_tree_children_length(baum));
            std::free(baum);
        }
        return liste;
    }

    // True when `unten` stands below `oben` in the X server's stack.
    bool unter(xcb_window_t unten, xcb_window_t oben) {
        const auto k = kinder();
        const auto u = std::find(k.begin(), k.end(), unten);
        const auto o = std::find(k.begin(), k.end(), oben);
        return u != k.end() && o != k.end() && u < o;
    }
};

// Every restack of one window as the X server reports it to a listener of its own.
struct Umstapelzaehler {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t fenster;
    int zahl = 0;

    explicit Umstapelzaehler(xcb_window_t w) : fenster(w) {
        const std::uint32_t maske = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &maske);
        xcb_flush(c);
    }
    Umstapelzaehler(const Umstapelzaehler&) = delete;
    Umstapelzaehler& operator=(const Umstapelzaehler&) = delete;
    ~Umstapelzaehler() { xcb_disconnect(c); }

    int gezaehlt() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY &&
                reinterpret_cast<xcb_configure_notify_event_t*>(e)->window == fenster)
                ++zahl;
            std::free(e);
        }
        return zahl;
    }
};

} // namespace

TEST(Deckenwache, WeichtEinemSichSelbstSenkendenFensterUndBleibtSonstAmPlatz) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Stapler x;
    // Bottom to top: the desktop's own window, the cover, a window the user works in.
    const xcb_window_t schreibtisch = x.fenster(true);
    const xcb_window_t decke = x.fenster();
    const xcb_window_t arbeit = x.fenster();
    Umstapelzaehler umgestapelt(decke);
    X11Bildschirm::Deckenwache wache({decke});
    laufe(300ms);
    ASSERT_TRUE(x.unter(schreibtisch, decke) && x.unter(decke, arbeit));
    EXPECT_EQ(umgestapelt.gezaehlt(), 0);

    // Dragging the window about restacks nothing, and the stack is not looked at for it.
    const int vorDemZiehen = wache.gelesen();
    for (int i = 0; i < 30; ++i) {
        x.schiebe(arbeit, 10 + 14 * i, 10 + 6 * i);
        dreheSchleife(60);
    }
    // The desktop's window comes up over the cover, as when it is clicked: the cover goes back above it.
    // The keeper hears of this after every move, so it has heard all of them by then.
    x.stelle(schreibtisch, decke, true);
    ASSERT_TRUE(warteBis([&] { return x.unter(schreibtisch, decke); }, 20s));
    EXPECT_LE(wache.gelesen() - vorDemZiehen, 3);
    EXPECT_EQ(umgestapelt.gezaehlt(), 1);
    // Again the same way: the same move again.
    laufe(300ms);
    x.stelle(schreibtisch, decke, true);
    EXPECT_TRUE(warteBis([&] { return x.unter(schreibtisch, decke); }, 20s));
    EXPECT_TRUE(x.unter(decke, arbeit));

    // A client that lowers itself to the bottom whenever it is not there: the cover goes below it a few
    // times, then leaves it be.
    Stapler tief;
    const xcb_window_t sinkt = tief.fenster();
    const std::uint32_t maske = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(tief.c, tief.wurzel, XCB_CW_EVENT_MASK, &maske);
    tief.stelle(sinkt, std::nullopt, false);
    const int vorDemKampf = umgestapelt.gezaehlt();
    int gesenkt = 1;
    QElapsedTimer still;
    still.start();
    QElapsedTimer grenze;
    grenze.start();
    // Until neither has moved for a while; a keeper that fought on would end only at the limit.
    while (still.elapsed() < 2500 && grenze.elapsed() < 60000) {
        dreheSchleife(5);
        bool neu = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(tief.c)) {
            neu |= (e->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY;
            std::free(e);
        }
        if (neu && tief.kinder().front() != sinkt) {
            tief.stelle(sinkt, std::nullopt, false);
            ++gesenkt;
            still.restart();
        }
    }
    const int kampf = umgestapelt.gezaehlt() - vorDemKampf;
    EXPECT_GE(kampf, 1);
    EXPECT_LE(kampf, X11Bildschirm::Deckenwache::hoechstensInFolge);
    EXPECT_LE(gesenkt, X11Bildschirm::Deckenwache::hoechstensInFolge + 1);
    EXPECT_TRUE(x.unter(decke, arbeit));

    // The window the user works in is lowered below the cover (a pager's doing): the cover follows it down.
    x.stelle(arbeit, std::nullopt, false);
    EXPECT_TRUE(warteBis([&] { return x.unter(decke, arbeit); }, 20s));
}
