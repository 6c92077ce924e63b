#include "Ton/PulseAbgriff.hpp"

#include "Shell/Aufraeumung.hpp"
#include "Ton/Rueckstellung.hpp"
#include "Ton/Tonprotokoll.hpp"

#include <QUuid>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace zorvik {

std::vector<std::uint32_t> PulseAbgriff::mal(const std::vector<std::uint32_t>& kanaele, float faktor) {
    const pa_volume_t gewicht = pa_sw_volume_from_linear(double(std::clamp(faktor, 0.0f, 1.0f)));
    std::vector<std::uint32_t> ergebnis;
    for (const std::uint32_t k : kanaele)
        ergebnis.push_back(pa_sw_volume_multiply(k, gewicht));
    if (ergebnis.empty())
        ergebnis.push_back(gewicht);
    return ergebnis;
}

namespace {

// A stream that starts while a rule holds for streams stored under the same name starts from the
// setting that rule made the server store. Without the rule it would have started from the setting
// stored before, which is also the one to put back. Only a volume or device that is exactly what the
// rule set counts as taken from the rule; one the app or the user chose meanwhile stays the stream's
// own. Returns whether the stream now plays elsewhere than on its own device.
bool wieOhneRegel(Regelbuch::Strom& s, const std::vector<Regelbuch::Strom>& andere) {
    const auto vorher = std::find_if(andere.begin(), andere.end(),
                                     [](const Regelbuch::Strom& a) { return a.eintraegeLesbar; });
    if (vorher == andere.end())
        return false;
    s.eintraegeLesbar = true;
    s.eintrag = vorher->eintrag;
    const QString jetzt = s.senke;
    bool laut = false;
    bool geraet = false;
    for (const Regelbuch::Strom& a : andere) {
        if (!laut && !a.gesetzt.empty() && fuerKanaele(a.gesetzt, s.kanaele.size()) == s.kanaele) {
            const bool gespeichert = s.eintrag && !s.eintrag->kanaele.empty();
            if (const auto eigene =
                    fuerKanaele(gespeichert ? s.eintrag->kanaele : a.kanaele, s.kanaele.size())) {
                s.kanaele = *eigene;
                laut = true;
            }
        }
        if (!geraet && !a.gesetztAuf.isEmpty() && a.gesetztAuf == jetzt) {
            s.senke = s.eintrag && !s.eintrag->geraet.isEmpty() ? s.eintrag->geraet : a.senke;
            geraet = true;
        }
    }
    return s.senke != jetzt;
}

} // namespace

// Lives on the main thread; the work it hands to the loop thread holds it only weakly.
struct PulseAbgriff::Teile : Abgriff, std::enable_shared_from_this<PulseAbgriff::Teile> {
    using Eintraege = std::optional<std::map<QString, PulseEintrag>>;

    std::shared_ptr<Pulse> pulse;
    std::shared_ptr<Regelbuch> buch;
    QString kennung;
    QString ziel; // empty: the streams stay where they play
    std::uint64_t verbindung = 0;
    // Every stream ruled: those that play, and of those that went one per stored setting still to put back.
    std::vector<Regelbuch::Strom> stroeme;
    float angewandt = 1;
    bool beendet = false;
    std::atomic<bool> unterwegs = false; // the undoing is on its way (answered on the loop thread)
    std::atomic<bool> erledigt = false;

    // A stream as it is without any rule; throws when it is not there. `heim` tells whether the rule
    // moves it back to its own device (it started on the device an earlier rule set).
    Regelbuch::Strom nimmAuf(std::uint32_t index, const Eintraege& eintraege,
                             const std::optional<QString>& standard, bool& heim) const {
        const auto lesung = pulse->eingang(index);
        if (!lesung.eingang)
            throw Tonfehler{QStringLiteral("Ton dieser App nicht abgreifbar")};
        const PulseEingang& e = *lesung.eingang;
        Regelbuch::Strom s;
        s.index = index;
        s.pid = e.pid();
        s.programm = e.programm();
        heim = false;
        if (const auto alt = buch->frueher(index, s.pid, s.programm)) {
            // Still under an earlier rule: its record holds what the stream was before.
            s = *alt;
        } else {
            s.kanaele = e.kanaele;
            s.stumm = e.stumm;
            if (const auto senke = pulse->senke(e.senke))
                s.senke = senke->name;
            s.name = e.wiederherstellung();
            s.eintraegeLesbar = eintraege.has_value();
            if (pulse->aufPipeWire()) {
                // What PipeWire keeps for the app's next stream is what this one started with or was
                // set to since; the stored settings it lists may be stale. Its device is put back on
                // the stream only: PipeWire takes none from a written setting.
                if (eintraege && !s.name.isEmpty())
                    s.eintrag = PulseEintrag{s.name, e.kanalkarte, e.kanaele, QString(), e.stumm};
            } else if (eintraege && !s.name.isEmpty()) {
                if (const auto it = eintraege->find(s.name); it != eintraege->end())
                    s.eintrag = it->second;
            }
            if (eintraege && wieOhneRegel(s, buch->gleichnamig(s.name))) {
                s.umgeleitet = true;
                heim = true;
            }
            s.folgt = standard && !standard->isEmpty() && s.senke == *standard &&
                      !(s.eintrag && !s.eintrag->geraet.isEmpty());
        }
        s.umgeleitet = s.umgeleitet || !ziel.isEmpty();
        return s;
    }

