/*
 * Estimates the quality a JPEG was saved at from its quantisation tables, swaps or reassembles the
 * ICC profile in its APP2 chunks, and strips, transplants or compares the further images tied to
 * it. The functions that look at segments rely on a walk that ends at the first scan, so tables or
 * chunks behind it are not seen. Functions that write a file first build the complete new bytes in
 * memory, so an error while building leaves the target as it was.
 */
#include "Bild/JPEG.hpp"

#include "Bild/Bytes.hpp"

#include <algorithm>
#include <cstdlib>

namespace zorvik::JPEG {

namespace {

// A segment's length field reaches 65535 and counts its own 2 bytes, the 12-byte identifier and
// the 2 counter bytes, which leaves 65519 for the profile.
constexpr int iccChunkGroesse = 65519;

QString textAnhaengen() {
    return QString::fromUtf8("Gain Map nicht anhängbar");
}

[[noreturn]] void nichtAnhaengbar() {
    throw ZorvikFehler(ZorvikFehler::Metadaten{textAnhaengen()});
}

bool istApp2Mit(const QByteArray& d, const Segment& s, const QByteArray& kennung) {
    return istApp(d, s, 0xE2, kennung);
}

} // namespace

// Entry i is the row-by-row index of the i-th coefficient in file order: entry 2 is 8, the first
// coefficient of the second row.
const Tabelle& zickzack() {
    static const Tabelle t{0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                           12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                           35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                           58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    return t;
}

namespace {
// Puts a table written row by row into file order, so it can be compared index by index with one
// read from a DQT segment. For luma, entry 2 becomes natural entry 8, which is 12.
Tabelle inZickzack(const Tabelle& natuerlich) {
    Tabelle t{};
    for (int i = 0; i < 64; ++i)
        t[i] = natuerlich[zickzack()[i]];
    return t;
}
} // namespace

const Tabelle& standardLuma() {
    static const Tabelle t = inZickzack(
        {16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
         69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
         81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99});
    return t;
}

const Tabelle& standardChroma() {
    static const Tabelle t = [] {
        Tabelle n{};
        // Only the 4x4 corner of low frequencies differs from 99, so the rest is filled first.
        n.fill(99);
        const int oben[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                n[r * 8 + c] = oben[r][c];
        return inZickzack(n);
    }();
    return t;
}

// Tables by their id, with the values left in zigzag order. An id defined twice keeps the later
// table, as a decoder would at the first scan.
std::map<int, Tabelle> quantisierungstabellen(const QByteArray& d) {
    std::map<int, Tabelle> tabellen;
    if (d.size() <= 4 || !istJPEG(d))
        return tabellen;
    for (const Segment& s : segmente(d)) {
        if (marker(d, s) != 0xDB)
            continue;
        const std::int64_t e = s.ende;
        // Skips the marker and the length field. One DQT segment may hold several tables in a row,
        // hence the inner loop.
        std::int64_t q = s.anfang + 4;
        while (q < e) {
            const int pqtq = bytes::u8(d, q);
            // The high nibble gives the precision, the low one the id: 0x01 is table 1 with 64
            // single bytes, 0x10 is table 0 with 64 two-byte values.
            const bool breit = pqtq >= 16;
            const std::int64_t groesse = breit ? 128 : 64;
            // A table cut off by the segment's end is dropped, while those read before it stay.
            if (q + 1 + groesse > e)
                break;
            Tabelle t{};
            for (int i = 0; i < 64; ++i)
                t[i] = breit ? bytes::be16(d, q + 1 + 2 * i) : bytes::u8(d, q + 1 + i);
            tabellen[pqtq & 0x0F] = t;
            q += 1 + groesse;
        }
    }
    return tabellen;
}

// Scales a base table by s percent with rounding. At quality 75, s is 50 and an entry of 16
// becomes 8; at 25, s is 200 and it becomes 32. At 100, s is 0 and the clamp lifts each entry to
// 1. `qualitaet` must be from 1 to 100, as 0 would divide by zero.
Tabelle ijgTabelle(const Tabelle& basis, int qualitaet) {
    const int s = qualitaet >= 50 ? 200 - 2 * qualitaet : 5000 / qualitaet;
    Tabelle t{};
    for (int i = 0; i < 64; ++i)
        t[i] = std::clamp((basis[i] * s + 50) / 100, 1, 255);
    return t;
}

// Tries every quality and takes the one whose scaled standard tables have the smallest sum of
// absolute differences. Table 0 is required, table 1 counts when present. Tables from another
// encoder still yield the nearest quality, not none.
std::optional<int> schaetzeQualitaet(const QByteArray& daten) {
    const auto tabellen = quantisierungstabellen(daten);
    const auto luma = tabellen.find(0);
    if (luma == tabellen.end())
        return std::nullopt;
    const auto chroma = tabellen.find(1);
    const auto fehler = [&](int q) {
        long summe = 0;
        const Tabelle l = ijgTabelle(standardLuma(), q);
        for (int i = 0; i < 64; ++i)
            summe += std::labs(static_cast<long>(luma->second[i]) - l[i]);
        if (chroma != tabellen.end()) {
            const Tabelle c = ijgTabelle(standardChroma(), q);
            for (int i = 0; i < 64; ++i)
                summe += std::labs(static_cast<long>(chroma->second[i]) - c[i]);
        }
        return summe;
    };
    int beste = 100;
    long besterFehler = fehler(100);
    for (int q = 99; q >= 1; --q) {
        const long f = fehler(q);
        // The strict comparison while counting down lets a tie go to the higher quality.
        if (f < besterFehler) {
            beste = q;
            besterFehler = f;
        }
    }
    return beste;
}

void setzeProfil(const QByteArray& profil, const Pfad& jpeg) {
    const QByteArray aus = mitProfil(bytes::liesDatei(jpeg), profil);
    bytes::schreibeDatei(jpeg, aus);
}

QByteArray mitProfil(const QByteArray& d, const QByteArray& profil) {
    const std::vector<Segment> segs = segmente(d);
    if (segs.empty())
        throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("JPEG ohne Segmente")});
    // Rounds up: 65519 bytes make one chunk, 65520 make two. An empty profile makes none, so only
    // the old chunks are removed.
    const std::int64_t chunks = (profil.size() + iccChunkGroesse - 1) / iccChunkGroesse;
    // Sequence number and count are single bytes: a larger profile cannot be described.
    if (chunks > 255)
        throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("ICC-Profil zu gross")});

    QByteArray neu;
    for (std::int64_t i = 0; i < chunks; ++i) {
        const QByteArray stueck = profil.mid(i * iccChunkGroesse, iccChunkGroesse);
        neu.append('\xFF').append('\xE2');
        bytes::haengeBe16An(neu, static_cast<int>(stueck.size() + 16));
        neu.append(Kennung::icc);
        // Chunk numbers start at 1, which iccProfilAusJPEG expects when it puts them together.
        neu.append(static_cast<char>(i + 1)).append(static_cast<char>(chunks));
        neu.append(stueck);
    }

    // The new chunks go right after a leading APP0 (JFIF), else right after SOI; old chunks go.
    const std::int64_t einfuegen = bytes::u8(d, segs.front().anfang + 1) == 0xE0 ? segs.front().ende : 2;
    std::vector<Segment> alt;
    for (const Segment& s : segs)
        if (istApp2Mit(d, s, Kennung::icc))
            alt.push_back(s);
    QByteArray aus;
    aus.reserve(d.size() + neu.size());
    // Copies the range without the old ICC chunks. It needs `alt` in file order and `einfuegen` on
    // a segment boundary, so that no chunk straddles the two calls.
    const auto kopiere = [&](std::int64_t von, std::int64_t bis) {
        for (const Segment& s : alt) {
            if (s.ende <= von || s.anfang >= bis)
                continue;
            aus.append(d.constData() + von, s.anfang - von);
            von = s.ende;
        }
        if (bis > von)
            aus.append(d.constData() + von, bis - von);
    };
    kopiere(0, einfuegen);
    aus.append(neu);
    kopiere(einfuegen, d.size());
    return aus;
}

