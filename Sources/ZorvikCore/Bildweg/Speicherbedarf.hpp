#pragma once

// What the ways of shrinking an image hold in memory, and the choice among them by what the process's
// memory account (Speicherkonto) leaves. pngquant, oxipng and cjpegli read the whole picture and keep several
// copies of it; the factors are their peaks per pixel or per byte of pixels, measured on noise and on smooth
// gradients (their worst cases) with pngquant 2.17, oxipng 4.0.3 and cjpegli of jpeg-xl 0.11.2, rounded up.
// The lean ways (Strom) hold a few rows at a time. Every way's need carries `mitSpielraum` on top.

#include "Bild/Bildinfo.hpp"
#include "Speicherkonto.hpp"
#include "Zorvik.hpp"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace zorvik::Speicherbedarf {

// pngquant alone. Up to 2^22 pixels it keeps the picture as floats beside its RGBA copy and the palette
// image; above, it reads rows as it needs them. Its colour histogram comes on top, up to some 60 MiB, and
// is largest on noise whose three channels differ. Measured on such noise (its worst case) from 0.25 to 48
// megapixels: 67 MiB at 1, 151 MiB at 2^22 pixels, then 88 MiB just above, 114 MiB at 8 and 253 MiB at
// 48 megapixels; uniform noise and gradients stay below that.
constexpr std::int64_t pngquant(std::int64_t pixel) {
    constexpr std::int64_t mb = std::int64_t(1) << 20;
    return pixel <= (std::int64_t(1) << 22) ? 48 * mb + pixel * 32 : 88 * mb + pixel * 6;
}

// pngquant, then oxipng on the palette image (its input, and a filtered and a compressed trial per filter:
// 12 bytes a pixel).
constexpr std::int64_t png(std::int64_t pixel) {
    return std::max(pngquant(pixel), pixel * 12);
}

// oxipng on an image that is not a palette image: eight times its pixel bytes, at least as much as on a
// palette image of the same size.
constexpr std::int64_t oxipng(std::int64_t pixel, std::int64_t pixelBytes) {
    return pixelBytes * 8 > pixel * 12 ? pixelBytes * 8 : pixel * 12;
}

// The share on top of every way's measured peak. The peaks of one image vary from run to run with how
// libvips' workers and the allocator meet on a busy machine: over 16 runs of the large-image tests with
// busy loops on their two CPUs, the scaled 15000-pixel PNG peaked at 85 to 89 MB against the 86 its factors
// give, 4 % above; a tenth covers that with room to spare.
inline constexpr int spielraumProzent = 10;
constexpr std::int64_t mitSpielraum(std::int64_t bedarf) {
    return bedarf + bedarf * spielraumProzent / 100;
}

// cjpegli: the input file, which it reads whole and keeps (`dateiBytes`), the picture it decodes from it
// (`pixelBytes`), then jpegli's buffers with its output, growing as it writes: 1 byte for each half sample
// it encodes (`sample` as JPEG::unterabtastung gives it; one sample a pixel for `grau`) and 4 bytes a pixel.
// Measured on noise (its worst case) with one sequential scan at 12, 48 and 200 megapixels: peaks of 10.4 to
// 11.0 bytes a pixel at 4:4:4 and 7.5 to 8.1 at 4:2:0 beside the input, against the 13 and 10 counted here;
// a smooth gradient takes a third of that. A progressive JPEG as input (which keeps its sampling) has its own
// coefficients decoded whole first, 2 bytes a sample.
std::int64_t jpeg(std::int64_t pixel, std::int64_t dateiBytes, std::int64_t pixelBytes, const QString& sample,
                  bool grau, bool progressiveEingabe);

// The coefficients libjpeg keeps of a whole progressive JPEG while decoding it: 2 bytes a sample.
std::int64_t progressiv(std::int64_t pixel, const QString& sample, bool grau);

// The pixels of an image of `breite` × `hoehe` once its longest edge is `kante` (never enlarged).
std::int64_t skaliert(std::int64_t breite, std::int64_t hoehe, int kante);

// What scaling the image takes: libvips keeps about 2000 rows of the source while shrinking one it reads
// row by row (measured with two workers), and the whole picture twice of any other.
std::int64_t skalieren(const Bildinfo::Info& info);

// The ways to shrink an image, best first: the full encoders; for a PNG the palette step without the
// lossless optimiser; the lean encoders that write rows as they are decoded.
enum class Weg { voll, palette, strom };
QString name(Weg weg);

struct Moeglichkeit {
    Weg weg;
    std::int64_t bedarf; // peak of the process and its encoders on top of what the process holds now,
                         // without the margin (`mitSpielraum`), which the choice adds
    // Peak of the largest encoder program of the way on its own, part of `bedarf`; its address-space limit
    // comes from it. 0: `bedarf` stands for it.
    std::int64_t kind = 0;
};

// The way taken and the share of the memory account that holds its memory. Keep it alive until the
// image's encoding and checks are done: while it lives, the encoder programs started on this thread run
// under the address-space limit of the share (Speicherkonto::gebundeneKindGrenze), and a program that
// ends at it throws Werkzeug::Grenzfehler, after which the next leaner way is worth a try.
struct Wahl {
    Weg weg;
    std::int64_t bedarf; // with the margin
    Speicherkonto::Anteil anteil;
};

// The first of `wege` whose peak fits what the memory account leaves now, with its share taken. When a
// better way would fit once other work of this process (each time) or other programs (once a batch) gave
// memory back, waits for the best such way first, up to Speicherkonto::wartezeit (Speicherkonto::teileZu).
// Logs the budget, the way and its peak for `datei` (category "zorvik.speicher", debug). None when no way
// fits; `noetig` then holds the least any of them needs, this process included.
std::optional<Wahl> waehle(const Pfad& datei, const std::vector<Moeglichkeit>& wege,
                           std::int64_t* noetig = nullptr);

} // namespace zorvik::Speicherbedarf
