#include "Aufnahme/Aufnahmegeometrie.hpp"

#include <cmath>

namespace zorvik::Aufnahmegeometrie {

long runde(double wert) {
    return std::lround(wert);
}

QSize stillGroesse(QSizeF punkte, double skala) {
    return {int(runde(punkte.width() * skala)), int(runde(punkte.height() * skala))};
}

QSize videoGroesse(QSizeF punkte, double skala) {
    return {int(2 * runde(punkte.width() * skala / 2)), int(2 * runde(punkte.height() * skala / 2))};
}

std::optional<std::size_t> bildschirmFuer(const QRectF& bereich, const std::vector<QRect>& bildschirme) {
    const QPointF mitte = bereich.center();
    for (std::size_t i = 0; i < bildschirme.size(); ++i)
        if (QRectF(bildschirme[i]).contains(mitte))
            return i;
    return std::nullopt;
}

std::optional<Fensterinfo> oberstes(const std::vector<Listeneintrag>& liste, QPoint punkt,
                                    std::int32_t ohne) {
    for (const Listeneintrag& e : liste) {
        if (!e.normal || !e.sichtbar || !e.pid || *e.pid == ohne || !e.nummer || !e.rahmen)
            continue;
        if (e.rahmen->contains(punkt))
            return Fensterinfo{*e.nummer, *e.rahmen, *e.pid};
    }
    return std::nullopt;
}

std::optional<QRect> aufgezogen(QPointF von, QPointF bis) {
    const QRectF roh = QRectF(von, bis).normalized();
    if (roh.width() < 4 || roh.height() < 4)
        return std::nullopt;
    const double links = std::floor(roh.left());
    const double oben = std::floor(roh.top());
    const double rechts = std::ceil(roh.right());
    const double unten = std::ceil(roh.bottom());
    return QRect(int(links), int(oben), int(rechts - links), int(unten - oben));
}

} // namespace zorvik::Aufnahmegeometrie
