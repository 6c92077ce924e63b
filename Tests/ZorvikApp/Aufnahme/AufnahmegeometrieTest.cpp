// The arithmetic of captures: pixel sizes of stills and recordings, the screen of a region, the window
// under the pointer, the region of a drag, and the recorder's pixel rectangle and sound source.

#include "Aufnahme/Aufnahmegeometrie.hpp"
#include "Aufnahme/Aufnahmerand.hpp"
#include "Aufnahme/Schreibtischdecke.hpp"
#include "Aufnahme/Videoaufnahme.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using namespace Aufnahmegeometrie;

TEST(Aufnahmegeometrie, StillsRundenRecordingsWerdenGerade) {
    struct Fall {
        QSizeF punkte;
        double skala;
        QSize still;
        QSize video;
    };
    for (const Fall& f : std::vector<Fall>{
             {{101, 51}, 2.0, {202, 102}, {202, 102}},
             {{101, 51}, 1.5, {152, 77}, {152, 76}},
             {{101, 51}, 1.0, {101, 51}, {102, 52}},
             {{33, 7}, 1.0, {33, 7}, {34, 8}},
             {{10.5, 2.5}, 1.0, {11, 3}, {10, 2}},
             {{640, 360}, 1.25, {800, 450}, {800, 450}},
         }) {
        EXPECT_EQ(stillGroesse(f.punkte, f.skala), f.still) << f.punkte.width() << "x" << f.punkte.height();
        EXPECT_EQ(videoGroesse(f.punkte, f.skala), f.video) << f.punkte.width() << "x" << f.punkte.height();
    }
}

