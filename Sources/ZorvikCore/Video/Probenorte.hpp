#pragma once

// Where the samples of a film's telemetry tracks lie in the file. A film written in one piece lists them in
// the movie header's sample tables; a fragmented one (a camera or a recorder that writes as it films, or
// `empty_moov` output) lists them in its movie fragments, one `traf` per track and fragment, each with its
// runs (`trun`) of sample sizes behind a base offset. Both are read, every count and size checked against
// the bytes that state it before it is used: the file may come from anywhere.

#include "Behaelter.hpp"
#include "Video/Kisten.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorvik::Video {

// One sample: its offset in the file and its size.
struct Probe {
    std::uint64_t ort = 0;
    std::size_t groesse = 0;
    bool operator==(const Probe&) const = default;
};

// Far more samples than hours of telemetry have; and one sample stays far below this.
inline constexpr std::size_t hoechstProben = 1u << 20;
inline constexpr std::size_t hoechstProbe = 16u << 20;

// The samples of every telemetry track ("gpmd") of the film whose movie header `moov` holds (its payload
// is `inhalt`), first those of the header's tables, then those of each fragment in file order. `lies`
// reads the film of `laenge` bytes, for its fragments. None when a table or fragment that belongs to a
// telemetry track does not hold together: what it states cannot be known. A film without a telemetry
// track never has its fragments read.
std::optional<std::vector<Probe>> telemetrieProben(std::span<const std::uint8_t> moov, Bereich inhalt,
                                                   const Behaelter::Leser& lies, std::uint64_t laenge);

} // namespace zorvik::Video
