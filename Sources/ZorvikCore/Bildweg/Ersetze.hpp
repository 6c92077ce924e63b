#pragma once

// The core's image road: one image file is shrunk, converted or stripped of its location data in place.
// The candidate is made in a private work folder by the encoder programs, carries the original's metadata,
// and only a result at least 1 % smaller (or any conversion) takes the file's place through the journaled
// swap, with the original in the Trash. Refusals are outcomes, not errors.

#include "Bildweg/Formate.hpp"
#include "Zorvik.hpp"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace zorvik {

class Journal;
class Papierkorb;
struct Original;

// Grafts the gain map of `original` onto `basis`, writing `nach` (a conversion's HDR step).
using Anhaengen = std::function<void(const Pfad& original, const Pfad& basis, const Pfad& nach)>;

// Throws the file system's ENOENT when the file is missing, zielExistiert when a conversion's target name
// is taken, and the errors of the encoders, the metadata transfer and the swap.
Ersetzung ersetze(const Pfad& datei, bool positionEntfernen, bool halbieren, std::optional<int> laengsteKante,
                  bool heicZuJPG, const QUuid& id, const Papierkorb& papierkorb, Journal& journal,
                  const std::function<void()>& vorDemTausch = {}, const Anhaengen& anhaengen = {});

// The same for a file whose bytes are read already, as `original`; its stamp is taken now, so the file must
// not change from the moment those bytes were written.
Ersetzung ersetze(const Original& original, bool positionEntfernen, bool halbieren,
                  std::optional<int> laengsteKante, bool heicZuJPG, const QUuid& id,
                  const Papierkorb& papierkorb, Journal& journal);

// How the JPEG encoder's input came about.
enum class Eingabeart { vollGross, halbiert, begrenzt };

// The JPEG decision from the file's estimated quality: the encoder's quality cap (none: the standard
// quality), or the outcome that needs no encoding (already compressed below 90, no quantisation table).
std::variant<std::optional<int>, Ergebnis> jpegStufe(Eingabeart art, std::optional<int> qualitaet);

// The side-by-side variant: writes the smaller file as "<name>-zorvik.<ext>" next to the original.
Ergebnis verkleinere(const Pfad& datei, bool positionEntfernen);
// A one-line German report of the side-by-side variant.
QString kommandozeile(const Pfad& datei, const Papierkorb& papierkorb, Journal& journal);

} // namespace zorvik
