// The tests' private desktop itself: if it does not come up as a user's would, every test on it lies.

#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

TEST(Testschreibtisch, FensterverwalterLeisteUndBildschirm) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    wahl.leiste = true;
    wahl.sniWaechter = true;
    wahl.zusammensetzer = true;
    Testschreibtisch schreibtisch(wahl);

    EXPECT_NE(schreibtisch.eigenschaft(0, QStringLiteral("_NET_SUPPORTING_WM_CHECK")), QString());
    // tint2 sits along the bottom edge over the whole width and is a managed dock, not a client window.
    const QRect leiste = schreibtisch.leistenRechteck();
    EXPECT_EQ(leiste.bottom(), 799);
    EXPECT_EQ(leiste.width(), 1280);
    EXPECT_GT(leiste.height(), 0);
    QString ausgabe;
    EXPECT_EQ(schreibtisch.xdotool({QStringLiteral("getmouselocation")}, &ausgabe), 0);
    EXPECT_TRUE(ausgabe.startsWith(QStringLiteral("x:"))) << ausgabe.toStdString();

    const QImage bild = schreibtisch.bildschirm();
    ASSERT_EQ(bild.size(), QSize(1280, 800));
    // The panel is drawn: its row differs from the bare root window above it.
    EXPECT_NE(bild.pixel(640, leiste.center().y()), bild.pixel(640, 100));
}