std::optional<QByteArray> iccProfilAusJPEG(const QByteArray& d) {
    std::map<int, QByteArray> stuecke;
    int anzahl = 0;
    for (const Segment& s : segmente(d)) {
        // 18 bytes are the marker, the length, the identifier and the two counter bytes; anything
        // shorter has no counters to read.
        if (!istApp2Mit(d, s, Kennung::icc) || s.ende - s.anfang < 18)
            continue;
        const int nummer = bytes::u8(d, s.anfang + 16);
        anzahl = bytes::u8(d, s.anfang + 17);
        // Keyed by number, so the order in the file does not matter and a repeated number replaces
        // the earlier chunk.
        stuecke[nummer] = d.mid(s.anfang + 18, s.ende - s.anfang - 18);
    }
    if (stuecke.empty() || anzahl == 0 || static_cast<int>(stuecke.size()) != anzahl)
        return std::nullopt;
    QByteArray profil;
    // The count alone is not enough: chunks 1 and 3 with a stated count of 2 pass the test above
    // and fail here at 2.
    for (int i = 1; i <= anzahl; ++i) {
        const auto it = stuecke.find(i);
        if (it == stuecke.end())
            return std::nullopt;
        profil.append(it->second);
    }
    return profil;
}

void entferneGainMapSegmente(const Pfad& jpeg) {
    const QByteArray d = bytes::liesDatei(jpeg);
    QByteArray aus;
    // Start of the bytes not yet copied; each removed segment moves it to its end.
    std::int64_t p = 0;
    bool geaendert = false;
    for (const Segment& s : segmente(d)) {
        if (istApp2Mit(d, s, Kennung::mpf) || istApp2Mit(d, s, Kennung::iso)) {
            aus.append(d.constData() + p, s.anfang - p);
            p = s.ende;
            geaendert = true;
        }
    }
    // Without a match the file is not rewritten.
    if (!geaendert)
        return;
    aus.append(d.constData() + p, d.size() - p);
    bytes::schreibeDatei(jpeg, aus);
}

void haengeGainMapAn(const Pfad& original, const Pfad& basis, const Pfad& nach) {
    haengeGainMapAn(bytes::liesDatei(original), basis, nach);
}

void haengeGainMapAn(const QByteArray& o, const Pfad& basis, const Pfad& nach) {
    const auto aus = mitBildernVon(o, bytes::liesDatei(basis));
    if (!aus)
        nichtAnhaengbar();
    bytes::schreibeDatei(nach, *aus);
}

bool bilderErhalten(const QByteArray& von, const QByteArray& in) {
    const std::vector<QByteArray> vorher = weitereBilder(von);
    const std::vector<QByteArray> nachher = weitereBilder(in);
    // Equal counts are checked first, because the loop below indexes both lists with the same k.
    if (vorher.size() != nachher.size() || mpfArten(von) != mpfArten(in))
        return false;
    for (std::size_t k = 0; k < vorher.size(); ++k)
        if (bilddaten(vorher[k]) != bilddaten(nachher[k]))
            return false;
    return true;
}

} // namespace zorvik::JPEG
