// When the brightness keys are taken and what each key event does, with the grab behind its seam.

#include "Monitor/Helligkeitstasten.hpp"

#include "Anzeigenhilfe.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using Taste = Helligkeitstasten::Taste;

// Stands in for the system's key grab and records how it is used. The callbacks from `zugang()`
// point into this object, so it must outlive the `Helligkeitstasten` that receives them.
struct Griffe {
    struct Griff : Helligkeitstasten::Griff {
        // Points to the shared flag in `Griffe`, so a test can let a grab die after it has been
        // handed over.
        bool* lebt;
        explicit Griff(bool* l) : lebt(l) {}
        bool laeuft() const override { return *lebt; }
    };
    bool vertraut = true;
    bool scheitert = false;
    bool lebt = true;
    int geoeffnet = 0;
    int geschlossen = 0;
    // Empty until a grab has been opened successfully; after that it holds the mode of the latest
    // one.
    std::optional<bool> nurMitControl;
    Helligkeitstasten::Rueckruf rueckruf;

    Helligkeitstasten::Tastenzugang zugang() {
        Helligkeitstasten::Tastenzugang z;
        z.vertraut = [this] { return vertraut; };
        z.oeffne = [this](Helligkeitstasten::Rueckruf r,
                          bool control) -> std::unique_ptr<Helligkeitstasten::Griff> {
            // Counts attempts, failed ones included. A failed attempt leaves the recorded mode and
            // callback as they were.
            ++geoeffnet;
            if (scheitert)
                return nullptr;
            // Needed after a test has let the old grab die; otherwise the replacement would count
            // as dead at once.
            lebt = true;
            rueckruf = std::move(r);
            nurMitControl = control;
            return std::make_unique<Griff>(&lebt);
        };
        z.laeuft = [](const Helligkeitstasten::Griff& g) { return g.laeuft(); };
        // Takes ownership, so the closed grab is destroyed when the call ends.
        z.schliesse = [this](std::unique_ptr<Helligkeitstasten::Griff>) { ++geschlossen; };
        return z;
    }
};

// The fields are positional: brighter, pressed, Control, another modifier, repeat. The last one
// stays false in these three helpers.
Taste druck(bool heller, bool control = false, bool andere = false) {
    return {heller, true, control, andere, false, false};
}
// A repeat carries no Control flag, even when the press it follows had one.
Taste wiederholung(bool heller) {
    return {heller, true, false, false, true, false};
}
Taste loslassen(bool heller) {
    return {heller, false, false, false, false, false};
}

// The keys refer to the model in `w`, so `w` must not build another while they exist. They are
// declared last and go first on destruction.
struct Tastenwelt {
    test::Anzeigenwelt w;
    Griffe griffe;
    std::unique_ptr<Helligkeitstasten> tasten;

    explicit Tastenwelt(bool eingebaut = false) {
        // Replaced before the read-in, which takes its displays from this list. The one left has
        // no DDC channel, so key steps act on its ramps.
        w.gefunden = Monitor::anzeigen({{test::software, "screen", "0-0-0"}});
        w.eingebaut = eingebaut;
        w.unter = test::software;
        w.eingelesen();
        // The pointer position is only a placeholder: the model's lookup ignores it and returns
        // `w.unter`.
        tasten = std::make_unique<Helligkeitstasten>(*w.monitor, w.einstellungen, griffe.zugang(), false,
                                                     [] { return QPoint(5, 5); });
    }
    int wert() const { return w.anzeige(test::software).wert; }
};

