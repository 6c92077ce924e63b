#include "Kit/Regler.hpp"

#include "Kit/Darstellung.hpp"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace zorvik {

Regler::Regler(int maximum, QWidget* eltern) : QSlider(Qt::Horizontal, eltern) {
    setRange(0, maximum);
    setFixedHeight(18);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // A click or Tab focuses it, the wheel never does.
    setFocusPolicy(Qt::StrongFocus);
}

void Regler::zeige(int wert) {
    // The user's drag wins over what the model says meanwhile.
    if (isSliderDown())
        return;
    const QSignalBlocker stumm(this);
    setValue(wert);
    update();
}

void Regler::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinungFuer(this);
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    const qreal knopf = 14;
    const qreal links = knopf / 2;
    const qreal breite = std::max<qreal>(0, width() - knopf);
    const qreal anteil = maximum() > minimum() ? qreal(value() - minimum()) / (maximum() - minimum()) : 0;
    const qreal mitte = height() / 2.0;
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::tag.farbe(e));
    maler.drawRoundedRect(QRectF(links, mitte - 2, breite, 4), 2, 2);
    maler.setBrush(Farbe::textGedaempft.farbe(e));
    maler.drawRoundedRect(QRectF(links, mitte - 2, breite * anteil, 4), 2, 2);
    const QPointF punkt(links + breite * anteil, mitte);
    maler.setBrush(Farbe::schalterSchatten);
    maler.drawEllipse(punkt + QPointF(0, 0.5), knopf / 2 + 0.5, knopf / 2 + 0.5);
    maler.setBrush(Farbe::schalterKnopf);
    maler.drawEllipse(punkt, knopf / 2, knopf / 2);
}

int Regler::wertBei(qreal x) const {
    const qreal knopf = 14;
    const qreal anteil = std::clamp((x - knopf / 2) / std::max<qreal>(1, width() - knopf), 0.0, 1.0);
    return minimum() + int(std::lround(anteil * (maximum() - minimum())));
}

void Regler::mousePressEvent(QMouseEvent* ereignis) {
    // A press anywhere on the track takes the knob there, as on the desktop's own sliders.
    if (ereignis->button() != Qt::LeftButton)
        return QSlider::mousePressEvent(ereignis);
    setSliderDown(true);
    setSliderPosition(wertBei(ereignis->position().x()));
}

void Regler::mouseMoveEvent(QMouseEvent* ereignis) {
    if (isSliderDown())
        setSliderPosition(wertBei(ereignis->position().x()));
}

void Regler::mouseReleaseEvent(QMouseEvent* ereignis) {
    if (isSliderDown() && ereignis->button() == Qt::LeftButton)
        setSliderDown(false);
}

void Regler::wheelEvent(QWheelEvent* ereignis) {
    // A wheel turned to scroll a list would otherwise move whichever slider passes under the pointer.
    if (!hasFocus()) {
        for (QWidget* w = parentWidget(); w && !w->isWindow(); w = w->parentWidget())
            if (qobject_cast<QAbstractScrollArea*>(w)) {
                ereignis->ignore();
                return;
            }
    }
    QSlider::wheelEvent(ereignis);
}

} // namespace zorvik
