/*
 * Parses the chunk list of a PNG held in memory and rebuilds the byte array with colour or EXIF
 * chunks swapped, removed or added; no pixels are decoded. The public functions share one parser,
 * whose positions refer to the array as passed in, so edits run from the back or correct their
 * offset. Input that does not parse comes back unchanged, or as false from the query.
 */
#include "Bild/PNGFarbe.hpp"

#include "Bild/Bytes.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace zorvik::PNGFarbe {

namespace {

struct Chunk {
    qsizetype anfang = 0; // its length field
    qsizetype ende = 0;   // behind its CRC
    QByteArray art;
};

// The chunks up to IEND, or with `nurKopf` those in front of the image data; none when the bytes are no PNG
// or a chunk runs past the end.
std::optional<std::vector<Chunk>> chunks(const QByteArray& d, bool nurKopf) {
    if (!d.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        return std::nullopt;
    std::vector<Chunk> liste;
    // Twelve bytes are the least a chunk takes: length, type and CRC, four each, with no data.
    for (qsizetype p = 8; d.size() - p >= 12;) {
        const std::uint32_t laenge = bytes::lies32(d, p, true);
        // Compared with what is left rather than added to `p`, so a huge stated length cannot
        // overflow.
        if (laenge > static_cast<std::uint64_t>(d.size() - p - 12))
            return std::nullopt;
        Chunk c{p, p + 12 + static_cast<qsizetype>(laenge), d.mid(p + 4, 4)};
        if (nurKopf && (c.art == "IDAT" || c.art == "PLTE" || c.art == "IEND"))
            return liste;
        liste.push_back(std::move(c));
        p = liste.back().ende;
        if (liste.back().art == "IEND")
            return liste;
    }
    return std::nullopt;
}

bool istFarbe(const QByteArray& art) {
    static const std::set<QByteArray> arten{"cICP", "cHRM", "gAMA", "iCCP", "sRGB",
                                            "mDCV", "mDCv", "cLLI", "cLLi"};
    return arten.contains(art);
}

// Bitwise CRC-32 as PNG wants it, over type and data but not the length field. `0u - (crc & 1u)`
// is all ones when the low bit is set, else zero, so the polynomial is mixed in without a branch.
std::uint32_t crc32(const QByteArray& d) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : d) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

} // namespace

bool exifAlsText(const QByteArray& png) {
    const auto liste = chunks(png, false);
    if (!liste)
        return false;
    bool text = false;
    for (const Chunk& c : *liste) {
        if (c.art == "eXIf")
            return false;
        if (c.art == "tEXt" || c.art == "zTXt" || c.art == "iTXt") {
            // A keyword has at most 79 bytes and ends at a NUL, so 80 are enough; the 12 taken off
            // are length, type and CRC.
            const QByteArray wort = png.mid(c.anfang + 8, std::min<qsizetype>(c.ende - c.anfang - 12, 80));
            const qsizetype ende = wort.indexOf('\0');
            const QByteArray name = ende >= 0 ? wort.left(ende) : wort;
            text = text || name == "Raw profile type exif" || name == "Raw profile type APP1";
        }
    }
    return text;
}

QByteArray mitExif(const QByteArray& png, const QByteArray& tiff) {
    const auto liste = chunks(png, false);
    if (!liste)
        return png;
    QByteArray neu = png;
    std::optional<qsizetype> bild;
    // From back to front, so a removal leaves the positions still to come valid; `bild` ends up at
    // the first IDAT, the last one met.
    for (auto it = liste->rbegin(); it != liste->rend(); ++it) {
        if (it->art == "eXIf")
            neu.remove(it->anfang, it->ende - it->anfang);
        else if (it->art == "IDAT")
            bild = it->anfang;
    }
    if (tiff.isEmpty() || !bild)
        return neu;
    // The image data moved up by the eXIf chunks removed in front of them.
    qsizetype stelle = *bild;
    // With an IDAT at 500 and an eXIf of 112 bytes before it, the new chunk goes in at 388.
    for (const Chunk& c : *liste)
        if (c.art == "eXIf" && c.anfang < *bild)
            stelle -= c.ende - c.anfang;
    QByteArray chunk;
    bytes::haengeBe32An(chunk, static_cast<std::uint32_t>(tiff.size()));
    const QByteArray typUndDaten = QByteArray("eXIf") + tiff;
    chunk += typUndDaten;
    bytes::haengeBe32An(chunk, crc32(typUndDaten));
    neu.insert(stelle, chunk);
    return neu;
}

QByteArray mitFarbeVon(const QByteArray& original, const QByteArray& ergebnis) {
    const auto von = chunks(original, true);
    const auto nach = chunks(ergebnis, true);
    if (!von || !nach || nach->empty() || nach->front().art != "IHDR")
        return ergebnis;
    QByteArray farbe;
    std::set<QByteArray> vorhanden;
    for (const Chunk& c : *von)
        if (istFarbe(c.art)) {
            const QByteArray ganz = original.mid(c.anfang, c.ende - c.anfang);
            farbe += ganz;
            vorhanden.insert(ganz);
        }
    if (farbe.isEmpty())
        return ergebnis;
    QByteArray neu = ergebnis;
    for (auto it = nach->rbegin(); it != nach->rend(); ++it) {
        if (!istFarbe(it->art))
            continue;
        // A description the original does not have: the pixels were converted to it.
        if (!vorhanden.contains(ergebnis.mid(it->anfang, it->ende - it->anfang)))
            return ergebnis;
        neu.remove(it->anfang, it->ende - it->anfang);
    }
    // IHDR is the first chunk, so no removal shifted its end; placed here, the colour chunks stand
    // in front of PLTE and IDAT, as PNG demands.
    neu.insert(nach->front().ende, farbe);
    return neu;
}

} // namespace zorvik::PNGFarbe
