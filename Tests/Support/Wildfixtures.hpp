#pragma once

// Media files as users find them: tiny and odd-sized movies from every encoder, PNGs whose chunks lie
// about their length, cut-off and empty files of every format, and mutants of good files.

#include "Testordner.hpp"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace zorvik::test {

// White H.264 and HEVC movies (MP4 and MOV) of 1×1, 2×2, 3×3 and 1×1000 pixels, rotated ones and HEVC ones
// tagged HLG and HDR10, written below `ordner`.
std::vector<Pfad> winzigeFilme(const Pfad& ordner);

// A 1×1 PNG whose chunk of type `typ` claims `laenge` bytes that are not there. A text chunk of `fuellung`
// bytes before it makes the file as large as a file worth shrinking.
Pfad luegenderPNG(const Pfad& ziel, const char* typ, std::uint32_t laenge = 1'000'000'000,
                  qsizetype fuellung = 0);
// The chunk types a decoder reads into memory whole.
inline constexpr const char* luegendeBloecke[] = {"pCAL", "sPLT", "zTXt", "iTXt", "iCCP", "eXIf"};

// Good small files of every format the road reads: PNG, JPEG, HEIC, WebP, AVIF, MP4 (H.264), MOV (HEVC).
std::vector<Pfad> guteVorlagen(const Pfad& ordner);

// For every good file: an empty one and ones cut off inside the header and inside the data.
std::vector<Pfad> abgeschnitteneDateien(const Pfad& ordner);

// Mutants of `gut`: cut off at many points (densely near the start) and with single bytes flipped across the
// 320 bytes from `kopf`, where the lengths and types of its headers lie (a movie's header may be at its end).
std::vector<QByteArray> mutanten(const QByteArray& gut, qsizetype kopf = 0);

// The peak resident memory of this process and its waited-for children, in bytes.
std::int64_t hoechsterSpeicher();

} // namespace zorvik::test
