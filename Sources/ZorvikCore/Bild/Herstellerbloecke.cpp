#include "Bild/Herstellerbloecke.hpp"

#include "Bild/Bytes.hpp"
#include "Bild/JPEG.hpp"
#include "GPMF.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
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

bool istFlir(const QByteArray& d, const JPEG::Segment& s) {
    return JPEG::marker(d, s) == 0xE1 && s.ende - s.anfang >= 4 + flirKopf &&
           bytes::beginntMit(d, s.anfang + 4, s.ende, flirKennung);
}

// An action camera's telemetry: "GoPro\0", then GPMF entries.
const QByteArray goproKennung("GoPro\0", 6);

bool istGoPro(const QByteArray& d, const JPEG::Segment& s) {
    return JPEG::marker(d, s) == 0xE6 && bytes::beginntMit(d, s.anfang + 4, s.ende, goproKennung);
}

// Where the telemetry of each GoPro segment lies: its start and length.
std::vector<std::pair<std::int64_t, std::size_t>> goproTelemetrie(const QByteArray& d) {
    std::vector<std::pair<std::int64_t, std::size_t>> teile;
    for (const JPEG::Segment& s : JPEG::segmente(d))
        if (istGoPro(d, s)) {
            const std::int64_t von = s.anfang + 4 + goproKennung.size();
            teile.emplace_back(von, std::size_t(s.ende - von));
        }
    return teile;
}

// Content credentials: JUMBF boxes in APP11 segments ("JP", the box's instance number, the packet's
// sequence number, then the box's bytes). A box whose EXIF assertion names a GPS property states a
// position.
bool istJumbf(const QByteArray& d, const JPEG::Segment& s) {
    return JPEG::marker(d, s) == 0xEB && bytes::beginntMit(d, s.anfang + 4, s.ende, QByteArray("JP")) &&
           s.ende - s.anfang >= 12;
}

// The segments of every JUMBF box that states a position.
std::vector<JPEG::Segment> jumbfMitOrt(const QByteArray& d) {
    std::map<int, std::vector<JPEG::Segment>> kisten;
    for (const JPEG::Segment& s : JPEG::segmente(d))
        if (istJumbf(d, s))
            kisten[bytes::be16(d, s.anfang + 6)].push_back(s);
    std::vector<JPEG::Segment> liste;
    for (const auto& [nummer, segmente] : kisten) {
        QByteArray inhalt;
        for (const JPEG::Segment& s : segmente)
            inhalt += QByteArrayView(d).sliced(s.anfang + 12, s.ende - s.anfang - 12);
        if (inhalt.contains("exif:GPS") || inhalt.contains("exifEX:GPS"))
            liste.insert(liste.end(), segmente.begin(), segmente.end());
    }
    std::sort(liste.begin(), liste.end(), [](const auto& a, const auto& b) { return a.anfang < b.anfang; });
    return liste;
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
    const auto gopro = goproTelemetrie(jpeg);
    if (std::any_of(gopro.begin(), gopro.end(), [&](const auto& t) {
            return !GPMF::gpsMitDaten(
                        {reinterpret_cast<const std::uint8_t*>(jpeg.data()) + t.first, t.second})
                        .empty();
        }))
        liste << QStringLiteral("GoPro GPS");
    if (!jumbfMitOrt(jpeg).empty())
        liste << QStringLiteral("APP11 JUMBF");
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
    // The streams keep their layout, and readers their other telemetry.
    for (const auto& [von, laenge] : goproTelemetrie(d))
        GPMF::tilge({reinterpret_cast<std::uint8_t*>(d.data()) + von, laenge});
    const std::vector<JPEG::Segment> jumbf = jumbfMitOrt(d);
    for (auto it = jumbf.rbegin(); it != jumbf.rend(); ++it)
        d.remove(it->anfang, it->ende - it->anfang);
    return d;
}

} // namespace zorvik::Herstellerbloecke
