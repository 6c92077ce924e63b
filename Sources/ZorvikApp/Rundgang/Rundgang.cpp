/*
 * Moves the tour from step to step and announces each change. Both directions end in gehe, which
 * also rereads the login item whenever the last step is asked for, even if it is already showing.
 */
#include "Rundgang/Rundgang.hpp"

#include "Installation/Anmeldung.hpp"

namespace zorvik {

std::optional<Rundgang::Schritt> Rundgang::schrittAus(int roh) {
    if (roh < 1 || roh > anzahl)
        return std::nullopt;
    return static_cast<Schritt>(roh);
}

Rundgang::Rundgang(Anmeldung& anmeldung, bool vorgabeAnmelden, QObject* eltern)
    : QObject(eltern), anmeldung_(anmeldung), vorgabeAnmelden_(vorgabeAnmelden) {}

void Rundgang::gehe(Schritt ziel) {
    if (ziel != schritt_) {
        schritt_ = ziel;
        emit schrittGeaendert(ziel);
    }
    if (ziel != Schritt::start)
        return;
    anmeldung_.liesNeu();
    if (vorgabeAnmelden_ && !anmeldung_.an())
        anmeldung_.setze(true);
    // Once per tour: a user who switched it off again on this step keeps it off.
    vorgabeAnmelden_ = false;
}

void Rundgang::weiter() {
    // The callback runs while the first step is still current, before any signal. On step 7, 7 + 1
    // is 8, schrittAus gives nothing and the tour stays.
    if (schritt_ == Schritt::automatik)
        automatikVerlassen();
    if (const auto naechster = schrittAus(roh(schritt_) + 1))
        gehe(*naechster);
}

void Rundgang::zurueck() {
    if (const auto voriger = schrittAus(roh(schritt_) - 1))
        gehe(*voriger);
}

} // namespace zorvik
