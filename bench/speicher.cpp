// Resident memory of the session's intake as the program runs it: the session, its folder automation on
// the Desktop and the overlay, which shows each result with its thumbnail. Ten batches of ten 1920×1080
// screenshots are dropped into the watched folder one after another in one process and shrunk on the
// real image road (at the watched folder's own low priority). Prints the resident set after each batch
// and after idling, and glibc's own view of the heap beside it.
//
//   zorvik_bench_speicher [stapel] [ruhe-sekunden]      (default 10 batches, 10 s of idling)

#include "Island/Island.hpp"
#include "Shell/Ablage.hpp"
#include "Sitzung/Aufgabe.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Sitzung.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace zorvik;
namespace fs = std::filesystem;

namespace {

constexpr int jeStapel = 10;

// A window-like screenshot: title bar, sidebar, a coloured panel and lines of text that differ per image.
void bildschirmfoto(const fs::path& ziel, int nummer) {
    QImage bild(1920, 1080, QImage::Format_RGB32);
    bild.fill(QColor(236, 236, 240));
    QPainter p(&bild);
    p.fillRect(0, 0, 1920, 60, QColor(52, 56, 64));
    p.fillRect(0, 60, 384, 1020, QColor(246, 246, 248));
    p.fillRect(960 - nummer * 20, 360, 640, 270, QColor(40, 110 + nummer * 10, 220));
    QFont schrift(QStringLiteral("DejaVu Sans"));
    schrift.setPixelSize(15);
    p.setFont(schrift);
    p.setPen(QColor(36, 36, 36));
    for (int zeile = 0; zeile < 44; ++zeile)
        p.drawText(zeile % 3 == 0 ? 12 : 400, 90 + zeile * 22,
                   QStringLiteral("Zeile %1 von Bild %2: Die Ersparnis liegt bei 12.5 % · Datei %3.png")
                       .arg(zeile)
                       .arg(nummer)
                       .arg(zeile * 7 + nummer));
    p.end();
    bild.save(QString::fromStdString(ziel.string()), "PNG");
}

double residentMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& zeile : status.readAll().split('\n'))
        if (zeile.startsWith("VmRSS:"))
            return zeile.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

int faeden() {
    std::error_code fehler;
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/self/task", fehler); it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

void zeile(const char* wann) {
    const struct mallinfo2 m = mallinfo2();
    std::printf("%-22s RSS %7.1f MB   heap in use %6.1f MB, free in heap %6.1f MB, threads %d\n", wann,
                residentMB(), double(m.uordblks + m.hblkhd) / 1048576.0, double(m.fordblks) / 1048576.0,
                faeden());
    std::fflush(stdout);
}

template <class F> bool warteBis(F&& bedingung, int sekunden = 300) {
    const QDeadlineTimer frist(sekunden * 1000);
    while (!bedingung()) {
        if (frist.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    return true;
}

void ruhe(int sekunden) {
    const QDeadlineTimer frist(sekunden * 1000);
    while (!frist.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

} // namespace

int main(int argc, char** argv) {
    // The screenshots are drawn by a child of this program, so that their drawing does not count here.
    if (argc == 3 && std::string(argv[1]) == "--vorlagen") {
        QApplication app(argc, argv);
        for (int i = 0; i < jeStapel; ++i)
            bildschirmfoto(fs::path(argv[2]) / ("vorlage-" + std::to_string(i) + ".png"), i);
        return 0;
    }
    // As the program itself sets up its heap.
    Hintergrund::begrenzeSpeicher();
    const int stapel = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int ruhezeit = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;

    std::error_code fehler;
    const fs::path basis = fs::read_symlink("/proc/self/exe").parent_path() / "speicher-lauf";
    fs::remove_all(basis, fehler);
    fs::create_directories(basis / "vorlagen");
    fs::create_directories(basis / "home/Desktop");
    {
        QProcess zeichner;
        zeichner.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                       {QStringLiteral("--vorlagen"), QString::fromStdString((basis / "vorlagen").string())});
        if (!zeichner.waitForFinished(-1) || zeichner.exitCode() != 0) {
            std::fprintf(stderr, "drawing the screenshots failed\n");
            return 2;
        }
    }
    ::setenv("XDG_CACHE_HOME", (basis / "cache").c_str(), 1);

    QApplication app(argc, argv);
    const Ablage ablage(basis / "lauf");
    Sitzung::Aufbau aufbau;
    aufbau.einstellungen = ablage.einstellungen;
    aufbau.journal = ablage.journal;
    aufbau.papierkorb = ablage.papierkorb;
    aufbau.schreibtisch = basis / "home/Desktop";
    Sitzung sitzung(std::move(aufbau));
    // The overlay is the session's listener, as in the program: it shows each result and loads its
    // thumbnail.
    Island island(sitzung, ablage.einstellungen);
    if (!warteBis([&] { return !sitzung.bereit() || sitzung.bereit()->fertig(); })) {
        std::fprintf(stderr, "the journal did not load\n");
        return 2;
    }
    ablage.einstellungen->setze(QStringLiteral("automatikOrdner"),
                                QString::fromStdString((basis / "home/Desktop").string()));
    Automatik automatik(sitzung, ablage.einstellungen, false);
    if (const auto start = automatik.aktualisiere())
        warteBis([&] { return start->fertig(); });
    if (!automatik.waechter()) {
        std::fprintf(stderr, "the Desktop is not watched\n");
        return 2;
    }
    ruhe(2);
    zeile("before any work");

    double ersterStapel = 0;
    int verkleinert = 0;
    for (int s = 1; s <= stapel; ++s) {
        for (int i = 0; i < jeStapel; ++i) {
            const std::string name =
                "Bildschirmfoto 2026-12-13 um 10." + std::to_string(s) + "." + std::to_string(i) + ".png";
            // Written beside and renamed in, as screenshot tools save.
            fs::copy_file(basis / "vorlagen" / ("vorlage-" + std::to_string(i) + ".png"), basis / name);
            fs::rename(basis / name, basis / "home/Desktop" / name);
        }
        // Every file of the batch has its outcome, and the lanes rest.
        const std::string zeichen = "um 10." + std::to_string(s) + ".";
        const auto erledigt = [&] {
            int n = 0;
            for (const auto& e : sitzung.alle())
                n += e.datei.filename().string().find(zeichen) != std::string::npos &&
                     !std::holds_alternative<zustand::Wartet>(e.zustand) &&
                     !std::holds_alternative<zustand::Laeuft>(e.zustand);
            return n;
        };
        if (!warteBis([&] { return erledigt() >= jeStapel && !sitzung.arbeitet() && !sitzung.stapel(); })) {
            std::fprintf(stderr, "batch %d did not end\n", s);
            return 2;
        }
        // The overlay's last result, its thumbnails and the heap's trim after the lanes rest.
        ruhe(4);
        zeile(("after batch " + std::to_string(s)).c_str());
        if (s == 1)
            ersterStapel = residentMB();
    }
    for (const auto& e : sitzung.alle())
        verkleinert += std::holds_alternative<zustand::Verkleinert>(e.zustand);
    const double nachArbeit = residentMB();
    ruhe(ruhezeit);
    zeile(("idle " + std::to_string(ruhezeit) + " s").c_str());
    const double ruhig = residentMB();
    std::printf("shrunk %d of %d; last batch %+.1f MB against the first (goal: within 10 MB), idle after work "
                "%.1f MB (goal: at most 100 MB)\n",
                verkleinert, stapel * jeStapel, nachArbeit - ersterStapel, ruhig);
    fs::remove_all(basis, fehler);
    return 0;
}
