// The loop clock: the spring ease and the keyframe evaluator as tables, the clock on virtual time, the
// one shared timer, the pictures' still frames, and running frames as the screen shows them.

#include "Rundgang/Bilder.hpp"
#include "Rundgang/Schleife.hpp"

#include "../Kit/KitHilfe.hpp"

#include "Shell/Sprache.hpp"

#include <QAccessible>
#include <QBackingStore>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace zorvik;

namespace {

TEST(Schleife, EaseFolgtDerFeder) {
    struct Fall {
        double s, erwartet, toleranz;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Fall& f : std::vector<Fall>{
             {-0.5, 0, 0},
             {nan, 0, 0},
             {0, 0, 0},
             {0.1, 0.254, 5e-4},
             {0.2, 0.598, 5e-4},
             {0.4, 0.933, 5e-4},
             {0.5, 0.980, 5e-4},
             // The overshoot peaks where the damped phase reaches π.
             {3.14159265358979 / 6.846942449383844 / 0.6, 1.00152, 5e-6},
             {0.999, 1.0005, 1e-4},
             {1, 1, 0},
             {7, 1, 0},
         })
        EXPECT_NEAR(Schleife::ease(f.s), f.erwartet, f.toleranz) << "s = " << f.s;
}

TEST(Schleife, WertJeZeitUndListe) {
    const Schluesselliste pause{{0, 10}, {0.2, 10}, {0.6, 30}, {1, 30}};
    struct Fall {
        const char* wofuer;
        double t, periode;
        Schluesselliste liste;
        double erwartet;
    };
    const std::vector<Fall> faelle{
        {"leere Liste", 3, 10, {}, 0},
        {"ein Schlüssel gilt immer", 0, 10, {{0.5, 7}}, 7},
        {"ein Schlüssel gilt immer, auch danach", 9, 10, {{0.5, 7}}, 7},
        {"auf einem Schlüssel beginnt sein Abschnitt", 6, 10, pause, 30},
        {"gleiche Nachbarn halten", 1, 10, pause, 10},
        {"vor dem ersten Schlüssel gilt das Ende", 1, 10, {{0.2, 5}, {1, 9}}, 9},
        {"nach dem letzten Schlüssel gilt das Ende", 9.5, 10, {{0, 1}, {0.9, 4}}, 4},
        {"eine ganze Periode ist wieder der Anfang", 10, 10, {{0, 3}, {0.5, 8}, {1, 8}}, 3},
        {"Mitte eines Abschnitts mit Feder", 4, 10, {{0.2, 0}, {0.6, 100}, {1, 100}}, 100 * 0.98},
        {"negative Zeit hat eine negative Phase", -2, 10, {{0, 1}, {0.5, 2}, {1, 6}}, 6},
        // The levels' still frame, 4 s into 8 s: a keyframe at u = 0.5 starts a held segment, the third
        // row stands past its target by the spring's overshoot at s = 0.8.
        {"Call lauter", 4, 8, {{0, 40}, {0.25, 40}, {0.5, 95}, {0.85, 95}, {1, 40}}, 95},
        {"Musik leiser", 4, 8, {{0, 80}, {0.2, 80}, {0.45, 25}, {0.85, 25}, {1, 80}}, 25},
        {"Externer Bildschirm heller",
         4,
         8,
         {{0, 35}, {0.3, 35}, {0.55, 80}, {0.85, 80}, {1, 35}},
         35 + 45 * Schleife::ease(0.8)},
    };
    for (const Fall& f : faelle)
        EXPECT_NEAR(Schleife::wert(f.t, f.periode, f.liste), f.erwartet, 0.05) << f.wofuer;
    EXPECT_GT(Schleife::wert(4, 8, faelle.back().liste), 80.05);
    EXPECT_EQ(BildPegel::prozent(Schleife::wert(4, 8, faelle.back().liste)), QStringLiteral("80%"));
}

TEST(Schleife, WieLangeEineListeIhrenWertHaelt) {
    const Schluesselliste pause{{0, 10}, {0.2, 10}, {0.6, 30}, {1, 30}};
    const double immer = std::numeric_limits<double>::infinity();
    struct Fall {
        const char* wofuer;
        double t;
        Schluesselliste liste;
        double erwartet;
    };
    const std::vector<Fall> faelle{
        {"gleiche Nachbarn halten bis zum nächsten Schlüssel", 1, pause, 2},
        {"ein Abschnitt, der sich bewegt, hält nicht", 3, pause, 3},
        {"auf dem Schlüssel beginnt die Bewegung", 2, pause, 2},
        {"der letzte gehaltene Abschnitt hält bis zum Ende der Schleife", 7, pause, 10},
        {"in der zweiten Runde", 17, pause, 20},
        {"vor dem ersten Schlüssel gilt das Ende bis zu ihm", 0.5, {{0.1, 5}, {0.3, 9}}, 1},
        {"nach dem letzten Schlüssel bis zum Ende der Schleife", 9.5, {{0, 1}, {0.9, 4}}, 10},
        {"ein Schlüssel hält immer", 4, {{0.5, 7}}, immer},
        {"eine leere Liste hält immer", 4, {}, immer},
    };
    for (const Fall& f : faelle)
        EXPECT_DOUBLE_EQ(Schleife::haeltBis(f.t, 10, f.liste), f.erwartet) << f.wofuer;
}

TEST(Schleife, ProzentRundetHalbeWegVonNull) {
    EXPECT_EQ(BildPegel::prozent(24.5), QStringLiteral("25%"));
    EXPECT_EQ(BildPegel::prozent(24.49), QStringLiteral("24%"));
    EXPECT_EQ(BildPegel::prozent(100), QStringLiteral("100%"));
}

TEST(Schleife, PegelbildLiestSeineZeilenVor) {
    // Painted rows have no widgets of their own: the picture reads out each row's title and the
    // percentage it shows at the still frame.
    BildPegel bild;
    QAccessibleInterface* zugang = QAccessible::queryAccessibleInterface(&bild);
    ASSERT_TRUE(zugang);
    const QString name = zugang->text(QAccessible::Name);
    for (const BildPegel::Zeile& z : BildPegel::zeilen()) {
        const QString prozent =
            BildPegel::prozent(Schleife::wert(bild.endbild(), BildPegel::periode, z.werte));
        EXPECT_TRUE(name.contains(t(z.titel) + QLatin1Char(' ') + prozent)) << name.toStdString();
    }
}

// A picture whose moment can be read: the clock's time while running, else its still frame. It reads a
// value that moves all the time, so its clock never rests.
class Probe final : public Schleifenbild {
public:
    Probe() : Schleifenbild(7) { resize(40, 40); }

protected:
    void male(QPainter&, const Erscheinung&) override { ImTakt{zeit(), 1}({{0, 0}, {1, 1}}); }
};

TEST(Schleife, UhrLaeuftNurSichtbarAktivUndOhneReduzierteBewegung) {
    test::setzeErscheinung(false);
    double jetzt = 100;
    Probe bild;
    bild.setzeUhr([&] { return jetzt; });
    EXPECT_EQ(bild.zeit(), 7) << "not shown yet: the still frame";

    bild.show();
    ASSERT_TRUE(bild.laeuft());
    EXPECT_EQ(bild.zeit(), 0);
    jetzt += 2.5;
    bild.uhr().schlage();
    EXPECT_DOUBLE_EQ(bild.zeit(), 2.5);
    // A 120 Hz screen still gets at most 60 updates a second.
    jetzt += 1.0 / 120;
    bild.uhr().schlage();
    EXPECT_DOUBLE_EQ(bild.zeit(), 2.5);
    jetzt += 1.0 / 120;
    bild.uhr().schlage();
    EXPECT_NEAR(bild.zeit(), 2.5 + 2.0 / 120, 1e-9);

    // Not the current step (or the window covered): the still frame, and no ticking.
    bild.setzeAktiv(false);
    EXPECT_FALSE(bild.uhr().laeuft());
    EXPECT_EQ(bild.zeit(), 7);
    // Back again: the loop starts from its beginning, not where it stopped.
    jetzt += 4;
    bild.setzeAktiv(true);
    EXPECT_EQ(bild.zeit(), 0);
    jetzt += 1;
    bild.uhr().schlage();
    EXPECT_DOUBLE_EQ(bild.zeit(), 1);

    test::setzeErscheinung(false, false, false, true);
    EXPECT_FALSE(bild.laeuft());
    EXPECT_EQ(bild.zeit(), 7) << "reduce motion shows the still frame forever";
    test::setzeErscheinung(false);
    bild.hide();
    EXPECT_EQ(bild.zeit(), 7);
}

TEST(Schleife, StandbilderDerBilder) {
    const auto bei = [](double t, double periode) { return ImTakt{t, periode}; };

    const auto insel = BildAutomatik::insel(bei(7, BildAutomatik::periode), true);
    EXPECT_NEAR(insel.breite, 390, 0.01);
    EXPECT_NEAR(insel.hoehe, 80, 0.01);
    EXPECT_NEAR(insel.ergebnisDeckkraft, 1, 0.001);
    EXPECT_NEAR(insel.fortschrittDeckkraft, 0, 0.001);
    const auto ruhig = BildAutomatik::insel(bei(7, BildAutomatik::periode), false);
    EXPECT_EQ(std::pair(ruhig.breite, ruhig.hoehe), std::pair(96.0, 18.0));
    EXPECT_EQ(ruhig.ergebnisDeckkraft, 0);
    // The progress capsule never shows less than 5 % of its track.
    for (double t = 0; t < 10; t += 0.05)
        EXPECT_GE(BildAutomatik::insel(bei(t, 10), true).fortschritt, 0.05 - 1e-9) << t;

    const auto viertel = BildViertel::werte(bei(5, BildViertel::periode), true);
    EXPECT_NEAR(viertel.skala, 0.5, 0.001);
    EXPECT_NEAR(viertel.kleinDeckkraft, 1, 0.001);
    EXPECT_NEAR(viertel.grossDeckkraft, 0, 0.001);
    EXPECT_EQ(BildViertel::werte(bei(5, 8), false).skala, 1);

    // Nothing chosen, moment 0: the card at the notch, all black, the panel in glass.
    const auto frei = BildDarstellung::werte(bei(0, BildDarstellung::periode), std::nullopt, std::nullopt);
    EXPECT_EQ(frei.form.x, 177);
    EXPECT_EQ(frei.form.breite, 150);
    EXPECT_EQ(frei.schwarz, 1);
    EXPECT_EQ(frei.ton, 0);
    EXPECT_EQ(frei.deck, 0);
    // A choice holds at every moment.
    for (double t : {0.0, 5.0, 11.0, 17.0}) {
        const auto fest = BildDarstellung::werte(bei(t, BildDarstellung::periode), Meldungsort::untenRechts,
                                                 Oberflaeche::getoent);
        EXPECT_EQ(fest.form.y, 122);
        EXPECT_EQ(fest.schwarz, 0);
        EXPECT_EQ(fest.ton, 1);
        EXPECT_EQ(fest.deck, 0);
    }

    // 9 s into 12 s: only the merged file, full size and opacity, in the middle slot.
    const auto lagen = BildPDF::lagen(bei(9, BildPDF::periode));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(lagen[std::size_t(i)].deckkraft, 0, 1e-3) << i;
    EXPECT_NEAR(lagen[3].deckkraft, 1, 1e-3);
    EXPECT_NEAR(lagen[3].skala, 1, 1e-3);
    EXPECT_EQ(lagen[3].versatz, 52);
    // The rows 2 and 3 have swapped places by then.
    const auto getauscht = BildPDF::lagen(bei(0.5 * 12, BildPDF::periode));
    EXPECT_NEAR(getauscht[1].versatz, 104, 0.2);
    EXPECT_NEAR(getauscht[2].versatz, 52, 0.2);
    EXPECT_LT(BildPDF::druck(bei(0.58 * 12, 12)), 0.95);
}

// Paint events that reach a widget, with the area each one covers.
struct Malzaehler final : QObject {
    explicit Malzaehler(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* ereignis) override {
        if (ereignis->type() == QEvent::Paint)
            bereiche.push_back(static_cast<QPaintEvent*>(ereignis)->rect());
        return false;
    }
    std::vector<QRect> bereiche;
};

QImage alsBild(QImage bild) {
    bild = bild.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    bild.setDevicePixelRatio(1);
    return bild;
}

TEST(Schleife, EinTaktFuerAlleLaufendenBilderNurSolangeEinesLaeuft) {
    test::setzeErscheinung(false);
    BildAuswahl a;
    BildFenster b;
    a.resize(a.sizeHint());
    b.resize(b.sizeHint());
    a.show();
    b.show();
    ASSERT_TRUE(a.laeuft() && b.laeuft());
    EXPECT_TRUE(Schleifenuhr::taktLaeuft());
    EXPECT_GE(Schleifenuhr::taktIntervall(), 16) << "never more than 60 ticks a second";
    a.hide();
    EXPECT_TRUE(Schleifenuhr::taktLaeuft()) << "the other picture still moves";
    b.setzeAktiv(false);
    EXPECT_FALSE(Schleifenuhr::taktLaeuft());

    // A place and a material chosen leave nothing to loop: no clock; an open choice loops again.
    BildDarstellung d(Meldungsort::untenRechts, Oberflaeche::getoent);
    d.resize(d.sizeHint());
    d.show();
    EXPECT_FALSE(d.laeuft());
    EXPECT_FALSE(Schleifenuhr::taktLaeuft());
    d.setze(Meldungsort::untenRechts, std::nullopt);
    EXPECT_TRUE(d.laeuft());
    EXPECT_TRUE(Schleifenuhr::taktLaeuft());
}

// Every looping picture of the tour, with its loop length.
struct Fall {
    const char* name;
    std::function<std::unique_ptr<Schleifenbild>()> neu;
    double periode;
};

const std::vector<Fall>& alleBilder() {
    static const std::vector<Fall> faelle{
        {"automatik", [] { return std::make_unique<BildAutomatik>(true); }, BildAutomatik::periode},
        {"viertel", [] { return std::make_unique<BildViertel>(true); }, BildViertel::periode},
        {"darstellung", [] { return std::make_unique<BildDarstellung>(std::nullopt, std::nullopt); },
         BildDarstellung::periode},
        {"pegel", [] { return std::make_unique<BildPegel>(); }, BildPegel::periode},
        {"pdf", [] { return std::make_unique<BildPDF>(); }, BildPDF::periode},
        {"auswahl", [] { return std::make_unique<BildAuswahl>(); }, BildAuswahl::periode},
        {"fenster", [] { return std::make_unique<BildFenster>(); }, BildFenster::periode},
    };
    return faelle;
}

// A picture on virtual time, shown and run up to `moment`: its first frame is drawn whole at that moment.
std::unique_ptr<Schleifenbild> frischBei(const Fall& f, double& jetzt, double moment) {
    auto bild = f.neu();
    bild->setzeUhr([&jetzt] { return jetzt; });
    bild->resize(bild->sizeHint());
    bild->show();
    jetzt += moment;
    bild->uhr().schlage();
    return bild;
}

TEST(Schleife, LaufendesBildGleichtDemStandbildDesselbenMoments) {
    // Every picture: the running frame, drawn off screen in strips, against a direct paint of the still
    // frame. A picture whose still frame is the loop's start is run for one whole loop.
    const auto& faelle = alleBilder();
    for (const bool dunkel : {false, true}) {
        test::setzeErscheinung(dunkel);
        for (const Fall& f : faelle) {
            double jetzt = 50;
            const double moment = f.neu()->endbild() > 0 ? f.neu()->endbild() : f.periode;
            const auto laufend = frischBei(f, jetzt, moment);
            ASSERT_EQ(laufend->zeit(), moment) << f.name;
            const QImage puffer = laufend->puffer();
            ASSERT_FALSE(puffer.isNull()) << f.name;

            const auto still = f.neu();
            still->setzeAktiv(false);
            still->resize(laufend->size());
            QImage direkt(puffer.size(), QImage::Format_ARGB32_Premultiplied);
            direkt.setDevicePixelRatio(puffer.devicePixelRatio());
            direkt.setDotsPerMeterX(puffer.dotsPerMeterX());
            direkt.setDotsPerMeterY(puffer.dotsPerMeterY());
            direkt.fill(Qt::transparent);
            still->render(&direkt, QPoint(), QRegion(), QWidget::RenderFlags());
            EXPECT_TRUE(alsBild(puffer) == alsBild(direkt)) << f.name << ", dark " << dunkel;
        }
    }
    test::setzeErscheinung(false);
}

// The pixels of two frames of one size that differ by more than one level in some channel.
int abweichend(const QImage& a, const QImage& b) {
    int anzahl = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* za = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* zb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            anzahl +=
                std::abs(qRed(za[x]) - qRed(zb[x])) > 1 || std::abs(qGreen(za[x]) - qGreen(zb[x])) > 1 ||
                std::abs(qBlue(za[x]) - qBlue(zb[x])) > 1 || std::abs(qAlpha(za[x]) - qAlpha(zb[x])) > 1;
    }
    return anzahl;
}

