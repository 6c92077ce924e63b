/*
 * Finds the MPF index of a JPEG, hands out the images it names, and rewrites or builds such an
 * index when images are replaced, moved or attached. Reading runs from mpfSegment through leseMpf,
 * which checks the whole index, to mpfLage and mpfIndex, on which the other functions rest.
 * Offsets in the index count from `kopf` inside the segment and not from the file's start, so each
 * writer converts between the two. Entry 0 is the primary image, so further images count from 1
 * and lists without the primary are read at k - 1. No state is kept between calls.
 */
#include "Bild/MPF.hpp"

#include <algorithm>
#include <numeric>

namespace zorvik::JPEG {

namespace {

// The length test comes first, so both byte reads stay inside the data even for an offset at the
// very end.
bool beginntBild(const QByteArray& d, std::uint64_t p) {
    return p + 2 <= std::uint64_t(d.size()) && bytes::u8(d, std::int64_t(p)) == 0xFF &&
           bytes::u8(d, std::int64_t(p) + 1) == 0xD8;
}

} // namespace

QByteArray app(int m, const QByteArray& nutzlast) {
    QByteArray s;
    s.append('\xFF').append(static_cast<char>(m));
    // The length field counts its own two bytes and the payload but not the marker, so 65533
    // payload bytes are the most it can express.
    bytes::haengeBe16An(s, static_cast<int>(nutzlast.size() + 2));
    s.append(nutzlast);
    return s;
}

// Two limits apply: directory and entry array must end inside the segment (`ende`), while the
// images need only lie inside the file.
std::optional<MpfIndex> leseMpf(const QByteArray& d, std::int64_t anfang, std::int64_t ende) {
    using bytes::lies16;
    using bytes::lies32;
    if (anfang < 0 || ende > d.size() || anfang > ende)
        return std::nullopt;
    const std::uint64_t e = static_cast<std::uint64_t>(ende);
    MpfIndex index;
    // Marker (2 bytes), length (2) and the "MPF" identifier with its NUL (4) come before the byte
    // order mark.
    index.kopf = static_cast<std::uint64_t>(anfang) + 8;
    if (index.kopf + 8 > e)
        return std::nullopt;
    index.grossEndian = bytes::u8(d, static_cast<std::int64_t>(index.kopf)) == 'M';
    const bool g = index.grossEndian;
    // The offset is at most 32 bits wide and is added in 64 bits, so a huge value fails the next
    // test instead of wrapping round to a valid place.
    const std::uint64_t ifd = index.kopf + lies32(d, static_cast<std::int64_t>(index.kopf + 4), g);
    if (ifd + 2 >= e)
        return std::nullopt;
    const int anzahl = lies16(d, static_cast<std::int64_t>(ifd), g);
    if (anzahl == 0)
        return std::nullopt;
    std::optional<std::uint64_t> eintrag;
    for (int i = 0; i < anzahl && !eintrag; ++i) {
        const std::uint64_t stelle = ifd + 2 + 12 * static_cast<std::uint64_t>(i);
        // A directory entry reaching past the segment is skipped, not read, even when the count
        // claims it is there.
        if (stelle + 12 > e)
            continue;
        if (lies16(d, static_cast<std::int64_t>(stelle), g) == 0xB002)
            eintrag = stelle;
    }
    if (!eintrag)
        return std::nullopt;
    // The count at +4 is the array's size in bytes, 16 for each image, and +8 holds its offset
    // from `kopf`.
    const std::uint64_t laenge = lies32(d, static_cast<std::int64_t>(*eintrag + 4), g);
    index.eintraege = index.kopf + lies32(d, static_cast<std::int64_t>(*eintrag + 8), g);
    // A trailing partial entry is ignored: 40 bytes give two images, and only 32 bytes must fit in
    // the segment.
    if (laenge < 16 || index.eintraege + laenge / 16 * 16 > e)
        return std::nullopt;
    const std::uint64_t bilder = laenge / 16;
    // An empty place for the primary keeps position k in `bilder` equal to entry k in the file.
    index.bilder.push_back({});
    for (std::uint64_t k = 1; k < bilder; ++k) {
        const std::int64_t stelle = static_cast<std::int64_t>(index.eintraege + 16 * k);
        const std::uint64_t groesse = lies32(d, stelle + 4, g);
        const std::uint64_t bildAnfang = index.kopf + lies32(d, stelle + 8, g);
        // One bad entry rejects the whole index, so callers can copy any image from 1 on without
        // checking its range again.
        if (groesse == 0 || bildAnfang + groesse > static_cast<std::uint64_t>(d.size()) ||
            !beginntBild(d, bildAnfang))
            return std::nullopt;
        index.bilder.push_back({bildAnfang, groesse});
    }
    return index;
}

std::optional<Segment> mpfSegment(const QByteArray& d) {
    if (!istJPEG(d))
        return std::nullopt;
    for (const Segment& s : segmente(d))
        if (istApp(d, s, 0xE2, Kennung::mpf))
            return s;
    return std::nullopt;
}

MpfLage mpfLage(const QByteArray& d) {
    MpfLage lage;
    lage.segment = mpfSegment(d);
    if (!lage.segment)
        return lage;
    // An index naming just the primary leaves `index` empty and `unlesbar` false, which
    // richteMpfAus needs to tell "nothing to adjust" from "cannot be adjusted".
    auto index = leseMpf(d, lage.segment->anfang, lage.segment->ende);
    if (!index)
        lage.unlesbar = true;
    else if (index->bilder.size() >= 2)
        lage.index = std::move(index);
    return lage;
}

std::optional<MpfIndex> mpfIndex(const QByteArray& d) {
    return mpfLage(d).index;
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
    // `neu` leaves out the primary, so it is one shorter than the index.
    if (!index || neu.size() + 1 != index->bilder.size())
        return std::nullopt;
    // Written in file order, which need not be the index's; images that overlap cannot be told apart.
    std::vector<std::size_t> folge(neu.size());
    // `folge` holds entry numbers starting at 1, so the image belonging to entry k is neu[k - 1].
    std::iota(folge.begin(), folge.end(), std::size_t(1));
    std::sort(folge.begin(), folge.end(), [&](std::size_t a, std::size_t b) {
        return index->bilder[a].anfang < index->bilder[b].anfang;
    });
    QByteArray aus;
    // `p` is the first byte of `d` not yet copied; a next image starting before it would overlap
    // the previous one.
    std::uint64_t p = 0;
    std::vector<std::uint64_t> anfaenge(index->bilder.size());
    for (const std::size_t k : folge) {
        const auto& b = index->bilder[k];
        // No image may start before the entry array ends. Everything up to there then keeps its
        // place, so `kopf` and `eintraege`, read from `d`, also hold in `aus`.
        if (b.anfang < p || b.anfang < index->eintraege + 16 * index->bilder.size())
            return std::nullopt;
        aus.append(d.constData() + p, qsizetype(b.anfang - p));
        // Noted before appending, because earlier replacements may have changed size: if images
        // lie at 1000 and 1200 and the first grows from 200 to 300 bytes, the second now starts at
        // 1300.
        anfaenge[k] = std::uint64_t(aus.size());
        aus.append(neu[k - 1]);
        p = b.anfang + b.laenge;
    }
    aus.append(d.constData() + p, d.size() - qsizetype(p));
    // The index's 32-bit fields: a file they cannot address is refused, never wrapped.
    for (std::size_t k = 1; k < index->bilder.size(); ++k) {
        // Cannot go below zero, since every image lies behind the entry array and that lies at or
        // behind `kopf`.
        const std::uint64_t versatz = anfaenge[k] - index->kopf;
        const std::uint64_t laenge = std::uint64_t(neu[k - 1].size());
        if (versatz > 0xFFFFFFFFu || laenge > 0xFFFFFFFFu || !beginntBild(aus, anfaenge[k]))
            return std::nullopt;
        const std::int64_t eintrag = std::int64_t(index->eintraege + 16 * k);
        bytes::setze32(aus, eintrag + 4, std::uint32_t(laenge), index->grossEndian);
        bytes::setze32(aus, eintrag + 8, std::uint32_t(versatz), index->grossEndian);
    }
    return aus;
}

std::vector<std::uint32_t> mpfArten(const QByteArray& d) {
    std::vector<std::uint32_t> arten;
    // Starts at 0, unlike the image loops, because the primary has attributes too. The result is
    // empty when the index names no further image.
    if (const auto index = mpfIndex(d))
        for (std::size_t k = 0; k < index->bilder.size(); ++k)
            arten.push_back(bytes::lies32(d, std::int64_t(index->eintraege + 16 * k), index->grossEndian));
    return arten;
}

// Segments written, replaced or dropped in front of the first scan move the secondary images of a
// Multi-Picture file, and the MPF header with them when they lie in front of it. `vorlage` is the file
// whose index was right (the candidate, or the original), `d` the written one: its secondary images are
// the same bytes behind the same scan, so each offset moves by what the distance from header to scan
// did. The primary image ends where the first of them begins.
bool richteMpfAus(const QByteArray& vorlage, QByteArray& d) {
    const MpfLage lage = mpfLage(vorlage);
    if (!lage.segment)
        return true;
    // An index of one image has no offsets to move and counts as success; an unreadable one counts
    // as failure.
    if (!lage.index)
        return !lage.unlesbar;
    const auto alt = lage.segment;
    const auto neu = mpfSegment(d);
    const auto altScan = gang(vorlage).scan;
    const auto neuScan = gang(d).scan;
    // The segment must have been carried over byte for byte, since positions inside it are taken
    // from `vorlage` and applied to `d`.
    if (!neu || !altScan || !neuScan ||
        QByteArrayView(vorlage).sliced(alt->anfang, alt->ende - alt->anfang) !=
            QByteArrayView(d).sliced(neu->anfang, neu->ende - neu->anfang))
        return false;
    const MpfIndex& index = *lage.index;
    const std::int64_t kopf = neu->anfang + std::int64_t(index.kopf) - alt->anfang;
    const std::int64_t eintraege = neu->anfang + std::int64_t(index.eintraege) - alt->anfang;
    // With header at 100 and scan at 500 the distance is 400; if 50 bytes between them go, it is
    // 350 and every offset drops by 50. A change in front of the header moves both alike and gives
    // 0.
    const std::int64_t verschiebung = (*neuScan - kopf) - (*altScan - std::int64_t(index.kopf));
    std::int64_t primaerEnde = d.size();
    std::vector<std::pair<std::int64_t, std::int64_t>> felder; // entry field, new offset
    for (std::size_t k = 1; k < index.bilder.size(); ++k) {
        const std::int64_t versatz = std::int64_t(index.bilder[k].anfang - index.kopf) + verschiebung;
        const std::int64_t laenge = std::int64_t(index.bilder[k].laenge);
        // The range tests must come before the comparison, as slicing needs valid bounds. The
        // comparison then proves that the image really lies at the new offset.
        if (versatz < 0 || versatz > 0xFFFFFFFF || kopf + versatz + laenge > d.size() ||
            QByteArrayView(d).sliced(kopf + versatz, laenge) !=
                QByteArrayView(vorlage).sliced(std::int64_t(index.bilder[k].anfang), laenge))
            return false;
        // New offsets are only collected here, so a later image that fails leaves `d` untouched.
        felder.push_back({eintraege + 16 * std::int64_t(k) + 8, versatz});
        primaerEnde = std::min(primaerEnde, kopf + versatz);
    }
    if (primaerEnde > 0xFFFFFFFF)
        return false;
    for (const auto& [feld, versatz] : felder)
        bytes::setze32(d, feld, std::uint32_t(versatz), index.grossEndian);
    // Entry 0's size field; its offset field is left as it is.
    bytes::setze32(d, eintraege + 4, std::uint32_t(primaerEnde), index.grossEndian);
    return true;
}

std::optional<QByteArray> fuegeVorBildEin(const QByteArray& jpeg, const QByteArray& segmentBytes,
                                          std::int64_t* stelle) {
    for (const Segment& s : segmente(jpeg)) {
        // The new bytes go behind the leading run of APPn segments, and `stelle` is both the old
        // place of the following segment and the new place of the inserted one.
        if (!istAppN(jpeg, s)) {
            QByteArray aus = jpeg.left(s.anfang);
            aus.append(segmentBytes);
            aus.append(jpeg.mid(s.anfang));
            if (stelle)
                *stelle = s.anfang;
            return aus;
        }
    }
    return std::nullopt;
}

// The result is laid out as the leading APPn segments of `b`, the ISO segments and MPF segment of
// `o`, the rest of `b`, then the further images in index order.
std::optional<QByteArray> mitBildernVon(const QByteArray& o, const QByteArray& b) {
    const auto mpf = mpfSegment(o);
    const std::optional<MpfIndex> index = mpfIndex(o);
    if (!mpf || !index)
        return std::nullopt;
    QByteArray isoSegmente;
    for (const Segment& s : segmente(o))
        if (istApp(o, s, 0xE2, Kennung::iso))
            isoSegmente.append(o.constData() + s.anfang, s.ende - s.anfang);

    const std::vector<Segment> basisSegs = segmente(b);
    const auto nichtApp =
        std::find_if(basisSegs.begin(), basisSegs.end(), [&](const Segment& s) { return !istAppN(b, s); });
    if (nichtApp == basisSegs.end())
        return std::nullopt;
    const std::int64_t z = nichtApp->anfang;

    QByteArray aus;
    aus.append(b.constData(), z);
    aus.append(isoSegmente);
    const std::int64_t mpfNeu = aus.size();
    aus.append(o.constData() + mpf->anfang, mpf->ende - mpf->anfang);
    aus.append(b.constData() + z, b.size() - z);

    // The index holds 32-bit fields: an output they cannot address is refused, never wrapped.
    const std::uint64_t kopf = static_cast<std::uint64_t>(mpfNeu) + 8;
    // The array keeps its distance from the segment's start, because the segment is copied whole.
    const std::uint64_t eintraege = static_cast<std::uint64_t>(mpfNeu) + (index->eintraege - mpf->anfang);
    // The lambda cannot leave the function itself, so it notes a value that is too large and the
    // check after the loop refuses the output.
    bool passt = true;
    const auto schreibe32 = [&](std::uint64_t stelle, std::uint64_t wert) {
        if (wert > 0xFFFFFFFFu) {
            passt = false;
            return;
        }
        bytes::setze32(aus, static_cast<std::int64_t>(stelle), static_cast<std::uint32_t>(wert),
                       index->grossEndian);
    };
    // Must run before the images are appended: until then the size of `aus` is the size of the
    // primary image.
    schreibe32(eintraege + 4, static_cast<std::uint64_t>(aus.size()));
    std::uint64_t versatz = static_cast<std::uint64_t>(aus.size()) - kopf;
    for (std::size_t k = 1; k < index->bilder.size(); ++k) {
        // Only the offset changes; size and attributes stay valid because the images are copied
        // unchanged. Bytes lying between them in `o` are not taken over, so each offset is the
        // previous one plus the previous length.
        schreibe32(eintraege + 16 * k + 8, versatz);
        versatz += index->bilder[k].laenge;
    }
    if (!passt)
        return std::nullopt;
    for (std::size_t k = 1; k < index->bilder.size(); ++k)
        aus.append(o.constData() + index->bilder[k].anfang, static_cast<qsizetype>(index->bilder[k].laenge));
    // Read back as any reader will: every entry at its image's SOI.
    const auto neu = mpfIndex(aus);
    if (!neu || neu->bilder.size() != index->bilder.size())
        return std::nullopt;
    return aus;
}

// The entries depend on where the segment lands and how large the primary becomes, so the segment
// goes in with zeroed entries that are filled in afterwards.
std::optional<QByteArray> mitNeuemMpf(const QByteArray& primaer, const std::vector<QByteArray>& weitere) {
    const std::uint32_t anzahl = static_cast<std::uint32_t>(weitere.size() + 1);
    QByteArray nutzlast = Kennung::mpf;
    // The length is given because the text contains a NUL that would otherwise end it.
    nutzlast.append("MM\0\x2A", 4);
    bytes::haengeBe32An(nutzlast, 8);
    const auto eintrag = [&](int tag, int typ, std::uint32_t anzahlWerte, std::uint32_t wert) {
        bytes::haengeBe16An(nutzlast, tag);
        bytes::haengeBe16An(nutzlast, typ);
        bytes::haengeBe32An(nutzlast, anzahlWerte);
        bytes::haengeBe32An(nutzlast, wert);
    };
    bytes::haengeBe16An(nutzlast, 3);
    eintrag(0xB000, 7, 4, 0x30313030); // version "0100"
    eintrag(0xB001, 4, 1, anzahl);
    // Counted from the byte order mark: 8 header bytes, 2 for the entry count, 36 for three
    // entries and 4 for the next-directory offset make 50.
    const std::uint32_t eintraegeAb = 8 + 2 + 3 * 12 + 4;
    eintrag(0xB002, 7, 16 * anzahl, eintraegeAb);
    bytes::haengeBe32An(nutzlast, 0);
    // Counted from the payload's start, so it includes the 4 identifier bytes: 54.
    const qsizetype eintraegeStelle = nutzlast.size();
    nutzlast.append(QByteArray(16 * static_cast<qsizetype>(anzahl), '\0'));
    std::int64_t stelle = 0;
    auto aus = fuegeVorBildEin(primaer, app(0xE2, nutzlast), &stelle);
    if (!aus)
        return std::nullopt;
    // Skips marker and length, then the identifier. For a segment at 20, `kopf` is 28 and the
    // entries start at 78, which is 28 + 50.
    const std::int64_t kopf = stelle + 4 + 4;
    const std::int64_t eintraege = stelle + 4 + eintraegeStelle;
    if (static_cast<std::uint64_t>(aus->size()) > 0xFFFFFFFFu)
        return std::nullopt;
    bytes::setze32(*aus, eintraege, 0x20030000, true); // primary, baseline MP primary image
    bytes::setze32(*aus, eintraege + 4, static_cast<std::uint32_t>(aus->size()), true);
    // The first further image follows directly behind the primary, whose size already includes the
    // new segment.
    std::uint64_t versatz = static_cast<std::uint64_t>(aus->size() - kopf);
    for (std::size_t k = 0; k < weitere.size(); ++k) {
        // Tests the image's end, so offset and size both fit their 32-bit fields before they are
        // narrowed.
        if (versatz + static_cast<std::uint64_t>(weitere[k].size()) > 0xFFFFFFFFu)
            return std::nullopt;
        const std::int64_t e = eintraege + 16 * static_cast<std::int64_t>(k + 1);
        bytes::setze32(*aus, e + 4, static_cast<std::uint32_t>(weitere[k].size()), true);
        bytes::setze32(*aus, e + 8, static_cast<std::uint32_t>(versatz), true);
        versatz += static_cast<std::uint64_t>(weitere[k].size());
    }
    // Appended in the order the offsets were given out, and only now, because the primary's size
    // was taken from `aus`.
    for (const QByteArray& w : weitere)
        aus->append(w);
    // Reading back also confirms that every further image begins with an SOI. With none, mpfIndex
    // returns nothing even for a good index, so the test is left out.
    if (!weitere.empty() && !mpfIndex(*aus))
        return std::nullopt;
    return aus;
}

} // namespace zorvik::JPEG
