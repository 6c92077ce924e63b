#include "Ton/Rueckstellung.hpp"

#include <pulse/pulseaudio.h>

#include <memory>

namespace zorvik {

namespace {

// Counts the answers of writes sent together and calls `dann` once with whether all succeeded.
struct Zaehler {
    int offen = 1; // the sender's own share, given up by `los`
    bool ok = true;
    std::function<void(bool)> dann;

    static Pulse::Antwort antwort(const std::shared_ptr<Zaehler>& z) {
        ++z->offen;
        return [z](int fehler) {
            // A stream or device that went away meanwhile needs nothing more.
            if (fehler && fehler != PA_ERR_NOENTITY)
                z->ok = false;
            z->fertig();
        };
    }
    void fertig() {
        if (--offen == 0 && dann) {
            auto d = std::move(dann);
            d(ok);
        }
    }
};

bool gehoert(const PulseEingang& e, const Regelbuch::Strom& s) {
    return e.pid() == s.pid && e.programm() == s.programm;
}

} // namespace

void stelleZurueck(Pulse& pulse, const std::vector<Regelbuch::Strom>& stroeme,
                   std::function<void(bool)> fertig) {
    // The server stores a stream's settings after each change of it, so the stored settings are
    // written back only once the streams are.
    Pulse* p = &pulse;
    auto dann = [p, stroeme, fertig](bool ok) {
        if (!ok) {
            fertig(false);
            return;
        }
        auto zweite = std::make_shared<Zaehler>();
        zweite->dann = fertig;
        for (const Regelbuch::Strom& s : stroeme) {
            if (s.name.isEmpty() || !s.eintraegeLesbar)
                continue;
            // What the user changed there during the rule counts over what the rule found.
            const auto gehalten = p->gehalten(s.name);
            const std::optional<PulseEintrag>& eintrag = gehalten ? *gehalten : s.eintrag;
            if (eintrag)
                p->schreibeEintrag(*eintrag, Zaehler::antwort(zweite));
            else
                p->loescheEintrag(s.name, Zaehler::antwort(zweite));
        }
        zweite->fertig();
    };
    auto erste = std::make_shared<Zaehler>();
    erste->dann = std::move(dann);
    for (const Regelbuch::Strom& s : stroeme) {
        const auto lesung = pulse.eingang(s.index);
        if (!lesung.eingang) {
            if (!lesung.weg)
                erste->ok = false; // not connected
            continue;
        }
        // An index the server gave to another stream since is none of ours.
        if (!gehoert(*lesung.eingang, s))
            continue;
        // Sent whatever the copy says: it may not show yet what a rule sent just before.
        if (!s.kanaele.empty())
            pulse.setzeEingangsLautstaerke(s.index, s.kanaele, Zaehler::antwort(erste));
        // Mute and device as they were, also when another mixer changed them meanwhile. A stream that
        // followed the default device goes where the default is now; one the rule did not move is
        // moved only when it plays elsewhere (a move pins it to the device).
        if (s.stumm && *s.stumm != lesung.eingang->stumm)
            pulse.setzeEingangsStumm(s.index, *s.stumm, Zaehler::antwort(erste));
        const auto jetzt = pulse.senke(lesung.eingang->senke);
        const QString dort = jetzt ? jetzt->name : QString();
        const QString ziel = s.folgt ? pulse.standardSenke().value_or(s.senke) : s.senke;
        if (!ziel.isEmpty() && (s.umgeleitet || (!dort.isEmpty() && dort != ziel)))
            pulse.verschiebe(s.index, ziel, Zaehler::antwort(erste));
    }
    erste->fertig();
}

} // namespace zorvik
