#pragma once

// What the image pipeline learns about an image file or image bytes before it decides anything: the
// format, how many images it holds, size, resolution, alpha, colour space and HDR transfer. One place over
// libvips and libheif, so that every decision asks the same questions the same way.

#include "Gruende.hpp"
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
    int baender = 3;           // bands of the decoded image, alpha included
    int tiefe = 1;             // bytes per sample of the decoded image (2 for 16-bit and 10/12-bit HEIF)
    // libvips reads the pixels top to bottom, a few rows at a time: a PNG without interlacing or a
    // baseline JPEG. Anything else (interlaced PNG, progressive JPEG, WebP, HEIF) is decoded whole.
    bool zeilenweise = false;
    // The header is sound, but the decoder refuses its size (libpng takes at most a million pixels a
    // side): the image is described here only so that it can be left alone with its reason.
    bool ueberDecoderGrenze = false;
};

// Files that claim more pixels than their bytes can hold: past `bombenSchwelle` decoded bytes, a file
// whose pixels would take more than `hoechstensJeByte` times its own size is left alone and never
// decoded. No real photo or screenshot comes near: deflate packs at most about 1032 bytes into one, and a
// JPEG spends at least a bit on each block of 64 pixels. Smaller pictures are decoded whatever their file.
inline constexpr std::int64_t hoechstensJeByte = 4096;
inline constexpr std::int64_t bombenSchwelle = std::int64_t(256) << 20;
// The reason such an image is left alone.
inline const QString bombenGrund = QString::fromUtf8(Grund::bombe);

// Whether the image declares more pixels than a file of `dateiBytes` can hold (see hoechstensJeByte).
bool bombe(const Info& info, std::int64_t dateiBytes);

// What the decoded image takes in memory: width × height × bands × bytes per sample.
std::int64_t pixelBytes(const Info& info);
std::int64_t pixelBytes(VipsImage* bild);
// What an image that has to be held whole (decoded for a conversion or for the clipboard, or by a decoder
// that cannot read it row by row) may take decoded: half of what the memory account leaves now, since
// libheif and the copy beside it hold it twice.
std::int64_t ganzGrenze();
// The reason an image is left alone whose shrinking takes more memory than any way of it can have.
inline const QString speicherGrund = QString::fromUtf8(Grund::speicher);
// Whether the image may be decoded whole now: it fits ganzGrenze().
bool ganzLesbar(const Info& info);
// Whether libvips reads this opened image row by row (see Info::zeilenweise).
bool zeilenweise(VipsImage* bild, const QString& lader);
// Whether a scaled copy of the image can be made in bounded memory: it fits ganzGrenze(), or it is
// read row by row and its rows are narrow enough: libvips keeps about 2000 rows' worth of bytes of the
// source while shrinking (measured with two threads; more threads keep more).
bool skalierbar(const Info& info);
// The same for an image libvips opened from a file (header only), which must also be no bomb.
bool verkleinerbar(VipsImage* kopf);

// None when the file or the bytes do not open as an image.
std::optional<Info> lies(const Pfad& datei);
std::optional<Info> lies(const QByteArray& daten);

// An owned decoded image.
struct Freigabe {
    void operator()(VipsImage* bild) const;
};
using Bild = std::unique_ptr<VipsImage, Freigabe>;

// Decodes the primary image upright (orientation applied), fully into memory; none when it cannot be
// decoded, is a bomb or does not fit ganzGrenze(). HEIF images come upright from libheif already and are
// not turned a second time. Colour profiles that are only described by numbers (nclx) are attached as ICC
// bytes.
Bild dekodiere(const Pfad& datei);
Bild dekodiere(const QByteArray& daten);
// The same for a caller that has set the memory aside already (the image road's plan): only bombs and
// pictures of more than `hoechstens` decoded bytes are refused.
Bild dekodiere(const QByteArray& daten, std::int64_t hoechstens);

// True when some pixel is not fully opaque. An image that cannot be examined counts as transparent.
bool hatTransparenz(VipsImage* bild);

int breite(VipsImage* bild);
int hoehe(VipsImage* bild);
QByteArray icc(VipsImage* bild);

// The number of frames of an animated PNG (acTL before the first IDAT), else 1.
int pngBilder(const QByteArray& daten);

} // namespace zorvik::Bildinfo
