#pragma once

// The JPEG encoder's run: jpegli's cjpegli, at the visually lossless distance or a lower quality cap,
// keeping the source's chroma subsampling, with a clean candidate (no stale gain-map segments, the source's
// colour profile kept).

#include "Zorvik.hpp"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace zorvik::JPEG {

// The quality the lean encoders use without a cap, where cjpegli uses its visually lossless distance.
inline constexpr int standardQualitaet = 90;

// A JPEG's chroma subsampling as luma's sampling factors over chroma's ("2x2" for 4:2:0, "1x1" for
// 4:4:4); "2x2" for anything that is not a colour JPEG with a readable frame header.
QString unterabtastung(const QByteArray& daten);

// The same as cjpegli's --chroma_subsampling names it ("420", "422", "440", "444"); "420" for any layout
// it cannot write.
QString cjpegliUnterabtastung(const QString& unterabtastung);

// Input, output, then "-q" and the cap or "-d 1.0", then the chroma subsampling kept, one sequential scan
// and no progress lines.
std::vector<QString> cjpegliArgumente(const Pfad& eingabe, const Pfad& ausgabe, std::optional<int> hoechstens,
                                      const QString& unterabtastung);

// The bytes without the MPF index and ISO 21496-1 segments: an encoder that copies a JPEG input's
// segments would leave them pointing at images that are not in its output.
QByteArray ohneGainMapSegmente(const QByteArray& daten);

// Encodes `quelle` (JPEG or PNG) into "cjpegli.jpg" in the work folder and returns it. `vorlage` is the
// file whose chroma subsampling is kept (the original when `quelle` is its scaled copy).
Pfad encodiere(const Pfad& quelle, const Pfad& arbeit, std::optional<int> hoechstens,
               const std::optional<Pfad>& vorlage = std::nullopt);
// The same for a caller that knows the source already: the chroma subsampling to keep (`sample`) and the
// colour profile the candidate must carry (`profil`, empty for none; cjpegli writes only a profile it
// made itself, and none for sRGB). The source is not read here.
Pfad encodiere(const Pfad& quelle, const Pfad& arbeit, std::optional<int> hoechstens, const QString& sample,
               const QByteArray& profil);

} // namespace zorvik::JPEG
