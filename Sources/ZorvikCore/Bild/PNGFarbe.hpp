#pragma once

// How a PNG says what its pixel values mean: cICP, cHRM, gAMA, iCCP, sRGB and the mastering chunks. The
// quantiser, the optimiser and the scaler keep the values but may lose the description, and without it a
// viewer takes the values for sRGB.

#include <QByteArray>

namespace zorvik::PNGFarbe {

// `ergebnis` with the colour chunks of `original` in place of its own, when it has none or only ones the
// original holds alike (its pixels then still mean what the original's did). Unchanged otherwise, and
// when either is no PNG.
QByteArray mitFarbeVon(const QByteArray& original, const QByteArray& ergebnis);

} // namespace zorvik::PNGFarbe
