/*
 * Keeps a local copy of the sound server's devices, default device, streams and stored stream
 * settings, and sends writes back to it. libpulse calls `PulseRueckrufe` on its loop thread; those
 * callbacks fill the copy under `spiegelSperre_` and note what changed with `vermerke`, and
 * `verteile` then runs the listeners on the object's own thread. Work travels the other way
 * through `imAblauf` and an eventfd, and `schicke` turns it into writes whose answers come back
 * through `erfolg`. `beschaeftigt` counts what is still under way so that `leere` can wait for it
 * at the end. `halteFest` compares each fresh reading of the stored settings with what `halte` and
 * `bereiteVor` registered, and puts back what a rule has overwritten. The getters give nothing
 * until the first full read has ended.
 */
#include "Ton/Pulse.hpp"

#include "Shell/Aufraeumung.hpp"
#include "Shell/Beenden.hpp"
#include "Shell/Sperrordnung.hpp"
#include "Zorvik.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace zorvik {

namespace {

// Copies a property list into a hash that outlives the callback it came from; a null list gives an
// empty hash.
QHash<QString, QString> eigenschaftenAus(const pa_proplist* liste) {
    QHash<QString, QString> werte;
    if (!liste)
        return werte;
    void* zustand = nullptr;
    while (const char* schluessel = pa_proplist_iterate(liste, &zustand)) {
        // `pa_proplist_gets` returns null for a value that is not valid text, so binary properties
        // are left out.
        if (const char* wert = pa_proplist_gets(liste, schluessel))
            werte.insert(QString::fromUtf8(schluessel), QString::fromUtf8(wert));
    }
    return werte;
}

// One raw value per channel, or an empty list when the volume is not valid. The rest of the code
// reads an empty list as "no volume known".
std::vector<std::uint32_t> kanaeleAus(const pa_cvolume& volumen) {
    if (!pa_cvolume_valid(&volumen))
        return {};
    return std::vector<std::uint32_t>(volumen.values, volumen.values + volumen.channels);
}

pa_cvolume volumenAus(const std::vector<std::uint32_t>& kanaele) {
    pa_cvolume volumen;
    alsVolumen(kanaele, volumen);
    return volumen;
}

// Anlass as stored in the event queue.
constexpr int geraeteAnlass = int(Pulse::Anlass::geraete);
constexpr int lautstaerkeAnlass = int(Pulse::Anlass::lautstaerke);
constexpr int appsAnlass = int(Pulse::Anlass::apps);

// `bereit` is set by `ersteLesungFertig` and not when libpulse reports the context ready, so a
// connection whose first read is still running counts as `verbindet`. `trenne` goes back to
// `keiner`; `getrennt` follows a lost or failed connection and lets the retry timer work.
enum Zustand { keiner = 0, verbindet = 1, bereit = 2, getrennt = 3 };
// What the first read after connecting still waits for.
enum ErsteLesung { ersteServer = 1, ersteSenken = 2, ersteEingaenge = 4, ersteEintraege = 8 };

} // namespace

// `pa_cvolume_init` leaves zero channels, so an empty list gives a volume without channels. Values
// beyond `PA_CHANNELS_MAX` are dropped, because `values` is an array of that fixed size.
void alsVolumen(const std::vector<std::uint32_t>& kanaele, pa_cvolume& volumen) {
    pa_cvolume_init(&volumen);
    volumen.channels = std::uint8_t(std::min<std::size_t>(kanaele.size(), PA_CHANNELS_MAX));
    for (std::size_t i = 0; i < volumen.channels; ++i)
        volumen.values[i] = kanaele[i];
}

