// Whether a compositor runs follows the owner of its selection as it comes, goes away with its window
// or dies with its connection, while the answer itself no longer asks the X server.

#include "../Automatik/Warten.hpp"
#include "Kit/Darstellung.hpp"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// A client of its own that takes the compositing selection as a compositor does.
struct Spielzusammensetzer {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t fenster = 0;
    xcb_atom_t atom = XCB_ATOM_NONE;

    Spielzusammensetzer() {
        const char* name = "_NET_WM_CM_S0";
        if (auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr)) {
            atom = a->atom;
            std::free(a);
        }
    }
    ~Spielzusammensetzer() {
        if (c)
            xcb_disconnect(c);
    }
    void nimm() {
        xcb_screen_t* schirm = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        fenster = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, fenster, schirm->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c, fenster, atom, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
};

} // namespace

TEST(Zusammensetzer, FolgtDemBesitzerDerAuswahl) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    if (zusammensetzerLaeuft())
        GTEST_SKIP() << "a compositor runs on this display already";
    Spielzusammensetzer spiel;
    ASSERT_FALSE(xcb_connection_has_error(spiel.c));

    spiel.nimm();
    EXPECT_TRUE(warteBis([] { return zusammensetzerLaeuft(); }));
    // Its window goes: the selection has no owner any more.
    xcb_destroy_window(spiel.c, spiel.fenster);
    xcb_flush(spiel.c);
    EXPECT_TRUE(warteBis([] { return !zusammensetzerLaeuft(); }));

    // A compositor that dies takes its selection with it.
    spiel.nimm();
    EXPECT_TRUE(warteBis([] { return zusammensetzerLaeuft(); }));
    xcb_disconnect(spiel.c);
    spiel.c = nullptr;
    EXPECT_TRUE(warteBis([] { return !zusammensetzerLaeuft(); }));
}
