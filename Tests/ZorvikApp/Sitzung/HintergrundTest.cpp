// Background work: every piece starts at once, low priority stays with low-priority work, and work in
// flight when the application quits finishes before the application is torn down, its result delivered
// to nobody.

#include "Sitzung/Aufgabe.hpp"
#include "Testordner.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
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

TEST(Hintergrund, JedesStueckLaeuftSofort) {
    // A batch of long encodes: each piece waits until all of them run; none may wait for another to end.
    constexpr int stuecke = 64;
    struct Treffpunkt {
        std::mutex sperre;
        std::condition_variable alle;
        int da = 0;
        int zusammen = 0;
    };
    auto treff = std::make_shared<Treffpunkt>();
    for (int i = 0; i < stuecke; ++i)
        Hintergrund::mitPrioritaet(i % 2 == 0, [treff] {
            std::unique_lock halt(treff->sperre);
            ++treff->da;
            treff->alle.notify_all();
            if (treff->alle.wait_for(halt, 20s, [&] { return treff->da == stuecke; }))
                ++treff->zusammen;
            treff->alle.notify_all();
        });
    std::unique_lock halt(treff->sperre);
    treff->alle.wait_for(halt, 30s, [&] { return treff->zusammen == stuecke; });
    EXPECT_EQ(treff->zusammen, stuecke);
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
