#pragma once

// A journal that already holds many finished records of this process (of files long gone), as after a
// thousand swaps, for the benchmarks that measure what a long journal costs each later swap.

#include "Tausch/Tausch.hpp"

#include <QUuid>

#include <fstream>
#include <string>
#include <vector>

namespace zorvik::bench {

inline void fuelleJournal(const Journal& journal, int anzahl) {
    std::vector<Tausch> liste;
    for (int i = 0; i < anzahl; ++i) {
        Tausch t;
        t.id = QUuid::createUuid();
        t.phase = Tausch::Phase::fertig;
        t.original =
            journal.ort().parent_path() / ("Bildschirmfoto 2026-01-01 um 10." + std::to_string(i) + ".png");
        t.ergebnis = t.original;
        t.zwischen = t.original.parent_path() /
                     (".zorvik-" + t.id.toString(QUuid::WithoutBraces).toUpper().toStdString()) /
                     t.original.filename();
        t.originalStand = {static_cast<std::uint64_t>(100000 + i), 2'400'000, 1'760'000'000'000'000'000};
        t.ergebnisStand = Stand{static_cast<std::uint64_t>(200000 + i), 700'000, 1'760'000'000'000'000'000};
        t.imPapierkorb = Pfad("/home/ich/.local/share/Trash/files") / t.original.filename();
        t.vorher = 2'400'000;
        t.nachher = 700'000;
        t.zeit = 780'000'000.0 + i; // older than anything swapped now
        t.marke = t.id.toString(QUuid::WithoutBraces).toUpper();
        t.besitzer = journal.besitzer();
        liste.push_back(t);
    }
    std::filesystem::create_directories(journal.ort().parent_path());
    std::ofstream(journal.ort(), std::ios::binary | std::ios::trunc) << journalText(liste);
}

} // namespace zorvik::bench
