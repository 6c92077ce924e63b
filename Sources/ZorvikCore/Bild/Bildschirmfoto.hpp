#pragma once

// Screenshot recognition and the scaler that halves a screenshot or limits an image's longest edge.

#include "Bild/Bildinfo.hpp"
#include "Zorvik.hpp"

#include <optional>

namespace zorvik {

namespace Bildschirmfoto {

// The attribute screenshot tools set; a property-list Boolean in it decides before the name does.
inline constexpr const char* attribut = "user.com.apple.metadata:kMDItemIsScreenCapture";
inline constexpr double retinaDpi = 144.0;
inline constexpr double basisDpi = 72.0;

bool erkenne(const Pfad& bild);
// True at 144 dots per inch or more horizontally (the value rounded to one decimal first).
bool istRetina(const Pfad& bild);
std::optional<int> laengsteKante(const Pfad& bild);
// Writes an upright PNG at 72 dpi whose longest edge is at most `laengsteKante`; with `aufrunden` the
// short edge is the exact proportion rounded up. Throws ZorvikFehler::Metadaten.
void skaliere(const Pfad& quelle, const Pfad& ziel, int laengsteKante, bool aufrunden);
// The same on the image's bytes in memory.
bool istRetina(const QByteArray& bild);
std::optional<int> laengsteKante(const QByteArray& bild);
void skaliere(const QByteArray& quelle, const Pfad& ziel, int laengsteKante, bool aufrunden);
// The picture `skaliere` writes, not computed yet: a writer pulls its rows through the decoder, so that it
// never lies whole in memory. `quelle` must outlive it.
Bildinfo::Bild skaliert(const QByteArray& quelle, int laengsteKante, bool aufrunden);
// The same from a picture decoded already (upright), so that it is not decoded a second time.
Bildinfo::Bild skaliert(VipsImage* bild, int laengsteKante, bool aufrunden);

// A property-list Boolean (binary or XML) as the attribute holds it; none for anything else.
std::optional<bool> plistWahrheitswert(const QByteArray& daten);

} // namespace Bildschirmfoto

} // namespace zorvik
