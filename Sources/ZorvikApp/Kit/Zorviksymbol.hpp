#pragma once

// The status icon's images: the symbol for automation on and off, and the frames of the working
// pulse in which the Z inside the symbol fades.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <memory>

class QSvgRenderer;

namespace zorvik {

// An 18 × 18 point template image: only its coverage counts, the tray or the view chooses the colour.
class Symbolbild {
public:
    Symbolbild(QByteArray svg, QString name);
    ~Symbolbild();

    const QByteArray& svg() const { return svg_; }
    QSizeF groesse() const { return {18, 18}; }
    bool vorlage() const { return true; }

    // Rendered at `skala` pixels per point in one colour.
    QImage bild(qreal skala, const QColor& farbe) const;

private:
    QByteArray svg_;
    std::unique_ptr<QSvgRenderer> renderer_;
};

using SymbolbildZeiger = std::shared_ptr<const Symbolbild>;

namespace Zorviksymbol {

SymbolbildZeiger an();
SymbolbildZeiger aus();
// The frame whose Z shows at that opacity; cached per symbol and twentieth step.
SymbolbildZeiger puls(bool an, double deckkraft);

// The pieces behind `puls`, open for tests.
int stufe(double deckkraft);
QString zahlText(double wert);
QString zPfad();
QString pulsText(bool an, int stufe);

} // namespace Zorviksymbol

} // namespace zorvik
