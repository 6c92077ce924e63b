// The real program quits in the middle of a batch of large photos, from the panel's Quit and from SIGTERM,
// while an encoder hangs or a decoder waits for a file that does not open: each time the process is gone
// without waiting for the stuck work (with 0 when the killed encoder let its work end, with the forced end's
// status when work was left behind), no encoder is left, every photo is its original or a whole smaller
// result with its original in the Trash, and the next start books today exactly what the files really shrank.
// A main thread that takes a while to take up the quit shortens the work's grace, never the settings' time.
// Every signal a session or a terminal ends a program with quits it; a main thread stuck for good does not
// keep the process past the bound, and the same signal again ends it at once, each with its own log line
// and a status that tells the forced end.

#include "Bildweg/Formate.hpp"
#include "Bildwegfixtures.hpp"
#include "Frist.hpp"
#include "Shell/Beenden.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Bilanz.hpp"
#include "Sitzung/Waechter.hpp"
#include "Tausch/Dateien.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include "Leistenmenue.hpp"
#include "Panelhilfe.hpp"

#include <QElapsedTimer>
#include <QSettings>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

enum class Ende { beenden, sigterm };

struct X11Beenden : testing::Test {
    Testordner ordner;
    Testschreibtisch schreibtisch{[] {
        Testschreibtisch::Wahl wahl;
        wahl.leiste = true;
        return wahl;
    }()};
    const Pfad bilder = echterPfad(ordner / "bilder");
    const Pfad zaudern = ordner / "zaudern";
    std::map<Pfad, QByteArray> originale;
    std::optional<Zorviklauf> lauf;

    // A copy of the program whose encoder folder holds the slow cjpegli stand-in: the first `schnell` calls
    // encode at once, every later one hangs (in a child of its own) until it is killed.
    Pfad installiere(int schnell) {
        const Pfad wurzel = ordner / "installiert";
        std::filesystem::create_directories(wurzel / "bin");
        std::filesystem::create_directories(wurzel / "lib/zorvik/bin");
        std::error_code fehler;
        std::filesystem::create_hard_link(zorvikProgramm(), wurzel / "bin/zorvik", fehler);
        if (fehler)
            std::filesystem::copy_file(zorvikProgramm(), wurzel / "bin/zorvik");
        const Pfad echt = zorvikProgramm().parent_path().parent_path().parent_path() / "lib/zorvik/bin";
        for (const auto& e : std::filesystem::directory_iterator(echt))
            std::filesystem::create_symlink(
                e.path().filename() == "cjpegli" ? testprogramm("fake_cjpegli_zaudert") : e.path(),
                wurzel / "lib/zorvik/bin" / e.path().filename());
        std::filesystem::create_directories(zaudern);
        ordner.schreibe("zaudern/schnell", QByteArray::number(schnell));
        return wurzel / "bin/zorvik";
    }

    QProcessEnvironment umgebung() const {
        QProcessEnvironment u = panelUmgebung(schreibtisch);
        u.insert(QStringLiteral("ZORVIK_ZAUDERN"), pfadText(zaudern));
        return u;
    }

    QStringList fotos(int anzahl) {
        std::filesystem::create_directories(bilder);
        const Pfad vorlage = bildweg::fotoJPEG(ordner / "vorlage.jpg", 2400, 1600, 97);
        QStringList dateien;
        for (int i = 0; i < anzahl; ++i) {
            const Pfad datei = bilder / ("Foto " + std::to_string(i) + ".jpg");
            std::filesystem::copy_file(vorlage, datei);
            originale[datei] = liesDatei(datei);
            dateien << pfadText(datei);
        }
        return dateien;
    }

    // The slow encoder and its child, once both run.
    std::vector<pid_t> zauderer() const {
        std::vector<pid_t> pids;
        for (const QByteArray& zeile : liesDatei(zaudern / "pids").split('\n'))
            if (!zeile.isEmpty())
                pids.push_back(zeile.toInt());
        return pids;
    }

