#pragma once

// A JPEG file as a container: the one walk over its markers that every reader and writer of its
// structure uses, and the identities of its APPn blocks. The Multi-Picture Format index that ties further
// images to the primary one is read and written in MPF.hpp, on top of this walk.

#include "Bild/Bytes.hpp"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace zorvik::JPEG {

// One segment: from the 0xFF of its marker (the last one, behind any fill bytes) to the end of its
// payload. Markers without a length (RSTn, TEM) are segments of two bytes.
struct Segment {
    std::int64_t anfang = 0;
    std::int64_t ende = 0;
    bool operator==(const Segment&) const = default;
};

// The marker byte of a segment.
inline int marker(const QByteArray& d, const Segment& s) {
    return bytes::u8(d, s.anfang + 1);
}

// The walk of the image whose SOI stands at `ab`, as the standard and its decoders read it: any number
// of 0xFF fill bytes before a marker, RSTn and TEM without a length, and (as decoders do, with a warning)
// stray bytes between segments stepped over. It ends at the first scan (`scan`, the 0xFF of its SOS
// marker), or where the bytes stop making sense: a segment shorter than its length field or running past
// the file, a second SOI, EOI before any scan, the file's end (`scan` then absent).
struct Gang {
    std::vector<Segment> segmente;
    std::optional<std::int64_t> scan;
};
Gang gang(const QByteArray& d, std::int64_t ab = 0);

// The segments in front of the first scan, in file order.
std::vector<Segment> segmente(const QByteArray& daten);

// Where the image whose SOI stands at `ab` ends: behind its EOI, after every scan and the segments
// between scans (entropy-coded data with its stuffed 0xFF 0x00 and restart markers stepped over). None
// when it has no scan or no EOI before the file ends. What follows (further images, a film, anything a
// tool appended) is not part of it.
std::optional<std::int64_t> bildEnde(const QByteArray& d, std::int64_t ab = 0);

// How an APPn block names what it holds.
namespace Kennung {
inline const QByteArray mpf("MPF\0", 4);
inline const QByteArray iso("urn:iso:std:iso:ts:21496:-1");
inline const QByteArray icc("ICC_PROFILE\0", 12);
inline const QByteArray xmp("http://ns.adobe.com/xap/1.0/\0", 29);
} // namespace Kennung

// Whether `s` is an APPn segment (`marker` 0xE0…0xEF) whose payload begins with `kennung`.
bool istApp(const QByteArray& d, const Segment& s, int marker, const QByteArray& kennung);

// Whether `s` is any APPn segment.
inline bool istAppN(const QByteArray& d, const Segment& s) {
    const int m = marker(d, s);
    return m >= 0xE0 && m <= 0xEF;
}

bool istJPEG(const QByteArray& d);

// What encodes a JPEG's picture: its segments that are no APPn or comment, and all from its first scan
// on. Two images with the same picture and other metadata (or other fill bytes) have the same.
QByteArray bilddaten(const QByteArray& d);

} // namespace zorvik::JPEG

#include "Bild/MPF.hpp"