    // Written down before anything changes, so a crash in between is undone at the next start too. The
    // stored settings of the new streams are kept as they were while the rule holds: another app that
    // shares them starts as the user left it.
    void sende(std::vector<Regelbuch::Strom> neu, std::vector<QString> wege, std::vector<QString> namen) {
        Pulse* p = pulse.get();
        p->imAblauf([p, buch = buch, kennung = kennung, alle = stroeme, neu = std::move(neu),
                     wege = std::move(wege), namen = std::move(namen)] {
            for (const Regelbuch::Strom& s : neu)
                if (s.eintraegeLesbar)
                    p->halte(s.name, s.eintrag, s.index, {s.gesetzt, s.gesetztAuf});
            buch->trageEin(kennung, alle);
            for (std::size_t i = 0; i < neu.size(); ++i) {
                // Each stream's rule is logged once its volume is answered: what the sound did at a start
                // can be read back from the log.
                const QString wer = QStringLiteral("%1 (Strom %2)").arg(namen[i]).arg(neu[i].index);
                const auto gescheitert = [wer](int fehler) {
                    if (fehler == PA_ERR_NOENTITY)
                        tonProtokoll().info(
                            QStringLiteral("Tonregel entfällt, Strom schon weg: %1").arg(wer));
                    else if (fehler)
                        tonProtokoll().fehler(QStringLiteral("Tonregel nicht gesetzt: %1: %2")
                                                  .arg(wer, QString::fromUtf8(pa_strerror(fehler))));
                };
                if (!wege[i].isEmpty())
                    p->verschiebe(neu[i].index, wege[i], gescheitert);
                const double anteil =
                    neu[i].gesetzt.empty() ? 0.0 : pa_sw_volume_to_linear(neu[i].gesetzt.front());
                const QString ort = wege[i].isEmpty() ? QString() : QStringLiteral(" auf %1").arg(wege[i]);
                p->setzeEingangsLautstaerke(
                    neu[i].index, neu[i].gesetzt, [wer, anteil, ort, gescheitert](int fehler) {
                        if (fehler)
                            gescheitert(fehler);
                        else
                            tonProtokoll().info(
                                QStringLiteral("Tonregel angewandt: %1, Lautstärke %2 Prozent%3")
                                    .arg(wer)
                                    .arg(qRound(anteil * 100))
                                    .arg(ort));
                    });
            }
        });
    }

    // Adds the streams not ruled yet and sends the rule for them; throws when one is not there.
    void nimmHinzu(const std::vector<std::uint32_t>& indizes, bool fehlendeAuslassen) {
        const auto eintraege = pulse->eintraege();
        const auto standard = pulse->standardSenke();
        std::vector<Regelbuch::Strom> neu;
        std::vector<QString> wege; // where each stream is moved to, empty where it stays
        std::vector<QString> namen;
        for (const std::uint32_t index : indizes) {
            if (std::any_of(stroeme.begin(), stroeme.end(), [&](const auto& s) { return s.index == index; }))
                continue;
            bool heim = false;
            Regelbuch::Strom s;
            try {
                s = nimmAuf(index, eintraege, standard, heim);
            } catch (const Tonfehler&) {
                if (!fehlendeAuslassen)
                    throw;
                continue; // gone again already
            }
            s.gesetzt = PulseAbgriff::mal(s.kanaele, angewandt);
            s.gesetztAuf = ziel.isEmpty() ? s.senke : ziel;
            wege.push_back(!ziel.isEmpty() || heim ? s.gesetztAuf : QString());
            const auto e = pulse->eingang(index).eingang;
            const QString app =
                e ? e->eigenschaften.value(QStringLiteral(PA_PROP_APPLICATION_NAME)) : QString();
            namen.push_back(app.isEmpty() ? s.programm : app);
            neu.push_back(std::move(s));
        }
        if (!ziel.isEmpty()) {
            const auto senken = pulse->senken();
            if (!senken || std::none_of(senken->begin(), senken->end(),
                                        [&](const PulseSenke& s) { return s.name == ziel; }))
                throw Tonfehler{QStringLiteral("Ausgabegerät nicht verbindbar")};
        }
        stroeme.insert(stroeme.end(), neu.begin(), neu.end());
        if (!neu.empty())
            sende(std::move(neu), std::move(wege), std::move(namen));
    }

    bool gilt() const override { return pulse->verbunden() && pulse->verbindung() == verbindung; }

