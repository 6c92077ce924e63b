#pragma once

// What the image pipeline needs to know about JPEG files beyond what the encoder does: the quality a
// file was saved at, its ICC profile, and its gain maps (kept on re-encoding by grafting the original's
// Multi-Picture Format images onto the new base image).

#include "Bild/JPEGBehaelter.hpp"
#include "Zorvik.hpp"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace zorvik {

namespace JPEG {

using Tabelle = std::array<int, 64>;

// The two gain-map kinds, always visited in this order.
enum class GainMapArt { iso, hdr };

// A gain map as an image carries it: its encoded bytes and its size when known.
struct GainMap {
    QByteArray daten;
    std::optional<int> breite;
    std::optional<int> hoehe;
};

const Tabelle& zickzack();
const Tabelle& standardLuma();
const Tabelle& standardChroma();

std::map<int, Tabelle> quantisierungstabellen(const QByteArray& daten);
Tabelle ijgTabelle(const Tabelle& basis, int qualitaet);
std::optional<int> schaetzeQualitaet(const QByteArray& daten);

// Replaces the file's ICC profile chunks by `profil` (an empty profile only removes them).
void setzeProfil(const QByteArray& profil, const Pfad& jpeg);
// The same on bytes in memory.
QByteArray mitProfil(const QByteArray& jpeg, const QByteArray& profil);

bool hatGainMap(const Pfad& bild);
void schreibeMitGainMap(const Pfad& von, const Pfad& nach);
bool gainMapErhalten(const Pfad& von, const Pfad& in);
bool gainMapAusHEICErhalten(const Pfad& heic, const Pfad& zwischen, const Pfad& in);
void haengeGainMapAn(const Pfad& original, const Pfad& basis, const Pfad& nach);
// The same with the source's bytes in memory (the image road reads its original once).
bool hatGainMap(const QByteArray& bild);
void schreibeMitGainMap(const QByteArray& von, const Pfad& nach);
bool gainMapErhalten(const QByteArray& von, const Pfad& in);
bool gainMapAusHEICErhalten(const QByteArray& heic, const Pfad& zwischen, const Pfad& in);
void haengeGainMapAn(const QByteArray& original, const Pfad& basis, const Pfad& nach);

// Whether `in` holds the further MPF images of `von`, as many, of the same kinds and in the same order,
// each with the same picture (its metadata may differ).
bool bilderErhalten(const QByteArray& von, const QByteArray& in);

// An original's gain maps (by kind, in visiting order) and the ICC profile of its primary image, read
// once: the checks after the encoding compare the result with these and do not read the original again.
struct GainMaps {
    std::vector<std::pair<GainMapArt, GainMap>> karten;
    std::optional<QByteArray> profil;
    bool vorhanden() const { return !karten.empty(); }
};
GainMaps gainMaps(const QByteArray& bild);
bool gainMapErhalten(const GainMaps& von, const Pfad& in);
bool gainMapErhalten(const GainMaps& von, const QByteArray& in);
bool gainMapAusHEICErhalten(const GainMaps& heic, const Pfad& zwischen, const QByteArray& in);

// Removes the MPF index and the ISO gain-map segments in front of the first scan. The encoder copies a
// JPEG input's APPn segments into its output, where they would describe images that are not there.
void entferneGainMapSegmente(const Pfad& jpeg);

// The gain map of the given kind on the image's first picture (JPEG through its MPF images, HEIC and
// AVIF through their auxiliary images), and the ICC profile of its primary image; none when absent or
// unreadable.
std::optional<GainMap> gainMap(const Pfad& bild, GainMapArt art);
std::optional<QByteArray> iccProfil(const Pfad& bild);
std::optional<GainMap> gainMap(const QByteArray& bild, GainMapArt art);
std::optional<QByteArray> iccProfil(const QByteArray& bild);

// The ICC profile assembled from a JPEG's APP2 chunks in front of the first scan.
std::optional<QByteArray> iccProfilAusJPEG(const QByteArray& daten);

} // namespace JPEG

} // namespace zorvik
