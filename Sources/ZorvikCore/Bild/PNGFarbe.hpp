#pragma once

// How a PNG says what its pixel values mean: cICP, cHRM, gAMA, iCCP, sRGB and the mastering chunks. The
// quantiser, the optimiser and the scaler keep the values but may lose the description, and without it a
// viewer takes the values for sRGB. And where a PNG keeps its EXIF, on which its orientation depends.

#include <QByteArray>

namespace zorvik::PNGFarbe {

// `ergebnis` with the colour chunks of `original` in place of its own, when it has none or only ones the
// original holds alike (its pixels then still mean what the original's did). Unchanged otherwise, and
// when either is no PNG.
QByteArray mitFarbeVon(const QByteArray& original, const QByteArray& ergebnis);

// Whether a PNG keeps its EXIF in a "Raw profile type exif" (or "APP1") text chunk and has no eXIf chunk:
// viewers read the one, not the other, so an orientation there turns nothing.
bool exifAlsText(const QByteArray& png);

// The PNG with `tiff` (EXIF from its TIFF header on) as its one eXIf chunk, in front of the image data,
// where viewers take its orientation; without any when `tiff` is empty. Unchanged when it is no PNG.
QByteArray mitExif(const QByteArray& png, const QByteArray& tiff);

} // namespace zorvik::PNGFarbe
