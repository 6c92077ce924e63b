#include "Bild/JPEGBehaelter.hpp"

#include <cstring>

namespace zorvik::JPEG {

namespace {

bool ohneLaenge(int m) {
    return m == 0x01 || (m >= 0xD0 && m <= 0xD7);
}

// The 0xFF of the next marker at or behind `p`, as decoders find it: stray bytes and the fill bytes in
// front of a marker are stepped over, and so is a 0xFF followed by 0x00 (a stuffed byte in entropy-coded
// data, marking nothing). Inside a scan (`imScan`) restart markers are part of the data. -1 when the file
// ends first.
std::int64_t markerAb(const QByteArray& d, std::int64_t p, bool imScan) {
    const std::int64_t n = d.size();
    const char* b = d.constData();
    while (p + 1 < n) {
        const void* ff = std::memchr(b + p, 0xFF, std::size_t(n - p - 1));
        if (!ff)
            return -1;
        p = static_cast<const char*>(ff) - b;
        const int m = bytes::u8(d, p + 1);
        if (m == 0xFF)
            p += 1;
        else if (m == 0x00 || (imScan && m >= 0xD0 && m <= 0xD7))
            p += 2;
        else
            return p;
    }
    return -1;
}

} // namespace

Gang gang(const QByteArray& d, std::int64_t ab) {
    Gang g;
    const std::int64_t n = d.size();
    if (ab < 0 || ab + 2 > n || bytes::u8(d, ab) != 0xFF || bytes::u8(d, ab + 1) != 0xD8)
        return g;
    std::int64_t p = ab + 2;
    for (;;) {
        p = markerAb(d, p, false);
        if (p < 0)
            break;
        const int m = bytes::u8(d, p + 1);
        if (ohneLaenge(m)) {
            g.segmente.push_back({p, p + 2});
            p += 2;
            continue;
        }
        if (m == 0xDA) {
            g.scan = p;
            break;
        }
        if (m == 0xD8 || m == 0xD9 || p + 4 > n)
            break;
        const std::int64_t laenge = bytes::be16(d, p + 2);
        const std::int64_t e = p + 2 + laenge;
        if (laenge < 2 || e > n)
            break;
        g.segmente.push_back({p, e});
        p = e;
    }
    return g;
}

std::vector<Segment> segmente(const QByteArray& d) {
    return gang(d).segmente;
}

std::optional<std::int64_t> bildEnde(const QByteArray& d, std::int64_t ab) {
    const std::optional<std::int64_t> scan = gang(d, ab).scan;
    if (!scan)
        return std::nullopt;
    const std::int64_t n = d.size();
    std::int64_t p = *scan;
    // At a marker's 0xFF: a segment with a length (the scan header, tables, DNL between scans) is stepped
    // over, then whatever entropy-coded data follow it.
    for (;;) {
        const int m = bytes::u8(d, p + 1);
        if (m == 0xD9)
            return p + 2;
        if (ohneLaenge(m)) {
            p = markerAb(d, p + 2, true);
            if (p < 0)
                return std::nullopt;
            continue;
        }
        if (m == 0xD8 || p + 4 > n)
            return std::nullopt;
        const std::int64_t laenge = bytes::be16(d, p + 2);
        if (laenge < 2 || p + 2 + laenge > n)
            return std::nullopt;
        p = markerAb(d, p + 2 + laenge, true);
        if (p < 0)
            return std::nullopt;
    }
}

bool istApp(const QByteArray& d, const Segment& s, int m, const QByteArray& kennung) {
    return marker(d, s) == m && bytes::beginntMit(d, s.anfang + 4, s.ende, kennung);
}

bool istJPEG(const QByteArray& d) {
    return d.size() >= 4 && bytes::u8(d, 0) == 0xFF && bytes::u8(d, 1) == 0xD8;
}

QByteArray bilddaten(const QByteArray& d) {
    if (!istJPEG(d))
        return d;
    // Its tables and frame as segments (fill bytes in front of them carry nothing), then all from the
    // first scan on.
    const Gang g = gang(d);
    QByteArray aus;
    for (const Segment& s : g.segmente) {
        const int m = marker(d, s);
        if ((m < 0xE0 || m > 0xEF) && m != 0xFE)
            aus += QByteArrayView(d).sliced(s.anfang, s.ende - s.anfang);
    }
    const std::int64_t rest = g.scan ? *g.scan : (g.segmente.empty() ? 2 : g.segmente.back().ende);
    aus += QByteArrayView(d).sliced(rest);
    return aus;
}

} // namespace zorvik::JPEG
