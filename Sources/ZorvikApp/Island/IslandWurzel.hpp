#pragma once

// The overlay's drawing: the outline hanging from the top edge (a dark pill without a notch, the black
// notch shape with its shoulders, or a card at the right edge), the one or two crossfading content
// layers inside it and the one thumbnail that glides between their places. Everything it draws comes
// from the stage, frame by frame; it computes no motion of its own.

#include "Island/IslandBuehne.hpp"

#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <map>
#include <optional>

namespace zorvik {

class Sitzung;
class Vorschau;
class IslandSchicht;

// The outline in a rectangle: hanging from its top edge with rounded bottom corners, or as a pill.
QPainterPath islandUmriss(const QRectF& raum, double breite, double hoehe, double radius, bool pille);
// The two concave fillets that blend the notch outline into the top edge of the screen.
QPainterPath islandSchultern(const QRectF& raum, double breite);

class IslandWurzel final : public QWidget {
    Q_OBJECT
public:
    IslandWurzel(IslandBuehne& buehne, Sitzung& sitzung, QWidget* eltern = nullptr);
    ~IslandWurzel() override;

    // The rectangle of the drawn shape inside this view.
    QRectF formRahmen() const;
    // The layer showing the content with that key, if any.
    QWidget* schicht(const QString& schluessel) const;
    // The thumbnail the stage draws above the layers: small for running work, large for results.
    Vorschau* vorschauBild() const;
    // The stage it draws; the drag source of a result reports its drags to it.
    IslandBuehne& buehne() const { return buehne_; }

protected:
    void paintEvent(QPaintEvent* ereignis) override;
    void resizeEvent(QResizeEvent* ereignis) override;

private:
    void baueSchichten();
    // `nurUmriss`: only the outline moved, so only the band it left and the band it covers repaint.
    void ordneAn(bool nurUmriss = false);
    void setzeVorschau();

    IslandBuehne& buehne_;
    Sitzung& sitzung_;
    QWidget* rahmen_ = nullptr;
    std::map<QString, IslandSchicht*> schichten_;
    Vorschau* klein_ = nullptr;
    Vorschau* gross_ = nullptr;
    // The thumbnail glides from the place of the content that showed it before to the new one.
    QVariantAnimation* gleiten_ = nullptr;
    QString platzSchluessel_;
    QPointF start_;
    std::optional<QPointF> zuletzt_;
    // The area the outline was last painted in, with its margin.
    std::optional<QRect> gemalt_;
};

} // namespace zorvik
