#include "Aufnahme/Schreibtischdecke.hpp"

#include "Aufnahme/X11Bildschirm.hpp"
#include "Island/X11Fenster.hpp"
#include "Shell/Bildschirmbuehne.hpp"

#include <QPainter>
#include <QScreen>

namespace zorvik {

namespace {

class Decke final : public QWidget {
public:
    Decke(const QRect& geometrie, QImage bild)
        // No tool window: window managers stack those with the program's other windows (openbox lifts a
        // tool window to the layer of the program's highest one), above panels and the island.
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
          bild_(std::move(bild)) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setObjectName(QStringLiteral("Schreibtischdecke"));
        setGeometry(geometrie);
    }

protected:
    // Out of the taskbar and on every desktop like the program's other windows, but part of the desktop:
    // below every other window, docks and panels included.
    void showEvent(QShowEvent* ereignis) override {
        X11Fenster::bereiteVor(this, false);
        X11Bildschirm::alsSchreibtisch(static_cast<std::uint32_t>(winId()));
        QWidget::showEvent(ereignis);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        if (bild_.isNull())
            maler.fillRect(rect(), Schreibtischdecke::fuellung());
        else
            maler.drawImage(rect(), bild_);
    }

private:
    QImage bild_;
};

} // namespace

QColor Schreibtischdecke::fuellung() {
    return QColor(0x3a, 0x3d, 0x44);
}

QImage Schreibtischdecke::hintergrund(const QImage& wurzelbild, const QRect& bildschirm, double skala) {
    if (wurzelbild.isNull())
        return {};
    // A screen keeps its pixel origin; only its size is scaled.
    const QRect pixel = Aufnahmegeometrie::Schirm{bildschirm, skala}.pixel();
    if (!wurzelbild.rect().contains(pixel))
        return {};
    return wurzelbild.copy(pixel);
}

Schreibtischdecke::Schreibtischdecke(const QList<QScreen*>& bildschirme,
                                     std::function<void(QWidget*)> zeige) {
    if (!zeige)
        zeige = &Bildschirmbuehne::zeige;
    const QImage wurzel = X11Bildschirm::hintergrund();
    std::vector<std::uint32_t> gezeigt;
    for (QScreen* schirm : bildschirme) {
        auto* decke = new Decke(schirm->geometry(),
                                hintergrund(wurzel, schirm->geometry(), schirm->devicePixelRatio()));
        decke->setScreen(schirm);
        zeige(decke);
        if (decke->isVisible())
            gezeigt.push_back(static_cast<std::uint32_t>(decke->winId()));
        fenster_.emplace_back(decke);
    }
    // Hints alone do not hold: the stack is watched and each cover put back below every other window but
    // above the desktop (icons included) whenever it is elsewhere.
    if (X11Bildschirm::verfuegbar() && !gezeigt.empty())
        wache_ = std::make_unique<X11Bildschirm::Deckenwache>(std::move(gezeigt));
}

Schreibtischdecke::~Schreibtischdecke() {
    entferne();
}

void Schreibtischdecke::entferne() {
    wache_.reset();
    for (const auto& f : std::exchange(fenster_, {})) {
        if (!f)
            continue;
        Bildschirmbuehne::verberge(f);
        f->hide();
        f->deleteLater();
    }
}

} // namespace zorvik
