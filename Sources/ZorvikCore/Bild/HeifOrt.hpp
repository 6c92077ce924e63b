#pragma once

// Location removal for HEIF files at the byte level: exiv2 cannot write HEIF, and re-muxing the file
// would risk everything else in it. The EXIF GPS directory is emptied and the XMP location properties are
// blanked with spaces, in place and at the same length; no other byte changes. Every size and offset comes
// from the file and is checked before use: what cannot be read with certainty is refused, never guessed.

#include "Zorvik.hpp"

#include <QByteArray>

namespace zorvik::HeifOrt {

// Whether the bytes begin like a HEIF file (brand check of the file type box).
bool istHeif(const Pfad& datei);
bool istHeif(const QByteArray& daten);

// Erases the location data of the HEIF file held in `datei` in place; the number of erased GPS entries
// and XMP properties. Throws ZorvikFehler::Metadaten("Datei nicht lesbar") on a structure it cannot
// follow safely, and `datei` stays as it was.
int tilge(QByteArray& datei);

// Writes `nach` (a new file) as `von` without location data; throws like `tilge`.
int schreibeOhneOrt(const Pfad& von, const Pfad& nach);
// The same from the file's bytes in memory.
int schreibeOhneOrt(const QByteArray& von, const Pfad& nach);

} // namespace zorvik::HeifOrt
