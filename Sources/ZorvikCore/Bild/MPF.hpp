#pragma once

// The Multi-Picture Format: the APP2 "MPF" index that ties further images (large previews, depth and
// disparity maps, frames of a multi-frame shot, gain maps) to a JPEG's primary image. Every reading and
// writing of that index is here. An index is taken only when each image it names begins with an SOI where
// it says; a rewrite that cannot point every entry at its image's SOI is refused, never written half.

#include "Bild/JPEGBehaelter.hpp"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace zorvik::JPEG {

// An index read from its segment. Every offset and size taken from the file is checked in 64-bit
// arithmetic against the segment and the file.
struct MpfIndex {
    struct Bild {
        std::uint64_t anfang = 0;
        std::uint64_t laenge = 0;
    };
    bool grossEndian = false;
    std::uint64_t kopf = 0;      // where the offsets count from (8 bytes into the segment)
    std::uint64_t eintraege = 0; // the MP Entry array
    std::vector<Bild> bilder;    // all images; the first (the primary) is not located
};

// The index in the MPF segment d[anfang, ende); none when it cannot be read or an image it names lies
// outside the file or does not begin with an SOI.
std::optional<MpfIndex> leseMpf(const QByteArray& d, std::int64_t anfang, std::int64_t ende);

// The first APP2 "MPF" segment of the primary image.
std::optional<Segment> mpfSegment(const QByteArray& d);

// What a file's MPF segment says: none (no segment), only the primary image (an index of one), further
// images (`index`), or nothing readable (`unlesbar`): then its further images cannot be found.
struct MpfLage {
    std::optional<Segment> segment;
    std::optional<MpfIndex> index;
    bool unlesbar = false;
};
MpfLage mpfLage(const QByteArray& d);

// The file's MPF index when it names at least one image besides the primary, each found.
std::optional<MpfIndex> mpfIndex(const QByteArray& d);

// The further images of an MPF file, in index order (none for any other file).
std::vector<QByteArray> weitereBilder(const QByteArray& d);

// The file with its further images replaced, each by the image at the same place in `neu`, and the index
// made to point at them: every byte in front of, between and behind them stays. None when the index
// cannot be read or addressed, or `neu` does not hold one image for each.
std::optional<QByteArray> mitWeiterenBildern(const QByteArray& d, const std::vector<QByteArray>& neu);

// Segments written, replaced or dropped in front of the first scan (fill bytes among them) move the
// further images of an MPF file: `vorlage` is the file whose index was right, `d` the rewritten one,
// whose further images are the same bytes behind the same scan. Their offsets and the primary image's
// size are set anew. False, with `d` as it was, when the images are not found where the index would then
// point; true when it holds or needs no index.
[[nodiscard]] bool richteMpfAus(const QByteArray& vorlage, QByteArray& d);

// The 32-bit attributes of each image in the index (type and flags), in index order.
std::vector<std::uint32_t> mpfArten(const QByteArray& d);

// `basis`, a new encoding of the original's primary picture, followed by every further image of the
// original's MPF index (gain maps, previews, depth maps, frames), each as it is, with the original's MPF
// segment (and its ISO gain-map segments) in front of the picture and its index pointing at them. None
// when the original has no such images or the result cannot be indexed.
std::optional<QByteArray> mitBildernVon(const QByteArray& original, const QByteArray& basis);

// `primaer` followed by `weitere`, tied together by a new big-endian index in front of its picture, the
// primary marked as the baseline MP primary image. None when it cannot be indexed.
std::optional<QByteArray> mitNeuemMpf(const QByteArray& primaer, const std::vector<QByteArray>& weitere);

// An APPn segment (`m` its marker byte) around `nutzlast`.
QByteArray app(int m, const QByteArray& nutzlast);

// Inserts `segmentBytes` in front of the first segment that is not APPn; `stelle` gets where. None when
// the JPEG has no such segment.
std::optional<QByteArray> fuegeVorBildEin(const QByteArray& jpeg, const QByteArray& segmentBytes,
                                          std::int64_t* stelle = nullptr);

} // namespace zorvik::JPEG
