// How long a dragged folder takes to be judged: the drop field's bounded, breadth-first check against the
// full walk the session makes when it takes a folder (every file found and sorted), on the same trees.
//
//   zorvik_bench_ordnersuche [ANZAHL]   (default 200,000 other files)
//
// Trees: one PNG at the top beside ANZAHL files in subfolders; one PNG among ANZAHL files in one folder;
// ANZAHL files without any picture (the check runs into its bound).

#include "Island/Ziehgut.hpp"
#include "Sitzung/Sitzung.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace zorvik;
using Uhr = std::chrono::steady_clock;

namespace {

void leer(const Pfad& datei) {
    const int fd = ::open(datei.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// `anzahl` text files, in folders of 1000 below `ordner` (or all in it when `flach`).
void fuelle(const Pfad& ordner, int anzahl, bool flach) {
    for (int i = 0; i < anzahl; ++i) {
        const Pfad hier = flach ? ordner : ordner / ("teil-" + std::to_string(i / 1000));
        if (!flach && i % 1000 == 0)
            std::filesystem::create_directories(hier);
        leer(hier / ("notiz-" + std::to_string(i) + ".txt"));
    }
}

template <class F> double sekunden(F&& f) {
    double beste = 1e300;
    for (int lauf = 0; lauf < 3; ++lauf) {
        const auto anfang = Uhr::now();
        f();
        beste = std::min(beste, std::chrono::duration<double>(Uhr::now() - anfang).count());
    }
    return beste;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int anzahl = argc > 1 ? std::atoi(argv[1]) : 200'000;
    QTemporaryDir tmp(QDir::currentPath() + QStringLiteral("/ordnersuche-XXXXXX"));
    const Pfad wurzel(tmp.path().toStdString());

    struct Baum {
        const char* name;
        Pfad ordner;
    };
    const Baum baeume[] = {
        {"Bild oben, Rest in Unterordnern", wurzel / "oben"},
        {"Bild in einem flachen Ordner", wurzel / "flach"},
        {"kein Bild", wurzel / "ohne"},
    };
    std::filesystem::create_directories(baeume[0].ordner);
    leer(baeume[0].ordner / "Bildschirmfoto.png");
    fuelle(baeume[0].ordner, anzahl, false);
    std::filesystem::create_directories(baeume[1].ordner);
    fuelle(baeume[1].ordner, anzahl / 2, true);
    leer(baeume[1].ordner / "Bildschirmfoto.png");
    for (int i = anzahl / 2; i < anzahl; ++i)
        leer(baeume[1].ordner / ("notiz-" + std::to_string(i) + ".txt"));
    std::filesystem::create_directories(baeume[2].ordner);
    fuelle(baeume[2].ordner, anzahl, false);

    std::printf("%-34s %10s %8s %12s %8s %9s\n", "Baum", "Prüfung s", "Antwort", "Ganzer Lauf s", "Dateien",
                "Verhältnis");
    for (const Baum& b : baeume) {
        bool antwort = false;
        const double pruefung = sekunden([&] { antwort = Ziehpruefung::sucheErsten(b.ordner); });
        qsizetype gefunden = 0;
        const double ganz = sekunden([&] {
            const auto inhalt = Sitzung::inhalt(b.ordner);
            gefunden = inhalt ? inhalt->dateien.size() : 0;
        });
        std::printf("%-34s %10.4f %8s %12.4f %8lld %8.1fx\n", b.name, pruefung, antwort ? "offen" : "zu", ganz,
                    static_cast<long long>(gefunden), ganz / pruefung);
    }
    return 0;
}