    // Ends the program as the user or the session does; the time until it is gone, when it ended with `code`.
    // How fast is measured by the quit benchmark: here the time only tells a hang.
    std::optional<std::chrono::milliseconds> beende(Ende wie, int erwartet = 0) {
        QElapsedTimer uhr;
        if (wie == Ende::beenden) {
            const QRect symbol = leistensymbol(schreibtisch, *lauf).value_or(QRect());
            const qsizetype ab = lauf->ausgabe().size();
            klick(schreibtisch, symbol.center());
            const auto knopf = panelknopf(*lauf, schreibtisch, t(QStringLiteral("Beenden")), ab);
            if (!knopf)
                return std::nullopt;
            bild(schreibtisch, QStringLiteral("beenden-mitten-im-stapel"));
            uhr.start();
            klick(schreibtisch, *knopf);
        } else {
            uhr.start();
            ::kill(pid_t(lauf->pid()), SIGTERM);
        }
        const auto code = lauf->ende(grosszuegig(20s));
        const std::chrono::milliseconds dauer(uhr.elapsed());
        std::printf("beendet nach %lld ms\n", static_cast<long long>(dauer.count()));
        if (code != erwartet) {
            ADD_FAILURE() << "exit " << code.value_or(-2);
            return std::nullopt;
        }
        return dauer;
    }

    // Every photo is its original, or a smaller result marked as ours with its original in the Trash; the
    // bytes the photos shrank by.
    std::int64_t pruefeFotos() const {
        std::vector<QByteArray> imKorb;
        const Pfad korb =
            Pfad(umgebung().value(QStringLiteral("XDG_DATA_HOME")).toStdString()) / "Trash/files";
        std::error_code fehler;
        for (const auto& e : std::filesystem::recursive_directory_iterator(korb, fehler))
            if (e.is_regular_file())
                imKorb.push_back(liesDatei(e.path()));
        std::int64_t gespart = 0;
        for (const auto& [datei, bytes] : originale) {
            SCOPED_TRACE(datei.filename().string());
            const QByteArray jetzt = liesDatei(datei);
            if (jetzt == bytes)
                continue;
            EXPECT_FALSE(jetzt.isEmpty());
            EXPECT_LT(jetzt.size(), bytes.size());
            EXPECT_TRUE(istErgebnis(datei));
            EXPECT_NE(std::find(imKorb.begin(), imKorb.end(), bytes), imKorb.end());
            gespart += bytes.size() - jetzt.size();
        }
        for (const auto& e : std::filesystem::directory_iterator(bilder))
            EXPECT_FALSE(e.path().filename().string().starts_with(".zorvik-")) << e.path();
        return gespart;
    }

    // Sends the signals, the later ones after a short while each; the exit code and the time from the first
    // signal until the process was gone.
    std::pair<std::optional<int>, std::chrono::milliseconds> signale(std::initializer_list<int> liste) {
        QElapsedTimer uhr;
        uhr.start();
        bool erstes = true;
        for (const int signal : liste) {
            if (!std::exchange(erstes, false))
                lauf->warteBis([] { return false; }, 200ms);
            ::kill(pid_t(lauf->pid()), signal);
        }
        const auto code = lauf->ende(grosszuegig(20s));
        return {code, std::chrono::milliseconds(uhr.elapsed())};
    }

    // A start whose main thread stops for good once start-up is done.
    void startMitHaengendemHauptfaden() {
        QProcessEnvironment u = umgebung();
        u.insert(QStringLiteral("ZORVIK_HALTE_HAUPTFADEN"), QStringLiteral("1"));
        lauf.emplace(u);
        ASSERT_TRUE(lauf->meldet(QStringLiteral("Hauptfaden gehalten"), 60s))
            << lauf->ausgabe().toStdString();
    }

    std::optional<Bilanz> heute() const {
        const QSettings datei(umgebung().value(QStringLiteral("XDG_CONFIG_HOME")) + u'/' + bundleKennung() +
                                  QStringLiteral(".ini"),
                              QSettings::IniFormat);
        return Bilanz::ausJson(datei.value(QStringLiteral("heuteGespart")).toByteArray());
    }

    // The next start settles the journal and books what the files really shrank; it too quits at once.
    void neustart(const Pfad& programm, bool vorherGeschrumpft) {
        lauf.emplace(umgebung(), QStringList{}, Pfad{}, programm);
        const std::int64_t gespart = pruefeFotos();
        EXPECT_EQ(gespart > 0, vorherGeschrumpft);
        std::optional<Bilanz> b;
        EXPECT_TRUE(lauf->warteBis(
            [&] {
                b = heute();
                return b && b->vorher - b->nachher == gespart && leistensymbol(schreibtisch, *lauf);
            },
            60s))
            << (b ? b->beschreibung().toStdString() : "keine Bilanz") << " gespart " << gespart << "\n"
            << lauf->ausgabe().toStdString();
        ASSERT_TRUE(beende(Ende::sigterm)) << lauf->ausgabe().toStdString();
    }

