#pragma once

// Images for the image road, made at test time with libvips, exiftool and ffmpeg.

#include "Zorvik.hpp"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>

namespace zorvik::test::bildweg {

// Screenshot-like PNG: flat panels, a few lines of text, a colour bar; `dpi` goes into pHYs.
Pfad bildschirmPNG(const Pfad& ziel, int breite, int hoehe, double dpi = 72.0);

// Camera-like JPEG: smooth gradients with fine grain, at the given quality, 4:2:0 unless `voll`.
Pfad fotoJPEG(const Pfad& ziel, int breite, int hoehe, int qualitaet, bool voll = false);

// WebP, HEIC or AVIF of a small picture; with `transparent` a soft alpha edge.
Pfad webp(const Pfad& ziel, int breite, int hoehe, bool transparent);
Pfad heif(const Pfad& ziel, int breite, int hoehe, bool transparent = false);

// An AVIF whose colours are described by numbers only (nclx): BT.2020 primaries with the PQ (`pq`) or
// the HLG transfer function, as HDR photos carry them.
Pfad hdrAvif(const Pfad& ziel, int breite, int hoehe, bool pq = true);

// An animated PNG with two frames.
Pfad apng(const Pfad& ziel);

// A valid uncompressed PNG of flat colour, padded with a private chunk to exactly `bytes` bytes (at least a
// few hundred).
Pfad pngMitGroesse(const Pfad& ziel, std::int64_t bytes);

// A 16-bit RGB PNG whose middle row names a filter type that does not exist: libpng stops there with
// "bad adaptive filter value", libvips reads the picture on with a warning.
Pfad png16MitFilterfehler(const Pfad& ziel, int breite, int hoehe);

// Writes GPS coordinates into the file (EXIF, and XMP for formats exiftool writes that way).
void setzeGPS(const Pfad& datei);
// Location tags exiftool sees in the file ("GPSLatitude", …); empty when there are none.
QStringList gpsTags(const Pfad& datei);

// An RGB PNG of noise whose three channels differ (Gaussian, around mid-grey), seeded: millions of
// colours, pngquant's costliest input.
Pfad rauschPNG(const Pfad& ziel, int breite, int hoehe);

// A PNG of black pixels (RGB16 or GREY16 with `sechzehnBit`), written by libvips row by row: a few
// hundred KB for hundreds of megapixels.
Pfad schwarzesPNG(const Pfad& ziel, int breite, int hoehe, int baender, bool sechzehnBit = false);

// A legal grey PNG one pixel wide and 200,000,000 rows high, of about 2.5 MB, which libpng refuses to
// decode.
Pfad hohesPNG(const Pfad& ziel);

// An RGB PNG whose IHDR claims `breite` × `hoehe` pixels while its data holds a few KB.
Pfad luegendesPNG(const Pfad& ziel, int breite, int hoehe);

// A lossless WebP of transparent black pixels (at most 16384 a side) in a few dozen bytes: every prefix
// code has one symbol, so the pixels take no bits at all.
// Padded with zero bytes behind its code to `mindestens` bytes, it is as large as a real picture's file.
Pfad leeresWebP(const Pfad& ziel, int breite, int hoehe, std::int64_t mindestens = 0);

// A photo as a phone or a camera writes it: the camera-like picture at quality `qualitaet`, 4:2:0 unless
// `voll`, with standard Huffman tables unless `optimiert` (as a phone's encoder writes them), a Display P3
// profile, EXIF with the orientation `ausrichtung` (1 to 8), a copyright and GPS coordinates.
Pfad kamerafoto(const Pfad& ziel, int breite, int hoehe, int qualitaet, bool voll, bool optimiert,
                int ausrichtung);
// The same picture as a HEIC, with the profile, the EXIF of the photo and `xmp` (a packet) if given.
Pfad kameraHeic(const Pfad& ziel, int breite, int hoehe, int ausrichtung, const QByteArray& xmp = {});
// A full-page screenshot of a text page: lines of text from top to bottom on white, 2× scale.
Pfad textseite(const Pfad& ziel, int breite, int hoehe);

// A copy of a large fixture made once for all tests of the build: `mache` writes it into a shared folder
// of the build the first time (under a lock, so parallel tests make it once), later calls copy it.
Pfad ausVorrat(const std::string& name, const Pfad& ziel, const std::function<void(const Pfad&)>& mache);

// Width and height of an image as libvips reads it (upright as stored).
std::pair<int, int> masse(const Pfad& datei);

// Every file below the folder (recursively), for "nothing left behind" checks.
QStringList inhalt(const Pfad& ordner);

} // namespace zorvik::test::bildweg

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* aus) {
    *aus << '"' << text.toStdString() << '"';
}
