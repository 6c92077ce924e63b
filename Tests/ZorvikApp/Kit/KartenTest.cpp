/*
 * Checks the layout and behaviour of the cards and their buttons: which parts exist for given
 * Angaben, where they sit to the pixel, and which clicks reach their action. Each test changes a
 * copy of the same basic Angaben, moves it into a card and, where positions matter, lays it out
 * with lege. Sizes are worked out from the fonts or the widgets themselves, so they hold for any
 * font metrics.
 */
#include "Kit/Fassungskarten.hpp"

#include "KitHilfe.hpp"

#include <QBoxLayout>
#include <QLabel>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// The basic card has no buttons, no bar and no action for hiding. Tests add just the part they are
// about.
Fassungskarte::Angaben angaben() {
    Fassungskarte::Angaben a;
    a.symbol = QStringLiteral("doc.text");
    a.titel = QStringLiteral("Bericht.pdf");
    a.unter = QStringLiteral("3 Seiten · 2,4 MB");
    return a;
}

// Lays a card out at a width, as a panel column would.
void lege(Fassungskarte& karte, int breite) {
    // The height depends on the width because texts wrap, so it is asked for the same width that
    // is then set.
    karte.resize(breite, karte.heightForWidth(breite));
    // Layouts normally settle through posted events. Activating it places the children at once, so
    // their geometry can be read without an event loop.
    karte.layout()->activate();
}

TEST(Fassungskarte, OhneKnoepfeNurKopfzeile) {
    test::setzeErscheinung(false);
    Fassungskarte nackt(angaben());
    lege(nackt, 320);
    EXPECT_TRUE(nackt.knoepfe().empty());
    EXPECT_EQ(nackt.schliessen(), nullptr);
    // Just the header: 28-point icon (taller than the two text lines) plus 8 above and below.
    EXPECT_EQ(nackt.height(),
              std::max(28, nackt.titelText()->height() + 2 + nackt.unterText()->height()) + 16);
}

TEST(Fassungskarte, LeisteVerdraengtKnoepfe) {
    test::setzeErscheinung(false);
    auto a = angaben();
    a.knoepfe = {{QStringLiteral("Öffnen"), true, [] {}}};
    a.leiste = new QLabel(QStringLiteral("Leiste"));
    Fassungskarte karte(std::move(a));
    EXPECT_TRUE(karte.knoepfe().empty());
    // Looking for child widgets as well shows that the buttons were never made, not merely left
    // out of the list or hidden.
    EXPECT_EQ(karte.findChildren<Kartenknopf*>().size(), 0);
}

TEST(Fassungskarte, GesperrteKnoepfeSindSichtbarAberStumm) {
    test::setzeErscheinung(false);
    int geoeffnet = 0;
    int gezeigt = 0;
    auto a = angaben();
    a.knoepfe = {{QStringLiteral("Öffnen"), true, [&] { ++geoeffnet; }},
                 {QStringLiteral("Im Ordner zeigen"), false, [&] { ++gezeigt; }}};
    // Buttons are locked by their title, so the text here must match the one above exactly.
    a.gesperrt = {QStringLiteral("Öffnen")};
    Fassungskarte karte(std::move(a));
    lege(karte, 360);
    // isVisible() is false as long as the window itself is not shown, whatever the button's own
    // state.
    karte.show();
    ASSERT_EQ(karte.knoepfe().size(), 2u);
    Kartenknopf* gesperrt = karte.knoepfe()[0];
    Kartenknopf* frei = karte.knoepfe()[1];
    EXPECT_TRUE(gesperrt->isVisible());
    gesperrt->click();
    frei->click();
    EXPECT_EQ(geoeffnet, 0);
    EXPECT_EQ(gezeigt, 1);
    // The buttons sit at the trailing edge, 12 points in.
    EXPECT_EQ(frei->geometry().right() + 1, 360 - 12);
    // The - 1 makes up for the same pixel, which leaves a gap of 6 between the two buttons.
    EXPECT_EQ(frei->x() - gesperrt->geometry().right() - 1, 6);
}

