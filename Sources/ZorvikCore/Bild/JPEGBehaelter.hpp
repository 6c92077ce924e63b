#pragma once

// A JPEG file as a container: its segments, the identities of its APPn blocks, and the Multi-Picture
// Format index that ties further images (large previews, depth and disparity maps, frames of a
// multi-frame shot, gain maps) to the primary one. The JPEG, gain-map and metadata code all read the
// container through here.

#include "Bild/Bytes.hpp"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace zorvik::JPEG {

// One segment: from the 0xFF of its marker to the end of its payload.
struct Segment {
    std::int64_t anfang = 0;
    std::int64_t ende = 0;
    bool operator==(const Segment&) const = default;
};

// The segments in front of the first scan, in file order.
std::vector<Segment> segmente(const QByteArray& daten);

// How an APPn block names what it holds.
namespace Kennung {
inline const QByteArray mpf("MPF\0", 4);
inline const QByteArray iso("urn:iso:std:iso:ts:21496:-1");
inline const QByteArray icc("ICC_PROFILE\0", 12);
inline const QByteArray xmp("http://ns.adobe.com/xap/1.0/\0", 29);
} // namespace Kennung

// Whether `s` is an APPn segment (`marker` 0xE0…0xEF) whose payload begins with `kennung`.
bool istApp(const QByteArray& d, const Segment& s, int marker, const QByteArray& kennung);

bool istJPEG(const QByteArray& d);

// The first APP2 "MPF" segment of the primary image.
std::optional<Segment> mpfSegment(const QByteArray& d);

// The file's MPF index when it names at least one image besides the primary, each inside the file.
std::optional<bytes::MpfIndex> mpfIndex(const QByteArray& d);

// The further images of an MPF file, in index order (none for any other file).
std::vector<QByteArray> weitereBilder(const QByteArray& d);

// The file with its further images replaced, each by the image at the same place in `neu`, and the index
// made to point at them: every byte in front of, between and behind them stays. None when the index
// cannot be read or addressed, or `neu` does not hold one image for each.
std::optional<QByteArray> mitWeiterenBildern(const QByteArray& d, const std::vector<QByteArray>& neu);

// Segments written, replaced or dropped in front of the first scan move the further images of an MPF
// file: `vorlage` is the file whose index was right, `d` the rewritten one, whose further images are the
// same bytes behind the same scan. Their offsets and the primary image's size are set anew; left alone
// when the images are not found where the index would then point.
void richteMpfAus(const QByteArray& vorlage, QByteArray& d);

// What encodes a JPEG's picture: its bytes from the first segment that is no APPn or comment to its end.
// Two images with the same picture and other metadata have the same.
QByteArrayView bilddaten(const QByteArray& d);

// The 32-bit attributes of each image in the index (type and flags), in index order.
std::vector<std::uint32_t> mpfArten(const QByteArray& d);

} // namespace zorvik::JPEG
