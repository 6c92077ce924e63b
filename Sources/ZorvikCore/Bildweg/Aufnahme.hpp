#pragma once

// Pictures that are not yet the user's files: a screenshot Zorvik took itself is saved as an optimised,
// marked PNG; image bytes from the clipboard come back smaller through the same road as a file.

#include "Zorvik.hpp"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

typedef struct _VipsImage VipsImage;

namespace zorvik {

// Writes the captured image as PNG at `skala` × 72 dpi, halves it when asked on a Retina capture
// (`skala` ≥ 2), optimises it, marks it with "1" and moves it to `nach`, never over an existing file.
// Returns the bytes before (the full-size PNG) and after (the file at `nach`).
std::pair<std::int64_t, std::int64_t> bereiteAufnahmeAuf(VipsImage* bild, double skala, bool halbieren,
                                                         const Pfad& nach);

namespace Bilddaten {

namespace ausgang {
struct Kleiner {
    QByteArray daten;
    QString endung;
    bool operator==(const Kleiner&) const = default;
};
struct Belassen {
    Ergebnis ergebnis;
    bool operator==(const Belassen&) const = default;
};
} // namespace ausgang
using Ausgang = std::variant<ausgang::Kleiner, ausgang::Belassen>;

// Shrinks clipboard bytes ("png", "jpg", "heic" or "tiff") in a private folder with its own journal and
// Trash; nothing reaches the user's Trash or the main journal.
Ausgang verkleinere(const QByteArray& daten, const QString& endung, bool positionEntfernen, bool halbieren,
                    std::optional<int> laengsteKante, bool heicZuJPG);

} // namespace Bilddaten

} // namespace zorvik
