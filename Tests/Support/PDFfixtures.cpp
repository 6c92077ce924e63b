/*
 * Writes small PDFs by hand and has other programs encrypt, convert and read them. The builders
 * gather object bodies in a vector whose order fixes the object numbers, and `schreibe` turns it
 * into a file with header, cross-reference table and trailer. References are written before the
 * objects they name exist, so numbering and push order must agree. Such files can then go through
 * qpdf or Ghostscript to become protected or PDF/A copies, and the readers at the end give text or
 * grey values to compare.
 */
#include "PDFfixtures.hpp"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace zorvik::test {

namespace {

// Makes a PDF string: parentheses and backslashes get a backslash, so a(b) becomes (a\(b\)).
// Without it an unpaired parenthesis would shift the end of the string.
QByteArray literal(const QString& text) {
    QByteArray aus = "(";
    for (const char c : text.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            aus += '\\';
        aus += c;
    }
    return aus + ")";
}

// Length counts the data alone, not the line break in front of endstream.
QByteArray strom(const QByteArray& woerterbuch, const QByteArray& daten) {
    return "<< " + woerterbuch + " /Length " + QByteArray::number(daten.size()) + " >>\nstream\n" + daten +
           "\nendstream";
}

QByteArray bildStrom() {
    // Noise does not compress losslessly; a screen rewrite downsamples and re-encodes it.
    QByteArray pixel(500 * 500 * 3, Qt::Uninitialized);
    QRandomGenerator zufall(42);
    for (char& c : pixel)
        c = static_cast<char>(zufall.bounded(256));
    QByteArray zlib = qCompress(pixel, 1).mid(4); // qCompress prefixes the length; FlateDecode wants zlib
    return strom("/Type /XObject /Subtype /Image /Width 500 /Height 500 /ColorSpace /DeviceRGB "
                 "/BitsPerComponent 8 /Filter /FlateDecode",
                 zlib);
}

// Object i of the vector gets number i + 1, and the trailer names object 1 as root, so the catalog
// must come first. `polster` is 0 or at least 2: the comment's percent sign and line break already
// take two bytes, and with them it adds exactly `polster` bytes.
QByteArray schreibe(const std::vector<QByteArray>& objekte, int polster) {
    QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    if (polster > 0)
        pdf += "%" + QByteArray(polster - 2, 'x') + "\n";
    std::vector<qsizetype> stellen;
    for (std::size_t i = 0; i < objekte.size(); ++i) {
        stellen.push_back(pdf.size());
        pdf += QByteArray::number(static_cast<int>(i + 1)) + " 0 obj\n" + objekte[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(static_cast<int>(objekte.size() + 1)) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes, which the space before the line break completes;
    // readers find entry n by its position.
    for (const qsizetype s : stellen)
        pdf += QByteArray::number(s).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(static_cast<int>(objekte.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

QByteArray baueMinimalPDF(const PDFBau& bau) {
    // Object numbers: 1 catalog, 2 pages, 3 font, then per page (page, content), then the extras.
    std::vector<QByteArray> objekte(3);
    const int n = static_cast<int>(bau.seiten.size());
    const auto seitenNr = [](int i) { return 4 + 2 * i; };
    // Numbers are handed out here in the order in which the objects are pushed below; change one
    // and the other must follow. One page with all extras: page 4, content 5, image 6, field 7,
    // outline 8 and 9, attachments 10 to 14, annotations 15 to 18. Zero stands for an extra that
    // is left out.
    int naechste = 4 + 2 * n;
    const int bildNr = bau.bild ? naechste++ : 0;
    const int feldNr = bau.formularfeld ? naechste++ : 0;
    const int gliederungNr = bau.lesezeichen ? naechste++ : 0;
    const int eintragNr = bau.lesezeichen ? naechste++ : 0;
    // The attachments: name tree's file spec and stream, the annotation and its file spec and stream.
    const int anhangNr = bau.anhang ? (naechste += 5) - 5 : 0;
    // The annotations: two without an appearance, one with its appearance stream.
    const int anmerkungNr = bau.anmerkungen ? (naechste += 4) - 4 : 0;
    const auto ref = [](int nr) { return QByteArray::number(nr) + " 0 R"; };

    QByteArray katalog = "<< /Type /Catalog /Pages 2 0 R";
    if (feldNr)
        katalog += " /AcroForm << /Fields [" + ref(feldNr) + "] >>";
    if (gliederungNr)
        katalog += " /Outlines " + ref(gliederungNr) + " /PageMode /UseOutlines";
    if (anhangNr)
        katalog += " /Names << /EmbeddedFiles << /Names [(beilage.txt) " + ref(anhangNr) + "] >> >>";
    objekte[0] = katalog + " >>";
    QByteArray kinder;
    for (int i = 0; i < n; ++i)
        kinder += ref(seitenNr(i)) + " ";
    objekte[1] = "<< /Type /Pages /Kids [" + kinder + "] /Count " + QByteArray::number(n) + " >>";
    objekte[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

    for (int i = 0; i < n; ++i) {
        // Text starts one inch from the left edge at height 720; T* goes down by the 16 points set
        // with TL, so the second line sits at 704.
        QByteArray inhalt = "BT /F1 12 Tf 72 720 Td 16 TL\n";
        for (const QString& zeile : bau.seiten[static_cast<std::size_t>(i)])
            inhalt += literal(zeile) + " Tj T*\n";
        inhalt += "ET\n";
        QByteArray mittel = "/Font << /F1 3 0 R >>";
        if (i == 0 && bildNr) {
            // Stretches the image to 144 points, two inches, which makes its 500 pixels 250 per
            // inch.
            inhalt += "q 144 0 0 144 100 100 cm /Im1 Do Q\n";
            mittel += " /XObject << /Im1 " + ref(bildNr) + " >>";
        }
        QByteArray seite = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + mittel +
                           " >> /Contents " + ref(seitenNr(i) + 1);
        QByteArray anmerkungen;
        if (i == 0 && feldNr)
            anmerkungen += ref(feldNr) + " ";
        // The annotation is third of the five attachment objects; the first hangs in the catalog's
        // name tree.
        if (i == 0 && anhangNr)
            anmerkungen += ref(anhangNr + 2) + " ";
        // The fourth object is the third annotation's appearance stream and is not listed itself.
        if (i == 0 && anmerkungNr)
            anmerkungen += ref(anmerkungNr) + " " + ref(anmerkungNr + 1) + " " + ref(anmerkungNr + 2) + " ";
        if (!anmerkungen.isEmpty())
            seite += " /Annots [" + anmerkungen + "]";
        objekte.push_back(seite + " >>");
        objekte.push_back(strom("", inhalt));
    }
    if (bildNr)
        objekte.push_back(bildStrom());
    if (feldNr)
        objekte.push_back(
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (feld) /Rect [72 500 272 520] /F 4 /P " +
            ref(seitenNr(0)) + " >>");
    if (gliederungNr) {
        objekte.push_back("<< /Type /Outlines /First " + ref(eintragNr) + " /Last " + ref(eintragNr) +
                          " /Count 1 >>");
        objekte.push_back("<< /Title (Kapitel) /Parent " + ref(gliederungNr) + " /Dest [" + ref(seitenNr(0)) +
                          " /Fit] >>");
    }

    if (anhangNr) {
        const QByteArray beilage = "Beilage zum Bericht\n";
        const QByteArray notiz = "Notiz am Rand\n";
        objekte.push_back("<< /Type /Filespec /F (beilage.txt) /UF (beilage.txt) /EF << /F " +
                          ref(anhangNr + 1) + " >> >>");
        objekte.push_back(strom(
            "/Type /EmbeddedFile /Params << /Size " + QByteArray::number(beilage.size()) + " >>", beilage));
        objekte.push_back(
            "<< /Type /Annot /Subtype /FileAttachment /Rect [500 700 520 720] /F 4 /Name /Paperclip "
            "/Contents (Notiz) /FS " +
            ref(anhangNr + 3) + " >>");
        objekte.push_back("<< /Type /Filespec /F (notiz.txt) /UF (notiz.txt) /EF << /F " + ref(anhangNr + 4) +
                          " >> >>");
        objekte.push_back(
            strom("/Type /EmbeddedFile /Params << /Size " + QByteArray::number(notiz.size()) + " >>", notiz));
    }
    if (anmerkungNr) {
        objekte.push_back("<< /Type /Annot /Subtype /Square /Rect [60 400 260 600] /C [0.5] /IC [1] "
                          "/BS << /W 20 >> /F 4 >>");
        objekte.push_back("<< /Type /Annot /Subtype /Circle /Rect [320 400 520 600] /C [1] /IC [0.5] "
                          "/BS << /W 20 >> /F 4 >>");
        objekte.push_back("<< /Type /Annot /Subtype /Square /Rect [320 100 520 300] /C [1] /IC [0.5] /F 4 "
                          "/AP << /N " +
                          ref(anmerkungNr + 3) + " >> >>");
        // The white border is 10 wide and drawn 5 inside the box, so it fills the outer 10 units
        // and nothing is cut off. The box is as large as the annotation's Rect, so it is drawn
        // unscaled.
        objekte.push_back(strom("/Type /XObject /Subtype /Form /BBox [0 0 200 200]",
                                "0.5 g 0 0 200 200 re f 1 G 10 w 5 5 190 190 re S"));
    }

    QByteArray pdf = schreibe(objekte, 0);
    if (bau.zielgroesse > 0) {
        // The padding shifts the offsets, which may lengthen the startxref number: settle in a few rounds.
        qsizetype polster = bau.zielgroesse - pdf.size();
        // Say the table starts at 950 in a file of 1200 and 1300 is wanted: padding 100 moves it
        // to 1050, a digit more, and gives 1301; padding 99 then gives 1300. A target below the
        // bare size skips the loop and fails the check after it.
        for (int runde = 0; runde < 4 && polster >= 2; ++runde) {
            pdf = schreibe(objekte, static_cast<int>(polster));
            if (pdf.size() == bau.zielgroesse)
                break;
            polster += bau.zielgroesse - pdf.size();
        }
        EXPECT_EQ(pdf.size(), bau.zielgroesse) << "padding cannot reach the wanted size";
    }
    return pdf;
}

QByteArray baueVerzweigtesFormularPDF(int ebenen) {
    // 1 catalog, 2 pages, 3 font, 4 page, 5 content, 6 and 7 the widgets, then each level's pair.
    const auto ref = [](int nr) { return QByteArray::number(nr) + " 0 R"; };
    // Level 0 lies right above the widgets: its fields are 8 and 9, level 1 has 10 and 11. With
    // three levels the form's roots are 12 and 13. `ebenen` must be at least 1, as the widgets
    // name field 8 as parent.
    const auto feld = [](int ebene, int welches) { return 8 + 2 * ebene + welches; };
    const QByteArray inhalt = "BT /F1 12 Tf 72 720 Td (Formular) Tj ET\n";
    std::vector<QByteArray> objekte{
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + ref(feld(ebenen - 1, 0)) + " " +
            ref(feld(ebenen - 1, 1)) + "] >> >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 5 0 R /Annots [6 0 R 7 0 R] >>",
        strom("", inhalt),
    };
    // Every kid names the first field of the level above as its parent, which is all poppler asks of a
    // kid before it walks into it.
    for (int w = 0; w < 2; ++w)
        objekte.push_back("<< /Type /Annot /Subtype /Widget /Rect [72 " + QByteArray::number(500 + 40 * w) +
                          " 272 " + QByteArray::number(520 + 40 * w) + "] /P 4 0 R /Parent " +
                          ref(feld(0, 0)) + " >>");
    // Each level adds two objects but doubles the ways down, so 30 levels need just 67 objects.
    // Both fields of a level get the same kids, and the push order follows `feld`.
    for (int ebene = 0; ebene < ebenen; ++ebene) {
        const QByteArray kinder =
            ebene == 0 ? ref(6) + " " + ref(7) : ref(feld(ebene - 1, 0)) + " " + ref(feld(ebene - 1, 1));
        const QByteArray eltern = ebene + 1 < ebenen ? " /Parent " + ref(feld(ebene + 1, 0)) : "";
        for (int welches = 0; welches < 2; ++welches)
            objekte.push_back("<< /FT /Tx /Kids [" + kinder + "]" + eltern + " >>");
    }
    return schreibe(objekte, 0);
}

// The page has no resources, so the operators cannot name fonts or image objects.
QByteArray baueZeichnungsPDF(const QByteArray& zeichnung) {
    return schreibe({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                     strom("", zeichnung + "\n")},
                    0);
}

namespace {
// Exit code 3 means qpdf wrote the file with warnings, and passes. A failed assertion leaves only
// this helper: the caller goes on and returns its path.
void qpdf(const QStringList& argumente) {
    QProcess p;
    p.start(QString(ZORVIK_BIN_BAU) + "/qpdf", argumente);
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_TRUE(p.exitStatus() == QProcess::NormalExit && (p.exitCode() == 0 || p.exitCode() == 3))
        << p.readAllStandardError().toStdString();
}
QString text(const Pfad& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.native()));
}
} // namespace

// The owner password is the user password with a suffix, not the one that `schutzVon` and
// `offenesPDF` try.
Pfad verschluesselePDF(const Pfad& ein, const Pfad& aus, const QString& passwort) {
    qpdf({"--encrypt", passwort, passwort + "-eigner", "256", "--", text(ein), text(aus)});
    return aus;
}

Pfad leeresPDF(const Pfad& aus) {
    qpdf({"--empty", text(aus)});
    return aus;
}

Pfad beschraenkePDF(const Pfad& ein, const Pfad& aus, int bits) {
    // 40-bit encryption knows no access of its own for accessibility: copying covers it; 256-bit always
    // grants it, and qpdf says so and goes on.
    const QStringList rechte = bits == 40 ? QStringList{"--print=n", "--extract=n"}
                                          : QStringList{"--print=none", "--extract=n", "--accessibility=n"};
    // qpdf may refuse to write RC4, used for 40 and 128 bits, without --allow-weak-crypto.
    qpdf(QStringList{"--allow-weak-crypto", "--encrypt", "", "eigner", QString::number(bits)} + rechte +
         QStringList{"--", text(ein), text(aus)});
    return aus;
}

Pfad pdfaPDF(const Pfad& ein, const Pfad& aus, int teil) {
    // The output intent by pdfmark, as Ghostscript's own PDF/A example does it, with its sRGB profile.
    const Pfad definition = aus.parent_path() / (aus.filename().native() + ".def.ps");
    const QByteArray profil = "/usr/share/color/icc/ghostscript/srgb.icc";
    QFile def(text(definition));
    EXPECT_TRUE(def.open(QIODevice::WriteOnly));
    def.write("%!\n"
              "[/_objdef {icc_PDFA} /type /stream /OBJ pdfmark\n"
              "[{icc_PDFA} << /N 3 >> /PUT pdfmark\n"
              "[{icc_PDFA} (" +
              profil +
              ") (r) file /PUT pdfmark\n"
              "[/_objdef {OutputIntent_PDFA} /type /dict /OBJ pdfmark\n"
              "[{OutputIntent_PDFA} << /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile {icc_PDFA} "
              "/OutputConditionIdentifier (sRGB) >> /PUT pdfmark\n"
              "[{Catalog} << /OutputIntents [ {OutputIntent_PDFA} ] >> /PUT pdfmark\n");
    def.close();
    QProcess gs;
    // -dSAFER restricts file access, so the profile that the definitions read needs its own
    // permission. The definitions stand before `ein` on the command line and so are run ahead of
    // it. Policy 1 leaves out what PDF/A forbids and goes on, instead of giving up conformance.
    gs.start("gs", {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "--permit-file-read=" + QString(profil),
                    "-dPDFA=" + QString::number(teil), "-dPDFACompatibilityPolicy=1",
                    "-sColorConversionStrategy=RGB", "-sDEVICE=pdfwrite", "-sOutputFile=" + text(aus),
                    text(definition), text(ein)});
    EXPECT_TRUE(gs.waitForFinished(120000));
    EXPECT_TRUE(gs.exitStatus() == QProcess::NormalExit && gs.exitCode() == 0)
        << gs.readAllStandardError().toStdString() << gs.readAllStandardOutput().toStdString();
    // Reached even after a failed run, since the checks above do not leave the function.
    std::filesystem::remove(definition);
    return aus;
}

// What another program says about a file: its standard output, whatever its exit status.
QByteArray ausgabe(const QString& programm, const QStringList& argumente) {
    QProcess p;
    p.start(programm, argumente);
    EXPECT_TRUE(p.waitForFinished(120000)) << programm.toStdString();
    return p.readAllStandardOutput();
}

// The encryption as qpdf tells it, with the owner password tried: revision, permission bits and whether
// that password is the owner's.
QByteArray schutzVon(const Pfad& datei) {
    // qpdf is looked up on the PATH here, unlike the runs that write files, which take it from
    // ZORVIK_BIN_BAU.
    QByteArray aus;
    for (const QByteArray& z :
         ausgabe("qpdf", {"--show-encryption", "--password=eigner", text(datei)}).split('\n'))
        if (z.startsWith("R = ") || z.startsWith("P = ") || z.startsWith("Supplied password") ||
            z.startsWith("File is not encrypted"))
            aus += z + "\n";
    return aus;
}

// The document with every stream decoded, where the XMP, the output intents and the attachments' bytes
// can be read as text.
QByteArray offenesPDF(const Pfad& datei) {
    return ausgabe("qpdf", {"--qdf", "--object-streams=disable", "--password=eigner", text(datei), "-"});
}

// The first page in grey by poppler's own command-line reader, as means over 16 × 16-pixel cells.
std::vector<int> ersteSeiteGrau(const Pfad& datei) {
    // With no output name pdftoppm writes the picture to standard output. A letter page at 36 dpi
    // has 306 × 396 pixels, which gives 19 × 24 = 456 cells of 32 points; the rest at the right
    // and bottom is dropped.
    const QByteArray pgm =
        ausgabe("pdftoppm", {"-gray", "-r", "36", "-singlefile", "-f", "1", "-l", "1", text(datei)});
    QImage bild;
    // An unreadable picture leaves no cells, which `groessteAbweichung` counts as a mismatch.
    EXPECT_TRUE(bild.loadFromData(pgm, "PGM")) << datei;
    std::vector<int> zellen;
    for (int y = 0; y + 16 <= bild.height(); y += 16)
        for (int x = 0; x + 16 <= bild.width(); x += 16) {
            int summe = 0;
            for (int dy = 0; dy < 16; ++dy)
                for (int dx = 0; dx < 16; ++dx)
                    summe += qGray(bild.pixel(x + dx, y + dy));
            zellen.push_back(summe / 256);
        }
    return zellen;
}

int groessteAbweichung(const std::vector<int>& a, const std::vector<int>& b) {
    // 256 is above the largest possible grey difference of 255, so a test with a tolerance up to
    // that fails. Empty grids count too, or two failed renderings would seem equal.
    if (a.size() != b.size() || a.empty())
        return 256;
    int hoechste = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        hoechste = std::max(hoechste, std::abs(a[i] - b[i]));
    return hoechste;
}

} // namespace zorvik::test
