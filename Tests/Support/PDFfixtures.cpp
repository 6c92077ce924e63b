#include "PDFfixtures.hpp"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace zorvik::test {

namespace {

QByteArray literal(const QString& text) {
    QByteArray aus = "(";
    for (const char c : text.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            aus += '\\';
        aus += c;
    }
    return aus + ")";
}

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
    int naechste = 4 + 2 * n;
    const int bildNr = bau.bild ? naechste++ : 0;
    const int feldNr = bau.formularfeld ? naechste++ : 0;
    const int gliederungNr = bau.lesezeichen ? naechste++ : 0;
    const int eintragNr = bau.lesezeichen ? naechste++ : 0;
    const auto ref = [](int nr) { return QByteArray::number(nr) + " 0 R"; };

    QByteArray katalog = "<< /Type /Catalog /Pages 2 0 R";
    if (feldNr)
        katalog += " /AcroForm << /Fields [" + ref(feldNr) + "] >>";
    if (gliederungNr)
        katalog += " /Outlines " + ref(gliederungNr) + " /PageMode /UseOutlines";
    objekte[0] = katalog + " >>";
    QByteArray kinder;
    for (int i = 0; i < n; ++i)
        kinder += ref(seitenNr(i)) + " ";
    objekte[1] = "<< /Type /Pages /Kids [" + kinder + "] /Count " + QByteArray::number(n) + " >>";
    objekte[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

    for (int i = 0; i < n; ++i) {
        QByteArray inhalt = "BT /F1 12 Tf 72 720 Td 16 TL\n";
        for (const QString& zeile : bau.seiten[static_cast<std::size_t>(i)])
            inhalt += literal(zeile) + " Tj T*\n";
        inhalt += "ET\n";
        QByteArray mittel = "/Font << /F1 3 0 R >>";
        if (i == 0 && bildNr) {
            inhalt += "q 144 0 0 144 100 100 cm /Im1 Do Q\n";
            mittel += " /XObject << /Im1 " + ref(bildNr) + " >>";
        }
        QByteArray seite = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + mittel +
                           " >> /Contents " + ref(seitenNr(i) + 1);
        if (i == 0 && feldNr)
            seite += " /Annots [" + ref(feldNr) + "]";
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

    QByteArray pdf = schreibe(objekte, 0);
    if (bau.zielgroesse > 0) {
        // The padding shifts the offsets, which may lengthen the startxref number: settle in a few rounds.
        qsizetype polster = bau.zielgroesse - pdf.size();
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
    for (int ebene = 0; ebene < ebenen; ++ebene) {
        const QByteArray kinder = ebene == 0 ? ref(6) + " " + ref(7)
                                             : ref(feld(ebene - 1, 0)) + " " + ref(feld(ebene - 1, 1));
        const QByteArray eltern = ebene + 1 < ebenen ? " /Parent " + ref(feld(ebene + 1, 0)) : "";
        for (int welches = 0; welches < 2; ++welches)
            objekte.push_back("<< /FT /Tx /Kids [" + kinder + "]" + eltern + " >>");
    }
    return schreibe(objekte, 0);
}

QByteArray baueZeichnungsPDF(const QByteArray& zeichnung) {
    return schreibe({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                     strom("", zeichnung + "\n")},
                    0);
}

namespace {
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

Pfad verschluesselePDF(const Pfad& ein, const Pfad& aus, const QString& passwort) {
    qpdf({"--encrypt", passwort, passwort + "-eigner", "256", "--", text(ein), text(aus)});
    return aus;
}

Pfad leeresPDF(const Pfad& aus) {
    qpdf({"--empty", text(aus)});
    return aus;
}

} // namespace zorvik::test
