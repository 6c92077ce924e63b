#pragma once

// The rounded background of panels and cards: glass, tinted glass or opaque. Glass is a translucent
// fill; without a compositor or under reduce transparency every material becomes opaque.

#include "Kit/Darstellung.hpp"

#include <QPainter>
#include <QRegion>
#include <QWidget>

namespace zorvik {

// What a surface ends up as once the settings are taken into account.
enum class Flaechenart { deckend, glas, glasAbgedunkelt, getoent, getoentAbgedunkelt };

Flaechenart flaechenart(Oberflaeche material, const Erscheinung& e);

// `bereich`, when given, is the only part that needs drawing: a part clear of the edge and its corners is
// filled as a plain rectangle.
void zeichneGrund(QPainter& maler, const QRectF& rahmen, qreal radius, Oberflaeche material,
                  const Erscheinung& e, const QRectF& bereich = {});

// Asks KWin to blur what lies behind a translucent top-level window (the whole window), so glass
// reads as frosted; other window managers ignore the hint. Call it once the window exists.
void bitteUmUnschaerfe(QWidget* fenster);
// The same for a part of the window only (device-independent window coordinates); an empty region asks
// for the whole window.
void bitteUmUnschaerfe(QWidget* fenster, const QRegion& bereich);
// A rounded rectangle as a region, for the blur behind a rounded surface and for window masks.
QRegion rundeRegion(const QRect& rahmen, qreal radius);

// A container widget drawing that surface behind its children; it follows the stored material and
// the appearance at once.
class ZorvikGrund : public QWidget {
    Q_OBJECT
public:
    explicit ZorvikGrund(qreal radius, QWidget* eltern = nullptr);
    qreal radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    qreal radius_;
};

} // namespace zorvik
