// The tour as the application opens it: the waiting automation is released by leaving the first step or
// by closing, the menu brings an open tour to the front, and a development build never switches the login
// item on. Each test makes the process's one settings store on its own home.

#include "Installation/Anmeldung.hpp"
#include "Fenster/Glasfenster.hpp"
#include "Rundgang/Rundgang.hpp"
#include "Start/Start.hpp"
#include "Sitzung/Automatik.hpp"
#include "Testordner.hpp"
#include "Zorvik.hpp"

#include "../Kit/KitHilfe.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

namespace {

Rundgang* modell(Start& start) {
    return start.rundgang() ? start.rundgang()->findChild<Rundgang*>() : nullptr;
}

TEST(RundgangStart, WeiterGibtDieAutomatikFreiUndDerEntwicklungsbauMeldetNichtAn) {
    ASSERT_TRUE(istEntwicklung());
    test::setzeErscheinung(false);
    Testordner ordner;
    Start start;
    start.richteEin(true);
    ASSERT_TRUE(start.automatik()->wartet);
    start.zeigeRundgang(true);
    Glasfenster* fenster = start.rundgang();
    ASSERT_TRUE(fenster && modell(start));
    EXPECT_FALSE(modell(start)->vorgabeAnmelden());

    modell(start)->weiter();
    EXPECT_FALSE(start.automatik()->wartet);
    for (int i = 0; i < 6; ++i)
        modell(start)->weiter();
    EXPECT_EQ(modell(start)->schritt(), Rundgang::Schritt::start);
    EXPECT_FALSE(Anmeldung::aktuell().an());

    // From the menu while it shows: the same tour, in front.
    start.zeigeRundgang(false);
    EXPECT_EQ(start.rundgang(), fenster);
    EXPECT_EQ(modell(start)->schritt(), Rundgang::Schritt::start);

    fenster->schliesse();
    EXPECT_EQ(start.rundgang(), nullptr);
    // Closed: the menu starts a new tour at its first step.
    start.zeigeRundgang(false);
    ASSERT_TRUE(modell(start));
    EXPECT_EQ(modell(start)->schritt(), Rundgang::Schritt::automatik);
    start.beende();
}

TEST(RundgangStart, SchliessenGibtDieAutomatikFrei) {
    test::setzeErscheinung(false);
    Testordner ordner;
    Start start;
    start.richteEin(true);
    start.zeigeRundgang(true);
    ASSERT_TRUE(start.rundgang());
    EXPECT_TRUE(start.automatik()->wartet);
    start.rundgang()->schliesse();
    EXPECT_FALSE(start.automatik()->wartet);
    start.beende();
}

} // namespace