TEST(Fassungskarte, TitelUmbrichtVorDemSchliessknopf) {
    test::setzeErscheinung(false);
    const QString lang = QStringLiteral("Zusammengefügtes Dokument mit einem wirklich langen Namen");
    int ausgeblendet = 0;
    // Both cards carry the same long title and differ only in ausblenden, so any difference in
    // title width comes from the close button.
    auto mit = angaben();
    mit.titel = lang;
    mit.ausblenden = [&] { ++ausgeblendet; };
    auto ohne = angaben();
    ohne.titel = lang;
    Fassungskarte karteMit(std::move(mit));
    Fassungskarte karteOhne(std::move(ohne));
    lege(karteMit, 300);
    lege(karteOhne, 300);
    karteMit.show();
    ASSERT_NE(karteMit.schliessen(), nullptr);
    const QRect knopf = karteMit.schliessen()->geometry();
    EXPECT_EQ(knopf.top(), 8);
    // In a card of 300 the button ends at 288, the same 12 points from the edge as the action
    // buttons.
    EXPECT_EQ(knopf.right() + 1, 300 - 12);
    EXPECT_LT(karteMit.titelText()->geometry().right(), knopf.left())
        << "the title stays clear of the button";
    EXPECT_GT(karteOhne.titelText()->width(), karteMit.titelText()->width());
    EXPECT_EQ(karteMit.schliessen()->toolTip(), QStringLiteral("Ausblenden"));
    karteMit.schliessen()->click();
    EXPECT_EQ(ausgeblendet, 1);
}

TEST(Fassungskarte, LangerUntertitelLaesstDieKarteWachsen) {
    test::setzeErscheinung(false);
    auto kurz = angaben();
    auto lang = angaben();
    lang.unter =
        QStringLiteral("Die Datei wurde verkleinert und neben dem Original gespeichert; das Original "
                       "bleibt unverändert, bis du es selbst löschst oder ersetzt.");
    Fassungskarte a(std::move(kurz));
    Fassungskarte b(std::move(lang));
    // Both cards share title and width, so only the wrapped second line can make the difference.
    // The 20 on top asks for real growth, not a pixel of rounding.
    EXPECT_GT(b.heightForWidth(260), a.heightForWidth(260) + 20);
}

TEST(Kartenknopf, BreiteFolgtTitelOderBehaelter) {
    test::setzeErscheinung(false);
    Kartenknopf knopf(QStringLiteral("Zusammenfügen"), true, false);
    const QFontMetricsF masse(Schrift::knopfKarte());
    EXPECT_EQ(knopf.sizeHint().width(),
              int(std::ceil(masse.horizontalAdvance(QStringLiteral("Zusammenfügen")))) + 24);

    QWidget behaelter;
    auto* spalte = new QVBoxLayout(&behaelter);
    spalte->setContentsMargins(0, 0, 0, 0);
    // Adding the widgets to the layout makes them children of behaelter, which deletes them. The
    // two differ only in the last argument, which asks the button to fill its container.
    auto* breit = new Kartenknopf(QStringLiteral("OK"), false, true);
    auto* schmal = new Kartenknopf(QStringLiteral("OK"), false, false);
    spalte->addWidget(breit);
    // Without the alignment the column would offer this button its full width too, and the test
    // could not tell the two apart.
    spalte->addWidget(schmal, 0, Qt::AlignLeft);
    behaelter.resize(280, 80);
    // The container is never shown, so the layout has to be run by hand. With no margins the full
    // 280 are left for the wide button.
    spalte->activate();
    EXPECT_EQ(breit->width(), 280);
    EXPECT_EQ(schmal->width(), schmal->sizeHint().width());
}

} // namespace
} // namespace zorvik
