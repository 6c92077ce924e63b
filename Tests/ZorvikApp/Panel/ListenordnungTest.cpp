// The compression list shows the session's entries in the session's order, newest first, also when the
// entries arrived while the panel was closed (its rows not laid out yet): the same order the tray menu's
// "Zuletzt" section reads from the session.

#include "Fenster/Fenster.hpp"
#include "Fenster/Liste.hpp"

#include "../Sitzung/Reihenaufbau.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using namespace test;

std::vector<Pfad> dateienDerSitzung(const Sitzung& s) {
    std::vector<Pfad> d;
    for (const Eintrag& e : s.eintraege())
        d.push_back(e.datei);
    return d;
}

// The rows from top to bottom as the user sees them.
std::vector<Pfad> dateienAufDemSchirm(const Liste& liste) {
    const QList<Zeile*> alle = liste.zeilen();
    std::vector<Zeile*> zeilen(alle.begin(), alle.end());
    std::stable_sort(zeilen.begin(), zeilen.end(), [](Zeile* a, Zeile* b) { return a->y() < b->y(); });
    std::vector<Pfad> d;
    for (Zeile* z : zeilen)
        if (z->isVisibleTo(z->window()))
            d.push_back(z->eintrag().datei);
    return d;
}

TEST(Listenordnung, NeuesteZuoberstWieInDerSitzung) {
    Reihenaufbau a;
    a.ersetze = [](const Sitzung::Bildarbeit&) -> Ersetzung {
        return ersetzung::Belassen{ergebnis::NichtKleiner{64}};
    };
    auto s = a.bereiteSitzung();
    Kompressionsreiter reiter(*s);
    // Three files, one after the other, while the panel is closed.
    for (const char* name : {"Neu-1.png", "Neu-2.png", "Neu-3.png"}) {
        s->lege({a.datei(name)}, false);
        ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
        QCoreApplication::processEvents();
    }
    const std::vector<Pfad> erwartet{a.ordner / "eingang/Neu-3.png", a.ordner / "eingang/Neu-2.png",
                                     a.ordner / "eingang/Neu-1.png"};
    ASSERT_EQ(dateienDerSitzung(*s), erwartet);
    ASSERT_EQ(reiter.liste()->zeilen().size(), 3) << "every entry has one row";

    reiter.resize(Fenster::breite, 600);
    reiter.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(dateienAufDemSchirm(*reiter.liste()), erwartet);

    // And once more while it is open.
    s->lege({a.datei("Neu-4.png")}, false);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(reiter.liste()->zeilen().size(), 4);
    EXPECT_EQ(dateienAufDemSchirm(*reiter.liste()), dateienDerSitzung(*s));
}

} // namespace
} // namespace zorvik