TEST(Schleife, JederTickGleichtDemNeuGezeichnetenBild) {
    // A tick redraws only the strips whose keyframes changed and takes the others over from the frame
    // before, and each strip draws only the groups that can reach it. Through a whole loop, in steps of a
    // frame: every frame equals the same moment drawn anew in strips, and comes close to the moment drawn
    // in one piece (text on a strip's edge may land a row apart there, as it did before strips were
    // taken over; a group left out of a strip it reaches costs far more pixels). Light only: where
    // things are drawn does not depend on the appearance.
    test::setzeErscheinung(false);
    {
        for (const Fall& f : alleBilder()) {
            double jetzt = 50;
            const auto laufend = frischBei(f, jetzt, 0);
            int fehler = 0;
            for (double t = 1.0 / 30; t <= f.periode + 0.5 && fehler < 3; t += 1.0 / 30) {
                jetzt = 50 + t;
                laufend->uhr().schlage();
                const QImage gezeigt = alsBild(laufend->puffer());
                const QImage streifen = alsBild(laufend->neuGezeichnet(true));
                const QImage ganz = alsBild(laufend->neuGezeichnet(false));
                const int grenze = gezeigt.width() * gezeigt.height() / 2000;
                if (gezeigt != streifen || abweichend(gezeigt, ganz) > grenze) {
                    ++fehler;
                    ADD_FAILURE() << f.name << ", at " << laufend->zeit()
                                  << " s: taken over strips differ from a new frame: "
                                  << (gezeigt != streifen)
                                  << ", pixels apart from one piece: " << abweichend(gezeigt, ganz);
                }
            }
        }
    }
}

