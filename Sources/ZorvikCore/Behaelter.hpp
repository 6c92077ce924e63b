#pragma once

// The cheap look at a media file's container before any decoder sees it: PNG chunks, JPEG segments in front
// of the first scan, ISO-BMFF boxes (HEIC, AVIF, MP4, MOV) and RIFF chunks (WebP) must lie inside the file,
// in the order their format requires, and claim no more than a decoder should ever hold. Only the headers are
// read, never the data between them. Decoders take a length from the file at its word and allocate it
// before they find out that the bytes are not there: a 57-byte PNG can cost a gigabyte per read.

#include "Zorvik.hpp"

#include <QByteArray>

#include <cstdint>

namespace zorvik::Behaelter {

// Past this a metadata chunk or segment is refused: decoders keep each one whole in memory. Image data
// (PNG IDAT, media data boxes) may be as long as the file.
inline constexpr std::int64_t hoechstMetadaten = 64 << 20;

// Whether the container holds together. An empty file never does; formats without a cheap check pass.
bool stimmig(const QByteArray& daten);
// How the file may end: a recording whose writer died ends in a box cut off in the middle, which the
// recovery of such a recording reads up to the cut.
enum class Ende { ganz, abgeschnitten };

// The same for a file, read header by header; a file that cannot be opened does not hold together.
bool stimmig(const Pfad& datei, Ende ende = Ende::ganz);

} // namespace zorvik::Behaelter
