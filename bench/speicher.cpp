// Resident memory of the real zorvik at work and at rest: the program runs on the bench's display with a
// tray of tint2 and a fresh home, watching its Desktop. Ten batches of ten 1920×1080 screenshots are
// dropped into that folder one after another and shrunk by the folder automation, which shows each
// result in the overlay. Prints the program's resident set before any work, after each batch and after
// idling, split by kind of mapping (heap, other anonymous memory, thread stacks, shared memory, files),
// and at the end the mappings that grew most between the start and the idle program.
//
//   zorvik_bench_speicher [stapel] [ruhe-sekunden]      (default 10 batches, 10 s of idling)

#include "Heim.hpp"
#include "Zorvik.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// One mapping of /proc/<pid>/smaps: what it maps and how much of it is resident, in kB.
struct Abbild {
    std::string name;
    long rss = 0;
};

// The mappings by start address, so that the same mapping can be found again later.
std::map<std::string, Abbild> abbilder(qint64 pid) {
    std::map<std::string, Abbild> liste;
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return liste;
    Abbild* jetzt = nullptr;
    for (const QByteArray& zeile : smaps.readAll().split('\n')) {
        const QList<QByteArray> teile = zeile.simplified().split(' ');
        if (teile.isEmpty() || teile[0].isEmpty())
            continue;
        if (teile[0].contains('-') && !teile[0].endsWith(':')) {
            const std::string bereich = teile[0].toStdString();
            jetzt = &liste[bereich.substr(0, bereich.find('-'))];
            jetzt->name = teile.size() > 5 ? teile.mid(5).join(' ').toStdString() : std::string();
        } else if (jetzt && teile[0] == "Rss:" && teile.size() > 1) {
            jetzt->rss = teile[1].toLong();
        }
    }
    return liste;
}

// The kind of a mapping as the table shows it.
std::string art(const Abbild& a) {
    if (a.name == "[heap]")
        return "heap";
    if (a.name.rfind("[stack", 0) == 0)
        return "stacks";
    if (a.name.empty() || a.name == "[anon]")
        return "anon";
    if (a.name.rfind("/memfd:", 0) == 0 || a.name.rfind("/dev/shm", 0) == 0 || a.name.rfind("/SYSV", 0) == 0)
        return "shared";
    if (a.name.rfind("[", 0) == 0)
        return "other";
    return "files";
}

struct Stand {
    double rss = 0;
    std::map<std::string, Abbild> karte;
    int faeden = 0;
    // How many threads of each name.
    std::map<QString, int> namen;
};

Stand miss(qint64 pid) {
    Stand s;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& zeile : status.readAll().split('\n')) {
            if (zeile.startsWith("VmRSS:"))
                s.rss = zeile.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
            else if (zeile.startsWith("Threads:"))
                s.faeden = zeile.mid(8).trimmed().toInt();
        }
    s.karte = abbilder(pid);
    const QDir aufgaben(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : aufgaben.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(aufgaben.filePath(tid + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly))
            ++s.namen[QString::fromUtf8(name.readAll().trimmed())];
    }
    return s;
}

void zeile(const char* wann, const Stand& s) {
    std::map<std::string, long> summe;
    for (const auto& [anfang, a] : s.karte)
        summe[art(a)] += a.rss;
    std::printf("%-18s RSS %6.1f MB   heap %5.1f  anon %5.1f  stacks %4.1f  shared %5.1f  files %5.1f MB,"
                "  threads %d\n",
                wann, s.rss, double(summe["heap"]) / 1024, double(summe["anon"]) / 1024,
                double(summe["stacks"]) / 1024, double(summe["shared"]) / 1024, double(summe["files"]) / 1024,
                s.faeden);
    std::fflush(stdout);
}

// What grew between two readings, mapping by mapping (anonymous memory can also be new mappings).
void zuwachs(const Stand& vorher, const Stand& nachher) {
    std::vector<std::pair<long, std::string>> liste;
    std::map<std::string, long> jeName;
    for (const auto& [anfang, a] : nachher.karte) {
        const auto alt = vorher.karte.find(anfang);
        const long mehr = a.rss - (alt == vorher.karte.end() ? 0 : alt->second.rss);
        jeName[(a.name.empty() ? "(anonymous)" : a.name) + (alt == vorher.karte.end() ? " new" : "")] += mehr;
    }
    for (const auto& [anfang, a] : vorher.karte)
        if (!nachher.karte.count(anfang))
            jeName[(a.name.empty() ? "(anonymous)" : a.name) + " gone"] -= a.rss;
    for (const auto& [name, kb] : jeName)
        if (kb != 0)
            liste.emplace_back(kb, name);
    std::sort(liste.begin(), liste.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("threads:");
    for (const auto& [name, n] : nachher.namen)
        std::printf(" %s %d%s", name.toUtf8().constData(), n,
                    vorher.namen.count(name)
                        ? (" (was " + std::to_string(vorher.namen.at(name)) + ")").c_str()
                        : " (new)");
    std::printf("\ngrown most since the start (kB):\n");
    for (std::size_t i = 0; i < liste.size() && i < 30; ++i)
        std::printf("  %+7ld  %s\n", liste[i].first, liste[i].second.c_str());
}

double rechenzeit(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> felder = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return felder.size() > 12 ? double(felder[11].toLong() + felder[12].toLong()) : 0;
}

// The names in `ordner` that contain `zeichen`.
std::vector<std::string> namenMit(const fs::path& ordner, const std::string& zeichen) {
    std::error_code fehler;
    std::vector<std::string> namen;
    for (auto it = fs::directory_iterator(ordner, fehler); !fehler && it != fs::directory_iterator();
         it.increment(fehler))
        if (const std::string name = it->path().filename().string(); name.find(zeichen) != std::string::npos)
            namen.push_back(name);
    std::sort(namen.begin(), namen.end());
    return namen;
}

int imPapierkorb(const fs::path& korb, const std::string& zeichen) {
    return int(namenMit(korb, zeichen).size());
}

} // namespace

