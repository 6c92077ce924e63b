#include "Island/Federwert.hpp"

#include <cmath>
#include <numbers>

namespace zorvik {

namespace {
// The chase point: critically damped with a response of 0.12 s, i.e. ω = 2π/0.12 and 2ω = 4π/0.12.
constexpr double zugSteife = (2 * std::numbers::pi / 0.12) * (2 * std::numbers::pi / 0.12);
constexpr double zugDaempfung = 4 * std::numbers::pi / 0.12;

bool nah(double a, double b) {
    // A NaN compares false and so counts as not near.
    return std::abs(a - b) < Federwert::schwelle;
}
} // namespace

Federwert Federwert::ruhend(double wert, double antwort, double daempfung) {
    return Federwert{wert, 0, wert, wert, 0, antwort, daempfung};
}

void Federwert::schritt(double h) {
    if (zug != ziel || zugTempo != 0) {
        zugTempo += h * (-zugSteife * (zug - ziel) - zugDaempfung * zugTempo);
        zug += h * zugTempo;
    }
    const double omega = 2 * std::numbers::pi / antwort;
    tempo += h * (-(4 * std::numbers::pi * daempfung / antwort) * tempo - omega * omega * (wert - zug));
    wert += h * tempo;
}

void Federwert::schritte(double dt) {
    const double h = dt / teilschritte;
    for (int i = 0; i < teilschritte; ++i)
        schritt(h);
}

bool Federwert::ruht() const {
    return nah(wert, ziel) && nah(tempo, 0) && nah(zug, ziel);
}

void Federwert::rastet() {
    wert = ziel;
    tempo = 0;
    zug = ziel;
    zugTempo = 0;
}

void Federwert::lenke(double neuesZiel, bool vonRuhe) {
    ziel = neuesZiel;
    if (vonRuhe) {
        zug = neuesZiel;
        zugTempo = 0;
    }
}

} // namespace zorvik
