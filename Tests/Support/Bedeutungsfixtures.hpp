#pragma once

// Pictures whose meaning lies outside their pixels, made at test time: a phone's motion photo, a thermal
// camera's JPEG with its own GPS record, a camera JPEG with a broken EXIF entry, a PNG that describes its
// colours, and how a colour-managed viewer shows a PNG.

#include "Zorvik.hpp"

#include <QByteArray>
#include <QImage>

#include <cstdint>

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

} // namespace zorvik::test::bedeutung
