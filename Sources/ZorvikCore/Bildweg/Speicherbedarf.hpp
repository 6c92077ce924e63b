#pragma once

// What the encoder programs hold in memory for an image handed to them whole, so that an image whose
// shrinking would take more is left alone before any of them starts. pngquant, oxipng and cjpeg read the
// whole picture and keep several copies of it; the factors are their peaks per pixel or per byte of
// pixels, measured on noise and on smooth gradients (their worst cases) with pngquant 2.17, oxipng 4.0.3
// and mozjpeg 3.2's cjpeg, rounded up.

#include "Bild/Bildinfo.hpp"

#include <QString>

#include <cstdint>

namespace zorvik::Speicherbedarf {

// What the encoders may take together with the app's own share below 512 MB.
inline constexpr std::int64_t hoechstens = 400'000'000;

// pngquant (an RGBA copy and its palette image, 6 bytes a pixel), then oxipng on the palette image (its
// input, and a filtered and a compressed trial per filter: 12 bytes a pixel).
constexpr std::int64_t png(std::int64_t pixel) {
    return pixel * 12;
}

// oxipng on an image that is not a palette image: eight times its pixel bytes, at least as much as on a
// palette image of the same size.
constexpr std::int64_t oxipng(std::int64_t pixel, std::int64_t pixelBytes) {
    return pixelBytes * 8 > pixel * 12 ? pixelBytes * 8 : pixel * 12;
}

// cjpeg: two coefficient buffers and its scan trials, 4.3 bytes for each sample it encodes (`sample` as
// its -sample takes it; one sample a pixel for `grau`) and 2.5 bytes a pixel, and for a progressive JPEG
// as input (which keeps its sampling) the input's own coefficients, 2 bytes a sample.
std::int64_t jpeg(std::int64_t pixel, const QString& sample, bool grau, bool progressiveEingabe);

// The pixels of an image of `breite` × `hoehe` once its longest edge is `kante` (never enlarged).
std::int64_t skaliert(std::int64_t breite, std::int64_t hoehe, int kante);

} // namespace zorvik::Speicherbedarf
