#include "Bild/Metadaten.hpp"

#include "Behaelter.hpp"
#include "Gruende.hpp"
#include "Bild/Bytes.hpp"
#include "Bild/HeifOrt.hpp"
#include "Bild/Herstellerbloecke.hpp"
#include "Bild/JPEG.hpp"
#include "Bild/PNGFarbe.hpp"
#include "Bild/XmpErweiterung.hpp"
#include "Video/Kisten.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <mutex>
#include <vector>

namespace zorvik {

namespace Ort {

const std::set<QString>& gps() {
    static const std::set<QString> namen{"GPSVersionID",       "GPSLatitudeRef",
                                         "GPSLatitude",        "GPSLongitudeRef",
                                         "GPSLongitude",       "GPSAltitudeRef",
                                         "GPSAltitude",        "GPSTimeStamp",
                                         "GPSSatellites",      "GPSStatus",
                                         "GPSMeasureMode",     "GPSDOP",
                                         "GPSSpeedRef",        "GPSSpeed",
                                         "GPSTrackRef",        "GPSTrack",
                                         "GPSImgDirectionRef", "GPSImgDirection",
                                         "GPSMapDatum",        "GPSDestLatitudeRef",
                                         "GPSDestLatitude",    "GPSDestLongitudeRef",
                                         "GPSDestLongitude",   "GPSDestBearingRef",
                                         "GPSDestBearing",     "GPSDestDistanceRef",
                                         "GPSDestDistance",    "GPSProcessingMethod",
                                         "GPSAreaInformation", "GPSDateStamp",
                                         "GPSDifferential",    "GPSHPositioningError"};
    return namen;
}

const std::set<QString>& gpsNamensraeume() {
    static const std::set<QString> raeume{exifNs, exifExNs};
    return raeume;
}

const std::map<QString, std::set<QString>>& xmp() {
    static const std::map<QString, std::set<QString>> tabelle{
        {exifNs, gps()},
        {exifExNs, gps()},
        {photoshopNs, {"City", "State", "Country"}},
        {iptcCoreNs, {"Location", "CountryCode"}},
        {iptcExtNs, {"LocationCreated", "LocationShown"}},
        {droneNs, {"GpsLatitude", "GpsLongitude", "GpsLongtitude", "AbsoluteAltitude", "RelativeAltitude"}},
    };
    return tabelle;
}

const std::set<QString>& quicktime() {
    static const std::set<QString> kennungen{"udta/%A9xyz", "uiso/loci", "udta/loci", "common/location"};
    return kennungen;
}

} // namespace Ort

namespace Metadaten {

namespace {

[[noreturn]] void fehler(const QString& text) {
    throw ZorvikFehler(ZorvikFehler::Metadaten{text});
}

// A phone's motion photo: the picture's XMP says that a film follows it in the file, and where.
const QString kameraNs = QStringLiteral("http://ns.google.com/photos/1.0/camera/");
const QString behaelterNs = QStringLiteral("http://ns.google.com/photos/1.0/container/");
const QString eintragNs = QStringLiteral("http://ns.google.com/photos/1.0/container/item/");

// Where the main XMP names the GUID of its extended XMP.
const QString notizNs = QStringLiteral("http://ns.adobe.com/xmp/note/");

const QString filmFehlt = QString::fromUtf8(Grund::filmFehlt);
const QString teilUngeprueft = QString::fromUtf8(Grund::teilUngeprueft);
const QString filmBleibt = QString::fromUtf8(Grund::filmBleibt);

// exiv2 0.27's XMP toolkit keeps global state without locks: every use goes through this one lock.
std::unique_lock<std::mutex> exiv2() {
    static std::mutex sperre;
    static std::once_flag einmal;
    std::call_once(einmal, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        Exiv2::XmpProperties::registerNs(Ort::droneNs.toStdString(), "drone-dji");
        Exiv2::XmpProperties::registerNs(kameraNs.toStdString(), "GCamera");
        Exiv2::XmpProperties::registerNs(behaelterNs.toStdString(), "Container");
        Exiv2::XmpProperties::registerNs(eintragNs.toStdString(), "Item");
        Exiv2::XmpProperties::registerNs(notizNs.toStdString(), "xmpNote");
    });
    return std::unique_lock<std::mutex>(sperre);
}

// The prefixes the XMP toolkit writes inside structures, for namespaces exiv2 knows by another prefix.
const std::map<QString, QString>& standardPraefixe() {
    static const std::map<QString, QString> p{{"exif", Ort::exifNs},
                                              {"exifEX", Ort::exifExNs},
                                              {"photoshop", Ort::photoshopNs},
                                              {"Iptc4xmpCore", Ort::iptcCoreNs},
                                              {"Iptc4xmpExt", Ort::iptcExtNs},
                                              {"drone-dji", Ort::droneNs},
                                              {"tiff", "http://ns.adobe.com/tiff/1.0/"},
                                              {"GCamera", kameraNs},
                                              {"Container", behaelterNs},
                                              {"Item", eintragNs}};
    return p;
}

QString namensraum(const QString& praefix) {
    try {
        const std::string ns = Exiv2::XmpProperties::ns(praefix.toStdString());
        if (!ns.empty())
            return QString::fromStdString(ns);
    } catch (const Exiv2::AnyError&) {
    }
    const auto it = standardPraefixe().find(praefix);
    return it == standardPraefixe().end() ? QString() : it->second;
}

// The prefix a path shows for a namespace: the toolkit's usual one where there is one.
QString anzeigePraefix(const QString& ns, const QString& praefix) {
    for (const auto& [p, n] : standardPraefixe())
        if (n == ns)
            return p;
    return praefix;
}

struct Teil {
    QString ns;
    QString praefix;
    QString name;
};

// The steps of an XMP key's path: "Xmp.iptcExt.LocationCreated[1]/Iptc4xmpExt:City" →
// (iptcExt, LocationCreated), (Iptc4xmpExt, City).
std::vector<Teil> teile(const Exiv2::Xmpdatum& d) {
    std::vector<Teil> liste;
    const QStringList stuecke =
        QString::fromStdString(d.tagName()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < stuecke.size(); ++i) {
        QString s = stuecke[i];
        if (s.startsWith(QLatin1Char('?')))
            s.remove(0, 1);
        if (const qsizetype klammer = s.indexOf(QLatin1Char('[')); klammer >= 0)
            s.truncate(klammer);
        if (s.isEmpty())
            continue;
        Teil t;
        if (i == 0) {
            t.praefix = QString::fromStdString(d.groupName());
            t.name = s;
        } else {
            const qsizetype doppelpunkt = s.indexOf(QLatin1Char(':'));
            t.praefix = doppelpunkt >= 0 ? s.left(doppelpunkt) : QString();
            t.name = doppelpunkt >= 0 ? s.mid(doppelpunkt + 1) : s;
        }
        t.ns = namensraum(t.praefix);
        liste.push_back(t);
    }
    return liste;
}

// The path up to the first location step, or none.
std::optional<QString> positionsPfad(const Exiv2::Xmpdatum& d) {
    QStringList pfad;
    for (const Teil& t : teile(d)) {
        pfad << anzeigePraefix(t.ns, t.praefix) + QLatin1Char(':') + t.name;
        if (istPosition(t.ns, t.name))
            return pfad.join(QLatin1Char('/'));
    }
    return std::nullopt;
}

struct IptcOrt {
    const char* schluessel;
    const char* name; // the dataset's name in image properties
    const char* pfad; // where the metadata tree shows it
};
constexpr IptcOrt iptcOrte[] = {
    {"Iptc.Application2.City", "City", "photoshop:City"},
    {"Iptc.Application2.SubLocation", "SubLocation", "Iptc4xmpCore:Location"},
    {"Iptc.Application2.ProvinceState", "Province/State", "photoshop:State"},
    {"Iptc.Application2.CountryCode", "Country/PrimaryLocationCode", "Iptc4xmpCore:CountryCode"},
    {"Iptc.Application2.CountryName", "Country/PrimaryLocationName", "photoshop:Country"},
};

bool istIptcOrt(const std::string& schluessel) {
    for (const IptcOrt& o : iptcOrte)
        if (schluessel == o.schluessel)
            return true;
    return false;
}

struct Baum {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
};

// exiv2 0.27 finds no metadata in HEIF files: their EXIF and XMP blocks are read through libheif.
// None when the file is no HEIF file.
std::optional<Baum> baumAusHeif(const QByteArray& d) {
    if (!HeifOrt::istHeif(d))
        return std::nullopt;
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* h = nullptr;
    std::optional<Baum> baum;
    if (heif_context_read_from_memory_without_copy(ctx, d.constData(), static_cast<size_t>(d.size()), nullptr)
                .code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &h).code == heif_error_Ok) {
        baum.emplace();
        const int n = heif_image_handle_get_number_of_metadata_blocks(h, nullptr);
        std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(n, 0)));
        if (n > 0)
            heif_image_handle_get_list_of_metadata_block_IDs(h, nullptr, ids.data(), n);
        for (heif_item_id id : ids) {
            const std::string typ = heif_image_handle_get_metadata_type(h, id);
            const char* inhaltTyp = heif_image_handle_get_metadata_content_type(h, id);
            std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(h, id));
            if (heif_image_handle_get_metadata(h, id, block.data()).code != heif_error_Ok)
                continue;
            try {
                if (typ == "Exif" && block.size() > 4) {
                    // A big-endian offset from behind itself to the TIFF header comes first.
                    const std::size_t tiff =
                        4 + ((std::size_t(block[0]) << 24) | (std::size_t(block[1]) << 16) |
                             (std::size_t(block[2]) << 8) | std::size_t(block[3]));
                    if (tiff < block.size())
                        Exiv2::ExifParser::decode(baum->exif, block.data() + tiff,
                                                  static_cast<uint32_t>(block.size() - tiff));
                } else if (typ == "mime" && inhaltTyp &&
                           std::string_view(inhaltTyp) == "application/rdf+xml") {
                    Exiv2::XmpParser::decode(baum->xmp, std::string(block.begin(), block.end()));
                }
            } catch (const Exiv2::AnyError&) {
            }
        }
    }
    if (h)
        heif_image_handle_release(h);
    heif_context_free(ctx);
    return baum;
}

