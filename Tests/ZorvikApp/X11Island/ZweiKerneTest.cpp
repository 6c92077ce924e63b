// The real program, allowed two CPUs of a larger machine (by its affinity mask, and by its control group's
// CPU quota), shrinks a film as a two-core machine would: its film log names two encoder threads, and the
// film comes out whole, every frame decodable, its length kept.

#include "Bildfixtures.hpp"
#include "Einhaengetabelle.hpp"
#include "Uebergabe.hpp"
#include "Videofixtures.hpp"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

using namespace zorvik;
using namespace zorvik::test;

namespace {

std::vector<int> erlaubteCpus() {
    cpu_set_t menge;
    CPU_ZERO(&menge);
    std::vector<int> liste;
    if (::sched_getaffinity(0, sizeof menge, &menge) != 0)
        return liste;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &menge))
            liste.push_back(i);
    return liste;
}

// A start script that runs `vorspann` and then becomes the program through `davor` (each exec keeps the
// process, so the test watches the program's own pid).
Pfad huelle(const Testordner& ordner, const QString& vorspann, const QString& davor) {
    const Pfad skript =
        ordner.schreibe("zorvik-huelle", ("#!/bin/sh\nset -e\n" + vorspann + "\nexec " + davor + " " +
                                          pfadText(zorvikProgramm()) + " \"$@\"\n")
                                             .toUtf8());
    std::filesystem::permissions(skript, std::filesystem::perms::owner_all);
    return skript;
}

// "frames duration" of the film's video as ffprobe counts them by decoding.
std::pair<int, double> bilderUndDauer(const Pfad& film) {
    const QStringList teile =
        QString::fromUtf8(
            fuehreAus(QStringLiteral("ffprobe"),
                      {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                       "stream=nb_read_frames:format=duration", "-of", "csv=p=0", pfadText(film)}))
            .simplified()
            .split(u' ');
    return {teile.value(0).toInt(), teile.value(1).toDouble()};
}

// A nearly lossless film of two seconds, shrunk by the program started through `programm`: the log's
// thread count, and the film decodes without an error with all its frames.
void schrumpftMitZweiFaeden(const Testordner& ordner, const Pfad& programm) {
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1024, 768);
    Testschreibtisch schreibtisch(wahl);
    Filmwunsch w = mitExtra({"-crf", "2"});
    w.breite = 640;
    w.hoehe = 360;
    w.dauer = 2.0;
    const Pfad film = sdrFilm(ordner, "film.mp4", w);
    const auto [bilderVorher, dauerVorher] = bilderUndDauer(film);
    ASSERT_EQ(bilderVorher, 60);
    std::map<Pfad, QByteArray> vorher{{film, liesDatei(film)}};

    Zorviklauf lauf(mitProtokoll(schreibtisch), {}, {}, programm);
    ASSERT_TRUE(verarbeiteUeberBus(lauf, schreibtisch, QStringLiteral("zwei-kerne"), {film}, {film}, vorher));
    static const QRegularExpression zeile(
        QStringLiteral("Film 640x360 → \\d+x\\d+: Budget [^,]*, (\\d+) Threads"));
    const auto treffer = zeile.match(lauf.ausgabe());
    ASSERT_TRUE(treffer.hasMatch()) << lauf.ausgabe().right(4000).toStdString();
    EXPECT_EQ(treffer.captured(1).toInt(), 2) << treffer.captured(0).toStdString();

    EXPECT_LT(liesDatei(film).size(), vorher[film].size());
    EXPECT_TRUE(fuehreAus(QStringLiteral("ffmpeg"),
                          {"-v", "error", "-xerror", "-i", pfadText(film), "-f", "null", "-"})
                    .isEmpty());
    const auto [bilder, dauer] = bilderUndDauer(film);
    EXPECT_EQ(bilder, bilderVorher);
    EXPECT_NEAR(dauer, dauerVorher, 0.05);
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}

// A CPU group of its own whose quota is two CPUs: on cgroup v2 below this process's group where the cpu
// controller can be handed down to it, else beside that group (a group that holds processes cannot hand
// controllers down); on v1 below this process's group of the cpu controller. A process is moved into it once
// to see that the program can be too. Removed at the end. Empty when the machine allows none, with why.
struct Gruppe {
    Pfad ordner;
    QStringList fehler;

    Gruppe() {
        QFile mounts(QStringLiteral("/proc/self/mountinfo")), eigene(QStringLiteral("/proc/self/cgroup"));
        if (!mounts.open(QIODevice::ReadOnly) || !eigene.open(QIODevice::ReadOnly)) {
            fehler << QStringLiteral("proc unlesbar");
            return;
        }
        const QList<QByteArray> gruppen = eigene.readAll().split('\n');
        const QList<QByteArray> zeilen = mounts.readAll().split('\n');
        // Where this process is in a hierarchy: by its controller in v1, "0::" in v2.
        const auto darin = [&](bool v2) -> std::optional<QByteArray> {
            for (const QByteArray& g : gruppen) {
                const QList<QByteArray> t = g.split(':');
                if (t.size() >= 3 && (v2 ? t[0] == "0" : t[1].split(',').contains("cpu")))
                    return t.mid(2).join(':');
            }
            return std::nullopt;
        };
        for (const bool v2 : {true, false}) {
            for (const QByteArray& z : zeilen) {
                const qsizetype trenner = z.indexOf(" - ");
                if (trenner < 0)
                    continue;
                const QList<QByteArray> vorn = z.left(trenner).split(' ');
                const QList<QByteArray> hinten = z.mid(trenner + 3).split(' ');
                if (vorn.size() < 5 || hinten.size() < 3 || Einhaengetabelle::pfad(vorn[3]) != "/")
                    continue;
                if (v2 ? hinten[0] != "cgroup2"
                       : hinten[0] != "cgroup" || !hinten[2].trimmed().split(',').contains("cpu"))
                    continue;
                const auto pfad = darin(v2);
                if (!pfad)
                    continue;
                const Pfad wurzel = Einhaengetabelle::pfad(vorn[4]).toStdString();
                const Pfad relativ = Pfad(pfad->trimmed().toStdString()).relative_path();
                const Pfad hier = relativ.empty() ? wurzel : (wurzel / relativ).lexically_normal();
                if (v2 ? versucheV2(wurzel, hier) : versuche(hier, false))
                    return;
            }
        }
        if (fehler.isEmpty())
            fehler << QStringLiteral("kein CPU-Controller einer Control Group eingehängt");
    }
    ~Gruppe() {
        if (!ordner.empty())
            ::rmdir(ordner.c_str());
    }

