// The release program's first start from an app folder outside ~/Applications, on a private desktop: the
// move question closed by the window manager lets start-up go on (tray icon, bus name), a fresh install
// that accepts the move sees the tour in the relaunched copy, once, two quick starts make one app with one
// question, and a newer app already in ~/Applications stays and runs.

#include "Frist.hpp"
#include "Shell/Sprache.hpp"
#include "Neustart.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include "../X11Panel/Leistenmenue.hpp"
#include "../X11Panel/Panelhilfe.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <tuple>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

// A release app folder as the packaging lays it out: AppRun, the program under usr/bin, the desktop entry.
Pfad releaseApp(const Pfad& ziel, const QByteArray& fassung = "0.1.0") {
    std::filesystem::create_directories(ziel / "usr/bin");
    QProcess strip;
    strip.start(QStringLiteral("strip"),
                {QStringLiteral("--strip-debug"), QStringLiteral("-o"), pfadText(ziel / "usr/bin/zorvik"),
                 pfadText(testprogramm("zorvik_auslieferung"))});
    if (!strip.waitForFinished(60000) || strip.exitCode() != 0)
        std::filesystem::copy_file(testprogramm("zorvik_auslieferung"), ziel / "usr/bin/zorvik");
    std::filesystem::permissions(ziel / "usr/bin/zorvik", std::filesystem::perms::owner_all);
    QFile apprun(pfadText(ziel / "AppRun"));
    apprun.open(QIODevice::WriteOnly);
    apprun.write(
        "#!/bin/sh\nhier=$(dirname \"$(readlink -f \"$0\")\")\nexec \"$hier/usr/bin/zorvik\" \"$@\"\n");
    apprun.close();
    std::filesystem::permissions(ziel / "AppRun", std::filesystem::perms::owner_all);
    QFile eintrag(pfadText(ziel / (std::string(releaseKennung) + ".desktop")));
    eintrag.open(QIODevice::WriteOnly);
    eintrag.write("[Desktop Entry]\nType=Application\nName=Zorvik\nExec=zorvik %U\nX-AppImage-Version=" +
                  fassung + "\n");
    return ziel;
}

bool busnameBelegt(const Testschreibtisch& s) {
    QDBusConnection bus = QDBusConnection::connectToBus(s.busAdresse(), QStringLiteral("einrichtung-probe"));
    const bool belegt = bus.interface() && bus.interface()->isServiceRegistered(QString::fromLatin1(releaseKennung));
    QDBusConnection::disconnectFromBus(QStringLiteral("einrichtung-probe"));
    return belegt;
}

// One run of an app folder's AppRun (which becomes the program), its error output collected.
class Applauf {
public:
    Applauf(const QProcessEnvironment& umgebung, const Pfad& apprun) {
        prozess_.setProcessEnvironment(umgebung);
        prozess_.start(pfadText(apprun), {});
        prozess_.waitForStarted(10000);
    }
    ~Applauf() {
        if (prozess_.state() != QProcess::NotRunning) {
            prozess_.kill();
            prozess_.waitForFinished(5000);
        }
    }
    bool warteBis(const std::function<bool()>& bedingung, std::chrono::milliseconds grenze) {
        QElapsedTimer uhr;
        uhr.start();
        for (;;) {
            ausgabe_ += QString::fromUtf8(prozess_.readAllStandardError());
            if (bedingung())
                return true;
            if (uhr.elapsed() > grenze.count() || prozess_.state() == QProcess::NotRunning)
                return false;
            prozess_.waitForReadyRead(100);
        }
    }
    bool endet(std::chrono::milliseconds grenze) {
        const bool ende = prozess_.state() == QProcess::NotRunning || prozess_.waitForFinished(int(grenze.count()));
        ausgabe_ += QString::fromUtf8(prozess_.readAllStandardError());
        return ende;
    }
    bool beende() {
        ::kill(pid_t(prozess_.processId()), SIGTERM);
        return endet(30s) && prozess_.exitStatus() == QProcess::NormalExit && prozess_.exitCode() == 0;
    }
    qint64 pid() const { return prozess_.processId(); }
    bool laeuft() { return prozess_.state() != QProcess::NotRunning && !prozess_.waitForFinished(1); }
    bool endeteMitNull() const {
        return prozess_.state() == QProcess::NotRunning && prozess_.exitStatus() == QProcess::NormalExit &&
               prozess_.exitCode() == 0;
    }
    std::string ausgabe() const { return ausgabe_.toStdString(); }

private:
    QProcess prozess_;
    QString ausgabe_;
};

