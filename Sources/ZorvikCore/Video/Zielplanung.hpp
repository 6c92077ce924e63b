#pragma once

// Bit-rate planning of the target-size encode: the rate of the first pass and its correction after a
// pass that came out too large.

#include <cstdint>

namespace zorvik::Video {

inline constexpr std::int64_t mindestDatenrate = 100000;
inline constexpr double reserve = 0.9;
inline constexpr int durchgaenge = 3;
inline constexpr std::int64_t hoechstDatenrate = 2147483647;

// Video bit rate for a file of `zielBytes` lasting `dauer` seconds whose other tracks need `uebrige`
// bits per second together; never below `mindestDatenrate`.
std::int64_t datenrate(std::int64_t zielBytes, double dauer, std::int64_t uebrige);

// The next pass's rate after `rate` produced `istBytes` against a target of `zielBytes`.
std::int64_t korrigiert(std::int64_t rate, std::int64_t zielBytes, std::int64_t istBytes);

// A summed bit rate as a whole number: +inf gives the upper clamp, NaN and -inf give 0.
std::int64_t ganzeRate(double rate);

} // namespace zorvik::Video