    std::string grund() const { return fehler.join(QStringLiteral("; ")).toStdString(); }

private:
    static bool schreibe(const Pfad& datei, const char* text, QString* warum) {
        const int fd = ::open(datei.c_str(), O_WRONLY | O_CLOEXEC);
        const bool gut = fd >= 0 && ::write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        if (!gut && warum)
            *warum = QString::fromStdString(datei.string() + " ← \"" + text + "\": " + std::strerror(code));
        return gut;
    }

    // cgroup v2: the cpu controller reaches a new group only through its parent's subtree_control, which
    // takes it only while the parent holds no process of its own.
    bool versucheV2(const Pfad& wurzel, const Pfad& hier) {
        const auto hat = [](const Pfad& datei) {
            return QString::fromUtf8(liesDatei(datei)).simplified().split(u' ').contains(u"cpu");
        };
        if (!hat(hier / "cgroup.controllers")) {
            fehler << QString::fromStdString((hier / "cgroup.controllers").string() + ": ohne cpu");
            return false;
        }
        QString warum;
        if (hat(hier / "cgroup.subtree_control") ||
            schreibe(hier / "cgroup.subtree_control", "+cpu", &warum)) {
            if (versuche(hier, true))
                return true;
        } else {
            fehler << warum;
        }
        // This group lists cpu, so its parent hands cpu down: a group beside this one has it.
        if (hier != wurzel && hier.has_parent_path())
            return versuche(hier.parent_path(), true);
        return false;
    }

    bool versuche(const Pfad& oben, bool v2) {
        const Pfad neu = oben / ("zorvik-test-" + std::to_string(::getpid()));
        std::error_code f;
        std::filesystem::create_directory(neu, f);
        if (f) {
            fehler << QString::fromStdString(neu.string() + ": " + f.message());
            return false;
        }
        QString warum;
        const bool kontingent = v2 ? schreibe(neu / "cpu.max", "200000 100000", &warum)
                                   : schreibe(neu / "cpu.cfs_period_us", "100000", &warum) &&
                                         schreibe(neu / "cpu.cfs_quota_us", "200000", &warum);
        if (kontingent && nimmtProzessAuf(neu, &warum)) {
            ordner = neu;
            return true;
        }
        fehler << warum;
        ::rmdir(neu.c_str());
        return false;
    }

    // A short-lived process moved in: the program will be moved the same way.
    static bool nimmtProzessAuf(const Pfad& gruppe, QString* warum) {
        QProcess probe;
        probe.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        if (!probe.waitForStarted()) {
            *warum = QStringLiteral("sleep startet nicht");
            return false;
        }
        const std::string pid = std::to_string(probe.processId());
        const bool gut = schreibe(gruppe / "cgroup.procs", pid.c_str(), warum);
        probe.kill();
        probe.waitForFinished();
        return gut;
    }
};

} // namespace

// The program takes its CPUs from its mask or quota, never from the machine's count: two show that only on a
// machine with more.
long cpusDerMaschine() {
    return ::sysconf(_SC_NPROCESSORS_ONLN);
}

TEST(ZweiKerne, AffinitaetVonZweiCpusGibtZweiFaeden) {
    const std::vector<int> cpus = erlaubteCpus();
    if (cpusDerMaschine() < 3)
        GTEST_SKIP() << "die Maschine hat " << cpusDerMaschine() << " CPUs: zwei davon zeigen nichts";
    if (cpus.size() < 2)
        GTEST_SKIP() << "diesem Test ist nur " << cpus.size() << " CPU erlaubt";
    Testordner ordner;
    const QString liste = QString::number(cpus[cpus.size() - 2]) + u',' + QString::number(cpus.back());
    schrumpftMitZweiFaeden(ordner, huelle(ordner, {}, QStringLiteral("taskset -c ") + liste));
}

TEST(ZweiKerne, KontingentVonZweiCpusGibtZweiFaeden) {
    if (erlaubteCpus().size() < 3)
        GTEST_SKIP() << "diesem Test sind " << erlaubteCpus().size()
                     << " CPUs erlaubt: ein Kontingent von zweien zeigt nichts";
    const Gruppe gruppe;
    if (gruppe.ordner.empty())
        GTEST_SKIP() << "keine Gruppe mit CPU-Kontingent anlegbar: " << gruppe.grund();
    Testordner ordner;
    schrumpftMitZweiFaeden(
        ordner,
        huelle(ordner, QStringLiteral("echo $$ > '%1'").arg(pfadText(gruppe.ordner / "cgroup.procs")), {}));
}