// Whether the file's first bytes are those of a format exiv2 is given: JPEG, PNG, WebP or TIFF. Its own
// detection also takes anything that looks like a QuickTime movie, and spins for minutes on a hostile one.
bool fuerExiv2(const QByteArray& d) {
    const QByteArray kopf = d.left(12);
    return kopf.startsWith(QByteArray("\xFF\xD8\xFF", 3)) ||
           kopf.startsWith(QByteArray("\x89PNG\r\n\x1A\n", 8)) ||
           (kopf.startsWith("RIFF") && kopf.mid(8, 4) == "WEBP") || kopf.startsWith(QByteArray("II*\0", 4)) ||
           kopf.startsWith(QByteArray("MM\0*", 4));
}

// Why a tree could not be read: the file does not open as an image exiv2 or libheif takes, or its metadata
// do not parse.
enum class Lesefehler { keiner, nichtOffen, nichtLesbar };

// The original's tree: through exiv2, or libheif for HEIF files; none, with the reason, when neither reads
// it. A HEIF file that libheif refuses is never handed on. Under the exiv2 lock.
std::optional<Baum> liesBaumOderNicht(const QByteArray& d, Lesefehler& warum) {
    warum = Lesefehler::nichtOffen;
    if (!Behaelter::stimmig(d))
        return std::nullopt;
    if (auto heif = baumAusHeif(d)) {
        warum = Lesefehler::keiner;
        return heif;
    }
    if (!fuerExiv2(d))
        return std::nullopt;
    Exiv2::Image::AutoPtr bild;
    try {
        bild = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(d.constData()),
                                         static_cast<long>(d.size()));
    } catch (const Exiv2::AnyError&) {
        return std::nullopt;
    }
    if (!bild.get())
        return std::nullopt;
    Baum b;
    try {
        bild->readMetadata();
        b.exif = bild->exifData();
        b.xmp = bild->xmpData();
        b.iptc = bild->iptcData();
    } catch (const Exiv2::AnyError&) {
        warum = Lesefehler::nichtLesbar;
        return std::nullopt;
    }
    warum = Lesefehler::keiner;
    return b;
}

} // namespace

