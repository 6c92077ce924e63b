// The real program's settings window under openbox, light and dark, as the user sees it with the window
// manager's title bar: the tab row right under the title bar (no band left for a title bar drawn by the
// app) and the surface filling the frame to its corners.

#include "Shell/Sprache.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include "../X11Panel/Leistenmenue.hpp"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <csignal>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

int abstand(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

TEST(EinstellungsfensterTitelleiste, ReiterUnterDerTitelleisteUndFlaecheBisInDieEcken) {
    for (const char* art : {"hell", "dunkel"}) {
        SCOPED_TRACE(art);
        Testordner ordner;
        Testschreibtisch::Wahl wahl;
        wahl.leiste = true;
        Testschreibtisch schreibtisch(wahl);
        auto umgebung = schreibtisch.umgebung();
        rundgangGesehen(umgebung);
        setzeVorDemStart(umgebung, {{QStringLiteral("erscheinungsbild"), QString::fromLatin1(art)},
                                    {QStringLiteral("einstellungenAllgemein"), true}});
        Zorviklauf lauf(umgebung);
        const auto symbol = leistensymbol(schreibtisch, lauf);
        ASSERT_TRUE(symbol) << lauf.ausgabe().toStdString();
        const std::optional<quint32> fenster = oeffneEinstellungen(schreibtisch, lauf, *symbol);
        ASSERT_TRUE(fenster) << lauf.ausgabe().toStdString();
        QString rand;
        ASSERT_TRUE(lauf.warteBis(
            [&] {
                rand = schreibtisch.eigenschaft(*fenster, QStringLiteral("_NET_FRAME_EXTENTS"));
                return !rand.isEmpty();
            },
            10s));
        // The window rests and has drawn (its height springs in on the first show).
        lauf.warteBis([] { return false; }, 1500ms);
        const QStringList r = rand.split(QStringLiteral(", "));
        ASSERT_EQ(r.size(), 4) << rand.toStdString();
        const QRect innen = schreibtisch.lage(*fenster);
        const QRect aussen = innen.adjusted(-r[0].toInt(), -r[2].toInt(), r[1].toInt(), r[3].toInt());
        const QImage schirm = schreibtisch.bildschirm();
        const QString bilder = QCoreApplication::applicationDirPath() + QStringLiteral("/einstellungsfenster-bilder");
        QDir().mkpath(bilder);
        EXPECT_TRUE(schirm.copy(aussen).save(bilder + QStringLiteral("/titelleiste-%1.png").arg(QLatin1String(art))));
        ASSERT_GT(r[2].toInt(), 0) << "openbox draws a title bar";

        const QImage bild = schirm.copy(innen);
        const QColor flaeche = bild.pixelColor(bild.width() / 2, 4);
        // The surface reaches into every corner of the client area (inside its one-pixel rim): no other
        // colour shows where a rounded surface would leave the window's own background.
        const int r0 = 3;
        for (const QPoint ecke : {QPoint(r0, r0), QPoint(bild.width() - 1 - r0, r0), QPoint(r0, bild.height() - 1 - r0),
                                  QPoint(bild.width() - 1 - r0, bild.height() - 1 - r0)}) {
            SCOPED_TRACE(QStringLiteral("%1,%2").arg(ecke.x()).arg(ecke.y()).toStdString());
            EXPECT_LE(abstand(bild.pixelColor(ecke), flaeche), 6);
        }
        // The tab row begins within the side margin's distance of the title bar, and spans the width.
        int oben = -1;
        for (int y = r0; y < 80 && oben < 0; ++y)
            if (abstand(bild.pixelColor(bild.width() / 2, y), flaeche) > 6)
                oben = y;
        EXPECT_GE(oben, 10);
        EXPECT_LE(oben, 26);
        const int mitte = oben + 12;
        int links = -1;
        int rechts = -1;
        for (int x = r0; x < bild.width() - r0; ++x)
            if (abstand(bild.pixelColor(x, mitte), flaeche) > 6) {
                if (links < 0)
                    links = x;
                rechts = x;
            }
        EXPECT_NEAR(links, 20, 3);
        EXPECT_NEAR(rechts, bild.width() - 21, 3);
        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
    }
}

} // namespace
} // namespace zorvik
