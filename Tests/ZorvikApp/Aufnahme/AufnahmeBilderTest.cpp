// What the user sees around a capture, rendered to PNG over a made-up desktop: the recording border with its
// size label, the crosshair with a dragged region and with a window highlight.

#include "../Kit/KitHilfe.hpp"
#include "Aufnahme/Aufnahmerand.hpp"
#include "Aufnahme/Fadenkreuz.hpp"
#include "Kit/Design.hpp"
#include "Shell/Sprache.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// A plain desktop with one light window at (60, 40), 420×280, the same frame the crosshair test
// reports as its window. Text rendering depends on the fonts present, so the tests compare with
// copies of this picture and not with stored images.
QImage schreibtischBild(QSize groesse) {
    QImage bild(groesse, QImage::Format_RGB32);
    bild.fill(QColor(0x2b, 0x4a, 0x6f));
    QPainter maler(&bild);
    maler.fillRect(QRect(60, 40, 420, 280), QColor(245, 245, 245));
    maler.fillRect(QRect(60, 40, 420, 24), QColor(210, 210, 215));
    maler.setPen(Qt::black);
    maler.drawText(QRect(70, 80, 400, 200), Qt::TextWordWrap,
                   QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit."));
    return bild;
}

// The pictures land beside the test program for viewing by eye; a later run overwrites them, and
// one that cannot be written fails the test.
void speichere(const QImage& bild, const QString& name) {
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/aufnahme-bilder");
    QDir().mkpath(ordner);
    EXPECT_TRUE(bild.save(ordner + u'/' + name + QStringLiteral(".png")));
}

class AufnahmeBilder : public testing::TestWithParam<bool> {};

// The border is composed onto the desktop by hand, once with free space around the region and once
// at the screen's bottom edge.
TEST_P(AufnahmeBilder, RandMitGroessenangabe) {
    const bool dunkel = GetParam();
    test::setzeErscheinung(dunkel);
    for (const char* sprache : {"de", "en"}) {
        const Sprache::Vorgabe vorgabe{QString::fromLatin1(sprache)};
        const QRect bereich(100, 80, 320, 180);
        std::unique_ptr<QWidget> rand(Aufnahmerand::ansicht(bereich));
        // Only the line and the label take part of the screen, never the recorded region.
        const QPoint links = bereich.topLeft() - rand->geometry().topLeft();
        // The mask is in widget coordinates, hence the offset. For 320×180 the last inner pixel is
        // at (319, 179) and the first one diagonally outside at (320, 180), so these four points
        // pin the edge to the pixel.
        EXPECT_FALSE(rand->mask().contains(links + QPoint(5, 5)));
        EXPECT_FALSE(rand->mask().contains(links + QPoint(bereich.width() - 1, bereich.height() - 1)));
        EXPECT_TRUE(rand->mask().contains(links - QPoint(1, 1)));
        EXPECT_TRUE(rand->mask().contains(links + QPoint(bereich.width(), bereich.height())));

        QImage bild = schreibtischBild(QSize(560, 360));
        const QImage vorher = bild.copy(bereich);
        {
            // The painter lives in its own block because it must be finished before the picture is
            // read. The clip does what the window's mask does on a real screen.
            QPainter maler(&bild);
            maler.setClipRegion(rand->mask().translated(rand->geometry().topLeft()));
            const QImage ebene = rand->grab().toImage();
            maler.drawImage(rand->geometry().topLeft(), ebene);
        }
        EXPECT_EQ(bild.copy(bereich), vorher) << "the border draws nothing inside the region";
        // One pixel left of the region at half its height, here (99, 169), where only the line can
        // be and no label.
        EXPECT_EQ(QColor(bild.pixel(bereich.left() - 1, bereich.center().y())),
                  Farbe::Island::akzent.toRgb());
        speichere(bild, QStringLiteral("rand-%1-%2").arg(QLatin1String(sprache), dunkel ? "dunkel" : "hell"));
        EXPECT_EQ(Aufnahmerand::beschriftung(bereich.size()), QStringLiteral("320 × 180"));
    }

    // A region at the screen's bottom edge: the label sits above it, on the screen.
    const QRect schirm = QGuiApplication::primaryScreen()->geometry();
    // QRect's bottom is the last row inside. On a screen with rows 0 to 799 the region starts at
    // 620 and ends at 799, which leaves no room below it for the label.
    const QRect unten(100, schirm.bottom() - 179, 320, 180);
    std::unique_ptr<QWidget> rand(Aufnahmerand::ansicht(unten));
    EXPECT_GE(rand->geometry().top(), schirm.top());
    // The widget must reach further up than the line alone would need, so the label is above.
    EXPECT_LT(rand->geometry().top(), unten.top() - Aufnahmerand::linie);
    QImage bild = schreibtischBild(schirm.size());
    // Both share their pixels until the painter writes to the first, which then gets its own; this
    // one stays untouched for comparison.
    const QImage leer = bild;
    {
        QPainter maler(&bild);
        maler.setClipRegion(rand->mask().translated(rand->geometry().topLeft()));
        maler.drawImage(rand->geometry().topLeft(), rand->grab().toImage());
    }
    EXPECT_EQ(QColor(bild.pixel(unten.left() - 1, unten.center().y())), Farbe::Island::akzent.toRgb());
    EXPECT_EQ(bild.copy(unten), leer.copy(unten));
    // The label's dark background just above the line at the region's right end.
    const QPoint marke(unten.right() - 10, unten.top() - Aufnahmerand::linie - 8);
    // Asks for clearly darker and not for an exact colour. On the plain desktop, whose grey value
    // is 69, the label must come out below 49.
    EXPECT_LT(qGray(bild.pixel(marke)), qGray(leer.pixel(marke)) - 20);
    speichere(bild, QStringLiteral("rand-unten-%1").arg(dunkel ? "dunkel" : "hell"));
}

TEST_P(AufnahmeBilder, FadenkreuzMitBereichUndFenster) {
    const bool dunkel = GetParam();
    test::setzeErscheinung(dunkel);
    const QImage standbild = schreibtischBild(QSize(560, 360));

    Fadenkreuz bereich(
        Aufnahmeart::auswahl, [](QWidget*) {}, [](QPoint) { return std::nullopt; });
    // The view starts at (0, 0) and is as large as the picture, so view, screen and picture
    // coordinates are the same and one point can serve for all three in the mouse events.
    FadenkreuzAnsicht ziehen(&bereich, QRect(QPoint(0, 0), standbild.size()), standbild);
    const auto maus = [&](QEvent::Type art, QPoint p, Qt::MouseButtons knoepfe) {
        QMouseEvent e(art, QPointF(p), QPointF(p), QPointF(p), Qt::LeftButton, knoepfe, Qt::NoModifier);
        QApplication::sendEvent(&ziehen, &e);
    };
    maus(QEvent::MouseButtonPress, {120, 90}, Qt::LeftButton);
    // The button is not released, so the rectangle is checked and painted in the middle of the
    // drag.
    maus(QEvent::MouseMove, {300, 200}, Qt::LeftButton);
    ASSERT_TRUE(ziehen.rechteck());
    // The size is the distance between the two points: 300 − 120 = 180 and 200 − 90 = 110.
    EXPECT_EQ(*ziehen.rechteck(), QRect(120, 90, 180, 110));
    speichere(ziehen.grab().toImage(),
              QStringLiteral("fadenkreuz-bereich-%1").arg(dunkel ? "dunkel" : "hell"));

    const Fensterinfo fenster{9, QRect(60, 40, 420, 280), 77};
    Fadenkreuz waehle(
        Aufnahmeart::fenster, [](QWidget*) {},
        [fenster](QPoint p) {
            return fenster.rahmen.contains(p) ? std::optional<Fensterinfo>(fenster) : std::nullopt;
        });
    FadenkreuzAnsicht klicken(&waehle, QRect(QPoint(0, 0), standbild.size()), standbild);
    // The point lies within the window's frame, so the lookup above returns the window.
    waehle.bewegt({200, 200});
    EXPECT_EQ(waehle.hervorgehoben(), fenster);
    // The view gets the frame directly. As its first one it is shown without gliding, so the
    // picture taken next holds the finished highlight.
    klicken.folge(fenster.rahmen);
    const QImage markiert = klicken.grab().toImage();
    EXPECT_NE(markiert.pixel(200, 200), standbild.pixel(200, 200)) << "the window is tinted";
    // (20, 20) is above and left of the window, where the still picture must show through
    // unchanged.
    EXPECT_EQ(markiert.pixel(20, 20), standbild.pixel(20, 20)) << "the rest of the screen is not";
    speichere(markiert, QStringLiteral("fadenkreuz-fenster-%1").arg(dunkel ? "dunkel" : "hell"));
}

INSTANTIATE_TEST_SUITE_P(HellUndDunkel, AufnahmeBilder, testing::Bool());

// From one window to the next the highlight glides on its spring and lands on the new frame; with reduced
// motion it jumps. The first highlight always jumps into place.
TEST(Fadenkreuz, DieHervorhebungGleitetZumNaechstenFenster) {
    for (const bool reduziert : {false, true}) {
        test::setzeErscheinung(false, false, false, reduziert);
        Fadenkreuz kreuz(
            Aufnahmeart::fenster, [](QWidget*) {}, [](QPoint) { return std::nullopt; });
        // An empty picture is enough, since only the highlight's geometry is checked, and the
        // frames come from folge() and not from the window lookup.
        FadenkreuzAnsicht ansicht(&kreuz, QRect(0, 0, 800, 600), QImage());
        // The left edges are far apart, 60 and 500, so the left edge alone tells how far the glide
        // has come.
        const QRect a(60, 40, 420, 280), b(500, 300, 200, 150);
        ansicht.folge(a);
        EXPECT_EQ(ansicht.hervorhebung(), QRectF(a)) << reduziert;
        EXPECT_FALSE(ansicht.gleitet()) << reduziert;

        ansicht.folge(b);
        if (reduziert) {
            EXPECT_EQ(ansicht.hervorhebung(), QRectF(b));
            EXPECT_FALSE(ansicht.gleitet());
            continue;
        }
        // It sets off from the old frame, passes between the two and comes to rest on the new one.
        EXPECT_TRUE(ansicht.gleitet());
        // Right after the call the highlight must still be on the near side of the midpoint, 280;
        // a jump would already show 500.
        EXPECT_LT(ansicht.hervorhebung()->left(), (a.left() + b.left()) / 2.0);
        bool dazwischen = false;
        // The condition also collects evidence each time it is polled: one sighting between 61 and
        // 499 is enough and is kept until the glide ends.
        ASSERT_TRUE(test::warteBis(
            [&] {
                const double x = ansicht.hervorhebung()->left();
                dazwischen |= x > a.left() + 1 && x < b.left() - 1;
                return !ansicht.gleitet();
            },
            5000));
        EXPECT_TRUE(dazwischen);
        // At rest the frame has to be exact, with no remainder of the spring's motion.
        EXPECT_EQ(ansicht.hervorhebung(), QRectF(b));
    }
    // The appearance outlives this test, so reduced motion from the last pass is switched off for
    // those that follow.
    test::setzeErscheinung(false);
}

} // namespace
} // namespace zorvik
