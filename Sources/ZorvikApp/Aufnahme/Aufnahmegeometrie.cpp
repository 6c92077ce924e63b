/*
 * Maps regions between logical points and root-window pixels, and picks the screen, window or
 * dragged area a capture starts from. Both conversions choose one screen by the region's midpoint
 * and scale distances from its top-left, which is the same point in both systems. A region
 * spanning two screens is therefore converted wholly at one scale.
 */
#include "Aufnahme/Aufnahmegeometrie.hpp"

#include <algorithm>
#include <cmath>

namespace zorvik::Aufnahmegeometrie {

long runde(double wert) {
    return std::lround(wert);
}

QSize stillGroesse(QSizeF punkte, double skala) {
    return {int(runde(punkte.width() * skala)), int(runde(punkte.height() * skala))};
}

// Halving before rounding and doubling after keeps both sides even: 101 points at scale 1 give
// 50.5, then 51, then 102.
QSize videoGroesse(QSizeF punkte, double skala) {
    return {int(2 * runde(punkte.width() * skala / 2)), int(2 * runde(punkte.height() * skala / 2))};
}

std::optional<std::size_t> bildschirmFuer(const QRectF& bereich, const std::vector<QRect>& bildschirme) {
    const QPointF mitte = bereich.center();
    // QRectF counts its edges as inside, so a midpoint on the border shared by two screens goes to
    // the one listed first.
    for (std::size_t i = 0; i < bildschirme.size(); ++i)
        if (QRectF(bildschirme[i]).contains(mitte))
            return i;
    return std::nullopt;
}

namespace {

// The result points into `schirme`, so it must not outlive that vector's elements.
const Schirm* schirmFuer(const QRectF& bereich, const std::vector<Schirm>& schirme, bool inPixeln) {
    if (schirme.empty())
        return nullptr;
    std::vector<QRect> flaechen;
    for (const Schirm& s : schirme)
        flaechen.push_back(inPixeln ? s.pixel() : s.punkte);
    return &schirme[bildschirmFuer(bereich, flaechen).value_or(0)];
}

} // namespace

QRect inPixel(const QRectF& punkte, const std::vector<Schirm>& schirme, bool innen) {
    const Schirm* s = schirmFuer(punkte, schirme, false);
    const double k = s ? s->skala : 1.0;
    const QPointF null = s ? QPointF(s->punkte.topLeft()) : QPointF();
    const QPointF oben = null + (punkte.topLeft() - null) * k;
    if (!innen)
        return {QPoint(int(runde(oben.x())), int(runde(oben.y()))), stillGroesse(punkte.size(), k)};
    const QPointF unten = oben + QPointF(punkte.width(), punkte.height()) * k;
    // The tolerance absorbs floating-point noise: 100 × 1.1 is slightly above 110, and a bare ceil
    // would give 111.
    const int links = int(std::ceil(oben.x() - 1e-6));
    const int hoch = int(std::ceil(oben.y() - 1e-6));
    const int rechts = int(std::floor(unten.x() + 1e-6));
    const int tief = int(std::floor(unten.y() + 1e-6));
    // A region within one pixel, say 10.2 to 10.8, yields edges 11 and 10; its size becomes 0
    // instead of negative.
    return {links, hoch, std::max(rechts - links, 0), std::max(tief - hoch, 0)};
}

QRect inPunkte(const QRect& pixel, const std::vector<Schirm>& schirme) {
    const Schirm* s = schirmFuer(QRectF(pixel), schirme, true);
    const double k = s ? s->skala : 1.0;
    const QPointF null = s ? QPointF(s->punkte.topLeft()) : QPointF();
    const QPointF oben = null + (QPointF(pixel.topLeft()) - null) / k;
    const QPointF unten = oben + QPointF(pixel.width(), pixel.height()) / k;
    // Rounds outward, unlike the inward case of inPixel: at scale 2 from origin 0, pixels 3 to 7
    // are points 1.5 to 3.5 and become 1 to 4.
    const int links = int(std::floor(oben.x() + 1e-6));
    const int hoch = int(std::floor(oben.y() + 1e-6));
    return {links, hoch, int(std::ceil(unten.x() - 1e-6)) - links, int(std::ceil(unten.y() - 1e-6)) - hoch};
}

std::optional<Fensterinfo> oberstes(const std::vector<Listeneintrag>& liste, QPoint punkt,
                                    std::int32_t ohne) {
    for (const Listeneintrag& e : liste) {
        // An entry without a process id is skipped too, since it could belong to `ohne`.
        if (!e.normal || !e.sichtbar || !e.pid || *e.pid == ohne || !e.nummer || !e.rahmen)
            continue;
        if (e.rahmen->contains(punkt))
            return Fensterinfo{*e.nummer, *e.rahmen, *e.pid};
    }
    return std::nullopt;
}

std::optional<QRect> aufgezogen(QPointF von, QPointF bis) {
    const QRectF roh = QRectF(von, bis).normalized();
    // Measured before widening: a drag from 0.5 to 4.4 would cover 5 whole points but is only 3.9
    // wide, so it yields nothing.
    if (roh.width() < 4 || roh.height() < 4)
        return std::nullopt;
    const double links = std::floor(roh.left());
    const double oben = std::floor(roh.top());
    const double rechts = std::ceil(roh.right());
    const double unten = std::ceil(roh.bottom());
    return QRect(int(links), int(oben), int(rechts - links), int(unten - oben));
}

} // namespace zorvik::Aufnahmegeometrie