    bool passe(const std::vector<std::uint32_t>& indizes) override {
        if (beendet || !gilt())
            return false;
        // Streams that went are dropped, but one per stored setting stays for the undoing.
        std::vector<std::pair<QString, std::uint32_t>> frei;
        // Read once: the loop thread may drop a stream between two looks.
        std::set<std::uint32_t> weg;
        std::set<QString> namen;
        for (const Regelbuch::Strom& s : stroeme) {
            if (pulse->eingang(s.index).weg)
                weg.insert(s.index);
            else
                namen.insert(s.name);
        }
        std::erase_if(stroeme, [&](const Regelbuch::Strom& s) {
            if (!weg.contains(s.index))
                return false;
            if (namen.insert(s.name).second)
                return false;
            if (s.eintraegeLesbar)
                frei.emplace_back(s.name, s.index);
            return true;
        });
        if (!frei.empty()) {
            Pulse* p = pulse.get();
            p->imAblauf([p, frei] {
                for (const auto& [name, index] : frei)
                    p->lasse(name, index);
            });
        }
        try {
            nimmHinzu(indizes, true);
        } catch (const Tonfehler&) {
            return false;
        }
        return true;
    }

    void wende(float faktor) {
        if (beendet || angewandt == faktor)
            return;
        angewandt = faktor;
        Pulse* p = pulse.get();
        for (Regelbuch::Strom& s : stroeme)
            s.gesetzt = PulseAbgriff::mal(s.kanaele, faktor);
        p->imAblauf([p, buch = buch, kennung = kennung, stroeme = stroeme] {
            for (const Regelbuch::Strom& s : stroeme) {
                if (s.eintraegeLesbar)
                    p->stelleEin(s.name, s.index, {s.gesetzt, s.gesetztAuf});
                p->setzeEingangsLautstaerke(s.index, s.gesetzt, {});
            }
            // A stream that starts from what the server stores now is told apart by this.
            buch->trageEin(kennung, stroeme);
        });
    }

    bool beende() override {
        beendet = true;
        if (erledigt || unterwegs)
            return true;
        if (!pulse->verbunden())
            return false;
        unterwegs = true;
        Pulse* p = pulse.get();
        // Held until the answer is in, so that a failure is retried even when the model let go. The
        // answer stays on the loop thread: a main-thread event holding the last reference would end
        // the connection from inside Qt's event bookkeeping.
        std::shared_ptr<Teile> selbst = shared_from_this();
        p->imAblauf([p, buch = buch, kennung = kennung, stroeme = stroeme, selbst] {
            stelleZurueck(*p, stroeme, [p, buch, kennung, stroeme, selbst](bool ok) {
                if (ok) {
                    // Struck only once the server has it all back.
                    buch->streiche(kennung);
                    std::vector<std::pair<QString, std::uint32_t>> gehaltene;
                    for (const Regelbuch::Strom& s : stroeme)
                        if (s.eintraegeLesbar)
                            gehaltene.emplace_back(s.name, s.index);
                    p->lasseBald(std::move(gehaltene));
                }
                selbst->erledigt = ok;
                selbst->unterwegs = false;
                // Retried from the cleanup registry, handed to it on the main thread: its lock comes
                // before the loop's.
                if (!ok)
                    p->scheitert([selbst] { return selbst->beende(); });
            });
        });
        return true;
    }
};

PulseAbgriff::PulseAbgriff(std::shared_ptr<Pulse> pulse, std::shared_ptr<Regelbuch> buch,
                           const std::vector<std::uint32_t>& stroeme, const QString& geraetUID,
                           std::shared_ptr<Verstaerkung> verstaerkung)
    : teile_(std::make_shared<Teile>()) {
    Teile& t = *teile_;
    t.pulse = std::move(pulse);
    t.buch = buch ? std::move(buch) : std::make_shared<Regelbuch>(QString());
    t.kennung = QUuid::createUuid().toString(QUuid::WithoutBraces);
    t.ziel = geraetUID;
    t.verbindung = t.pulse->verbindung();
    t.angewandt = verstaerkung->faktor();
    // Nothing is sent before all of it is known to be there.
    t.beendet = true;
    t.nimmHinzu(stroeme, false);
    t.beendet = false;
    std::weak_ptr<Teile> schwach = teile_;
    verstaerkung->folge = [schwach](float f) {
        if (const auto teile = schwach.lock())
            teile->wende(f);
    };
}

PulseAbgriff::~PulseAbgriff() {
    if (!teile_->beendet && !teile_->beende())
        Aufraeumung::geteilt().merke(QStringLiteral("Abgriff"), [teile = teile_] { return teile->beende(); });
}

bool PulseAbgriff::beende() {
    return teile_->beende();
}

bool PulseAbgriff::gilt() const {
    return teile_->gilt();
}

bool PulseAbgriff::passe(const std::vector<std::uint32_t>& stroeme) {
    return teile_->passe(stroeme);
}

} // namespace zorvik
