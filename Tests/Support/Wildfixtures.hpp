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

// A QuickTime movie whose header is compressed (`cmov`, zlib): it inflates to the movie's own header with
// a `free` box of `fuellung` zero bytes in it, which costs a few kB per megabyte on disk.
Pfad komprimierterFilm(const Pfad& ziel, std::uint64_t fuellung = 0);

// A PNG of one colour, `tiefe` (8 or 16) bits per channel, RGB or with `alpha` RGBA, written row by row:
// a few hundred kB on disk however many pixels it has.
Pfad einfarbigerPNG(const Pfad& ziel, int breite, int hoehe, int tiefe, bool alpha);

// An 8×8 PNG with `anzahl` short text chunks in front of its pixels.
Pfad geschwaetzigerPNG(const Pfad& ziel, int anzahl);

// A film of the test pattern with sound, both tracks encrypted with FFmpeg's common encryption options.
Pfad verschluesselterFilm(const Pfad& ziel);

// A film of 50 frames over 2 s (25 per second) whose movie and track time scales are 0.
Pfad filmOhneZeitskala(const Pfad& ziel);

// A camera JPEG worth a shrink with a stray FF 00 between two segments in front of its scan, which
// decoders step over.
Pfad jpegMitStreubytes(const Pfad& ziel);

// A JPEG below the size floor whose EXIF block cannot be read.
Pfad kleinesJpegMitKaputtemExif(const Pfad& ziel);

} // namespace zorvik::test