bool warte(const std::function<bool()>& bedingung, std::chrono::milliseconds grenze) {
    QElapsedTimer uhr;
    uhr.start();
    while (!bedingung()) {
        if (uhr.elapsed() > grenze.count())
            return false;
        QThread::msleep(200);
    }
    return true;
}

// The parent of a process, from its stat line; 0 when it is gone.
pid_t elternVon(pid_t pid) {
    const QByteArray zeile = liesDatei(Pfad("/proc") / std::to_string(pid) / "stat");
    const qsizetype zu = zeile.lastIndexOf(')');
    return zu < 0 ? 0 : pid_t(zeile.mid(zu + 2).split(' ').value(1).toInt());
}

// The instances of a program: the processes that run it, less those one of them has just forked to start a
// helper (until their exec they show their parent's program).
std::vector<pid_t> instanzen(const Pfad& programm) {
    const std::vector<pid_t> alle = laeuftAus(programm);
    std::vector<pid_t> eigene;
    for (const pid_t pid : alle)
        if (std::find(alle.begin(), alle.end(), elternVon(pid)) == alle.end())
            eigene.push_back(pid);
    return eigene;
}

// A process's command line, its arguments apart by spaces.
std::string befehlVon(pid_t pid) {
    QByteArray zeile = liesDatei(Pfad("/proc") / std::to_string(pid) / "cmdline");
    zeile.replace('\0', ' ');
    return zeile.trimmed().toStdString();
}

// Pids with their parents and what each of them runs: who started a second instance.
std::string beschreibe(const std::vector<pid_t>& pids) {
    std::string text;
    for (const pid_t pid : pids) {
        const pid_t eltern = elternVon(pid);
        text += std::to_string(pid) + " [" + befehlVon(pid) + "] (Eltern " + std::to_string(eltern) + " [" +
                befehlVon(eltern) + "]) ";
    }
    return text;
}

struct Erststart : ::testing::Test {
    Erststart() {
        Testschreibtisch::Wahl wahl;
        wahl.groesse = QSize(1280, 800);
        wahl.leiste = true;
        schreibtisch = std::make_unique<Testschreibtisch>(wahl);
        umgebung = schreibtisch->umgebung();
        app = releaseApp(ordner / "home/Downloads/Zorvik.AppDir");
    }
    Testordner ordner;
    std::unique_ptr<Testschreibtisch> schreibtisch;
    QProcessEnvironment umgebung;
    Pfad app;
    const QString frage = t(QStringLiteral("Nach ~/Applications verschieben?"));
    const QString rundgang = t(QStringLiteral("Rundgang"));

    void taste(quint32 fenster, const QString& name) {
        schreibtisch->xdotool(
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(fenster)});
        schreibtisch->xdotool({QStringLiteral("key"), name});
    }
    std::optional<quint32> warteAufFenster(Applauf* lauf, const QString& titel, std::chrono::seconds grenze) {
        std::optional<quint32> fenster;
        const auto gefunden = [&] { return (fenster = fensterMitTitel(*schreibtisch, titel)).has_value(); };
        if (lauf)
            lauf->warteBis(gefunden, grenze);
        else
            warte(gefunden, grenze);
        return fenster;
    }
    // The shown windows of the program with this title, of every process.
    std::size_t zahlFenster(const QString& titel) {
        std::size_t zahl = 0;
        for (const quint32 f : schreibtisch->verwalteteFenster())
            zahl +=
                schreibtisch->eigenschaft(f, QStringLiteral("WM_CLASS")).contains(QStringLiteral("zorvik")) &&
                schreibtisch->eigenschaft(f, QStringLiteral("_NET_WM_NAME")) == u'"' + titel + u'"' &&
                sichtbar(*schreibtisch, f);
        return zahl;
    }
    void zweiSchnelleStarts(bool verschieben);
    bool symbolDa(Applauf& lauf) {
        return lauf.warteBis(
            [&] {
                return symbolInDerLeiste(*schreibtisch, lauf.pid(), schreibtisch->leistenRechteck())
                    .has_value();
            },
            60s);
    }
};

} // namespace

