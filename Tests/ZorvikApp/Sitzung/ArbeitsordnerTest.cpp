// A process killed while a file is in work leaves its work folders behind, beside the user's files or in the
// cache; the next start removes them once the journal is settled, and nothing that is not ours.

#include "Bildwegfixtures.hpp"
#include "Prozessspeicher.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Reihenaufbau.hpp"
#include "Videofixtures.hpp"

#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace zorvik {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Our work folders beside a file: every hidden ".zorvik-" entry but the one a stranger made.
std::vector<Pfad> arbeitsordnerNeben(const Pfad& ordner) {
    std::vector<Pfad> gefunden;
    for (const auto& e : fs::directory_iterator(ordner)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".zorvik-") && name != ".zorvik-x")
            gefunden.push_back(e.path());
    }
    return gefunden;
}

// Whether the cache's work area holds anything.
bool cacheBelegt() {
    std::error_code egal;
    return fs::exists(cacheOrdner() / "arbeit") && !fs::is_empty(cacheOrdner() / "arbeit", egal);
}

// The cache for the victim and the next start, for as long as it lives.
class CacheUmgebung {
public:
    explicit CacheUmgebung(const Pfad& ordner) : vorher_(qgetenv("XDG_CACHE_HOME")), ordner_(ordner) {
        fs::create_directories(ordner);
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(ordner.native()));
    }
    ~CacheUmgebung() {
        qputenv("XDG_CACHE_HOME", vorher_);
        std::error_code egal;
        fs::remove_all(ordner_, egal);
    }

private:
    QByteArray vorher_;
    Pfad ordner_;
};

// A killed process is over only once what it started is gone too. A child that has not reached its exec
// holds a copy of its parent's descriptors, the work folders' locks among them, and on a busy machine it
// lives on for a while after its parent was reaped: a start meanwhile rightly leaves a held folder alone.
// Orphans come to this process while the catcher lives, to be waited for.
class Waisenfaenger {
public:
    Waisenfaenger() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Waisenfaenger() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    Waisenfaenger(const Waisenfaenger&) = delete;
    Waisenfaenger& operator=(const Waisenfaenger&) = delete;

