/*
 * Turns the app's state and the tray's background into what the icon shows: a label, an opacity
 * for each pulse tick and a tinted image. The functions keep no state; the caller passes in the
 * pulse's time and flags. The image takes either one colour, which `symbolfarbe` picks by
 * contrast, or the pair from `zweifarbig`, which makes `symbolbildFuerLeiste` ignore the single
 * one. `symbolrahmen` decides separately whether a reported geometry counts as the icon's place.
 */
#include "Menueleiste/Statussymbol.hpp"

#include "Kit/Design.hpp"
#include "Kit/Zorviksymbol.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zorvik {

// Work outranks the automation's state, so a job running with the automation off still reads as
// working; the update suffix can follow each of the four texts.
QString Symbolzustand::beschriftung() const {
    QString text;
    if (arbeitet)
        text = QStringLiteral("Zorvik, arbeitet");
    else if (an && !wirkt)
        text = QStringLiteral("Zorvik, Automatik nicht aktiv");
    else if (an)
        text = QStringLiteral("Zorvik, Automatik an");
    else
        text = QStringLiteral("Zorvik, Automatik aus");
    if (updateBereit)
        text += QStringLiteral(", Update bereit");
    return text;
}

Pulsschritt pulsSchritt(double sekunden, bool timerLaeuft, bool bewegungReduziert, bool pulsAus) {
    if (!timerLaeuft)
        return {1, false};
    // Ends the timer even while work goes on, since the opacity would not change.
    if (bewegungReduziert)
        return {1, true};
    const double d = (std::cos(2 * std::numbers::pi * sekunden / 1.2) * 0.5 + 0.5) * 0.6 + 0.4;
    // The cosine stays at 0.975 or more for about 0.08 s on either side of its peak, so ticks more
    // than about 0.15 s apart could step over the stopping point.
    if (d >= 0.975 && pulsAus)
        return {1, true};
    return {d, false};
}

namespace {
double leuchtdichte(const QColor& farbe) {
    // Undoes the sRGB curve first, because the weights below apply to linear light.
    const auto kanal = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor f = farbe.toRgb();
    return 0.2126 * kanal(f.redF()) + 0.7152 * kanal(f.greenF()) + 0.0722 * kanal(f.blueF());
}
} // namespace

double kontrastverhaeltnis(const QColor& a, const QColor& b) {
    const double la = leuchtdichte(a);
    const double lb = leuchtdichte(b);
    // The 0.05 keeps the divisor above zero for black; white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor symbolfarbe(const std::optional<QColor>& leistengrund, bool dunkel, bool update) {
    Erscheinung e;
    e.dunkel = dunkel;
    if (!leistengrund)
        return update ? Farbe::punkt.farbe(e) : Farbe::text.farbe(e);
    Erscheinung nacht;
    nacht.dunkel = true;
    // From here the bar's contrast replaces the `dunkel` passed in; a tie gives false.
    e.dunkel = kontrastverhaeltnis(Farbe::text.farbe(nacht), *leistengrund) >
               kontrastverhaeltnis(Farbe::text.farbe(Erscheinung{}), *leistengrund);
    const QColor farbe = update ? Farbe::punkt.farbe(e) : Farbe::text.farbe(e);
    if (update || kontrastverhaeltnis(farbe, *leistengrund) >= 4.5)
        return farbe;
    // A mid-tone bar: black or white, one of which always stands out enough.
    const QColor schwarz(0, 0, 0);
    const QColor weiss(255, 255, 255);
    // The worse case is a luminance near 0.18, where both reach about 4.58, still above the 4.5
    // asked for.
    return kontrastverhaeltnis(schwarz, *leistengrund) >= kontrastverhaeltnis(weiss, *leistengrund) ? schwarz
                                                                                                  : weiss;
}

Zweifarbig zweifarbig(bool update) {
    Erscheinung hell;
    Erscheinung dunkel;
    dunkel.dunkel = true;
    // The plate takes the text colour of the light appearance, the glyph that of the dark one.
    return {Farbe::text.farbe(hell), update ? Farbe::punkt.farbe(dunkel) : Farbe::text.farbe(dunkel)};
}

QImage symbolbildFuerLeiste(const Symbolbild& bild, qreal skala, const QColor& farbe,
                            const std::optional<Zweifarbig>& zwei) {
    if (!zwei)
        return bild.bild(skala, farbe);
    const QImage vorne = bild.bild(skala, zwei->platte);
    QImage ergebnis(vorne.size(), QImage::Format_ARGB32_Premultiplied);
    ergebnis.fill(Qt::transparent);
    QPainter maler(&ergebnis);
    maler.setRenderHint(QPainter::Antialiasing);
    // The ground: the symbol's rounded square (1 to 17 of 18, radius 4) grown by three quarters.
    const qreal s = ergebnis.width() / 18.0;
    QPainterPath grund;
    grund.addRoundedRect(QRectF(0.25 * s, 0.25 * s, 17.5 * s, 17.5 * s), 4.75 * s, 4.75 * s);
    maler.fillPath(grund, zwei->hell);
    // Painting is done in raw pixels: a ratio left on the source would shrink it when drawn, so
    // the result gets its own only after the painter has ended.
    QImage ohneSkala = vorne;
    ohneSkala.setDevicePixelRatio(1);
    maler.drawImage(0, 0, ohneSkala);
    maler.end();
    ergebnis.setDevicePixelRatio(skala);
    return ergebnis;
}

std::optional<QRect> symbolrahmen(const QRect& geometrie, bool sichtbar, const QRect& bildschirm,
                                  const QRect& verfuegbar) {
    if (!geometrie.isValid() || geometrie.isEmpty() || !sichtbar)
        return std::nullopt;
    // A full-size free area reserves no edge, so lying inside it proves nothing and the geometry
    // is kept.
    if (verfuegbar.isValid() && verfuegbar != bildschirm && verfuegbar.contains(geometrie))
        return std::nullopt;
    return geometrie;
}

} // namespace zorvik