TEST(Schleife, SchirmZeigtNachJedemTickDasGanzeBildUndRuhtInPausen) {
    test::setzeErscheinung(false);
    QWidget fenster;
    fenster.setAutoFillBackground(true);
    QPalette farben = fenster.palette();
    farben.setColor(QPalette::Window, QColor(0x30, 0x60, 0x90));
    fenster.setPalette(farben);
    double jetzt = 10;
    auto* bild = new BildAutomatik(true, &fenster);
    bild->setzeUhr([&] { return jetzt; });
    bild->setGeometry(QRect(QPoint(8, 8), bild->sizeHint()));
    fenster.resize(bild->width() + 16, bild->height() + 16);
    fenster.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(bild->laeuft());
    Malzaehler zaehler(bild);

    // Nothing moves in the first 0.4 s of the loop: ticks then paint nothing.
    for (double t : {0.1, 0.2, 0.3}) {
        jetzt = 10 + t;
        bild->uhr().schlage();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(zaehler.bereiche.empty());

    // Moments across the loop: what the screen holds is the whole frame of the moment, though each tick
    // repainted only what changed.
    bool kleiner = false;
    for (double t : {0.5, 0.7, 1.5, 2.1, 2.4, 3.3, 5.2, 5.6, 8.9, 9.4, 9.8}) {
        zaehler.bereiche.clear();
        jetzt = 10 + t;
        bild->uhr().schlage();
        QCoreApplication::processEvents();
        for (const QRect& r : zaehler.bereiche)
            kleiner = kleiner || r.width() * r.height() < bild->width() * bild->height() / 2;
        // The window's backing store: what was flushed to the screen, tick by tick.
        const auto* speicher = dynamic_cast<const QImage*>(fenster.backingStore()->paintDevice());
        ASSERT_NE(speicher, nullptr);
        const QImage schirm = alsBild(*speicher);
        const QImage soll = alsBild(fenster.grab().toImage());
        ASSERT_EQ(schirm.size(), soll.size());
        EXPECT_TRUE(schirm == soll) << "at " << t << " s";
    }
    EXPECT_TRUE(kleiner) << "some tick repainted a part of the picture only";
}

} // namespace

