#include "Einstellungssperre.hpp"
#include "Kleinlaufwerk.hpp"
#include "Mitschnitt.hpp"
#include "QtDruck.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Beenden.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Sitzung/Tageswechsel.hpp"
#include "Testordner.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace zorvik {
namespace {

using test::Mitschnitt;
using test::Testordner;

TEST(Einstellungen, DateiNachBundleKennungUndSignalNachJedemSchreiben) {
    Testordner ordner;
    Einstellungen e(bundleKennung());
    EXPECT_EQ(e.datei(), pfadText(ordner / "home/.config") + "/" + bundleKennung() + ".ini");

    QStringList gemeldet;
    QObject::connect(&e, &Einstellungen::geaendert, [&](const QString& s) {
        // The value is already readable when the signal arrives.
        gemeldet << s + "=" + e.wert(s).value_or(QVariant("<weg>")).toString();
    });
    e.setze("automatik", false);
    e.setze("automatik", false);
    e.setze("reiter", "pdf");
    e.entferne("reiter");
    EXPECT_EQ(gemeldet, QStringList({"automatik=false", "automatik=false", "reiter=pdf", "reiter=<weg>"}));

    // Written behind: another reader of the file sees it once the write is done.
    ASSERT_TRUE(e.leere(std::chrono::steady_clock::time_point::max()));
    const QSettings anderer(e.datei(), QSettings::IniFormat);
    EXPECT_EQ(anderer.value("automatik").toString(), "false");
}

// Values that change with every file are written on a thread of their own: they read back at once, reach
// the file in the order they were asked for, also among writes through setze, and a worker that waits for
// one finds it on disk.
TEST(Einstellungen, ImHintergrundInDerReihenfolgeGeschrieben) {
    Testordner ordner;
    const Pfad datei = ordner / "lauf/einstellungen.ini";
    {
        const Ablage ablage(ordner / "lauf");
        Einstellungen& e = *ablage.einstellungen;
        int gemeldet = 0;
        QObject::connect(&e, &Einstellungen::geaendert, [&](const QString&) { ++gemeldet; });
        for (int i = 0; i < 200; ++i) {
            std::optional<QVariant> offen;
            if (i % 2 == 0)
                offen = QStringList{QString::number(i)};
            e.setzeImHintergrund({{"heuteGespart", QByteArray::number(i)}, {"offeneTausche", offen}});
        }
        EXPECT_EQ(gemeldet, 400);
        EXPECT_EQ(e.daten("heuteGespart"), QByteArray("199"));
        EXPECT_FALSE(e.wert("offeneTausche"));

        // Through setze after them: not overtaken by one of them.
        e.setze("heuteGespart", QByteArray("gleich"));
        EXPECT_EQ(e.daten("heuteGespart"), QByteArray("gleich"));
        ASSERT_TRUE(e.leere(std::chrono::steady_clock::time_point::max()));
        EXPECT_TRUE(test::liesDatei(datei).contains("@ByteArray(gleich)"));

        const std::uint64_t nummer = e.setzeImHintergrund({{"heuteGespart", QByteArray("spaeter")}});
        EXPECT_EQ(e.daten("heuteGespart"), QByteArray("spaeter"));
        auto arbeiter = std::async(std::launch::async, [&] {
            EXPECT_TRUE(e.warteAufSchrift(nummer));
            return test::liesDatei(datei);
        });
        EXPECT_TRUE(arbeiter.get().contains("@ByteArray(spaeter)"));
        e.setzeImHintergrund({{"heuteGespart", QByteArray("zuletzt")}});
    }
    // What was still waiting when the settings went away is in the file.
    EXPECT_TRUE(test::liesDatei(datei).contains("@ByteArray(zuletzt)"));
    EXPECT_FALSE(test::liesDatei(datei).contains("offeneTausche"));
}

// The folder of the settings that a write cannot reach, and how it is made so: read-only, or a disk that
// is full. Empty when this machine cannot make it, with the reason.
struct Schreibsperre {
    std::optional<test::Schreibschutz> schutz;
    std::optional<test::Kleinlaufwerk> laufwerk;
    Pfad fueller;

