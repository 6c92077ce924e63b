// The tour while it sits open: the tour window shown on one step for a while, nothing touched. Prints the
// processor time as a share of one core and the wakeups (voluntary context switches) a second, for the
// whole process and for each thread that woke, then the same for a few seconds with the tour closed. Run
// it on a display (the test desktop: scripts/desktop-env), where the window is really drawn and flushed.
//
//   zorvik_bench_rundgang_offen [sekunden] [schritt 1…7]      (default 30 s on step 1)

#include "Installation/Anmeldung.hpp"
#include "Fenster/Glasfenster.hpp"
#include "Rundgang/RundgangAnsicht.hpp"
#include "Shell/Ablage.hpp"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <sys/resource.h>

using namespace zorvik;

namespace {

double rechenzeit() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Faden {
    std::string name;
    long wach = 0; // voluntary context switches: the thread slept and was woken
};

// Every thread of this process by its id.
std::map<QString, Faden> faeden() {
    std::map<QString, Faden> alle;
    const QDir task(QStringLiteral("/proc/self/task"));
    for (const QString& id : task.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        Faden f;
        QFile comm(task.filePath(id + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            f.name = comm.readAll().trimmed().toStdString();
        QFile status(task.filePath(id + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& zeile : status.readAll().split('\n'))
            if (zeile.startsWith("voluntary_ctxt_switches:"))
                f.wach = zeile.mid(24).trimmed().toLong();
        alle.emplace(id, f);
    }
    return alle;
}

void warte(double sekunden) {
    QEventLoop schleife;
    QTimer::singleShot(static_cast<int>(sekunden * 1000), &schleife, &QEventLoop::quit);
    schleife.exec();
}

void miss(const char* was, double sekunden) {
    const auto vorher = faeden();
    const double cpu = rechenzeit();
    QElapsedTimer uhr;
    uhr.start();
    warte(sekunden);
    const double dauer = static_cast<double>(uhr.nsecsElapsed()) / 1e9;
    const double anteil = (rechenzeit() - cpu) / dauer * 100;
    long gesamt = 0;
    std::string einzeln;
    for (const auto& [id, f] : faeden()) {
        const auto alt = vorher.find(id);
        const long wach = f.wach - (alt == vorher.end() ? 0 : alt->second.wach);
        gesamt += wach;
        if (wach > 0) {
            char zeile[128];
            std::snprintf(zeile, sizeof zeile, "    %-16s %7.1f/s\n", f.name.c_str(), wach / dauer);
            einzeln += zeile;
        }
    }
    std::printf("%s: %.1f s, %.2f %% of a core, %.0f wakeups/s\n%s", was, dauer, anteil, gesamt / dauer,
                einzeln.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const double sekunden = argc > 1 ? std::atof(argv[1]) : 30;
    const auto schritt = Rundgang::schrittAus(argc > 2 ? std::atoi(argv[2]) : 1);
    if (sekunden <= 0 || !schritt) {
        std::fprintf(stderr, "usage: %s [sekunden] [schritt 1…7]\n", argv[0]);
        return 2;
    }
    QTemporaryDir ordner;
    auto einstellungen = std::make_shared<Einstellungen>(ordner.filePath(QStringLiteral("einstellungen")));
    Anmeldung anmeldung{Anmeldedienst::nachgebildet(false)};
    Rundgang rundgang(anmeldung, false);
    rundgang.gehe(*schritt);
    auto* ansicht = new RundgangAnsicht(rundgang, einstellungen, [] {});
    auto* glas = new Glasfenster(QStringLiteral("Rundgang"), true, false, ansicht);
    glas->zeige();
    // A bench is not the app, so the window is only recorded as shown: put it on the display as well.
    glas->fenster()->show();
    warte(1); // let the window map and settle
    std::printf("tour on step %d\n", Rundgang::roh(*schritt));
    miss("open", sekunden);
    glas->schliesse();
    glas->deleteLater();
    warte(1);
    miss("closed", 5);
    return 0;
}
