// The stage on virtual frames: closed shapes per form, target outlines per content, measured heights,
// crossfades, closing without overshoot and reduced motion.

#include "Island/IslandBuehne.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// Each test puts an IslandBuehne into a form with beginne, hands it a content, or nullopt to
// close, through zeige, and advances it with schritt, so the frame length is chosen here and no
// timer takes part. zeige sets the target at once, while the outline catches up only as frames
// run. schritt returns false once nothing moves, and bisRuhe builds on that to reach a settled
// state.
constexpr double bild = 1.0 / 120;

// Without a progress the entry has no percentage to show, which gives a running content its
// narrower outline at a notch.
Eintrag eintrag(const char* name, std::optional<double> fortschritt = std::nullopt) {
    Eintrag e = Eintrag::neu(Pfad("/tmp") / name, zustand::Laeuft{});
    e.fortschritt = fortschritt;
    return e;
}

IslandInhalt erfolg(const char* name) {
    return inhalt::Erfolg{
        Eintrag::neu(Pfad("/tmp") / name, zustand::Verkleinert{1000, 400, Pfad("/papierkorb")})};
}

// Runs frames until the stage rests; returns how many it took.
int bisRuhe(IslandBuehne& b, int hoechstens = 2000) {
    int n = 0;
    // schritt comes first in the condition, so the frame that reports rest is run but not counted.
    // The bound ends the loop for a spring that never settles; 2000 frames are about 16.7 s of
    // virtual time.
    while (b.schritt(bild) && n < hoechstens)
        ++n;
    return n;
}

TEST(IslandBuehne, GeschlosseneFormRuhtSofort) {
    struct Fall {
        IslandForm form;
        Umriss umriss;
    };
    // Notch takes height before width, the outline width before height, so Notch{37, 185} closes
    // to 185 by 37. It alone stays opaque when closed; the pill and the card end at opacity 0.
    const Fall faelle[] = {
        {form::Notch{37, 185}, {185, 37, 10, 1}},
        {form::OhneNotch{}, {190, 32, 16, 0}},
        {form::Karte{true}, {340, 98, 18, 0}},
    };
    for (const Fall& fall : faelle) {
        IslandBuehne b;
        int bewegt = 0;
        // The hook is set before beginne, so a form that was animated into place instead of simply
        // taken would be counted.
        b.beiBewegung = [&] { ++bewegt; };
        b.beginne(fall.form);
        EXPECT_EQ(b.umriss(), fall.umriss);
        EXPECT_FALSE(b.schritt(bild));
        EXPECT_EQ(bewegt, 0);
    }
}

TEST(IslandBuehne, ZielUmrissJeInhaltUndForm) {
    Rueckfrage frage{{Pfad("/tmp/a.png")}, QStringLiteral("auf dem Schreibtisch")};
    struct Fall {
        const char* name;
        IslandForm form;
        IslandInhalt inhalt;
        Umriss ziel;
    };
    // At a notch a running text adds 216 to the width: 185 + 216 = 401 and 200 + 216 = 416. The
    // compact height follows the notch but not below 32, so 37 stays 37 and 30 becomes 32.
    const Fall faelle[] = {
        {"lauf mit Prozent, Notch",
         form::Notch{37, 185},
         inhalt::Laeuft{eintrag("a.png", 0.5)},
         {401, 37, 14, 1}},
        {"lauf ohne Text, Notch", form::Notch{37, 185}, inhalt::Laeuft{eintrag("a.png")}, {300, 37, 14, 1}},
        {"lauf im Stapel, ohne Notch",
         form::OhneNotch{},
         inhalt::Laeuft{eintrag("a.png"), Stapel{10, 3, 0, 0}},
         {300, 32, 16, 1}},
        {"Aufnahme, Notch 200", form::Notch{30, 200}, inhalt::VideoLaeuft{Aufnahmeuhr()}, {416, 32, 14, 1}},
        {"Aufnahme, ohne Notch", form::OhneNotch{}, inhalt::VideoLaeuft{Aufnahmeuhr()}, {300, 32, 16, 1}},
        {"Ergebnis, ohne Notch", form::OhneNotch{}, erfolg("b.png"), {380, 98, 26, 1}},
        {"Frage, ohne Notch", form::OhneNotch{}, inhalt::Rueckfrage{frage}, {380, 132, 26, 1}},
        {"Ablage, Notch", form::Notch{37, 185}, inhalt::Ablegen{}, {380, 124, 26, 1}},
        {"Ergebnis, Karte", form::Karte{false}, erfolg("b.png"), {340, 98, 18, 1}},
    };
    for (const Fall& fall : faelle) {
        IslandBuehne b;
        b.beginne(fall.form);
        b.zeige(fall.inhalt, false);
        // No frame has run yet, so this compares the layout's target alone and no spring can blur
        // the numbers.
        EXPECT_EQ(b.ziel(), fall.ziel) << fall.name;
    }
}

