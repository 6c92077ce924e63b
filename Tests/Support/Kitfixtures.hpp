#pragma once

// Small media files for the UI kit's tests, made at test time with Qt and ffmpeg.

#include "Zorvik.hpp"

#include <QColor>

namespace zorvik::test {

// A landscape picture with a colour gradient, written in the format of the path's extension.
Pfad schreibeBild(const Pfad& pfad, int breite = 320, int hoehe = 200,
                  QColor farbe = QColor(0x2F, 0x7F, 0xD0));
// A one-second clip of a moving test pattern (ffmpeg's testsrc2), H.264 in the path's container.
Pfad schreibeVideo(const Pfad& pfad);
// A one-page PDF with a coloured header band and some text.
Pfad schreibePDF(const Pfad& pfad);
// Bytes that no decoder accepts, under the given name.
Pfad schreibeMuell(const Pfad& pfad);

} // namespace zorvik::test
