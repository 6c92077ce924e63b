#include "Ton/Pulse.hpp"

#include "Shell/Aufraeumung.hpp"
#include "Shell/Protokoll.hpp"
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

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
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

} // namespace

std::int32_t PulseEingang::pid() const {
    bool ok = false;
    const int wert = eigenschaften.value(QStringLiteral(PA_PROP_APPLICATION_PROCESS_ID)).toInt(&ok);
    return ok && wert > 0 ? wert : 0;
}

struct Pulse::Warten {
    std::mutex sperre;
    std::condition_variable signal;
    bool fertig = false;
    bool ok = false;
    int fehler = 0;
    std::vector<PulseSenke> senken;
    std::vector<PulseEingang> eingaenge;
    QString text;

    void beende(bool erfolg, int code = 0) {
        std::lock_guard lock(sperre);
        fertig = true;
        ok = erfolg;
        fehler = code;
        signal.notify_all();
    }
};

// The callbacks libpulse calls on its loop thread, holding the loop's lock.
struct PulseRueckrufe {
    static void zustand(pa_context* kontext, void* selbst) {
        auto* pulse = static_cast<Pulse*>(selbst);
        switch (pa_context_get_state(kontext)) {
        case PA_CONTEXT_READY:
            pulse->zustand_ = bereit;
            pa_context_set_subscribe_callback(kontext, &PulseRueckrufe::ereignis, selbst);
            if (pa_operation* op = pa_context_subscribe(
                    kontext,
                    pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                           PA_SUBSCRIPTION_MASK_SERVER),
                    nullptr, nullptr))
                pa_operation_unref(op);
            pulse->vermerke(0, 0, true);
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (pulse->zustand_.exchange(getrennt) == bereit)
                pulse->vermerke(0, 0, true);
            break;
        default:
            break;
        }
    }

    static void ereignis(pa_context*, pa_subscription_event_type_t art, std::uint32_t index, void* selbst) {
        auto* pulse = static_cast<Pulse*>(selbst);
        const int bereich = art & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const int typ = art & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (bereich == PA_SUBSCRIPTION_EVENT_SINK) {
            if (typ == PA_SUBSCRIPTION_EVENT_CHANGE)
                pulse->vermerke(lautstaerkeAnlass, index, false);
            else
                pulse->vermerke(geraeteAnlass, 0, false);
        } else if (bereich == PA_SUBSCRIPTION_EVENT_SERVER) {
            pulse->vermerke(geraeteAnlass, 0, false);
        } else if (bereich == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
            pulse->vermerke(appsAnlass, 0, false);
        }
    }

    // One entry of a list, or its end (`ende` > 0) or failure (`ende` < 0).
    template <class Info, class Kopie>
    static void eintrag(pa_context* kontext, const Info* info, int ende, void* daten, Kopie kopiere) {
        auto* w = static_cast<Pulse::Warten*>(daten);
        if (ende != 0)
            w->beende(ende > 0, ende > 0 ? 0 : pa_context_errno(kontext));
        else
            kopiere(*w, *info);
    }

    static void senke(pa_context* kontext, const pa_sink_info* info, int ende, void* daten) {
        eintrag(kontext, info, ende, daten, [](Pulse::Warten& w, const pa_sink_info& i) {
            PulseSenke s;
            s.index = i.index;
            s.name = QString::fromUtf8(i.name);
            s.beschreibung = QString::fromUtf8(i.description ? i.description : "");
            s.kanaele = kanaeleAus(i.volume);
            s.hardware = (i.flags & PA_SINK_HARDWARE) != 0;
            s.eigenschaften = eigenschaftenAus(i.proplist);
            if (i.active_port && i.active_port->name)
                s.eigenschaften.insert(QStringLiteral("zorvik.port"), QString::fromUtf8(i.active_port->name));
            w.senken.push_back(std::move(s));
        });
    }

    static void eingang(pa_context* kontext, const pa_sink_input_info* info, int ende, void* daten) {
        eintrag(kontext, info, ende, daten, [](Pulse::Warten& w, const pa_sink_input_info& i) {
            PulseEingang e;
            e.index = i.index;
            e.senke = i.sink;
            e.angehalten = i.corked != 0;
            e.kanaele = kanaeleAus(i.volume);
            e.eigenschaften = eigenschaftenAus(i.proplist);
            w.eingaenge.push_back(std::move(e));
        });
    }

    static void server(pa_context* kontext, const pa_server_info* info, void* daten) {
        auto* w = static_cast<Pulse::Warten*>(daten);
        if (!info) {
            w->beende(false, pa_context_errno(kontext));
            return;
        }
        w->text = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
        w->beende(true);
    }

    static void erfolg(pa_context* kontext, int gelungen, void* daten) {
        auto* w = static_cast<Pulse::Warten*>(daten);
        w->beende(gelungen != 0, gelungen ? 0 : pa_context_errno(kontext));
    }
};

