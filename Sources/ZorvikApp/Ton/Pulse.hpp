#pragma once

// The sound server behind the sound model: one client connection to the PulseAudio server (also served
// by PipeWire) on a threaded main loop. Its calls block the caller for a bounded time, so the model can
// stay synchronous; a server that is gone or does not answer gives no result instead of an empty one.
// Server events reach the main thread as value copies and go to the listeners registered here.

#include "Ton/Tonarten.hpp"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace zorvik {

// Copies of what the server reports, free of libpulse types.
struct PulseSenke {
    std::uint32_t index = 0;
    QString name;
    QString beschreibung;
    std::vector<std::uint32_t> kanaele; // raw volume per channel
    bool hardware = false;
    QHash<QString, QString> eigenschaften;
};

struct PulseEingang {
    std::uint32_t index = 0;
    std::uint32_t senke = 0;
    bool angehalten = false; // corked: it plays nothing right now
    std::vector<std::uint32_t> kanaele;
    QHash<QString, QString> eigenschaften;
    std::int32_t pid() const; // the process that opened the stream, 0 when unknown
};

class Pulse : public QObject {
    Q_OBJECT
public:
    // What a listener waits for.
    enum class Anlass { geraete, lautstaerke, apps };

    // Connects to the server named in PULSE_SERVER or the session's default one (waits up to a second
    // for it). Without a server the object still exists and keeps trying to connect.
    static std::shared_ptr<Pulse> verbinde();
    ~Pulse() override;

    bool verbunden() const;

    // Blocking calls, each bounded; none on failure or timeout.
    std::optional<std::vector<PulseSenke>> senken();
    std::optional<PulseSenke> senke(std::uint32_t index);
    std::optional<QString> standardSenke();
    std::optional<std::vector<PulseEingang>> eingaenge();
    // A stream by index: the stream, or `weg` when the server says there is none.
    struct Eingangslesung {
        std::optional<PulseEingang> eingang;
        bool weg = false;
    };
    Eingangslesung eingang(std::uint32_t index);
    bool setzeSenkenLautstaerke(std::uint32_t index, const std::vector<std::uint32_t>& kanaele);
    bool setzeStandardSenke(const QString& name);
    bool verschiebe(std::uint32_t eingang, const QString& senke);
    bool setzeEingangsLautstaerke(std::uint32_t eingang, const std::vector<std::uint32_t>& kanaele);

    // Calls `aktion` on the main thread after each matching server event (`index` only for volume
    // listeners), and for every listener when the connection is lost or comes back.
    Abmeldung melde(Anlass anlass, std::uint32_t index, std::function<void()> aktion);

    // How long one call may wait for the server.
    static constexpr std::chrono::milliseconds frist{1500};

private:
    Pulse();
    struct Warten;
    void baueVerbindungAuf();
    void trenne();
    bool warte(Warten& warten, const std::function<pa_operation*(pa_context*, Warten*)>& start);
    // Loop thread: notes an event (or all of them) and wakes the main thread once per batch.
    void vermerke(int anlass, std::uint32_t index, bool alle);
    void verteile();
    friend struct PulseRueckrufe;

    pa_threaded_mainloop* schleife_ = nullptr;
    pa_context* kontext_ = nullptr; // guarded by the loop's lock
    std::atomic<int> zustand_{0};   // 0 none, 1 connecting, 2 ready, 3 failed
    QTimer wiederholen_;

    // Events the loop thread collected and the main thread has not handed out yet.
    std::mutex ereignisSperre_;
    std::set<std::pair<int, std::uint32_t>> anstehend_;
    bool alle_ = false;

    struct Lauscher {
        Anlass anlass;
        std::uint32_t index;
        std::function<void()> aktion;
    };
    std::map<std::uint64_t, Lauscher> lauscher_;
    std::uint64_t naechster_ = 1;
};

// Which program a process belongs to: the process itself or the highest of up to three ancestors that
// still runs the same program (a player's helper processes count as the player).
struct Anwendung {
    std::int32_t pid = 0;
    QString programm;
    bool operator==(const Anwendung&) const = default;
};
// The program name and parent of a process, none when it cannot be read.
using Prozessleser = std::function<std::optional<std::pair<QString, std::int32_t>>(std::int32_t pid)>;
std::optional<std::pair<QString, std::int32_t>> leseProzess(std::int32_t pid);
std::optional<Anwendung> anwendungFuer(std::int32_t pid, const Prozessleser& lies = leseProzess);

// What the sound server keeps by itself (a stream's volume and device) is written down here before a
// rule changes it and struck once the rule is undone, so the next start can undo what a crash left.
class Regelbuch {
public:
    explicit Regelbuch(QString datei);
    struct Strom {
        std::uint32_t index = 0;
        std::int32_t pid = 0;
        QString programm;
    };
    QString trageEin(const std::vector<Strom>& stroeme);
    void streiche(const QString& kennung);
    // Puts every stream still listed back on the default device at full volume and forgets the rules
    // that are then undone; a server out of reach keeps them for the next time. True when nothing is left.
    bool stelleWiederHer(Pulse& pulse);
    const QString& datei() const { return datei_; }

private:
    void schreibe();
    QString datei_;
    std::map<QString, std::vector<Strom>> regeln_;
};

// Sets a stream back to full volume on the default device; true when that holds or the stream is gone.
bool stelleZurueck(Pulse& pulse, std::uint32_t eingang);

namespace PulseGeraete {

// The icon name for a device, from how it is attached.
QString symbolFuer(const PulseSenke& senke);

std::optional<Lesung<Ausgabegeraet>> ausgaben(Pulse& pulse);
std::optional<std::uint32_t> standard(Pulse& pulse);
bool setzeStandard(Pulse& pulse, std::uint32_t id);
Lautstaerkesetzen setzeLautstaerke(Pulse& pulse, std::uint32_t id, float wert);
// Streams that play right now, grouped by app, without those of process `ohne`.
std::optional<Lesung<Tonquelle>> apps(Pulse& pulse, std::int32_t ohne,
                                      const Prozessleser& lies = leseProzess);

} // namespace PulseGeraete

// The rule that stands in for an app's own sound path: its streams go to the chosen device at the
// gain. Throws `Tonfehler` when it cannot be put in place, having undone what it did.
class PulseAbgriff : public Abgriff {
public:
    PulseAbgriff(std::shared_ptr<Pulse> pulse, std::shared_ptr<Regelbuch> buch,
                 const std::vector<std::uint32_t>& stroeme, const QString& geraetUID,
                 std::shared_ptr<Verstaerkung> verstaerkung);
    // A rule dropped without being ended is still undone, now or by the cleanup registry.
    ~PulseAbgriff() override;
    bool beende() override;

    struct Teile;

private:
    std::shared_ptr<Teile> teile_;
};

} // namespace zorvik
