#pragma once

// Reading MOV and MP4 files at the level of their boxes: the track list of the movie header, the
// location boxes in it (found and erased in place) and the location identifiers a file still carries.
// Every file here may come from anywhere: sizes and offsets are checked before use and the movie header
// is read into memory only up to a sane size.

#include "Zorvik.hpp"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace zorvik::Video {

// One top-level box of a file.
struct Kiste {
    QString art;               // the type, read as ISO Latin-1 (0xA9 is ©)
    std::uint64_t ort = 0;     // offset in the file
    std::uint64_t groesse = 0; // size including the header
    std::uint64_t kopf = 0;    // header length, 8 or 16
    bool operator==(const Kiste&) const = default;
};

// A range of byte positions [von, bis) in a box's bytes.
struct Bereich {
    std::size_t von = 0;
    std::size_t bis = 0;
    bool operator==(const Bereich&) const = default;
};

// The largest movie header read into memory; real ones stay far below (a few MB for hours of video).
inline constexpr std::uint64_t hoechstKopf = 256ull << 20;

// True for a metadata key that holds where a movie was taken, as the demuxer names it ("location",
// "com.apple.quicktime.location.ISO6709") or as the movie's key list holds it.
bool istOrtsangabe(std::string_view schluessel);

// True for an identifier ("mdta/location", "udta/%A9xyz", …) that names location metadata.
bool istOrtskennung(const QString& kennung);

// Handler type and sample entry format of each track of the first movie header, e.g. "vide/avc1".
std::vector<QString> kopfSpuren(const Pfad& datei);

// True when a track of the first movie header is encrypted: a sample entry is a protected one ("encv",
// "enca", … for common encryption, "drmi" and "drms" for the older scheme), whose samples cannot be decoded
// without a key. Only the box headers on the way to the sample descriptions are read. A header that cannot
// be read says nothing here.
bool verschluesselt(const Pfad& datei);
// The same for an open file; throws "Videokopf nicht lesbar" for a header with more boxes than any real
// movie, which cannot be searched within bounds.
bool verschluesselt(int fd);

// The top-level boxes of an open file, in file order; a tail of stray bytes behind the movie header is
// none of them.
std::vector<Kiste> obersteBoxen(int fd);

// Cuts a film's tail of stray bytes off, as players leave it unread.
void ohneNachlauf(const Pfad& datei);

// What a film's pictures are beyond one flat view, as the sample entries of its video tracks in the first
// movie header say: a second view of the same scene (MV-HEVC's layer configuration "lhvC"), or stereo and
// projection boxes ("vexu" with its "eyes" and "proj", "hfov", "st3d", "sv3d"). A re-encode writes one flat
// view and none of these boxes.
enum class Raumbild { flach, zweiteAnsicht, raumangaben };
Raumbild raumbild(const Pfad& datei);

// A maker's data behind a film's media: Samsung's blocks with their directory ("SEFH") and its closing
// "SEFT", bare behind the last box or as the payload of a top-level box "sefd". Its blocks are found from
// its own directory backwards, so the bytes from `ort` on may move behind another film's last box as they
// are (`tragbar`); a trailer that is not whole, or whose audio block counts from the file's start ("QDIO"),
// may not.
struct Herstelleranhang {
    std::uint64_t ort = 0;
    std::uint64_t laenge = 0;
    bool tragbar = false;
    bool operator==(const Herstelleranhang&) const = default;
};
std::optional<Herstelleranhang> herstelleranhang(const Pfad& datei);

// Where the first block of Samsung data ending `bytes` (with its closing "SEFT") starts in them; none when
// the directory does not hold together.
std::optional<std::size_t> samsungAnfang(std::span<const std::uint8_t> bytes);

// The payload ranges of the direct children of type `art` inside `bereich`.
std::vector<Bereich> kinder(std::span<const std::uint8_t> bytes, Bereich bereich, std::string_view art);

// Erases the location boxes of the first movie header in place, and overwrites the GPS entries in the
// samples of its telemetry tracks ("gpmd"); their number (0: nothing written).
int tilgeOrt(const Pfad& datei);

// The same for a film held in memory (a motion photo's): its size stays as it is.
int tilgeOrt(std::span<std::uint8_t> film);

// Erases location boxes in `bereich` and below, each becoming a zero-filled "free" box of the same size.
// A malformed box ends its level quietly: a damaged header is erased as far as it can be read.
int tilge(std::span<std::uint8_t> bytes, Bereich bereich, std::set<std::uint32_t> ortsschluessel);

// The location identifiers the file still carries, without duplicates, sorted. GPS entries of a telemetry
// track that still hold data are named "gpmd/" and their key ("gpmd/GPS5").
std::vector<QString> ortsangaben(const Pfad& datei);

// The same for a film held in memory.
std::vector<QString> ortsangaben(std::span<const std::uint8_t> film);

// Fails with "Ort im Video: …" when the file still carries location identifiers.
void pruefeOhneOrt(const Pfad& datei);

} // namespace zorvik::Video
