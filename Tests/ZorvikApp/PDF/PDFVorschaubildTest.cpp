// The file thumbnails of lists and cards for PDFs: the top of the first page as a square, through the PDF
// reader under its limit, so that a form poppler would walk for minutes gives the placeholder in time.

#include "Frist.hpp"
#include "Kit/Vorschau.hpp"
#include "PDF/PDFWerk.hpp"

#include "PDFfixtures.hpp"
#include "Testordner.hpp"

#include <QColor>

#include <gtest/gtest.h>

#include <chrono>

using namespace zorvik;
using namespace std::chrono_literals;

TEST(PDFVorschaubild, ObenAusDerErstenSeiteOderNachDerLadezeitKeins) {
    test::Testordner ordner;
    const int seite = Vorschaubilder::pixelgroesse();
    // A letter page with a black band along its top and another along its bottom.
    const Pfad brief =
        ordner.schreibe("Brief.pdf", test::baueZeichnungsPDF("0 g 0 742 612 50 re f 0 0 612 50 re f"));
    const QImage bild = erzeugeVorschau(brief, seite);
    ASSERT_EQ(bild.size(), QSize(seite, seite));
    // The square is the page's full width from its top: the top band across it, the bottom one cut off.
    const auto dunkel = [&](int y) {
        int n = 0;
        for (int x = 0; x < seite; ++x)
            n += QColor(bild.pixel(x, y)).lightness() < 64;
        return n;
    };
    EXPECT_EQ(dunkel(1), seite);
    EXPECT_EQ(dunkel(seite / 2), 0);
    EXPECT_EQ(dunkel(seite - 1), 0);

    const Pfad formular = ordner.schreibe("Formular.pdf", test::baueVerzweigtesFormularPDF());
    const auto beginn = std::chrono::steady_clock::now();
    EXPECT_TRUE(erzeugeVorschau(formular, seite).isNull());
    // Cut off at the load limit: poppler alone would take days over the form.
    EXPECT_LT(std::chrono::steady_clock::now() - beginn, test::grosszuegig(PDFWerk::ladezeit + 30s));
}