    // Reaps every child this process has left; false when one still runs after a minute.
    bool warteAufAlle() const {
        const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const std::vector<long> kinder = kinderVon(::getpid());
            if (kinder.empty())
                return true;
            if (std::chrono::steady_clock::now() > frist)
                return false;
            for (const long kind : kinder)
                ::waitpid(static_cast<pid_t>(kind), nullptr, WNOHANG);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

struct Fall {
    const char* name;
    bool video;
    bool cacheWoanders; // the cache on another file system: image work goes beside the file too
};

// Starts the session of a victim process on the folder, kills it with SIGKILL once its work folder exists
// (and for a movie, once the encode has written into it), then starts a session in this process as the app
// would after a crash.
void pruefeKill(const Fall& fall, Reihenaufbau& a) {
    SCOPED_TRACE(fall.name);
    const Pfad ordner = a.ordner / "eingang" / "Sachen";
    fs::create_directories(ordner);
    const Pfad datei = fall.video ? sdrFilm(a.ordner, "eingang/Sachen/Ferien.mov",
                                            [] {
                                                Filmwunsch w = mitExtra({"-crf", "2"});
                                                w.breite = 1280;
                                                w.hoehe = 720;
                                                w.dauer = 8.0;
                                                return w;
                                            }())
                                  : bildweg::bildschirmPNG(ordner / "Bildschirmfoto.png", 2880, 1800);
    const QByteArray original = liesDatei(datei);
    // A stranger's folder of a look-alike name, with something in it.
    const Pfad fremd = a.ordner.schreibe("eingang/Sachen/.zorvik-x/notiz.txt", "meins");

    const auto inArbeit = [&] {
        if (!fall.video && !fall.cacheWoanders)
            return cacheBelegt();
        for (const Pfad& p : arbeitsordnerNeben(ordner)) {
            std::error_code egal;
            if (!fall.video || fs::file_size(p / "bild.mov", egal) > 0)
                return true;
        }
        return false;
    };

    const Waisenfaenger waisen;
    QProcess opfer;
    opfer.start(QString::fromStdString(testprogramm("sitzung_opfer").string()),
                {pfadText(a.ordner / "lauf"), pfadText(ordner)});
    ASSERT_TRUE(opfer.waitForStarted());
    while (!inArbeit() && !opfer.waitForFinished(2)) {
    }
    ASSERT_EQ(opfer.state(), QProcess::Running) << "the work ended before it could be interrupted";
    ::kill(static_cast<pid_t>(opfer.processId()), SIGKILL);
    ASSERT_TRUE(opfer.waitForFinished(60000));
    EXPECT_EQ(opfer.exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(waisen.warteAufAlle()) << "a program the killed process started still runs";
    // What the crash left, for the check below to mean something.
    EXPECT_TRUE(!arbeitsordnerNeben(ordner).empty() || cacheBelegt());

    // The next start: recovery first, then the leftovers go.
    auto s = a.bereiteSitzung();
    EXPECT_EQ(s->journalFehler(), std::nullopt);
    EXPECT_EQ(arbeitsordnerNeben(ordner), std::vector<Pfad>());
    EXPECT_FALSE(cacheBelegt());
    EXPECT_EQ(liesDatei(datei), original);
    EXPECT_FALSE(istErgebnis(datei));
    EXPECT_EQ(liesDatei(fremd), "meins");
    EXPECT_EQ(liesDatei(arbeitsordnerListe()).trimmed().toStdString(), "");
}

TEST(Arbeitsordner, NachKill9MitDemCacheAufDemselbenLaufwerkIstNichtsUebrig) {
    Reihenaufbau a;
    pruefeKill({"Bild", false, false}, a);
}

TEST(Arbeitsordner, NachKill9MitDemCacheAufAnderemLaufwerkIstNichtsUebrig) {
    // tmpfs is a file system of its own; the test folder lies on the disk.
    const Pfad anderes = "/dev/shm";
    struct stat hier {
    }, dort{};
    Reihenaufbau a;
    if (::stat(anderes.c_str(), &dort) != 0 || ::stat(a.ordner.pfad().c_str(), &hier) != 0 ||
        hier.st_dev == dort.st_dev)
        GTEST_SKIP() << "no second file system at " << anderes << " for the cache";
    const CacheUmgebung cache(
        anderes / ("zorvik-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()));
    for (const Fall& fall : {Fall{"Film", true, true}, Fall{"Bild", false, true}})
        pruefeKill(fall, a);
}

// A folder the list names goes only when it carries a work folder's name and its process is gone.
TEST(Arbeitsordner, NurEigeneVerwaisteOrdnerGehen) {
    Testordner t;
    const Pfad neben = t / "Bilder";
    fs::create_directories(neben);
    Pfad laufend;
    {
        Ersatzordner aktiv(neben / "x.png");
        laufend = aktiv.pfad();
        // Held by a running process: stays, in the cache as beside a file.
        Ersatzordner daneben(neben / "x.png", Ersatzordner::Daneben{});
        EXPECT_EQ(raeumeArbeitsordnerAuf(), std::vector<Pfad>());
        EXPECT_TRUE(fs::is_directory(laufend));
        EXPECT_TRUE(fs::is_directory(daneben.pfad()));
        EXPECT_EQ(laufend.parent_path(), cacheOrdner() / "arbeit");
        EXPECT_EQ(daneben.pfad().parent_path(), neben);
    }
    EXPECT_FALSE(fs::exists(laufend));
    EXPECT_EQ(liesDatei(arbeitsordnerListe()).trimmed().toStdString(), "");

    // Lines of a process that is gone: a work folder goes, a path of another name stays untouched.
    const Pfad tot = neben / ".zorvik-0A1B2C3D-0000-4000-8000-00000000ABCD";
    const Pfad fremd = neben / ".zorvik-x";
    const Pfad leer = cacheOrdner() / "arbeit" / "0A1B2C3D-0000-4000-8000-00000000ABCE";
    for (const Pfad& p : {tot, fremd, leer})
        fs::create_directories(p);
    t.schreibe("Bilder/.zorvik-x/notiz.txt", "meins");
    QByteArray liste;
    for (const Pfad& p : {tot, fremd})
        liste +=
            "boot-von-gestern 1 1 " + QByteArray::fromStdString(p.native()).toPercentEncoding("/") + "\n";
    t.schreibe(fs::relative(arbeitsordnerListe(), t.pfad()).string(), liste);
    const auto weg = raeumeArbeitsordnerAuf();
    EXPECT_EQ(std::set<Pfad>(weg.begin(), weg.end()), (std::set<Pfad>{tot, leer}));
    EXPECT_FALSE(fs::exists(tot));
    EXPECT_FALSE(fs::exists(leer));
    EXPECT_EQ(liesDatei(fremd / "notiz.txt"), "meins");
    EXPECT_EQ(liesDatei(arbeitsordnerListe()).trimmed().toStdString(), "");
}

} // namespace
} // namespace zorvik
