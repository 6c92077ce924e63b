// How soon the real zorvik is gone once it is asked to quit: on the bench's display with a tray of tint2 and
// a fresh home, at rest (SIGTERM, SIGHUP, SIGINT) and in the middle of a batch of large photos while an
// encoder runs (SIGTERM). The time runs from the signal until the process has been reaped; the goal is the
// quit's own bound, the grace for running work plus the teardown.
//
//   zorvik_bench_beenden [runden]      (default 5 rounds of each)

#include "Heim.hpp"
#include "Shell/Beenden.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

namespace {

// A photo-like picture of 2400 × 1600: smooth gradients with fine noise, as a camera gives them.
void foto(const fs::path& ziel, int nummer) {
    QImage bild(2400, 1600, QImage::Format_RGB32);
    std::srand(unsigned(nummer + 1));
    for (int y = 0; y < bild.height(); ++y) {
        auto* zeile = reinterpret_cast<QRgb*>(bild.scanLine(y));
        for (int x = 0; x < bild.width(); ++x) {
            const int rauschen = std::rand() % 24;
            zeile[x] = qRgb((x / 10 + nummer * 40 + rauschen) % 256, (y / 7 + rauschen) % 256,
                            ((x + y) / 19 + rauschen) % 256);
        }
    }
    bild.save(QString::fromStdString(ziel.string()), "JPEG", 97);
}

struct Lauf {
    QProcess prozess;
    QString ausgabe;

    // Reads the log until `bedingung` holds or the program is gone.
    template <class F> bool warte(F bedingung, int ms) {
        const auto bis = Uhr::now() + std::chrono::milliseconds(ms);
        while (Uhr::now() < bis && prozess.state() != QProcess::NotRunning) {
            ausgabe += QString::fromUtf8(prozess.readAllStandardError());
            if (bedingung())
                return true;
            prozess.waitForReadyRead(20);
        }
        return false;
    }
};

// Milliseconds from the signal until the process was reaped; negative when it did not end or ended with
// another code than `code`, or 0. A quit that leaves running work to the journal ends with 128 + the signal.
double beende(Lauf& lauf, int signal, int code = 0) {
    const auto beginn = Uhr::now();
    ::kill(pid_t(lauf.prozess.processId()), signal);
    if (!lauf.prozess.waitForFinished(60000)) {
        lauf.prozess.kill();
        lauf.prozess.waitForFinished(5000);
        return -1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Uhr::now() - beginn).count();
    const int ende = lauf.prozess.exitCode();
    return lauf.prozess.exitStatus() == QProcess::NormalExit && (ende == 0 || ende == code) ? ms : -1;
}

void zeile(const char* was, std::vector<double> werte) {
    std::sort(werte.begin(), werte.end());
    if (werte.empty() || werte.front() < 0) {
        std::printf("%-34s failed (did not end, or with an unexpected code)\n", was);
        return;
    }
    std::printf("%-34s %8.0f %8.0f %8.0f\n", was, werte.front(), werte[werte.size() / 2], werte.back());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runden = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path hier = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path programm = hier.parent_path() / "Sources/zorvik/zorvik";
    zorvik::bench::Heim heim(hier / "beenden-heim");
    std::error_code fehler;
    fs::create_directories(heim.ordner() / "vorlagen");
    std::vector<fs::path> vorlagen;
    for (int i = 0; i < 12; ++i) {
        vorlagen.push_back(heim.ordner() / "vorlagen" / ("Foto " + std::to_string(i) + ".jpg"));
        foto(vorlagen.back(), i);
    }
    // Start-up is over once the shortcut is registered: its debug line says so.
    heim.umgebung().insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.start.debug=true"));

    const auto starte = [&](Lauf& lauf, const QStringList& argumente) {
        lauf.prozess.setProcessEnvironment(heim.umgebung());
        lauf.prozess.start(QString::fromStdString(programm.string()), argumente);
        return lauf.prozess.waitForStarted(10000) &&
               lauf.warte([&] { return lauf.ausgabe.contains(QStringLiteral("Kürzel für die Automatik")); },
                          60000);
    };

    std::printf("%-34s %8s %8s %8s   (ms, %d rounds; bound %lld ms)\n", "quit", "best", "median", "worst",
                runden, static_cast<long long>((zorvik::gnadenfrist + zorvik::nachlauf).count()));
    for (const auto& [name, signal] :
         {std::pair{"SIGTERM at rest", SIGTERM}, std::pair{"SIGHUP at rest", SIGHUP},
          std::pair{"SIGINT at rest", SIGINT}}) {
        std::vector<double> werte;
        for (int i = 0; i < runden; ++i) {
            Lauf lauf;
            if (!starte(lauf, {})) {
                std::fprintf(stderr, "%s does not start: %s\n", programm.c_str(), qPrintable(lauf.ausgabe));
                return 2;
            }
            QThread::msleep(500);
            werte.push_back(beende(lauf, signal));
        }
        zeile(name, werte);
    }

    std::vector<double> werte;
    int mitten = 0;
    for (int i = 0; i < runden; ++i) {
        // Fresh copies each round: the last round shrank the ones before.
        QStringList dateien;
        fs::remove_all(heim.ordner() / "bilder", fehler);
        fs::create_directories(heim.ordner() / "bilder");
        for (const fs::path& v : vorlagen) {
            fs::copy_file(v, heim.ordner() / "bilder" / v.filename());
            dateien << QString::fromStdString((heim.ordner() / "bilder" / v.filename()).string());
        }
        Lauf lauf;
        if (!starte(lauf, dateien))
            return 2;
        mitten += lauf.warte([&] { return zorvik::bench::hatKinder(lauf.prozess.processId()); }, 30000);
        werte.push_back(beende(lauf, SIGTERM, 128 + SIGTERM));
    }
    zeile("SIGTERM while an encoder runs", werte);
    if (mitten < runden)
        std::printf("  (%d of %d rounds caught no encoder at work)\n", runden - mitten, runden);

    return 0;
}
