/*
 * Decides what counts as a place in an image's EXIF, IPTC and XMP, drops it from a tree, and lists
 * what an image still states. An XMP key is split into steps, each step's prefix is resolved to a
 * namespace URI, and URI and name are looked up in the `Ort` tables. Removal and listing share
 * these tests, so an entry dropped by the one is not reported by the other. The inner functions
 * expect the exiv2 lock to be held, while `positionen` takes it itself and must be called without
 * it, as must `pruefeOhnePosition`, which throws when that list is not empty.
 */
#include "Bild/MetadatenIntern.hpp"

#include "Bild/Bytes.hpp"
#include "Bild/Herstellerbloecke.hpp"
#include "Bild/JPEG.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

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

// Names match whole and in their exact case, and only under their own namespace: "State" is a
// place for photoshop, not elsewhere. The drone names begin with "Gps", which the "GPS" prefix
// rule does not catch, so each has to stand here.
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

using namespace intern;

namespace intern {

// The prefixes the XMP toolkit writes inside structures, for namespaces exiv2 knows by another prefix.
const std::map<QString, QString>& standardPraefixe() {
    // Searched both ways, by prefix in `namensraum` and by URI in `anzeigePraefix`; a URI entered
    // under two prefixes would be shown under whichever sorts first.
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
        // exiv2 goes first because a key's group name is exiv2's own prefix, such as "iptcExt". It
        // throws for a prefix it does not know, which here only means that the table below is
        // asked.
        const std::string ns = Exiv2::XmpProperties::ns(praefix.toStdString());
        if (!ns.empty())
            return QString::fromStdString(ns);
    } catch (const Exiv2::AnyError&) {
    }
    const auto it = standardPraefixe().find(praefix);
    // An unknown prefix gives an empty namespace, which `istPosition` takes for no location.
    return it == standardPraefixe().end() ? QString() : it->second;
}

// The prefix a path shows for a namespace: the toolkit's usual one where there is one.
QString anzeigePraefix(const QString& ns, const QString& praefix) {
    // Turns exiv2's "iptcExt" into "Iptc4xmpExt", so a path reads the same whether the prefix came
    // from the group name or from inside a structure.
    for (const auto& [p, n] : standardPraefixe())
        if (n == ns)
            return p;
    return praefix;
}

