// How long the main thread stands still while a recording starts, as the capture controller runs it with
// its real recorder: a 5 ms timer shows how late the event loop runs from the moment the region is chosen
// until the recording has run for a while, and again from the stop until the flow is over. Each sound
// setting on a private sound server, and once with that server stopped (SIGSTOP) for a second while the
// recording starts, as a sound server that answers late. Beside it, how long after the selection (the
// mouse's release) the recording shows its stop (goal: within 0.5 s) and its clock starts (once the film's
// first pictures and sound are on disk).
//
//   scripts/desktop-env build/bench/zorvik_bench_aufnahme_stillstand [runden]      (default 3 rounds)

#include "Messen.hpp"
#include "Tonserver.hpp"

#include "Aufnahme/Aufnahmesteuerung.hpp"
#include "Aufnahme/X11Bildschirm.hpp"
#include "Shell/Ablage.hpp"
#include "Sitzung/Sitzung.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace zorvik;
using bench::Uhr;

namespace {

bool warte(const std::function<bool()>& bedingung, int ms) {
    QDeadlineTimer frist(ms);
    while (!bedingung()) {
        if (frist.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The longest time the event loop did not come round, less the timer's interval.
struct Takt {
    QTimer timer;
    Uhr::time_point zuletzt = Uhr::now();
    double laengste = 0;
    Takt() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            laengste = std::max(laengste, bench::sekundenSeit(zuletzt) * 1000 - 5);
            zuletzt = Uhr::now();
        });
        timer.start();
    }
    double nimm() {
        // The stretch still open counts too.
        laengste = std::max(laengste, bench::sekundenSeit(zuletzt) * 1000 - 5);
        return std::exchange(laengste, 0);
    }
};

struct Messwerte {
    double start = 0;
    double stopp = 0;
    double stoppKnopf = -1;
    double uhr = -1;
};

} // namespace

int main(int argc, char** argv) {
    const int runden = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QApplication app(argc, argv);
    if (!X11Bildschirm::verfuegbar()) {
        std::fprintf(stderr, "needs an X server (run it under scripts/desktop-env)\n");
        return 1;
    }
    QTemporaryDir ordner;
    bench::Tonserver server(
        ordner.path(), {QStringLiteral("module-null-sink sink_name=leise"),
                        QStringLiteral("module-sine sink=leise frequency=880"),
                        QStringLiteral("module-sine-source source_name=mikro rate=48000 frequency=440")});
    if (!server.laeuft()) {
        std::fprintf(stderr, "pulseaudio does not start\n");
        return 1;
    }
    for (const QStringList& a :
         {QStringList{"set-default-sink", "leise"}, QStringList{"set-default-source", "mikro"}})
        QProcess::execute(QStringLiteral("pactl"), a);

    Ablage ablage(Pfad(ordner.path().toStdString()) / "ablage");
    Sitzung::Aufbau aufbau;
    aufbau.papierkorb = ablage.papierkorb;
    aufbau.einstellungen = ablage.einstellungen;
    aufbau.journal = ablage.journal;
    aufbau.schreibtisch = Pfad(ordner.path().toStdString()) / "Desktop";
    std::filesystem::create_directories(aufbau.schreibtisch);
    Sitzung sitzung(std::move(aufbau));
    // From the selection to the stop shown and to the clock's start, in seconds.
    Uhr::time_point gewaehlt = Uhr::now();
    double stoppKnopf = -1, uhr = -1;
    sitzung.melde = [&](const Meldung& m) {
        if (const auto* l = std::get_if<meldung::VideoLaeuft>(&m))
            (l->seit.laeuft() ? uhr : stoppKnopf) = bench::sekundenSeit(gewaehlt);
    };
    if (auto bereit = sitzung.bereit())
        warte([&] { return bereit->fertig(); }, 20000);
    ablage.einstellungen->setze(QStringLiteral("aufnahmeModus"), QStringLiteral("video"));
    ablage.einstellungen->setze(QStringLiteral("aufnahmeVideoFormat"), QStringLiteral("video"));

    // The real recorder, border and Escape; the selection answers at once and the desktop stays uncovered:
    // only the recording's own start is measured.
    auto werkzeuge = Aufnahme::Werkzeuge::standard([](QWidget* w) { w->show(); });
    werkzeuge.waehle = [&](Aufnahmeart, std::function<void(std::optional<Wahl>)> fertig) {
        QTimer::singleShot(0, [&, fertig] {
            gewaehlt = Uhr::now();
            fertig(Wahl(QRect(100, 100, 640, 360)));
        });
    };
    werkzeuge.verdecke = [] { return Aufnahme::Entferner([] {}); };
    Aufnahme aufnahme(sitzung, werkzeuge);

    const auto einmal = [&](const char* ton, bool serverHaelt) {
        ablage.einstellungen->setze(QStringLiteral("aufnahmeTon"), QString::fromLatin1(ton));
        Takt takt;
        std::thread weiter;
        if (serverHaelt) {
            ::kill(server.pid(), SIGSTOP);
            weiter = std::thread([pid = server.pid()] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                ::kill(pid, SIGCONT);
            });
        }
        takt.nimm();
        stoppKnopf = uhr = -1;
        aufnahme.starte(Aufnahmeart::auswahl);
        // The start and a second and a half of recording (two and a half while the server holds), and on
        // until the clock runs.
        warte([] { return false; }, serverHaelt ? 2500 : 1500);
        warte([&] { return uhr >= 0; }, 5000);
        Messwerte e;
        e.start = takt.nimm();
        e.stoppKnopf = stoppKnopf;
        e.uhr = uhr;
        if (weiter.joinable())
            weiter.join();
        if (sitzung.stoppeVideo)
            std::exchange(sitzung.stoppeVideo, nullptr)();
        warte([&] { return !aufnahme.laeuft(); }, 60000);
        e.stopp = takt.nimm();
        return e;
    };

    struct Fall {
        const char* name;
        const char* ton;
        bool serverHaelt;
        double start = 1e300, stopp = 1e300, startSchlimmst = 0;
        double stoppKnopf = 0, uhr = 0;
    };
    std::vector<Fall> faelle{{"no sound", "kein", false},
                             {"system sound", "system", false},
                             {"microphone", "mikrofon", false},
                             {"system sound, server stopped 1 s", "system", true}};
    for (int runde = 0; runde < runden; ++runde)
        for (Fall& f : faelle) {
            const Messwerte e = einmal(f.ton, f.serverHaelt);
            f.start = std::min(f.start, e.start);
            f.startSchlimmst = std::max(f.startSchlimmst, e.start);
            f.stopp = std::min(f.stopp, e.stopp);
            // The worst round; a round that never showed it counts as -1 and stays.
            for (auto [wert, neu] : {std::pair{&f.stoppKnopf, e.stoppKnopf}, std::pair{&f.uhr, e.uhr}})
                *wert = (*wert < 0 || neu < 0) ? -1 : std::max(*wert, neu);
        }
    std::printf("Longest main-thread stall (ms) over %d rounds: best and worst round of the start, best of "
                "the stop\n",
                runden);
    std::printf("  %-36s %10s %10s %10s\n", "recording", "start", "worst", "stop");
    for (const Fall& f : faelle)
        std::printf("  %-36s %10.1f %10.1f %10.1f\n", f.name, f.start, f.startSchlimmst, f.stopp);
    std::printf("From the selection (ms, worst round): stop shown (goal 500), clock started\n");
    for (const Fall& f : faelle)
        std::printf("  %-36s %10.1f %10.1f\n", f.name, f.stoppKnopf * 1000, f.uhr * 1000);
    return 0;
}
