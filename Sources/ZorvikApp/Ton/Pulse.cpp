#include "Ton/Pulse.hpp"

#include "Shell/Aufraeumung.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sperrordnung.hpp"
#include "Zorvik.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QUuid>

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace zorvik {

namespace {

const Protokoll& protokoll() {
    static const Protokoll p(QStringLiteral("ton"));
    return p;
}

QHash<QString, QString> eigenschaftenAus(const pa_proplist* liste) {
    QHash<QString, QString> werte;
    if (!liste)
        return werte;
    void* zustand = nullptr;
    while (const char* schluessel = pa_proplist_iterate(liste, &zustand)) {
        if (const char* wert = pa_proplist_gets(liste, schluessel))
            werte.insert(QString::fromUtf8(schluessel), QString::fromUtf8(wert));
    }
    return werte;
}

std::vector<std::uint32_t> kanaeleAus(const pa_cvolume& volumen) {
    if (!pa_cvolume_valid(&volumen))
        return {};
    return std::vector<std::uint32_t>(volumen.values, volumen.values + volumen.channels);
}

pa_cvolume volumenAus(const std::vector<std::uint32_t>& kanaele) {
    pa_cvolume volumen;
    pa_cvolume_init(&volumen);
    volumen.channels = std::uint8_t(std::min<std::size_t>(kanaele.size(), PA_CHANNELS_MAX));
    for (std::size_t i = 0; i < volumen.channels; ++i)
        volumen.values[i] = kanaele[i];
    return volumen;
}

// Anlass as stored in the event queue.
constexpr int geraeteAnlass = int(Pulse::Anlass::geraete);
constexpr int lautstaerkeAnlass = int(Pulse::Anlass::lautstaerke);
constexpr int appsAnlass = int(Pulse::Anlass::apps);

enum Zustand { keiner = 0, verbindet = 1, bereit = 2, getrennt = 3 };
// What the first read after connecting still waits for.
enum ErsteLesung { ersteServer = 1, ersteSenken = 2, ersteEingaenge = 4, ersteEintraege = 8 };

} // namespace

std::int32_t PulseEingang::pid() const {
    bool ok = false;
    const int wert = eigenschaften.value(QStringLiteral(PA_PROP_APPLICATION_PROCESS_ID)).toInt(&ok);
    return ok && wert > 0 ? wert : 0;
}

QString PulseEingang::wiederherstellung() const {
    // The server names the stored setting on the stream itself; older ones derive it from these.
    const auto e = [&](const char* schluessel) { return eigenschaften.value(QString::fromLatin1(schluessel)); };
    if (const QString name = e("module-stream-restore.id"); !name.isEmpty())
        return name;
    const std::pair<const char*, const char*> wege[] = {
        {PA_PROP_MEDIA_ROLE, "sink-input-by-media-role:"},
        {PA_PROP_APPLICATION_ID, "sink-input-by-application-id:"},
        {PA_PROP_APPLICATION_NAME, "sink-input-by-application-name:"},
        {PA_PROP_MEDIA_NAME, "sink-input-by-media-name:"},
    };
    for (const auto& [schluessel, vorsatz] : wege)
        if (const QString wert = e(schluessel); !wert.isEmpty())
            return QString::fromLatin1(vorsatz) + wert;
    return {};
}

namespace {

// What a list read gathers before it replaces the copy.
template <class T> struct Sammlung {
    Pulse* pulse;
    std::map<std::uint32_t, T> werte;
};
// What a read of one object needs to know when it ends.
struct Einzeln {
    Pulse* pulse;
    std::uint32_t index;
    bool neu;
};
struct Rueckmeldung {
    Pulse* pulse;
    Pulse::Antwort antwort;
};

PulseSenke senkeAus(const pa_sink_info& i) {
    PulseSenke s;
    s.index = i.index;
    s.name = QString::fromUtf8(i.name);
    s.beschreibung = QString::fromUtf8(i.description ? i.description : "");
    s.kanaele = kanaeleAus(i.volume);
    s.hardware = (i.flags & PA_SINK_HARDWARE) != 0;
    s.eigenschaften = eigenschaftenAus(i.proplist);
    if (i.active_port && i.active_port->name)
        s.eigenschaften.insert(QStringLiteral("zorvik.port"), QString::fromUtf8(i.active_port->name));
    return s;
}

PulseEingang eingangAus(const pa_sink_input_info& i) {
    PulseEingang e;
    e.index = i.index;
    e.senke = i.sink;
    e.angehalten = i.corked != 0;
    e.stumm = i.mute != 0;
    e.kanaele = kanaeleAus(i.volume);
    char karte[PA_CHANNEL_MAP_SNPRINT_MAX];
    if (pa_channel_map_valid(&i.channel_map))
        e.kanalkarte = QString::fromLatin1(pa_channel_map_snprint(karte, sizeof karte, &i.channel_map));
    e.eigenschaften = eigenschaftenAus(i.proplist);
    return e;
}

PulseEintrag eintragAus(const pa_ext_stream_restore_info& i) {
    PulseEintrag e;
    e.name = QString::fromUtf8(i.name ? i.name : "");
    char karte[PA_CHANNEL_MAP_SNPRINT_MAX];
    if (pa_channel_map_valid(&i.channel_map))
        e.kanalkarte = QString::fromLatin1(pa_channel_map_snprint(karte, sizeof karte, &i.channel_map));
    e.kanaele = kanaeleAus(i.volume);
    e.geraet = QString::fromUtf8(i.device ? i.device : "");
    e.stumm = i.mute != 0;
    return e;
}

} // namespace

// The callbacks libpulse calls on its loop thread, holding the loop's lock.
struct PulseRueckrufe {
    static void zustand(pa_context* kontext, void* selbst) {
        auto* pulse = static_cast<Pulse*>(selbst);
        switch (pa_context_get_state(kontext)) {
        case PA_CONTEXT_READY: {
            pa_context_set_subscribe_callback(kontext, &PulseRueckrufe::ereignis, selbst);
            if (pa_operation* op = pa_context_subscribe(
                    kontext,
                    pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                           PA_SUBSCRIPTION_MASK_SERVER),
                    nullptr, nullptr))
                pa_operation_unref(op);
            // Ready for the model once devices, default, streams and stored settings are read.
            pulse->ersteLesung_ = ersteServer | ersteSenken | ersteEingaenge | ersteEintraege;
            const auto los = [&](pa_operation* op, int teil) {
                if (op)
                    pa_operation_unref(op);
                else
                    pulse->ersteLesungFertig(teil);
            };
            los(pa_context_get_server_info(kontext, &PulseRueckrufe::server, selbst), ersteServer);
            los(pa_context_get_sink_info_list(kontext, &PulseRueckrufe::senken,
                                              new Sammlung<PulseSenke>{pulse, {}}),
                ersteSenken);
            los(pa_context_get_sink_input_info_list(kontext, &PulseRueckrufe::eingaenge,
                                                    new Sammlung<PulseEingang>{pulse, {}}),
                ersteEingaenge);
            pa_ext_stream_restore_set_subscribe_cb(kontext, &PulseRueckrufe::eintraegeGeaendert, selbst);
            if (pa_operation* op = pa_ext_stream_restore_subscribe(kontext, 1, nullptr, nullptr))
                pa_operation_unref(op);
            los(pa_ext_stream_restore_read(kontext, &PulseRueckrufe::eintraege,
                                           new std::pair<Pulse*, std::map<QString, PulseEintrag>>(pulse, {})),
                ersteEintraege);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            if (pulse->zustand_.exchange(getrennt) == bereit)
                pulse->vermerke(0, 0, true);
            // Writes under way get no answer any more.
            std::set<void*> offen;
            offen.swap(pulse->offen_);
            for (void* r : offen) {
                auto* rueck = static_cast<Rueckmeldung*>(r);
                if (rueck->antwort)
                    rueck->antwort(PA_ERR_CONNECTIONTERMINATED);
                delete rueck;
                pulse->beschaeftigt(-1);
            }
            // Nothing more reaches the server: a wait for what was sent ends now.
            pulse->beschaeftigt(0);
            QMetaObject::invokeMethod(pulse, [pulse] { pulse->wiederholen_.start(); }, Qt::QueuedConnection);
            break;
        }
        default:
            break;
        }
    }

    // A query cancelled by a closing connection never reaches its last call, which frees what it carried:
    // its cancellation frees it instead (and a query that never started at once).
    template <typename T>
    static void begleite(pa_operation* op, T* daten) {
        if (!op) {
            delete daten;
            return;
        }
        pa_operation_set_state_callback(
            op,
            [](pa_operation* o, void* d) {
                if (pa_operation_get_state(o) == PA_OPERATION_CANCELLED)
                    delete static_cast<T*>(d);
            },
            daten);
        pa_operation_unref(op);
    }

    static void ereignis(pa_context* kontext, pa_subscription_event_type_t art, std::uint32_t index,
                         void* selbst) {
        auto* pulse = static_cast<Pulse*>(selbst);
        const int bereich = art & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const int typ = art & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        const bool weg = typ == PA_SUBSCRIPTION_EVENT_REMOVE;
        const auto hole = [](pa_operation* op) {
            if (op)
                pa_operation_unref(op);
        };
        if (bereich == PA_SUBSCRIPTION_EVENT_SINK) {
            if (weg) {
                {
                    std::lock_guard lock(pulse->spiegelSperre_);
                    pulse->senken_.erase(index);
                }
                pulse->vermerke(geraeteAnlass, 0, false);
            } else {
                auto* e = new Einzeln{pulse, index, typ == PA_SUBSCRIPTION_EVENT_NEW};
                begleite(pa_context_get_sink_info_by_index(kontext, index, &PulseRueckrufe::senke, e), e);
            }
        } else if (bereich == PA_SUBSCRIPTION_EVENT_SERVER) {
            hole(pa_context_get_server_info(kontext, &PulseRueckrufe::server, selbst));
        } else if (bereich == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
            if (weg) {
                {
                    std::lock_guard lock(pulse->spiegelSperre_);
                    pulse->eingaenge_.erase(index);
                }
                pulse->vermerke(appsAnlass, 0, false);
            } else {
                auto* e = new Einzeln{pulse, index, true};
                begleite(pa_context_get_sink_input_info(kontext, index, &PulseRueckrufe::eingang, e), e);
            }
        }
    }

    static void server(pa_context*, const pa_server_info* info, void* selbst) {
        auto* pulse = static_cast<Pulse*>(selbst);
        if (info) {
            std::lock_guard lock(pulse->spiegelSperre_);
            pulse->standard_ = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
            pulse->pipewire_ = info->server_name && std::strstr(info->server_name, "PipeWire");
        }
        if (pulse->ersteLesung_ & ersteServer)
            pulse->ersteLesungFertig(ersteServer);
        else
            pulse->vermerke(geraeteAnlass, 0, false);
    }

    static void senken(pa_context*, const pa_sink_info* info, int ende, void* daten) {
        auto* s = static_cast<Sammlung<PulseSenke>*>(daten);
        if (ende == 0) {
            s->werte[info->index] = senkeAus(*info);
            return;
        }
        if (ende > 0) {
            std::lock_guard lock(s->pulse->spiegelSperre_);
            s->pulse->senken_ = std::move(s->werte);
        }
        s->pulse->ersteLesungFertig(ersteSenken);
        delete s;
    }

    static void eingaenge(pa_context*, const pa_sink_input_info* info, int ende, void* daten) {
        auto* s = static_cast<Sammlung<PulseEingang>*>(daten);
        if (ende == 0) {
            s->werte[info->index] = eingangAus(*info);
            return;
        }
        if (ende > 0) {
            std::lock_guard lock(s->pulse->spiegelSperre_);
            s->pulse->eingaenge_ = std::move(s->werte);
        }
        s->pulse->ersteLesungFertig(ersteEingaenge);
        delete s;
    }

    static void senke(pa_context*, const pa_sink_info* info, int ende, void* daten) {
        auto* e = static_cast<Einzeln*>(daten);
        if (ende == 0) {
            std::lock_guard lock(e->pulse->spiegelSperre_);
            e->pulse->senken_[info->index] = senkeAus(*info);
            return;
        }
        if (ende < 0) {
            std::lock_guard lock(e->pulse->spiegelSperre_);
            e->pulse->senken_.erase(e->index);
        }
        if (e->neu || ende < 0)
            e->pulse->vermerke(geraeteAnlass, 0, false);
        else
            e->pulse->vermerke(lautstaerkeAnlass, e->index, false);
        delete e;
    }

    static void eingang(pa_context*, const pa_sink_input_info* info, int ende, void* daten) {
        auto* e = static_cast<Einzeln*>(daten);
        if (ende == 0) {
            std::lock_guard lock(e->pulse->spiegelSperre_);
            e->pulse->eingaenge_[info->index] = eingangAus(*info);
            return;
        }
        if (ende < 0) {
            std::lock_guard lock(e->pulse->spiegelSperre_);
            e->pulse->eingaenge_.erase(e->index);
        }
        e->pulse->vermerke(appsAnlass, 0, false);
        delete e;
    }

    static void eintraegeGeaendert(pa_context* kontext, void* selbst) {
        auto* lesung = new std::pair<Pulse*, std::map<QString, PulseEintrag>>(static_cast<Pulse*>(selbst), {});
        begleite(pa_ext_stream_restore_read(kontext, &PulseRueckrufe::eintraege, lesung), lesung);
    }

    static void eintraege(pa_context*, const pa_ext_stream_restore_info* info, int ende, void* daten) {
        auto* s = static_cast<std::pair<Pulse*, std::map<QString, PulseEintrag>>*>(daten);
        if (ende == 0) {
            PulseEintrag e = eintragAus(*info);
            s->second[e.name] = std::move(e);
            return;
        }
        {
            // A server without stored settings answers with an error.
            std::lock_guard lock(s->first->spiegelSperre_);
            if (ende > 0)
                s->first->eintraege_ = std::move(s->second);
            else
                s->first->eintraege_.reset();
        }
        s->first->ersteLesungFertig(ersteEintraege);
        s->first->halteFest();
        delete s;
    }

    static void erfolg(pa_context* kontext, int gelungen, void* daten) {
        auto* r = static_cast<Rueckmeldung*>(daten);
        Pulse* pulse = r->pulse;
        if (!pulse->offen_.erase(r))
            return; // answered already when the connection went
        if (r->antwort)
            r->antwort(gelungen ? 0 : std::max(1, pa_context_errno(kontext)));
        delete r;
        pulse->beschaeftigt(-1);
    }

    static void arbeite(pa_mainloop_api*, void* selbst) {
        auto* pulse = static_cast<Pulse*>(selbst);
        // In the order given: later work may rely on what earlier work sent.
        while (!pulse->ablauf_.empty()) {
            std::vector<std::function<void()>> ablauf;
            ablauf.swap(pulse->ablauf_);
            for (auto& arbeit : ablauf) {
                arbeit();
                pulse->beschaeftigt(-1);
            }
        }
    }
};