TEST_F(Erststart, FrageVomFensterverwalterGeschlossenStartetDieApp) {
    Applauf lauf(umgebung, app / "AppRun");
    const auto fenster = warteAufFenster(&lauf, frage, 60s);
    ASSERT_TRUE(fenster) << lauf.ausgabe();
    // Alt+F4: openbox asks the window to close, as its window menu does. On a loaded machine openbox has
    // been seen to let the key through to the window as a plain key press (the program's own event log
    // showed Alt and F4 arriving, and no close request); a user presses again, and so does the test.
    const auto geschlossen = [&](std::chrono::seconds grenze) {
        return lauf.warteBis([&] { return !fensterMitTitel(*schreibtisch, frage); }, grenze);
    };
    taste(*fenster, QStringLiteral("alt+F4"));
    if (!geschlossen(5s)) {
        taste(*fenster, QStringLiteral("alt+F4"));
        EXPECT_TRUE(geschlossen(20s));
    }
    // Start-up went on as after "Nicht jetzt": the tray icon and the bus name are there.
    EXPECT_TRUE(symbolDa(lauf)) << lauf.ausgabe();
    EXPECT_TRUE(lauf.warteBis([&] { return busnameBelegt(*schreibtisch); }, 20s)) << lauf.ausgabe();
    EXPECT_TRUE(std::filesystem::exists(app / "AppRun")) << "closing is no move";
    EXPECT_TRUE(lauf.beende()) << lauf.ausgabe();
}

TEST_F(Erststart, UmzugAngenommenDerNeuStartZeigtDenRundgangEinmal) {
    {
        Applauf lauf(umgebung, app / "AppRun");
        const auto fenster = warteAufFenster(&lauf, frage, 60s);
        ASSERT_TRUE(fenster) << lauf.ausgabe();
        // Return moves: the copy goes to ~/Applications, this process ends, the copy starts.
        taste(*fenster, QStringLiteral("Return"));
        ASSERT_TRUE(lauf.endet(120s)) << lauf.ausgabe();
    }
    const Pfad installiert = ordner / "home/Applications/Zorvik.AppDir";
    ASSERT_TRUE(std::filesystem::exists(installiert / "AppRun"));
    const auto fenster = warteAufFenster(nullptr, rundgang, 90s);
    ASSERT_TRUE(fenster) << "the relaunched copy of a fresh install opens the tour";
    const qint64 pid = schreibtisch->eigenschaft(*fenster, QStringLiteral("_NET_WM_PID"))
                           .split(u'=')
                           .last()
                           .trimmed()
                           .toLongLong();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(warte([&] { return busnameBelegt(*schreibtisch); }, 30s));
    ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(warte([&] { return !busnameBelegt(*schreibtisch); }, 30s));

    Applauf zweiter(umgebung, installiert / "AppRun");
    ASSERT_TRUE(symbolDa(zweiter)) << zweiter.ausgabe();
    zweiter.warteBis([] { return false; }, 3s);
    EXPECT_FALSE(fensterMitTitel(*schreibtisch, rundgang)) << "a second start shows no tour";
    EXPECT_FALSE(fensterMitTitel(*schreibtisch, frage)) << "installed: no move question";
    EXPECT_TRUE(zweiter.beende()) << zweiter.ausgabe();
}

