// What the user sees around a capture, rendered to PNG over a made-up desktop: the recording border with its
// size label, the crosshair with a dragged region and with a window highlight.

#include "../Kit/KitHilfe.hpp"
#include "Aufnahme/Aufnahmerand.hpp"
#include "Aufnahme/Fadenkreuz.hpp"
#include "Kit/Design.hpp"
#include "Shell/Sprache.hpp"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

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

void speichere(const QImage& bild, const QString& name) {
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/aufnahme-bilder");
    QDir().mkpath(ordner);
    EXPECT_TRUE(bild.save(ordner + u'/' + name + QStringLiteral(".png")));
}

class AufnahmeBilder : public testing::TestWithParam<bool> {};

TEST_P(AufnahmeBilder, RandMitGroessenangabe) {
    const bool dunkel = GetParam();
    test::setzeErscheinung(dunkel);
    for (const char* sprache : {"de", "en"}) {
        const Sprache::Vorgabe vorgabe{QString::fromLatin1(sprache)};
        const QRect bereich(100, 80, 320, 180);
        std::unique_ptr<QWidget> rand(Aufnahmerand::ansicht(bereich));
        // Only the line and the label take part of the screen, never the recorded region.
        const QPoint links = bereich.topLeft() - rand->geometry().topLeft();
        EXPECT_FALSE(rand->mask().contains(links + QPoint(5, 5)));
        EXPECT_FALSE(rand->mask().contains(links + QPoint(bereich.width() - 1, bereich.height() - 1)));
        EXPECT_TRUE(rand->mask().contains(links - QPoint(1, 1)));
        EXPECT_TRUE(rand->mask().contains(links + QPoint(bereich.width(), bereich.height())));

        QImage bild = schreibtischBild(QSize(560, 360));
        const QImage vorher = bild.copy(bereich);
        {
            QPainter maler(&bild);
            maler.setClipRegion(rand->mask().translated(rand->geometry().topLeft()));
            const QImage ebene = rand->grab().toImage();
            maler.drawImage(rand->geometry().topLeft(), ebene);
        }
        EXPECT_EQ(bild.copy(bereich), vorher) << "the border draws nothing inside the region";
        EXPECT_EQ(QColor(bild.pixel(bereich.left() - 1, bereich.center().y())),
                  Farbe::Island::akzent.toRgb());
        speichere(bild, QStringLiteral("rand-%1-%2").arg(QLatin1String(sprache), dunkel ? "dunkel" : "hell"));
        EXPECT_EQ(Aufnahmerand::beschriftung(bereich.size()), QStringLiteral("320 × 180"));
    }
}

TEST_P(AufnahmeBilder, FadenkreuzMitBereichUndFenster) {
    const bool dunkel = GetParam();
    test::setzeErscheinung(dunkel);
    const QImage standbild = schreibtischBild(QSize(560, 360));

    Fadenkreuz bereich(
        Aufnahmeart::auswahl, [](QWidget*) {}, [](QPoint) { return std::nullopt; });
    FadenkreuzAnsicht ziehen(&bereich, QRect(QPoint(0, 0), standbild.size()), standbild);
    const auto maus = [&](QEvent::Type art, QPoint p, Qt::MouseButtons knoepfe) {
        QMouseEvent e(art, QPointF(p), QPointF(p), QPointF(p), Qt::LeftButton, knoepfe, Qt::NoModifier);
        QApplication::sendEvent(&ziehen, &e);
    };
    maus(QEvent::MouseButtonPress, {120, 90}, Qt::LeftButton);
    maus(QEvent::MouseMove, {300, 200}, Qt::LeftButton);
    ASSERT_TRUE(ziehen.rechteck());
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
    waehle.bewegt({200, 200});
    EXPECT_EQ(waehle.hervorgehoben(), fenster);
    klicken.folge(fenster.rahmen);
    const QImage markiert = klicken.grab().toImage();
    EXPECT_NE(markiert.pixel(200, 200), standbild.pixel(200, 200)) << "the window is tinted";
    EXPECT_EQ(markiert.pixel(20, 20), standbild.pixel(20, 20)) << "the rest of the screen is not";
    speichere(markiert, QStringLiteral("fadenkreuz-fenster-%1").arg(dunkel ? "dunkel" : "hell"));
}

INSTANTIATE_TEST_SUITE_P(HellUndDunkel, AufnahmeBilder, testing::Bool());

} // namespace
} // namespace zorvik