Pulse::Pulse() {
    schleife_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(schleife_, "zorvik-ton");
    pa_threaded_mainloop_start(schleife_);
    // The loop thread holds the loop's lock whenever it runs anything of ours.
    sperre();
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(schleife_),
        [](pa_mainloop_api*, void*) { Sperrordnung::nimm(Sperrordnung::Rang::tonschleife); }, nullptr);
    entsperre();
    // Runs only while there is no connection: a server that went away is looked for again.
    wiederholen_.setInterval(2000);
    connect(&wiederholen_, &QTimer::timeout, this, [this] {
        if (zustand_ == getrennt || zustand_ == keiner)
            baueVerbindungAuf();
        else
            wiederholen_.stop();
    });
}

std::shared_ptr<Pulse> Pulse::verbinde() {
    // Work on the loop thread may hold the last reference; the loop cannot stop itself, so the
    // connection is then ended on the main thread.
    std::shared_ptr<Pulse> pulse(new Pulse, [](Pulse* p) {
        if (QThread::currentThread() == p->thread())
            delete p;
        else
            p->deleteLater();
    });
    pulse->baueVerbindungAuf();
    return pulse;
}

Pulse::~Pulse() {
    wiederholen_.stop();
    // At quit the model waited already: the whole quit waits on the server once.
    auto frist = std::chrono::milliseconds(1000);
    if (geleert_)
        frist = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           *geleert_ - std::chrono::steady_clock::now()));
    leere(frist);
    trenne();
    pa_threaded_mainloop_stop(schleife_);
    pa_threaded_mainloop_free(schleife_);
}

