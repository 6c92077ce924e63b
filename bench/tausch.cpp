// Swap and undo of many small files through the journal and the freedesktop Trash, against the bare renames
// the same moves need without journal, marker, identity checks and fsync.
//
//   zorvik_bench_tausch [ANZAHL]      (default 300 files of 4 KB)

#include "Dateien.hpp"
#include "Papierkorb.hpp"
#include "Tausch.hpp"

#include <QUuid>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zorvik;
using Uhr = std::chrono::steady_clock;

namespace {

void schreibe(const Pfad& ziel, char zeichen, size_t laenge) {
    std::ofstream aus(ziel, std::ios::binary | std::ios::trunc);
    aus << std::string(laenge, zeichen);
}

double sekundenSeit(Uhr::time_point anfang) {
    return std::chrono::duration<double>(Uhr::now() - anfang).count();
}

void zeile(const char* was, int anzahl, double sekunden, double basis) {
    std::printf("%-28s %8d %10.3f %12.1f %10.1fx\n", was, anzahl, sekunden, anzahl / sekunden,
                basis > 0 ? sekunden / basis : 1.0);
}

} // namespace

int main(int argc, char** argv) {
    const int anzahl = argc > 1 ? std::atoi(argv[1]) : 300;
    // On disk beside the program: the shared temporary folder may be tmpfs, which refuses user.* attributes.
    std::string vorlage = (Pfad(argv[0]).parent_path() / "tausch-bench-XXXXXX").native();
    if (!::mkdtemp(vorlage.data()))
        return 1;
    const Pfad basis = std::filesystem::absolute(vorlage);
    ::setenv("XDG_DATA_HOME", (basis / "daten").c_str(), 1);
    const Pfad ordner = basis / "Bilder";
    const Pfad werk = basis / "werk";
    const Pfad roh = basis / "roh";
    for (const Pfad& p : {ordner, werk, roh / "korb", basis / "daten"})
        std::filesystem::create_directories(p);

    const auto name = [](int i) { return "bild-" + std::to_string(i) + ".png"; };

    // Bare renames: the original out, the candidate in, and back.
    for (int i = 0; i < anzahl; ++i) {
        schreibe(roh / name(i), 'o', 4096);
        schreibe(roh / ("k-" + name(i)), 'e', 1024);
    }
    auto anfang = Uhr::now();
    for (int i = 0; i < anzahl; ++i) {
        verschiebeExklusiv(roh / name(i), roh / "korb" / name(i));
        verschiebeExklusiv(roh / ("k-" + name(i)), roh / name(i));
    }
    const double blossHin = sekundenSeit(anfang);
    anfang = Uhr::now();
    for (int i = 0; i < anzahl; ++i) {
        verschiebeExklusiv(roh / name(i), roh / ("k-" + name(i)));
        verschiebeExklusiv(roh / "korb" / name(i), roh / name(i));
    }
    const double blossZurueck = sekundenSeit(anfang);

    Journal journal(basis / "daten/zorvik/journal.json", 1000, Journal::prozessName());
    const SystemPapierkorb korb;
    std::vector<QUuid> ids;
    for (int i = 0; i < anzahl; ++i) {
        schreibe(ordner / name(i), 'o', 4096);
        schreibe(werk / name(i), 'e', 1024);
    }
    anfang = Uhr::now();
    for (int i = 0; i < anzahl; ++i) {
        const Pfad original = ordner / name(i);
        const auto stand = Stand::von(original);
        ids.push_back(QUuid::createUuid());
        tausche(werk / name(i), original, original, *stand, 4096, 1024, ids.back(), false, korb, journal);
    }
    const double tauschen = sekundenSeit(anfang);
    anfang = Uhr::now();
    for (const QUuid& id : ids)
        stelleWiederHer(id, journal, korb);
    const double rueckgaengig = sekundenSeit(anfang);

    std::printf("%-28s %8s %10s %12s %11s\n", "Schritt", "Dateien", "Sekunden", "Dateien/s", "Verhältnis");
    zeile("blosses Umbenennen hin", anzahl, blossHin, blossHin);
    zeile("tausche", anzahl, tauschen, blossHin);
    zeile("blosses Umbenennen zurück", anzahl, blossZurueck, blossZurueck);
    zeile("stelleWiederHer", anzahl, rueckgaengig, blossZurueck);
    zeile("tausche + stelleWiederHer", anzahl, tauschen + rueckgaengig, blossHin + blossZurueck);

    std::error_code fehler;
    std::filesystem::remove_all(basis, fehler);
    return 0;
}