    bool sperre(const Pfad& ordner, bool voll, QString& grund) {
        if (!voll) {
            schutz.emplace(ordner);
            grund = schutz->grund();
            return schutz->da();
        }
        fueller = ordner / "fueller";
        laufwerk->fuelle(fueller);
        return true;
    }
    void hebeAuf() {
        if (schutz)
            schutz->hebeAuf();
        if (!fueller.empty())
            std::filesystem::remove(fueller);
    }
};

// A write that does not reach the file is reported as failed to whoever waits for it, and only that one:
// its values still read back, and the next write that succeeds takes them to the file. A case this machine
// cannot set up (it needs to mount) runs not, and the test then says so as skipped.
TEST(Einstellungen, EineGescheiterteSchriftWirdGemeldetUndNachgeholt) {
    QStringList ausgelassen;
    for (const bool voll : {false, true}) {
        SCOPED_TRACE(voll ? "full disk" : "read-only folder");
        Testordner ordner;
        const Pfad konfig = ordner / "konfig";
        Schreibsperre sperre;
        if (voll) {
            sperre.laufwerk.emplace(konfig, 256 * 1024);
            if (!sperre.laufwerk->da()) {
                ausgelassen << QStringLiteral("full disk: ") + sperre.laufwerk->grund();
                continue;
            }
        }
        std::filesystem::create_directories(konfig);
        Mitschnitt mitschnitt;
        Einstellungen e(pfadText(konfig / "einstellungen"));
        e.setze("vorher", 1);
        ASSERT_TRUE(e.leere(std::chrono::steady_clock::time_point::max()));
        QString grund;
        if (!sperre.sperre(konfig, voll, grund)) {
            ausgelassen << (voll ? QStringLiteral("full disk: ") : QStringLiteral("read-only folder: ")) +
                               grund;
            continue;
        }

        const std::uint64_t gescheitert = e.setzeImHintergrund({{"offeneTausche", QStringList{"a"}}});
        EXPECT_FALSE(e.warteAufSchrift(gescheitert));
        EXPECT_EQ(e.wert("offeneTausche")->toStringList(), QStringList{"a"});
        EXPECT_FALSE(test::liesDatei(konfig / "einstellungen.ini").contains("offeneTausche"));
        EXPECT_FALSE(e.leere(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
        // Logged once for a run of failures, not for every write.
        EXPECT_FALSE(e.warteAufSchrift(e.setzeImHintergrund({{"heuteGespart", QByteArray("1")}})));
        EXPECT_EQ(mitschnitt.zeilen().size(), 2) << mitschnitt.zeilen().size();

        sperre.hebeAuf();
        const std::uint64_t danach = e.setzeImHintergrund({{"heuteGespart", QByteArray("2")}});
        EXPECT_TRUE(e.warteAufSchrift(danach));
        EXPECT_TRUE(e.warteAufSchrift(gescheitert));
        const QSettings datei(pfadText(konfig / "einstellungen.ini"), QSettings::IniFormat);
        EXPECT_EQ(datei.value("offeneTausche").toStringList(), QStringList{"a"});
        EXPECT_EQ(datei.value("heuteGespart").toByteArray(), QByteArray("2"));
        EXPECT_EQ(datei.value("vorher").toInt(), 1);
    }
    if (!ausgelassen.isEmpty())
        GTEST_SKIP() << ausgelassen.join(QStringLiteral("; ")).toStdString();
}

// While the file cannot be written (another holder keeps its lock, as a stalled disk would keep the write),
// no caller waits: each write returns and reads back at once, also through another object on the file,
// the latest value of a key wins, and all of it is in the file once the write can go on. Only a bounded
// wait gives up meanwhile.
TEST(Einstellungen, SchreibenWartetNieAufDieDatei) {
    Testordner ordner;
    Einstellungen e(bundleKennung());
    e.setze("vorher", 1);
    ASSERT_TRUE(e.leere(std::chrono::steady_clock::time_point::max()));
    const Pfad datei(e.datei().toStdString());

    test::Einstellungssperre sperre(e.datei());
    ASSERT_TRUE(sperre.gehalten());
    for (int i = 0; i <= 20; ++i) {
        e.setze("lautstaerke", i);
        EXPECT_EQ(e.zahl("lautstaerke", 0, 100), i);
    }
    e.setze({{"dimmen", true}, {"vorher", std::nullopt}});
    EXPECT_EQ(Einstellungen(bundleKennung()).zahl("lautstaerke", 0, 100), 20);
    EXPECT_FALSE(e.wert("vorher"));
    // The write is still held: nothing of it is in the file yet.
    EXPECT_FALSE(test::liesDatei(datei).contains("lautstaerke"));
    {
        Mitschnitt mitschnitt;
        EXPECT_FALSE(e.leere(std::chrono::steady_clock::now()));
    }

    sperre.hebeAuf();
    EXPECT_TRUE(e.leere(std::chrono::steady_clock::time_point::max()));
    const QSettings gelesen(e.datei(), QSettings::IniFormat);
    EXPECT_EQ(gelesen.value("lautstaerke").toInt(), 20);
    EXPECT_TRUE(gelesen.value("dimmen").toBool());
    EXPECT_FALSE(gelesen.contains("vorher"));
}

// Once the quit began, an object whose last write a stalled disk holds waits for it only until the process'
// bound on the quit's clock: it is gone while the write is still held, and the process ends normally.
TEST(Einstellungen, EndeImBeendenWartetNurBisZurFrist) {
    // Threads run beside the test (the settings writer's among them): a forked child could inherit a lock
    // one of them held. The child is a fresh process instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Testordner ordner;
    EXPECT_EXIT(
        {
            // A wait without a limit ends the child with 3 instead of hanging the test.
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(30));
                std::_Exit(3);
            }).detach();
            auto e = std::make_unique<Einstellungen>(bundleKennung());
            e->setze("vorher", 1);
            if (!e->leere(std::chrono::steady_clock::time_point::max()))
                std::exit(2);
            test::Einstellungssperre sperre(e->datei());
            beendeApp();
            e->setze("lautstaerke", 5);
            e.reset();
            // Without exit's teardown, which the write still under way would race.
            std::_Exit(sperre.gehalten() && beendenBeginn() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Another process (a second copy, the user's editor) writes the file while the program runs: the program's
// next write takes its values in, tells every object on the file, and keeps what the program itself set,
// also a value still waiting to be written. A value read back in another form (true as "true", 1 as "1")
// is no change.
TEST(Einstellungen, FremdeAenderungenKommenMitDerNaechstenSchrift) {
    Testordner ordner;
    Einstellungen e(bundleKennung());
    Einstellungen zweites(bundleKennung());
    e.setze({{"dimmen", true}, {"stufe", 1}, {"kuerzel", "L"}, {"weg", "x"}, {"eigen", "a"}});
    ASSERT_TRUE(e.leere(std::chrono::steady_clock::time_point::max()));
    const Pfad datei(e.datei().toStdString());

    QStringList gemeldet;
    QObject::connect(&zweites, &Einstellungen::geaendert, [&](const QString& s) { gemeldet << s; });
    const auto fremdeSchrift = [&](const QByteArray& kuerzel) {
        QFile f(pfadText(datei));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[General]\ndimmen=true\nstufe=1\neigen=a\nkuerzel=" + kuerzel + "\nneu=fremd\n");
    };

    fremdeSchrift("K");
    // Not before the program writes: a reader of the file behind every read would wait on the disk.
    EXPECT_EQ(e.text("kuerzel"), "L");
    e.setze("eigen", "b");
    ASSERT_TRUE(e.leere(std::chrono::steady_clock::time_point::max()));
    EXPECT_EQ(zweites.text("kuerzel"), "K");
    EXPECT_EQ(zweites.text("neu"), "fremd");
    EXPECT_FALSE(zweites.wert("weg"));
    EXPECT_EQ(zweites.text("eigen"), "b");
    EXPECT_EQ(zweites.wahrheit("dimmen"), true);
    gemeldet.clear();
    QCoreApplication::sendPostedEvents();
    gemeldet.sort();
    EXPECT_EQ(gemeldet, QStringList({"kuerzel", "neu", "weg"}));

    // The program's own value, asked for while a write that finds the other's in the file is held, wins.
    {
        test::Einstellungssperre sperre(e.datei());
        ASSERT_TRUE(sperre.gehalten());
        e.setze("eigen", "c");
        fremdeSchrift("XYZ");
        e.setze("kuerzel", "M");
    }
    ASSERT_TRUE(e.leere(std::chrono::steady_clock::time_point::max()));
    gemeldet.clear();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(gemeldet, QStringList()) << gemeldet.join(' ').toStdString();
    EXPECT_EQ(zweites.text("kuerzel"), "M");
    EXPECT_EQ(QSettings(e.datei(), QSettings::IniFormat).value("kuerzel").toString(), "M");
}

TEST(Einstellungen, FehlendOderUnbekanntHeisstVorgabe) {
    Testordner ordner;
    Einstellungen e(bundleKennung());
    e.setze("an", true);
    e.setze("aus", "false");
    e.setze("kaputt", "vielleicht");
    e.setze("daten", QByteArray("{\"a\":1}"));
    e.setze("text", "Bilder");
    EXPECT_EQ(e.wahrheit("an"), true);
    EXPECT_EQ(e.wahrheit("aus"), false);
    EXPECT_EQ(e.wahrheit("kaputt"), std::nullopt);
    EXPECT_EQ(e.wahrheit("nie"), std::nullopt);
    EXPECT_EQ(e.daten("daten"), QByteArray("{\"a\":1}"));
    EXPECT_EQ(e.daten("text"), std::nullopt);
    EXPECT_EQ(e.text("daten"), std::nullopt);
    EXPECT_EQ(e.text("text"), "Bilder");
}

TEST(Einstellungen, ZahlImBereichSonstVorgabeMitProtokoll) {
    Testordner ordner;
    Einstellungen e(bundleKennung());
    Mitschnitt mitschnitt;
    e.setze("unten", 1);
    e.setze("oben", 100);
    e.setze("zuGross", 101);
    e.setze("negativ", -5);
    e.setze("wort", "viele");
    EXPECT_EQ(e.zahl("nie", 1, 100), std::nullopt);
    EXPECT_EQ(e.zahl("unten", 1, 100), 1);
    EXPECT_EQ(e.zahl("oben", 1, 100), 100);
    EXPECT_EQ(e.zahl("wort", 1, 100), std::nullopt);
    EXPECT_TRUE(mitschnitt.zeilen().isEmpty());
    EXPECT_EQ(e.zahl("zuGross", 1, 100), std::nullopt);
    EXPECT_EQ(e.zahl("negativ", 320, 10000), std::nullopt);
    using Zeile = std::pair<QString, QString>;
    EXPECT_EQ(
        mitschnitt.zeilen(),
        QList<Zeile>(
            {{"Einstellungen",
              QString::fromUtf8("Gespeicherter Wert 101 für zuGross ausserhalb 1…100, es gilt die Vorgabe")},
             {"Einstellungen", QString::fromUtf8("Gespeicherter Wert -5 für negativ ausserhalb "
                                                 "320…10000, es gilt die Vorgabe")}}));
}

TEST(Ablage, TestordnerHaeltEinstellungenJournalUndPapierkorb) {
    Testordner ordner;
    const Pfad d = ordner / "tief/unten/lauf";
    const Ablage ablage(d);
    EXPECT_EQ(ablage.name, pfadText(d / "einstellungen"));
    EXPECT_EQ(ablage.journalOrt, d / "journal.json");
    EXPECT_TRUE(std::filesystem::is_directory(d / "Papierkorb"));
    ablage.einstellungen->setze("automatik", true);
    ASSERT_TRUE(ablage.einstellungen->leere(std::chrono::steady_clock::time_point::max()));
    EXPECT_TRUE(std::filesystem::exists(d / "einstellungen.ini"));
    EXPECT_FALSE(std::filesystem::exists(ordner / "home/.config" / (bundleKennung().toStdString() + ".ini")));
}

TEST(Ablage, OhneTestordnerImBenutzerkonto) {
    Testordner ordner;
    const Ablage ablage;
    EXPECT_EQ(ablage.name, bundleKennung());
    EXPECT_EQ(ablage.journalOrt,
              ordner / "home/.local/share" / bundleKennung().toStdString() / "journal.json");
    // Making the store creates nothing: the fresh-install check must still see an untouched account.
    EXPECT_FALSE(std::filesystem::exists(ordner / "home/.config" / (bundleKennung().toStdString() + ".ini")));
    EXPECT_FALSE(std::filesystem::exists(ablage.journalOrt.parent_path()));
}

TEST(Ablage, TestordnerSchluesselWirdGelesen) {
    Testordner ordner;
    Einstellungen standard(bundleKennung());
    EXPECT_EQ(Ablage::testordnerAus(standard), std::nullopt);
    standard.setze("testordner", pfadText(ordner / "lauf"));
    ASSERT_TRUE(istEntwicklung()) << "tests run against a development build";
    EXPECT_EQ(Ablage::testordnerAus(standard), ordner / "lauf");
}

TEST(Ablage, AktuellFolgtDemTestordner) {
    // Threads run beside the test (the settings writer's among them): a forked child could inherit a lock
    // one of them held. The child is a fresh process instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Testordner ordner;
    Einstellungen(bundleKennung()).setze("testordner", pfadText(ordner / "lauf"));
    // The shared store is made once per process: look at it in a child of its own.
    EXPECT_EXIT(
        {
            const Ablage& ablage = Ablage::aktuell();
            const bool richtig = ablage.name == pfadText(ordner / "lauf/einstellungen") &&
                                 ablage.journalOrt == ordner / "lauf/journal.json" &&
                                 std::filesystem::is_directory(ordner / "lauf/Papierkorb");
            std::exit(richtig ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Ablage, UnbrauchbarerTestordnerHaeltDenStartAn) {
    // Threads run beside the test (the settings writer's among them): a forked child could inherit a lock
    // one of them held. The child is a fresh process instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Testordner ordner;
    // Below a plain file no folder can exist, whoever runs the test.
    ordner.schreibe("datei", "x");
    EXPECT_DEATH(Ablage(ordner / "datei/lauf"), "Einstellungen im Testordner nicht anlegbar: ");
}

// An unusable folder in "testordner" of a development build is logged and ignored, as a release build
// ignores the key: the start goes on with the user's own store.
TEST(Ablage, UnbrauchbarerTestordnerImSchluesselWirdUebergangen) {
    // Threads run beside the test (the settings writer's among them): a forked child could inherit a lock
    // one of them held. The child is a fresh process instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Testordner ordner;
    ordner.schreibe("datei", "x");
    Einstellungen standard(bundleKennung());
    standard.setze("testordner", pfadText(ordner / "datei/lauf"));
    Mitschnitt mitschnitt;
    EXPECT_EQ(Ablage::testordnerAus(standard), std::nullopt);
    ASSERT_EQ(mitschnitt.zeilen().size(), 1);
    EXPECT_EQ(mitschnitt.zeilen().front().second,
              "Testordner nicht beschreibbar, nicht beachtet: " + pfadText(ordner / "datei/lauf"));
    EXPECT_EXIT(
        {
            const Ablage& ablage = Ablage::aktuell();
            std::exit(ablage.name == bundleKennung() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Path values beyond the platform's limit name nothing: they read as unset (and are logged); other keys
// and paths within the limit read as stored.
TEST(Einstellungen, UeberlangePfadeGeltenAlsNichtGesetzt) {
    Testordner ordner;
    Einstellungen e(bundleKennung());
    const QString lang = "/" + QString(8 * 1024 * 1024, 'a');
    const QString grenze = "/" + QString(PATH_MAX - 2, 'b');
    for (const char* schluessel : {"automatikOrdner", "bildschirmfotosZiel", "testordner"}) {
        SCOPED_TRACE(schluessel);
        Mitschnitt mitschnitt;
        e.setze(schluessel, lang);
        EXPECT_EQ(e.text(schluessel), std::nullopt);
        EXPECT_EQ(mitschnitt.zeilen().size(), 1);
        e.setze(schluessel, grenze);
        EXPECT_EQ(e.text(schluessel), grenze);
    }
    e.setze("kuerzel", lang);
    EXPECT_EQ(e.text("kuerzel"), lang);
}

// A FIFO in place of the settings file must not hold the start until some writer comes: the settings
// read as unset, nothing is written into it, and it is not taken for a fresh install.
TEST(Einstellungen, FifoAlsEinstellungsdateiHaeltDenStartNichtAuf) {
    Testordner ordner;
    std::filesystem::create_directories(ordner / "lauf");
    const Pfad datei = ordner / "lauf/einstellungen.ini";
    ASSERT_EQ(::mkfifo(datei.c_str(), 0600), 0);
    Mitschnitt mitschnitt;
    auto lauf = std::async(std::launch::async, [&] {
        const Ablage ablage(ordner / "lauf");
        EXPECT_EQ(ablage.einstellungen->text("reiter"), std::nullopt);
        ablage.einstellungen->setze("reiter", "pdf");
        EXPECT_FALSE(Einrichtung::neuinstallation(ablage));
    });
    if (lauf.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        for (int i = 0; i < 4; ++i) {
            const int fd = ::open(datei.c_str(), O_WRONLY | O_NONBLOCK);
            ::close(fd);
        }
        lauf.wait();
        FAIL() << "a FIFO settings file blocked";
    }
    struct stat st {};
    ASSERT_EQ(::lstat(datei.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_FALSE(mitschnitt.zeilen().isEmpty());
    EXPECT_TRUE(mitschnitt.zeilen().front().second.startsWith(
        QString::fromUtf8("Einstellungen sind keine gewöhnliche Datei, es gelten die Vorgaben: ")));
}

TEST(Neuinstallation, LiestBevorEtwasSchreibt) {
    Testordner ordner;
    const Ablage ablage;
    // Reading settings writes nothing.
    EXPECT_EQ(ablage.einstellungen->wahrheit("rundgangGesehen"), std::nullopt);
    const bool neu = Einrichtung::neuinstallation(ablage);
    EXPECT_TRUE(neu);

    // The session saves today's totals as soon as it exists: from then on the account is not fresh.
    Tageswechsel wechsel;
    Sitzung sitzung({.einstellungen = ablage.einstellungen, .tageswechsel = &wechsel});
    // Another process reads the file: once the write is done.
    ASSERT_TRUE(ablage.einstellungen->leere(std::chrono::steady_clock::time_point::max()));
    EXPECT_FALSE(Einrichtung::neuinstallation(ablage));
}

TEST(Neuinstallation, LeereEinstellungenOderJournal) {
    enum class Datei { keine, leer, eintrag, ordner, toterVerweis, mitNeuinstallation };
    struct Fall {
        const char* name;
        Datei datei;
        bool journal;
        bool neu;
    };
    const std::vector<Fall> faelle = {
        {"nichts da", Datei::keine, false, true},
        {"leere Einstellungsdatei", Datei::leer, false, true},
        {"ein Eintrag", Datei::eintrag, false, false},
        {"nur ein Journal", Datei::keine, true, false},
        // Settings that are there but cannot be read belong to a user who has them: no tour again.
        {"ein Ordner statt der Datei", Datei::ordner, false, false},
        {"ein Verweis ins Leere", Datei::toterVerweis, false, false},
        // The first start of a fresh install asked to move and relaunched its copy.
        {"vom Umzug mitgegeben", Datei::mitNeuinstallation, false, true},
        {"vom Umzug mitgegeben, aber mit Journal", Datei::mitNeuinstallation, true, false},
    };
    for (const auto& f : faelle) {
        Testordner ordner;
        const Ablage ablage(ordner / "lauf");
        const Pfad datei = ordner / "lauf/einstellungen.ini";
        std::filesystem::create_directories(datei.parent_path());
        switch (f.datei) {
        case Datei::keine:
            break;
        case Datei::leer:
            ordner.schreibe("lauf/einstellungen.ini", {});
            break;
        case Datei::eintrag:
            ablage.einstellungen->setze("reiter", "pdf");
            ablage.einstellungen->setze("heuteGespart", 0);
            break;
        case Datei::ordner:
            std::filesystem::create_directories(datei);
            break;
        case Datei::toterVerweis:
            std::filesystem::create_symlink(ordner / "fehlt.ini", datei);
            break;
        case Datei::mitNeuinstallation:
            ablage.einstellungen->setze("heuteGespart", 0);
            ablage.einstellungen->setze(QStringLiteral("neuinstallation"), true);
            break;
        }
        if (f.journal)
            ordner.schreibe("lauf/journal.json", "[]");
        // Another process reads the file: once the writes are done or given up.
        static_cast<void>(ablage.einstellungen->leere(std::chrono::steady_clock::time_point::max()));
        EXPECT_EQ(Einrichtung::neuinstallation(ablage), f.neu) << f.name;
    }
}

// The answer of the first start travels with a move: written while the question is open, gone once
// start-up goes on, so the relaunched copy opens the tour once and a later start does not.
TEST(Neuinstallation, UeberDenUmzugGetragen) {
    Testordner ordner;
    const Ablage ablage(ordner / "lauf");
    Einstellungen& e = *ablage.einstellungen;
    e.setze("heuteGespart", 0);
    std::function<void()> weiter;
    QStringList schritte;
    Einrichtung::starte(
        true, true, e, [&](std::function<void()> w) { weiter = std::move(w); },
        [&](bool wartet) { schritte << QStringLiteral("app %1").arg(wartet); },
        [&](bool neu) { schritte << QStringLiteral("rundgang %1").arg(neu); });
    ASSERT_TRUE(weiter);
    EXPECT_TRUE(schritte.isEmpty());
    // The question is open (the process may now move and relaunch): the copy finds a fresh install.
    ASSERT_TRUE(e.leere(std::chrono::steady_clock::time_point::max()));
    EXPECT_TRUE(Einrichtung::neuinstallation(ablage));

    // The relaunched copy: no question there, the tour opens once.
    Einrichtung::starte(
        false, Einrichtung::neuinstallation(ablage), e, {},
        [&](bool wartet) { schritte << QStringLiteral("app %1").arg(wartet); },
        [&](bool neu) { schritte << QStringLiteral("rundgang %1").arg(neu); });
    EXPECT_EQ(schritte, (QStringList{QStringLiteral("app 1"), QStringLiteral("rundgang 1")}));
    EXPECT_FALSE(e.wert(QStringLiteral("neuinstallation")));
    ASSERT_TRUE(e.leere(std::chrono::steady_clock::time_point::max()));
    EXPECT_FALSE(Einrichtung::neuinstallation(ablage));

    // A start that declines the question goes on in the same process and leaves nothing behind.
    schritte.clear();
    e.entferne("rundgangGesehen");
    weiter = {};
    Einrichtung::starte(
        true, true, e, [&](std::function<void()> w) { weiter = std::move(w); },
        [&](bool wartet) { schritte << QStringLiteral("app %1").arg(wartet); },
        [&](bool neu) { schritte << QStringLiteral("rundgang %1").arg(neu); });
    ASSERT_TRUE(weiter);
    weiter();
    EXPECT_EQ(schritte, (QStringList{QStringLiteral("app 1"), QStringLiteral("rundgang 1")}));
    ASSERT_TRUE(e.leere(std::chrono::steady_clock::time_point::max()));
    EXPECT_FALSE(Einrichtung::neuinstallation(ablage));
}

} // namespace
} // namespace zorvik