TEST(Tastengriff, NurMitEinstellungUndExternemBildschirm) {
    Tastenwelt t;
    // No check has been requested yet, so the constructor itself must have run one.
    EXPECT_TRUE(t.tasten->greift());
    // An empty optional is not equal to false, so this also proves that a grab was opened.
    EXPECT_EQ(t.griffe.nurMitControl, false);
    EXPECT_FALSE(t.w.monitor->tastenOhneFreigabe());

    // Setting off: no grab, and no permission row or failure left behind.
    t.w.monitor->setzeTastenFehler(QStringLiteral("alt"));
    t.w.einstellungen->setze(QStringLiteral("helligkeitstasten"), false);
    t.tasten->pruefe();
    EXPECT_FALSE(t.tasten->greift());
    EXPECT_EQ(t.griffe.geschlossen, 1);
    EXPECT_FALSE(t.w.monitor->tastenOhneFreigabe());
    EXPECT_EQ(t.w.monitor->tastenFehler(), std::nullopt);

    // On again, but the display has gone: still nothing taken from the desktop.
    t.w.einstellungen->setze(QStringLiteral("helligkeitstasten"), true);
    t.w.gefunden.clear();
    // The model keeps its earlier list until it is refreshed; emptying `gefunden` alone would not
    // reach the keys.
    t.w.monitor->aktualisiere();
    t.tasten->pruefe();
    EXPECT_FALSE(t.tasten->greift());

    // With a built-in panel online only Control with the key is taken.
    t.w.gefunden = Monitor::anzeigen({{test::software, "screen", "0-0-0"}});
    t.w.eingebaut = true;
    t.w.monitor->aktualisiere();
    t.tasten->pruefe();
    EXPECT_TRUE(t.tasten->greift());
    EXPECT_EQ(t.griffe.nurMitControl, true);

    // A grab that stopped working is replaced in the same check.
    const int bisher = t.griffe.geoeffnet;
    // The count must rise by exactly one after a single check, which rules out a check that only
    // closes the dead grab and leaves the new one for later.
    t.griffe.lebt = false;
    t.tasten->pruefe();
    EXPECT_EQ(t.griffe.geoeffnet, bisher + 1);
    EXPECT_TRUE(t.tasten->greift());
}

TEST(Tastengriff, FehlschlagUndFehlendeFreigabe) {
    Tastenwelt t;
    // The constructor has already opened a working grab. It has to be dead first, so that the
    // check tries to open another and runs into the failure.
    t.griffe.lebt = false;
    t.griffe.scheitert = true;
    t.tasten->pruefe();
    EXPECT_FALSE(t.tasten->greift());
    EXPECT_EQ(t.w.monitor->tastenFehler(), Helligkeitstasten::griffGescheitert);
    t.griffe.scheitert = false;
    // A grab that succeeds removes the failure text of the earlier attempt.
    t.tasten->pruefe();
    EXPECT_EQ(t.w.monitor->tastenFehler(), std::nullopt);

    // Losing the permission ends even a grab that was running, and the model is told so that it
    // can offer the permission row.
    t.griffe.vertraut = false;
    t.tasten->pruefe();
    EXPECT_FALSE(t.tasten->greift());
    EXPECT_TRUE(t.w.monitor->tastenOhneFreigabe());
}

TEST(Tastengriff, JedeUrsacheMitEigenemText) {
    // Without an X server (this test runs offscreen) the real grab says so, not that keys are taken.
    {
        Tastenwelt t;
        // Built on the same model as the keys in `t`, but later, so its own check is the last to
        // write the failure text.
        Helligkeitstasten echte(*t.w.monitor, t.w.einstellungen, Helligkeitstasten::Tastenzugang::system(), false);
        EXPECT_FALSE(echte.greift());
        EXPECT_EQ(t.w.monitor->tastenFehler(), Helligkeitstasten::ohneXServer);
    }
    struct Fall {
        std::optional<QString> hindernis; // none: another program holds the keys
        QString text;
    };
    // A thrown `Hindernis` brings its own text through to the model. A null grab gives no reason
    // and gets the general text.
    const std::vector<Fall> faelle{
        {Helligkeitstasten::ohneTasten, Helligkeitstasten::ohneTasten},
        {std::nullopt, Helligkeitstasten::griffGescheitert},
    };
    for (const Fall& f : faelle) {
        Tastenwelt t;
        auto zugang = t.griffe.zugang();
        // Replaces only the opening; permission and the other callbacks still come from the fake,
        // so the check gets as far as the grab.
        zugang.oeffne = [&f](Helligkeitstasten::Rueckruf, bool) -> std::unique_ptr<Helligkeitstasten::Griff> {
            if (f.hindernis)
                throw Hindernis{*f.hindernis};
            return nullptr;
        };
        Helligkeitstasten tasten(*t.w.monitor, t.w.einstellungen, zugang, false);
        EXPECT_FALSE(tasten.greift());
        EXPECT_EQ(t.w.monitor->tastenFehler(), f.text);
    }
}