struct Lesung::Inhalt {
    std::optional<Baum> baum;
    Lesefehler warum = Lesefehler::keiner;
};

Lesung::Lesung(const QByteArray& daten) : daten_(daten) {
    const auto sperre = exiv2();
    auto* inhalt = new Inhalt;
    inhalt->baum = liesBaumOderNicht(daten_, inhalt->warum);
    // The tree goes under the lock as it came.
    inhalt_ = std::shared_ptr<const Inhalt>(inhalt, [](const Inhalt* i) {
        const auto sperre = exiv2();
        delete i;
    });
}

namespace {

// The tree of a reading; throws `nichtOffen` or `nichtLesbar` when there is none.
const Baum& baumVon(const Lesung& l, const QString& nichtOffen, const QString& nichtLesbar) {
    const auto& i = l.inhalt();
    if (!i.baum)
        fehler(i.warum == Lesefehler::nichtLesbar ? nichtLesbar : nichtOffen);
    return *i.baum;
}

Baum ohnePosition(const Baum& ein) {
    Baum aus;
    for (const Exiv2::Exifdatum& d : ein.exif)
        if (d.groupName() != "GPSInfo" && d.key() != "Exif.Image.GPSTag")
            aus.exif.add(d);
    for (const Exiv2::Iptcdatum& d : ein.iptc)
        if (!istIptcOrt(d.key()))
            aus.iptc.add(d);
    for (const Exiv2::Xmpdatum& d : ein.xmp)
        if (!positionsPfad(d))
            aus.xmp.add(d);
    return aus;
}

// An EXIF entry of a type TIFF does not define is no field anyone can read; written back it would stand
// first in its directory (entries are written in tag order), where readers take a bad first entry for a
// broken directory and lose every field in it.
void ohneKaputteEintraege(Exiv2::ExifData& exif) {
    for (auto it = exif.begin(); it != exif.end();) {
        const int typ = it->typeId();
        if (typ < Exiv2::unsignedByte || typ > Exiv2::tiffIfd)
            it = exif.erase(it);
        else
            ++it;
    }
}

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

// The index of a directory item in a key such as "Directory[2]/Container:Item/Item:Length".
std::optional<int> eintragsNummer(const Exiv2::Xmpdatum& d) {
    const QString name = QString::fromStdString(d.tagName());
    const qsizetype auf = name.indexOf(QLatin1Char('['));
    const qsizetype zu = name.indexOf(QLatin1Char(']'));
    bool ok = false;
    const int n = auf >= 0 && zu > auf ? name.mid(auf + 1, zu - auf - 1).toInt(&ok) : 0;
    return ok ? std::optional<int>(n) : std::nullopt;
}

// Visits the film fields of a tree: `feld` gets the datum, its item number (0 for the older fields) and
// its name.
template <typename Datum, typename F> void filmfelder(Datum& xmp, F&& feld) {
    for (auto& d : xmp) {
        const std::vector<Teil> t = teile(d);
        if (t.size() == 1 && t[0].ns == kameraNs)
            feld(d, 0, t[0].name);
        else if (t.size() == 3 && t[0].ns == behaelterNs && t[0].name == QLatin1String("Directory") &&
                 t[2].ns == eintragNs)
            if (const auto n = eintragsNummer(d); n && *n > 0)
                feld(d, *n, t[2].name);
    }
}

Filmangaben filmangaben(const Exiv2::XmpData& xmp) {
    Filmangaben a;
    filmfelder(xmp, [&](const Exiv2::Xmpdatum& d, int n, const QString& name) {
        const QString wert = QString::fromStdString(d.toString()).trimmed();
        bool ok = false;
        const std::int64_t zahl = wert.toLongLong(&ok);
        // No file holds a terabyte; past that a length is no length (and sums of them could overflow).
        ok = ok && zahl >= 0 && zahl < (std::int64_t(1) << 40);
        if (n == 0) {
            if ((name == QLatin1String("MotionPhoto") || name == QLatin1String("MicroVideo")) && wert == "1")
                a.behauptet = true;
            if (name == QLatin1String("MicroVideoOffset") && ok) {
                a.behauptet = true;
                a.abstand = zahl;
            }
            return;
        }
        Filmangaben::Eintrag& e = a.verzeichnis[n];
        if (name == QLatin1String("Mime"))
            e.mime = wert;
        else if (name == QLatin1String("Semantic"))
            e.semantik = wert;
        else if (name == QLatin1String("Length") && ok)
            e.laenge = zahl;
        else if (name == QLatin1String("Padding") && ok)
            e.polster = zahl;
    });
    if (a.filmEintrag())
        a.behauptet = true;
    return a;
}

// A HEIF motion photo keeps its film in a top-level `mpvd` box, which says where the film lies whatever the
// XMP's lengths say; as the last box, its payload runs to the file's end. A top level that cannot be read
// may hide one: then a film is claimed and none found.
Filmangaben filmangaben(const Exiv2::XmpData& xmp, const QByteArray& d) {
    Filmangaben a = filmangaben(xmp);
    if (!HeifOrt::istHeif(d))
        return a;
    std::optional<std::pair<std::int64_t, std::int64_t>> kiste;
    try {
        kiste = HeifOrt::filmkiste(d);
    } catch (const ZorvikFehler&) {
        a.behauptet = true;
        return a;
    }
    if (kiste) {
        a.behauptet = true;
        if (kiste->second == d.size())
            a.kiste = d.size() - kiste->first;
    }
    return a;
}

// The bytes from the film's beginning to the end of the original: a HEIF film box's payload, the item
// lengths or the older offset, whichever points at an MP4 (or QuickTime) film. None when neither does.
std::optional<std::int64_t> filmLaenge(const Filmangaben& a, const QByteArray& d) {
    std::vector<std::int64_t> versuche;
    if (a.kiste)
        versuche.push_back(*a.kiste);
    if (const auto k = a.filmEintrag()) {
        std::int64_t mitPolster = 0;
        std::int64_t ohne = 0;
        for (auto it = a.verzeichnis.find(*k); it != a.verzeichnis.end(); ++it) {
            mitPolster += it->second.laenge + it->second.polster;
            ohne += it->second.laenge;
        }
        versuche.insert(versuche.end(), {ohne, mitPolster});
    }
    if (a.abstand)
        versuche.push_back(*a.abstand);
    for (const std::int64_t laenge : versuche)
        if (laenge >= 8 && laenge < d.size() && d.mid(d.size() - laenge + 4, 4) == "ftyp")
            return laenge;
    return std::nullopt;
}

// Makes the tree state the film where it will lie: `laenge` bytes before the end of the new file. In a
// JPEG the primary is a JPEG that the next item follows at once (a HEIC's film box header is gone).
void setzeFilmangaben(Exiv2::XmpData& xmp, const Filmangaben& a, std::int64_t laenge, bool jpeg) {
    std::optional<int> k = a.filmEintrag();
    std::int64_t dahinter = 0; // items behind the film, and its own padding
    std::int64_t ohne = 0;
    std::int64_t mitPolster = 0;
    if (k)
        for (auto it = a.verzeichnis.find(*k); it != a.verzeichnis.end(); ++it) {
            dahinter += (it->first == *k ? 0 : it->second.laenge) + it->second.polster;
            ohne += it->second.laenge;
            mitPolster += it->second.laenge + it->second.polster;
        }
    // Lengths that lead to the film already are left as they are.
    if (k && (laenge == ohne || laenge == mitPolster))
        k.reset();
    std::optional<int> primaer;
    for (const auto& [i, e] : a.verzeichnis)
        if (e.semantik == QLatin1String("Primary")) {
            primaer = i;
            break;
        }
    filmfelder(xmp, [&](Exiv2::Xmpdatum& d, int n, const QString& name) {
        if (n == 0 && name == QLatin1String("MicroVideoOffset"))
            d.setValue(std::to_string(laenge));
        else if (k && n == *k && name == QLatin1String("Length") && laenge > dahinter)
            d.setValue(std::to_string(laenge - dahinter));
        else if (jpeg && primaer && n == *primaer && name == QLatin1String("Mime"))
            d.setValue("image/jpeg");
        else if (jpeg && primaer && n == *primaer && name == QLatin1String("Padding"))
            d.setValue("0");
    });
}

bool nurVorgaben(const Baum& b) {
    if (!b.iptc.empty())
        return false;
    for (const Exiv2::Exifdatum& d : b.exif)
        if (d.key() != "Exif.Image.Orientation" || d.toString() != "1")
            return false;
    for (const Exiv2::Xmpdatum& d : b.xmp)
        if (d.key() != "Xmp.tiff.Orientation" || d.toString() != "1")
            return false;
    return true;
}

void ohneAufloesung(Baum& b) {
    const std::pair<const char*, const char*> exifSchluessel[] = {
        {"tiff:XResolution", "Exif.Image.XResolution"},
        {"tiff:YResolution", "Exif.Image.YResolution"},
        {"tiff:ResolutionUnit", "Exif.Image.ResolutionUnit"},
        {"exif:PixelXDimension", "Exif.Photo.PixelXDimension"},
        {"exif:PixelYDimension", "Exif.Photo.PixelYDimension"}};
    for (const auto& [pfad, schluessel] : exifSchluessel) {
        const std::string xmpSchluessel =
            "Xmp." + QString::fromLatin1(pfad).replace(QLatin1Char(':'), QLatin1Char('.')).toStdString();
        for (auto it = b.exif.findKey(Exiv2::ExifKey(schluessel)); it != b.exif.end();
             it = b.exif.findKey(Exiv2::ExifKey(schluessel)))
            b.exif.erase(it);
        for (auto it = b.xmp.findKey(Exiv2::XmpKey(xmpSchluessel)); it != b.xmp.end();
             it = b.xmp.findKey(Exiv2::XmpKey(xmpSchluessel)))
            b.xmp.erase(it);
        if (b.exif.findKey(Exiv2::ExifKey(schluessel)) != b.exif.end() ||
            b.xmp.findKey(Exiv2::XmpKey(xmpSchluessel)) != b.xmp.end())
            fehler(QString::fromLatin1(pfad) + QStringLiteral(" nicht entfernt"));
    }
    try {
        b.exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
        if (b.xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != b.xmp.end())
            b.xmp["Xmp.tiff.Orientation"] = "1";
    } catch (const Exiv2::AnyError&) {
        fehler(QStringLiteral("Ausrichtung nicht gesetzt"));
    }
}

// An unreadable file reads as no bytes: the readers below then refuse it as not an image.
QByteArray liesOderLeer(const Pfad& pfad) {
    try {
        return bytes::liesDatei(pfad);
    } catch (const std::system_error&) {
        return {};
    }
}

// Rewrites a written file through `aendere`; a file it leaves alike is not written again.
template <typename F> void ersetzeInhalt(const Pfad& pfad, F&& aendere) {
    const QByteArray alt = bytes::liesDatei(pfad);
    const QByteArray neu = aendere(alt);
    if (neu != alt)
        bytes::schreibeDatei(pfad, neu);
}

// Whether a tree states a position anywhere exiv2 shows it.
bool hatPosition(const Baum& b) {
    for (const Exiv2::Exifdatum& d : b.exif)
        if (d.groupName() == "GPSInfo")
            return true;
    for (const Exiv2::Iptcdatum& d : b.iptc)
        if (istIptcOrt(d.key()))
            return true;
    for (const Exiv2::Xmpdatum& d : b.xmp)
        if (positionsPfad(d))
            return true;
    return false;
}

// One further image of an MPF file without its position: its own EXIF, XMP and IPTC rewritten, its
// picture and every other segment as they were. An image that states none stays byte for byte; one that
// cannot be read stays too, and the check after the transfer decides on it. Caller holds the exiv2 lock.
QByteArray ohnePositionImBild(const QByteArray& bild) {
    Lesefehler warum = Lesefehler::keiner;
    const std::optional<Baum> b = liesBaumOderNicht(bild, warum);
    QByteArray aus = bild;
    if (b && hatPosition(*b)) {
        Baum ohne = ohnePosition(*b);
        ohneKaputteEintraege(ohne.exif);
        try {
            auto ziel = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bild.constData()),
                                                  static_cast<long>(bild.size()));
            ziel->readMetadata();
            ziel->setExifData(ohne.exif);
            ziel->setXmpData(ohne.xmp);
            ziel->setIptcData(ohne.iptc);
            ziel->writeMetadata();
            Exiv2::BasicIo& io = ziel->io();
            if (io.open() != 0)
                fehler(QStringLiteral("Bild im MPF-Verbund nicht geschrieben"));
            const Exiv2::DataBuf puffer = io.read(static_cast<long>(io.size()));
            io.close();
            aus = QByteArray(reinterpret_cast<const char*>(puffer.pData_), qsizetype(puffer.size_));
        } catch (const Exiv2::AnyError&) {
            fehler(QStringLiteral("Bild im MPF-Verbund nicht geschrieben"));
        }
    }
    return Herstellerbloecke::ohnePositionen(aus);
}

