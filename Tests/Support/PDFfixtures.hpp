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
    // An embedded file in the document's name tree ("beilage.txt") and a file attachment annotation with
    // another ("notiz.txt") on the first page.
    bool anhang = false;
    // Annotations on the first page drawn in grey and white: a square with a grey border and a white
    // fill, a circle the other way round, and a square whose own appearance stream fills it grey.
    bool anmerkungen = false;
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
// Restricted by its owner alone (an empty user password, owner password "eigner"): no printing, no
// copying, no text access; `bits` 40 and 128 use RC4, 256 AES.
Pfad beschraenkePDF(const Pfad& ein, const Pfad& aus, int bits);

// The PDF/A version of `ein` by Ghostscript (-dPDFA=`teil`, conformance B), with an sRGB output intent.
Pfad pdfaPDF(const Pfad& ein, const Pfad& aus, int teil);

// What other programs say of a PDF, to check Zorvik's copies by readers other than its own.
// Standard output of a program, whatever its exit status.
QByteArray ausgabe(const QString& programm, const QStringList& argumente);
// qpdf's view of the encryption, the owner password "eigner" tried: the revision, the permission bits and
// whether that password is the owner's ("File is not encrypted" for a plain file).
QByteArray schutzVon(const Pfad& datei);
// The document by qpdf with every stream decoded: XMP, output intents and attachments readable as text.
QByteArray offenesPDF(const Pfad& datei);
// The first page in grey by pdftoppm at 36 dpi, as means over 16 × 16-pixel cells.
std::vector<int> ersteSeiteGrau(const Pfad& datei);
// The largest difference of two such grids; 256 when they do not match in size.
int groessteAbweichung(const std::vector<int>& a, const std::vector<int>& b);

} // namespace zorvik::test
