/*
 * Pins design values that other code builds on: colours for each look, the mixing of a translucent
 * colour with its background, the bundled font and the course of a spring. Colours resolve against
 * an Erscheinung passed in, so nothing here touches the shared look and the tests can run in any
 * order. Colours are compared as text, which makes a failure readable.
 */
#include "Kit/Design.hpp"

#include <QFontInfo>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// rgb() also carries the alpha byte, so the mask leaves six hex digits, padded with zeros. Alpha
// follows with three decimals, which hides the small rounding inside QColor: white at 0.82 gives
// "#FFFFFF 0.820".
QString hex(const QColor& c) {
    return QStringLiteral("#%1 %2")
        .arg(c.rgb() & 0xFFFFFF, 6, 16, QLatin1Char('0'))
        .toUpper()
        .arg(c.alphaF(), 0, 'f', 3);
}

TEST(Farbe, DynamischeFarbenLoesenJeErscheinungAuf) {
    const Erscheinung hell{};
    const Erscheinung dunkel{.dunkel = true};
    // Fields that are not named keep their defaults, so each of the four looks differs from the
    // plain light one only in what is written here.
    const Erscheinung hellKontrast{.kontrast = true};
    const Erscheinung dunkelKontrast{.dunkel = true, .kontrast = true};
    struct Fall {
        const char* name;
        QColor farbe;
        QString erwartet;
    };
    // Contrast does not touch every colour. The main text stays the same in the dark look, while
    // muted text takes the colour of the main text, light and dark alike.
    const Fall faelle[] = {
        {"text hell", Farbe::text.farbe(hell), "#1D1D1F 1.000"},
        {"text dunkel", Farbe::text.farbe(dunkel), "#F5F5F7 1.000"},
        {"text dunkel bleibt mit Kontrast", Farbe::text.farbe(dunkelKontrast), "#F5F5F7 1.000"},
        {"gedämpft hell", Farbe::textGedaempft.farbe(hell), "#56565B 1.000"},
        {"gedämpft dunkel", Farbe::textGedaempft.farbe(dunkel), "#C8C8CD 1.000"},
        {"gedämpft hell Kontrast", Farbe::textGedaempft.farbe(hellKontrast), "#1D1D1F 1.000"},
        {"gedämpft dunkel Kontrast", Farbe::textGedaempft.farbe(dunkelKontrast), "#F5F5F7 1.000"},
        {"fläche hell", Farbe::flaeche.farbe(hell), "#FFFFFF 0.820"},
        {"fläche dunkel", Farbe::flaeche.farbe(dunkel), "#FFFFFF 0.080"},
        {"glasAbdunklung hell ist durchsichtig", Farbe::glasAbdunklung.farbe(hell), "#000000 0.000"},
        {"glasAbdunklung dunkel", Farbe::glasAbdunklung.farbe(dunkel), "#000000 0.520"},
        {"tönung hell", Farbe::toenung.farbe(hell), "#2FC4A4 0.100"},
        {"chip läuft fläche hell", Farbe::Chips::laeuft.flaeche.farbe(hell), "#E8912F 0.160"},
        {"chip fehler text dunkel", Farbe::Chips::fehler.textfarbe.farbe(dunkel), "#FF9A94 1.000"},
        {"typmarke grund", Farbe::typmarkeGrund, "#000000 0.660"},
        {"island ohne notch", Farbe::Island::grundOhneNotch, "#000000 0.920"},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(hex(f.farbe), f.erwartet) << f.name;
}

TEST(Kontrast, MischtKanalweiseUndRundetHalbeNachAussen) {
    struct Fall {
        std::uint32_t vorne;
        double deckkraft;
        std::uint32_t grund;
        std::uint32_t erwartet;
    };
    // Each channel is front times opacity plus background times the rest. In the last row red is
    // 16 * 0.25 + 64 * 0.75 = 52, or 0x34, green is 68, or 0x44, and blue is 84, or 0x54. The
    // channels must not carry into each other.
    const Fall faelle[] = {
        {0x5EE6C8, 0.14, 0xFFFFFF, 0xE8FCF7}, // green 251.5 rounds up to 252
        {0x5EE6C8, 1.0, 0xFFFFFF, 0x5EE6C8},  {0x5EE6C8, 0.0, 0xFFFFFF, 0xFFFFFF},
        {0xFFFFFF, 0.5, 0x000000, 0x808080}, // 127.5 goes away from zero
        {0x000001, 0.5, 0x000000, 0x000001}, // 0.5 in the blue channel alone
        {0x102030, 0.25, 0x405060, 0x344454},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(Kontrast::ueber(f.vorne, f.deckkraft, f.grund), f.erwartet)
            << std::hex << f.vorne << " " << f.deckkraft << " " << f.grund;
    // The pair holds the finished mix, the same value as the first row above, so contrast can be
    // judged against an opaque background.
    EXPECT_EQ(Farbe::Paare::ablageHell().grund, 0xE8FCF7u);
    EXPECT_EQ(Farbe::Paare::ablageHellGedaempft().grund, 0xE8FCF7u);
    EXPECT_EQ(Farbe::Paare::ablageHellGedaempft().text, 0x56565Bu);
}

TEST(Schrift, PlexMonoIstAusDenRessourcenRegistriert) {
    // Without the registered font Qt would silently pick another one. QFontInfo below reports the
    // font really used, where QFont would only repeat the request.
    ASSERT_TRUE(Schrift::registriert());
    const QFontInfo zahl(Schrift::zahl());
    EXPECT_EQ(zahl.family(), QStringLiteral("IBM Plex Mono"));
    EXPECT_EQ(zahl.pixelSize(), 11);
    const QFontInfo label(Schrift::label());
    EXPECT_EQ(label.family(), QStringLiteral("IBM Plex Mono"));
    EXPECT_EQ(label.weight(), QFont::Medium);
    EXPECT_EQ(label.pixelSize(), 10);
    EXPECT_EQ(QFontInfo(Schrift::kuerzel()).weight(), QFont::Normal);
}

TEST(Feder, MorphenSetztSichOhneUeberschiessenDasManSieht) {
    const Feder& f = Feder::morphen;
    EXPECT_EQ(f.wert(0), 0);
    double hoechster = 0;
    // The sum of many small steps may end just short of dauer(), so the value at the end gets its
    // own check below.
    for (double t = 0; t <= f.dauer(); t += 0.005)
        hoechster = std::max(hoechster, f.wert(t));
    EXPECT_LT(hoechster, 1.01); // damping 0.9 overshoots by well under a percent
    EXPECT_NEAR(f.wert(f.dauer()), 1.0, 0.001);
    // The bounds keep the movement visible but under a second, which also limits the loop above to
    // about 200 steps.
    EXPECT_GT(f.dauer(), 0.3);
    EXPECT_LT(f.dauer(), 1.0);
}

} // namespace
} // namespace zorvik
