#pragma once

// The sound server behind the sound model: one client connection to the PulseAudio server (also served
// by PipeWire) on a threaded main loop. Nothing here waits for the server: the connection keeps a copy
// of the server's devices, streams and stored stream settings, refreshed from its events on the loop
// thread, and reads answer from that copy at once; writes are sent and answered later. A server that is
// gone or not read yet gives no result instead of an empty one. Events reach the main thread as value
// copies and go to the listeners registered here.

#include "Ton/Tonarten.hpp"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
struct pa_cvolume;
struct pa_ext_stream_restore_info;
struct pa_operation;
struct pa_sink_input_info;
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
    bool stumm = false;
    std::vector<std::uint32_t> kanaele;
    QString kanalkarte; // as the server prints it
    QHash<QString, QString> eigenschaften;
    std::int32_t pid() const; // the process that opened the stream, 0 when unknown
    QString programm() const; // the program file that opened it, empty when unknown
    // The name under which the server stores this stream's volume and device for its next start.
    QString wiederherstellung() const;
};

// One stored stream setting: what a stream of that name gets when it starts.
struct PulseEintrag {
    QString name;
    QString kanalkarte;                 // as the server prints it
    std::vector<std::uint32_t> kanaele; // empty: no volume stored
    QString geraet;                     // empty: no device stored
    bool stumm = false;
    bool operator==(const PulseEintrag&) const = default;
};

// libpulse's records as the copies above, and back, for every connection to the server.
PulseEingang alsEingang(const pa_sink_input_info& info);
void alsVolumen(const std::vector<std::uint32_t>& kanaele, pa_cvolume& volumen);
// `mit` gets the server's form of a stored setting, valid while it runs.
void alsEintragsinfo(const PulseEintrag& eintrag,
                     const std::function<void(const pa_ext_stream_restore_info&)>& mit);

class Pulse : public QObject {
    Q_OBJECT
public:
    // What a listener waits for.
    enum class Anlass { geraete, lautstaerke, apps };
    // The answer to a write: 0 when it was carried out, else the server's error code.
    using Antwort = std::function<void(int fehler)>;

    // Starts connecting to the server named in PULSE_SERVER or the session's default one, without
    // waiting. While there is no server it looks for one every 2 s.
    static std::shared_ptr<Pulse> verbinde();
    ~Pulse() override;

    // Connected, and the server's state read once.
    bool verbunden() const;
    // Counts the connections made: a stream index means the same stream only within one of them.
    std::uint64_t verbindung() const { return verbindung_; }
    // Whether it looks for a server again from time to time (only while there is no connection).
    bool suchtServer() const { return wiederholen_.isActive(); }
    // Runs `arbeit` on the loop thread once, when the first connection is ready, ahead of every write
    // sent on it from elsewhere (a rule made the moment the model sees the connection comes after it);
    // when connected already, as the next work on the loop thread.
    void zuerst(std::function<void()> arbeit);

    // The last known state; none while not connected.
    std::optional<std::vector<PulseSenke>> senken() const;
    std::optional<PulseSenke> senke(std::uint32_t index) const;
    std::optional<QString> standardSenke() const;
    // PipeWire's pulse server: it lists as stored stream settings only those written through it (as
    // they were written) and deletes none; what it keeps for a stream's next start is only seen on
    // the streams themselves.
    bool aufPipeWire() const { return pipewire_; }
    std::optional<std::vector<PulseEingang>> eingaenge() const;
    // A stream by index: the stream, or `weg` when the server lists none.
    struct Eingangslesung {
        std::optional<PulseEingang> eingang;
        bool weg = false;
    };
    Eingangslesung eingang(std::uint32_t index) const;
    // Stored stream settings; none while not connected or when the server keeps none.
    std::optional<std::map<QString, PulseEintrag>> eintraege() const;

    // Writes, sent at once; false when there is no connection to send them on. A refused write makes
    // every listener read again.
    bool setzeSenkenLautstaerke(std::uint32_t index, const std::vector<std::uint32_t>& kanaele);
    bool setzeStandardSenke(const QString& name);

    // Runs `arbeit` on the loop thread, in the order given; the writes below are for such work only
    // and answer on the loop thread.
    void imAblauf(std::function<void()> arbeit);
    void verschiebe(std::uint32_t eingang, const QString& senke, Antwort antwort);
    void setzeEingangsLautstaerke(std::uint32_t eingang, const std::vector<std::uint32_t>& kanaele,
                                  Antwort antwort);
    void setzeEingangsStumm(std::uint32_t eingang, bool stumm, Antwort antwort);
    void schreibeEintrag(const PulseEintrag& eintrag, Antwort antwort);
    void loescheEintrag(const QString& name, Antwort antwort);

