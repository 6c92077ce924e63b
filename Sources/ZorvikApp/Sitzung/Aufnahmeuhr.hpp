#pragma once

// A running recording's clock: where its film begins on the monotonic clock, from which the island reads
// how long the recording has run. The wall clock never enters it, so a clock set forward or back while
// recording (after a resume, at the first time sync) changes nothing the user sees.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace zorvik {

class Aufnahmeuhr {
public:
    // CLOCK_MONOTONIC, the clock libav's relative time and the recorder's stamps count on.
    using Uhr = std::chrono::steady_clock;

    // Not running yet: the film's first picture is not on disk.
    Aufnahmeuhr() = default;
    explicit Aufnahmeuhr(Uhr::time_point beginn) : beginn_(beginn) {}
    // From microseconds on the monotonic clock, as the recorder stamps its pictures and sound.
    static Aufnahmeuhr abMikrosekunden(std::int64_t monoton) {
        return Aufnahmeuhr(
            Uhr::time_point(std::chrono::duration_cast<Uhr::duration>(std::chrono::microseconds(monoton))));
    }

    bool laeuft() const { return beginn_.has_value(); }
    std::optional<Uhr::time_point> beginn() const { return beginn_; }
    // How long the film has run at `jetzt`, in milliseconds; 0 before it began and while it is not running.
    std::int64_t vergangenMs(Uhr::time_point jetzt = Uhr::now()) const {
        if (!beginn_)
            return 0;
        return std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(jetzt - *beginn_).count());
    }
    // The start in milliseconds on the monotonic clock, for the log.
    std::int64_t beginnMs() const {
        return beginn_ ? std::chrono::duration_cast<std::chrono::milliseconds>(beginn_->time_since_epoch())
                             .count()
                       : 0;
    }

    bool operator==(const Aufnahmeuhr&) const = default;

private:
    std::optional<Uhr::time_point> beginn_;
};

} // namespace zorvik