void Erststart::zweiSchnelleStarts(bool verschieben) {
    const Pfad programm = app / "usr/bin/zorvik";
    Applauf erster(umgebung, app / "AppRun");
    QThread::msleep(100);
    Applauf zweiter(umgebung, app / "AppRun");
    // One of them hands over to the other and ends by itself.
    Applauf* bleibt = nullptr;
    Applauf* geht = nullptr;
    ASSERT_TRUE(warte(
        [&] {
            if (!erster.laeuft())
                std::tie(geht, bleibt) = std::pair(&erster, &zweiter);
            else if (!zweiter.laeuft())
                std::tie(geht, bleibt) = std::pair(&zweiter, &erster);
            return geht != nullptr;
        },
        90s))
        << erster.ausgabe() << zweiter.ausgabe();
    EXPECT_TRUE(geht->endeteMitNull()) << geht->ausgabe();
    const auto fenster = warteAufFenster(bleibt, frage, 60s);
    ASSERT_TRUE(fenster) << bleibt->ausgabe();
    bleibt->warteBis([] { return false; }, 3s);
    EXPECT_EQ(zahlFenster(frage), 1u);
    EXPECT_EQ(instanzen(programm).size(), 1u) << beschreibe(laeuftAus(programm));

    if (!verschieben) {
        taste(*fenster, QStringLiteral("Escape"));
        ASSERT_TRUE(symbolDa(*bleibt)) << bleibt->ausgabe();
        bleibt->warteBis([] { return false; }, 3s);
        EXPECT_EQ(instanzen(programm).size(), 1u)
            << "one process, so one tray icon; " << beschreibe(laeuftAus(programm));
        EXPECT_EQ(zahlFenster(frage), 0u);
        EXPECT_TRUE(bleibt->beende()) << bleibt->ausgabe();
        return;
    }
    taste(*fenster, QStringLiteral("Return"));
    ASSERT_TRUE(bleibt->endet(120s)) << bleibt->ausgabe();
    EXPECT_EQ(bleibt->ausgabe().find("Nicht verschoben"), std::string::npos) << bleibt->ausgabe();
    const Pfad installiert = ordner / "home/Applications/Zorvik.AppDir/usr/bin/zorvik";
    std::vector<pid_t> gestartet;
    ASSERT_TRUE(warte([&] { return !(gestartet = instanzen(installiert)).empty(); }, 60s));
    ASSERT_TRUE(warte(
        [&] {
            return symbolInDerLeiste(*schreibtisch, gestartet.front(), schreibtisch->leistenRechteck())
                .has_value();
        },
        60s));
    // Every relaunch the move asked for has started its app; a second start hands over to the first and
    // ends, however long that takes on a busy machine.
    ASSERT_TRUE(warte([&] { return neustartHelfer().empty(); }, 60s));
    EXPECT_TRUE(warte([&] { return instanzen(installiert).size() == 1; }, 60s))
        << beschreibe(laeuftAus(installiert));
    EXPECT_TRUE(laeuftAus(ordner / "home/.local/share/Trash/files/Zorvik.AppDir/usr/bin/zorvik").empty());
    EXPECT_EQ(zahlFenster(frage), 0u);
    for (pid_t pid : laeuftAus(installiert))
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(warte([&] { return laeuftAus(installiert).empty(); }, 30s));
}

// Two starts 100 ms apart on a fresh home: one process, one question, one tray icon, whatever the answer.
TEST_F(Erststart, ZweiSchnelleStartsNichtJetzt) {
    zweiSchnelleStarts(false);
}

TEST_F(Erststart, ZweiSchnelleStartsVerschieben) {
    zweiSchnelleStarts(true);
}

