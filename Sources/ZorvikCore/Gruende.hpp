#pragma once

// Why the image road leaves a file as it is: German source texts that the list shows in the user's
// language. They stand together so that each one can be checked for its English text; the video road's
// reasons are in Video/Verkleinerung.hpp.

#include <array>

namespace zorvik::Grund {

inline constexpr const char* mehrereBilder = "Datei mit mehreren Bildern";
inline constexpr const char* heicBleibt = "HEIC bleibt HEIC";
inline constexpr const char* hdrBleibt = "AVIF mit HDR bleibt AVIF";
inline constexpr const char* keineTabelle = "Keine JPEG-Tabelle gefunden";
inline constexpr const char* gainMap = "HDR-Bild mit Gain-Map";
inline constexpr const char* falscheEndung = "Dateiendung passt nicht zum Inhalt";
inline constexpr const char* platz = "Zu wenig Platz auf dem Laufwerk";
inline constexpr const char* filmFehlt = "Film des Bewegtfotos fehlt";
inline constexpr const char* filmBleibt = "Bewegtfoto bleibt Bewegtfoto";
// A file that claims more pixels than its bytes can hold (Bildinfo::bombe).
inline constexpr const char* bombe = "Pixelzahl passt nicht zur Dateigrösse";
// A part of the file (an image of an MPF file, say) that no reader here understands may state a position.
inline constexpr const char* teilUngeprueft = "Ein Teil der Datei liess sich nicht prüfen";
// No way of shrinking the image fits the memory it can have.
inline constexpr const char* speicher = "Bild zu gross zum Verkleinern";
// A HEIC whose picture cannot be decoded here, and whose location could not be taken out without it.
inline constexpr const char* ortBleibt = "Bild nicht lesbar, Ort bleibt in der Datei";

inline constexpr std::array alle{mehrereBilder, heicBleibt, hdrBleibt,     keineTabelle, gainMap,
                                 falscheEndung, platz,      filmFehlt,     filmBleibt,   bombe,
                                 speicher,      ortBleibt,  teilUngeprueft};

} // namespace zorvik::Grund