namespace {

TEST(Schleife, TaktSchlaeftDurchDiePauseUndWachtZurBewegung) {
    test::setzeErscheinung(false);
    // On the real clock: the automation picture holds still for the first 0.4 s of its loop.
    BildAutomatik bild(true);
    bild.resize(bild.sizeHint());
    // Ticks are told apart by the loop time they show, not by the wall clock: a slow first paint must
    // not push the pause out of the watched stretch.
    int imStillstand = 0;
    int inBewegung = 0;
    QObject::connect(&bild.uhr(), &Schleifenuhr::zeitGeaendert, &bild,
                     [&](double zeit) { ++(zeit < 0.4 ? imStillstand : inBewegung); });
    bild.show();
    ASSERT_TRUE(bild.laeuft());
    QElapsedTimer seit;
    seit.start();
    while (seit.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // The start, and the first frames of a window that just appeared.
    EXPECT_LE(imStillstand, 3) << "the clock ticked through the pause";
    EXPECT_TRUE(Schleifenuhr::taktLaeuft()) << "a wake-up stands in for the ticks";

    // From 0.4 s the screenshot slides in: the clock ticks again.
    while (inBewegung < 5 && seit.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_GE(inBewegung, 5);
    EXPECT_GT(bild.zeit(), 0.4);

    // New inputs end a rest at once.
    double jetzt = 20;
    BildViertel viertel(true);
    viertel.setzeUhr([&] { return jetzt; });
    viertel.resize(viertel.sizeHint());
    viertel.show();
    jetzt += 0.1;
    viertel.uhr().schlage();
    const double ruhend = viertel.zeit();
    jetzt += 0.1;
    viertel.uhr().schlage();
    ASSERT_EQ(viertel.zeit(), ruhend) << "the halving rests for its first 1.44 s";
    viertel.setzeAn(false);
    jetzt += 0.1;
    viertel.uhr().schlage();
    EXPECT_NEAR(viertel.zeit(), 0.3, 1e-9);
}

} // namespace
