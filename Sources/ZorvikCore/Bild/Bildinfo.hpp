#pragma once

// What the image pipeline learns about an image file or image bytes before it decides anything: the
// format, how many images it holds, size, resolution, alpha, colour space and HDR transfer. One place over
// libvips and libheif, so that every decision asks the same questions the same way.

#include "Zorvik.hpp"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

typedef struct _VipsImage VipsImage;

namespace zorvik::Bildinfo {

// Starts libvips once for the process, with its operation cache off: the pipeline reads files that are
// replaced under the same name, and a cached decode of the old file would be wrong.
void bereite();

struct Info {
    QString lader;  // "jpeg", "png", "webp", "heif", "tiff", "gif", …
    int anzahl = 1; // images in the file: HEIF top-level images, WebP/APNG/GIF frames, TIFF pages
    int breite = 0; // stored pixel size, before any orientation
    int hoehe = 0;
    std::optional<double> dpi; // horizontal resolution when the file states one
    bool alpha = false;        // has an alpha channel at all
    bool srgb = true;          // the colour space is sRGB (untagged images count as sRGB)
    QByteArray icc;            // the colour profile's bytes; empty for sRGB images without a profile
    bool hdr = false;          // PQ or HLG transfer (BT.2100)
    bool avif = false;         // a HEIF file holding AV1
    int ausrichtung = 1;       // the EXIF orientation the file states (1: upright)
};

// Past this many pixels, read from the header, an image is left alone and never decoded: a small file can
// declare gigabytes of pixels. Real panoramas stay below.
inline constexpr std::int64_t hoechstPixel = 256'000'000;
// The reason such an image is left alone.
inline const QString zuGrossGrund = QStringLiteral("Bild zu gross (über 256 Megapixel)");

// Whether the image declares more pixels than hoechstPixel.
bool zuGross(const Info& info);

// None when the file or the bytes do not open as an image.
std::optional<Info> lies(const Pfad& datei);
std::optional<Info> lies(const QByteArray& daten);

// An owned decoded image.
struct Freigabe {
    void operator()(VipsImage* bild) const;
};
using Bild = std::unique_ptr<VipsImage, Freigabe>;

// Decodes the primary image upright (orientation applied), fully into memory; none when it cannot be
// decoded or declares more than hoechstPixel. HEIF images come upright from libheif already and are not
// turned a second time. Colour profiles that are only described by numbers (nclx) are attached as ICC bytes.
Bild dekodiere(const Pfad& datei);
Bild dekodiere(const QByteArray& daten);

// True when some pixel is not fully opaque. An image that cannot be examined counts as transparent.
bool hatTransparenz(VipsImage* bild);

int breite(VipsImage* bild);
int hoehe(VipsImage* bild);
QByteArray icc(VipsImage* bild);

// The number of frames of an animated PNG (acTL before the first IDAT), else 1.
int pngBilder(const QByteArray& daten);

} // namespace zorvik::Bildinfo
