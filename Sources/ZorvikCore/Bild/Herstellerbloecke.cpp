#include "Bild/Herstellerbloecke.hpp"

#include "Bild/Bytes.hpp"
#include "Bild/JPEG.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace zorvik::Herstellerbloecke {

namespace {

const QByteArray flirKennung("FLIR\0", 5);
constexpr std::int64_t flirKopf = 8; // "FLIR\0", a version byte, chunk number, last chunk number
constexpr int flirGps = 0x2B;        // the record type of the GPS receiver's data

struct Stueck {
    JPEG::Segment segment;
    std::int64_t nutzlast = 0; // where the segment's data begin
};

QByteArray kennung(const QByteArray& d, const JPEG::Segment& s) {
    const std::int64_t anfang = s.anfang + 4;
    const std::int64_t ende = std::min(s.ende, anfang + 40);
    const QByteArray k = d.mid(anfang, ende - anfang);
    const qsizetype null = k.indexOf('\0');
    return null >= 0 ? k.left(null) : k;
}

int marker(const QByteArray& d, const JPEG::Segment& s) {
    return bytes::u8(d, s.anfang + 1);
}

bool istFlir(const QByteArray& d, const JPEG::Segment& s) {
    return marker(d, s) == 0xE1 && s.ende - s.anfang >= 4 + flirKopf &&
           bytes::beginntMit(d, s.anfang + 4, s.ende, flirKennung);
}

// Segments the metadata transfer itself writes or that carry no position: JFIF, EXIF, XMP, ICC profile,
// Multi-Picture index, ISO gain-map metadata, Photoshop's IPTC, Adobe's colour transform.
bool bekannt(const QByteArray& d, const JPEG::Segment& s) {
    const int m = marker(d, s);
    const QByteArray k = kennung(d, s);
    if (m == 0xE0)
        return k == "JFIF" || k == "JFXX";
    if (m == 0xE1)
        return k == "Exif" || k == "http://ns.adobe.com/xap/1.0/";
    if (m == 0xE2)
        return k == "ICC_PROFILE" || k == "MPF" || k.startsWith("urn:iso:std:iso:ts:21496");
    if (m == 0xED)
        return k == "Photoshop 3.0";
    if (m == 0xEE)
        return k.startsWith("Adobe");
    return m < 0xE0 || m > 0xEF;
}

// A maker segment that names GPS data somewhere in it.
bool nenntGps(const QByteArray& d, const JPEG::Segment& s) {
    return !bekannt(d, s) && !istFlir(d, s) &&
           QByteArrayView(d).sliced(s.anfang + 4, s.ende - s.anfang - 4).contains("GPS");
}

QString name(const QByteArray& d, const JPEG::Segment& s) {
    return QStringLiteral("APP%1 %2").arg(marker(d, s) - 0xE0).arg(QString::fromLatin1(kennung(d, s)));
}

// The FLIR chunks in the order of their numbers; none when they do not make one whole.
std::optional<std::vector<Stueck>> flirStuecke(const QByteArray& d) {
    std::vector<std::pair<int, Stueck>> liste;
    for (const JPEG::Segment& s : JPEG::segmente(d))
        if (istFlir(d, s))
            liste.push_back({bytes::u8(d, s.anfang + 4 + 6), Stueck{s, s.anfang + 4 + flirKopf}});
    if (liste.empty())
        return std::nullopt;
    std::stable_sort(liste.begin(), liste.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Stueck> stuecke;
    for (const auto& [nummer, stueck] : liste)
        stuecke.push_back(stueck);
    return stuecke;
}

// The FFF data of the FLIR chunks put together, and the chunks it came from.
struct Flir {
    QByteArray daten;
    std::vector<Stueck> stuecke;
    // Writes the data back into the chunks they came from (their lengths are unchanged).
    void schreibeZurueck(QByteArray& d) const {
        std::int64_t k = 0;
        for (const Stueck& s : stuecke) {
            const std::int64_t laenge = s.segment.ende - s.nutzlast;
            d.replace(s.nutzlast, laenge, daten.constData() + k, laenge);
            k += laenge;
        }
    }
};

std::optional<Flir> flir(const QByteArray& d) {
    auto stuecke = flirStuecke(d);
    if (!stuecke)
        return std::nullopt;
    Flir f;
    for (const Stueck& s : *stuecke)
        f.daten += d.mid(s.nutzlast, s.segment.ende - s.nutzlast);
    f.stuecke = std::move(*stuecke);
    return f;
}

struct Eintrag {
    std::int64_t ort = 0; // of the directory entry within the FFF data
    std::int64_t daten = 0;
    std::int64_t laenge = 0;
};

// A camera writes one GPS record of about a hundred bytes. More are left in place and then found by the
// check of the result, which refuses it; a longer record loses its type and its first bytes only.
constexpr std::size_t hoechstGpsEintraege = 16;
constexpr std::int64_t hoechstGpsLaenge = 4096;

// The GPS records of an FFF block; its byte order follows from the version (100 to 199).
std::vector<Eintrag> gpsEintraege(const QByteArray& fff) {
    std::vector<Eintrag> liste;
    if (fff.size() < 0x40 ||
        !(fff.startsWith(QByteArray("FFF\0", 4)) || fff.startsWith(QByteArray("AFF\0", 4))))
        return liste;
    bool gross = true;
    if (const std::uint32_t v = bytes::lies32(fff, 0x14, true); v < 100 || v >= 200) {
        gross = false;
        if (const std::uint32_t w = bytes::lies32(fff, 0x14, false); w < 100 || w >= 200)
            return liste;
    }
    const std::int64_t verzeichnis = bytes::lies32(fff, 0x18, gross);
    const std::int64_t anzahl = bytes::lies32(fff, 0x1C, gross);
    for (std::int64_t i = 0; i < anzahl && liste.size() < hoechstGpsEintraege; ++i) {
        const std::int64_t e = verzeichnis + i * 0x20;
        if (e < 0 || e + 0x20 > fff.size())
            break;
        if (bytes::lies16(fff, e, gross) != flirGps)
            continue;
        liste.push_back({e, bytes::lies32(fff, e + 0x0C, gross), bytes::lies32(fff, e + 0x10, gross)});
    }
    return liste;
}

} // namespace

QStringList positionen(const QByteArray& jpeg) {
    QStringList liste;
    if (const auto f = flir(jpeg); f && !gpsEintraege(f->daten).empty())
        liste << QStringLiteral("FLIR GPS");
    for (const JPEG::Segment& s : JPEG::segmente(jpeg))
        if (nenntGps(jpeg, s) && !liste.contains(name(jpeg, s)))
            liste << name(jpeg, s);
    return liste;
}

QByteArray ohnePositionen(const QByteArray& jpeg) {
    QByteArray d = jpeg;
    if (auto f = flir(d)) {
        const auto leere = [&](std::int64_t von, std::int64_t laenge) {
            const std::int64_t bis =
                std::min<std::int64_t>(von + std::min(laenge, hoechstGpsLaenge), f->daten.size());
            for (std::int64_t k = std::max<std::int64_t>(von, 0); k < bis; ++k)
                f->daten[static_cast<qsizetype>(k)] = '\0';
        };
        // Record type 0 marks a free record: readers step over it.
        const std::vector<Eintrag> eintraege = gpsEintraege(f->daten);
        for (const Eintrag& e : eintraege) {
            leere(e.daten, e.laenge);
            leere(e.ort, 2);
        }
        if (!eintraege.empty())
            f->schreibeZurueck(d);
    }
    const std::vector<JPEG::Segment> segmente = JPEG::segmente(d);
    for (auto it = segmente.rbegin(); it != segmente.rend(); ++it)
        if (nenntGps(d, *it))
            d.remove(it->anfang, it->ende - it->anfang);
    return d;
}

} // namespace zorvik::Herstellerbloecke