// Copies everything out of the server's structure, which libpulse keeps valid only during the
// callback.
PulseEingang alsEingang(const pa_sink_input_info& i) {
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

// Builds libpulse's structure for one stored setting and lends it to `mit`. Its name and device
// point into the two byte arrays here, so `mit` must use it before returning and keep neither the
// structure nor its pointers.
void alsEintragsinfo(const PulseEintrag& eintrag,
                     const std::function<void(const pa_ext_stream_restore_info&)>& mit) {
    const QByteArray name = eintrag.name.toUtf8();
    const QByteArray geraet = eintrag.geraet.toUtf8();
    pa_ext_stream_restore_info info{};
    info.name = name.constData();
    pa_channel_map_init(&info.channel_map);
    if (!eintrag.kanalkarte.isEmpty())
        pa_channel_map_parse(&info.channel_map, eintrag.kanalkarte.toLatin1().constData());
    alsVolumen(eintrag.kanaele, info.volume);
    if (eintrag.kanaele.empty())
        pa_cvolume_init(&info.volume);
    // A null device means that the stored setting names none; an empty string in our copy stands
    // for the same.
    info.device = eintrag.geraet.isEmpty() ? nullptr : geraet.constData();
    info.mute = eintrag.stumm;
    mit(info);
}

// 0 stands for "unknown": a missing property, text that is no number and values of 0 or below all
// end there. Callers must therefore test for 0 before comparing two of them.
std::int32_t PulseEingang::pid() const {
    bool ok = false;
    const int wert = eigenschaften.value(QStringLiteral(PA_PROP_APPLICATION_PROCESS_ID)).toInt(&ok);
    return ok && wert > 0 ? wert : 0;
}

QString PulseEingang::programm() const {
    return eigenschaften.value(QStringLiteral(PA_PROP_APPLICATION_PROCESS_BINARY));
}

QString PulseEingang::wiederherstellung() const {
    // The server names the stored setting on the stream itself; older ones derive it from these.
    const auto e = [&](const char* schluessel) {
        return eigenschaften.value(QString::fromLatin1(schluessel));
    };
    if (const QString name = e("module-stream-restore.id"); !name.isEmpty())
        return name;
    // The order decides, as the first property with a value wins. A stream with the media role
    // "music" and an application name gives "sink-input-by-media-role:music", and the name is not
    // looked at.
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
    // Allocated for each list read and freed by the last call of its callback.
    Pulse* pulse;
    std::map<std::uint32_t, T> werte;
};
// What a read of one object needs to know when it ends.
struct Einzeln {
    // `index` is kept apart because a failed read delivers no info to take it from.
    Pulse* pulse;
    std::uint32_t index;
    bool neu;
};
// One write under way. It sits in `offen_` from sending until it is answered, and whoever takes it
// out of there frees it: `erfolg`, the end of the connection in `zustand`, or `trenne`.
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
    // The active port has no field of its own, so it travels among the properties under a key of
    // this app.
    if (i.active_port && i.active_port->name)
        s.eigenschaften.insert(QStringLiteral("zorvik.port"), QString::fromUtf8(i.active_port->name));
    return s;
}