    // What a rule gives one of its streams.
    struct Pegel {
        std::vector<std::uint32_t> kanaele;
        QString senke;
    };
    // Loop thread: while a rule holds stream `strom`, keeps the stored setting `name` at the user's value
    // (none: no setting of that name; the first holder's value counts). The server stores every change
    // made to a stream under its setting's name: whenever that is the level the rule gave a stream, or a
    // ruled stream's state, the user's value is written back. What another app's stream stored there is
    // the user's own change and becomes the value held.
    void halte(const QString& name, const std::optional<PulseEintrag>& eintrag, std::uint32_t strom,
               Pegel pegel);
    // Loop thread: the rule gives a held stream another level.
    void stelleEin(const QString& name, std::uint32_t strom, Pegel pegel);
    void lasse(const QString& name, std::uint32_t strom);
    // Loop thread: lets go of these a moment later, once an undone rule's writes are answered. The server
    // may store what the undoing gave a stream only after the user's value was written back; still held,
    // that is put right too.
    void lasseBald(std::vector<std::pair<QString, std::uint32_t>> gehaltene);
    // Loop thread: while `stufe` is given, streams that start under the stored setting `name` start at that
    // level from their first sample, as the server itself applies it before the stream plays; the setting
    // it held before (`vorher`, unless held already) is kept as the user's value. Without `stufe` the
    // setting goes back to the user's value. Does nothing on PipeWire's server, whose stored settings
    // this layer does not hold (see `halte`).
    void bereiteVor(const QString& name, const std::optional<PulseEintrag>& stufe,
                    const std::optional<PulseEintrag>& vorher, Antwort antwort = {});
    // Loop thread: whether new streams of this setting are being given a level of a rule.
    bool bereitetVor(const QString& name) const;
    // Loop thread: the user's value of a held setting, none while nothing holds it.
    std::optional<std::optional<PulseEintrag>> gehalten(const QString& name) const;
    // Loop thread: a teardown that failed; it goes to the shared cleanup registry on the main thread
    // (the registry's lock comes before the loop's, and the loop thread holds the loop's).
    void scheitert(std::function<bool()> abbau);

    // Waits up to `frist` for work and writes still under way (at quit, so they reach the server);
    // not at all while there is no server to reach.
    void leere(std::chrono::milliseconds frist);

    // Calls `aktion` on the main thread after each matching server event (`index` only for volume
    // listeners), and for every listener when the connection is lost or comes back.
    Abmeldung melde(Anlass anlass, std::uint32_t index, std::function<void()> aktion);

private:
    Pulse();
    void baueVerbindungAuf();
    void trenne();
    // Loop thread: notes an event (or all of them) and wakes the main thread once per batch.
    void vermerke(int anlass, std::uint32_t index, bool alle);
    void verteile();
    void ersteLesungFertig(int teil);
    void beschaeftigt(int schritt);
    template <class Start> void schicke(Start start, Antwort antwort);
    void sendeAufMain(std::function<pa_operation*(pa_context*, void*)> start);
    void sperre();
    void entsperre();
    void reicheWeiter();
    // Loop thread, after the stored settings were read: puts back what a holder keeps.
    void halteFest();
    friend struct PulseRueckrufe;

    pa_threaded_mainloop* schleife_ = nullptr;
    pa_context* kontext_ = nullptr; // guarded by the loop's lock
    std::atomic<int> zustand_{0};   // 0 none, 1 connecting, 2 ready, 3 failed
    std::atomic<bool> pipewire_{false};
    std::atomic<std::uint64_t> verbindung_{0};
    int ersteLesung_ = 0; // loop thread: reads still due before `bereit`, as bits
    QTimer wiederholen_;

    // The copy of the server's state: written on the loop thread, read anywhere.
    mutable std::mutex spiegelSperre_;
    std::map<std::uint32_t, PulseSenke> senken_;
    std::map<std::uint32_t, PulseEingang> eingaenge_;
    QString standard_;
    std::optional<std::map<QString, PulseEintrag>> eintraege_;

    // Work for the loop thread, woken through `wecker_` (an eventfd); the lock is held only to hand it over.
    std::mutex ablaufSperre_;
    std::vector<std::function<void()>> ablauf_;
    int wecker_ = -1;
    // Answers still due (guarded by the loop's lock).
    std::set<void*> offen_;
    struct Geregelt {
        Pegel pegel;
        int halter = 0;
        std::int32_t pid = 0; // the app it belongs to, when known
        QString app;
    };
    struct Gehalten {
        std::optional<PulseEintrag> eintrag;
        std::optional<PulseEintrag> vorbereitet;   // what new streams of this name start at
        std::map<std::uint32_t, Geregelt> stroeme; // also those gone: the server may store them late
    };
    std::map<QString, Gehalten> gehalten_;
    std::mutex gescheitertSperre_; // taken with no other lock of ours inside
    std::vector<std::function<bool()>> gescheitert_;
    std::mutex ruheSperre_;
    std::condition_variable ruhe_;
    int beschaeftigt_ = 0;                                         // guarded by ruheSperre_
    std::optional<std::chrono::steady_clock::time_point> geleert_; // end of the first wait at quit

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
    std::vector<std::function<void()>> zuerst_; // guarded by the loop's lock
    bool zuerstErledigt_ = false;               // guarded by the loop's lock
};

} // namespace zorvik
