#include "Fenster/Steuerung.hpp"

#include "Shell/Sprache.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace zorvik {

Schalter::Schalter(const QString& titel, QWidget* eltern) : QAbstractButton(eltern) {
    setCheckable(true);
    setAccessibleName(t(titel));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

QSize Schalter::sizeHint() const {
    return {32, 18};
}

void Schalter::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinungFuer(this);
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    const QRectF bahn(0.5, (height() - 18) / 2.0 + 0.5, 31, 17);
    maler.setPen(Qt::NoPen);
    maler.setBrush(isChecked() ? Farbe::steuerung.farbe(e) : Farbe::linie.farbe(e));
    maler.drawRoundedRect(bahn, bahn.height() / 2, bahn.height() / 2);
    const qreal d = bahn.height() - 4;
    const qreal x = isChecked() ? bahn.right() - 2 - d : bahn.left() + 2;
    maler.setBrush(Farbe::schalterSchatten);
    maler.drawEllipse(QRectF(x, bahn.top() + 2.5, d, d));
    maler.setBrush(Farbe::schalterKnopf);
    maler.drawEllipse(QRectF(x, bahn.top() + 2, d, d));
}

Textknopf::Textknopf(const QString& titel, const QFont& schrift, Farbe::Farbwahl farbe, QWidget* eltern)
    : QAbstractButton(eltern), farbe_(std::move(farbe)) {
    setText(t(titel));
    setAccessibleName(text());
    setFont(schrift);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

QSize Textknopf::sizeHint() const {
    const QFontMetricsF masse(font());
    return {int(std::ceil(masse.horizontalAdvance(text()))) + 2, int(std::ceil(masse.height())) + 4};
}

void Textknopf::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    QColor farbe = farbe_(erscheinungFuer(this));
    if (isDown())
        farbe.setAlphaF(farbe.alphaF() * 0.6);
    maler.setPen(farbe);
    maler.setFont(font());
    maler.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace zorvik
