#pragma once

// The PNG candidate: quantised by pngquant when that is smaller, then optimised losslessly by oxipng.

#include "Zorvik.hpp"

#include <QByteArray>
#include <QString>

#include <vector>

namespace zorvik::PNG {

std::vector<QString> pngquantArgumente(const Pfad& quelle, const Pfad& ziel);
std::vector<QString> oxipngArgumente(const Pfad& ziel);

// Writes "zorvik.png" in the work folder from the source and returns it. `verlustfrei` skips the
// quantising, for images whose colours must stay exactly as they are; without `optimieren` oxipng does not
// run (its peak did not fit the memory budget). The source's colour profile stays with the pixels:
// pngquant drops it without converting them.
Pfad kandidat(const Pfad& quelle, const Pfad& arbeit, bool verlustfrei, bool optimieren = true);
// The same for a caller that has weighed the source already: `vollfarbig` whether oxipng may also run on
// the full-colour copy when quantising does not pay (it holds far more there), `quelleDaten` the source's
// bytes when they are in memory (else the file is read where its colour profile is needed).
Pfad kandidat(const Pfad& quelle, const Pfad& arbeit, bool verlustfrei, bool optimieren, bool vollfarbig,
              const QByteArray* quelleDaten);

// Whether `f` is pngquant refusing its input (a file its libpng cannot read), not failing otherwise.
bool lehntEingabeAb(const ZorvikFehler& f);

// The PNG with the iCCP chunk of `quelle` (its bytes as they are) put in right after the header, when
// `quelle` has one and `ziel` states no colour space of its own (iCCP or sRGB). Unchanged otherwise, and
// also when either is no well-formed PNG.
QByteArray mitProfilVon(const QByteArray& quelle, const QByteArray& ziel);

} // namespace zorvik::PNG