// An MPF file whose further images lost their positions, the index pointing at them as they now are.
// Caller holds the exiv2 lock.
QByteArray ohnePositionInWeiterenBildern(const QByteArray& d) {
    std::vector<QByteArray> bilder = JPEG::weitereBilder(d);
    bool geaendert = false;
    for (QByteArray& b : bilder) {
        QByteArray neu = ohnePositionImBild(b);
        if (neu != b) {
            b = std::move(neu);
            geaendert = true;
        }
    }
    if (!geaendert)
        return d;
    auto aus = JPEG::mitWeiterenBildern(d, bilder);
    if (!aus)
        fehler(QStringLiteral("MPF-Index nicht geschrieben"));
    return *std::move(aus);
}

// The extended XMP units of a JPEG; none for any other file.
std::vector<XmpErweiterung::Einheit> erweiterungen(const QByteArray& d) {
    if (!d.startsWith(QByteArray("\xFF\xD8", 2)))
        return {};
    return XmpErweiterung::einheiten(d);
}

// The location paths in a unit that readers can put together; caller holds the exiv2 lock.
QStringList erweiterungsPositionen(const XmpErweiterung::Einheit& e, Exiv2::XmpData* xmp = nullptr) {
    Exiv2::XmpData x;
    QStringList pfade;
    if (!e.ganz || Exiv2::XmpParser::decode(x, e.xmp.toStdString()) != 0)
        return pfade;
    for (const Exiv2::Xmpdatum& d : x)
        if (const auto p = positionsPfad(d))
            pfade << *p;
    if (xmp)
        *xmp = std::move(x);
    return pfade;
}

