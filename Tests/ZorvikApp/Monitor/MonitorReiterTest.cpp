// The Monitor tab as users see it: rendered light and dark into the build folder ("monitor-bilder"),
// with the model in the states that change what it shows, and the slider driving the model.

#include "Monitor/Helligkeitstasten.hpp"
#include "Monitor/MonitorReiter.hpp"
#include "Kit/Design.hpp"
#include "Kit/Knoepfe.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"

#include "Anzeigenhilfe.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using Welt = test::Anzeigenwelt;

Welt& mitBildschirmen(Welt& w, std::vector<Randr::Fund> funde, bool eingebaut) {
    w.gefunden = Monitor::anzeigen(funde);
    w.eingebaut = eingebaut;
    for (const Randr::Fund& f : funde)
        w.rampen.tabellen[f.id] = test::kurve();
    return w;
}

class Tafel : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.fillRect(rect(), Farbe::deckend.farbe(erscheinungFuer(this)));
    }
};

QImage male(QWidget& w) {
    QImage bild(w.size() * 2, QImage::Format_ARGB32_Premultiplied);
    bild.setDevicePixelRatio(2);
    bild.fill(Qt::transparent);
    QPainter maler(&bild);
    w.render(&maler);
    return bild;
}

void maus(QWidget* w, QEvent::Type art, QPoint ort) {
    const Qt::MouseButtons gedrueckt = art == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(art, QPointF(ort), w->mapToGlobal(QPointF(ort)),
                  art == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, gedrueckt, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

QColor pixel(const QImage& bild, QPoint logisch) {
    return bild.pixelColor(logisch.x() * 2, logisch.y() * 2);
}

class MonitorBilder : public ::testing::TestWithParam<bool> {};

TEST_P(MonitorBilder, ZeigtJedeLage) {
    const bool dunkel = GetParam();
    test::setzeErscheinung(dunkel);
    // Two displays: one answering DDC/CI at 56 %, one without a channel whose dimming failed.
    Welt zwei;
    mitBildschirmen(zwei, {{60, "DELL U2720Q", "4268-41156-1"}, {61, "HP Z27", "8755-13059-9"}}, false)
        .eingelesen();
    Welt::warte(zwei.monitor->setze(60, 56));
    zwei.monitor->setze(61, 40);
    zwei.rampen.setzenScheitert = true;
    zwei.monitor->setze(61, 20);
    // No external display, a built-in panel online.
    Welt leer;
    mitBildschirmen(leer, {}, true).eingelesen();
    // A display whose channel the user may not open, keys without permission and a grab that failed.
    Welt rechte;
    rechte.hw.gesperrt = true;
    rechte.hw.muell = 3;
    mitBildschirmen(rechte, {{60, "DELL U2720Q", "4268-41156-1"}}, false).eingelesen();
    int erlaubt = 0;
    rechte.monitor->erlaubeTasten = [&] { ++erlaubt; };
    rechte.monitor->setzeTastenOhneFreigabe(true);
    rechte.monitor->setzeTastenFehler(Helligkeitstasten::ohneTasten); // the longest of the grab texts

    Tafel tafel;
    auto* reihe = new QHBoxLayout(&tafel);
    reihe->setContentsMargins(16, 16, 16, 16);
    reihe->setSpacing(16);
    auto* a = new MonitorReiter(*zwei.monitor);
    auto* b = new MonitorReiter(*leer.monitor);
    auto* c = new MonitorReiter(*rechte.monitor);
    for (MonitorReiter* r : {a, b, c}) {
        r->setFixedWidth(340);
        reihe->addWidget(r, 0, Qt::AlignTop);
    }
    tafel.resize(1100, 360);
    tafel.show();
    QCoreApplication::processEvents();
    if (QWidget* fokus = QApplication::focusWidget())
        fokus->clearFocus();
    const QImage bild = male(tafel);
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/monitor-bilder");
    QDir().mkpath(ordner);
    ASSERT_TRUE(bild.save(
        ordner + (dunkel ? QStringLiteral("/monitor-dunkel.png") : QStringLiteral("/monitor-hell.png"))));

    const Erscheinung e = Darstellung::instanz().erscheinung();
    // Two rows; the second carries the software hint and the failed dimming in the failure colour.
    ASSERT_EQ(a->zeilen().size(), 2u);
    MonitorZeile* hardware = a->zeilen().at(60);
    MonitorZeile* software = a->zeilen().at(61);
    EXPECT_FALSE(hardware->hinweisText()->isVisible());
    EXPECT_TRUE(software->hinweisText()->isVisible());
    EXPECT_EQ(software->hinweisText()->text(),
              uebersetze(*MonitorReiter::hinweis(zwei.monitor->anzeigen()[1])));
    EXPECT_EQ(software->fehlerText()->text(), uebersetze(Monitor::dimmenGescheitert));
    EXPECT_EQ(software->fehlerText()->palette().color(QPalette::WindowText),
              Farbe::Chips::fehler.textfarbe.farbe(e));
    EXPECT_FALSE(a->leerText()->isVisible());
    EXPECT_TRUE(a->tastenZeile()->isVisible());
    EXPECT_FALSE(a->freigabeZeile()->isVisible());
    // The slider's filled part is drawn up to the level.
    const QPoint gefuellt = hardware->regler()->mapTo(&tafel, QPoint(20, hardware->regler()->height() / 2));
    EXPECT_EQ(pixel(bild, gefuellt).rgb(), Farbe::textGedaempft.farbe(e).rgb());

    // No display: the empty text and the Control hint of a machine with a built-in panel.
    EXPECT_TRUE(b->leerText()->isVisible());
    EXPECT_EQ(b->leerText()->text(), uebersetze(MonitorReiter::keinBildschirm));
    EXPECT_TRUE(b->tastenZeile()->isVisible());
    EXPECT_EQ(b->tastenZeile()->accessibleName(), uebersetze(MonitorReiter::tastenLabel(true)));

    // Keys without permission: the permission row instead of the hint, and the grab's failure.
    EXPECT_FALSE(c->tastenZeile()->isVisible());
    EXPECT_TRUE(c->freigabeZeile()->isVisible());
    EXPECT_TRUE(c->tastenFehlerText()->isVisible());
    EXPECT_EQ(c->zeilen().at(60)->hinweisText()->text(),
              t(*MonitorReiter::hinweis(rechte.monitor->anzeigen()[0]), {QStringLiteral("/dev/i2c-5")}));
    c->erlauben()->click();
    EXPECT_EQ(erlaubt, 1);
    test::setzeErscheinung(false);
}

INSTANTIATE_TEST_SUITE_P(Erscheinungen, MonitorBilder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dunkel" : "hell"; });

TEST(MonitorReiter, TastenAusBlendetHinweisUndFreigabeAus) {
    Welt lage;
    mitBildschirmen(lage, {{60, "DELL U2720Q", "4268-41156-1"}}, false).eingelesen();
    MonitorReiter reiter(*lage.monitor);
    reiter.show();
    EXPECT_TRUE(reiter.tastenZeile()->isVisible());
    lage.einstellungen->setze(QStringLiteral("helligkeitstasten"), false);
    EXPECT_FALSE(reiter.tastenZeile()->isVisible());
    // Once the keys' check has run, no permission row either.
    Helligkeitstasten::Tastenzugang zugang;
    zugang.vertraut = [] { return false; };
    Helligkeitstasten tasten(*lage.monitor, lage.einstellungen, zugang, false);
    EXPECT_FALSE(reiter.freigabeZeile()->isVisible());
    lage.einstellungen->setze(QStringLiteral("helligkeitstasten"), true);
    tasten.pruefe();
    EXPECT_TRUE(reiter.freigabeZeile()->isVisible());
    EXPECT_FALSE(reiter.tastenZeile()->isVisible());
}

TEST(MonitorReiter, ReglerSetztGerundeteStufen) {
    Welt lage;
    mitBildschirmen(lage, {{60, "DELL U2720Q", "4268-41156-1"}}, false).eingelesen();
    MonitorReiter reiter(*lage.monitor);
    reiter.resize(340, 200);
    reiter.show();
    Regler* regler = reiter.zeilen().at(60)->regler();
    EXPECT_EQ(regler->accessibleName(), t(QStringLiteral("Helligkeit %@"), {QStringLiteral("DELL U2720Q")}));
    lage.hw.leere();
    regler->setValue(495);
    EXPECT_EQ(lage.monitor->anzeigen()[0].wert, 50);
    ASSERT_TRUE(test::warteBis([&] { return lage.hw.geschrieben() == std::vector<int>{30}; }));

    // Dragging: the model follows the pointer, the knob stays where the user holds it.
    const QPoint mitte(regler->width() / 2, regler->height() / 2);
    maus(regler, QEvent::MouseButtonPress, QPoint(regler->width() - 7, mitte.y()));
    EXPECT_EQ(lage.monitor->anzeigen()[0].wert, 100);
    maus(regler, QEvent::MouseMove, QPoint(7, mitte.y()));
    EXPECT_EQ(lage.monitor->anzeigen()[0].wert, 0);
    EXPECT_EQ(regler->value(), 0);
    maus(regler, QEvent::MouseButtonRelease, QPoint(7, mitte.y()));
}

} // namespace
} // namespace zorvik