Pulse::Pulse() {
    schleife_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(schleife_, "zorvik-ton");
    pa_threaded_mainloop_start(schleife_);
    // A server that went away is looked for again in the background; nothing waits for it.
    wiederholen_.setInterval(2000);
    connect(&wiederholen_, &QTimer::timeout, this, [this] {
        if (zustand_ == getrennt || zustand_ == keiner)
            baueVerbindungAuf();
    });
}

std::shared_ptr<Pulse> Pulse::verbinde() {
    std::shared_ptr<Pulse> pulse(new Pulse);
    pulse->baueVerbindungAuf();
    QDeadlineTimer frist(1000);
    while (pulse->zustand_ == verbindet && !frist.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pulse->wiederholen_.start();
    return pulse;
}

Pulse::~Pulse() {
    wiederholen_.stop();
    trenne();
    pa_threaded_mainloop_stop(schleife_);
    pa_threaded_mainloop_free(schleife_);
}

void Pulse::trenne() {
    pa_threaded_mainloop_lock(schleife_);
    if (kontext_) {
        pa_context_set_state_callback(kontext_, nullptr, nullptr);
        pa_context_set_subscribe_callback(kontext_, nullptr, nullptr);
        pa_context_disconnect(kontext_);
        pa_context_unref(kontext_);
        kontext_ = nullptr;
    }
    pa_threaded_mainloop_unlock(schleife_);
}

void Pulse::baueVerbindungAuf() {
    trenne();
    pa_threaded_mainloop_lock(schleife_);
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
    pa_threaded_mainloop_unlock(schleife_);
}

bool Pulse::verbunden() const {
    return zustand_ == bereit;
}

bool Pulse::warte(Warten& warten, const std::function<pa_operation*(pa_context*, Warten*)>& start) {
    if (!verbunden())
        return false;
    pa_threaded_mainloop_lock(schleife_);
    pa_operation* op = kontext_ ? start(kontext_, &warten) : nullptr;
    pa_threaded_mainloop_unlock(schleife_);
    if (!op)
        return false;
    const auto ende = std::chrono::steady_clock::now() + frist;
    bool fertig = false;
    {
        std::unique_lock lock(warten.sperre);
        // Short slices: a connection that breaks meanwhile ends the wait early.
        while (!warten.fertig && zustand_ == bereit && std::chrono::steady_clock::now() < ende)
            warten.signal.wait_for(lock, std::chrono::milliseconds(20));
        fertig = warten.fertig;
    }
    pa_threaded_mainloop_lock(schleife_);
    // After the cancel the callback cannot run any more, so `warten` may go out of scope.
    if (!fertig)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(schleife_);
    return fertig && warten.ok;
}

std::optional<std::vector<PulseSenke>> Pulse::senken() {
    Warten w;
    if (!warte(w, [](pa_context* k, Warten* d) {
            return pa_context_get_sink_info_list(k, &PulseRueckrufe::senke, d);
        }))
        return std::nullopt;
    return std::move(w.senken);
}

std::optional<PulseSenke> Pulse::senke(std::uint32_t index) {
    Warten w;
    if (!warte(w,
               [index](pa_context* k, Warten* d) {
                   return pa_context_get_sink_info_by_index(k, index, &PulseRueckrufe::senke, d);
               }) ||
        w.senken.empty())
        return std::nullopt;
    return std::move(w.senken.front());
}

std::optional<QString> Pulse::standardSenke() {
    Warten w;
    if (!warte(w, [](pa_context* k, Warten* d) {
            return pa_context_get_server_info(k, &PulseRueckrufe::server, d);
        }))
        return std::nullopt;
    return w.text;
}

std::optional<std::vector<PulseEingang>> Pulse::eingaenge() {
    Warten w;
    if (!warte(w, [](pa_context* k, Warten* d) {
            return pa_context_get_sink_input_info_list(k, &PulseRueckrufe::eingang, d);
        }))
        return std::nullopt;
    return std::move(w.eingaenge);
}

Pulse::Eingangslesung Pulse::eingang(std::uint32_t index) {
    Warten w;
    Eingangslesung lesung;
    if (warte(w, [index](pa_context* k, Warten* d) {
            return pa_context_get_sink_input_info(k, index, &PulseRueckrufe::eingang, d);
        })) {
        if (!w.eingaenge.empty())
            lesung.eingang = std::move(w.eingaenge.front());
        else
            lesung.weg = true;
    } else if (w.fertig && w.fehler == PA_ERR_NOENTITY) {
        lesung.weg = true;
    }
    return lesung;
}

bool Pulse::setzeSenkenLautstaerke(std::uint32_t index, const std::vector<std::uint32_t>& kanaele) {
    const pa_cvolume volumen = volumenAus(kanaele);
    Warten w;
    return warte(w, [index, &volumen](pa_context* k, Warten* d) {
        return pa_context_set_sink_volume_by_index(k, index, &volumen, &PulseRueckrufe::erfolg, d);
    });
}

bool Pulse::setzeStandardSenke(const QString& name) {
    const QByteArray roh = name.toUtf8();
    Warten w;
    return warte(w, [&roh](pa_context* k, Warten* d) {
        return pa_context_set_default_sink(k, roh.constData(), &PulseRueckrufe::erfolg, d);
    });
}

bool Pulse::verschiebe(std::uint32_t eingang, const QString& senke) {
    const QByteArray roh = senke.toUtf8();
    Warten w;
    return warte(w, [eingang, &roh](pa_context* k, Warten* d) {
        return pa_context_move_sink_input_by_name(k, eingang, roh.constData(), &PulseRueckrufe::erfolg, d);
    });
}

bool Pulse::setzeEingangsLautstaerke(std::uint32_t eingang, const std::vector<std::uint32_t>& kanaele) {
    const pa_cvolume volumen = volumenAus(kanaele);
    Warten w;
    return warte(w, [eingang, &volumen](pa_context* k, Warten* d) {
        return pa_context_set_sink_input_volume(k, eingang, &volumen, &PulseRueckrufe::erfolg, d);
    });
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

bool stelleZurueck(Pulse& pulse, std::uint32_t eingang) {
    const auto lesung = pulse.eingang(eingang);
    if (lesung.weg)
        return true;
    if (!lesung.eingang)
        return false;
    const auto standard = pulse.standardSenke();
    if (!standard || standard->isEmpty())
        return false;
    const std::vector<std::uint32_t> voll(std::max<std::size_t>(1, lesung.eingang->kanaele.size()),
                                          PA_VOLUME_NORM);
    bool ok = lesung.eingang->kanaele == voll || pulse.setzeEingangsLautstaerke(eingang, voll);
    if (ok) {
        const auto ziel = pulse.senke(lesung.eingang->senke);
        ok = (ziel && ziel->name == *standard) || pulse.verschiebe(eingang, *standard);
    }
    // A stream that ended meanwhile needs nothing more.
    return ok || pulse.eingang(eingang).weg;
}

// ---- Record of applied rules ----

Regelbuch::Regelbuch(QString datei) : datei_(std::move(datei)) {
    QFile f(datei_);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QJsonObject regeln = QJsonDocument::fromJson(f.readAll()).object();
    for (auto it = regeln.begin(); it != regeln.end(); ++it) {
        std::vector<Strom> stroeme;
        for (const QJsonValue& wert : it.value().toArray()) {
            const QJsonObject o = wert.toObject();
            stroeme.push_back({std::uint32_t(o.value(QStringLiteral("index")).toInteger()),
                               std::int32_t(o.value(QStringLiteral("pid")).toInteger()),
                               o.value(QStringLiteral("programm")).toString()});
        }
        regeln_.emplace(it.key(), std::move(stroeme));
    }
}

QString Regelbuch::trageEin(const std::vector<Strom>& stroeme) {
    const QString kennung = QUuid::createUuid().toString(QUuid::WithoutBraces);
    regeln_.emplace(kennung, stroeme);
    schreibe();
    return kennung;
}

void Regelbuch::streiche(const QString& kennung) {
    if (regeln_.erase(kennung))
        schreibe();
}

bool Regelbuch::stelleWiederHer(Pulse& pulse) {
    for (auto regel = regeln_.begin(); regel != regeln_.end();) {
        std::vector<Strom> offen;
        for (const Strom& strom : regel->second) {
            const auto lesung = pulse.eingang(strom.index);
            if (lesung.weg)
                continue;
            if (!lesung.eingang) {
                offen.push_back(strom);
                continue;
            }
            // An index the server gave to another stream since is none of ours.
            const PulseEingang& e = *lesung.eingang;
            if (e.pid() != strom.pid ||
                e.eigenschaften.value(QStringLiteral(PA_PROP_APPLICATION_PROCESS_BINARY)) != strom.programm)
                continue;
            if (!stelleZurueck(pulse, strom.index))
                offen.push_back(strom);
        }
        if (offen.empty()) {
            regel = regeln_.erase(regel);
        } else {
            regel->second = std::move(offen);
            ++regel;
        }
    }
    schreibe();
    return regeln_.empty();
}

void Regelbuch::schreibe() {
    if (regeln_.empty()) {
        if (QFile::exists(datei_) && !QFile::remove(datei_))
            protokoll().fehler(QStringLiteral("Tonregeln nicht löschbar: %1").arg(datei_));
        return;
    }
    QJsonObject regeln;
    for (const auto& [kennung, stroeme] : regeln_) {
        QJsonArray liste;
        for (const Strom& s : stroeme)
            liste.append(QJsonObject{{QStringLiteral("index"), qint64(s.index)},
                                     {QStringLiteral("pid"), s.pid},
                                     {QStringLiteral("programm"), s.programm}});
        regeln.insert(kennung, liste);
    }
    QDir().mkpath(QFileInfo(datei_).absolutePath());
    QSaveFile f(datei_);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(regeln).toJson()) < 0 || !f.commit())
        protokoll().fehler(QStringLiteral("Tonregeln nicht schreibbar: %1").arg(datei_));
}

