#pragma once

// PDFs made at test time: a small writer of plain PDFs (base-14 font, no Gui needed) and qpdf for
// encrypted and page-less files.

#include "Zorvik.hpp"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace zorvik::test {

struct PDFBau {
    std::vector<QStringList> seiten{{"Hallo"}}; // text lines of each page (Latin-1)
    bool bild = false;                          // a large noise image on the first page
    bool formularfeld = false;                  // a text field (a Widget annotation) on the first page
    bool lesezeichen = false;                   // one outline entry
    std::int64_t zielgroesse = 0;               // padded with a comment to exactly this many bytes
};

QByteArray baueMinimalPDF(const PDFBau& bau);

// qpdf from the core's bin folder; each returns `aus`.
Pfad verschluesselePDF(const Pfad& ein, const Pfad& aus, const QString& passwort = "geheim");
Pfad leeresPDF(const Pfad& aus);

} // namespace zorvik::test
