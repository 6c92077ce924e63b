/*
 * Carries pause and cancel requests from other threads to the job through one state under one
 * mutex. The job polls it in pruefe(), which, while paused, lists a record from its own stack and
 * sleeps until a resume or cancel marks it. Cancelling is final: nothing here resets the flag, and
 * later pauses are ignored.
 */
#include "Video/Videosteuerung.hpp"

#include "Werkzeug/Arbeiter.hpp"

#include <filesystem>

namespace zorvik {

Videosteuerung::Videosteuerung(std::function<void()> angehalten) : angehalten_(std::move(angehalten)) {}

void Videosteuerung::pausiere() {
    std::lock_guard sperre(mutex_);
    if (!lage_.abgebrochen)
        lage_.pausiert = true;
}

// Expects the lock held and returns with it released. The list is emptied under the lock because
// its pointers lead into the stacks of parked pruefe() calls, which may return once marked.
void Videosteuerung::weckeAlle(std::unique_lock<std::mutex>& sperre) {
    const bool jemand = !lage_.warten.empty();
    for (Wartender* w : lage_.warten)
        w->geweckt = true;
    lage_.warten.clear();
    sperre.unlock();
    // Woken outside the lock: each waiter re-takes it to see its flag.
    if (jemand)
        wecker_.notify_all();
}

void Videosteuerung::setzeFort() {
    std::unique_lock sperre(mutex_);
    lage_.pausiert = false;
    weckeAlle(sperre);
}

void Videosteuerung::brichAb() {
    std::unique_lock sperre(mutex_);
    lage_.abgebrochen = true;
    weckeAlle(sperre);
}

bool Videosteuerung::abgebrochen() const {
    std::lock_guard sperre(mutex_);
    return lage_.abgebrochen;
}

void Videosteuerung::setzeArbeitsordner(const Pfad& ordner) {
    std::lock_guard sperre(mutex_);
    lage_.arbeitsordner = ordner;
}

std::optional<Pfad> Videosteuerung::arbeitsordner() const {
    std::lock_guard sperre(mutex_);
    return lage_.arbeitsordner;
}

void Videosteuerung::setzeSonstBelassen(const Ergebnis& warum) {
    std::lock_guard sperre(mutex_);
    lage_.sonstBelassen = warum;
}

std::optional<Ergebnis> Videosteuerung::sonstBelassen() const {
    std::lock_guard sperre(mutex_);
    return lage_.sonstBelassen;
}

void Videosteuerung::setzeOrtBleibt() {
    std::lock_guard sperre(mutex_);
    lage_.ortBleibt = true;
}

bool Videosteuerung::ortBleibt() const {
    std::lock_guard sperre(mutex_);
    return lage_.ortBleibt;
}

void Videosteuerung::raeumeAuf() const {
    const auto ordner = arbeitsordner();
    if (!ordner)
        return;
    // Removal is best effort: errors land in a code that is ignored, so a leftover folder does not
    // throw.
    std::error_code egal;
    std::filesystem::remove_all(*ordner, egal);
}

void Videosteuerung::pruefe() {
    for (;;) {
        {
            std::lock_guard sperre(mutex_);
            if (lage_.abgebrochen)
                throw Abbruch();
            if (!lage_.pausiert)
                return;
        }
        Wartender ich;
        std::unique_lock sperre(mutex_);
        if (!lage_.pausiert || lage_.abgebrochen)
            continue; // lifted or cancelled meanwhile: look again without parking
        // Listed before the lock is dropped, so a resume arriving during the callback still marks
        // this record and the wait below ends at once.
        lage_.warten.push_back(&ich);
        sperre.unlock();
        angehalten_();
        // Parked for as long as the user likes: queued work may have this thread's place meanwhile.
        const Arbeiter::Beiseite beiseite;
        sperre.lock();
        // Waits for its own mark, not for the pause to end: after a resume quickly followed by a
        // new pause it still wakes, loops and parks afresh.
        wecker_.wait(sperre, [&] { return ich.geweckt; });
    }
}

} // namespace zorvik