// Null name or device become empty strings; `alsEintragsinfo` turns an empty device back into
// null.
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
    // Follows the life of the connection: on ready it subscribes and starts the four first reads,
    // on failure or end it answers what is open and has the retry timer started.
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
            // Letting go of our reference does not cancel the query. When a query cannot even
            // start, its part is ticked off at once, as otherwise the connection would never
            // become `bereit`.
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
            // Subscribed before the first read of the stored settings, so that a change made
            // during that read brings another one.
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
            // Listeners are told only when they had seen a ready connection; a failed attempt to
            // connect changes nothing for them.
            if (pulse->zustand_.exchange(getrennt) == bereit)
                pulse->vermerke(0, 0, true);
            // Writes under way get no answer any more.
            std::set<void*> offen;
            // Emptied before any answer runs. `zustand_` is already `getrennt`, so a write
            // attempted from within an answer is refused by `schicke` and adds nothing here.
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
            // The timer belongs to the object's thread and this runs on the loop thread, so the
            // start is queued.
            QMetaObject::invokeMethod(
                pulse, [pulse] { pulse->wiederholen_.start(); }, Qt::QueuedConnection);
            break;
        }
        default:
            break;
        }
    }

    // A query cancelled by a closing connection never reaches its last call, which frees what it carried:
    // its cancellation frees it instead (and a query that never started at once).
    template <typename T> static void begleite(pa_operation* op, T* daten) {
        if (!op) {
            delete daten;
            return;
        }
        // A query that ran to its end is in the state "done", not "cancelled", so its data is
        // freed either here or by its last call, not by both.
        pa_operation_set_state_callback(
            op,
            [](pa_operation* o, void* d) {
                if (pa_operation_get_state(o) == PA_OPERATION_CANCELLED)
                    delete static_cast<T*>(d);
            },
            daten);
        pa_operation_unref(op);
    }

    // Server events carry an index and no contents. A removal is applied to the copy directly; for
    // anything else the object is queried again and its callback reports the change once the new
    // values are in.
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
                // The third field separates a new device, which changes the list of devices, from
                // a changed one, which `senke` reports as a volume event for that index.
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

    // Serves both the first read and later server events. During the first read it ticks off its
    // part; afterwards a changed default device counts as a change of the devices.
    static void server(pa_context*, const pa_server_info* info, void* selbst) {
        auto* pulse = static_cast<Pulse*>(selbst);
        if (info) {
            std::lock_guard lock(pulse->spiegelSperre_);
            pulse->standard_ = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
            // PipeWire's PulseAudio server puts its own name into the server name; `halte` and
            // `bereiteVor` do nothing in that case.
            pulse->pipewire_ = info->server_name && std::strstr(info->server_name, "PipeWire");
        }
        if (pulse->ersteLesung_ & ersteServer)
            pulse->ersteLesungFertig(ersteServer);
        else
            pulse->vermerke(geraeteAnlass, 0, false);
    }

    // libpulse calls this once per device with `ende` 0, then once more with a positive value at
    // the end or a negative one on failure. Gathering first and replacing in one step keeps
    // readers from seeing half a list.
    static void senken(pa_context*, const pa_sink_info* info, int ende, void* daten) {
        auto* s = static_cast<Sammlung<PulseSenke>*>(daten);
        if (ende == 0) {
            s->werte[info->index] = senkeAus(*info);
            return;
        }
        // After a failed read the former copy stays. The part is still ticked off below, so one
        // failing list does not hold up the connection.
        if (ende > 0) {
            std::lock_guard lock(s->pulse->spiegelSperre_);
            s->pulse->senken_ = std::move(s->werte);
        }
        s->pulse->ersteLesungFertig(ersteSenken);
        delete s;
    }

    // Works like `senken`. The streams are also what `halteFest` needs to tell who caused a stored
    // setting, so it looks again after this read.
    static void eingaenge(pa_context*, const pa_sink_input_info* info, int ende, void* daten) {
        auto* s = static_cast<Sammlung<PulseEingang>*>(daten);
        if (ende == 0) {
            s->werte[info->index] = alsEingang(*info);
            return;
        }
        if (ende > 0) {
            std::lock_guard lock(s->pulse->spiegelSperre_);
            s->pulse->eingaenge_ = std::move(s->werte);
        }
        s->pulse->ersteLesungFertig(ersteEingaenge);
        s->pulse->halteFest();
        delete s;
    }

    static void senke(pa_context*, const pa_sink_info* info, int ende, void* daten) {
        auto* e = static_cast<Einzeln*>(daten);
        if (ende == 0) {
            std::lock_guard lock(e->pulse->spiegelSperre_);
            e->pulse->senken_[info->index] = senkeAus(*info);
            return;
        }
        // The device may have gone between the event and the answer; it then leaves the copy and
        // is reported as a change of the devices.
        if (ende < 0) {
            std::lock_guard lock(e->pulse->spiegelSperre_);
            e->pulse->senken_.erase(e->index);
        }
        // A change of device 3 is noted as a volume event with index 3 and reaches the listeners
        // of that device; new and vanished devices go to those that watch the list.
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
            e->pulse->eingaenge_[info->index] = alsEingang(*info);
            return;
        }
        // As with the devices, a failed read means the stream is dropped from the copy.
        if (ende < 0) {
            std::lock_guard lock(e->pulse->spiegelSperre_);
            e->pulse->eingaenge_.erase(e->index);
        }
        e->pulse->vermerke(appsAnlass, 0, false);
        // A stored setting that could not be told apart yet may be a stream's state just read.
        e->pulse->halteFest();
        delete e;
    }

    // The notice does not say which setting changed, so the whole table is read again.
    static void eintraegeGeaendert(pa_context* kontext, void* selbst) {
        auto* lesung =
            new std::pair<Pulse*, std::map<QString, PulseEintrag>>(static_cast<Pulse*>(selbst), {});
        begleite(pa_ext_stream_restore_read(kontext, &PulseRueckrufe::eintraege, lesung), lesung);
    }

    // Gathers the table by name and replaces the copy at the end. An empty `eintraege_` then means
    // that the server keeps no stored settings, which differs from a table without entries.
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
        // Also called for every later read; its bit is cleared by then and the call returns
        // without effect.
        s->first->ersteLesungFertig(ersteEintraege);
        s->first->halteFest();
        delete s;
    }

    static void erfolg(pa_context* kontext, int gelungen, void* daten) {
        auto* r = static_cast<Rueckmeldung*>(daten);
        Pulse* pulse = r->pulse;
        if (!pulse->offen_.erase(r))
            return; // answered already when the connection went
        // An answer of 0 means success, so a failure for which libpulse reports error 0 is passed
        // on as 1.
        if (r->antwort)
            r->antwort(gelungen ? 0 : std::max(1, pa_context_errno(kontext)));
        delete r;
        // Counted down after the answer has run: a follow-up write sent from the answer is counted
        // first, and `leere` does not see the count touch zero in between.
        pulse->beschaeftigt(-1);
    }

    // Runs on the loop thread when the eventfd becomes readable, and carries out the work queued
    // by `imAblauf`.
    static void arbeite(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* selbst) {
        auto* pulse = static_cast<Pulse*>(selbst);
        std::uint64_t zahl = 0;
        // Reading resets the counter; the next read finds nothing and ends the loop. This must
        // come before the queue is taken, so that a wake-up written later makes the descriptor
        // readable again.
        while (::read(fd, &zahl, sizeof zahl) > 0) {
        }
        // In the order given: later work may rely on what earlier work sent.
        for (;;) {
            // The queue is swapped out so that the work runs without `ablaufSperre_`: work may
            // itself call `imAblauf`, and the outer loop picks up what it added.
            std::vector<std::function<void()>> ablauf;
            {
                std::lock_guard lock(pulse->ablaufSperre_);
                ablauf.swap(pulse->ablauf_);
            }
            if (ablauf.empty())
                return;
            for (auto& arbeit : ablauf) {
                arbeit();
                // Counted down after the work, so a write it sent is already counted by `schicke`.
                pulse->beschaeftigt(-1);
            }
        }
    }
};

