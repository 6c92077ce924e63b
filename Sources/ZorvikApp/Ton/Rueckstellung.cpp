#include "Ton/Rueckstellung.hpp"

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <map>
#include <memory>

namespace zorvik {

std::optional<std::vector<std::uint32_t>> fuerKanaele(const std::vector<std::uint32_t>& werte,
                                                      std::size_t anzahl) {
    if (werte.size() == anzahl)
        return werte;
    if (anzahl > 0 && !werte.empty() &&
        std::all_of(werte.begin(), werte.end(), [&](std::uint32_t w) { return w == werte.front(); }))
        return std::vector<std::uint32_t>(anzahl, werte.front());
    return std::nullopt;
}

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

// What puts one stream back besides its own volume: its mute when that differs now, and the device to move
// it to (empty: it stays). Mute and device as they were, also when another mixer changed them meanwhile. A
// stream that followed the default device goes where the default is now; one the rule did not move is
// moved only when it plays elsewhere (a move pins it to the device).
struct Rueckweg {
    std::optional<bool> stumm;
    QString ziel;
};
Rueckweg rueckweg(const Regelbuch::Strom& s, const PulseEingang& jetzt, const QString& dort,
                  const std::optional<QString>& standard) {
    Rueckweg w;
    if (s.stumm && *s.stumm != jetzt.stumm)
        w.stumm = s.stumm;
    const QString ziel = s.folgt ? standard.value_or(s.senke) : s.senke;
    if (!ziel.isEmpty() && (s.umgeleitet || (!dort.isEmpty() && dort != ziel)))
        w.ziel = ziel;
    return w;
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
            // New streams of that name are still to start at an app's level: that gives the setting back.
            if (p->bereitetVor(s.name))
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
        const auto jetzt = pulse.senke(lesung.eingang->senke);
        const Rueckweg w =
            rueckweg(s, *lesung.eingang, jetzt ? jetzt->name : QString(), pulse.standardSenke());
        if (w.stumm)
            pulse.setzeEingangsStumm(s.index, *w.stumm, Zaehler::antwort(erste));
        if (!w.ziel.isEmpty())
            pulse.verschiebe(s.index, w.ziel, Zaehler::antwort(erste));
    }
    erste->fertig();
}

namespace {

// A server connection of its own on a plain loop that only the calling thread turns, until a deadline.
class Eigenverbindung {
public:
    explicit Eigenverbindung(std::chrono::steady_clock::time_point bis) : bis_(bis) {
        schleife_ = pa_mainloop_new();
        kontext_ = schleife_ ? pa_context_new(pa_mainloop_get_api(schleife_), "Zorvik") : nullptr;
        if (kontext_ && pa_context_connect(kontext_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            pa_context_unref(kontext_);
            kontext_ = nullptr;
        }
    }
    ~Eigenverbindung() {
        if (kontext_) {
            pa_context_disconnect(kontext_);
            pa_context_unref(kontext_);
        }
        if (schleife_)
            pa_mainloop_free(schleife_);
    }
    Eigenverbindung(const Eigenverbindung&) = delete;
    Eigenverbindung& operator=(const Eigenverbindung&) = delete;

    pa_context* kontext() const { return kontext_; }
    bool bereit() {
        return kontext_ && drehe([&] { return pa_context_get_state(kontext_) == PA_CONTEXT_READY; });
    }
    // Turns the loop until `fertig` holds; false when the deadline passed or the connection broke first.
    template <class F> bool drehe(F fertig) {
        while (!fertig()) {
            const auto rest =
                std::chrono::duration_cast<std::chrono::microseconds>(bis_ - std::chrono::steady_clock::now())
                    .count();
            if (rest <= 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(kontext_)) ||
                pa_mainloop_prepare(schleife_, int(std::min<long long>(rest, 1000000))) < 0 ||
                pa_mainloop_poll(schleife_) < 0 || pa_mainloop_dispatch(schleife_) < 0)
                return false;
        }
        return true;
    }

private:
    std::chrono::steady_clock::time_point bis_;
    pa_mainloop* schleife_ = nullptr;
    pa_context* kontext_ = nullptr;
};

// What the server says and what it still owes an answer to.
struct Lage {
    std::map<std::uint32_t, PulseEingang> eingaenge;
    std::map<std::uint32_t, QString> senken;
    std::optional<QString> standard;
    int offen = 0;
    bool ok = true;

