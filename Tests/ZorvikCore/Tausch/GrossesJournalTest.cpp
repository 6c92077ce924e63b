// A journal grown very large: settling it at start takes one pass and one write for all the records that
// are of no more use, and keeps what still serves undo or still needs recovery.

#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

using namespace zorvik;
using zorvik::test::liesDatei;
using zorvik::test::Testordner;

TEST(GrossesJournal, HunderttausendAlteEintraegeInEinemDurchgang) {
    Testordner o;
    Journal journal(o / "home/.local/share/zorvik/journal.json", 1000, QStringLiteral("test"));
    const SystemPapierkorb korb;

    // One swap that can still be undone, and one cut off before anything moved.
    const Pfad behalten = o.schreibe("Bilder/behalten.png", QByteArray(5000, 'o'));
    o.schreibe("werk/behalten.png", QByteArray(1000, 'e'));
    const QUuid behaltenId = QUuid::createUuid();
    tausche(o / "werk/behalten.png", behalten, behalten, *Stand::von(behalten), 5000, 1000, behaltenId, false,
            korb, journal);
    const Tausch fertig = *journal.finde(behaltenId);
    const Pfad offen = o.schreibe("Bilder/offen.png", QByteArray(3000, 'o'));
    Tausch abgebrochen;
    abgebrochen.id = QUuid::createUuid();
    abgebrochen.original = offen;
    abgebrochen.ergebnis = offen;
    abgebrochen.zwischen =
        offen.parent_path() /
        (".zorvik-" + abgebrochen.id.toString(QUuid::WithoutBraces).toUpper().toStdString()) / "offen.png";
    abgebrochen.originalStand = *Stand::von(offen);
    abgebrochen.zeit = 800'000'000;

    // 100,000 finished swaps of another session whose Trash copies are long gone.
    constexpr int anzahl = 100'000;
    std::vector<Tausch> liste;
    liste.reserve(anzahl + 2);
    const Pfad trashFiles = o / "home/.local/share/Trash/files";
    for (int i = 0; i < anzahl; ++i) {
        Tausch t;
        t.id = QUuid::createUuid();
        t.phase = Tausch::Phase::fertig;
        t.original = o / "Bilder" / ("Bildschirmfoto " + std::to_string(i) + ".png");
        t.ergebnis = t.original;
        t.zwischen = o / "Bilder" /
                     (".zorvik-" + t.id.toString(QUuid::WithoutBraces).toUpper().toStdString()) /
                     t.original.filename();
        t.originalStand = {static_cast<std::uint64_t>(i + 1), 2'000'000, 1'700'000'000'000'000'000};
        t.ergebnisStand = Stand{static_cast<std::uint64_t>(i + 1), 600'000, 1'700'000'000'000'000'000};
        t.imPapierkorb = trashFiles / t.original.filename();
        t.vorher = 2'000'000;
        t.nachher = 600'000;
        t.zeit = 700'000'000.0 + i;
        t.marke = t.id.toString(QUuid::WithoutBraces).toUpper();
        t.besitzer = QStringLiteral("zorvik");
        liste.push_back(std::move(t));
        if (i == anzahl / 2)
            liste.push_back(abgebrochen);
    }
    liste.push_back(fertig);
    const std::string text = journalText(liste);
    std::ofstream(journal.ort(), std::ios::binary | std::ios::trunc) << text;

    const auto anfang = std::chrono::steady_clock::now();
    const auto fehler = schliesseAlleAb(journal, korb);
    const double sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
    std::printf("%d Einträge (%.0f MB) abgeschlossen in %.2f s\n", anzahl + 2, text.size() / 1e6, sekunden);
    RecordProperty("sekunden", std::to_string(sekunden));

    EXPECT_TRUE(fehler.empty());
    // Exactly the swap that can still be undone is left, and it can.
    EXPECT_EQ(Journal(journal.ort(), 1000, QStringLiteral("test")).alle(), std::vector<Tausch>{fertig});
    EXPECT_EQ(liesDatei(offen), QByteArray(3000, 'o'));
    stelleWiederHer(behaltenId, journal, korb);
    EXPECT_EQ(liesDatei(behalten), QByteArray(5000, 'o'));
}