// ---- The per-app rule ----

struct PulseAbgriff::Teile : Abgriff {
    std::shared_ptr<Pulse> pulse;
    std::shared_ptr<Regelbuch> buch;
    QString kennung;
    std::vector<std::pair<std::uint32_t, std::size_t>> stroeme; // index and channel count
    std::vector<std::uint32_t> offen;                           // streams the rule may still have changed
    std::optional<float> angewandt;
    bool beendet = false;

    bool wende(float faktor) {
        if (beendet)
            return true;
        if (angewandt == faktor)
            return true;
        const std::uint32_t roh = pa_sw_volume_from_linear(double(std::clamp(faktor, 0.0f, 1.0f)));
        bool ok = true;
        for (const auto& [index, kanaele] : stroeme) {
            if (!pulse->setzeEingangsLautstaerke(index, std::vector<std::uint32_t>(kanaele, roh)) &&
                !pulse->eingang(index).weg)
                ok = false;
        }
        angewandt = ok ? std::optional<float>(faktor) : std::nullopt;
        return ok;
    }

    bool beende() override {
        beendet = true;
        std::vector<std::uint32_t> bleiben;
        for (const std::uint32_t index : offen)
            if (!stelleZurueck(*pulse, index))
                bleiben.push_back(index);
        offen = std::move(bleiben);
        if (!offen.empty())
            return false;
        if (buch && !kennung.isEmpty()) {
            buch->streiche(kennung);
            kennung.clear();
        }
        return true;
    }
};