    void los(pa_operation* op) {
        if (!op) {
            ok = false;
            return;
        }
        ++offen;
        pa_operation_unref(op);
    }
    void nimm(const pa_sink_input_info& i) { eingaenge[i.index] = alsEingang(i); }
    void nimm(const pa_sink_info& i) { senken[i.index] = QString::fromUtf8(i.name); }
    template <class Info> static void liste(pa_context*, const Info* i, int ende, void* daten) {
        auto* l = static_cast<Lage*>(daten);
        if (ende) {
            l->ok = l->ok && ende > 0;
            --l->offen;
        } else if (i) {
            l->nimm(*i);
        }
    }
    static void server(pa_context*, const pa_server_info* i, void* daten) {
        auto* l = static_cast<Lage*>(daten);
        if (i && i->default_sink_name)
            l->standard = QString::fromUtf8(i->default_sink_name);
        --l->offen;
    }
    static void antwort(pa_context* k, int erfolg, void* daten) {
        auto* l = static_cast<Lage*>(daten);
        // A stream or device that went away meanwhile needs nothing more.
        if (!erfolg && pa_context_errno(k) != PA_ERR_NOENTITY)
            l->ok = false;
        --l->offen;
    }
};

} // namespace

bool stelleSelbstZurueck(const std::vector<Regelbuch::Strom>& stroeme,
                         std::chrono::steady_clock::time_point bis) {
    Eigenverbindung v(bis);
    if (!v.bereit())
        return false;
    pa_context* k = v.kontext();
    Lage lage;
    const auto beantwortet = [&] { return lage.offen == 0; };
    lage.los(pa_context_get_sink_input_info_list(k, &Lage::liste<pa_sink_input_info>, &lage));
    lage.los(pa_context_get_sink_info_list(k, &Lage::liste<pa_sink_info>, &lage));
    lage.los(pa_context_get_server_info(k, &Lage::server, &lage));
    if (!v.drehe(beantwortet) || !lage.ok)
        return false;
    for (const Regelbuch::Strom& s : stroeme) {
        const auto it = lage.eingaenge.find(s.index);
        if (it == lage.eingaenge.end() || !gehoert(it->second, s))
            continue;
        if (!s.kanaele.empty()) {
            pa_cvolume volumen;
            alsVolumen(s.kanaele, volumen);
            lage.los(pa_context_set_sink_input_volume(k, s.index, &volumen, &Lage::antwort, &lage));
        }
        const auto senke = lage.senken.find(it->second.senke);
        const Rueckweg w =
            rueckweg(s, it->second, senke != lage.senken.end() ? senke->second : QString(), lage.standard);
        if (w.stumm)
            lage.los(pa_context_set_sink_input_mute(k, s.index, *w.stumm, &Lage::antwort, &lage));
        if (!w.ziel.isEmpty())
            lage.los(pa_context_move_sink_input_by_name(k, s.index, w.ziel.toUtf8().constData(),
                                                        &Lage::antwort, &lage));
    }
    // A server restarted under a rule starts the app's new streams from the level the rule made it store,
    // before this run could rule them: one that plays at exactly that level under the rule's stored
    // setting, and that no record names, gets the level the record kept.
    for (const auto& [index, e] : lage.eingaenge) {
        if (std::any_of(stroeme.begin(), stroeme.end(), [&, i = index, &e = e](const Regelbuch::Strom& s) {
                return s.index == i && gehoert(e, s);
            }))
            continue;
        const QString name = e.wiederherstellung();
        const auto von = std::find_if(stroeme.begin(), stroeme.end(), [&, &e = e](const Regelbuch::Strom& s) {
            return !name.isEmpty() && s.name == name && !s.gesetzt.empty() &&
                   fuerKanaele(s.gesetzt, e.kanaele.size()) == e.kanaele;
        });
        if (von == stroeme.end())
            continue;
        const bool gespeichert = von->eintrag && !von->eintrag->kanaele.empty();
        if (const auto eigene =
                fuerKanaele(gespeichert ? von->eintrag->kanaele : von->kanaele, e.kanaele.size())) {
            pa_cvolume volumen;
            alsVolumen(*eigene, volumen);
            lage.los(pa_context_set_sink_input_volume(k, index, &volumen, &Lage::antwort, &lage));
        }
    }
    // The server stores a stream's settings after each change of it: its stored settings go back after.
    if (!v.drehe(beantwortet) || !lage.ok)
        return false;
    for (const Regelbuch::Strom& s : stroeme) {
        if (s.name.isEmpty() || !s.eintraegeLesbar)
            continue;
        if (s.eintrag) {
            alsEintragsinfo(*s.eintrag, [&](const pa_ext_stream_restore_info& info) {
                lage.los(
                    pa_ext_stream_restore_write(k, PA_UPDATE_REPLACE, &info, 1, 0, &Lage::antwort, &lage));
            });
        } else {
            const QByteArray name = s.name.toUtf8();
            const char* const namen[] = {name.constData(), nullptr};
            lage.los(pa_ext_stream_restore_delete(k, namen, &Lage::antwort, &lage));
        }
    }
    return v.drehe(beantwortet) && lage.ok;
}

} // namespace zorvik
