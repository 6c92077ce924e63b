// Capture on the X server, run on a private display (scripts/desktop-env): how long `starte` holds the
// calling thread when a recording starts (the screen grab and the sound source open on the recorder's
// worker; aufnahme_stillstand measures the stall through the whole start), how long the microphone
// probe takes on its own thread, and the processor time of 100 pointer moves over a crosshair in window
// mode with 32 windows on screen, once reading the window list at every move and once through the
// observer that reads it only after the server reported a change.
//
//   scripts/desktop-env build/bench/zorvik_bench_aufnahme [runden]      (default 5 rounds)

#include "Aufnahme/Aufnahmegeometrie.hpp"
#include "Aufnahme/Videoaufnahme.hpp"
#include "Aufnahme/X11Bildschirm.hpp"
#include "Messen.hpp"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace zorvik;
using bench::Uhr;

namespace {

struct Bestwert {
    double wert = 1e300;
    void nimm(double w) { wert = std::min(wert, w); }
};

// 100 moves across the screen: how much processor time the window lookup takes.
template <class Liste> double hundertBewegungen(Liste liste) {
    const double vorher = bench::rechenzeit(RUSAGE_SELF);
    for (int i = 0; i < 100; ++i) {
        const QPoint punkt(20 + (i * 97) % 1800, 20 + (i * 53) % 1000);
        Aufnahmegeometrie::oberstes(liste(), punkt, 0);
    }
    return bench::rechenzeit(RUSAGE_SELF) - vorher;
}

// The calling thread's share of a recording's start: until `starte` returns. The recording is dropped.
double start(const Bildschirmvideoauftrag& auftrag) {
    const auto beginn = Uhr::now();
    LaufendesVideo video = Videoaufnahme::starte(
        Wahl(QRect(100, 100, 640, 360)), auftrag, [](std::exception_ptr) {}, [](Aufnahmeuhr) {});
    const double sekunden = bench::sekundenSeit(beginn);
    video.brichAb();
    return sekunden;
}

} // namespace

int main(int argc, char** argv) {
    const int runden = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QApplication app(argc, argv);
    if (!X11Bildschirm::verfuegbar()) {
        std::fprintf(stderr, "needs an X server (run it under scripts/desktop-env)\n");
        return 1;
    }
    std::vector<std::unique_ptr<QWidget>> fenster;
    for (int i = 0; i < 32; ++i) {
        auto w = std::make_unique<QWidget>();
        w->setGeometry(40 + (i % 8) * 220, 60 + (i / 8) * 240, 200, 200);
        w->show();
        fenster.push_back(std::move(w));
    }
    for (int i = 0; i < 20; ++i) {
        app.processEvents();
        ::usleep(20000);
    }

    Bestwert jedesMal, beobachtet, stumm, mitTon, probe;
    QTemporaryDir ordner;
    for (int runde = 0; runde < runden; ++runde) {
        jedesMal.nimm(hundertBewegungen([] { return X11Bildschirm::fensterliste(); }));
        X11Bildschirm::Fensterbeobachter beobachter;
        beobachtet.nimm(hundertBewegungen([&] { return beobachter.liste(); }));

        Bildschirmvideoauftrag auftrag;
        auftrag.ordner = (ordner.path() + QStringLiteral("/runde-%1").arg(runde)).toStdString();
        QDir().mkpath(QString::fromStdString(auftrag.ordner.native()));
        auftrag.ton = Aufnahmeton::kein;
        stumm.nimm(start(auftrag));
        ::usleep(300000);
        auftrag.ton = Aufnahmeton::system;
        auftrag.ordner += "-ton";
        QDir().mkpath(QString::fromStdString(auftrag.ordner.native()));
        try {
            mitTon.nimm(start(auftrag));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "recording with sound: %s\n", e.what());
        }
        ::usleep(300000);
        const auto beginn = Uhr::now();
        Videoaufnahme::mikrofon();
        probe.nimm(bench::sekundenSeit(beginn));
    }
    std::printf("Best of %d rounds, 32 windows on screen\n", runden);
    std::printf("  100 pointer moves, list read at every move:   %8.1f ms processor time\n",
                jedesMal.wert * 1000);
    std::printf("  100 pointer moves, list through the observer: %8.1f ms processor time\n",
                beobachtet.wert * 1000);
    std::printf("  main thread at a recording's start, no sound:  %8.1f ms\n", stumm.wert * 1000);
    std::printf("  main thread at a recording's start, with sound:%8.1f ms\n", mitTon.wert * 1000);
    std::printf("  microphone probe (on its own thread):          %8.1f ms\n", probe.wert * 1000);
    return 0;
}
