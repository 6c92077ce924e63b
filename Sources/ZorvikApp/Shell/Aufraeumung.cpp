/*
 * Keeps two independent stores, each under its own mutex: failed teardowns, retried in place while
 * their lock is held, and named restores, copied out first and then run without it. Whoever
 * changes the desktop files a restore ahead of time; the quit path runs them all against one
 * deadline and gets a single verdict.
 */
#include "Shell/Aufraeumung.hpp"

#include "Shell/Sperrordnung.hpp"

#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace zorvik {

Aufraeumung& Aufraeumung::geteilt() {
    static Aufraeumung registratur;
    return registratur;
}

void Aufraeumung::merke(const QString& name, std::function<bool()> abbau) {
    Sperrordnung::Halte rang(Sperrordnung::Rang::aufraeumung);
    std::lock_guard lock(sperre_);
    offen_.push_back({name, std::move(abbau)});
}

void Aufraeumung::versuche() {
    Sperrordnung::Halte rang(Sperrordnung::Rang::aufraeumung);
    std::lock_guard lock(sperre_);
    std::size_t behalten = 0;
    for (std::size_t i = 0; i < offen_.size(); ++i) {
        if (offen_[i].abbau && offen_[i].abbau())
            continue;
        // Closes the gaps left by finished entries: if the second of three succeeds, the third
        // moves to index 1 and two remain. The check avoids moving an entry onto itself.
        if (behalten != i)
            offen_[behalten] = std::move(offen_[i]);
        ++behalten;
    }
    offen_.resize(behalten);
}

QStringList Aufraeumung::ausstehend() const {
    Sperrordnung::Halte rang(Sperrordnung::Rang::aufraeumung);
    std::lock_guard lock(sperre_);
    QStringList namen;
    for (const auto& o : offen_)
        namen << o.name;
    return namen;
}

void Aufraeumung::hinterlege(const std::string& name, Rueckgabe rueckgabe) {
    Rueckgabe alt;
    {
        std::lock_guard lock(rueckgabeSperre_);
        auto& platz = rueckgaben_[name];
        alt = std::exchange(platz, std::move(rueckgabe));
        // An empty closure must not stay in the map, since gibZurueck calls each entry unchecked.
        if (!platz)
            rueckgaben_.erase(name);
    }
    // `alt` and what it holds go here, outside the lock.
}

bool Aufraeumung::gibZurueck(std::chrono::steady_clock::time_point bis) {
    std::vector<Rueckgabe> alle;
    {
        std::lock_guard lock(rueckgabeSperre_);
        for (const auto& [name, r] : rueckgaben_)
            alle.push_back(r);
    }
    struct Rueckmeldung {
        std::mutex sperre;
        std::condition_variable fertig;
        std::size_t offen = 0;
        bool ok = true;
    };
    // Shared with the threads: one that hangs outlives this call.
    auto stand = std::make_shared<Rueckmeldung>();
    // Set before the first thread starts, so the count cannot reach zero early.
    stand->offen = alle.size();
    for (Rueckgabe& r : alle) {
        try {
            std::thread([stand, r = std::move(r), bis] {
                const bool ok = r(bis);
                std::lock_guard lock(stand->sperre);
                stand->ok = stand->ok && ok;
                --stand->offen;
                stand->fertig.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // No thread will report for this restore, so it is counted here as failed; otherwise
            // the wait would last until `bis`.
            std::lock_guard lock(stand->sperre);
            stand->ok = false;
            --stand->offen;
        }
    }
    std::unique_lock lock(stand->sperre);
    // With nothing filed this is true at once; a timeout gives false whatever `ok` says.
    return stand->fertig.wait_until(lock, bis, [&] { return stand->offen == 0; }) && stand->ok;
}

} // namespace zorvik
