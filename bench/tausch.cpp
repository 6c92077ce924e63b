// Swap and undo of many small files through the journal and the freedesktop Trash, against the bare renames
// the same moves need without journal, marker, identity checks and fsync; and the same swaps with a journal
// that already holds 10 and 1,000 finished records, taken in turns so that both see the same disk.
//
//   zorvik_bench_tausch [ANZAHL]      (default 300 files of 4 KB)

#include "Tausch/Dateien.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "VollesJournal.hpp"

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
    std::printf("%-36s %8d %10.3f %12.1f %10.1fx\n", was, anzahl, sekunden, anzahl / sekunden,
                basis > 0 ? sekunden / basis : 1.0);
}

std::string name(int i) {
    return "bild-" + std::to_string(i) + ".png";
}

struct Zeiten {
    double tauschen = 0;
    double rueckgaengig = 0;
};

// Swaps files von..bis-1 of `ordner` in and undoes them again.
Zeiten tauscheUndZurueck(const Pfad& ordner, const Pfad& werk, int von, int bis, Journal& journal) {
    const SystemPapierkorb korb;
    for (int i = von; i < bis; ++i) {
        schreibe(ordner / name(i), 'o', 4096);
        schreibe(werk / name(i), 'e', 1024);
    }
    std::vector<QUuid> ids;
    Zeiten z;
    auto anfang = Uhr::now();
    for (int i = von; i < bis; ++i) {
        const Pfad original = ordner / name(i);
        const auto stand = Stand::von(original);
        ids.push_back(QUuid::createUuid());
        tausche(werk / name(i), original, original, *stand, 4096, 1024, ids.back(), false, korb, journal);
    }
    z.tauschen = sekundenSeit(anfang);
    anfang = Uhr::now();
    for (const QUuid& id : ids)
        stelleWiederHer(id, journal, korb);
    z.rueckgaengig = sekundenSeit(anfang);
    return z;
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

    // Two journals, 10 and 1,000 finished records, in turns of a tenth of the files each.
    Journal klein(basis / "daten/klein/journal.json", 1000, Journal::prozessName());
    Journal voll(basis / "daten/voll/journal.json", 1000, Journal::prozessName());
    bench::fuelleJournal(klein, 10);
    bench::fuelleJournal(voll, 1000);
    Zeiten mitKlein;
    Zeiten mitVoll;
    const int schritt = std::max(1, anzahl / 10);
    for (int von = 0; von < anzahl; von += schritt) {
        const int bis = std::min(anzahl, von + schritt);
        const Zeiten k = tauscheUndZurueck(ordner, werk, von, bis, klein);
        const Zeiten v = tauscheUndZurueck(ordner, werk, von, bis, voll);
        mitKlein.tauschen += k.tauschen;
        mitKlein.rueckgaengig += k.rueckgaengig;
        mitVoll.tauschen += v.tauschen;
        mitVoll.rueckgaengig += v.rueckgaengig;
    }

    std::printf("%-36s %8s %10s %12s %11s\n", "Schritt", "Dateien", "Sekunden", "Dateien/s", "Verhältnis");
    zeile("blosses Umbenennen hin", anzahl, blossHin, blossHin);
    zeile("tausche (10 im Journal)", anzahl, mitKlein.tauschen, blossHin);
    zeile("blosses Umbenennen zurück", anzahl, blossZurueck, blossZurueck);
    zeile("stelleWiederHer (10 im Journal)", anzahl, mitKlein.rueckgaengig, blossZurueck);
    const double beideKlein = mitKlein.tauschen + mitKlein.rueckgaengig;
    const double beideVoll = mitVoll.tauschen + mitVoll.rueckgaengig;
    zeile("tausche + stelleWiederHer (10)", anzahl, beideKlein, blossHin + blossZurueck);
    zeile("tausche (1000 im Journal)", anzahl, mitVoll.tauschen, mitKlein.tauschen);
    zeile("stelleWiederHer (1000 im Journal)", anzahl, mitVoll.rueckgaengig, mitKlein.rueckgaengig);
    zeile("tausche + stelleWiederHer (1000)", anzahl, beideVoll, beideKlein);
    std::printf("Rate mit 1000 Einträgen: %.0f %% der Rate mit 10\n", 100.0 * beideKlein / beideVoll);

    std::error_code fehler;
    std::filesystem::remove_all(basis, fehler);
    return 0;
}
