#pragma once

// The cheap look at a media file's container before any decoder sees it: PNG chunks, JPEG segments in front
// of the first scan, ISO-BMFF boxes (HEIC, AVIF, MP4, MOV) and RIFF chunks (WebP) must lie inside the file,
// in the order their format requires, and claim no more than a decoder should ever hold. Only the headers are
// read, never the data between them. Decoders take a length from the file at its word and allocate it
// before they find out that the bytes are not there: a 57-byte PNG can cost a gigabyte per read.
//
// Also the one reader of ISO-BMFF box headers: this check and the movie header readers of the video path
// walk boxes with it, so that both take every size field the same way.

#include "Zorvik.hpp"

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace zorvik::Behaelter {

// Past this a metadata chunk or segment is refused: decoders keep each one whole in memory. Image data
// (PNG IDAT, media data boxes) may be as long as the file. It also bounds all of a PNG's ancillary chunks
// together.
inline constexpr std::int64_t hoechstMetadaten = 64 << 20;
// More ancillary chunks than this in one PNG are no picture's metadata; decoders and encoders keep a list
// of them, some growing it one chunk at a time. Animation frames are picture data and do not count.
inline constexpr int hoechstZusatzbloecke = 4096;
// The largest movie header a compressed one (`cmov`) may inflate to: the demuxer holds it whole and reads
// it as it is. Real compressed headers inflate to a few hundred kB; a small file can state a gigabyte.
inline constexpr std::uint64_t hoechstKomprimierterKopf = 16ull << 20;

// Whether the container holds together. An empty file never does; formats without a cheap check pass.
bool stimmig(const QByteArray& daten);
// How the file may end: a recording whose writer died ends in a box cut off in the middle, which the
// recovery of such a recording reads up to the cut.
enum class Ende { ganz, abgeschnitten };

// The same for a file, read header by header; a file that cannot be opened does not hold together.
bool stimmig(const Pfad& datei, Ende ende = Ende::ganz);
// Whether an open regular file is a QuickTime or ISO-BMFF movie, boxes from its first byte on, and holds
// together. A playlist, a concat script, a transport stream or any other container is none.
bool stimmigerFilm(int fd, Ende ende = Ende::ganz);

// Reads up to `anzahl` bytes at `ort` into `ziel` and returns how many it read: fewer only where the
// bytes end (or cannot be read).
using Leser = std::function<std::size_t(std::uint64_t ort, unsigned char* ziel, std::size_t anzahl)>;
Leser leserFuer(std::span<const std::uint8_t> bytes);
Leser leserFuer(int fd);

// One box header. Sizes include the header.
struct Kiste {
    std::array<unsigned char, 4> art{};
    std::uint64_t ort = 0;
    std::uint64_t groesse = 0;
    std::uint64_t kopf = 0; // 8, or 16 with a 64-bit size
    bool ist(const char* typ) const;
};

// Where a box is read: the file's own level knows 64-bit sizes and size 0 (to the end); inside a box only
// 32-bit sizes are understood.
enum class Ebene { oben, innen };

// What stands at a position of a level.
enum class Lage {
    kiste,      // a box that lies inside the level
    ende,       // fewer than 8 bytes are left: the level is over
    keineKiste, // a size below the header (inside: also 0), which no box can have
    kaputt,     // a 64-bit size where none may be, or one below its own 16 bytes
    zuLang,     // a box that runs past the end of the level
};
struct Kistenkopf {
    Lage lage = Lage::ende;
    Kiste kiste; // with `zuLang` the box as it claims to be
};

// The box header at `ort` of a level that ends at `bis`; reads at most 16 bytes.
Kistenkopf kisteBei(const Leser& lies, std::uint64_t ort, std::uint64_t bis, Ebene ebene);

// Whether what stands at a film's top level behind its movie header is a tail: stray bytes that players
// never read, left out of every check and of every result. A header of a box a film holds at its top level,
// or one of four type letters that lies whole inside the file, is a box and must hold together.
bool istNachlauf(const Kistenkopf& k);

} // namespace zorvik::Behaelter
