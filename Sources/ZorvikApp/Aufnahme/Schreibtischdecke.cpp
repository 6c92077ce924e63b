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
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::Tool |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
          bild_(std::move(bild)) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setObjectName(QStringLiteral("Schreibtischdecke"));
        setGeometry(geometrie);
    }

protected:
    // Out of the taskbar and on every desktop like the program's other windows, but below them all.
    void showEvent(QShowEvent* ereignis) override {
        X11Fenster::bereiteVor(this, false);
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
    for (QScreen* schirm : bildschirme) {
        auto* decke = new Decke(schirm->geometry(),
                                hintergrund(wurzel, schirm->geometry(), schirm->devicePixelRatio()));
        decke->setScreen(schirm);
        zeige(decke);
        // Below every other window, but above the desktop (icons included).
        decke->lower();
        fenster_.emplace_back(decke);
    }
}

Schreibtischdecke::~Schreibtischdecke() {
    entferne();
}

void Schreibtischdecke::entferne() {
    for (const auto& f : std::exchange(fenster_, {})) {
        if (!f)
            continue;
        Bildschirmbuehne::verberge(f);
        f->hide();
        f->deleteLater();
    }
}

} // namespace zorvik
