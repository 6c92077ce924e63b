// The start-up reload and new work: swaps left half done are sorted out before a lane touches a file, but
// the finished records of a long journal are settled while new files go on.

#include "Reihenaufbau.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <thread>

namespace zorvik {
namespace {

using namespace test;

Tausch alterTausch(const Pfad& ordner, int i) {
    Tausch t;
    t.id = QUuid::createUuid();
    t.phase = Tausch::Phase::fertig;
    t.original = ordner / ("alt-" + std::to_string(i) + ".png");
    t.ergebnis = t.original;
    t.zwischen = ordner / (".zorvik-" + t.id.toString(QUuid::WithoutBraces).toUpper().toStdString()) /
                 t.original.filename();
    t.originalStand = {static_cast<std::uint64_t>(i + 1), 2000, 1'700'000'000'000'000'000};
    t.ergebnisStand = Stand{static_cast<std::uint64_t>(i + 1), 600, 1'700'000'000'000'000'000};
    t.imPapierkorb = ordner / "weg" / t.original.filename(); // the Trash was emptied long ago
    t.vorher = 2000;
    t.nachher = 600;
    t.zeit = 700'000'000.0 + i;
    t.marke = t.id.toString(QUuid::WithoutBraces).toUpper();
    return t;
}

TEST(StartMitJournal, NeueDateienWartenNurAufOffeneTausche) {
    Reihenaufbau a;
    const Pfad ordner = a.ordner / "eingang";
    std::filesystem::create_directories(ordner / "weg");
    std::vector<Tausch> liste;
    for (int i = 0; i < 50; ++i)
        liste.push_back(alterTausch(ordner, i));
    // A swap cut off before anything moved: its original stands intact.
    const Pfad offenDatei = a.datei("offen.png");
    Tausch offen;
    offen.id = QUuid::createUuid();
    offen.original = offenDatei;
    offen.ergebnis = offenDatei;
    offen.zwischen = ordner / (".zorvik-" + offen.id.toString(QUuid::WithoutBraces).toUpper().toStdString()) /
                     "offen.png";
    offen.originalStand = *Stand::von(offenDatei);
    offen.zeit = 800'000'000;
    liste.push_back(offen);
    std::filesystem::create_directories(a.ablage.journalOrt.parent_path());
    std::ofstream(a.ablage.journalOrt, std::ios::binary) << journalText(liste);

    // Another party works on one of the old swaps: settling that one has to wait.
    Journal anderer(a.ablage.journalOrt, 1000, QStringLiteral("anderer"));
    std::latch gesperrt(1);
    std::latch freigeben(1);
    std::thread halter([&] {
        anderer.besitze(liste.front().id, [&] {
            gesperrt.count_down();
            freigeben.wait();
        });
    });
    gesperrt.wait();

    bool offenVorDerArbeitErledigt = false;
    a.ersetze = [&](const Sitzung::Bildarbeit&) -> Ersetzung {
        offenVorDerArbeitErledigt = !anderer.finde(offen.id);
        return ersetzung::Belassen{ergebnis::NichtKleiner{64}};
    };
    auto s = a.sitzung();
    const Pfad neu = a.datei("neu.png");
    s->lege({neu}, false);
    const bool neuFertig = warteBis([&] { return !a.alle<meldung::Fertig>().empty(); });
    const bool ladenLiefNoch = s->bereit() && !s->bereit()->fertig();
    freigeben.count_down();
    halter.join();
    ASSERT_TRUE(neuFertig);
    EXPECT_TRUE(ladenLiefNoch);
    EXPECT_TRUE(offenVorDerArbeitErledigt);

    ASSERT_TRUE(warteBis([&] { return s->bereit()->fertig(); }));
    EXPECT_TRUE(anderer.alle().empty());
    EXPECT_EQ(s->journalFehler(), std::nullopt);
}

} // namespace
} // namespace zorvik
