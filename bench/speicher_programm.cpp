// Resident memory of the real program as a user sees it: zorvik runs on the bench's display with its
// tray (tint2), watches its Desktop, and gets ten batches of ten 1920×1080 screenshots there, one batch
// after the other finished; its resident set is read after each batch and after idling.
//
//   zorvik_bench_speicher_programm [stapel] [ruhe-sekunden]      (default 10 batches, 20 s of idling)

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// The number shifts and recolours the rectangle and goes into every text line, so the ten pictures
// differ yet come out the same on each run. For 9 the rectangle starts at x = 780 with green 200;
// a number above 14 would push green past 255.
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

// Takes the first number after the label and turns kB into MB: "VmRSS:   102400 kB" gives 100.0. A
// result of 0 means there was no reading, because the process is gone or has no such line.
double residentMB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& zeile : status.readAll().split('\n'))
        if (zeile.startsWith("VmRSS:"))
            return zeile.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // atoi gives 0 for text that is no number, which becomes one batch here, so there is a first
    // batch to compare with.
    const int stapel = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int ruhezeit = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
    const fs::path hier = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path heim = hier / "speicher-programm-heim";
    std::error_code fehler;
    // copy_file throws when its target exists, so screenshots left by an aborted run would stop
    // the first batch.
    fs::remove_all(heim, fehler);
    fs::create_directories(heim / "Desktop");
    fs::create_directories(heim / "vorlagen");
    fs::create_directories(heim / ".config");
    // Drawn once, outside the watched Desktop and before the program starts; the batches then only
    // copy.
    for (int i = 0; i < 10; ++i)
        bildschirmfoto(heim / "vorlagen" / ("vorlage-" + std::to_string(i) + ".png"), i);

    QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
    umgebung.insert(QStringLiteral("HOME"), QString::fromStdString(heim.string()));
    umgebung.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((heim / ".config").string()));
    umgebung.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((heim / ".local/share").string()));
    umgebung.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((heim / ".cache").string()));
    {
        // Not a first start: the tour would hold the automation back.
        QSettings einstellungen(QString::fromStdString((heim / ".config/ch.tarnivelle.zorvik.entwicklung.ini").string()),
                                QSettings::IniFormat);
        // QSettings writes the file at the latest when it is destroyed, so this block has to close
        // before zorvik starts.
        einstellungen.setValue(QStringLiteral("rundgangGesehen"), true);
    }
    QProcess leiste;
    leiste.setProcessEnvironment(umgebung);
    leiste.start(QStringLiteral("tint2"), {});
    QThread::sleep(2);
    QProcess zorvik;
    zorvik.setProcessEnvironment(umgebung);
    // Found relative to the bench itself: from build/bench this is build/Sources/zorvik/zorvik,
    // whatever the working directory.
    zorvik.start(QString::fromStdString((hier.parent_path() / "Sources/zorvik/zorvik").string()), {});
    if (!zorvik.waitForStarted(10000))
        return 2;
    QThread::sleep(8);
    std::printf("before any work        RSS %7.1f MB\n", residentMB(zorvik.processId()));
    std::fflush(stdout);

    double erster = 0, letzter = 0;
    for (int s = 1; s <= stapel; ++s) {
        std::vector<std::pair<fs::path, std::uintmax_t>> dateien;
        for (int i = 0; i < 10; ++i) {
            // Batch and picture number keep each name unique, as in "10.2.3.png" for batch 2,
            // picture 3, so no copy meets an earlier file.
            const fs::path ziel = heim / "Desktop" /
                                  ("Bildschirmfoto 2026-12-13 um 10." + std::to_string(s) + "." +
                                   std::to_string(i) + ".png");
            fs::copy_file(heim / "vorlagen" / ("vorlage-" + std::to_string(i) + ".png"), ziel);
            dateien.push_back({ziel, fs::file_size(ziel)});
        }
        // A batch is done when every file of it was replaced by its smaller version.
        for (int warten = 0; warten < 6000; ++warten) {
            bool fertig = true;
            // With an error code, file_size returns the largest possible value on failure, so a
            // file that is briefly absent counts as not done instead of throwing. After 6000
            // rounds, at least ten minutes, the batch is measured anyway.
            for (const auto& [datei, vorher] : dateien)
                fertig = fertig && fs::file_size(datei, fehler) < vorher;
            if (fertig)
                break;
            QThread::msleep(100);
        }
        QThread::sleep(3);
        letzter = residentMB(zorvik.processId());
        if (s == 1)
            erster = letzter;
        std::printf("after batch %-2d         RSS %7.1f MB\n", s, letzter);
        std::fflush(stdout);
    }
    QThread::sleep(ruhezeit);
    const double ruhig = residentMB(zorvik.processId());
    std::printf("idle %d s              RSS %7.1f MB\n", ruhezeit, ruhig);
    // A first batch at 90.0 and a last at 96.5 print +6.5. The goals are only printed; the exit
    // code stays 0 either way.
    std::printf("last batch %+.1f MB against the first (goal: within 10 MB), idle after work %.1f MB (goal: at "
                "most 100 MB)\n",
                letzter - erster, ruhig);
    zorvik.terminate();
    // The wait comes before the home folder is removed, since a program still running could write
    // into it.
    zorvik.waitForFinished(10000);
    leiste.terminate();
    leiste.waitForFinished(3000);
    fs::remove_all(heim, fehler);
    return 0;
}