// The extended XMP as it goes into a JPEG result: each unit whole, as the original holds it; with
// location removal a unit that states one is written anew without it, under the GUID of its new bytes,
// and the main XMP in `haupt` names that GUID in place of the old one. Caller holds the exiv2 lock.
QByteArray erweiterungFuer(const QByteArray& vonDaten, bool positionEntfernen, Exiv2::XmpData& haupt) {
    QByteArray aus;
    const Exiv2::XmpKey verweis("Xmp.xmpNote.HasExtendedXMP");
    for (const XmpErweiterung::Einheit& e : erweiterungen(vonDaten)) {
        Exiv2::XmpData x;
        if (!positionEntfernen || erweiterungsPositionen(e, &x).isEmpty()) {
            aus += e.roh;
            continue;
        }
        Baum ohne;
        ohne.xmp = std::move(x);
        ohne = ohnePosition(ohne);
        std::string paket;
        if (!ohne.xmp.empty() && Exiv2::XmpParser::encode(paket, ohne.xmp,
                                                          Exiv2::XmpParser::omitPacketWrapper |
                                                              Exiv2::XmpParser::useCompactFormat) != 0)
            fehler(QStringLiteral("XMP-Erweiterung nicht geschrieben"));
        QByteArray guid;
        if (!paket.empty())
            aus += XmpErweiterung::segmente(QByteArray::fromStdString(paket), guid);
        const auto it = haupt.findKey(verweis);
        if (it != haupt.end() && QByteArray::fromStdString(it->toString()).trimmed() == e.guid) {
            if (guid.isEmpty())
                haupt.erase(it);
            else
                it->setValue(guid.toStdString());
        }
    }
    return aus;
}

} // namespace

