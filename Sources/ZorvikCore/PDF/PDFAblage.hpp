#pragma once

// Places a finished PDF under a free name: next to its reference file, else on the Desktop.

#include "Zorvik.hpp"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zorvik {

struct PDFAblageplatz {
    Pfad ziel;
    bool aufSchreibtisch = false;
};

// Tries "<stem> <zusatz>.pdf", then " 2" up to " 999", first in the reference file's folder, then in
// `schreibtisch` when that is another folder. Each try creates the file exclusively; none when no folder
// took it.
std::optional<PDFAblageplatz> legeAb(const QByteArray& bytes, const Pfad& bezug, const Pfad& schreibtisch,
                                     const QString& zusatz);

} // namespace zorvik
