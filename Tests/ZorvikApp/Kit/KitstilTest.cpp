// The standard widgets the app still shows wear the kit's look: a menu, a tooltip, a combo box with its
// list and a scrolled area, light and dark, drawn into "kit-bilder" and checked where the tokens show.

#include "Kit/Kitstil.hpp"

#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"
#include "KitHilfe.hpp"
#include "Kontrast.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using namespace test;

QString bildordner() {
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/kit-bilder");
    QDir().mkpath(ordner);
    return ordner;
}

QColor mitte(const QImage& bild, QPoint logisch) {
    const qreal s = bild.devicePixelRatio();
    return bild.pixelColor(int(logisch.x() * s), int(logisch.y() * s));
}

class Kitstilbilder : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        setzeErscheinung(GetParam());
        Kitstil::wendeAn();
    }
    void TearDown() override {
        setzeErscheinung(false);
        qApp->setStyleSheet(QString());
    }
    QString endung() const { return GetParam() ? QStringLiteral("dunkel.png") : QStringLiteral("hell.png"); }
};

TEST_P(Kitstilbilder, MenueTooltipAuswahlUndRollbalken) {
    const Erscheinung e = Darstellung::instanz().erscheinung();
    const QColor grund = Farbe::deckend.farbe(e);
    const QColor text = Farbe::text.farbe(e);

    QMenu menue;
    QAction* an = menue.addAction(QStringLiteral("Automatik"));
    an->setCheckable(true);
    an->setChecked(true);
    an->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L));
    menue.addAction(QStringLiteral("Dateien verkleinern …"));
    menue.addSeparator();
    menue.addAction(QStringLiteral("Beenden"))->setEnabled(false);
    menue.popup(QPoint(100, 100));
    menue.setActiveAction(an);
    QCoreApplication::processEvents();
    const QImage menueBild = menue.grab().toImage();
    menueBild.save(bildordner() + QStringLiteral("/stil-menue-") + endung());
    // The menu's ground is the kit's opaque surface, the highlighted row the accent.
    EXPECT_EQ(mitte(menueBild, QPoint(menue.width() - 12, menue.height() - 8)).rgb(), grund.rgb());
    const QRect zeile = menue.actionGeometry(an);
    EXPECT_EQ(mitte(menueBild, QPoint(zeile.right() - 4, zeile.center().y())).rgb(),
              Farbe::steuerung.farbe(e).rgb());
    menue.hide();

    QToolTip::showText(QPoint(200, 200), QStringLiteral("Halbe Grösse für Bildschirmfotos"));
    QCoreApplication::processEvents();
    QLabel* tipp = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            tipp = qobject_cast<QLabel*>(w);
    ASSERT_TRUE(tipp);
    const QImage tippBild = tipp->grab().toImage();
    tippBild.save(bildordner() + QStringLiteral("/stil-tooltip-") + endung());
    EXPECT_EQ(mitte(tippBild, QPoint(3, tipp->height() / 2)).rgb(), grund.rgb());
    EXPECT_GE(kontrast(tipp->palette().color(tipp->foregroundRole()), grund), 4.5);
    EXPECT_EQ(tipp->palette().color(tipp->foregroundRole()).rgb(), text.rgb());
    QToolTip::hideText();

    QWidget flaeche;
    flaeche.setAutoFillBackground(true);
    QPalette p = flaeche.palette();
    p.setColor(QPalette::Window, grund);
    flaeche.setPalette(p);
    auto* stapel = new QVBoxLayout(&flaeche);
    auto* auswahl = new QComboBox(&flaeche);
    auswahl->addItems({QStringLiteral("50 Dateien"), QStringLiteral("100 Dateien"), QStringLiteral("Immer fragen")});
    stapel->addWidget(auswahl);
    auto* rolle = new QScrollArea(&flaeche);
    auto* lang = new QLabel(QStringLiteral("Zeile\n").repeated(40));
    rolle->setWidget(lang);
    rolle->setFixedHeight(120);
    rolle->setFrameShape(QFrame::NoFrame);
    stapel->addWidget(rolle);
    flaeche.resize(260, 190);
    flaeche.show();
    QCoreApplication::processEvents();
    const QImage flaechenBild = flaeche.grab().toImage();
    flaechenBild.save(bildordner() + QStringLiteral("/stil-auswahl-rollbalken-") + endung());
    // The combo box is a field of the kit: its label in the text colour on the button fill over the ground.
    EXPECT_EQ(auswahl->palette().color(QPalette::ButtonText).rgb(), text.rgb());
    // The scrollbar is a thin handle on the ground, with no arrow buttons.
    QScrollBar* balken = rolle->verticalScrollBar();
    ASSERT_TRUE(balken->isVisible());
    EXPECT_LE(balken->width(), 10);
    const QColor griff = e.dunkel ? Farbe::srgb(0xFFFFFF, 0.28) : Farbe::srgb(0x000000, 0.26);
    const QColor griffAufGrund = QColor::fromRgbF(
        float(griff.redF() * griff.alphaF() + grund.redF() * (1 - griff.alphaF())),
        float(griff.greenF() * griff.alphaF() + grund.greenF() * (1 - griff.alphaF())),
        float(griff.blueF() * griff.alphaF() + grund.blueF() * (1 - griff.alphaF())));
    // The bar's middle column, from top to bottom, in the picture of the whole surface.
    const qreal skala = flaechenBild.devicePixelRatio();
    const QRect r = QRect(balken->mapTo(&flaeche, QPoint()), balken->size());
    const int x = int((r.center().x()) * skala);
    int handgriff = 0, grundAnzahl = 0;
    for (int y = int(r.top() * skala); y < int((r.bottom() + 1) * skala); ++y) {
        const QColor c = flaechenBild.pixelColor(x, y);
        const auto nah = [&](const QColor& f) {
            return std::abs(c.red() - f.red()) + std::abs(c.green() - f.green()) + std::abs(c.blue() - f.blue()) < 30;
        };
        handgriff += nah(griffAufGrund);
        grundAnzahl += nah(grund);
    }
    EXPECT_GE(handgriff, 24 * skala) << "the handle in the kit's colour";
    // Nothing else: no arrow buttons, no groove of another colour (a few edge pixels are blended).
    EXPECT_GE(handgriff + grundAnzahl, int(r.height() * skala) - 6);

    auswahl->showPopup();
    QCoreApplication::processEvents();
    QWidget* liste = auswahl->view()->window();
    const QImage listenBild = liste->grab().toImage();
    listenBild.save(bildordner() + QStringLiteral("/stil-auswahlliste-") + endung());
    EXPECT_EQ(auswahl->view()->palette().color(QPalette::Highlight).rgb(), Farbe::steuerung.farbe(e).rgb());
    auswahl->hidePopup();
}

INSTANTIATE_TEST_SUITE_P(Erscheinungen, Kitstilbilder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dunkel" : "hell"; });

} // namespace
} // namespace zorvik
