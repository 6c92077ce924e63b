// The overlay's frames on a composited X display: a batch of ten results goes through the real island
// (each file running, then shrunk, then the batch summary), and every frame is timed from the frame
// clock's tick to the end of the window's repaint and flush. Prints the median, p95 and the longest
// frame, the frames per second while moving and the share of frames over 4 ms. Starts picom itself
// when no compositor runs (the bench runs on a bare Xvfb).
//
//   zorvik_bench_inselbilder [batches]      (default 3 batches of ten)

#include "Island/Island.hpp"
#include "Kit/Darstellung.hpp"
#include "Shell/Ablage.hpp"
#include "Sitzung/Sitzung.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <ctime>
#include <unistd.h>

using namespace zorvik;
namespace fs = std::filesystem;

namespace {

QElapsedTimer& uhr() {
    static QElapsedTimer u = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return u;
}

double jetzt() {
    return double(uhr().nsecsElapsed()) / 1e9;
}

// Processor time of this thread: on a busy machine the wall time of a frame includes the waits of a
// thread that was ready but not running, which this leaves out.
double rechenzeit() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Times each repaint of the window: the tick that led to it, and the end of the repaint, which flushes
// the window's backing store to the X server.
class Bildmesser final : public QObject {
public:
    double letzterTakt = -1;
    double letzteRechenzeit = 0;
    std::vector<double> dauern;
    std::vector<double> rechnen;
    std::vector<double> takte;

    bool eventFilter(QObject* ziel, QEvent* ereignis) override {
        // The island's window is the only one: every update request is one of its repaints.
        if (ereignis->type() != QEvent::UpdateRequest || innen_)
            return false;
        innen_ = true;
        QCoreApplication::sendEvent(ziel, ereignis);
        innen_ = false;
        // A repaint that no recent tick asked for (new content, a thumbnail) is not a frame.
        if (const double t = jetzt(); letzterTakt >= 0 && t - letzterTakt < 0.1) {
            dauern.push_back((t - letzterTakt) * 1000);
            rechnen.push_back((rechenzeit() - letzteRechenzeit) * 1000);
        }
        letzterTakt = -1;
        return true;
    }

private:
    bool innen_ = false;
};

void ruhe(double sekunden) {
    // An event loop that sleeps between events, as the program's does: processEvents with a time limit
    // drops WaitForMoreEvents and would spin, and a spinning thread is the first one a busy machine
    // preempts.
    QEventLoop schleife;
    QTimer::singleShot(qint64(sekunden * 1000), &schleife, &QEventLoop::quit);
    schleife.exec();
}

double anteil(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

} // namespace

int main(int argc, char** argv) {
    const int stapel = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::error_code fehler;
    // Windows reach the screen only in a program named zorvik: the bench runs as a copy of that name.
    const fs::path selbst = fs::read_symlink("/proc/self/exe");
    if (selbst.filename() != "zorvik") {
        const fs::path kopie = selbst.parent_path() / (selbst.filename().string() + "-lauf") / "zorvik";
        fs::create_directories(kopie.parent_path());
        fs::copy_file(selbst, kopie, fs::copy_options::overwrite_existing);
        ::execv(kopie.c_str(), argv);
        std::perror("execv");
        return 2;
    }
    const fs::path basis = selbst.parent_path() / "inselbilder-lauf";
    fs::remove_all(basis, fehler);
    fs::create_directories(basis / "home/Desktop");
    ::setenv("XDG_CACHE_HOME", (basis / "cache").c_str(), 1);

    QApplication app(argc, argv);
    QProcess picom;
    if (!zusammensetzerLaeuft()) {
        picom.start(QStringLiteral("picom"), {QStringLiteral("--backend"), QStringLiteral("xrender")});
        const QDeadlineTimer frist(10000);
        while (!zusammensetzerLaeuft() && !frist.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!zusammensetzerLaeuft())
            std::fprintf(stderr, "no compositor: frames are measured on the bare display\n");
    }

    QList<Pfad> dateien;
    for (int i = 0; i < 10; ++i) {
        QImage bild(1920, 1080, QImage::Format_RGB32);
        bild.fill(QColor(40 + i * 20, 110, 220 - i * 15));
        const fs::path datei = basis / "home/Desktop" / ("Bildschirmfoto " + std::to_string(i) + ".png");
        bild.save(QString::fromStdString(datei.string()));
        dateien.append(datei);
    }

    const Ablage ablage(basis / "lauf");
    Sitzung::Aufbau aufbau;
    aufbau.einstellungen = ablage.einstellungen;
    aufbau.journal = ablage.journal;
    aufbau.papierkorb = ablage.papierkorb;
    aufbau.schreibtisch = basis / "home/Desktop";
    Sitzung sitzung(std::move(aufbau));

    Bildmesser messer;
    Island::Aufbau inselAufbau;
    // The frame clock reads the time first thing in each tick.
    inselAufbau.uhr = [&messer] {
        const double t = jetzt();
        messer.letzterTakt = t;
        messer.letzteRechenzeit = rechenzeit();
        messer.takte.push_back(t);
        return t;
    };
    Island island(sitzung, ablage.einstellungen, std::move(inselAufbau));
    app.installEventFilter(&messer);

    for (int s = 0; s < stapel; ++s) {
        QList<Eintrag> eintraege;
        for (const Pfad& datei : dateien) {
            Eintrag e = Eintrag::neu(datei, zustand::Laeuft{});
            island.empfange(meldung::Laeuft{e});
            ruhe(0.4);
            e.zustand = zustand::Verkleinert{2'000'000, 600'000, basis / "korb" / datei.filename()};
            island.empfange(meldung::Fertig{e});
            eintraege.append(e);
            ruhe(0.8);
        }
        island.empfange(meldung::StapelFertig{eintraege});
        ruhe(1.5);
        island.verstecke();
        ruhe(1.0);
    }

    // Frames per second while the clock runs: ticks closer than 0.1 s belong to one motion.
    double laufzeit = 0;
    int abstaende = 0;
    for (std::size_t i = 1; i < messer.takte.size(); ++i)
        if (const double d = messer.takte[i] - messer.takte[i - 1]; d < 0.1) {
            laufzeit += d;
            ++abstaende;
        }
    const auto ueber4 = std::count_if(messer.dauern.begin(), messer.dauern.end(), [](double d) { return d > 4; });
    std::printf("compositor %s; %d batches of ten results, %zu frames painted, %zu ticks\n",
                zusammensetzerLaeuft() ? "running" : "absent", stapel, messer.dauern.size(),
                messer.takte.size());
    std::printf("tick to flush: median %.2f ms, p95 %.2f ms (goal: at most 4 ms), max %.2f ms; %.0f %% over 4 ms\n",
                anteil(messer.dauern, 0.5), anteil(messer.dauern, 0.95), anteil(messer.dauern, 1.0),
                messer.dauern.empty() ? 0.0 : 100.0 * double(ueber4) / double(messer.dauern.size()));
    std::printf("the same on the processor: median %.2f ms, p95 %.2f ms, max %.2f ms\n", anteil(messer.rechnen, 0.5),
                anteil(messer.rechnen, 0.95), anteil(messer.rechnen, 1.0));
    double last[3] = {};
    if (getloadavg(last, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", last[0], last[1], last[2]);
    std::printf("frame rate while moving: %.1f Hz (screen: %.1f Hz)\n", abstaende ? abstaende / laufzeit : 0.0,
                QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->refreshRate() : 0.0);
    if (picom.state() != QProcess::NotRunning) {
        picom.terminate();
        picom.waitForFinished(3000);
    }
    fs::remove_all(basis, fehler);
    return 0;
}
