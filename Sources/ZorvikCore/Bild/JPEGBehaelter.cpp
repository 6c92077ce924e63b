#include "Bild/JPEGBehaelter.hpp"

#include <algorithm>
#include <numeric>

namespace zorvik::JPEG {

std::vector<Segment> segmente(const QByteArray& d) {
    std::vector<Segment> liste;
    const std::int64_t n = d.size();
    std::int64_t p = 2;
    while (n - p >= 4) {
        if (bytes::u8(d, p) != 0xFF || bytes::u8(d, p + 1) == 0xDA)
            break;
        const std::int64_t e = p + 2 + bytes::be16(d, p + 2);
        if (e > n)
            break;
        liste.push_back({p, e});
        p = e;
    }
    return liste;
}

bool istApp(const QByteArray& d, const Segment& s, int marker, const QByteArray& kennung) {
    return bytes::u8(d, s.anfang + 1) == marker && bytes::beginntMit(d, s.anfang + 4, s.ende, kennung);
}

bool istJPEG(const QByteArray& d) {
    return d.size() >= 4 && bytes::u8(d, 0) == 0xFF && bytes::u8(d, 1) == 0xD8;
}

std::optional<Segment> mpfSegment(const QByteArray& d) {
    if (!istJPEG(d))
        return std::nullopt;
    for (const Segment& s : segmente(d))
        if (istApp(d, s, 0xE2, Kennung::mpf))
            return s;
    return std::nullopt;
}

std::optional<bytes::MpfIndex> mpfIndex(const QByteArray& d) {
    const auto s = mpfSegment(d);
    if (!s)
        return std::nullopt;
    auto index = bytes::leseMpf(d, s->anfang, s->ende);
    if (!index || index->bilder.size() < 2)
        return std::nullopt;
    return index;
}

std::vector<QByteArray> weitereBilder(const QByteArray& d) {
    std::vector<QByteArray> bilder;
    if (const auto index = mpfIndex(d))
        for (std::size_t k = 1; k < index->bilder.size(); ++k)
            bilder.push_back(d.mid(qsizetype(index->bilder[k].anfang), qsizetype(index->bilder[k].laenge)));
    return bilder;
}

std::optional<QByteArray> mitWeiterenBildern(const QByteArray& d, const std::vector<QByteArray>& neu) {
    const auto index = mpfIndex(d);
    if (!index || neu.size() + 1 != index->bilder.size())
        return std::nullopt;
    // Written in file order, which need not be the index's; images that overlap cannot be told apart.
    std::vector<std::size_t> folge(neu.size());
    std::iota(folge.begin(), folge.end(), std::size_t(1));
    std::sort(folge.begin(), folge.end(), [&](std::size_t a, std::size_t b) {
        return index->bilder[a].anfang < index->bilder[b].anfang;
    });
    QByteArray aus;
    std::uint64_t p = 0;
    std::vector<std::uint64_t> anfaenge(index->bilder.size());
    for (const std::size_t k : folge) {
        const auto& b = index->bilder[k];
        if (b.anfang < p || b.anfang < index->eintraege + 16 * index->bilder.size())
            return std::nullopt;
        aus.append(d.constData() + p, qsizetype(b.anfang - p));
        anfaenge[k] = std::uint64_t(aus.size());
        aus.append(neu[k - 1]);
        p = b.anfang + b.laenge;
    }
    aus.append(d.constData() + p, d.size() - qsizetype(p));
    // The index's 32-bit fields: a file they cannot address is refused, never wrapped.
    for (std::size_t k = 1; k < index->bilder.size(); ++k) {
        const std::uint64_t versatz = anfaenge[k] - index->kopf;
        const std::uint64_t laenge = std::uint64_t(neu[k - 1].size());
        if (versatz > 0xFFFFFFFFu || laenge > 0xFFFFFFFFu)
            return std::nullopt;
        const std::int64_t eintrag = std::int64_t(index->eintraege + 16 * k);
        bytes::setze32(aus, eintrag + 4, std::uint32_t(laenge), index->grossEndian);
        bytes::setze32(aus, eintrag + 8, std::uint32_t(versatz), index->grossEndian);
    }
    return aus;
}

QByteArrayView bilddaten(const QByteArray& d) {
    if (!istJPEG(d))
        return QByteArrayView(d);
    std::int64_t p = 2;
    for (const Segment& s : segmente(d)) {
        const int m = bytes::u8(d, s.anfang + 1);
        if ((m < 0xE0 || m > 0xEF) && m != 0xFE)
            break;
        p = s.ende;
    }
    return QByteArrayView(d).sliced(p);
}

std::vector<std::uint32_t> mpfArten(const QByteArray& d) {
    std::vector<std::uint32_t> arten;
    if (const auto index = mpfIndex(d))
        for (std::size_t k = 0; k < index->bilder.size(); ++k)
            arten.push_back(bytes::lies32(d, std::int64_t(index->eintraege + 16 * k), index->grossEndian));
    return arten;
}

namespace {

// The position of a JPEG's first scan: behind it nothing changes when its segments do.
std::optional<std::int64_t> ersterScan(const QByteArray& d) {
    const std::vector<Segment> liste = segmente(d);
    const std::int64_t p = liste.empty() ? 2 : liste.back().ende;
    if (p + 2 > d.size() || bytes::u8(d, p) != 0xFF || bytes::u8(d, p + 1) != 0xDA)
        return std::nullopt;
    return p;
}

} // namespace

// Segments written, replaced or dropped in front of the first scan move the secondary images of a
// Multi-Picture file, and the MPF header with them when they lie in front of it. `vorlage` is the file
// whose index was right (the candidate, or the original), `d` the written one: its secondary images are
// the same bytes behind the same scan, so each offset moves by what the distance from header to scan
// did. The primary image ends where the first of them begins. Left alone when the images are not found
// where the index then points.
void richteMpfAus(const QByteArray& vorlage, QByteArray& d) {
    const auto alt = mpfSegment(vorlage);
    const auto neu = mpfSegment(d);
    const auto altScan = ersterScan(vorlage);
    const auto neuScan = ersterScan(d);
    if (!alt || !neu || !altScan || !neuScan ||
        QByteArrayView(vorlage).sliced(alt->anfang, alt->ende - alt->anfang) !=
            QByteArrayView(d).sliced(neu->anfang, neu->ende - neu->anfang))
        return;
    const auto index = bytes::leseMpf(vorlage, alt->anfang, alt->ende);
    if (!index || index->bilder.size() < 2)
        return;
    const std::int64_t kopf = neu->anfang + std::int64_t(index->kopf) - alt->anfang;
    const std::int64_t eintraege = neu->anfang + std::int64_t(index->eintraege) - alt->anfang;
    const std::int64_t verschiebung = (*neuScan - kopf) - (*altScan - std::int64_t(index->kopf));
    std::int64_t primaerEnde = d.size();
    std::vector<std::pair<std::int64_t, std::int64_t>> felder; // entry field, new offset
    for (std::size_t k = 1; k < index->bilder.size(); ++k) {
        const std::int64_t versatz = std::int64_t(index->bilder[k].anfang - index->kopf) + verschiebung;
        const std::int64_t laenge = std::int64_t(index->bilder[k].laenge);
        if (versatz < 0 || versatz > 0xFFFFFFFF || kopf + versatz + laenge > d.size() ||
            QByteArrayView(d).sliced(kopf + versatz, laenge) !=
                QByteArrayView(vorlage).sliced(std::int64_t(index->bilder[k].anfang), laenge))
            return;
        felder.push_back({eintraege + 16 * std::int64_t(k) + 8, versatz});
        primaerEnde = std::min(primaerEnde, kopf + versatz);
    }
    if (primaerEnde > 0xFFFFFFFF)
        return;
    for (const auto& [feld, versatz] : felder)
        bytes::setze32(d, feld, std::uint32_t(versatz), index->grossEndian);
    bytes::setze32(d, eintraege + 4, std::uint32_t(primaerEnde), index->grossEndian);
}

} // namespace zorvik::JPEG