TEST(Tastenereignis, GehaltenUndLosgelassen) {
    Tastenwelt t;
    // A release without its press passes.
    EXPECT_FALSE(t.tasten->verbraucht(loslassen(true)));

    // Press, two repeats, release: three steps down, the release consumed like its press.
    EXPECT_TRUE(t.tasten->verbraucht(druck(false, true)));
    EXPECT_TRUE(t.tasten->verbraucht(wiederholung(false)));
    EXPECT_TRUE(t.tasten->verbraucht(wiederholung(false)));
    // The values match steps of a sixteenth: 100 - 3 * 6.25 = 81.25, shown as 81. Rounding to a
    // whole number after each subtraction would give 94, 88 and 82 instead.
    EXPECT_EQ(t.wert(), 81);
    // Held keys are stored by direction, false being darker. The entry keeps the Control state of
    // the press, which the repeats do not carry.
    EXPECT_TRUE(t.tasten->gehalten().at(false).control);
    EXPECT_TRUE(t.tasten->verbraucht(loslassen(false)));
    EXPECT_TRUE(t.tasten->gehalten().empty());
    EXPECT_EQ(t.w.meldungen.size(), 3u);

    // Shift, Alt or Super: never.
    EXPECT_FALSE(t.tasten->verbraucht(druck(true, false, true)));
    EXPECT_FALSE(t.tasten->verbraucht(wiederholung(true)));
    EXPECT_FALSE(t.tasten->verbraucht(loslassen(true)));
    EXPECT_EQ(t.wert(), 81);

    // A renewed grab forgets held keys, so a repeat after it passes.
    EXPECT_TRUE(t.tasten->verbraucht(druck(true)));
    // An empty event stands for the renewed grab. It is not consumed itself, but clears the held
    // keys.
    EXPECT_FALSE(t.tasten->verbraucht(std::nullopt));
    EXPECT_FALSE(t.tasten->verbraucht(wiederholung(true)));
    // So does switching the setting off and on.
    EXPECT_TRUE(t.tasten->verbraucht(druck(true)));
    t.w.einstellungen->setze(QStringLiteral("helligkeitstasten"), false);
    // The check with the setting off is what drops the held key; the second check only takes the
    // keys again.
    t.tasten->pruefe();
    t.w.einstellungen->setze(QStringLiteral("helligkeitstasten"), true);
    t.tasten->pruefe();
    EXPECT_FALSE(t.tasten->verbraucht(wiederholung(true)));
}

TEST(Tastenereignis, MitEingebautemNurMitControl) {
    Tastenwelt t(true);
    // Without Control the whole sequence belongs to the built-in panel, so press, repeat and
    // release pass and the external level stays at 100.
    EXPECT_FALSE(t.tasten->verbraucht(druck(true)));
    EXPECT_FALSE(t.tasten->verbraucht(wiederholung(true)));
    EXPECT_FALSE(t.tasten->verbraucht(loslassen(true)));
    EXPECT_EQ(t.wert(), 100);
    EXPECT_TRUE(t.tasten->verbraucht(druck(false, true)));
    // One step down from 100 is 93.75, shown as 94.
    EXPECT_EQ(t.wert(), 94);
}

TEST(Tastenereignis, ErlaubenFragtUndZeigtDieEinstellungen) {
    Tastenwelt t;
    int gefragt = 0, gezeigt = 0;
    auto zugang = t.griffe.zugang();
    zugang.frage = [&] { ++gefragt; };
    zugang.einstellungen = [&] { ++gezeigt; };
    // Built after the keys in `t`, so its handler is the one the model calls. The counters are
    // declared before it because its callbacks refer to them.
    Helligkeitstasten zweite(*t.w.monitor, t.w.einstellungen, zugang, false);
    t.w.monitor->erlaubeTasten();
    EXPECT_EQ(gefragt, 1);
    EXPECT_EQ(gezeigt, 1);
}

} // namespace
} // namespace zorvik