TEST(IslandBuehne, GemesseneHoeheZaehltNurFuerDenInhalt) {
    IslandBuehne b;
    b.beginne(form::Karte{true});
    const IslandInhalt ergebnis = erfolg("b.png");
    b.zeige(ergebnis, false);
    EXPECT_EQ(b.ziel().hoehe, 98);
    int bewegt = 0;
    // Set only after zeige, so that the count holds nothing but what measuring sets off.
    b.beiBewegung = [&] { ++bewegt; };
    // A measurement carries the key of the content it was taken from. One under another key must
    // neither change the target nor report movement.
    b.miss(QStringLiteral("erfolg-fremd"), 200);
    EXPECT_EQ(b.ziel().hoehe, 98);
    EXPECT_EQ(bewegt, 0);
    b.miss(schluessel(ergebnis), 140);
    EXPECT_EQ(b.ziel().hoehe, 140);
    EXPECT_EQ(bewegt, 1);
    b.miss(schluessel(ergebnis), 140); // unchanged: no retarget
    EXPECT_EQ(bewegt, 1);
    // The target jumped to 140 at once; the outline gets there only through frames.
    bisRuhe(b);
    EXPECT_NEAR(b.umriss().hoehe, 140, 0.01);

    // Without a notch the measured height wins even below the minimum; at a notch the minimum holds.
    IslandBuehne pille;
    pille.beginne(form::OhneNotch{});
    pille.zeige(ergebnis, false);
    pille.miss(schluessel(ergebnis), 60);
    EXPECT_EQ(pille.ziel().hoehe, 60);
    IslandBuehne notch;
    notch.beginne(form::Notch{37, 185});
    notch.zeige(ergebnis, false);
    notch.miss(schluessel(ergebnis), 60);
    EXPECT_EQ(notch.ziel().hoehe, 98);
}

TEST(IslandBuehne, UeberblendungUndGleicherSchluessel) {
    IslandBuehne b;
    b.beginne(form::OhneNotch{});
    const IslandInhalt a = inhalt::Laeuft{eintrag("a.png", 0.2)};
    b.zeige(a, false);
    // The first content has to settle, so that the next zeige starts a crossfade from a resting
    // state.
    bisRuhe(b);
    const IslandInhalt e = erfolg("a.png");
    b.zeige(e, false);
    ASSERT_EQ(b.alterInhalt(), a);
    EXPECT_EQ(b.wechsel(), 0);
    // Both show a thumbnail: it stays fully visible while it glides.
    EXPECT_TRUE(b.vorschauBleibt());
    EXPECT_EQ(b.vorschauDeckkraft(), 1);
    // The outgoing layer goes at the first frame with the crossfade at 0.4 or more.
    double vorher = 0;
    // vorher keeps the value from before the last frame, so both sides of the threshold can be
    // checked on the very frame that drops the old content.
    while (b.alterInhalt()) {
        vorher = b.wechsel();
        b.schritt(bild);
    }
    EXPECT_LT(vorher, 0.4);
    EXPECT_GE(b.wechsel(), 0.4);

    // The same content in a newer state morphs in place: no new crossfade.
    bisRuhe(b);
    IslandBuehne h;
    h.beginne(form::OhneNotch{});
    h.zeige(inhalt::Helligkeit{QStringLiteral("DELL"), 3}, false);
    // Ten frames, about 83 ms, take the crossfade away from its start, so a restart would show as
    // a changed value.
    for (int i = 0; i < 10; ++i)
        h.schritt(bild);
    const double wechsel = h.wechsel();
    h.zeige(inhalt::Helligkeit{QStringLiteral("DELL"), 4}, false);
    EXPECT_EQ(h.wechsel(), wechsel);
    EXPECT_FALSE(h.alterInhalt());
    // The content itself must still be the new one, with 4 instead of 3. The outer parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(h.inhalt(), (IslandInhalt{inhalt::Helligkeit{QStringLiteral("DELL"), 4}}));
}

TEST(IslandBuehne, SchliessenOhneUeberschwingenUndWiederkehr) {
    IslandBuehne b;
    b.beginne(form::OhneNotch{});
    const IslandInhalt e = erfolg("a.png");
    b.zeige(e, false);
    bisRuhe(b);
    b.zeige(std::nullopt, false);
    EXPECT_TRUE(b.zurueck());
    // Closing changes the springs too: damping 1.0 is critical, which is what rules out overshoot.
    EXPECT_EQ(b.federn()[0].antwort, 0.34);
    EXPECT_EQ(b.federn()[0].daempfung, 1.0);
    // Critically damped: the width falls towards 190 and never dips below it.
    double kleinste = 1e9;
    // Six frames are 50 ms, short enough that the old content is still fading; the assertion after
    // the loop makes sure of it, as the return below would otherwise test nothing.
    for (int i = 0; i < 6; ++i) {
        b.schritt(bild);
        kleinste = std::min(kleinste, b.umriss().breite);
    }
    ASSERT_EQ(b.alterInhalt(), e);
    // Coming back while it still fades: no crossfade against itself, it fades in anew.
    b.zeige(e, false);
    EXPECT_FALSE(b.alterInhalt());
    EXPECT_FALSE(b.zurueck());
    b.zeige(std::nullopt, false);
    while (b.schritt(bild))
        kleinste = std::min(kleinste, b.umriss().breite);
    // The minimum spans both closings, and the margin of 1e-6 only absorbs rounding.
    EXPECT_GE(kleinste, 190 - 1e-6);
    EXPECT_NEAR(b.umriss().deckkraft, 0, 0.01);
}

TEST(IslandBuehne, ReduzierteBewegungSpringtUndBlendetLinear) {
    IslandBuehne b;
    b.beginne(form::OhneNotch{});
    b.zeige(erfolg("a.png"), true);
    EXPECT_EQ(b.umriss(), b.ziel());
    EXPECT_EQ(b.wechsel(), 0);
    // The fade takes 0.15 s and grows evenly with time: after the ninth step of 0.01 s it stands
    // at 0.09 / 0.15 = 0.6.
    for (int i = 1; i <= 9; ++i) {
        b.schritt(0.01);
        EXPECT_NEAR(b.wechsel(), i * 0.01 / 0.15, 1e-9);
    }
    // Six more steps make 15 in all, 0.15 s, so the fade is complete and the next step has nothing
    // left to move.
    for (int i = 0; i < 6; ++i)
        b.schritt(0.01);
    EXPECT_EQ(b.wechsel(), 1);
    EXPECT_FALSE(b.schritt(0.01));
}

} // namespace
} // namespace zorvik
