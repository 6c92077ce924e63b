/*
 * Takes the extension chunks of a JPEG apart, builds new ones and swaps them in, all on byte
 * arrays. einheiten groups chunks by GUID and joins a packet only when its pieces fit without a
 * gap; segmente does the reverse for one packet, and its result is what mitSegmenten takes as the
 * new chunks. All rely on the same 75-byte header behind marker and length field.
 */
#include "Bild/XmpErweiterung.hpp"

#include "Bild/Bytes.hpp"
#include "Bild/JPEG.hpp"

#include <QCryptographicHash>

#include <algorithm>
#include <map>
#include <optional>

namespace zorvik::XmpErweiterung {

namespace {

const QByteArray kennung("http://ns.adobe.com/xmp/extension/\0", 35);
const QByteArray xmpKennung("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::int64_t kopf = 35 + 32 + 4 + 4; // signature, GUID, full length, offset
// 65535 is the largest value of the length field, which counts its own two bytes: 65535 - 2 - 75
// leaves 65458 bytes of packet per segment.
constexpr std::int64_t hoechstStueck = 0xFFFF - 2 - kopf;
// Nothing a phone writes comes near it; past it a stated length is no length.
constexpr std::uint32_t hoechstLaenge = 64u << 20;

// The 4 covers marker and length field; the size test keeps the fixed-offset reads in einheiten
// within the segment.
bool istStueck(const QByteArray& d, const JPEG::Segment& s) {
    return bytes::u8(d, s.anfang + 1) == 0xE1 && s.ende - s.anfang >= 4 + kopf &&
           bytes::beginntMit(d, s.anfang + 4, s.ende, kennung);
}

bool istApp(const QByteArray& d, const JPEG::Segment& s) {
    const int m = bytes::u8(d, s.anfang + 1);
    return m >= 0xE0 && m <= 0xEF;
}

} // namespace

std::vector<Einheit> einheiten(const QByteArray& d) {
    struct Sammlung {
        Einheit einheit;
        std::map<std::uint32_t, QByteArray> stuecke;
        std::uint32_t laenge = 0;
        bool einig = true;
    };
    std::vector<Sammlung> liste;
    for (const JPEG::Segment& s : JPEG::segmente(d)) {
        if (!istStueck(d, s))
            continue;
        const std::int64_t p = s.anfang + 4 + kennung.size();
        const QByteArray guid = d.mid(p, 32);
        auto it = std::find_if(liste.begin(), liste.end(),
                               [&](const Sammlung& e) { return e.einheit.guid == guid; });
        if (it == liste.end()) {
            liste.push_back({});
            it = liste.end() - 1;
            it->einheit.guid = guid;
            it->laenge = bytes::lies32(d, p + 32, true);
        }
        it->einheit.roh += QByteArrayView(d).sliced(s.anfang, s.ende - s.anfang);
        const std::uint32_t laenge = bytes::lies32(d, p + 32, true);
        const std::uint32_t versatz = bytes::lies32(d, p + 36, true);
        // A differing length or a repeated offset spoils the unit for good, though `roh` goes on
        // collecting its segments.
        it->einig = it->einig && laenge == it->laenge && !it->stuecke.contains(versatz);
        it->stuecke[versatz] = d.mid(p + 40, s.ende - p - 40);
    }
    std::vector<Einheit> aus;
    for (Sammlung& s : liste) {
        QByteArray xmp;
        if (s.einig && s.laenge <= hoechstLaenge) {
            // The map hands out the pieces by offset, whatever their order in the file. Each must
            // start where the packet so far ends: after 65458 bytes the next offset has to be
            // 65458, and a gap or overlap empties the packet.
            for (const auto& [versatz, stueck] : s.stuecke) {
                if (versatz != std::uint32_t(xmp.size())) {
                    xmp.clear();
                    break;
                }
                xmp += stueck;
            }
        }
        s.einheit.ganz = !xmp.isEmpty() && xmp.size() == qsizetype(s.laenge);
        if (s.einheit.ganz)
            s.einheit.xmp = std::move(xmp);
        aus.push_back(std::move(s.einheit));
    }
    return aus;
}

QByteArray segmente(const QByteArray& xmp, QByteArray& guid) {
    guid = QCryptographicHash::hash(xmp, QCryptographicHash::Md5).toHex().toUpper();
    QByteArray aus;
    // A packet of 100000 bytes gives two segments, offset 0 with 65458 bytes and offset 65458 with
    // 34542; an empty one gives none, though `guid` is still set.
    for (qsizetype versatz = 0; versatz < xmp.size(); versatz += hoechstStueck) {
        const QByteArray stueck = xmp.mid(versatz, hoechstStueck);
        aus.append('\xFF').append('\xE1');
        bytes::haengeBe16An(aus, int(2 + kopf + stueck.size()));
        aus += kennung;
        aus += guid;
        bytes::haengeBe32An(aus, std::uint32_t(xmp.size()));
        bytes::haengeBe32An(aus, std::uint32_t(versatz));
        aus += stueck;
    }
    return aus;
}

QByteArray mitSegmenten(const QByteArray& d, const QByteArray& neu) {
    const std::vector<JPEG::Segment> liste = JPEG::segmente(d);
    const bool alte =
        std::any_of(liste.begin(), liste.end(), [&](const JPEG::Segment& s) { return istStueck(d, s); });
    if (liste.empty() || (!alte && neu.isEmpty()))
        return d;
    QByteArray aus = d.left(liste.front().anfang);
    aus.reserve(d.size() + neu.size());
    bool eingefuegt = false;
    for (const JPEG::Segment& s : liste) {
        if (istStueck(d, s))
            continue;
        // The first segment that is no APPn is the latest place for the new chunks, if no main XMP
        // came before it.
        if (!eingefuegt && !istApp(d, s)) {
            aus += neu;
            eingefuegt = true;
        }
        aus += QByteArrayView(d).sliced(s.anfang, s.ende - s.anfang);
        if (!eingefuegt && bytes::u8(d, s.anfang + 1) == 0xE1 &&
            bytes::beginntMit(d, s.anfang + 4, s.ende, xmpKennung)) {
            aus += neu;
            eingefuegt = true;
        }
    }
    // Reached when the list held only APPn segments and none was the main XMP.
    if (!eingefuegt)
        aus += neu;
    aus += QByteArrayView(d).sliced(liste.back().ende);
    return aus;
}

} // namespace zorvik::XmpErweiterung
