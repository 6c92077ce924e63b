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

// One page with the text "Formular" whose form has `ebenen` levels of two unnamed fields each, both of a
// level sharing the same two kids: 2^ebenen paths down to the two widgets, every one of which poppler walks
// when it loads the form (on the first render, text or annotation look). Opening it and counting its
// pages stays quick.
QByteArray baueVerzweigtesFormularPDF(int ebenen = 30);

// One letter page drawn by the given content operators, e.g. "0 g 0 742 612 50 re f" for a black band
// along its top.
QByteArray baueZeichnungsPDF(const QByteArray& zeichnung);

// qpdf from the core's bin folder; each returns `aus`.
Pfad verschluesselePDF(const Pfad& ein, const Pfad& aus, const QString& passwort = "geheim");
Pfad leeresPDF(const Pfad& aus);

} // namespace zorvik::test
