#pragma once

// Operations on image bytes and decoded images shared by the pipeline and the clipboard.

#include "Zorvik.hpp"

#include <QByteArray>
#include <QString>

// libvips' image type, without pulling its headers into every user.
typedef struct _VipsImage VipsImage;

namespace zorvik {

namespace Bilddaten {

// Whether a PNG or JPEG stream is complete (ends with its end chunk or marker); other formats always are.
bool vollstaendig(const QByteArray& daten, const QString& endung);

// Starts libvips once for the process, with its operation cache off.
void vipsStarten();

// A copy of `bild` without the EXIF, XMP and IPTC it inherited from its file; the ICC profile stays.
// Returns a new reference.
VipsImage* ohneMetadaten(VipsImage* bild);

} // namespace Bilddaten

// Writes a decoded image as PNG with `dpi` as its resolution. Throws ZorvikFehler::Metadaten.
void schreibePNG(VipsImage* bild, const Pfad& nach, double dpi);

} // namespace zorvik