// 0.2.0 in ~/Applications, 0.1.0 started from the download folder and moved: 0.2.0 stays and runs.
TEST_F(Erststart, NeuereInstallierteBleibtUndLaeuft) {
    const Pfad installiert = releaseApp(ordner / "home/Applications/Zorvik.AppDir", "0.2.0");
    Applauf lauf(umgebung, app / "AppRun");
    const auto fenster = warteAufFenster(&lauf, frage, 60s);
    ASSERT_TRUE(fenster) << lauf.ausgabe();
    taste(*fenster, QStringLiteral("Return"));
    ASSERT_TRUE(lauf.endet(120s)) << lauf.ausgabe();
    std::vector<pid_t> gestartet;
    ASSERT_TRUE(warte([&] { return !(gestartet = laeuftAus(installiert / "usr/bin/zorvik")).empty(); }, 60s))
        << lauf.ausgabe();
    EXPECT_NE(liesDatei(installiert / "ch.tarnivelle.zorvik.desktop").indexOf("X-AppImage-Version=0.2.0"),
              -1);
    EXPECT_TRUE(std::filesystem::exists(app / "AppRun")) << "the started copy stays where it was";
    EXPECT_FALSE(std::filesystem::exists(ordner / "home/.local/share/Trash/files/Zorvik.AppDir"));
    EXPECT_FALSE(std::filesystem::exists(ordner / "home/Applications/Zorvik Ersatz.AppDir"));
    for (pid_t pid : gestartet)
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(warte([&] { return laeuftAus(installiert / "usr/bin/zorvik").empty(); }, 30s));
}

// A 300 MB app folder moved: the question shows the progress soon after Return and keeps repainting as it
// moves on through the copy, its check and its sync; the copy then starts from ~/Applications.
TEST_F(Erststart, GrosserUmzugBleibtBedienbarUndZeigtFortschritt) {
    // Sparse: the test writes little, the move still copies, syncs and hashes every byte.
    std::filesystem::create_directories(app / "usr/lib/zorvik");
    {
        QFile gross(pfadText(app / "usr/lib/zorvik/gross"));
        gross.open(QIODevice::WriteOnly);
    }
    std::filesystem::resize_file(app / "usr/lib/zorvik/gross", std::uintmax_t(300) << 20);
    Applauf lauf(umgebung, app / "AppRun");
    const auto fenster = warteAufFenster(&lauf, frage, 60s);
    ASSERT_TRUE(fenster) << lauf.ausgabe();
    lauf.warteBis([] { return false; }, 1s);
    const QRect lage = schreibtisch->lage(*fenster);
    const QImage vorher = schreibtisch->bildschirm().copy(lage);
    taste(*fenster, QStringLiteral("Return"));
    QElapsedTimer uhr;
    uhr.start();

    // Each picture of the window that differs from the ones before: a repaint the user saw.
    std::set<std::size_t> bilder;
    std::optional<qint64> erstesBild;
    QImage mitten;
    while (lauf.laeuft() && fensterMitTitel(*schreibtisch, frage)) {
        const QImage bild = schreibtisch->bildschirm().copy(lage);
        if (bild != vorher &&
            bilder.insert(qHashBits(bild.constBits(), std::size_t(bild.sizeInBytes()))).second) {
            if (!erstesBild)
                erstesBild = uhr.elapsed();
            if (bilder.size() == 3)
                mitten = bild;
        }
        QThread::msleep(40);
    }
    const qint64 dauer = uhr.elapsed();
    ASSERT_TRUE(lauf.endet(120s)) << lauf.ausgabe();
    EXPECT_EQ(lauf.ausgabe().find("Nicht verschoben"), std::string::npos) << lauf.ausgabe();
    // A main thread that copies shows nothing until the process has gone.
    ASSERT_TRUE(erstesBild) << "no repaint in " << dauer << " ms";
    EXPECT_LT(std::chrono::milliseconds(*erstesBild), grosszuegig(3s));
    EXPECT_GE(bilder.size(), 4u) << "repaints in " << dauer << " ms";
    if (!mitten.isNull())
        mitten.save(QCoreApplication::applicationDirPath() + QStringLiteral("/umzug-fortschritt.png"));

    const Pfad installiert = ordner / "home/Applications/Zorvik.AppDir";
    EXPECT_EQ(std::filesystem::file_size(installiert / "usr/lib/zorvik/gross"), std::uintmax_t(300) << 20);
    std::vector<pid_t> gestartet;
    EXPECT_TRUE(warte([&] { return !(gestartet = laeuftAus(installiert / "usr/bin/zorvik")).empty(); }, 60s));
    for (pid_t pid : gestartet)
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(warte([&] { return laeuftAus(installiert / "usr/bin/zorvik").empty(); }, 30s));
}
