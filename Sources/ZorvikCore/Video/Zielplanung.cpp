/*
 * Plans the video bit rate for a target file size, aiming at nine tenths of it, and rescales the
 * rate from the size a pass really produced.
 */
#include "Video/Zielplanung.hpp"

#include <algorithm>
#include <cmath>

namespace zorvik::Video {

std::int64_t ganzeRate(double rate) {
    if (std::isnan(rate))
        return 0;
    if (std::isinf(rate))
        return rate > 0 ? hoechstDatenrate : 0;
    // Clamped before the cast, since converting a double beyond the integer's range is undefined.
    return static_cast<std::int64_t>(std::clamp(rate, 0.0, static_cast<double>(hoechstDatenrate)));
}

// For 10,000,000 bytes, 60 seconds and 128,000 for the other tracks: 1,200,000 in total, leaving
// 1,072,000.
std::int64_t datenrate(std::int64_t zielBytes, double dauer, std::int64_t uebrige) {
    if (!(dauer > 0) || !std::isfinite(dauer) || zielBytes < 1)
        return mindestDatenrate;
    // The order of the operations is kept on purpose: the rates must come out the same on every run.
    const double x = static_cast<double>(zielBytes) * 8.0 * reserve / dauer;
    const std::int64_t c = ganzeRate(x);
    const std::int64_t d = std::clamp<std::int64_t>(uebrige, 0, hoechstDatenrate);
    return std::max(c - d, mindestDatenrate);
}

std::int64_t korrigiert(std::int64_t rate, std::int64_t zielBytes, std::int64_t istBytes) {
    if (istBytes < 1 || zielBytes < 1)
        return std::max(rate, mindestDatenrate);
    // A pass at 1,000,000 giving 12,500,000 bytes against 10,000,000 continues at 720,000.
    const double x =
        static_cast<double>(rate) * static_cast<double>(zielBytes) / static_cast<double>(istBytes) * reserve;
    if (!std::isfinite(x))
        return x > 0 ? hoechstDatenrate : mindestDatenrate;
    return std::max(ganzeRate(x), mindestDatenrate);
}

} // namespace zorvik::Video
