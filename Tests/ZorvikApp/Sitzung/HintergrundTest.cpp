// Background work: pieces share a few threads and a paused video leaves its thread to the others, low
// priority stays with low-priority work, and work in flight when the application quits finishes before
// the application is torn down, its result delivered to nobody.

#include "Sitzung/Aufgabe.hpp"
#include "Testordner.hpp"
#include "Video/Videosteuerung.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <sys/resource.h>

namespace zorvik {
namespace {

using namespace std::chrono_literals;
using test::Testordner;

struct Lage {
    int nice = 0;
    bool gebunden = false;
};

Lage lageAufArbeiter(bool niedrig) {
    auto versprechen = std::make_shared<std::promise<Lage>>();
    auto lage = versprechen->get_future();
    Hintergrund::mitPrioritaet(niedrig, [versprechen] {
        errno = 0;
        Lage l;
        l.nice = ::getpriority(PRIO_PROCESS, 0);
        l.gebunden = Werkzeug::dienstguete().has_value();
        versprechen->set_value(l);
    });
    EXPECT_EQ(lage.wait_for(10s), std::future_status::ready);
    return lage.get();
}

TEST(Hintergrund, NiedrigePrioritaetBleibtBeiNiedrigerArbeit) {
    errno = 0;
    const int eigen = ::getpriority(PRIO_PROCESS, 0);
    // Alternating, so that a reused thread would carry one piece's priority into the next.
    for (int runde = 0; runde < 3; ++runde) {
        const Lage niedrig = lageAufArbeiter(true);
        EXPECT_EQ(niedrig.nice, std::max(eigen, 10));
        EXPECT_TRUE(niedrig.gebunden);
        const Lage normal = lageAufArbeiter(false);
        EXPECT_EQ(normal.nice, eigen);
        EXPECT_FALSE(normal.gebunden);
    }
}

TEST(Hintergrund, VieleStueckeTeilenSichWenigeFaeden) {
    // A batch of hundreds: every piece runs, a few at a time, on both priorities.
    constexpr int stuecke = 400;
    struct Zaehler {
        std::mutex sperre;
        std::condition_variable fertig;
        int laufen = 0;
        int hoechstens = 0;
        int erledigt = 0;
    };
    auto z = std::make_shared<Zaehler>();
    for (int i = 0; i < stuecke; ++i)
        Hintergrund::mitPrioritaet(i % 2 == 0, [z] {
            {
                const std::lock_guard halt(z->sperre);
                z->hoechstens = std::max(z->hoechstens, ++z->laufen);
            }
            std::this_thread::sleep_for(2ms);
            const std::lock_guard halt(z->sperre);
            --z->laufen;
            ++z->erledigt;
            z->fertig.notify_all();
        });
    std::unique_lock halt(z->sperre);
    z->fertig.wait_for(halt, 60s, [&] { return z->erledigt == stuecke; });
    EXPECT_EQ(z->erledigt, stuecke);
    // Two pools, each with about as many threads as the machine has cores.
    EXPECT_LE(z->hoechstens, 2 * std::max(4, QThread::idealThreadCount()));
}

TEST(Hintergrund, EinAngehaltenesVideoGibtSeinenFadenFrei) {
    // More paused videos than there are threads: other work still runs, and each video goes on once resumed.
    Videosteuerung steuerung;
    steuerung.pausiere();
    constexpr int videos = 24;
    auto weiter = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < videos; ++i)
        Hintergrund::mitPrioritaet(i % 2 == 0, [&steuerung, weiter] {
            steuerung.pruefe();
            ++*weiter;
        });
    for (const bool niedrig : {false, true}) {
        auto versprechen = std::make_shared<std::promise<void>>();
        auto gelaufen = versprechen->get_future();
        Hintergrund::mitPrioritaet(niedrig, [versprechen] { versprechen->set_value(); });
        EXPECT_EQ(gelaufen.wait_for(20s), std::future_status::ready) << niedrig;
    }
    EXPECT_EQ(*weiter, 0);
    steuerung.setzeFort();
    for (int i = 0; i < 2000 && *weiter < videos; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(*weiter, videos);
}

TEST(Hintergrund, ArbeitImFlugEndetVorDerAnwendungOhneZuLiefern) {
    for (const char* prioritaet : {"normal", "niedrig"}) {
        SCOPED_TRACE(prioritaet);
        Testordner ordner;
        const Pfad datei = ordner.pfad() / "gelesen.txt";
        QProcess kind;
        kind.setProgram(QString::fromStdString(test::testprogramm("sitzung_hintergrund").native()));
        kind.setArguments({QString::fromStdString(datei.native()), QString::fromLatin1(prioritaet)});
        kind.start();
        ASSERT_TRUE(kind.waitForFinished(60000));
        const QByteArray fehler = kind.readAllStandardError();
        EXPECT_EQ(kind.exitStatus(), QProcess::NormalExit) << fehler.toStdString();
        EXPECT_EQ(kind.exitCode(), 0) << fehler.toStdString();
        EXPECT_FALSE(fehler.contains("Sanitizer")) << fehler.toStdString();
        std::ifstream ein(datei);
        const std::string gelesen{std::istreambuf_iterator<char>(ein), {}};
        EXPECT_EQ(gelesen, "gehoert der Anwendung");
    }
}

} // namespace
} // namespace zorvik
