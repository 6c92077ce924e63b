#pragma once

// What the metadata code shares between its parts (reading and transfer, location, motion film, MPF,
// extended XMP). Only those files include it.

#include "Bild/Metadaten.hpp"
#include "Bild/XmpErweiterung.hpp"
#include "Gruende.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace zorvik::Metadaten {

namespace intern {

[[noreturn]] void fehler(const QString& text);

// A phone's motion photo: the picture's XMP says that a film follows it in the file, and where.
inline const QString kameraNs = QStringLiteral("http://ns.google.com/photos/1.0/camera/");
inline const QString behaelterNs = QStringLiteral("http://ns.google.com/photos/1.0/container/");
inline const QString eintragNs = QStringLiteral("http://ns.google.com/photos/1.0/container/item/");

// Where the main XMP names the GUID of its extended XMP.
inline const QString notizNs = QStringLiteral("http://ns.adobe.com/xmp/note/");

inline const QString filmFehlt = QString::fromUtf8(Grund::filmFehlt);
inline const QString teilUngeprueft = QString::fromUtf8(Grund::teilUngeprueft);
inline const QString filmBleibt = QString::fromUtf8(Grund::filmBleibt);
inline const QString mpfNichtGeschrieben = QString::fromUtf8(Grund::mpfNichtGeschrieben);

// exiv2 0.27's XMP toolkit keeps global state without locks: every use goes through this one lock.
std::unique_lock<std::mutex> exiv2();

struct Baum {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
};

// Why a tree could not be read: the file does not open as an image exiv2 or libheif takes, or its metadata
// do not parse.
enum class Lesefehler { keiner, nichtOffen, nichtLesbar };

// The original's tree: through exiv2, or libheif for HEIF files; none, with the reason, when neither reads
// it. A HEIF file that libheif refuses is never handed on. Under the exiv2 lock.
std::optional<Baum> liesBaumOderNicht(const QByteArray& d, Lesefehler& warum);

// The tree of a reading; throws `nichtOffen` or `nichtLesbar` when there is none.
const Baum& baumVon(const Lesung& l, const QString& nichtOffen, const QString& nichtLesbar);

// An EXIF entry of a type TIFF does not define is dropped before a tree is written back.
void ohneKaputteEintraege(Exiv2::ExifData& exif);

// Location.
// One step of an XMP key's path.
struct Teil {
    QString ns;
    QString praefix;
    QString name;
};
std::vector<Teil> teile(const Exiv2::Xmpdatum& d);
// The path of an XMP datum up to its first location step, or none.
std::optional<QString> positionsPfad(const Exiv2::Xmpdatum& d);
bool istIptcOrt(const std::string& schluessel);
Baum ohnePosition(const Baum& ein);
// Whether a tree states a position anywhere exiv2 shows it.
bool hatPosition(const Baum& b);

// Motion film.
// What a motion photo's XMP says about its film: the older offset from the file's end, and the newer
// directory of items, each with its length (and padding) in the order they follow each other.
struct Filmangaben {
    bool behauptet = false;
    std::optional<std::int64_t> abstand; // MicroVideoOffset
    struct Eintrag {
        QString mime;
        QString semantik;
        std::int64_t laenge = 0;
        std::int64_t polster = 0;
    };
    std::map<int, Eintrag> verzeichnis;
    std::optional<std::int64_t> kiste; // a HEIF film box's payload, to the file's end
    // The first item that is a film, and the bytes from its beginning to the file's end.
    std::optional<int> filmEintrag() const {
        for (const auto& [i, e] : verzeichnis)
            if (e.mime.startsWith(QLatin1String("video/")) || e.semantik == QLatin1String("MotionPhoto"))
                return i;
        return std::nullopt;
    }
};

// See the definitions.
Filmangaben filmangaben(const Exiv2::XmpData& xmp, const QByteArray& d);
std::optional<std::int64_t> filmLaenge(const Filmangaben& a, const QByteArray& d);
void setzeFilmangaben(Exiv2::XmpData& xmp, const Filmangaben& a, std::int64_t laenge, bool jpeg);
void haengeFilmAn(const QByteArray& vonDaten, std::int64_t laenge, QByteArray& neu, bool jpeg,
                  bool positionEntfernen);

// MPF: a file whose further images lost their positions, the index pointing at them as they now are.
// Caller holds the exiv2 lock.
QByteArray ohnePositionInWeiterenBildern(const QByteArray& d);

// Extended XMP.
std::vector<XmpErweiterung::Einheit> erweiterungen(const QByteArray& d);
QStringList erweiterungsPositionen(const XmpErweiterung::Einheit& e, Exiv2::XmpData* xmp = nullptr);
QByteArray erweiterungFuer(const QByteArray& vonDaten, bool positionEntfernen, Exiv2::XmpData& haupt);

} // namespace intern

struct Lesung::Inhalt {
    std::optional<intern::Baum> baum;
    intern::Lesefehler warum = intern::Lesefehler::keiner;
};

} // namespace zorvik::Metadaten
