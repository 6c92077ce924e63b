#pragma once

#include <QString>

namespace zorvik::Bildinfo {

// The version of the libheif this process runs with ("1.19.7"): which HEIF and AVIF files it reads
// depends on it, so the start log names it.
QString heifFassung();

} // namespace zorvik::Bildinfo
