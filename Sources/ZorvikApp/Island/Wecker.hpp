#pragma once

// Timers the overlay controller runs (fade-out, thumbnail deadline), behind a seam so tests replay event
// scripts on virtual time. A timer lives as long as its mark: dropping the mark cancels it.

#include <QObject>

#include <functional>
#include <memory>

namespace zorvik {

struct Wecker {
    using Marke = std::shared_ptr<void>;
    // Calls `tu` on the main thread after `sekunden`, unless the mark is gone by then.
    std::function<Marke(double sekunden, std::function<void()> tu)> nach;

    // Qt's precise single-shot timers.
    static Wecker echt();
};

} // namespace zorvik
