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

// False when the bytes begin as a picture format the extension does not name (a JPEG called ".png", a
// WebP or HEIC called ".jpg"). Bytes of no known picture format pass: their readers judge them.
bool endungPasst(const QByteArray& daten, const QString& endung);

// Fixes where libvips will look for its prefix and its loader modules, so that its start loads none of
// them and writes nothing into the environment. Call it before any thread exists, with argv[0]; a host
// that does not gets libvips with all its modules.
void vipsVorbereiten(const char* programm);

// Starts libvips once for the process, with its operation cache off and only the loaders the app's
// formats need.
void vipsStarten();

// A copy of `bild` without the EXIF, XMP and IPTC it inherited from its file; the ICC profile stays.
// Returns a new reference.
VipsImage* ohneMetadaten(VipsImage* bild);

} // namespace Bilddaten

// Writes a decoded image as PNG with `dpi` as its resolution. Throws ZorvikFehler::Metadaten.
void schreibePNG(VipsImage* bild, const Pfad& nach, double dpi);
// The same PNG as bytes in memory.
QByteArray pngDaten(VipsImage* bild, double dpi);

} // namespace zorvik