namespace {
void gibAb(const std::shared_ptr<PulseAbgriff::Teile>& teile, Aufraeumung& aufraeumung) {
    if (!teile->beende())
        aufraeumung.merke(QStringLiteral("Abgriff"), [teile] { return teile->beende(); });
}
} // namespace

PulseAbgriff::PulseAbgriff(std::shared_ptr<Pulse> pulse, std::shared_ptr<Regelbuch> buch,
                           const std::vector<std::uint32_t>& stroeme, const QString& geraetUID,
                           std::shared_ptr<Verstaerkung> verstaerkung)
    : teile_(std::make_shared<Teile>()) {
    teile_->pulse = std::move(pulse);
    teile_->buch = std::move(buch);
    std::vector<Regelbuch::Strom> eintrag;
    for (const std::uint32_t index : stroeme) {
        const auto lesung = teile_->pulse->eingang(index);
        if (!lesung.eingang) {
            teile_->beendet = true;
            throw Tonfehler{QStringLiteral("Ton dieser App nicht abgreifbar")};
        }
        teile_->stroeme.emplace_back(index, std::max<std::size_t>(1, lesung.eingang->kanaele.size()));
        eintrag.push_back(
            {index, lesung.eingang->pid(),
             lesung.eingang->eigenschaften.value(QStringLiteral(PA_PROP_APPLICATION_PROCESS_BINARY))});
    }
    // Written down before anything changes, so a crash in between is undone at the next start too.
    if (teile_->buch)
        teile_->kennung = teile_->buch->trageEin(eintrag);
    const auto fehlschlag = [this](const char* text) {
        gibAb(teile_, Aufraeumung::geteilt());
        return Tonfehler{QString::fromUtf8(text)};
    };
    for (const auto& [index, kanaele] : teile_->stroeme) {
        teile_->offen.push_back(index);
        if (!teile_->pulse->verschiebe(index, geraetUID))
            throw fehlschlag("Ausgabegerät nicht verbindbar");
    }
    if (!teile_->wende(verstaerkung->faktor()))
        throw fehlschlag("Ton dieser App nicht abgreifbar");
    std::weak_ptr<Teile> schwach = teile_;
    verstaerkung->folge = [schwach](float faktor) {
        if (const auto teile = schwach.lock())
            teile->wende(faktor);
    };
}

PulseAbgriff::~PulseAbgriff() {
    if (!teile_->beendet || !teile_->offen.empty())
        gibAb(teile_, Aufraeumung::geteilt());
}

bool PulseAbgriff::beende() {
    return teile_->beende();
}

} // namespace zorvik
