// The window list of an open crosshair on the X server: a pointer moving over an unchanged screen reads
// it once; a window that comes, moves or goes is in the next answer.

#include "../Kit/KitHilfe.hpp"
#include "Aufnahme/X11Bildschirm.hpp"

#include <QWidget>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

std::optional<QRect> rahmenVon(X11Bildschirm::Fensterbeobachter& b, std::uint32_t nummer) {
    for (const auto& e : b.liste())
        if (e.nummer == nummer && e.sichtbar)
            return e.rahmen;
    return std::nullopt;
}

// The window's own X id or its frame's: a window manager may have put a frame around it.
std::optional<QRect> gezeigt(X11Bildschirm::Fensterbeobachter& b, const QWidget& w) {
    for (const auto& e : b.liste())
        if (e.sichtbar && e.rahmen && e.rahmen->contains(w.geometry().center()))
            return e.rahmen;
    return std::nullopt;
}

TEST(Fensterbeobachter, LiestNurNachAenderungenNeu) {
    ASSERT_TRUE(X11Bildschirm::verfuegbar());
    X11Bildschirm::Fensterbeobachter beobachter;
    for (int i = 0; i < 100; ++i)
        beobachter.liste();
    EXPECT_EQ(beobachter.gelesen(), 1) << "a hundred questions on an unchanged screen";

    QWidget fenster;
    fenster.setGeometry(300, 200, 240, 160);
    fenster.show();
    ASSERT_TRUE(test::warteBis([&] { return gezeigt(beobachter, fenster).has_value(); }));
    EXPECT_TRUE(gezeigt(beobachter, fenster)->contains(QRect(300, 200, 240, 160)));
    const int nachDemZeigen = beobachter.gelesen();
    EXPECT_GT(nachDemZeigen, 1);

    fenster.move(700, 400);
    ASSERT_TRUE(test::warteBis([&] {
        const auto r = gezeigt(beobachter, fenster);
        return r && r->contains(QPoint(710, 410));
    }));

    const std::uint32_t nummer = std::uint32_t(fenster.winId());
    fenster.hide();
    ASSERT_TRUE(test::warteBis([&] { return !rahmenVon(beobachter, nummer); }));
    // At rest again: no more reading.
    const int ruhig = beobachter.gelesen();
    for (int i = 0; i < 100; ++i)
        beobachter.liste();
    EXPECT_LE(beobachter.gelesen(), ruhig + 1);
}

} // namespace
} // namespace zorvik