    void mittenImStapel(Ende wie) {
        const Pfad programm = installiere(2);
        const QStringList dateien = fotos(4);
        lauf.emplace(umgebung(), dateien, Pfad{}, programm);
        ASSERT_TRUE(lauf->warteBis([&] { return zauderer().size() == 2; }, 120s))
            << lauf->ausgabe().toStdString();
        // The encoder hangs for an hour: a quit that waited for it would not end.
        ASSERT_TRUE(beende(wie)) << lauf->ausgabe().toStdString();
        // The hanging encoder went with its whole group: nothing of it runs on.
        for (const pid_t pid : zauderer()) {
            const QByteArray stat = liesDatei(Pfad("/proc/" + std::to_string(pid) + "/stat"));
            EXPECT_TRUE(stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z") << pid;
        }
        // The first photo finished before the encoder began to hang.
        neustart(programm, true);
    }
};

TEST_F(X11Beenden, BeendenMittenImStapelEndetSofort) {
    mittenImStapel(Ende::beenden);
}

TEST_F(X11Beenden, SigtermMittenImStapelEndetSofort) {
    mittenImStapel(Ende::sigterm);
}

// Whether the kernel still breaks the lease on the file open at `fd`: the open that waits for it has not
// been let go. Once it is, the lease is active again at the weaker level.
bool leaseBricht(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    const QByteArray inode = ':' + QByteArray::number(qulonglong(info.st_ino)) + ' ';
    for (const QByteArray& zeile : liesDatei("/proc/locks").split('\n'))
        if (zeile.contains(" LEASE ") && zeile.contains(inode))
            return zeile.contains(" BREAKING ");
    return false;
}

// A photo that does not open: it holds a lease the test keeps, so the kernel lets the program's open wait
// (for the lease-break time, 45 s by default) as a stalled network or FUSE volume would. The work is left
// behind, a forced end. Also when the main thread takes up the quit only a second after the signal, as one
// busy with a large batch would: the grace is counted from the signal, so the settings are still written
// before the watchdog's bound.
TEST_F(X11Beenden, SigtermWaehrendEinDecoderHaengtEndetSofort) {
    const Pfad programm = installiere(1000);
    for (const int antwortNach : {0, 1000}) {
        SCOPED_TRACE("Antwort nach " + std::to_string(antwortNach) + " ms");
        originale.clear();
        std::filesystem::remove_all(bilder);
        const QStringList dateien = fotos(1);
        ::signal(SIGIO, SIG_IGN);
        const int fd = ::open(dateien.front().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fcntl(fd, F_SETLEASE, F_WRLCK), 0) << errno;
        QProcessEnvironment u = umgebung();
        if (antwortNach > 0)
            u.insert(QStringLiteral("ZORVIK_ANTWORT_NACH_MS"), QString::number(antwortNach));
        lauf.emplace(u, dateien, Pfad{}, programm);
        // The program's worker waits in the open: the lease is being broken.
        ASSERT_TRUE(lauf->warteBis([&] { return ::fcntl(fd, F_GETLEASE) != F_WRLCK; }, 60s))
            << lauf->ausgabe().toStdString();
        ASSERT_TRUE(leistensymbol(schreibtisch, *lauf));
        const auto dauer = beende(Ende::sigterm, 128 + SIGTERM);
        // The process is gone while its open still waits: the quit did not wait for the decoder.
        EXPECT_TRUE(leaseBricht(fd));
        ::close(fd);
        ASSERT_TRUE(dauer) << lauf->ausgabe().toStdString();
        // The grace ended with the work left behind, then the settings were written, all before the bound.
        EXPECT_TRUE(lauf->ausgabe().contains(QString::fromUtf8(arbeitLaeuftNoch))) << lauf->ausgabe().toStdString();
        for (const char* abgebrochen : {hauptfadenHaengt, fristAbgelaufen})
            EXPECT_FALSE(lauf->ausgabe().contains(QString::fromUtf8(abgebrochen))) << lauf->ausgabe().toStdString();
        // On disk for the next start: the photo's swap, still open.
        const QSettings datei(umgebung().value(QStringLiteral("XDG_CONFIG_HOME")) + u'/' + bundleKennung() +
                                  QStringLiteral(".ini"),
                              QSettings::IniFormat);
        EXPECT_FALSE(datei.value(QStringLiteral("offeneTausche")).toStringList().isEmpty());
        neustart(programm, false);
    }
}

TEST_F(X11Beenden, JedesEndsignalBeendet) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        lauf.emplace(umgebung());
        ASSERT_TRUE(lauf->warteBis([&] { return leistensymbol(schreibtisch, *lauf).has_value(); }, 60s))
            << lauf->ausgabe().toStdString();
        const auto code = signale({signal}).first;
        EXPECT_EQ(code, 0) << lauf->ausgabe().toStdString();
        for (const char* abgebrochen : {arbeitLaeuftNoch, hauptfadenHaengt, fristAbgelaufen, zweitesSignal})
            EXPECT_FALSE(lauf->ausgabe().contains(QString::fromUtf8(abgebrochen)))
                << lauf->ausgabe().toStdString();
    }
}

