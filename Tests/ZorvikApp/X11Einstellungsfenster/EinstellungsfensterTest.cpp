// The settings window host on the X server (a 1920×1080 screen), its height spring on virtual time.

#include "Shell/Bildschirmbuehne.hpp"
#include "Einstellungen/Einstellungsfenster.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include "../Kit/KitHilfe.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QScreen>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using namespace std::chrono_literals;

// A host whose frame clock runs on a clock the test moves.
struct Aufbau {
    double jetzt = 0;
    Einstellungshost host{{}, [this] { return jetzt; }, true};
    // One frame of 1/60 s.
    void bild() {
        jetzt += 1.0 / 60;
        host.hoehenTakt()->schlage();
    }
};

TEST(Einstellungsfenster, OeffnetMittigUndBleibtDasselbe) {
    Aufbau a;
    a.host.zeige();
    Einstellungsfenster* fenster = a.host.fenster();
    ASSERT_TRUE(fenster);
    EXPECT_EQ(fenster->size(), QSize(560, 760));
    EXPECT_EQ(fenster->windowTitle(), t(QStringLiteral("Zorvik-Einstellungen")));
    const QRect schirm = fenster->screen()->availableGeometry();
    EXPECT_LE((fenster->geometry().center() - schirm.center()).manhattanLength(), 2);
    EXPECT_TRUE(Bildschirmbuehne::sichtbar(fenster));

    // Closing only hides it; the next call shows the same window.
    Bildschirmbuehne::verberge(fenster);
    EXPECT_FALSE(Bildschirmbuehne::sichtbar(fenster));
    a.host.zeige();
    EXPECT_EQ(a.host.fenster(), fenster);
    EXPECT_TRUE(Bildschirmbuehne::sichtbar(fenster));

    const QString ordner =
        QCoreApplication::applicationDirPath() + QStringLiteral("/einstellungsfenster-bilder");
    QDir().mkpath(ordner);
    for (const bool dunkel : {false, true}) {
        test::setzeErscheinung(dunkel);
        const QImage bild = fenster->grab().toImage();
        ASSERT_TRUE(
            bild.save(ordner + (dunkel ? QStringLiteral("/dunkel.png") : QStringLiteral("/hell.png"))));
    }
}

TEST(Einstellungsfenster, HoeheFedertMitFesterOberkante) {
    test::setzeErscheinung(false);
    Aufbau a;
    a.host.zeige();
    Einstellungsfenster* fenster = a.host.fenster();
    const int oben = fenster->geometry().top();

    a.host.einstellungsHoehe(500);
    ASSERT_TRUE(a.host.hoehenTakt() && a.host.hoehenTakt()->laeuft());
    std::vector<int> hoehen;
    for (int i = 0; i < 600 && a.host.hoehenTakt()->laeuft(); ++i) {
        a.bild();
        hoehen.push_back(fenster->height());
        ASSERT_EQ(fenster->geometry().top(), oben) << "Bild " << i;
        ASSERT_EQ(fenster->width(), 560);
    }
    EXPECT_FALSE(a.host.hoehenTakt()->laeuft());
    EXPECT_EQ(fenster->height(), 500);
    // It moved there over several frames, not in one jump.
    ASSERT_GT(hoehen.size(), 10u);
    EXPECT_GT(hoehen.front(), 700);
    EXPECT_TRUE(std::any_of(hoehen.begin(), hoehen.end(), [](int h) { return h > 510 && h < 700; }));

    // Asking for the height it has: one frame, nothing changes, the clock stops.
    const QRect vorher = fenster->geometry();
    a.host.einstellungsHoehe(500);
    a.bild();
    EXPECT_FALSE(a.host.hoehenTakt()->laeuft());
    EXPECT_EQ(fenster->geometry(), vorher);
}

TEST(Einstellungsfenster, VerborgenOderOhneBewegungSofortUndImmerAufDemSchirm) {
    Aufbau a;
    // Before the first window: it opens at the asked height.
    a.host.einstellungsHoehe(600);
    a.host.zeige();
    Einstellungsfenster* fenster = a.host.fenster();
    EXPECT_EQ(fenster->height(), 600);

    Bildschirmbuehne::verberge(fenster);
    a.host.einstellungsHoehe(400);
    EXPECT_EQ(fenster->height(), 400);
    EXPECT_FALSE(a.host.hoehenTakt());

    a.host.zeige();
    test::setzeErscheinung(false, false, false, true);
    a.host.einstellungsHoehe(700);
    EXPECT_EQ(fenster->height(), 700);
    EXPECT_FALSE(a.host.hoehenTakt());
    test::setzeErscheinung(false);

    // Taller than the screen: as tall as the screen, and on it.
    Bildschirmbuehne::verberge(fenster);
    a.host.einstellungsHoehe(5000);
    const QRect schirm = fenster->screen()->availableGeometry();
    EXPECT_EQ(fenster->height(), schirm.height());
    EXPECT_TRUE(schirm.contains(fenster->geometry())) << fenster->geometry().y();
}

} // namespace
} // namespace zorvik
