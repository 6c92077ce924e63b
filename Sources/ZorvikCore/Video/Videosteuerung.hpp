#pragma once

// Pause, resume and cancel of one running video job. Other threads ask; the job calls pruefe() at its
// safe points, where it parks its own thread while paused and throws Abbruch once cancelled.

#include "Zorvik.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace zorvik {

class Videosteuerung final {
public:
    // `angehalten` runs on the job's thread each time the job really parks; it must hand any UI work to
    // the main thread itself.
    explicit Videosteuerung(std::function<void()> angehalten = [] {});
    Videosteuerung(const Videosteuerung&) = delete;
    Videosteuerung& operator=(const Videosteuerung&) = delete;

    void pausiere();
    void setzeFort();
    void brichAb();
    bool abgebrochen() const;

    // The job's work folder, recorded when the shrink creates it, so that a job cut off by the end of the
    // application can still have it removed.
    void setzeArbeitsordner(const Pfad& ordner);
    std::optional<Pfad> arbeitsordner() const;
    void raeumeAuf() const;

    // What became of the location of a film the shrink left as it was, recorded by the shrink for the
    // entry's text: why the rest stayed when the location went on its own, or that the location stays.
    void setzeSonstBelassen(const Ergebnis& warum);
    std::optional<Ergebnis> sonstBelassen() const;
    void setzeOrtBleibt();
    bool ortBleibt() const;

    // The check at a safe point: returns at once while running, parks while paused, throws Abbruch once
    // cancelled. Several threads may be parked at the same time.
    void pruefe();

private:
    // One parked pruefe() call; woken once, by setzeFort() or brichAb().
    struct Wartender {
        bool geweckt = false;
    };

    struct Lage {
        bool pausiert = false;
        bool abgebrochen = false;
        std::vector<Wartender*> warten;
        std::optional<Pfad> arbeitsordner;
        std::optional<Ergebnis> sonstBelassen;
        bool ortBleibt = false;
    };

    void weckeAlle(std::unique_lock<std::mutex>& sperre);

    mutable std::mutex mutex_;
    std::condition_variable wecker_;
    Lage lage_;
    const std::function<void()> angehalten_;
};

} // namespace zorvik
