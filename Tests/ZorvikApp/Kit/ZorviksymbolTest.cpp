#include "Kit/Zorviksymbol.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

TEST(Zorviksymbol, DeckkraftWirdAufZwanzigstelGestuft) {
    const std::pair<double, int> faelle[] = {{-0.3, 0},   {0.0, 0},  {0.024, 0}, {0.025, 1},
                                             {0.4, 8},    {0.42, 8}, {0.95, 19}, {0.974, 19},
                                             {0.975, 20}, {1.0, 20}, {3.0, 20},  {std::nan(""), 0}};
    for (auto [deckkraft, stufe] : faelle)
        EXPECT_EQ(Zorviksymbol::stufe(deckkraft), stufe) << deckkraft;
}

TEST(Zorviksymbol, PulsTexteTragenDieKuerzestenZahlen) {
    const QString z = Zorviksymbol::zPfad();
    ASSERT_TRUE(z.startsWith(QLatin1Char('M')));
    // "an" draws the Z again on top at 1 − e; "aus" gives the Z itself the opacity e.
    struct Fall {
        bool an;
        int stufe;
        const char* zahl;
    };
    const Fall faelle[] = {
        {true, 0, "1.0"},
        {true, 8, "0.6"},
        {true, 11, "0.44999999999999996"},
        {true, 14, "0.30000000000000004"},
        {true, 19, "0.050000000000000044"},
        {false, 0, "0.0"},
        {false, 8, "0.4"},
        {false, 19, "0.95"},
    };
    for (const Fall& f : faelle) {
        const QString svg = Zorviksymbol::pulsText(f.an, f.stufe);
        const QString glyphe = QStringLiteral("<path fill=\"#000\" fill-opacity=\"%1\" d=\"%2\"/>")
                                   .arg(QLatin1String(f.zahl), z);
        EXPECT_TRUE(svg.contains(glyphe)) << f.an << " " << f.stufe << "\n" << svg.toStdString();
        EXPECT_TRUE(svg.endsWith(f.an ? glyphe + QStringLiteral("</svg>") : QStringLiteral("</svg>")))
            << svg.toStdString();
        // The plain glyph element is gone from "aus": only the faded one remains.
        if (!f.an) {
            EXPECT_FALSE(svg.contains(QStringLiteral("<path fill=\"#000\" d=\"") + z));
        }
    }
}

TEST(Zorviksymbol, PulsbilderWerdenJeSymbolUndStufeEinmalGebaut) {
    EXPECT_EQ(Zorviksymbol::puls(true, 1.0), Zorviksymbol::an());
    EXPECT_EQ(Zorviksymbol::puls(true, 0.975), Zorviksymbol::an());
    EXPECT_EQ(Zorviksymbol::puls(false, 5.0), Zorviksymbol::aus());
    const SymbolbildZeiger erstes = Zorviksymbol::puls(true, 0.4);
    EXPECT_EQ(Zorviksymbol::puls(true, 0.41), erstes);
    const SymbolbildZeiger ausBild = Zorviksymbol::puls(false, 0.4);
    EXPECT_NE(ausBild, erstes);
    EXPECT_EQ(Zorviksymbol::puls(false, 0.4), ausBild);
    EXPECT_EQ(Zorviksymbol::puls(true, -1), Zorviksymbol::puls(true, 0));
    for (const SymbolbildZeiger& b : {Zorviksymbol::an(), Zorviksymbol::aus(), erstes, ausBild}) {
        EXPECT_EQ(b->groesse(), QSizeF(18, 18));
        EXPECT_TRUE(b->vorlage());
    }
}

TEST(Zorviksymbol, DasZVerblasstImPuls) {
    // The pixel at the middle of the Z's top bar: covered in "aus" at full pulse, empty at step 0;
    // in "an" the Z is a hole that fills in as the pulse falls.
    const auto deckung = [](const SymbolbildZeiger& b) {
        return b->bild(4, Qt::black).pixelColor(36, 22).alpha();
    };
    EXPECT_GT(deckung(Zorviksymbol::aus()), 200);
    EXPECT_EQ(deckung(Zorviksymbol::puls(false, 0)), 0);
    EXPECT_EQ(deckung(Zorviksymbol::an()), 0);
    EXPECT_GT(deckung(Zorviksymbol::puls(true, 0)), 200);
    const int mitte = deckung(Zorviksymbol::puls(false, 0.5));
    EXPECT_GT(mitte, 90);
    EXPECT_LT(mitte, 165);
}

} // namespace
} // namespace zorvik
