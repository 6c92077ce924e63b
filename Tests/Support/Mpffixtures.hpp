#pragma once

// Multi-Picture Format JPEGs as cameras and phones write them, made at test time: a primary photo and
// further JPEG images (large previews, disparity maps, frames of a multi-frame shot, gain maps) tied to it
// by an APP2 "MPF" index; and that index read back as a viewer reads it.

#include "Zorvik.hpp"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace zorvik::test::mpf {

// The MP types of the index's attribute field.
inline constexpr std::uint32_t primaer = 0x20030000;        // representative, baseline MP primary image
inline constexpr std::uint32_t grosseVorschau = 0x00010001; // large thumbnail (VGA)
inline constexpr std::uint32_t disparitaet = 0x00020002;
inline constexpr std::uint32_t mehrfachbild = 0x00020003; // multi-angle frame
inline constexpr std::uint32_t gainMap = 0x00000000;      // as phones mark their gain maps

struct Bild {
    QByteArray daten;
    std::uint32_t art = 0;
};

// `primaer` (a whole JPEG) with an MPF index in front of its picture, followed by `weitere`.
QByteArray verbund(const QByteArray& primaer, const std::vector<Bild>& weitere, bool grossEndian = false);

// Every image the file's MPF index names, the primary first (its bytes up to the first further image);
// none when it has no readable index.
std::vector<Bild> bilder(const QByteArray& datei);

// A JPEG's bytes behind its APPn and comment segments: its picture, whatever its metadata.
QByteArray bilddaten(const QByteArray& jpeg);

// The GPS latitude exiftool reads from a JPEG's own EXIF and XMP (empty when there is none).
QString breite(const QByteArray& jpeg, const Pfad& ablage);

} // namespace zorvik::test::mpf
