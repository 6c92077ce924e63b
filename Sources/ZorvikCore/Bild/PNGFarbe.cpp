#include "Bild/PNGFarbe.hpp"

#include "Bild/Bytes.hpp"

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

// The chunks in front of the image data; none when the bytes are no PNG or a chunk runs past the end.
std::optional<std::vector<Chunk>> kopfChunks(const QByteArray& d) {
    if (!d.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        return std::nullopt;
    std::vector<Chunk> liste;
    for (qsizetype p = 8; d.size() - p >= 12;) {
        const std::uint32_t laenge = bytes::lies32(d, p, true);
        if (laenge > static_cast<std::uint64_t>(d.size() - p - 12))
            return std::nullopt;
        Chunk c{p, p + 12 + static_cast<qsizetype>(laenge), d.mid(p + 4, 4)};
        if (c.art == "IDAT" || c.art == "PLTE" || c.art == "IEND")
            return liste;
        liste.push_back(std::move(c));
        p = liste.back().ende;
    }
    return std::nullopt;
}

bool istFarbe(const QByteArray& art) {
    static const std::set<QByteArray> arten{"cICP", "cHRM", "gAMA", "iCCP", "sRGB",
                                            "mDCV", "mDCv", "cLLI", "cLLi"};
    return arten.contains(art);
}

} // namespace

QByteArray mitFarbeVon(const QByteArray& original, const QByteArray& ergebnis) {
    const auto von = kopfChunks(original);
    const auto nach = kopfChunks(ergebnis);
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
    neu.insert(nach->front().ende, farbe);
    return neu;
}

} // namespace zorvik::PNGFarbe
