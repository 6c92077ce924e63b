#pragma once

// The PNG candidate: quantised by pngquant when that is smaller, then optimised losslessly by oxipng.

#include "Zorvik.hpp"

#include <QString>

#include <vector>

namespace zorvik::PNG {

std::vector<QString> pngquantArgumente(const Pfad& quelle, const Pfad& ziel);
std::vector<QString> oxipngArgumente(const Pfad& ziel);

// Writes "zorvik.png" in the work folder from the source and returns it. `verlustfrei` skips the
// quantising, for images whose colours must stay exactly as they are.
Pfad kandidat(const Pfad& quelle, const Pfad& arbeit, bool verlustfrei);

} // namespace zorvik::PNG