int main(int argc, char** argv) {
    // The screenshots are drawn by a child of this program, in a process with fonts.
    if (argc == 3 && std::string(argv[1]) == "--vorlagen") {
        QGuiApplication app(argc, argv);
        for (int i = 0; i < jeStapel; ++i)
            bildschirmfoto(fs::path(argv[2]) / ("vorlage-" + std::to_string(i) + ".png"), i);
        return 0;
    }
    QCoreApplication app(argc, argv);
    const int stapel = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int ruhezeit = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;

    std::error_code fehler;
    const fs::path hier = fs::read_symlink("/proc/self/exe");
    const fs::path programm = hier.parent_path().parent_path() / "Sources/zorvik/zorvik";
    const fs::path basis = hier.parent_path() / "speicher-lauf";
    fs::remove_all(basis, fehler);
    fs::create_directories(basis / "vorlagen");
    zorvik::bench::Heim heim(basis / "home");
    const fs::path desktop = heim.desktop();
    const fs::path korb = heim.ordner() / ".local/share/Trash/files";
    {
        QProcess zeichner;
        zeichner.start(QString::fromStdString(hier.string()),
                       {QStringLiteral("--vorlagen"), QString::fromStdString((basis / "vorlagen").string())});
        if (!zeichner.waitForFinished(-1) || zeichner.exitCode() != 0) {
            std::fprintf(stderr, "drawing the screenshots failed\n");
            return 2;
        }
    }

    QProcessEnvironment& umgebung = heim.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.automatik.debug=true"));

    QProcess zorvik;
    zorvik.setProcessEnvironment(umgebung);
    zorvik.start(QString::fromStdString(programm.string()), {});
    if (!zorvik.waitForStarted(10000)) {
        std::fprintf(stderr, "%s does not start\n", programm.c_str());
        return 2;
    }
    const qint64 pid = zorvik.processId();
    QByteArray protokoll;
    const auto warteBis = [&](auto&& bedingung, int sekunden) {
        const QDeadlineTimer frist(sekunden * 1000);
        while (!bedingung()) {
            if (frist.hasExpired() || zorvik.state() == QProcess::NotRunning)
                return false;
            zorvik.waitForReadyRead(100);
            protokoll += zorvik.readAllStandardError();
        }
        return true;
    };
    const auto ruhe = [&](int sekunden) { warteBis([] { return false; }, sekunden); };
    // The program rests: no encoder runs and it used no processor time for a second.
    const auto ruhig = [&] {
        if (zorvik::bench::hatKinder(pid))
            return false;
        const double cpu = rechenzeit(pid);
        ruhe(1);
        return !zorvik::bench::hatKinder(pid) && rechenzeit(pid) == cpu;
    };
    if (!warteBis([&] { return protokoll.contains("Ordner gelesen: "); }, 120)) {
        std::fprintf(stderr, "the Desktop is not watched:\n%s\n", protokoll.constData());
        return 2;
    }
    // Start-up work (journal, tray, sound server, displays) is over, and its short-lived threads gone.
    ruhe(10);
    warteBis(ruhig, 60);
    const Stand start = miss(pid);
    zeile("before any work", start);

    Stand ersterStapel;
    for (int s = 1; s <= stapel; ++s) {
        for (int i = 0; i < jeStapel; ++i) {
            const std::string name =
                "Bildschirmfoto 2026-12-13 um 10." + std::to_string(s) + "." + std::to_string(i) + ".png";
            // Written beside and renamed in, as screenshot tools save.
            fs::copy_file(basis / "vorlagen" / ("vorlage-" + std::to_string(i) + ".png"), basis / name);
            fs::rename(basis / name, desktop / name);
        }
        // Every original of the batch is in the Trash, and the program rests.
        const std::string zeichen = "um 10." + std::to_string(s) + ".";
        if (!warteBis([&] { return imPapierkorb(korb, zeichen) >= jeStapel && ruhig(); }, 240)) {
            std::string liegen;
            for (const std::string& name : namenMit(desktop, zeichen))
                liegen += "\n  " + name;
            std::fprintf(
                stderr,
                "batch %d did not end (%d of %d in the Trash); on the Desktop:%s\nthe program's log:\n%s\n",
                s, imPapierkorb(korb, zeichen), jeStapel, liegen.c_str(), protokoll.constData());
            return 2;
        }
        // The overlay's last result, its thumbnails and the heap's trim after the lanes rest.
        ruhe(4);
        const Stand jetzt = miss(pid);
        zeile(("after batch " + std::to_string(s)).c_str(), jetzt);
        if (s == 1)
            ersterStapel = jetzt;
    }
    const Stand nachArbeit = miss(pid);
    ruhe(ruhezeit);
    const Stand ruhend = miss(pid);
    zeile(("idle " + std::to_string(ruhezeit) + " s").c_str(), ruhend);
    zuwachs(start, ruhend);
    std::printf("shrunk %d of %d; last batch %+.1f MB against the first; idle after work %.1f MB, %+.1f MB "
                "against the start (goals: at most 100 MB, within 10 MB of the start)\n",
                imPapierkorb(korb, "um 10."), stapel * jeStapel, nachArbeit.rss - ersterStapel.rss,
                ruhend.rss, ruhend.rss - start.rss);

    zorvik.terminate();
    zorvik.waitForFinished(20000);
    fs::remove_all(basis, fehler);
    return 0;
}
