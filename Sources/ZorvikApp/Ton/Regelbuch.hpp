#pragma once

// The record on disk of the rules in place, for undoing them after a crash.

#include "Ton/Pulse.hpp"

#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zorvik {

// What the sound server keeps by itself (a stream's volume and device, and the setting it stores for
// the stream's next start) is written down here before a rule changes it and struck once the rule is
// undone, so the next start can undo what a crash left. A forced end of the process undoes them itself,
// from the copy it keeps in the cleanup registry. Safe to use from any thread.
class Regelbuch {
public:
    explicit Regelbuch(QString datei);
    // One stream as it was before the rule.
    struct Strom {
        std::uint32_t index = 0;
        std::int32_t pid = 0;
        QString programm;
        std::vector<std::uint32_t> kanaele;  // its own volume
        QString senke;                       // its own device
        bool umgeleitet = false;             // whether the rule moves it
        QString name;                        // its stored setting's name, empty when none
        bool eintraegeLesbar = false;        // whether the server keeps stored settings
        std::optional<PulseEintrag> eintrag; // the stored setting before the rule
        std::vector<std::uint32_t> gesetzt;  // the volume the rule gives it
        QString gesetztAuf;                  // the device it plays on under the rule
        std::optional<bool> stumm;           // its own mute, when known
        bool folgt = false;                  // it played on the default device and follows it
    };
    void trageEin(const QString& kennung, const std::vector<Strom>& stroeme);
    void streiche(const QString& kennung);
    // The record of this stream from a rule not undone yet: what the stream was before any rule.
    std::optional<Strom> frueher(std::uint32_t index, std::int32_t pid, const QString& programm) const;
    // Whether a rule in place holds this stream.
    bool haelt(std::uint32_t index, std::int32_t pid, const QString& programm) const;
    // The records of streams whose stored setting has this name, from rules not undone yet first.
    std::vector<Strom> gleichnamig(const QString& name) const;
    // Once connected, puts every recorded stream and stored setting back as it was and forgets the
    // rules then undone; what cannot be undone stays for the next time.
    static void stelleWiederHer(const std::shared_ptr<Regelbuch>& buch, const std::shared_ptr<Pulse>& pulse);
    const QString& datei() const { return datei_; }

private:
    void schreibe();
    // Under the lock: the rules in place as what a forced end undoes.
    void hinterlege() const;
    QString datei_;
    mutable std::mutex sperre_;
    std::map<QString, std::vector<Strom>> regeln_;
    std::vector<std::pair<Strom, std::chrono::steady_clock::time_point>> zuletzt_; // struck just now
};

} // namespace zorvik
