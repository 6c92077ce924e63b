// The spring and the frame clock on virtual time: traces against the closed-form motion of a damped
// oscillator, the rest test, and the clock's step sizes and stopping rule.

#include "Island/Federwert.hpp"
#include "Island/Takt.hpp"

#include "Kit/Design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace zorvik {
namespace {

constexpr double bild = 1.0 / 120;

// Steps a spring frame by frame and records `wert` after each frame.
std::vector<double> spur(Federwert feder, int bilder, double dt = bild) {
    std::vector<double> werte;
    for (int i = 0; i < bilder; ++i) {
        feder.schritte(dt);
        werte.push_back(feder.wert);
    }
    return werte;
}

TEST(Federwert, ZugVonRuheFolgtDerGedaempftenSchwingung) {
    // From rest the chase point jumps to the target, so `wert` is a plain damped oscillator with the
    // spring's period and damping; the design kit's closed form of that motion is the reference.
    struct Fall {
        double antwort, daempfung;
    };
    for (const Fall fall : {Fall{0.4, 0.9}, Fall{0.34, 1.0}, Fall{0.25, 0.6}}) {
        Federwert feder = Federwert::ruhend(0, fall.antwort, fall.daempfung);
        feder.lenke(100, feder.ruht());
        const auto werte = spur(feder, 120);
        const Feder geschlossen{fall.antwort, fall.daempfung, 0};
        double groessteAbweichung = 0;
        for (std::size_t i = 0; i < werte.size(); ++i)
            groessteAbweichung =
                std::max(groessteAbweichung, std::abs(werte[i] - 100 * geschlossen.wert((i + 1) * bild)));
        // Eight Euler sub-steps per 1/120 s frame stay within 1.5 % of the distance.
        EXPECT_LT(groessteAbweichung, 1.5) << fall.antwort << " " << fall.daempfung;
    }
}

TEST(Federwert, UnterdaempftSchiesstUeberKritischNicht) {
    Federwert weich = Federwert::ruhend(0, 0.4, 0.9);
    weich.lenke(100, true);
    Federwert kritisch = Federwert::ruhend(0, 0.34, 1.0);
    kritisch.lenke(100, true);
    const auto a = spur(weich, 240);
    const auto b = spur(kritisch, 240);
    // ζ = 0.9 overshoots by e^(−πζ/√(1−ζ²)) ≈ 0.15 % of the distance.
    const double spitze = *std::max_element(a.begin(), a.end());
    EXPECT_NEAR(spitze, 100 * (1 + std::exp(-std::numbers::pi * 0.9 / std::sqrt(1 - 0.81))), 0.05);
    EXPECT_LE(*std::max_element(b.begin(), b.end()), 100.0 + 1e-9);
}

TEST(Federwert, ZugFolgtDemZielKritischGedaempftIn120ms) {
    // A retarget while moving leaves the chase point behind; it follows as x(t) = (1 + ωt)·e^(−ωt) of the
    // distance, ω = 2π/0.12.
    Federwert feder = Federwert::ruhend(0);
    feder.tempo = 1; // moving: the chase point does not jump
    feder.lenke(10, false);
    const double omega = 2 * std::numbers::pi / 0.12;
    for (int i = 1; i <= 30; ++i) {
        feder.schritte(bild);
        const double t = i * bild;
        EXPECT_NEAR(feder.zug, 10 - 10 * (1 + omega * t) * std::exp(-omega * t), 0.25) << t;
    }
}

TEST(Federwert, RuhtNurNaheAmZielUndStill) {
    struct Fall {
        Federwert feder;
        bool ruht;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Fall faelle[] = {
        {{5.0, 0, 5.0, 5.0, 0}, true},    {{5.009, 0.009, 5.0, 5.009, 123}, true}, // zugTempo is not tested
        {{5.02, 0, 5.0, 5.0, 0}, false},  {{5.0, -0.02, 5.0, 5.0, 0}, false},
        {{5.0, 0, 5.0, 4.98, 0}, false},  {{nan, 0, 5.0, 5.0, 0}, false},
        {{5.0, nan, 5.0, 5.0, 0}, false},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(fall.feder.ruht(), fall.ruht)
            << fall.feder.wert << " " << fall.feder.tempo << " " << fall.feder.zug;
}

TEST(Federwert, KommtZurRuheUndRastet) {
    Federwert feder = Federwert::ruhend(0);
    feder.lenke(300, true);
    int bilder = 0;
    while (!feder.ruht() && bilder < 1000) {
        feder.schritte(bild);
        ++bilder;
    }
    // Settles within 0.01 of 300 in well under two seconds of frames.
    EXPECT_GT(bilder, 30);
    EXPECT_LT(bilder, 240);
    feder.ziel = 7;
    feder.tempo = 3;
    feder.rastet();
    EXPECT_EQ(feder, Federwert::ruhend(7));
}

struct Virtuell {
    double zeit = 0;
    Takt::Uhr uhr() {
        return [this] { return zeit; };
    }
};

TEST(Takt, SchrittweitenUndHalt) {
    Virtuell v;
    std::vector<double> schritte;
    int bisFalsch = 4;
    Takt takt([&](double dt) { return schritte.push_back(dt), --bisFalsch > 0; }, v.uhr(), true);
    takt.starte();
    ASSERT_TRUE(takt.laeuft());
    const int intervall = takt.intervall();
    takt.starte(); // a second start while running changes nothing
    EXPECT_EQ(takt.intervall(), intervall);

    v.zeit = 10;
    takt.schlage(); // first frame: 1/120 s whatever the clock says
    v.zeit = 10.016;
    takt.schlage();
    v.zeit = 10.216; // a 200 ms stall advances by 50 ms only
    takt.schlage();
    v.zeit = 10.22;
    takt.schlage(); // the step says false: the clock stops
    EXPECT_FALSE(takt.laeuft());
    ASSERT_EQ(schritte.size(), 4u);
    EXPECT_DOUBLE_EQ(schritte[0], 1.0 / 120);
    EXPECT_NEAR(schritte[1], 0.016, 1e-9);
    EXPECT_DOUBLE_EQ(schritte[2], 0.05);
    EXPECT_NEAR(schritte[3], 0.004, 1e-9);

    // A restart begins afresh with 1/120 s.
    bisFalsch = 1;
    takt.starte();
    v.zeit = 50;
    takt.schlage();
    EXPECT_DOUBLE_EQ(schritte.back(), 1.0 / 120);
    EXPECT_FALSE(takt.laeuft());
}

} // namespace
} // namespace zorvik
