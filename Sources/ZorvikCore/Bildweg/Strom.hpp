#pragma once

// The lean encoders for pictures whose full encoders would not fit the memory budget: libvips writes the
// result as the decoder hands it rows, so that neither side ever holds the whole picture. A JPEG is
// written baseline with the standard Huffman tables and without trellis quantisation (each of those needs
// every coefficient of the image at once), a PNG losslessly with the strongest deflate.

#include "Bild/Bildinfo.hpp"
#include "Zorvik.hpp"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace zorvik::Strom {

// The picture in the bytes as stored (not turned), its rows decoded top to bottom as a writer asks for
// them. `daten` must outlive it. Throws ZorvikFehler::Metadaten "Bild nicht lesbar".
Bildinfo::Bild zeilen(const QByteArray& daten);

// `sample` as JPEG::unterabtastung gives it: "1x1" keeps full chroma, anything else is written 4:2:0. The
// picture's colour profile and metadata go along. Throws ZorvikFehler::Metadaten when the picture cannot
// be read to its end or the file not written.
void jpeg(VipsImage* bild, const Pfad& ziel, int qualitaet, const QString& sample);
void png(VipsImage* bild, const Pfad& ziel);

// What such a run holds beside the decoder's own input, for a picture of `zeilenBytes` bytes a row: a band
// of rows of each worker, the libraries' tables.
std::int64_t bedarf(std::int64_t zeilenBytes);

} // namespace zorvik::Strom
