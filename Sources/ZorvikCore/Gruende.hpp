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

// A file whose location stays because the rewrite without it cannot keep the file whole: an MPF index
// that cannot be made to lead to its images, a motion photo whose film is not where it says.
inline constexpr const char* mehrereBilderOrtBleibt = "Datei mit mehreren Bildern, Ort bleibt in der Datei";
inline constexpr const char* filmFehltOrtBleibt = "Film des Bewegtfotos fehlt, Ort bleibt in der Datei";

// A PNG whose picture neither the PNG encoder nor libvips reads without errors.
inline constexpr const char* pngBeschaedigt = "PNG-Daten beschädigt";

inline constexpr std::array alle{mehrereBilder,
                                 heicBleibt,
                                 hdrBleibt,
                                 keineTabelle,
                                 gainMap,
                                 falscheEndung,
                                 platz,
                                 filmFehlt,
                                 filmBleibt,
                                 bombe,
                                 speicher,
                                 ortBleibt,
                                 teilUngeprueft,
                                 mehrereBilderOrtBleibt,
                                 filmFehltOrtBleibt,
                                 pngBeschaedigt};

// Not shown as such: why a rewrite of an MPF file stopped, which the image road turns into a reason.
inline constexpr const char* mpfNichtGeschrieben = "MPF-Index nicht geschrieben";

} // namespace zorvik::Grund
