#pragma once

// GPMF, an action camera's telemetry: a run of entries, each a four-letter key, a type byte, the size of one
// sample, their count (16 bits) and the data padded to four bytes; type 0 nests entries. It travels in a
// JPEG's APP6 segment and in a film's "gpmd" track. The GPS streams ("GPS5", "GPS9" and their companions
// "GPSU", "GPSF", "GPSP", …) state where the camera was; every other stream is the camera's own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorvik::GPMF {

// One GPS entry: where its key lies and its data [von, bis).
struct Eintrag {
    std::size_t schluessel = 0;
    std::size_t von = 0;
    std::size_t bis = 0;
};

// The GPS entries of `bytes`, nested ones included. A damaged run ends where it stops holding together.
std::vector<Eintrag> gpsEintraege(std::span<const std::uint8_t> bytes);

// The keys of those entries whose data still state something (not all zero), e.g. "GPS5".
std::vector<std::string> gpsMitDaten(std::span<const std::uint8_t> bytes);

// Overwrites the GPS entries in place: their data become zero and their key one that readers step over,
// so every size and the other streams stay. Returns how many were overwritten.
int tilge(std::span<std::uint8_t> bytes);

} // namespace zorvik::GPMF