TEST(Aufnahmegeometrie, DerMittelpunktWaehltDenBildschirm) {
    const std::vector<QRect> zwei{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    struct Fall {
        QRectF bereich;
        std::optional<std::size_t> bildschirm;
    };
    for (const Fall& f : std::vector<Fall>{
             {{100, 100, 50, 50}, 0},
             {{1800, 100, 300, 100}, 1},            // straddles, midpoint at 1950 on the second
             {{1700, 100, 300, 100}, 0},            // straddles, midpoint at 1850 on the first
             {{2000, 990, 100, 40}, 1},             // level with the first screen, but right of it
             {{100, 1050, 100, 100}, std::nullopt}, // midpoint below the first, left of the second
         })
        EXPECT_EQ(bildschirmFuer(f.bereich, zwei), f.bildschirm) << f.bereich.x() << "," << f.bereich.y();
    EXPECT_EQ(bildschirmFuer(QRectF(0, 0, 10, 10), {}), std::nullopt);
}

TEST(Aufnahmegeometrie, DasObersteFremdeFensterUnterDemPunkt) {
    const std::int32_t wir = 100;
    const auto eintrag = [](std::uint32_t nr, QRect r, std::int32_t pid) {
        Listeneintrag e;
        e.nummer = nr;
        e.rahmen = r;
        e.pid = pid;
        return e;
    };
    std::vector<Listeneintrag> liste;
    liste.push_back(eintrag(1, {0, 0, 500, 500}, wir)); // our own window, frontmost
    Listeneintrag dock = eintrag(2, {0, 0, 800, 40}, 7);
    dock.normal = false;
    liste.push_back(dock);
    Listeneintrag versteckt = eintrag(3, {0, 0, 800, 800}, 8);
    versteckt.sichtbar = false;
    liste.push_back(versteckt);
    Listeneintrag ohnePid = eintrag(4, {0, 0, 800, 800}, 0);
    ohnePid.pid.reset();
    liste.push_back(ohnePid);
    Listeneintrag ohneRahmen = eintrag(5, {}, 9);
    ohneRahmen.rahmen.reset();
    liste.push_back(ohneRahmen);
    liste.push_back(eintrag(6, {200, 200, 300, 300}, 10));
    liste.push_back(eintrag(7, {0, 0, 1000, 1000}, 11));

    EXPECT_EQ(oberstes(liste, {250, 250}, wir), (Fensterinfo{6, {200, 200, 300, 300}, 10}));
    EXPECT_EQ(oberstes(liste, {10, 10}, wir), (Fensterinfo{7, {0, 0, 1000, 1000}, 11}));
    EXPECT_EQ(oberstes(liste, {1200, 10}, wir), std::nullopt);
    // Another process sees our window.
    EXPECT_EQ(oberstes(liste, {10, 10}, 55)->nummer, 1u);
}

TEST(Aufnahmegeometrie, EinZugWirdZuGanzenPunkten) {
    struct Fall {
        QPointF von, bis;
        std::optional<QRect> bereich;
    };
    for (const Fall& f : std::vector<Fall>{
             {{10.4, 20.7}, {20.7, 41.3}, QRect(10, 20, 11, 22)}, // 10.3 × 20.6 at a fractional origin
             {{20.7, 41.3}, {10.4, 20.7}, QRect(10, 20, 11, 22)}, // the other way round
             {{100, 10}, {50, 60}, QRect(50, 10, 50, 50)},
             {{0, 0}, {3.9, 100}, std::nullopt},
             {{0, 0}, {100, 3.5}, std::nullopt},
             {{5, 5}, {5, 5}, std::nullopt},
         })
        EXPECT_EQ(aufgezogen(f.von, f.bis), f.bereich) << f.von.x() << "," << f.von.y();
}

TEST(Videoaufnahme, TonquelleUndPixelrechteck) {
    EXPECT_EQ(Videoaufnahme::tonquelle(Videoformat::video, Aufnahmeton::system),
              QStringLiteral("@DEFAULT_MONITOR@"));
    EXPECT_EQ(Videoaufnahme::tonquelle(Videoformat::video, Aufnahmeton::mikrofon),
              QStringLiteral("@DEFAULT_SOURCE@"));
    EXPECT_EQ(Videoaufnahme::tonquelle(Videoformat::video, Aufnahmeton::kein), std::nullopt);
    for (const auto ton : {Aufnahmeton::kein, Aufnahmeton::system, Aufnahmeton::mikrofon})
        EXPECT_EQ(Videoaufnahme::tonquelle(Videoformat::gif, ton), std::nullopt);

    // What is grabbed never reaches past the region (the border lies around it); the picture is made
    // even afterwards.
    const QRect schirm(0, 0, 1920, 1080);
    struct Fall {
        QRect punkte;
        double skala;
        QRect pixel;
        QSize video;
    };
    for (const Fall& f : std::vector<Fall>{
             {{10, 20, 101, 51}, 1.0, {10, 20, 101, 51}, {102, 52}},
             {{10, 20, 101, 51}, 2.0, {20, 40, 202, 102}, {202, 102}},
             // 15 → 22.5 px: the half pixel on either side is the border's.
             {{15, 15, 101, 51}, 1.5, {23, 23, 151, 76}, {152, 76}},
             // A window reaching beyond the screen is cut to it.
             {{1800, -30, 301, 101}, 1.0, {1800, 0, 120, 71}, {120, 72}},
         }) {
        const Schirm einer{QRect(QPoint(), schirm.size() / f.skala), f.skala};
        const QRect pixel = Videoaufnahme::pixelbereich(f.punkte, {einer}, einer.pixel());
        EXPECT_EQ(pixel, f.pixel) << f.skala;
        EXPECT_EQ(Videoaufnahme::videoGroesse(pixel.size()), f.video) << f.skala;
    }
}

// Two 2560-px screens side by side, the right one at scale 2: Qt keeps its pixel origin (2560) and halves
// its size to 1280 × 720 points. A region maps through the screen under its midpoint.
TEST(Aufnahmegeometrie, JederBildschirmMitSeinerSkala) {
    const std::vector<Schirm> zwei{{QRect(0, 0, 2560, 1440), 1.0}, {QRect(2560, 0, 1280, 720), 2.0}};
    struct Fall {
        QRectF punkte;
        QRect still;
        QRect video;
    };
    for (const Fall& f : std::vector<Fall>{
             {{100, 50, 200, 100}, {100, 50, 200, 100}, {100, 50, 200, 100}},
             {{2660, 50, 200, 100}, {2760, 100, 400, 200}, {2760, 100, 400, 200}},
             {{2560, 0, 1280, 720}, {2560, 0, 2560, 1440}, {2560, 0, 2560, 1440}},
             {{2600.5, 10.25, 10, 10}, {2641, 21, 20, 20}, {2641, 21, 20, 19}},
         }) {
        EXPECT_EQ(inPixel(f.punkte, zwei), f.still) << f.punkte.x();
        EXPECT_EQ(inPixel(f.punkte, zwei, true), f.video) << f.punkte.x();
        // Back to points: the same region, widened to whole points.
        EXPECT_EQ(inPunkte(f.still, zwei), f.punkte.toAlignedRect()) << f.punkte.x();
    }
    // A window frame read from the X server on the right screen.
    EXPECT_EQ(inPunkte(QRect(3000, 201, 401, 300), zwei), QRect(2780, 100, 201, 151));
    EXPECT_EQ(zwei[1].pixel(), QRect(2560, 0, 2560, 1440));
}

TEST(Aufnahmerand, DerRahmenLiegtAusserhalbDesBereichs) {
    const QRect bereich(100, 50, 640, 360);
    const QRect r = Aufnahmerand::rahmen(bereich, QSize(80, 20));
    EXPECT_EQ(r.topLeft(), QPoint(100 - Aufnahmerand::linie, 50 - Aufnahmerand::linie));
    EXPECT_EQ(r.width(), 640 + 2 * Aufnahmerand::linie);
    EXPECT_GT(r.bottom(), bereich.bottom() + Aufnahmerand::linie + 20);
    // A label wider than a small region widens the window, not the line.
    EXPECT_EQ(Aufnahmerand::rahmen(QRect(0, 0, 20, 20), QSize(80, 20)).width(), 80);

    // A region at the screen's bottom edge: the label goes above it, the window stays on the screen.
    const QRect schirm(0, 0, 1280, 800);
    const QRect unten(100, 500, 640, 300);
    EXPECT_TRUE(Aufnahmerand::etikettOben(unten, QSize(80, 20), schirm));
    const QRect oben = Aufnahmerand::rahmen(unten, QSize(80, 20), schirm);
    EXPECT_TRUE(schirm.contains(oben.adjusted(0, 0, 0, -Aufnahmerand::linie)));
    EXPECT_LT(oben.top(), unten.top() - Aufnahmerand::linie - 20);
    EXPECT_EQ(oben.bottom(), unten.bottom() + Aufnahmerand::linie);
    // With room below it stays there; a region as tall as the screen keeps it below too.
    EXPECT_FALSE(Aufnahmerand::etikettOben(bereich, QSize(80, 20), schirm));
    EXPECT_EQ(Aufnahmerand::rahmen(bereich, QSize(80, 20), schirm), r);
    EXPECT_FALSE(Aufnahmerand::etikettOben(schirm, QSize(80, 20), schirm));
}

TEST(Schreibtischdecke, DerAusschnittDesWurzelbilds) {
    QImage wurzel(300, 100, QImage::Format_RGB32);
    wurzel.fill(Qt::red);
    for (int x = 200; x < 300; ++x)
        for (int y = 0; y < 100; ++y)
            wurzel.setPixel(x, y, qRgb(0, 0, 255));
    const QImage rechts = Schreibtischdecke::hintergrund(wurzel, QRect(200, 0, 100, 100), 1.0);
    ASSERT_EQ(rechts.size(), QSize(100, 100));
    EXPECT_EQ(rechts.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(Schreibtischdecke::hintergrund(wurzel, QRect(0, 0, 100, 50), 2.0).size(), QSize(200, 100));
    EXPECT_TRUE(Schreibtischdecke::hintergrund(wurzel, QRect(250, 0, 100, 100), 1.0).isNull());
    EXPECT_TRUE(Schreibtischdecke::hintergrund(QImage(), QRect(0, 0, 10, 10), 1.0).isNull());
}

} // namespace
} // namespace zorvik