// Starts the loop thread and the channel for handing it work, but does not connect; `verbinde`
// does that.
Pulse::Pulse() {
    schleife_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(schleife_, "zorvik-ton");
    pa_threaded_mainloop_start(schleife_);
    // The loop thread holds the loop's lock whenever it runs anything of ours.
    sperre();
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(schleife_);
    pa_mainloop_api_once(
        api, [](pa_mainloop_api*, void*) { Sperrordnung::nimm(Sperrordnung::Rang::tonschleife); }, nullptr);
    // Work is handed over through a counter the loop watches, not under the loop's lock: the loop thread
    // holds that lock whenever it runs, and a caller on the GUI thread must never wait for it.
    wecker_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wecker_ >= 0)
        api->io_new(api, wecker_, PA_IO_EVENT_INPUT, &PulseRueckrufe::arbeite, this);
    entsperre();
    // Runs only while there is no connection: a server that went away is looked for again.
    wiederholen_.setInterval(2000);
    // Each tick without a connection tries again. Once an attempt is under way the next tick stops
    // the timer, and if that attempt fails the state callback has it started again.
    connect(&wiederholen_, &QTimer::timeout, this, [this] {
        if (zustand_ == getrennt || zustand_ == keiner)
            baueVerbindungAuf();
        else
            wiederholen_.stop();
    });
}

// Returns before the server has answered; until the first read is complete `verbunden` is false
// and the getters give nothing.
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

// The order matters: first wait for work and answers, then take the callbacks off and drop the
// context, then stop the loop, and close the eventfd once no thread watches it. `trenne` has
// released the loop's lock by then, as stopping must not be done while holding it.
Pulse::~Pulse() {
    wiederholen_.stop();
    // At quit the model waited already: the whole quit waits on the server once, and never past the
    // quit's own time.
    auto frist = std::chrono::milliseconds(1000);
    // The time left until `bis`, never negative, so a deadline already passed means no waiting.
    const auto rest = [](std::chrono::steady_clock::time_point bis) {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          bis - std::chrono::steady_clock::now()));
    };
    // An earlier `leere` fixed the deadline: if it was called with 800 ms and 300 ms have gone by
    // since, 500 ms are left here.
    if (geleert_)
        frist = rest(*geleert_);
    else if (beendenBeginn())
        frist = std::min(frist, rest(beendenFrist()));
    leere(frist);
    trenne();
    pa_threaded_mainloop_stop(schleife_);
    pa_threaded_mainloop_free(schleife_);
    if (wecker_ >= 0)
        ::close(wecker_);
}

// Takes the rank before the lock itself, and `entsperre` gives it back after unlocking, so the
// rank covers the whole time the lock is held. The two must be called in pairs.
void Pulse::sperre() {
    Sperrordnung::nimm(Sperrordnung::Rang::tonschleife);
    pa_threaded_mainloop_lock(schleife_);
}

void Pulse::entsperre() {
    pa_threaded_mainloop_unlock(schleife_);
    Sperrordnung::gib(Sperrordnung::Rang::tonschleife);
}

