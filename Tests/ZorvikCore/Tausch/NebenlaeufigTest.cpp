// Two processes swapping in one folder through one journal, and the shard lock's re-entrancy on one thread.

#include "Tausch/Dateien.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace zorvik;
using zorvik::test::liesDatei;
using zorvik::test::Testordner;

TEST(Nebenlaeufig, ZweiProzesseTauschenImSelbenOrdner) {
    Testordner o;
    constexpr int jeProzess = 30;
    const Pfad ordner = o / "Schreibtisch";
    for (const char* praefix : {"a", "b"})
        for (int i = 0; i < jeProzess; ++i) {
            const std::string name = std::string(praefix) + "-" + std::to_string(i) + ".png";
            o.schreibe("Schreibtisch/" + name, QByteArray("original ") + name.c_str());
        }
    Journal journal(o / "home/.local/share/zorvik/journal.json", 1000, QStringLiteral("tausch_opfer"));

    QProcess prozesse[2];
    const char* praefixe[2] = {"a", "b"};
    for (int k = 0; k < 2; ++k) {
        prozesse[k].start(QString::fromStdString(test::testprogramm("tausch_opfer").native()),
                          {"viele", QString::fromStdString(journal.ort().native()),
                           QString::fromStdString(ordner.native()), praefixe[k], QString::number(jeProzess)});
        ASSERT_TRUE(prozesse[k].waitForStarted());
    }
    // Both are up before either begins.
    for (auto& p : prozesse) {
        p.write("los\n");
        ASSERT_TRUE(p.waitForBytesWritten());
    }
    for (auto& p : prozesse) {
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    // A lost update of the journal would show as a missing record.
    const auto liste = journal.alle();
    ASSERT_EQ(liste.size(), 2u * jeProzess);
    for (const Tausch& t : liste) {
        const std::string name = t.original.filename().native();
        EXPECT_EQ(t.phase, Tausch::Phase::fertig);
        EXPECT_EQ(liesDatei(t.ergebnis), QByteArray("ergebnis ") + name.c_str());
        EXPECT_TRUE(istErgebnis(t.ergebnis, t));
        ASSERT_TRUE(t.imPapierkorb);
        EXPECT_EQ(liesDatei(*t.imPapierkorb), QByteArray("original ") + name.c_str());
    }
    EXPECT_TRUE(schliesseAlleAb(journal, SystemPapierkorb{}).empty());
}

TEST(Nebenlaeufig, FremderTauschZwischenZweiEigenenGehtNichtVerloren) {
    Testordner o;
    const Pfad ordner = o / "Schreibtisch";
    for (const char* name : {"a-0.png", "b-0.png", "c-0.png"})
        o.schreibe(std::string("Schreibtisch/") + name, QByteArray("original ") + name);
    // What this process keeps of the journal between its swaps must not hide the other's write.
    Journal journal(o / "home/.local/share/zorvik/journal.json", 1000, QStringLiteral("test"));
    const SystemPapierkorb korb;
    const auto eigener = [&](const char* name) {
        const Pfad original = ordner / name;
        const Pfad fertig = o.schreibe(std::string("werk/") + name, QByteArray("ergebnis ") + name);
        const auto stand = Stand::von(original);
        tausche(fertig, original, original, *stand, stand->groesse, groesse(fertig), QUuid::createUuid(),
                false, korb, journal);
    };
    eigener("a-0.png");

    QProcess anderer;
    anderer.start(QString::fromStdString(test::testprogramm("tausch_opfer").native()),
                  {"viele", QString::fromStdString(journal.ort().native()),
                   QString::fromStdString(ordner.native()), "b", "1"});
    ASSERT_TRUE(anderer.waitForStarted());
    anderer.write("los\n");
    ASSERT_TRUE(anderer.waitForFinished(60000));
    ASSERT_EQ(anderer.exitCode(), 0) << anderer.readAllStandardError().toStdString();

    eigener("c-0.png");
    std::vector<std::string> namen;
    for (const Tausch& t : Journal(journal.ort(), 1000, QStringLiteral("test")).alle()) {
        EXPECT_EQ(t.phase, Tausch::Phase::fertig);
        namen.push_back(t.original.filename().native());
    }
    EXPECT_EQ(namen, (std::vector<std::string>{"a-0.png", "b-0.png", "c-0.png"}));
    EXPECT_EQ(journal.alle().size(), 3u);
    // And the other's swap can be undone from here.
    stelleWiederHer(journal.alle()[1].id, journal, korb);
    EXPECT_EQ(liesDatei(ordner / "b-0.png"), "original b-0.png");
}

namespace {

// Whether the kernel lists a waiter blocked on a lock of this file.
bool jemandWartetAuf(const Pfad& datei) {
    struct stat st {};
    if (::stat(datei.c_str(), &st) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    const std::string marke = ":" + std::to_string(st.st_ino) + " ";
    for (std::string zeile; std::getline(locks, zeile);)
        if (zeile.find("->") != std::string::npos && zeile.find(marke) != std::string::npos)
            return true;
    return false;
}

QUuid mitErstemByte(unsigned char byte) {
    QByteArray roh = QUuid::createUuid().toRfc4122();
    roh[0] = static_cast<char>(byte);
    return QUuid::fromRfc4122(roh);
}

} // namespace

TEST(Nebenlaeufig, ShardSperreWiedereintrittUndAusschluss) {
    Testordner o;
    Journal journal(o / "daten/journal.json", 1000, QStringLiteral("test"));
    const QUuid a = mitErstemByte(0x7a);
    const QUuid b = mitErstemByte(0x7a);
    ASSERT_EQ(journal.shardDatei(a), journal.shardDatei(b));
    EXPECT_EQ(journal.shardDatei(a).filename(), ".journal.json.vorgang-7a");

    std::latch gehalten(1);
    std::atomic<bool> zweiterDrin{false};
    std::thread zweiter;
    int tiefe = 0;
    journal.besitze(a, [&] {
        gehalten.count_down();
        zweiter = std::thread([&] {
            gehalten.wait();
            journal.besitze(b, [&] { zweiterDrin = true; });
        });
        // Wait until the other thread really blocks on the same shard file.
        const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!jemandWartetAuf(journal.shardDatei(a)) && std::chrono::steady_clock::now() < frist)
            std::this_thread::yield();
        EXPECT_TRUE(jemandWartetAuf(journal.shardDatei(a)));
        EXPECT_FALSE(zweiterDrin);
        // Nested on this thread, for the same id and for another id of the shard: no wait.
        journal.besitze(b, [&] { journal.besitze(a, [&] { tiefe = 2; }); });
        // Journal operations inside the work take their own lock as usual.
        EXPECT_TRUE(journal.alle().empty());
        EXPECT_FALSE(zweiterDrin);
    });
    zweiter.join();
    EXPECT_EQ(tiefe, 2);
    EXPECT_TRUE(zweiterDrin);
    // The lock is free again, also after work that threw.
    EXPECT_THROW(journal.besitze(a, [] { throw std::runtime_error("x"); }), std::runtime_error);
    std::thread([&] { journal.besitze(b, [] {}); }).join();
    struct stat st {};
    ASSERT_EQ(::stat(journal.shardDatei(a).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
}
