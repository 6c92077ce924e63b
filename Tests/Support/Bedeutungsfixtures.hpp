#pragma once

// Pictures whose meaning lies outside their pixels, made at test time: a phone's motion photo, a thermal
// camera's JPEG with its own GPS record, a camera JPEG with a broken EXIF entry, a PNG that describes its
// colours, and how a colour-managed viewer shows a PNG.

#include "Zorvik.hpp"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <vector>

namespace zorvik::test::bedeutung {

// A JPEG photo at `qualitaet` followed by a short MP4 film (returned in `film`), announced by XMP of both
// kinds: the older MicroVideoOffset and the directory of items with the film's length. The film may state
// where it was taken: in an ISO "loci" box, or as a QuickTime film in a "©xyz" item.
enum class Filmort { keiner, loci, xyz };
Pfad bewegtfoto(const Pfad& ziel, int qualitaet, QByteArray* film = nullptr, Filmort ort = Filmort::keiner);

// A phone's HDR motion photo: a JPEG photo at quality 95 with a GPS position in its EXIF, an ICC profile and
// an MPF gain map (`karte`), then the film. The XMP directory lists the primary, the gain map and the film with their lengths.
Pfad hdrBewegtfoto(const Pfad& ziel, QByteArray* film = nullptr, QByteArray* karte = nullptr);

// A phone's HEIC motion photo: a camera HEIC (EXIF with GPS, Display P3) with the same XMP, then the film in
// an "mpvd" box. The film may state where it was taken; the XMP's lengths may count the box header too
// (`xmpStimmt` false), so that they lead to no film.
Pfad heicBewegtfoto(const Pfad& ziel, QByteArray* film = nullptr, Filmort ort = Filmort::keiner,
                    bool xmpStimmt = true);

// The film a motion photo's XMP points at, by the offset (`verzeichnis` false) or by the directory's item
// lengths; empty when the XMP names none or points outside the file.
QByteArray filmNachXmp(const Pfad& datei, bool verzeichnis);

// A thermal camera's "FLIR" APP1 segment: a record of 64 thermal bytes (0x5A), then `gpsEintraege`
// directory entries of its GPS receiver, each pointing at one GPS record of `gpsLaenge` bytes.
QByteArray flirSegment(int gpsEintraege = 1, std::uint32_t gpsLaenge = 0x68);

// A photo with GPS in EXIF, in XMP and in a thermal camera's "FLIR" APP1 record.
Pfad fotoMitFlirGps(const Pfad& ziel);

// A photo whose EXIF IFD0 holds make, model, date and a GPS position, then an entry of an undefined type
// that belongs before them by its tag.
Pfad fotoMitKaputtemEintrag(const Pfad& ziel);

// A noisy PNG of 64 colours in Display P3, described by cICP, cHRM and gAMA.
Pfad pngMitFarbbeschreibung(const Pfad& ziel);

// The PNG as a colour-managed viewer shows it on an sRGB screen: its iCCP, or its cHRM and gAMA, or sRGB.
QImage wieGezeigt(const Pfad& png);

// The chunks of a PNG's type in front of its image data, each whole (length, type, data, CRC).
QByteArray pngChunk(const Pfad& png, const char* art);

// A phone's portrait: a JPEG photo at `qualitaet` whose extended XMP holds its depth image (`tiefe`, a noisy
// PNG of about 112 KB, as GDepth:Data) over two APP1 segments, the second of which holds "GPS" in its
// base64 data. With `ort` the photo states a position in its EXIF and, inside the extended XMP, in
// exif:GPSLatitude and exif:GPSLongitude.
Pfad tiefenfoto(const Pfad& ziel, int qualitaet, bool ort, QByteArray* tiefe = nullptr);

// The segments of a portrait's depth image: the main XMP segment naming the unit, then the extended XMP
// segments of its `tiefe` (with `ort`, a position beside it).
QByteArray tiefenSegmente(const QByteArray& tiefe, bool ort);

// A noisy PNG of about 112 KB whose base64 form ends in "GPS".
QByteArray tiefenbild();

// An HDR photo at `qualitaet` with a GPS position in its EXIF and an MPF gain map (`karte`), with a
// camera maker's APP4 segment (`block`, "GPS" among its bytes) and a portrait's extended XMP with a
// position between the MPF index and the image data; the index points at the gain map.
Pfad mpfMitHerstellerblock(const Pfad& ziel, int qualitaet, QByteArray* karte, QByteArray* block,
                           QByteArray* tiefe);

// The images an MPF index points at, after the primary: each the bytes at its offset and of its size.
std::vector<QByteArray> mpfBilder(const Pfad& jpeg);

// A photo as a PNG of `breite`×`hoehe` whose eXIf chunk says orientation `ausrichtung`.
Pfad pngMitAusrichtung(const Pfad& ziel, int breite, int hoehe, int ausrichtung);

// The same PNG with its EXIF in a "Raw profile type exif" text chunk, as some converters write it, in place
// of the eXIf chunk.
Pfad pngMitExifAlsText(const Pfad& ziel, int breite, int hoehe, int ausrichtung);

} // namespace zorvik::test::bedeutung
