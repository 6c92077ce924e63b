#pragma once

// Writes the final file of every re-encoded or location-stripped image: the candidate's compressed data
// unchanged, carrying the original's EXIF, XMP and IPTC in place of the candidate's, location removed on
// request from the primary image and from every further MPF image, and its absence verified. The tables of
// location tags (`Ort`) serve the video side as well.

#include "Zorvik.hpp"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <set>

namespace zorvik {

namespace Ort {
// The tag names of the EXIF GPS directory.
const std::set<QString>& gps();
// The XMP namespaces in which every name beginning with "GPS" is location.
const std::set<QString>& gpsNamensraeume();
// Namespace URI → location property names.
const std::map<QString, std::set<QString>>& xmp();
// Location items of movie metadata.
const std::set<QString>& quicktime();

inline const QString exifNs = QStringLiteral("http://ns.adobe.com/exif/1.0/");
inline const QString exifExNs = QStringLiteral("http://cipa.jp/exif/1.0/");
inline const QString photoshopNs = QStringLiteral("http://ns.adobe.com/photoshop/1.0/");
inline const QString iptcCoreNs = QStringLiteral("http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/");
inline const QString iptcExtNs = QStringLiteral("http://iptc.org/std/Iptc4xmpExt/2008-02-29/");
inline const QString droneNs = QStringLiteral("http://www.dji.com/drone-dji/1.0/");
} // namespace Ort

namespace Metadaten {

// An original's metadata, read once (through exiv2, or libheif for a HEIF file): the transfer, the motion
// film's check and the list of locations take it and do not parse the original again. Holds the bytes it
// was read from (shared, not copied). Reading never throws: an unreadable tree is the error of each use.
class Lesung {
public:
    explicit Lesung(const QByteArray& daten);
    const QByteArray& daten() const { return daten_; }

    struct Inhalt;
    const Inhalt& inhalt() const { return *inhalt_; }

private:
    QByteArray daten_;
    std::shared_ptr<const Inhalt> inhalt_;
};

// `von` the original, `auf` the image whose compressed data goes into `nach` (for a location-only
// rewrite the original itself), `ohneAufloesung` when the pixels were scaled (resolution and pixel
// dimension tags go, the orientation becomes upright). The result is built in memory from the bytes of
// `auf`, written to `nach` once and checked. Throws ZorvikFehler::Metadaten.
void uebertrage(const Pfad& von, const Pfad& auf, const Pfad& nach, bool positionEntfernen,
                bool ohneAufloesung);
// The same with the original's bytes (`vonDaten`, those of `von`) in memory already.
void uebertrage(const Pfad& von, const QByteArray& vonDaten, const Pfad& auf, const Pfad& nach,
                bool positionEntfernen, bool ohneAufloesung);
// The same with the original's metadata read already; returns the bytes written to `nach`.
QByteArray uebertrage(const Pfad& von, const Lesung& vonLesung, const Pfad& auf, const Pfad& nach,
                bool positionEntfernen, bool ohneAufloesung);

// The location entries of an image: "GPS", then "IPTC <dataset>", then the metadata paths
// ("exif:GPSLatitude", "Iptc4xmpExt:LocationCreated", …), then those of each further MPF image ("Bild 2:
// GPS", …). Throws metadaten(`unlesbar`) when unreadable, and metadaten(Grund::teilUngeprueft) for a
// further image no reader here understands that may state a place.
QStringList positionen(const Pfad& bild, const QString& unlesbar);
QStringList positionen(const QByteArray& bild, const QString& unlesbar);
QStringList positionen(const Lesung& bild, const QString& unlesbar);

// Throws metadaten("Position im Ergebnis: …") when the written image, or any further MPF image in it, still
// holds location data.
void pruefeOhnePosition(const Pfad& bild);
void pruefeOhnePosition(const QByteArray& bild);

// Why a motion photo cannot be written as a JPEG (`alsJPEG`) or another format without losing its film:
// its XMP announces a film the file does not hold, or the result could not carry it. None for every other
// file, and for one whose metadata cannot be read (the transfer tells that).
std::optional<QString> filmHindernis(const QByteArray& bild, bool alsJPEG);
std::optional<QString> filmHindernis(const Lesung& bild, bool alsJPEG);

// Whether the property `name` of namespace `namensraum` is location data.
bool istPosition(const QString& namensraum, const QString& name);

} // namespace Metadaten

} // namespace zorvik
