#include "Menueleiste/Statussymbol.hpp"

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

} // namespace zorvik