void Pulse::sperre() {
    Sperrordnung::nimm(Sperrordnung::Rang::tonschleife);
    pa_threaded_mainloop_lock(schleife_);
}

void Pulse::entsperre() {
    pa_threaded_mainloop_unlock(schleife_);
    Sperrordnung::gib(Sperrordnung::Rang::tonschleife);
}

void Pulse::trenne() {
    sperre();
    if (kontext_) {
        pa_context_set_state_callback(kontext_, nullptr, nullptr);
        pa_context_set_subscribe_callback(kontext_, nullptr, nullptr);
        pa_ext_stream_restore_set_subscribe_cb(kontext_, nullptr, nullptr);
        pa_context_disconnect(kontext_);
        pa_context_unref(kontext_);
        kontext_ = nullptr;
    }
    for (void* r : offen_)
        delete static_cast<Rueckmeldung*>(r);
    {
        std::lock_guard lock(ruheSperre_);
        beschaeftigt_ -= int(offen_.size());
    }
    offen_.clear();
    zustand_ = keiner;
    entsperre();
}

void Pulse::baueVerbindungAuf() {
    trenne();
    sperre();
    pa_proplist* eigenschaften = pa_proplist_new();
    pa_proplist_sets(eigenschaften, PA_PROP_APPLICATION_NAME, "Zorvik");
    pa_proplist_sets(eigenschaften, PA_PROP_APPLICATION_ID, bundleKennung().toUtf8().constData());
    kontext_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(schleife_), "Zorvik", eigenschaften);
    pa_proplist_free(eigenschaften);
    zustand_ = verbindet;
    if (!kontext_) {
        zustand_ = getrennt;
    } else {
        pa_context_set_state_callback(kontext_, &PulseRueckrufe::zustand, this);
        if (pa_context_connect(kontext_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            zustand_ = getrennt;
    }
    entsperre();
    if (zustand_ == getrennt)
        wiederholen_.start();
}

void Pulse::ersteLesungFertig(int teil) {
    if (!(ersteLesung_ & teil))
        return;
    ersteLesung_ &= ~teil;
    if (ersteLesung_)
        return;
    ++verbindung_;
    zustand_ = bereit;
    QMetaObject::invokeMethod(this, [this] { wiederholen_.stop(); }, Qt::QueuedConnection);
    vermerke(0, 0, true);
    // A new server may have started from what the old one stored last.
    for (auto& [name, g] : gehalten_)
        g.zuletzt.reset();
    halteFest();
}

bool Pulse::verbunden() const {
    return zustand_ == bereit;
}

void Pulse::sobaldVerbunden(std::function<void()> aktion) {
    if (verbunden())
        QMetaObject::invokeMethod(this, std::move(aktion), Qt::QueuedConnection);
    else
        sobald_.push_back(std::move(aktion));
}

std::optional<std::vector<PulseSenke>> Pulse::senken() const {
    std::lock_guard lock(spiegelSperre_);
    if (!verbunden())
        return std::nullopt;
    std::vector<PulseSenke> liste;
    for (const auto& [index, s] : senken_)
        liste.push_back(s);
    return liste;
}

std::optional<PulseSenke> Pulse::senke(std::uint32_t index) const {
    std::lock_guard lock(spiegelSperre_);
    const auto it = senken_.find(index);
    if (!verbunden() || it == senken_.end())
        return std::nullopt;
    return it->second;
}

std::optional<QString> Pulse::standardSenke() const {
    std::lock_guard lock(spiegelSperre_);
    if (!verbunden())
        return std::nullopt;
    return standard_;
}

std::optional<std::vector<PulseEingang>> Pulse::eingaenge() const {
    std::lock_guard lock(spiegelSperre_);
    if (!verbunden())
        return std::nullopt;
    std::vector<PulseEingang> liste;
    for (const auto& [index, e] : eingaenge_)
        liste.push_back(e);
    return liste;
}

Pulse::Eingangslesung Pulse::eingang(std::uint32_t index) const {
    std::lock_guard lock(spiegelSperre_);
    Eingangslesung lesung;
    if (!verbunden())
        return lesung;
    const auto it = eingaenge_.find(index);
    if (it == eingaenge_.end())
        lesung.weg = true;
    else
        lesung.eingang = it->second;
    return lesung;
}

std::optional<std::map<QString, PulseEintrag>> Pulse::eintraege() const {
    std::lock_guard lock(spiegelSperre_);
    if (!verbunden())
        return std::nullopt;
    return eintraege_;
}

void Pulse::beschaeftigt(int schritt) {
    std::lock_guard lock(ruheSperre_);
    beschaeftigt_ += schritt;
    if (beschaeftigt_ <= 0)
        ruhe_.notify_all();
}

void Pulse::leere(std::chrono::milliseconds frist) {
    std::unique_lock lock(ruheSperre_);
    if (!geleert_)
        geleert_ = std::chrono::steady_clock::now() + frist;
    ruhe_.wait_for(lock, frist, [this] { return beschaeftigt_ <= 0 || zustand_ != bereit; });
}

// Loop thread (or the loop's lock held): sends one write; `start` gets the context, the success
// callback and its data.
template <class Start> void Pulse::schicke(Start start, Antwort antwort) {
    auto* r = new Rueckmeldung{this, std::move(antwort)};
    pa_operation* op = kontext_ && zustand_ == bereit ? start(kontext_, &PulseRueckrufe::erfolg, r) : nullptr;
    if (!op) {
        Antwort a = std::move(r->antwort);
        delete r;
        if (a)
            a(PA_ERR_CONNECTIONTERMINATED);
        return;
    }
    beschaeftigt(1);
    offen_.insert(r);
    pa_operation_unref(op);
}

void Pulse::sendeAufMain(const std::function<pa_operation*(pa_context*, void*)>& start) {
    sperre();
    // A refused write leaves the copy as it was: every listener reads it again.
    schicke([&](pa_context* k, pa_context_success_cb_t, void* r) { return start(k, r); },
            [this](int fehler) {
                if (fehler)
                    vermerke(0, 0, true);
            });
    entsperre();
}

bool Pulse::setzeSenkenLautstaerke(std::uint32_t index, const std::vector<std::uint32_t>& kanaele) {
    if (!verbunden())
        return false;
    const pa_cvolume volumen = volumenAus(kanaele);
    sendeAufMain([&](pa_context* k, void* r) {
        return pa_context_set_sink_volume_by_index(k, index, &volumen, &PulseRueckrufe::erfolg, r);
    });
    return true;
}

bool Pulse::setzeStandardSenke(const QString& name) {
    if (!verbunden())
        return false;
    const QByteArray roh = name.toUtf8();
    sendeAufMain([&](pa_context* k, void* r) {
        return pa_context_set_default_sink(k, roh.constData(), &PulseRueckrufe::erfolg, r);
    });
    return true;
}

void Pulse::imAblauf(std::function<void()> arbeit) {
    beschaeftigt(1);
    sperre();
    const bool wecken = ablauf_.empty();
    ablauf_.push_back(std::move(arbeit));
    if (wecken)
        pa_mainloop_api_once(pa_threaded_mainloop_get_api(schleife_), &PulseRueckrufe::arbeite, this);
    entsperre();
}

void Pulse::verschiebe(std::uint32_t eingang, const QString& senke, Antwort antwort) {
    const QByteArray roh = senke.toUtf8();
    schicke(
        [&](pa_context* k, pa_context_success_cb_t cb, void* r) {
            return pa_context_move_sink_input_by_name(k, eingang, roh.constData(), cb, r);
        },
        std::move(antwort));
}

void Pulse::setzeEingangsLautstaerke(std::uint32_t eingang, const std::vector<std::uint32_t>& kanaele,
                                     Antwort antwort) {
    const pa_cvolume volumen = volumenAus(kanaele);
    schicke(
        [&](pa_context* k, pa_context_success_cb_t cb, void* r) {
            return pa_context_set_sink_input_volume(k, eingang, &volumen, cb, r);
        },
        std::move(antwort));
}

void Pulse::setzeEingangsStumm(std::uint32_t eingang, bool stumm, Antwort antwort) {
    schicke([&](pa_context* k, pa_context_success_cb_t cb,
                void* r) { return pa_context_set_sink_input_mute(k, eingang, stumm, cb, r); },
            std::move(antwort));
}

void Pulse::scheitert(std::function<bool()> abbau) {
    bool wecken = false;
    {
        std::lock_guard lock(gescheitertSperre_);
        wecken = gescheitert_.empty();
        gescheitert_.push_back(std::move(abbau));
    }
    if (wecken)
        QMetaObject::invokeMethod(this, &Pulse::reicheWeiter, Qt::QueuedConnection);
}

void Pulse::reicheWeiter() {
    std::vector<std::function<bool()>> gescheitert;
    {
        std::lock_guard lock(gescheitertSperre_);
        gescheitert.swap(gescheitert_);
    }
    for (auto& abbau : gescheitert)
        Aufraeumung::geteilt().merke(QStringLiteral("Abgriff"), std::move(abbau));
}

void Pulse::halte(const QString& name, const std::optional<PulseEintrag>& eintrag) {
    // PipeWire lists only the settings written through it: there is nothing of its own to hold.
    if (name.isEmpty() || pipewire_)
        return;
    Gehalten& g = gehalten_[name];
    if (g.halter++ == 0)
        g.eintrag = eintrag;
    halteFest();
}

void Pulse::lasse(const QString& name) {
    const auto it = gehalten_.find(name);
    if (it != gehalten_.end() && --it->second.halter <= 0)
        gehalten_.erase(it);
}

void Pulse::halteFest() {
    if (zustand_ != bereit)
        return;
    for (auto& [name, g] : gehalten_) {
        std::optional<PulseEintrag> jetzt;
        {
            std::lock_guard lock(spiegelSperre_);
            if (!eintraege_)
                return;
            if (const auto it = eintraege_->find(name); it != eintraege_->end())
                jetzt = it->second;
        }
        if (jetzt == g.eintrag) {
            g.zuletzt.reset();
            continue;
        }
        // Written back once for this value already: the server keeps it in its own form.
        if (g.zuletzt && *g.zuletzt == jetzt)
            continue;
        g.zuletzt = jetzt;
        if (g.eintrag)
            schreibeEintrag(*g.eintrag, {});
        else
            loescheEintrag(name, {});
    }
}

void Pulse::schreibeEintrag(const PulseEintrag& eintrag, Antwort antwort) {
    const QByteArray name = eintrag.name.toUtf8();
    const QByteArray geraet = eintrag.geraet.toUtf8();
    pa_ext_stream_restore_info info{};
    info.name = name.constData();
    pa_channel_map_init(&info.channel_map);
    if (!eintrag.kanalkarte.isEmpty())
        pa_channel_map_parse(&info.channel_map, eintrag.kanalkarte.toLatin1().constData());
    info.volume = volumenAus(eintrag.kanaele);
    if (eintrag.kanaele.empty())
        pa_cvolume_init(&info.volume);
    info.device = eintrag.geraet.isEmpty() ? nullptr : geraet.constData();
    info.mute = eintrag.stumm;
    schicke(
        [&](pa_context* k, pa_context_success_cb_t cb, void* r) {
            return pa_ext_stream_restore_write(k, PA_UPDATE_REPLACE, &info, 1, 0, cb, r);
        },
        std::move(antwort));
}

void Pulse::loescheEintrag(const QString& name, Antwort antwort) {
    const QByteArray roh = name.toUtf8();
    const char* const namen[] = {roh.constData(), nullptr};
    schicke(
        [&](pa_context* k, pa_context_success_cb_t cb, void* r) {
            return pa_ext_stream_restore_delete(k, namen, cb, r);
        },
        std::move(antwort));
}

void Pulse::vermerke(int anlass, std::uint32_t index, bool alle) {
    bool wecken = false;
    {
        std::lock_guard lock(ereignisSperre_);
        wecken = anstehend_.empty() && !alle_;
        if (alle)
            alle_ = true;
        else
            anstehend_.insert({anlass, anlass == lautstaerkeAnlass ? index : 0});
    }
    if (wecken)
        QMetaObject::invokeMethod(this, &Pulse::verteile, Qt::QueuedConnection);
}

void Pulse::verteile() {
    std::set<std::pair<int, std::uint32_t>> ereignisse;
    bool alle = false;
    {
        std::lock_guard lock(ereignisSperre_);
        ereignisse.swap(anstehend_);
        std::swap(alle, alle_);
    }
    if (verbunden() && !sobald_.empty()) {
        std::vector<std::function<void()>> sobald;
        sobald.swap(sobald_);
        for (auto& aktion : sobald)
            aktion();
    }
    std::vector<std::uint64_t> kennungen;
    for (const auto& [kennung, l] : lauscher_) {
        const auto index = l.anlass == Anlass::lautstaerke ? l.index : 0;
        if (alle || ereignisse.count({int(l.anlass), index}))
            kennungen.push_back(kennung);
    }
    // A listener may add or remove others while it runs.
    for (const std::uint64_t kennung : kennungen) {
        const auto it = lauscher_.find(kennung);
        if (it == lauscher_.end())
            continue;
        const std::function<void()> aktion = it->second.aktion;
        aktion();
    }
}

Abmeldung Pulse::melde(Anlass anlass, std::uint32_t index, std::function<void()> aktion) {
    Q_ASSERT(QThread::currentThread() == thread());
    const std::uint64_t kennung = naechster_++;
    lauscher_.emplace(kennung, Lauscher{anlass, index, std::move(aktion)});
    QPointer<Pulse> selbst(this);
    return [selbst, kennung] {
        if (selbst)
            selbst->lauscher_.erase(kennung);
        return true;
    };
}

// ---- Processes ----

std::optional<std::pair<QString, std::int32_t>> leseProzess(std::int32_t pid) {
    const QString ordner = QStringLiteral("/proc/%1").arg(pid);
    QFile stat(ordner + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray zeile = stat.readAll();
    // "pid (comm) state ppid …": the name may hold blanks and parentheses, so read after the last one.
    const int schluss = zeile.lastIndexOf(')');
    if (schluss < 0)
        return std::nullopt;
    const QList<QByteArray> felder = zeile.mid(schluss + 2).split(' ');
    if (felder.size() < 2)
        return std::nullopt;
    bool ok = false;
    const int eltern = felder[1].toInt(&ok);
    if (!ok)
        return std::nullopt;
    QString programm = QFileInfo(QFile::symLinkTarget(ordner + QStringLiteral("/exe"))).fileName();
    if (programm.isEmpty()) {
        const int auf = zeile.indexOf('(');
        programm = QString::fromUtf8(zeile.mid(auf + 1, schluss - auf - 1));
    }
    return std::make_pair(programm, eltern);
}

std::optional<Anwendung> anwendungFuer(std::int32_t pid, const Prozessleser& lies) {
    auto eigener = lies(pid);
    if (!eigener)
        return std::nullopt;
    Anwendung anwendung{pid, eigener->first};
    std::int32_t eltern = eigener->second;
    for (int schritt = 0; schritt < 3 && eltern > 1; ++schritt) {
        const auto naechster = lies(eltern);
        if (!naechster || naechster->first != anwendung.programm)
            break;
        anwendung.pid = eltern;
        eltern = naechster->second;
    }
    return anwendung;
}

// ---- Devices and apps ----

namespace PulseGeraete {

QString symbolFuer(const PulseSenke& senke) {
    const auto e = [&](const char* schluessel) {
        return senke.eigenschaften.value(QString::fromLatin1(schluessel)).toLower();
    };
    const QString bus = e("device.bus");
    const QString form = e("device.form_factor");
    const QString profil = e("device.profile.name") + u' ' + e("zorvik.port");
    if (bus == QLatin1String("bluetooth"))
        return QStringLiteral("headphones");
    if (e("device.api") == QLatin1String("raop") || senke.name.startsWith(QLatin1String("raop")))
        return QStringLiteral("airplayaudio");
    if (form == QLatin1String("hdmi") || profil.contains(QLatin1String("hdmi")) ||
        profil.contains(QLatin1String("displayport")))
        return QStringLiteral("tv");
    if (bus == QLatin1String("usb"))
        return QStringLiteral("cable.connector");
    if (form == QLatin1String("internal") || bus == QLatin1String("pci"))
        return QStringLiteral("laptopcomputer");
    const QString klasse = e("device.class");
    if (klasse == QLatin1String("abstract") || klasse == QLatin1String("filter") || !senke.hardware)
        return QStringLiteral("waveform");
    return QStringLiteral("hifispeaker");
}

std::optional<Lesung<Ausgabegeraet>> ausgaben(Pulse& pulse) {
    const auto senken = pulse.senken();
    if (!senken)
        return std::nullopt;
    Lesung<Ausgabegeraet> lesung;
    for (const PulseSenke& s : *senken) {
        Ausgabegeraet g;
        g.id = s.index;
        g.uid = s.name;
        g.name = s.beschreibung.isEmpty() ? s.name : s.beschreibung;
        g.symbol = symbolFuer(s);
        if (!s.kanaele.empty()) {
            double summe = 0;
            for (const std::uint32_t k : s.kanaele)
                summe += double(k) / PA_VOLUME_NORM;
            g.lautstaerke = std::clamp(float(summe / double(s.kanaele.size())), 0.0f, 1.0f);
            g.kanaeleAbweichend = std::any_of(s.kanaele.begin(), s.kanaele.end(),
                                              [&](auto k) { return k != s.kanaele.front(); });
        }
        lesung.werte.push_back(std::move(g));
    }
    return lesung;
}

std::optional<std::uint32_t> standard(Pulse& pulse) {
    const auto name = pulse.standardSenke();
    if (!name || name->isEmpty())
        return std::nullopt;
    const auto senken = pulse.senken();
    if (!senken)
        return std::nullopt;
    for (const PulseSenke& s : *senken)
        if (s.name == *name)
            return s.index;
    return std::nullopt;
}

bool setzeStandard(Pulse& pulse, std::uint32_t id) {
    const auto s = pulse.senke(id);
    return s && pulse.setzeStandardSenke(s->name);
}

Lautstaerkesetzen setzeLautstaerke(Pulse& pulse, std::uint32_t id, float wert) {
    // The server sets every channel in one step: it takes the whole change or none of it.
    const auto s = pulse.senke(id);
    if (!s || s->kanaele.empty())
        return Lautstaerkesetzen::abgelehnt;
    const float geklemmt = std::clamp(wert, 0.0f, 1.0f);
    const auto roh = std::uint32_t(std::lround(double(geklemmt) * PA_VOLUME_NORM));
    return pulse.setzeSenkenLautstaerke(id, std::vector<std::uint32_t>(s->kanaele.size(), roh))
               ? Lautstaerkesetzen::gesetzt
               : Lautstaerkesetzen::abgelehnt;
}

std::optional<Lesung<Tonquelle>> apps(Pulse& pulse, std::int32_t ohne, const Prozessleser& lies) {
    const auto eingaenge = pulse.eingaenge();
    if (!eingaenge)
        return std::nullopt;
    std::vector<Tonquelle> quellen;
    for (const PulseEingang& e : *eingaenge) {
        if (e.angehalten)
            continue;
        const std::int32_t pid = e.pid();
        if (pid != 0 && pid == ohne)
            continue;
        const std::optional<Anwendung> anwendung = pid ? anwendungFuer(pid, lies) : std::nullopt;
        const auto eigenschaft = [&](const char* name) {
            return e.eigenschaften.value(QString::fromLatin1(name));
        };
        QString schluessel = eigenschaft(PA_PROP_APPLICATION_ID);
        if (schluessel.isEmpty())
            schluessel = eigenschaft(PA_PROP_APPLICATION_PROCESS_BINARY);
        if (schluessel.isEmpty() && anwendung)
            schluessel = anwendung->programm;
        if (schluessel.isEmpty())
            schluessel = QStringLiteral("pid-%1").arg(anwendung ? anwendung->pid : pid);
        auto it = std::find_if(quellen.begin(), quellen.end(),
                               [&](const Tonquelle& q) { return q.schluessel == schluessel; });
        if (it == quellen.end()) {
            Tonquelle q;
            q.schluessel = schluessel;
            q.name = eigenschaft(PA_PROP_APPLICATION_NAME);
            if (q.name.isEmpty())
                q.name = schluessel;
            q.pid = anwendung ? anwendung->pid : pid;
            q.symbol = eigenschaft(PA_PROP_APPLICATION_ICON_NAME);
            quellen.push_back(std::move(q));
            it = std::prev(quellen.end());
        }
        it->prozesse.push_back(e.index);
    }
    // The server hands out its stream list as one snapshot: nothing is listed but unreadable.
    return Lesung<Tonquelle>(std::move(quellen));
}

} // namespace PulseGeraete

// ---- Putting streams back ----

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

std::vector<std::uint32_t> mal(const std::vector<std::uint32_t>& kanaele, float faktor) {
    const pa_volume_t gewicht = pa_sw_volume_from_linear(double(std::clamp(faktor, 0.0f, 1.0f)));
    std::vector<std::uint32_t> ergebnis;
    for (const std::uint32_t k : kanaele)
        ergebnis.push_back(pa_sw_volume_multiply(k, gewicht));
    if (ergebnis.empty())
        ergebnis.push_back(gewicht);
    return ergebnis;
}

// A volume for a stream of `anzahl` channels: as it stands, or one value on every channel when all
// channels have the same (as the server spreads a stored setting over a stream of another layout).
std::optional<std::vector<std::uint32_t>> fuerKanaele(const std::vector<std::uint32_t>& werte, std::size_t anzahl) {
    if (werte.size() == anzahl)
        return werte;
    if (anzahl > 0 && !werte.empty() &&
        std::all_of(werte.begin(), werte.end(), [&](std::uint32_t w) { return w == werte.front(); }))
        return std::vector<std::uint32_t>(anzahl, werte.front());
    return std::nullopt;
}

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
            if (const auto eigene = fuerKanaele(gespeichert ? s.eintrag->kanaele : a.kanaele, s.kanaele.size())) {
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

bool gehoert(const PulseEingang& e, const Regelbuch::Strom& s) {
    return e.pid() == s.pid && e.eigenschaften.value(QStringLiteral(PA_PROP_APPLICATION_PROCESS_BINARY)) == s.programm;
}

} // namespace

void stelleZurueck(Pulse& pulse, const std::vector<Regelbuch::Strom>& stroeme, std::function<void(bool)> fertig) {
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
            if (s.eintrag)
                p->schreibeEintrag(*s.eintrag, Zaehler::antwort(zweite));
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

// ---- Record of applied rules ----

namespace {

QJsonArray zahlen(const std::vector<std::uint32_t>& werte) {
    QJsonArray a;
    for (const std::uint32_t w : werte)
        a.append(qint64(w));
    return a;
}

std::vector<std::uint32_t> zahlenAus(const QJsonValue& wert) {
    std::vector<std::uint32_t> werte;
    for (const QJsonValue& w : wert.toArray())
        werte.push_back(std::uint32_t(w.toInteger()));
    return werte;
}

} // namespace

Regelbuch::Regelbuch(QString datei) : datei_(std::move(datei)) {
    if (datei_.isEmpty())
        return;
    QFile f(datei_);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QJsonObject regeln = QJsonDocument::fromJson(f.readAll()).object();
    const auto text = [](const QJsonObject& o, const char* k) { return o.value(QLatin1String(k)).toString(); };
    for (auto it = regeln.begin(); it != regeln.end(); ++it) {
        std::vector<Strom> stroeme;
        for (const QJsonValue& wert : it.value().toArray()) {
            const QJsonObject o = wert.toObject();
            Strom s;
            s.index = std::uint32_t(o.value(QStringLiteral("index")).toInteger());
            s.pid = std::int32_t(o.value(QStringLiteral("pid")).toInteger());
            s.programm = text(o, "programm");
            s.kanaele = zahlenAus(o.value(QStringLiteral("kanaele")));
            s.senke = text(o, "senke");
            s.umgeleitet = o.value(QStringLiteral("umgeleitet")).toBool();
            s.name = text(o, "name");
            s.eintraegeLesbar = o.value(QStringLiteral("lesbar")).toBool();
            s.gesetzt = zahlenAus(o.value(QStringLiteral("gesetzt")));
            s.gesetztAuf = text(o, "gesetztAuf");
            if (const QJsonValue stumm = o.value(QStringLiteral("stumm")); stumm.isBool())
                s.stumm = stumm.toBool();
            s.folgt = o.value(QStringLiteral("folgt")).toBool();
            if (const QJsonObject e = o.value(QStringLiteral("eintrag")).toObject(); !e.isEmpty())
                s.eintrag = PulseEintrag{text(e, "name"), text(e, "kanalkarte"), zahlenAus(e.value(QStringLiteral("kanaele"))),
                                         text(e, "geraet"), e.value(QStringLiteral("stumm")).toBool()};
            stroeme.push_back(std::move(s));
        }
        regeln_.emplace(it.key(), std::move(stroeme));
    }
}

void Regelbuch::trageEin(const QString& kennung, const std::vector<Strom>& stroeme) {
    std::lock_guard lock(sperre_);
    regeln_[kennung] = stroeme;
    schreibe();
}

void Regelbuch::streiche(const QString& kennung) {
    std::lock_guard lock(sperre_);
    const auto it = regeln_.find(kennung);
    if (it == regeln_.end())
        return;
    // The server's report of the streams put back may still be on its way: a rule made right after
    // takes their own state from here.
    for (const Strom& s : it->second)
        zuletzt_.push_back({s, std::chrono::steady_clock::now()});
    regeln_.erase(it);
    schreibe();
}

std::optional<Regelbuch::Strom> Regelbuch::frueher(std::uint32_t index, std::int32_t pid,
                                                   const QString& programm) const {
    std::lock_guard lock(sperre_);
    const auto passt = [&](const Strom& s) { return s.index == index && s.pid == pid && s.programm == programm; };
    for (const auto& [kennung, stroeme] : regeln_)
        for (const Strom& s : stroeme)
            if (passt(s))
                return s;
    const auto grenze = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    for (auto it = zuletzt_.rbegin(); it != zuletzt_.rend(); ++it)
        if (it->second > grenze && passt(it->first))
            return it->first;
    return std::nullopt;
}

std::vector<Regelbuch::Strom> Regelbuch::gleichnamig(const QString& name) const {
    std::lock_guard lock(sperre_);
    std::vector<Strom> gefunden;
    if (name.isEmpty())
        return gefunden;
    for (const auto& [kennung, stroeme] : regeln_)
        for (const Strom& s : stroeme)
            if (s.name == name)
                gefunden.push_back(s);
    const auto grenze = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    for (auto it = zuletzt_.rbegin(); it != zuletzt_.rend(); ++it)
        if (it->second > grenze && it->first.name == name)
            gefunden.push_back(it->first);
    return gefunden;
}

void Regelbuch::stelleWiederHer(const std::shared_ptr<Regelbuch>& buch, const std::shared_ptr<Pulse>& pulse) {
    std::weak_ptr<Pulse> schwach = pulse;
    pulse->sobaldVerbunden([buch, schwach] {
        const auto p = schwach.lock();
        if (!p)
            return;
        std::map<QString, std::vector<Strom>> regeln;
        {
            std::lock_guard lock(buch->sperre_);
            regeln = buch->regeln_;
        }
        Pulse* roh = p.get();
        for (const auto& [kennung, stroeme] : regeln)
            roh->imAblauf([roh, buch, kennung, stroeme] {
                stelleZurueck(*roh, stroeme, [buch, kennung](bool ok) {
                    if (ok)
                        buch->streiche(kennung);
                });
            });
    });
}

void Regelbuch::schreibe() {
    std::erase_if(zuletzt_, [](const auto& z) {
        return z.second < std::chrono::steady_clock::now() - std::chrono::seconds(2);
    });
    if (datei_.isEmpty())
        return;
    if (regeln_.empty()) {
        if (QFile::exists(datei_) && !QFile::remove(datei_))
            protokoll().fehler(QStringLiteral("Tonregeln nicht löschbar: %1").arg(datei_));
        return;
    }
    QJsonObject regeln;
    for (const auto& [kennung, stroeme] : regeln_) {
        QJsonArray liste;
        for (const Strom& s : stroeme) {
            QJsonObject o{{QStringLiteral("index"), qint64(s.index)},
                          {QStringLiteral("pid"), s.pid},
                          {QStringLiteral("programm"), s.programm},
                          {QStringLiteral("kanaele"), zahlen(s.kanaele)},
                          {QStringLiteral("senke"), s.senke},
                          {QStringLiteral("umgeleitet"), s.umgeleitet},
                          {QStringLiteral("name"), s.name},
                          {QStringLiteral("lesbar"), s.eintraegeLesbar},
                          {QStringLiteral("gesetzt"), zahlen(s.gesetzt)},
                          {QStringLiteral("gesetztAuf"), s.gesetztAuf},
                          {QStringLiteral("folgt"), s.folgt}};
            if (s.stumm)
                o.insert(QStringLiteral("stumm"), *s.stumm);
            if (s.eintrag)
                o.insert(QStringLiteral("eintrag"), QJsonObject{{QStringLiteral("name"), s.eintrag->name},
                                                                {QStringLiteral("kanalkarte"), s.eintrag->kanalkarte},
                                                                {QStringLiteral("kanaele"), zahlen(s.eintrag->kanaele)},
                                                                {QStringLiteral("geraet"), s.eintrag->geraet},
                                                                {QStringLiteral("stumm"), s.eintrag->stumm}});
            liste.append(o);
        }
        regeln.insert(kennung, liste);
    }
    QDir().mkpath(QFileInfo(datei_).absolutePath());
    QSaveFile f(datei_);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(regeln).toJson()) < 0 || !f.commit())
        protokoll().fehler(QStringLiteral("Tonregeln nicht schreibbar: %1").arg(datei_));
}

// ---- The per-app rule ----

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
        s.programm = e.eigenschaften.value(QStringLiteral(PA_PROP_APPLICATION_PROCESS_BINARY));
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
    void sende(std::vector<Regelbuch::Strom> neu, std::vector<QString> wege) {
        Pulse* p = pulse.get();
        p->imAblauf([p, buch = buch, kennung = kennung, alle = stroeme, neu = std::move(neu),
                     wege = std::move(wege)] {
            for (const Regelbuch::Strom& s : neu)
                if (s.eintraegeLesbar)
                    p->halte(s.name, s.eintrag);
            buch->trageEin(kennung, alle);
            const auto gescheitert = [](int fehler) {
                if (fehler && fehler != PA_ERR_NOENTITY)
                    protokoll().fehler(QStringLiteral("Tonregel nicht gesetzt: %1")
                                           .arg(QString::fromUtf8(pa_strerror(fehler))));
            };
            for (std::size_t i = 0; i < neu.size(); ++i) {
                if (!wege[i].isEmpty())
                    p->verschiebe(neu[i].index, wege[i], gescheitert);
                p->setzeEingangsLautstaerke(neu[i].index, neu[i].gesetzt, gescheitert);
            }
        });
    }

    // Adds the streams not ruled yet and sends the rule for them; throws when one is not there.
    void nimmHinzu(const std::vector<std::uint32_t>& indizes, bool fehlendeAuslassen) {
        const auto eintraege = pulse->eintraege();
        const auto standard = pulse->standardSenke();
        std::vector<Regelbuch::Strom> neu;
        std::vector<QString> wege; // where each stream is moved to, empty where it stays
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
            s.gesetzt = mal(s.kanaele, angewandt);
            s.gesetztAuf = ziel.isEmpty() ? s.senke : ziel;
            wege.push_back(!ziel.isEmpty() || heim ? s.gesetztAuf : QString());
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
            sende(std::move(neu), std::move(wege));
    }

    bool gilt() const override { return pulse->verbunden() && pulse->verbindung() == verbindung; }

    bool passe(const std::vector<std::uint32_t>& indizes) override {
        if (beendet || !gilt())
            return false;
        // Streams that went are dropped, but one per stored setting stays for the undoing.
        std::vector<QString> frei;
        std::set<QString> namen;
        for (const Regelbuch::Strom& s : stroeme)
            if (!pulse->eingang(s.index).weg)
                namen.insert(s.name);
        std::erase_if(stroeme, [&](const Regelbuch::Strom& s) {
            if (!pulse->eingang(s.index).weg)
                return false;
            if (namen.insert(s.name).second)
                return false;
            if (s.eintraegeLesbar)
                frei.push_back(s.name);
            return true;
        });
        if (!frei.empty()) {
            Pulse* p = pulse.get();
            p->imAblauf([p, frei] {
                for (const QString& name : frei)
                    p->lasse(name);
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
            s.gesetzt = mal(s.kanaele, faktor);
        p->imAblauf([p, buch = buch, kennung = kennung, stroeme = stroeme] {
            for (const Regelbuch::Strom& s : stroeme)
                p->setzeEingangsLautstaerke(s.index, s.gesetzt, {});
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
                    for (const Regelbuch::Strom& s : stroeme)
                        if (s.eintraegeLesbar)
                            p->lasse(s.name);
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
