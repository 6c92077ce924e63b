#pragma once

// Location removal for HEIF files at the byte level: exiv2 cannot write HEIF, and re-muxing the file
// would risk everything else in it. The EXIF GPS directory is emptied and the XMP location properties are
// blanked with spaces, in place and at the same length; no other byte changes. Every size and offset comes
// from the file and is checked before use: what cannot be read with certainty is refused, never guessed.

#include "Zorvik.hpp"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <utility>

namespace zorvik::HeifOrt {

// Whether the bytes begin like a HEIF file: a file type box naming a HEIF brand (`heic`, `mif1`, `msf1`,
// `avif`, …) as its major brand or a compatible one. Whether its primary item decodes is libheif's to say.
bool istHeif(const Pfad& datei);
bool istHeif(const QByteArray& daten);

// Erases the location data of the HEIF file held in `datei` in place; the number of erased GPS entries
// and XMP properties. Throws ZorvikFehler::Metadaten("Datei nicht lesbar") on a structure it cannot
// follow safely, and `datei` stays as it was.
int tilge(QByteArray& datei);

// Where a motion photo made as HEIF keeps its film: the payload [von, bis) of its top-level `mpvd` box.
// None without one; throws like `tilge` on a top level it cannot follow or with more than one such box.
std::optional<std::pair<std::int64_t, std::int64_t>> filmkiste(const QByteArray& datei);

// Writes `nach` (a new file) as `von` without location data; throws like `tilge`.
int schreibeOhneOrt(const Pfad& von, const Pfad& nach);
// The same from the file's bytes in memory.
int schreibeOhneOrt(const QByteArray& von, const Pfad& nach);

} // namespace zorvik::HeifOrt
