#include "Menueleiste/Statussymbol.hpp"

#include "Kit/Design.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zorvik {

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
    if (bewegungReduziert)
        return {1, true};
    const double d = (std::cos(2 * std::numbers::pi * sekunden / 1.2) * 0.5 + 0.5) * 0.6 + 0.4;
    if (d >= 0.975 && pulsAus)
        return {1, true};
    return {d, false};
}

namespace {
double leuchtdichte(const QColor& farbe) {
    const auto kanal = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor f = farbe.toRgb();
    return 0.2126 * kanal(f.redF()) + 0.7152 * kanal(f.greenF()) + 0.0722 * kanal(f.blueF());
}
} // namespace

double kontrastverhaeltnis(const QColor& a, const QColor& b) {
    const double la = leuchtdichte(a);
    const double lb = leuchtdichte(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor symbolfarbe(const std::optional<QColor>& leistengrund, bool dunkel, bool update) {
    Erscheinung e;
    e.dunkel = dunkel;
    if (!leistengrund)
        return update ? Farbe::punkt.farbe(e) : Farbe::text.farbe(e);
    Erscheinung nacht;
    nacht.dunkel = true;
    e.dunkel = kontrastverhaeltnis(Farbe::text.farbe(nacht), *leistengrund) >
               kontrastverhaeltnis(Farbe::text.farbe(Erscheinung{}), *leistengrund);
    const QColor farbe = update ? Farbe::punkt.farbe(e) : Farbe::text.farbe(e);
    if (update || kontrastverhaeltnis(farbe, *leistengrund) >= 4.5)
        return farbe;
    // A mid-tone bar: black or white, one of which always stands out enough.
    const QColor schwarz(0, 0, 0);
    const QColor weiss(255, 255, 255);
    return kontrastverhaeltnis(schwarz, *leistengrund) >= kontrastverhaeltnis(weiss, *leistengrund) ? schwarz
                                                                                                  : weiss;
}

} // namespace zorvik