// The steps of an XMP key's path: "Xmp.iptcExt.LocationCreated[1]/Iptc4xmpExt:City" →
// (iptcExt, LocationCreated), (Iptc4xmpExt, City).
std::vector<Teil> teile(const Exiv2::Xmpdatum& d) {
    std::vector<Teil> liste;
    const QStringList stuecke =
        QString::fromStdString(d.tagName()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < stuecke.size(); ++i) {
        QString s = stuecke[i];
        // A leading "?" marks a qualifier, as in "?xml:lang"; left on, it would become part of the
        // prefix and no namespace would be found.
        if (s.startsWith(QLatin1Char('?')))
            s.remove(0, 1);
        // The index goes so that "LocationCreated[1]" equals the table's "LocationCreated". It is
        // cut before the search for the colon, since a selector in brackets may hold one too.
        if (const qsizetype klammer = s.indexOf(QLatin1Char('[')); klammer >= 0)
            s.truncate(klammer);
        if (s.isEmpty())
            continue;
        Teil t;
        // The first step has no prefix in the tag name; the key's group supplies it. Later steps
        // bring their own before the colon.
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
    // Stops at the outermost location step: "LocationCreated[1]/Iptc4xmpExt:City" gives
    // "Iptc4xmpExt:LocationCreated", and so does every other field of that structure. A place
    // nested in some other structure keeps the steps that lead to it.
    QStringList pfad;
    for (const Teil& t : teile(d)) {
        pfad << anzeigePraefix(t.ns, t.praefix) + QLatin1Char(':') + t.name;
        if (istPosition(t.ns, t.name))
            return pfad.join(QLatin1Char('/'));
    }
    return std::nullopt;
}

// `pfad` is spelled as `positionsPfad` spells the matching XMP property, so a city held in both
// IPTC and XMP is listed under one path.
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

Baum ohnePosition(const Baum& ein) {
    Baum aus;
    // The main directory's pointer goes along with the GPS entries it leads to.
    for (const Exiv2::Exifdatum& d : ein.exif)
        if (d.groupName() != "GPSInfo" && d.key() != "Exif.Image.GPSTag")
            aus.exif.add(d);
    for (const Exiv2::Iptcdatum& d : ein.iptc)
        if (!istIptcOrt(d.key()))
            aus.iptc.add(d);
    // A location structure goes as a whole, because the keys of its fields all begin with the step
    // that matches.
    for (const Exiv2::Xmpdatum& d : ein.xmp)
        if (!positionsPfad(d))
            aus.xmp.add(d);
    return aus;
}

// Whether a tree states a position anywhere exiv2 shows it.
bool hatPosition(const Baum& b) {
    // Applies the tests of `ohnePosition`, so a tree that came out of it answers false.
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

} // namespace intern

bool istPosition(const QString& namensraum, const QString& name) {
    if (namensraum.isEmpty() || name.isEmpty())
        return false;
    // The prefix also catches GPS names the table does not list.
    if (Ort::gpsNamensraeume().contains(namensraum) && name.startsWith(QLatin1String("GPS")))
        return true;
    const auto it = Ort::xmp().find(namensraum);
    return it != Ort::xmp().end() && it->second.contains(name);
}

QStringList positionen(const Pfad& bild, const QString& unlesbar) {
    // An unreadable file goes on as empty bytes and so ends in the `unlesbar` error, not in an
    // empty list that would read as "no position".
    return positionen(bytes::liesDateiWennLesbar(bild).value_or(QByteArray()), unlesbar);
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
    // Paths wait here so that the short entries come first. GPSLatitude with a city in both IPTC
    // and XMP gives "GPS", "IPTC City", "exif:GPSLatitude", "photoshop:City", the last one once.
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
    // Asked of the raw bytes, not of the tree.
    for (const QString& p : Herstellerbloecke::positionen(bild))
        haengeAn(p);
    return liste;
}

} // namespace

QStringList positionen(const Lesung& lesung, const QString& unlesbar) {
    QStringList liste;
    {
        // Released before the loop, which takes the same lock for each further image; the mutex is
        // not recursive, so holding it on would deadlock.
        const auto sperre = exiv2();
        liste = eigenePositionen(lesung, unlesbar);
    }
    // Every further image of an MPF file keeps metadata of its own. Only what is read counts: an index
    // that does not lead to its images, or an image whose metadata do not parse, may hold a position
    // nobody here can see, and fails the check.
    const QByteArray& bild = lesung.daten();
    const JPEG::MpfLage lage = JPEG::mpfLage(bild);
    if (lage.unlesbar)
        fehler(teilUngeprueft);
    const std::vector<QByteArray> weitere = JPEG::weitereBilder(bild);
    for (std::size_t k = 0; k < weitere.size(); ++k) {
        const Lesung teil(weitere[k]);
        if (!teil.inhalt().baum || !JPEG::bildEnde(weitere[k]))
            fehler(teilUngeprueft);
        const auto sperre = exiv2();
        for (const QString& p : eigenePositionen(teil, unlesbar))
            liste << QStringLiteral("Bild %1: ").arg(k + 2) + p;
    }
    return liste;
}

void pruefeOhnePosition(const Pfad& bild) {
    pruefeOhnePosition(bytes::liesDateiWennLesbar(bild).value_or(QByteArray()));
}

void pruefeOhnePosition(const QByteArray& bild) {
    // A result that cannot be read throws here as well, so it does not pass for one without a
    // position.
    const QStringList liste = positionen(bild, QStringLiteral("Ergebnis nicht lesbar"));
    if (!liste.isEmpty())
        fehler(QStringLiteral("Position im Ergebnis: ") + liste.join(QStringLiteral(", ")));
}

} // namespace Metadaten

} // namespace zorvik
