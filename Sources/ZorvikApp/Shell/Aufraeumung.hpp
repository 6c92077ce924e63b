#pragma once

// Teardowns that failed once (a hot key that would not unregister, an audio stream that would not go
// away), kept so that they can be retried later instead of being forgotten.
//
// It also keeps what the app must give back on the desktop even when the process is forced to end (the
// gamma ramps it dimmed, the sound rules it imposed): each as a restore made ready ahead from plain values,
// with connections of its own, so that it needs nothing of the app that may be stuck.

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zorvik {

class Aufraeumung {
public:
    struct Offen {
        QString name;
        std::function<bool()> abbau; // true when the teardown succeeded this time
    };

    static Aufraeumung& geteilt();

    void merke(const QString& name, std::function<bool()> abbau);
    // Calls every pending teardown once, in order; keeps exactly those that failed again, in order.
    // The teardowns run under the lock: they must not call back into the registry. Its lock comes
    // before the sound server loop's (Sperrordnung): a teardown may take that one, never the reverse.
    void versuche();
    QStringList ausstehend() const;

    // A restore that gives back one kind of change by itself; true when all of it is back by `bis`.
    using Rueckgabe = std::function<bool(std::chrono::steady_clock::time_point bis)>;
    // Replaces what `name` would give back at a forced end (empty: nothing). Any thread; the lock is taken
    // only for the swap, so callers may hold any lock of theirs.
    void hinterlege(const std::string& name, Rueckgabe rueckgabe);
    // At a forced end, from the thread that ends the process: every kept restore at once, each on a thread
    // of its own, so one that hangs holds up none of the others. Returns once all are done or at `bis`;
    // true when every one succeeded.
    bool gibZurueck(std::chrono::steady_clock::time_point bis);

private:
    mutable std::mutex sperre_;
    std::vector<Offen> offen_;
    std::mutex rueckgabeSperre_; // a leaf: nothing is taken inside it
    std::map<std::string, Rueckgabe> rueckgaben_;
};

} // namespace zorvik