bool istPosition(const QString& namensraum, const QString& name) {
    if (namensraum.isEmpty() || name.isEmpty())
        return false;
    if (Ort::gpsNamensraeume().contains(namensraum) && name.startsWith(QLatin1String("GPS")))
        return true;
    const auto it = Ort::xmp().find(namensraum);
    return it != Ort::xmp().end() && it->second.contains(name);
}

QStringList positionen(const Pfad& bild, const QString& unlesbar) {
    return positionen(liesOderLeer(bild), unlesbar);
}

QStringList positionen(const QByteArray& bild, const QString& unlesbar) {
    return positionen(Lesung(bild), unlesbar);
}

namespace {

// The places one image's own metadata state; caller holds the exiv2 lock.
QStringList eigenePositionen(const Lesung& lesung, const QString& unlesbar) {
    const QByteArray& bild = lesung.daten();
    const Baum& b = baumVon(lesung, unlesbar, unlesbar);
    QStringList liste;
    const auto haengeAn = [&](const QString& s) {
        if (!liste.contains(s))
            liste << s;
    };
    std::vector<QString> pfade;
    bool gpsGefunden = false;
    for (const Exiv2::Exifdatum& d : b.exif) {
        if (d.groupName() == "GPSInfo") {
            gpsGefunden = true;
            pfade.push_back(QStringLiteral("exif:") + QString::fromStdString(d.tagName()));
        }
    }
    if (gpsGefunden)
        haengeAn(QStringLiteral("GPS"));
    for (const IptcOrt& o : iptcOrte) {
        if (b.iptc.findKey(Exiv2::IptcKey(o.schluessel)) != b.iptc.end()) {
            haengeAn(QStringLiteral("IPTC ") + QString::fromLatin1(o.name));
            pfade.push_back(QString::fromLatin1(o.pfad));
        }
    }
    for (const Exiv2::Xmpdatum& d : b.xmp)
        if (const auto p = positionsPfad(d))
            pfade.push_back(*p);
    for (const XmpErweiterung::Einheit& e : erweiterungen(bild))
        for (const QString& p : erweiterungsPositionen(e))
            pfade.push_back(QStringLiteral("XMP-Erweiterung ") + p);
    for (const QString& p : pfade)
        haengeAn(p);
    for (const QString& p : Herstellerbloecke::positionen(bild))
        haengeAn(p);
    return liste;
}

// Whether bytes that no reader here understands could still state a position: only where they hold
// none of the blocks that carry one (EXIF, XMP, IPTC) nor a GPS name can nothing be found in them.
bool kannOrtTragen(QByteArrayView d) {
    for (const char* spur :
         {"Exif", "GPS", "xmpmeta", "adobe:ns:meta", "Photoshop 3.0", "8BIM", "loci", "\xA9xyz"})
        if (d.contains(QByteArrayView(spur)))
            return true;
    return false;
}

} // namespace

