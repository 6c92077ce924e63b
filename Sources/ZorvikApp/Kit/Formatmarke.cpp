/*
 * Draws a short translated text centred on a rounded fill. Measuring and painting share schrift(),
 * so the size hint already counts the extra letter spacing.
 */
#include "Kit/Formatmarke.hpp"

#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"

#include <QPainter>
#include <QPainterPath>

namespace zorvik {

Formatmarke::Formatmarke(const QString& text, QWidget* eltern) : QWidget(eltern), text_(text) {
    setAccessibleName(uebersetze(text_));
}

QFont Formatmarke::schrift() const {
    QFont f = Schrift::label();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return f;
}

QSize Formatmarke::sizeHint() const {
    const QFontMetrics m(schrift());
    // Leaves 4 pixels at the left and right and 2 above and below: a text of 20 by 12 gives 28 by
    // 16.
    return {m.horizontalAdvance(uebersetze(text_)) + 8, m.height() + 4};
}

void Formatmarke::paintEvent(QPaintEvent*) {
    const Erscheinung e = Darstellung::instanz().erscheinung();
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    QPainterPath form;
    form.addRoundedRect(QRectF(rect()), 5, 5);
    maler.fillPath(form, Farbe::tag.farbe(e));
    maler.setPen(Farbe::textGedaempft.farbe(e));
    maler.setFont(schrift());
    maler.drawText(rect(), Qt::AlignCenter, uebersetze(text_));
}

} // namespace zorvik