// Ends the connection and leaves the object as before its first connection attempt; calling it
// without a context is fine.
void Pulse::trenne() {
    sperre();
    if (kontext_) {
        // The callbacks come off first, as disconnecting would otherwise run `zustand` and start
        // the retry timer.
        pa_context_set_state_callback(kontext_, nullptr, nullptr);
        pa_context_set_subscribe_callback(kontext_, nullptr, nullptr);
        pa_ext_stream_restore_set_subscribe_cb(kontext_, nullptr, nullptr);
        pa_context_disconnect(kontext_);
        pa_context_unref(kontext_);
        kontext_ = nullptr;
    }
    // These writes are dropped without their answers being called, and the count is lowered by as
    // many, so it still matches what remains queued.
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

// Runs on the object's thread, from `verbinde` or the retry timer. It starts with `trenne`, so
// there is never more than one context.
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
        // With `PA_CONTEXT_NOAUTOSPAWN` libpulse does not launch a server itself; a missing one is
        // waited for with the timer.
        if (pa_context_connect(kontext_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            zustand_ = getrennt;
    }
    entsperre();
    if (zustand_ == getrennt)
        wiederholen_.start();
}

// Ticks off one part of the first read. All four give 1 + 2 + 4 + 8 = 15; when the devices answer
// first, 13 remains, and at 0 the connection becomes `bereit`. A part already ticked off is
// ignored, so later reads may call this too.
void Pulse::ersteLesungFertig(int teil) {
    if (!(ersteLesung_ & teil))
        return;
    ersteLesung_ &= ~teil;
    if (ersteLesung_)
        return;
    ++verbindung_;
    zustand_ = bereit;
    // The main thread may see the connection ready from now on, but any write of its own waits for the
    // loop's lock, which this thread holds: what must come first is sent first.
    if (!zuerstErledigt_) {
        // Once per object, not once per connection: after a reconnect the list is not run again.
        zuerstErledigt_ = true;
        std::vector<std::function<void()>> zuerst;
        zuerst.swap(zuerst_);
        for (auto& arbeit : zuerst)
            arbeit();
    }
    QMetaObject::invokeMethod(
        this, [this] { wiederholen_.stop(); }, Qt::QueuedConnection);
    // After a new connection the whole copy may differ, so all listeners read again rather than
    // those of single events.
    vermerke(0, 0, true);
    halteFest();
}

bool Pulse::verbunden() const {
    return zustand_ == bereit;
}

// Registers work that must reach the server before any other write. Once the first connection has
// been ready there is no "before" left, and the work goes into the normal queue.
void Pulse::zuerst(std::function<void()> arbeit) {
    sperre();
    const bool schon = zuerstErledigt_;
    if (!schon)
        zuerst_.push_back(std::move(arbeit));
    entsperre();
    if (schon)
        imAblauf(std::move(arbeit));
}

// No value means "not connected", an empty list means "connected, no device". The list is ordered
// by the server's index.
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

// Three outcomes: a stream, `weg` when the server no longer has it, or neither while there is no
// connection. Callers must not take the last for a stream that has ended.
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

// Without a value there is either no connection or a server that keeps no stored settings.
std::optional<std::map<QString, PulseEintrag>> Pulse::eintraege() const {
    std::lock_guard lock(spiegelSperre_);
    if (!verbunden())
        return std::nullopt;
    return eintraege_;
}

// Counts queued work and writes not yet answered. A step of 0 changes nothing and just wakes a
// waiter, which then checks the state of the connection again.
void Pulse::beschaeftigt(int schritt) {
    std::lock_guard lock(ruheSperre_);
    beschaeftigt_ += schritt;
    if (beschaeftigt_ <= 0)
        ruhe_.notify_all();
}

// Waits until nothing is under way, the connection is gone or the time is up. It must not run on
// the loop thread, which has to do the work waited for.
void Pulse::leere(std::chrono::milliseconds frist) {
    std::unique_lock lock(ruheSperre_);
    // The first call fixes the deadline that the destructor respects; later calls do not move it.
    if (!geleert_)
        geleert_ = std::chrono::steady_clock::now() + frist;
    ruhe_.wait_for(lock, frist, [this] { return beschaeftigt_ <= 0 || zustand_ != bereit; });
}

// Loop thread (or the loop's lock held): sends one write; `start` gets the context, the success
// callback and its data.
template <class Start> void Pulse::schicke(Start start, Antwort antwort) {
    // Carries the answer until the server has replied. With the loop's lock held no reply can be
    // handled before the entry is in `offen_` below.
    auto* r = new Rueckmeldung{this, std::move(antwort)};
    pa_operation* op = kontext_ && zustand_ == bereit ? start(kontext_, &PulseRueckrufe::erfolg, r) : nullptr;
    // Nothing was sent, so the answer runs here, before `schicke` returns. Callers must be ready
    // for that, for instance by finishing their own bookkeeping first.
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

// For writes whose caller does not wait for a result: a failure is answered by telling all
// listeners to read the copy again.
void Pulse::sendeAufMain(std::function<pa_operation*(pa_context*, void*)> start) {
    // Sent from the loop thread: the caller never waits for the loop's lock.
    imAblauf([this, start = std::move(start)] {
        // A refused write leaves the copy as it was: every listener reads it again.
        schicke([&](pa_context* k, pa_context_success_cb_t, void* r) { return start(k, r); },
                [this](int fehler) {
                    if (fehler)
                        vermerke(0, 0, true);
                });
    });
}

// True means that the write was queued, not that the server accepted it. The copy is not touched
// here; it follows when the server reports the change.
bool Pulse::setzeSenkenLautstaerke(std::uint32_t index, const std::vector<std::uint32_t>& kanaele) {
    if (!verbunden())
        return false;
    const pa_cvolume volumen = volumenAus(kanaele);
    sendeAufMain([index, volumen](pa_context* k, void* r) {
        return pa_context_set_sink_volume_by_index(k, index, &volumen, &PulseRueckrufe::erfolg, r);
    });
    return true;
}

bool Pulse::setzeStandardSenke(const QString& name) {
    if (!verbunden())
        return false;
    // The bytes are moved into the lambda because the write is sent later, when `name` may no
    // longer exist.
    sendeAufMain([roh = name.toUtf8()](pa_context* k, void* r) {
        return pa_context_set_default_sink(k, roh.constData(), &PulseRueckrufe::erfolg, r);
    });
    return true;
}

// May be called from any thread. The work is counted before it is queued, as the loop thread could
// otherwise finish it and count down first.
void Pulse::imAblauf(std::function<void()> arbeit) {
    beschaeftigt(1);
    bool wecken = false;
    {
        std::lock_guard lock(ablaufSperre_);
        // One wake-up is enough for a batch: three pieces queued before the loop thread gets to
        // them cause one write, since it takes the whole queue.
        wecken = ablauf_.empty();
        ablauf_.push_back(std::move(arbeit));
    }
    if (wecken) {
        const std::uint64_t eins = 1;
        // EAGAIN means the counter is full, so the descriptor is readable anyway and the loop will
        // wake.
        if (::write(wecker_, &eins, sizeof eins) < 0 && errno != EAGAIN)
            qWarning("Tonschleife nicht weckbar: %s", std::strerror(errno));
    }
}

// Sends at once and therefore needs the loop thread or its lock, like the two setters below; other
// threads come here through `imAblauf`.
void Pulse::verschiebe(std::uint32_t eingang, const QString& senke, Antwort antwort) {
    const QByteArray roh = senke.toUtf8();
    schicke([&](pa_context* k, pa_context_success_cb_t cb,
                void* r) { return pa_context_move_sink_input_by_name(k, eingang, roh.constData(), cb, r); },
            std::move(antwort));
}

void Pulse::setzeEingangsLautstaerke(std::uint32_t eingang, const std::vector<std::uint32_t>& kanaele,
                                     Antwort antwort) {
    const pa_cvolume volumen = volumenAus(kanaele);
    schicke([&](pa_context* k, pa_context_success_cb_t cb,
                void* r) { return pa_context_set_sink_input_volume(k, eingang, &volumen, cb, r); },
            std::move(antwort));
}

void Pulse::setzeEingangsStumm(std::uint32_t eingang, bool stumm, Antwort antwort) {
    schicke([&](pa_context* k, pa_context_success_cb_t cb,
                void* r) { return pa_context_set_sink_input_mute(k, eingang, stumm, cb, r); },
            std::move(antwort));
}

// Collects teardowns that failed, from any thread, and hands them over on the object's thread.
// Only the first one of a batch has to queue the call.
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

// Registers that a rule governs the stream `strom`, whose setting the server stores under `name`.
// From then on `halteFest` guards `eintrag`, the user's value; none means that nothing was stored
// before and the name is to be deleted again.
void Pulse::halte(const QString& name, const std::optional<PulseEintrag>& eintrag, std::uint32_t strom,
                  Pegel pegel) {
    // PipeWire lists only the settings written through it: there is nothing of its own to hold.
    if (name.isEmpty() || pipewire_)
        return;
    // Asked before `operator[]` creates the entry. A second stream of the same name must not
    // replace the user's value, because what is stored by then may already come from the rule.
    const bool neu = !gehalten_.count(name);
    Gehalten& g = gehalten_[name];
    if (neu)
        g.eintrag = eintrag;
    Geregelt& r = g.stroeme[strom];
    ++r.halter;
    r.pegel = std::move(pegel);
    {
        // Process and application are noted now, so that `halteFest` can still recognise the app
        // by them after this stream has ended.
        std::lock_guard lock(spiegelSperre_);
        if (const auto e = eingaenge_.find(strom); e != eingaenge_.end()) {
            r.pid = e->second.pid();
            r.app = e->second.eigenschaften.value(QStringLiteral(PA_PROP_APPLICATION_ID));
        }
    }
    halteFest();
}

// Tells `halteFest` the level the rule gives from now on. Names and streams not held are ignored,
// so this neither starts nor prolongs a hold.
void Pulse::stelleEin(const QString& name, std::uint32_t strom, Pegel pegel) {
    const auto it = gehalten_.find(name);
    if (it == gehalten_.end())
        return;
    if (const auto r = it->second.stroeme.find(strom); r != it->second.stroeme.end())
        r->second.pegel = std::move(pegel);
}

// Counterpart of `halte`: two calls of `halte` for stream 7 need two of `lasse` before it is let
// go. The name stays while a prepared level exists, even without streams.
void Pulse::lasse(const QString& name, std::uint32_t strom) {
    const auto it = gehalten_.find(name);
    if (it == gehalten_.end())
        return;
    auto& stroeme = it->second.stroeme;
    if (const auto r = stroeme.find(strom); r != stroeme.end() && --r->second.halter <= 0)
        stroeme.erase(r);
    if (stroeme.empty() && !it->second.vorbereitet)
        gehalten_.erase(it);
}

// Stores the level at which new streams of `name` start, or with an empty `stufe` ends that and
// writes the user's value back. `antwort` gets 0 at once when there is nothing to write.
void Pulse::bereiteVor(const QString& name, const std::optional<PulseEintrag>& stufe,
                       const std::optional<PulseEintrag>& vorher, Antwort antwort) {
    if (name.isEmpty() || pipewire_) {
        if (antwort)
            antwort(0);
        return;
    }
    if (stufe) {
        const bool neu = !gehalten_.count(name);
        Gehalten& g = gehalten_[name];
        // `vorher` counts only when the name is not held yet; otherwise the user's value is
        // already known.
        if (neu)
            g.eintrag = vorher;
        // Repeating the same level is not written again.
        const bool anders = g.vorbereitet != stufe;
        g.vorbereitet = stufe;
        if (anders)
            schreibeEintrag(*stufe, std::move(antwort));
        else if (antwort)
            antwort(0);
        return;
    }
    const auto it = gehalten_.find(name);
    if (it == gehalten_.end() || !it->second.vorbereitet) {
        if (antwort)
            antwort(0);
        return;
    }
    it->second.vorbereitet.reset();
    // Written now even while a rule still holds a stream of that name: the undoing of that rule, which
    // writes it once more after the stream is back, may have been sent already.
    const std::optional<PulseEintrag> eintrag = it->second.eintrag;
    // `eintrag` was copied above because this may destroy the entry it came from.
    if (it->second.stroeme.empty())
        gehalten_.erase(it);
    if (eintrag)
        schreibeEintrag(*eintrag, std::move(antwort));
    else
        loescheEintrag(name, std::move(antwort));
}

bool Pulse::bereitetVor(const QString& name) const {
    const auto it = gehalten_.find(name);
    return it != gehalten_.end() && it->second.vorbereitet;
}

// Goes through three threads' worth of steps on purpose: the timer needs the object's thread, and
// `gehalten_` is changed on the loop thread. During the 300 ms the names stay held, so settings
// the server stores late are still checked by `halteFest`.
void Pulse::lasseBald(std::vector<std::pair<QString, std::uint32_t>> gehaltene) {
    QMetaObject::invokeMethod(
        this,
        [this, gehaltene = std::move(gehaltene)] {
            QTimer::singleShot(300, this, [this, gehaltene] {
                imAblauf([this, gehaltene] {
                    for (const auto& [name, strom] : gehaltene)
                        lasse(name, strom);
                });
            });
        },
        Qt::QueuedConnection);
}

// The outer value is missing when the name is not held, the inner one when it is held but nothing
// had been stored before.
std::optional<std::optional<PulseEintrag>> Pulse::gehalten(const QString& name) const {
    const auto it = gehalten_.find(name);
    if (it == gehalten_.end())
        return std::nullopt;
    return it->second.eintrag;
}

namespace {

// Whether a stored setting holds this volume (the server spreads one value over other layouts), and this
// device when it names one.
bool zeigt(const PulseEintrag& e, const std::vector<std::uint32_t>& kanaele, const QString& senke) {
    // Without a volume on either side nothing can be shown to match. A setting that names no
    // device fits any device.
    if (e.kanaele.empty() || kanaele.empty() || (!e.geraet.isEmpty() && e.geraet != senke))
        return false;
    if (e.kanaele == kanaele)
        return true;
    const auto einer = [](const std::vector<std::uint32_t>& k) {
        return std::all_of(k.begin(), k.end(), [&](std::uint32_t w) { return w == k.front(); });
    };
    // {40000} matches {40000, 40000}, as both hold one value throughout. {40000} does not match
    // {40000, 30000}, since the second list is uneven.
    return einer(e.kanaele) && einer(kanaele) && e.kanaele.front() == kanaele.front();
}

// The same stored setting, as the server may give back a written one (one volume spread over its channels).
bool gleichwertig(const PulseEintrag& a, const PulseEintrag& b) {
    // Mute, device and the presence of a volume must agree exactly; only the volume itself may be
    // spread differently.
    if (a.stumm != b.stumm || a.geraet != b.geraet || a.kanaele.empty() != b.kanaele.empty())
        return false;
    return a.kanaele.empty() || zeigt(a, b.kanaele, b.geraet);
}

} // namespace

// Goes through the held names after each new reading and decides who stored the present value: a
// rule, the user, or nobody it can tell yet. Runs on the loop thread, as its writes need.
void Pulse::halteFest() {
    if (zustand_ != bereit || gehalten_.empty())
        return;
    // Works on copies, so `spiegelSperre_` is free again before anything is sent.
    std::map<QString, PulseEintrag> eintraege;
    std::map<std::uint32_t, PulseEingang> eingaenge;
    std::map<std::uint32_t, QString> senken;
    {
        std::lock_guard lock(spiegelSperre_);
        if (!eintraege_)
            return;
        eintraege = *eintraege_;
        eingaenge = eingaenge_;
        for (const auto& [index, s] : senken_)
            senken.emplace(index, s.name);
    }
    // Whether a stored setting is the present state of this stream. A device missing from the copy
    // gives an empty name, which then matches just those settings that name no device.
    const auto zustand = [&](const PulseEintrag& e, const PulseEingang& strom) {
        const auto senke = senken.find(strom.senke);
        return e.stumm == strom.stumm &&
               zeigt(e, strom.kanaele, senke != senken.end() ? senke->second : QString());
    };
    for (auto& [name, g] : gehalten_) {
        const auto it = eintraege.find(name);
        if (g.vorbereitet) {
            // The server stores each change of a stream under its name, the undoing of a rule writes the
            // user's value: the level new streams start at is put back.
            if (it == eintraege.end() || !gleichwertig(it->second, *g.vorbereitet))
                schreibeEintrag(*g.vorbereitet, {});
            continue;
        }
        // Nothing stored, or still the user's value: nothing to undo. This also ends the cycle
        // once a value put back has been read again.
        if (it == eintraege.end() || it->second == g.eintrag)
            continue;
        const PulseEintrag& jetzt = it->second;
        // Stored from a ruled stream: the level the rule gave it, or what another mixer made of it.
        bool vonRegel = false;
        for (const auto& [index, r] : g.stroeme) {
            const auto strom = eingaenge.find(index);
            if (zeigt(jetzt, r.pegel.kanaele, r.pegel.senke) ||
                (strom != eingaenge.end() && zustand(jetzt, strom->second))) {
                vonRegel = true;
                break;
            }
        }
        // If the user's value is 65536 and the rule set its stream to 32768, the server stores
        // 32768 under the name; that equals the rule's level, so 65536 is written back.
        if (vonRegel) {
            if (g.eintrag)
                schreibeEintrag(*g.eintrag, {});
            else
                loescheEintrag(name, {});
            continue;
        }
        // Stored from another app's stream of that name: the user changed that one. A stream the ruled
        // app opened and the rule has not taken in yet is none of those.
        const auto vonGeregelterApp = [&](const PulseEingang& strom) {
            const QString app = strom.eigenschaften.value(QStringLiteral(PA_PROP_APPLICATION_ID));
            // An unknown process (0) or an empty application id never counts as a match, otherwise
            // all streams lacking them would seem to belong to the ruled app.
            return std::any_of(g.stroeme.begin(), g.stroeme.end(), [&](const auto& r) {
                return (r.second.pid && r.second.pid == strom.pid()) ||
                       (!app.isEmpty() && r.second.app == app);
            });
        };
        for (const auto& [index, strom] : eingaenge)
            if (!g.stroeme.count(index) && strom.wiederherstellung() == name && !vonGeregelterApp(strom) &&
                zustand(jetzt, strom)) {
                // Taken over as the user's new value and not written, since the server holds it
                // already. Later restores go back to this one.
                g.eintrag = jetzt;
                break;
            }
        // Otherwise it is told apart once the stream that stored it has been read.
    }
}

// `PA_UPDATE_REPLACE` overwrites the entry of this name and leaves the others. The 0 after the
// count keeps the server from applying the setting to running streams.
void Pulse::schreibeEintrag(const PulseEintrag& eintrag, Antwort antwort) {
    alsEintragsinfo(eintrag, [&](const pa_ext_stream_restore_info& info) {
        schicke(
            [&](pa_context* k, pa_context_success_cb_t cb, void* r) {
                return pa_ext_stream_restore_write(k, PA_UPDATE_REPLACE, &info, 1, 0, cb, r);
            },
            std::move(antwort));
    });
}

// libpulse expects a list of names that ends with a null pointer.
void Pulse::loescheEintrag(const QString& name, Antwort antwort) {
    const QByteArray roh = name.toUtf8();
    const char* const namen[] = {roh.constData(), nullptr};
    schicke([&](pa_context* k, pa_context_success_cb_t cb,
                void* r) { return pa_ext_stream_restore_delete(k, namen, cb, r); },
            std::move(antwort));
}

// Notes a change from any thread and queues `verteile` once per batch. The index is kept for
// volume events alone: five changes of device 3 leave one entry, and all changes of streams share
// one with index 0.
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

// Runs on the object's thread. It takes all pending events in one step; what arrives afterwards
// finds the set empty and queues another call.
void Pulse::verteile() {
    std::set<std::pair<int, std::uint32_t>> ereignisse;
    bool alle = false;
    {
        std::lock_guard lock(ereignisSperre_);
        ereignisse.swap(anstehend_);
        std::swap(alle, alle_);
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
        // Copied because the listener may remove itself, which would destroy the function while it
        // runs.
        const std::function<void()> aktion = it->second.aktion;
        aktion();
    }
}

// Registers a listener, on the object's thread only. `index` matters for volume events and is
// ignored for the others. The result removes the listener again and does nothing to a `Pulse` that
// no longer exists.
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

} // namespace zorvik