QStringList positionen(const Lesung& lesung, const QString& unlesbar) {
    QStringList liste;
    {
        const auto sperre = exiv2();
        liste = eigenePositionen(lesung, unlesbar);
    }
    // Every further image of an MPF file keeps metadata of its own; one that cannot be read passes only
    // when it provably says nothing about a place.
    const QByteArray& bild = lesung.daten();
    if (const auto mpf = JPEG::mpfSegment(bild); mpf && !JPEG::mpfIndex(bild)) {
        if (kannOrtTragen(QByteArrayView(bild).sliced(mpf->ende)))
            fehler(teilUngeprueft);
        return liste;
    }
    const std::vector<QByteArray> weitere = JPEG::weitereBilder(bild);
    for (std::size_t k = 0; k < weitere.size(); ++k) {
        const Lesung teil(weitere[k]);
        if (!teil.inhalt().baum) {
            if (kannOrtTragen(weitere[k]))
                fehler(teilUngeprueft);
            continue;
        }
        const auto sperre = exiv2();
        for (const QString& p : eigenePositionen(teil, unlesbar))
            liste << QStringLiteral("Bild %1: ").arg(k + 2) + p;
    }
    return liste;
}

std::optional<QString> filmHindernis(const QByteArray& bild, bool alsJPEG) {
    return filmHindernis(Lesung(bild), alsJPEG);
}

std::optional<QString> filmHindernis(const Lesung& lesung, bool alsJPEG) {
    const QByteArray& bild = lesung.daten();
    const auto sperre = exiv2();
    if (!lesung.inhalt().baum)
        return std::nullopt;
    Filmangaben angaben;
    try {
        angaben = filmangaben(lesung.inhalt().baum->xmp, bild);
    } catch (const ZorvikFehler&) {
        return std::nullopt;
    }
    if (!angaben.behauptet)
        return std::nullopt;
    if (!filmLaenge(angaben, bild))
        return filmFehlt;
    if (!alsJPEG)
        return filmBleibt;
    return std::nullopt;
}

void pruefeOhnePosition(const Pfad& bild) {
    const QStringList liste = positionen(bild, QStringLiteral("Ergebnis nicht lesbar"));
    if (!liste.isEmpty())
        fehler(QStringLiteral("Position im Ergebnis: ") + liste.join(QStringLiteral(", ")));
}

void uebertrage(const Pfad& von, const Pfad& auf, const Pfad& nach, bool positionEntfernen,
                bool ohneAufloesungFlag) {
    uebertrage(von, liesOderLeer(von), auf, nach, positionEntfernen, ohneAufloesungFlag);
}

namespace {

// The film as it goes behind the new picture: with location removal its movie header's location boxes are
// erased in place, so the film keeps its size and the lengths in the XMP stay true. A film whose position
// cannot be removed leaves the file as it is.
QByteArray filmFuer(const QByteArray& vonDaten, std::int64_t laenge, bool positionEntfernen) {
    QByteArray film = vonDaten.last(laenge);
    if (!positionEntfernen)
        return film;
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(film.data()),
                                        std::size_t(film.size()));
    std::vector<QString> uebrig;
    try {
        Video::tilgeOrt(bytes);
        uebrig = Video::ortsangaben(bytes);
    } catch (const ZorvikFehler&) {
        fehler(QStringLiteral("Film des Bewegtfotos nicht lesbar"));
    }
    if (!uebrig.empty()) {
        const QStringList liste(uebrig.begin(), uebrig.end());
        fehler(QStringLiteral("Ort im Film des Bewegtfotos: ") + liste.join(QStringLiteral(", ")));
    }
    return film;
}

// The motion photo's film behind the new picture: the bytes from its beginning to the original's end, less
// its position when that goes. A written file that holds the original film at its end already (a rewrite of
// the original) gets it replaced in place.
void haengeFilmAn(const QByteArray& vonDaten, std::int64_t laenge, const Pfad& nach, bool jpeg,
                  bool positionEntfernen) {
    const QByteArray film = filmFuer(vonDaten, laenge, positionEntfernen);
    QByteArray neu = bytes::liesDatei(nach);
    if (neu.endsWith(film))
        return;
    if (neu.endsWith(QByteArrayView(vonDaten).last(laenge))) {
        neu.replace(neu.size() - laenge, laenge, film);
    } else {
        if (!jpeg)
            fehler(filmBleibt);
        neu += film;
    }
    bytes::schreibeDatei(nach, neu);
}

} // namespace

void uebertrage(const Pfad& von, const QByteArray& vonDaten, const Pfad& auf, const Pfad& nach,
                bool positionEntfernen, bool ohneAufloesungFlag) {
    uebertrage(von, Lesung(vonDaten), auf, nach, positionEntfernen, ohneAufloesungFlag);
}

