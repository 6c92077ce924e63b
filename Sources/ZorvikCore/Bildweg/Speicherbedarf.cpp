#include "Bildweg/Speicherbedarf.hpp"

#include <algorithm>

namespace zorvik::Speicherbedarf {

std::int64_t jpeg(std::int64_t pixel, const QString& sample, bool grau, bool progressiveEingabe) {
    // Samples a pixel, in halves: luma and two chroma planes shrunk by the sampling factors (rounded up).
    std::int64_t halbe = 6;
    if (grau) {
        halbe = 2;
    } else {
        const qsizetype x = sample.indexOf(QLatin1Char('x'));
        const int h = x > 0 ? sample.left(x).toInt() : 0;
        const int v = x > 0 ? sample.mid(x + 1).toInt() : 0;
        if (h >= 1 && v >= 1)
            halbe = 2 + (4 + h * v - 1) / (h * v);
    }
    std::int64_t bedarf = pixel * (halbe * 43 + 50) / 20;
    if (progressiveEingabe)
        bedarf += pixel * halbe;
    return bedarf;
}

std::int64_t skaliert(std::int64_t breite, std::int64_t hoehe, int kante) {
    const std::int64_t gross = std::max(breite, hoehe);
    if (kante <= 0 || gross <= kante || gross <= 0)
        return breite * hoehe;
    const std::int64_t klein = std::min(breite, hoehe);
    return std::int64_t(kante) * std::max<std::int64_t>(1, (klein * kante + gross - 1) / gross);
}

} // namespace zorvik::Speicherbedarf
