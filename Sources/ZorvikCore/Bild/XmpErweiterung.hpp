#pragma once

// Extended XMP: an XMP packet too large for one JPEG segment, cut into APP1 chunks that all carry the
// MD5 of the whole packet as their GUID; the main XMP names that GUID in xmpNote:HasExtendedXMP. Readers
// put the chunks together by their offsets and read nothing when one is missing, so the chunks of one GUID
// are only ever kept, replaced or dropped together.

#include <QByteArray>

#include <vector>

namespace zorvik::XmpErweiterung {

struct Einheit {
    QByteArray guid;
    QByteArray roh;    // its segments as the file holds them, in the file's order
    QByteArray xmp;    // the packet put together; empty when `ganz` is false
    bool ganz = false; // every byte of the stated length is there, once, with one length throughout
};

// The units of a JPEG's first picture in the order of their first chunk.
std::vector<Einheit> einheiten(const QByteArray& jpeg);

// The segments of a new unit holding `xmp`; its GUID (the packet's MD5 in upper-case hex) in `guid`.
QByteArray segmente(const QByteArray& xmp, QByteArray& guid);

// The JPEG with its own chunks replaced by `segmente`, which go right behind the main XMP segment (or in
// front of the first segment that is not APPn when there is none). Unchanged when it has no chunks and
// `segmente` is empty.
QByteArray mitSegmenten(const QByteArray& jpeg, const QByteArray& segmente);

} // namespace zorvik::XmpErweiterung