void uebertrage(const Pfad& von, const Lesung& vonLesung, const Pfad& auf, const Pfad& nach,
                bool positionEntfernen, bool ohneAufloesungFlag) {
    const QByteArray& vonDaten = vonLesung.daten();
    std::optional<std::int64_t> film;
    // exiv2 cannot write HEIF: a HEIF file that only loses its location is edited at the byte level.
    if (positionEntfernen && !ohneAufloesungFlag && von == auf && HeifOrt::istHeif(vonDaten)) {
        {
            const auto sperre = exiv2();
            const Filmangaben angaben = filmangaben(baumVon(vonLesung, QStringLiteral("Datei nicht lesbar"),
                                                            QStringLiteral("Original nicht lesbar"))
                                                        .xmp,
                                                    vonDaten);
            film = filmLaenge(angaben, vonDaten);
            if (angaben.behauptet && !film)
                fehler(filmFehlt);
        }
        try {
            HeifOrt::schreibeOhneOrt(vonDaten, nach);
            if (film)
                haengeFilmAn(vonDaten, *film, nach, false, true);
        } catch (const std::system_error&) {
            fehler(QStringLiteral("Datei nicht lesbar"));
        }
        pruefeOhnePosition(nach);
        return;
    }
    {
        const auto sperre = exiv2();
        Baum b =
            baumVon(vonLesung, QStringLiteral("Datei nicht lesbar"), QStringLiteral("Original nicht lesbar"));
        ohneKaputteEintraege(b.exif);
        const Filmangaben angaben = filmangaben(b.xmp, vonDaten);
        film = filmLaenge(angaben, vonDaten);
        // Never a still that claims a film it does not hold.
        if (angaben.behauptet && !film)
            fehler(filmFehlt);
        int typ = Exiv2::ImageType::none;
        try {
            typ = Exiv2::ImageFactory::getType(auf.string());
        } catch (const Exiv2::AnyError&) {
            fehler(QStringLiteral("Datei nicht lesbar"));
        }
        if (film)
            setzeFilmangaben(b.xmp, angaben, *film, typ == Exiv2::ImageType::jpeg);
        // The result is written in the candidate's format; one exiv2 cannot write is refused.
        if (typ == Exiv2::ImageType::none ||
            Exiv2::ImageFactory::checkMode(typ, Exiv2::mdExif) != Exiv2::amReadWrite ||
            Exiv2::ImageFactory::checkMode(typ, Exiv2::mdXmp) != Exiv2::amReadWrite)
            fehler(QStringLiteral("Datei nicht lesbar"));

        const bool jpeg = typ == Exiv2::ImageType::jpeg;
        const bool png = typ == Exiv2::ImageType::png;
        // Extended XMP travels as the units the original holds; exiv2 reads and writes the main XMP only.
        const QByteArray erweiterung =
            jpeg ? erweiterungFuer(vonDaten, positionEntfernen, b.xmp) : QByteArray();
        if (positionEntfernen)
            b = ohnePosition(b);
        if (ohneAufloesungFlag)
            ohneAufloesung(b);

        QByteArray vorlage;
        try {
            vorlage = auf == von ? vonDaten : bytes::liesDatei(auf);
            bytes::schreibeDatei(nach, vorlage);
        } catch (const std::system_error&) {
            fehler(QStringLiteral("Datei nicht lesbar"));
        }
        // Kept only where an MPF index must follow the rewrite: the memory budget counts one copy.
        if (!jpeg || !JPEG::mpfSegment(vorlage))
            vorlage.clear();
        // exiv2 writes a PNG's EXIF as a text chunk that viewers do not read: the result's orientation
        // would then no longer turn the picture. It goes into the eXIf chunk instead, unless the original
        // kept it in such a text chunk itself (every viewer then shows the result as the original).
        const bool exifChunk = png && !PNGFarbe::exifAlsText(vonDaten);
        // A PNG holding nothing but an upright orientation keeps what the encoder wrote.
        const bool schreiben = !(png && nurVorgaben(b));
        if (schreiben) {
            try {
                auto ziel = Exiv2::ImageFactory::open(nach.string());
                // Reading first keeps the candidate's ICC profile and its other segments as they are.
                ziel->readMetadata();
                ziel->setExifData(exifChunk ? Exiv2::ExifData() : b.exif);
                ziel->setXmpData(b.xmp);
                ziel->setIptcData(b.iptc);
                ziel->writeMetadata();
            } catch (const Exiv2::AnyError& e) {
                const QString text = QString::fromUtf8(e.what());
                fehler(text.isEmpty() ? QStringLiteral("unbekannt") : text);
            }
        }
        QByteArray tiff;
        if (schreiben && exifChunk && !b.exif.empty()) {
            Exiv2::Blob blob;
            try {
                Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, b.exif);
            } catch (const Exiv2::AnyError& e) {
                const QString text = QString::fromUtf8(e.what());
                fehler(text.isEmpty() ? QStringLiteral("unbekannt") : text);
            }
            tiff = QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
        }
        try {
            if (jpeg) {
                // Every change in front of the secondary images first, then their index.
                ersetzeInhalt(nach, [&](const QByteArray& d) {
                    QByteArray neu = XmpErweiterung::mitSegmenten(d, erweiterung);
                    if (positionEntfernen)
                        neu = Herstellerbloecke::ohnePositionen(neu);
                    JPEG::richteMpfAus(vorlage, neu);
                    if (positionEntfernen)
                        neu = ohnePositionInWeiterenBildern(neu);
                    return neu;
                });
            }
            if (png && schreiben && exifChunk)
                ersetzeInhalt(nach, [&](const QByteArray& d) { return PNGFarbe::mitExif(d, tiff); });
            if (png)
                ersetzeInhalt(nach, [&](const QByteArray& d) { return PNGFarbe::mitFarbeVon(vonDaten, d); });
            if (film)
                haengeFilmAn(vonDaten, *film, nach, jpeg, positionEntfernen);
        } catch (const std::system_error&) {
            fehler(QStringLiteral("Datei nicht lesbar"));
        }
    }
    if (positionEntfernen)
        pruefeOhnePosition(nach);
}

} // namespace Metadaten

} // namespace zorvik

#pragma GCC diagnostic pop
