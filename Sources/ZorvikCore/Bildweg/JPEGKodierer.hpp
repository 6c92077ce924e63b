#pragma once

// The JPEG encoder's run: mozjpeg's cjpeg, at quality 90 or a lower cap, keeping the source's chroma
// subsampling, with a clean candidate (no stale gain-map segments, the source's colour profile kept).

#include "Zorvik.hpp"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace zorvik::JPEG {

// The quality used without a cap (the visually lossless setting).
inline constexpr int standardQualitaet = 90;

// A JPEG's chroma subsampling as cjpeg's -sample takes it ("2x2" for 4:2:0, "1x1" for 4:4:4); "2x2"
// for anything that is not a colour JPEG with a readable frame header.
QString unterabtastung(const QByteArray& daten);

// cjpeg's mode beside quality and subsampling: the fastest that bench/jpegmodus measured within 1 % of the
// bytes of mozjpeg's default at the same quality.
std::vector<QString> cjpegModus();

std::vector<QString> cjpegArgumente(const Pfad& eingabe, const Pfad& ausgabe, std::optional<int> hoechstens,
                                    const QString& unterabtastung);

// The bytes without the MPF index and ISO 21496-1 segments, which cjpeg copies from a JPEG input although
// the images they describe are not in its output.
QByteArray ohneGainMapSegmente(const QByteArray& daten);

// Encodes `quelle` (JPEG or PNG) into "cjpegli.jpg" in the work folder and returns it. `vorlage` is the
// file whose chroma subsampling is kept (the original when `quelle` is its scaled copy).
Pfad encodiere(const Pfad& quelle, const Pfad& arbeit, std::optional<int> hoechstens,
               const std::optional<Pfad>& vorlage = std::nullopt);
// The same for a caller that knows the source already: the chroma subsampling to keep (`sample`) and the
// colour profile the candidate must carry (`profil`; none for a JPEG source, whose profile cjpeg keeps).
// The source is not read here.
Pfad encodiere(const Pfad& quelle, const Pfad& arbeit, std::optional<int> hoechstens, const QString& sample,
               const std::optional<QByteArray>& profil);

} // namespace zorvik::JPEG