// The main thread is stuck in a read and holds standard output's lock: it never takes up the quit, and
// nothing that needs a stdio lock could end the process.
TEST_F(X11Beenden, SigtermBeiHaengendemHauptfadenEndetInDerFrist) {
    startMitHaengendemHauptfaden();
    const auto [code, dauer] = signale({SIGTERM});
    // A forced end, as the session's log shows it.
    EXPECT_EQ(code, 128 + SIGTERM) << lauf->ausgabe().toStdString();
    // The main thread had its time to take up the quit before the watchdog ended the process.
    EXPECT_GE(dauer, antwortfrist);
    EXPECT_TRUE(lauf->ausgabe().contains(QString::fromUtf8(hauptfadenHaengt)))
        << lauf->ausgabe().toStdString();
}

// The same signal again ends the process at once; another one, as logind sends SIGHUP after SIGTERM,
// leaves the quit its time.
TEST_F(X11Beenden, NurDasselbeSignalNochmalEndetSofort) {
    for (const bool dasselbe : {true, false}) {
        SCOPED_TRACE(dasselbe ? "SIGTERM, SIGTERM" : "SIGTERM, SIGHUP");
        startMitHaengendemHauptfaden();
        const auto [code, dauer] = signale({SIGTERM, dasselbe ? SIGTERM : SIGHUP});
        EXPECT_EQ(code, 128 + SIGTERM) << lauf->ausgabe().toStdString();
        EXPECT_EQ(lauf->ausgabe().contains(QString::fromUtf8(zweitesSignal)), dasselbe)
            << lauf->ausgabe().toStdString();
        EXPECT_EQ(lauf->ausgabe().contains(QString::fromUtf8(hauptfadenHaengt)), !dasselbe)
            << lauf->ausgabe().toStdString();
        if (dasselbe) {
            EXPECT_LT(dauer, gnadenfrist);
        } else {
            EXPECT_GE(dauer, antwortfrist);
        }
    }
}

// The hold is not in a release build: the switch changes nothing there.
TEST_F(X11Beenden, AuslieferungKenntDenHaltNicht) {
    QProcessEnvironment u = umgebung();
    u.insert(QStringLiteral("ZORVIK_HALTE_HAUPTFADEN"), QStringLiteral("1"));
    lauf.emplace(u, QStringList{}, Pfad{}, testprogramm("zorvik_auslieferung"));
    // Start-up is done once the program has a window of its own (on a first start, the tour's).
    ASSERT_TRUE(lauf->warteBis([&] { return !fensterVon(schreibtisch, lauf->pid()).empty(); }, 60s))
        << lauf->ausgabe().toStdString();
    const auto code = signale({SIGTERM}).first;
    EXPECT_EQ(code, 0) << lauf->ausgabe().toStdString();
    EXPECT_FALSE(lauf->ausgabe().contains(QStringLiteral("Hauptfaden gehalten")));
    EXPECT_FALSE(lauf->ausgabe().contains(QString::fromUtf8(hauptfadenHaengt)));
}

} // namespace
} // namespace zorvik
