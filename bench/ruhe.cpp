// The program at rest with only its tray icon: the real zorvik on the bench's display, with a tray of
// tint2, a fresh home and nothing to do. After it has settled, counts for 60 seconds how often each of
// its threads woke (context switches from /proc) and which of them ran at all.
//
//   zorvik_bench_ruhe [sekunden] [anlauf]      (default 60 s, counted after 40 s of start-up)

#include "Heim.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Faden {
    QString name;
    long wecker = 0;
    double cpu = 0;
};

// Per thread: its name, voluntary plus involuntary context switches, and processor seconds.
std::map<int, Faden> faeden(qint64 pid) {
    std::map<int, Faden> liste;
    const QDir aufgaben(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : aufgaben.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        Faden f;
        QFile status(aufgaben.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& zeile : status.readAll().split('\n')) {
            if (zeile.startsWith("Name:"))
                f.name = QString::fromUtf8(zeile.mid(5).trimmed());
            else if (zeile.contains("ctxt_switches:"))
                f.wecker += zeile.mid(zeile.indexOf(':') + 1).trimmed().toLong();
        }
        QFile stat(aufgaben.filePath(tid + QStringLiteral("/stat")));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const QList<QByteArray> felder = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (felder.size() > 12)
                f.cpu = double(felder[11].toLong() + felder[12].toLong()) / double(sysconf(_SC_CLK_TCK));
        }
        liste[tid.toInt()] = f;
    }
    return liste;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int sekunden = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int anlauf = argc > 2 ? std::max(0, std::atoi(argv[2])) : 40;
    const fs::path hier = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path programm = hier.parent_path() / "Sources/zorvik/zorvik";
    zorvik::bench::Heim heim(hier / "ruhe-heim");

    QProcess zorvik;
    zorvik.setProcessEnvironment(heim.umgebung());
    zorvik.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    zorvik.start(QString::fromStdString(programm.string()), {});
    if (!zorvik.waitForStarted(10000)) {
        std::fprintf(stderr, "%s does not start\n", programm.c_str());
        return 2;
    }
    // Start-up work (journal, tray, sound server, displays) is over well within this, and the worker
    // threads it used have reached the pool's 30 s expiry.
    QThread::sleep(anlauf);
    const auto vorher = faeden(zorvik.processId());
    QThread::sleep(sekunden);
    const auto nachher = faeden(zorvik.processId());

    long summe = 0;
    double rechnen = 0;
    std::printf("%-20s %8s %10s\n", "thread", "wakeups", "cpu ms");
    for (const auto& [tid, f] : nachher) {
        const auto alt = vorher.find(tid);
        const long w = f.wecker - (alt == vorher.end() ? 0 : alt->second.wecker);
        const double c = f.cpu - (alt == vorher.end() ? 0 : alt->second.cpu);
        summe += w;
        rechnen += c;
        std::printf("%-20s %8ld %10.0f%s\n", f.name.toUtf8().constData(), w, c * 1000,
                    alt == vorher.end() ? "  (new)" : "");
    }
    for (const auto& [tid, f] : vorher)
        if (!nachher.count(tid))
            std::printf("%-20s ended\n", f.name.toUtf8().constData());
    std::printf("all threads: %ld wakeups in %d s, %.0f ms of processor time (goal: no wakeup of ours)\n",
                summe, sekunden, rechnen * 1000);

    zorvik.terminate();
    zorvik.waitForFinished(10000);
    return 0;
}
