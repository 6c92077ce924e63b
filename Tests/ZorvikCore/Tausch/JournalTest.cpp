// The journal file: its exact bytes, reading what others wrote, pruning, and what it does with bad input.

#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>

using namespace zorvik;
using zorvik::test::liesDatei;
using zorvik::test::Testordner;

namespace {

Tausch voller() {
    Tausch t;
    t.id = QUuid::fromString(QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    t.phase = Tausch::Phase::getauscht;
    t.original = "/daten/Ferien 2024/Grüsse #1 100%.heic";
    t.ergebnis = "/daten/Ferien 2024/Grüsse #1 100%.jpg";
    t.zwischen = "/daten/Ferien 2024/.zorvik-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/Grüsse #1 100%.jpg";
    t.originalStand = {18446744073709551615ull, 9007199254740993, -1'234'567'890'123'456'789};
    t.ergebnisStand = Stand{42, 1, 1'700'000'000'123'456'789};
    t.imPapierkorb = "/home/ich/.local/share/Trash/files/Grüsse #1 100%.2.heic";
    t.verschiebenNach = "/daten/a?b";
    t.vorher = 9007199254740993;
    t.nachher = 12;
    t.zeit = 725760000.123456;
    t.marke = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    t.nurOrt = true;
    t.besitzer = QStringLiteral("zörvik");
    t.beiseite = true;
    return t;
}

Tausch knapp(const QUuid& id, Tausch::Phase phase, double zeit, std::optional<QString> besitzer) {
    Tausch t;
    t.id = id;
    t.phase = phase;
    t.original = "/x/a.png";
    t.ergebnis = "/x/a.png";
    t.zwischen = "/x/.zorvik-" + id.toString(QUuid::WithoutBraces).toUpper().toStdString() + "/a.png";
    t.zeit = zeit;
    t.besitzer = std::move(besitzer);
    return t;
}

QUuid nummer(int n) {
    return QUuid(static_cast<uint>(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

} // namespace

TEST(Journal, FormatExakt) {
    Testordner o;
    Journal journal(o / "daten/journal.json", 1000, QStringLiteral("test"));
    const Tausch t = voller();
    journal.schreibe(t);
    const QByteArray erwartet =
        R"([{"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","phase":"getauscht",)"
        R"("original":"file:///daten/Ferien%202024/Gr%C3%BCsse%20%231%20100%25.heic",)"
        R"("ergebnis":"file:///daten/Ferien%202024/Gr%C3%BCsse%20%231%20100%25.jpg",)"
        R"("zwischen":"file:///daten/Ferien%202024/.zorvik-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/Gr%C3%BCsse%20%231%20100%25.jpg",)"
        R"("originalStand":{"inode":18446744073709551615,"groesse":9007199254740993,"geaendert":-1234567890123456789},)"
        R"("ergebnisStand":{"inode":42,"groesse":1,"geaendert":1700000000123456789},)"
        R"("imPapierkorb":"file:///home/ich/.local/share/Trash/files/Gr%C3%BCsse%20%231%20100%25.2.heic",)"
        R"("verschiebenNach":"file:///daten/a%3Fb","vorher":9007199254740993,"nachher":12,"zeit":725760000.123456,)"
        R"("marke":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","nurOrt":true,"besitzer":"zörvik","beiseite":true}])";
    EXPECT_EQ(liesDatei(journal.ort()), erwartet);
    ASSERT_EQ(journal.alle(), std::vector<Tausch>{t});

    // Absent optionals are left out, not written as null.
    Tausch schlicht = knapp(nummer(1), Tausch::Phase::vorbereitet, 0.5, std::nullopt);
    journal.entferne(t.id);
    journal.schreibe(schlicht);
    const QByteArray text = liesDatei(journal.ort());
    for (const char* schluessel :
         {"ergebnisStand", "imPapierkorb", "verschiebenNach", "marke", "nurOrt", "besitzer", "beiseite"})
        EXPECT_FALSE(text.contains(schluessel)) << schluessel;
    EXPECT_EQ(journal.alle(), std::vector<Tausch>{schlicht});

    // "zeit" counts seconds since 2001-01-01 UTC.
    EXPECT_EQ(Tausch::zeitVon(QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC)), 725760000.0);
    EXPECT_EQ(Tausch::zeitpunkt(0.0), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(Journal, LiestFremdeSchreibweise) {
    Testordner o;
    // Keys in another order, unknown keys, null for absent optionals, a host "localhost", lower-case id.
    const Pfad ort = o.schreibe("daten/journal.json", R"([{"zeit":3,"nachher":2,"vorher":1,"neu":[1,2],
        "originalStand":{"geaendert":-5,"groesse":0,"inode":7,"extra":true},"zwischen":"file:///x/.zorvik-A/a.png",
        "ergebnis":"file://localhost/x/a%20b.png","original":"file:///x/a%20b.png","phase":"rueckgaengig",
        "id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","marke":null,"imPapierkorb":null,"nurOrt":false}])");
    Journal journal(ort, 1000, QStringLiteral("test"));
    const auto liste = journal.alle();
    ASSERT_EQ(liste.size(), 1u);
    const Tausch& t = liste.front();
    EXPECT_EQ(t.phase, Tausch::Phase::rueckgaengig);
    EXPECT_EQ(t.ergebnis, Pfad("/x/a b.png"));
    EXPECT_EQ(t.originalStand, (Stand{7, 0, -5}));
    EXPECT_EQ(t.zeit, 3.0);
    EXPECT_FALSE(t.marke);
    EXPECT_FALSE(t.imPapierkorb);
    EXPECT_EQ(t.nurOrt, std::optional<bool>(false));
    EXPECT_TRUE(t.gleicherPfad());
}

TEST(Journal, GrundoperationenAmRand) {
    Testordner o;
    Journal journal(o / "neu/tief/journal.json", 1000, QStringLiteral("test"));
    // Missing file: an empty list; only the folder and the lock file appear.
    EXPECT_TRUE(journal.alle().empty());
    EXPECT_FALSE(std::filesystem::exists(journal.ort()));
    struct stat st {};
    ASSERT_EQ(::stat(journal.sperrdatei().c_str(), &st), 0);
    EXPECT_EQ(journal.sperrdatei().filename(), "journal.json.sperre");
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_THROW(journal.aendere(nummer(9), [](Tausch&) {}), ZorvikFehler);
    EXPECT_FALSE(std::filesystem::exists(journal.ort()));
    // Removing an unknown id still writes the file.
    journal.entferne(nummer(9));
    EXPECT_EQ(liesDatei(journal.ort()), "[]");

    const Tausch a = knapp(nummer(1), Tausch::Phase::vorbereitet, 1, std::nullopt);
    const Tausch b = knapp(nummer(2), Tausch::Phase::vorbereitet, 2, std::nullopt);
    journal.schreibe(a);
    journal.schreibe(b);
    journal.schreibe(a); // a rewritten record moves to the end
    auto liste = journal.alle();
    ASSERT_EQ(liste.size(), 2u);
    EXPECT_EQ(liste[0].id, b.id);
    EXPECT_EQ(liste[1].id, a.id);
    journal.aendere(a.id, [](Tausch& t) { t.phase = Tausch::Phase::fertig; });
    liste = journal.alle();
    EXPECT_EQ(liste[1].phase, Tausch::Phase::fertig); // changed in place, order kept
    EXPECT_EQ(liste[0].id, b.id);

    try {
        journal.aendere(nummer(3), [](Tausch&) {});
        FAIL();
    } catch (const ZorvikFehler& f) {
        EXPECT_TRUE(f.ist<ZorvikFehler::KeinTausch>());
    }

    // No file is left beside the journal by its atomic writes.
    std::vector<std::string> namen;
    for (const auto& e : std::filesystem::directory_iterator(journal.ort().parent_path()))
        namen.push_back(e.path().filename().native());
    std::sort(namen.begin(), namen.end());
    EXPECT_EQ(namen, (std::vector<std::string>{"journal.json", "journal.json.sperre"}));
}

TEST(Journal, Standardort) {
    Testordner o;
    const Journal journal = Journal::standard(QStringLiteral("ch.tarnivelle.zorvik.entwicklung"));
    EXPECT_EQ(journal.ort(), o / "home/.local/share/ch.tarnivelle.zorvik.entwicklung/journal.json");
    EXPECT_EQ(journal.hoechstens(), 1000);
    EXPECT_FALSE(journal.besitzer().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(journal.ort().parent_path()));
}

TEST(Journal, Unerreichbar) {
    Testordner o;
    Journal journal(o / "usb/journal.json", 1000, QStringLiteral("test"));
    Pfadpruefung::Bindung weg(
        [&](const std::string& pfad) { return pfad.rfind((o / "usb").native(), 0) == 0 ? EIO : 0; });
    try {
        journal.alle();
        FAIL();
    } catch (const ZorvikFehler& f) {
        EXPECT_EQ(f, ZorvikFehler(ZorvikFehler::NichtErreichbar{journal.ort()}));
    }
}

TEST(Journal, Ausduennen) {
    using P = Tausch::Phase;
    struct Fall {
        const char* name;
        std::vector<Tausch> vorher; // ids 1.. in list order
        std::vector<int> geschuetzt;
        Tausch neu;
        std::vector<int> bleiben; // ids in list order after writing `neu`
    };
    const auto t = [](int n, P phase, double zeit, std::optional<QString> besitzer = QStringLiteral("ich")) {
        return knapp(nummer(n), phase, zeit, std::move(besitzer));
    };
    const QString fremd = QStringLiteral("anderer");
    const Fall faelle[] = {
        {"bis zur Grenze bleibt alles",
         {t(1, P::fertig, 5), t(2, P::fertig, 1)},
         {},
         t(3, P::vorbereitet, 0),
         {1, 2, 3}},
        {"der älteste eigene geht", {t(1, P::fertig, 5), t(2, P::fertig, 1)}, {}, t(3, P::fertig, 9), {1, 3}},
        {"auch der neue selbst, wenn er der älteste ist",
         {t(1, P::fertig, 5), t(2, P::fertig, 6)},
         {},
         t(3, P::fertig, 1),
         {1, 2}},
        {"geschützte und fremde bleiben, der nächstälteste geht",
         {t(1, P::fertig, 1), t(2, P::fertig, 2, fremd), t(3, P::fertig, 3)},
         {1},
         t(4, P::vorbereitet, 4),
         {1, 2, 4}},
        {"ohne Besitzer zählt als eigen",
         {t(1, P::fertig, 5), t(2, P::fertig, 1, std::nullopt)},
         {},
         t(3, P::fertig, 9),
         {1, 3}},
        {"gleiche Zeit: die Listenfolge entscheidet",
         {t(1, P::fertig, 1), t(2, P::fertig, 1)},
         {},
         t(3, P::fertig, 1),
         {2, 3}},
        {"keiner darf gehen: mehr als die Grenze bleibt",
         {t(1, P::fertig, 1, fremd), t(2, P::fertig, 2)},
         {2},
         t(3, P::fertig, 0, fremd),
         {1, 2, 3}},
        {"andere Phasen überleben jede Menge",
         {t(1, P::vorbereitet, 0), t(2, P::getauscht, 0), t(3, P::rueckgaengig, 0), t(4, P::fertig, 8),
          t(5, P::fertig, 7)},
         {},
         t(6, P::fertig, 9),
         {1, 2, 3, 4, 6}},
        {"mehrere zu viel: so viele wie nötig",
         {t(1, P::fertig, 4), t(2, P::fertig, 3), t(3, P::fertig, 2), t(4, P::fertig, 1)},
         {},
         t(5, P::fertig, 0),
         {1, 2}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        Testordner o;
        const Pfad ort = o.schreibe("journal.json", QByteArray::fromStdString(journalText(fall.vorher)));
        Journal journal(ort, 2, QStringLiteral("ich"));
        std::vector<QUuid> schutz;
        for (int n : fall.geschuetzt)
            schutz.push_back(nummer(n));
        journal.schuetze(schutz);
        journal.schreibe(fall.neu);
        std::vector<int> ids;
        for (const Tausch& r : journal.alle())
            ids.push_back(static_cast<int>(r.id.data1));
        EXPECT_EQ(ids, fall.bleiben);
    }

    // Released protection counts again at the next write.
    Testordner o;
    const Pfad ort = o.schreibe(
        "journal.json",
        QByteArray::fromStdString(journalText({t(1, P::fertig, 1), t(2, P::fertig, 2), t(3, P::fertig, 3)})));
    Journal journal(ort, 2, QStringLiteral("ich"));
    journal.schuetze({nummer(1), nummer(2), nummer(3)});
    journal.schreibe(t(4, P::vorbereitet, 0));
    EXPECT_EQ(journal.alle().size(), 4u);
    journal.gibFrei(nummer(1));
    journal.gibFrei(nummer(7));
    journal.schreibe(t(4, P::vorbereitet, 0));
    EXPECT_EQ(journal.alle().size(), 3u);
}

TEST(Journal, UnlesbaresBleibtUnberuehrt) {
    const std::string gut =
        R"("id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","phase":"fertig","original":"file:///x/a",)"
        R"("ergebnis":"file:///x/a","zwischen":"file:///x/.z/a",)"
        R"("originalStand":{"inode":1,"groesse":2,"geaendert":3},"vorher":1,"nachher":1)";
    const std::pair<const char*, std::string> faelle[] = {
        {"leer", ""},
        {"Müll", "\x89PNG\r\n\x1a\n garbage"},
        {"abgeschnitten", "[{" + gut},
        {"kein Array", "{" + gut + R"(,"zeit":1})"},
        {"Zahl statt Objekt", "[1]"},
        {"tief verschachtelt", std::string(200000, '[')},
        {"Nullbyte im Pfad", "[{" + gut + R"(,"zeit":1,"original":"file:///x/a%00b"}])"},
        {"ohne zeit", "[{" + gut + "}]"},
        {"ohne id", R"([{"phase":"fertig","zeit":1}])"},
        {"unbekannte Phase", "[{" + gut + R"(,"zeit":1,"phase":"halb"}])"},
        {"zeit als Text", "[{" + gut + R"(,"zeit":"1"}])"},
        {"vorher gebrochen", "[{" + gut + R"(,"zeit":1,"vorher":1.5}])"},
        {"inode negativ",
         "[{" + gut + R"(,"zeit":1,"originalStand":{"inode":-1,"groesse":2,"geaendert":3}}])"},
        {"geaendert zu gross",
         "[{" + gut +
             R"(,"zeit":1,"originalStand":{"inode":1,"groesse":2,"geaendert":9223372036854775808}}])"},
        {"keine Datei-URL", "[{" + gut + R"(,"zeit":1,"original":"/x/a"}])"},
        {"kaputtes Escape", "[{" + gut + R"(,"zeit":1,"ergebnis":"file:///x/%zz"}])"},
        {"id keine UUID", "[{" + gut + R"(,"zeit":1,"id":"nicht-eine-uuid"}])"},
        {"nurOrt als Text", "[{" + gut + R"(,"zeit":1,"nurOrt":"ja"}])"},
        {"marke als Zahl", "[{" + gut + R"(,"zeit":1,"marke":5}])"},
        {"ergebnisStand unvollständig", "[{" + gut + R"(,"zeit":1,"ergebnisStand":{"inode":1}}])"},
        // The reader must see every byte: nothing may hide behind a NUL or after the array.
        {"Nullbyte vor gültigem Journal", std::string("[]") + '\0' + "[{" + gut + R"(,"zeit":1}])"},
        {"Nullbytes nach gültigem Journal", "[{" + gut + R"(,"zeit":1}])" + std::string(3, '\0')},
        {"Text nach der Liste", "[{" + gut + R"(,"zeit":1}] [])"},
    };
    for (const auto& [name, inhalt] : faelle) {
        SCOPED_TRACE(name);
        Testordner o;
        const QByteArray bytes = QByteArray::fromStdString(inhalt);
        const Pfad ort = o.schreibe("daten/journal.json", bytes);
        Journal journal(ort, 1000, QStringLiteral("test"));
        const Tausch t = knapp(nummer(1), Tausch::Phase::vorbereitet, 0, std::nullopt);
        EXPECT_THROW(journal.alle(), JournalUnlesbar);
        EXPECT_THROW(journal.schreibe(t), JournalUnlesbar);
        EXPECT_THROW(journal.aendere(t.id, [](Tausch&) {}), JournalUnlesbar);
        EXPECT_THROW(journal.entferne(t.id), JournalUnlesbar);
        EXPECT_EQ(liesDatei(ort), bytes);
        const auto fehler = schliesseAlleAb(journal, OrdnerPapierkorb(o / "korb"));
        ASSERT_EQ(fehler.size(), 1u);
        EXPECT_FALSE(fehler.front().first.isNull());
        EXPECT_NE(fehler.front().first, t.id);
        EXPECT_EQ(liesDatei(ort), bytes);
        // Its evidence is kept as it stands.
        EXPECT_EQ(liesDatei(journal.sichereUnlesbares(QDateTime::currentDateTime())), bytes);
    }
    // The valid variant of the same record reads.
    EXPECT_EQ(liesJournalText("[{" + gut + R"(,"zeit":1}])").size(), 1u);
}

TEST(Journal, UnlesbaresWirdGesichert) {
    Testordner o;
    const Pfad ort = o.schreibe("daten/journal.json", "kaputt");
    Journal journal(ort, 1000, QStringLiteral("test"));
    const QDateTime jetzt(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
    const Pfad kopie = journal.sichereUnlesbares(jetzt);
    EXPECT_EQ(kopie, o / "daten/journal.json.unlesbar-2025-03-04-050607");
    EXPECT_EQ(liesDatei(kopie), "kaputt");
    EXPECT_EQ(liesDatei(ort), "kaputt");
    // Same content again, even at another moment: the same copy.
    EXPECT_EQ(journal.sichereUnlesbares(jetzt.addSecs(60)), kopie);

    // Other bytes at a moment whose name is taken: the old copy is never overwritten.
    o.schreibe("daten/journal.json", "anders kaputt");
    EXPECT_THROW(journal.sichereUnlesbares(jetzt), std::system_error);
    EXPECT_EQ(liesDatei(kopie), "kaputt");
    const Pfad zweite = journal.sichereUnlesbares(jetzt.addSecs(1));
    EXPECT_EQ(liesDatei(zweite), "anders kaputt");
    EXPECT_EQ(liesDatei(kopie), "kaputt");

    // Nothing to keep when there is no file.
    std::filesystem::remove(ort);
    EXPECT_THROW(journal.sichereUnlesbares(jetzt), std::system_error);
}

// A FIFO in the journal's place must not hold the reader until some writer comes: it is refused as
// unreadable and then set aside whole, after which the journal starts afresh.
TEST(Journal, FifoStattJournalBlockiertNichtUndWirdBeiseitegelegt) {
    Testordner o;
    std::filesystem::create_directories(o / "daten");
    const Pfad ort = o / "daten/journal.json";
    ASSERT_EQ(::mkfifo(ort.c_str(), 0600), 0);
    Journal journal(ort, 1000, QStringLiteral("test"));
    auto lesen = std::async(std::launch::async, [&] {
        try {
            journal.alle();
        } catch (const JournalUnlesbar&) {
            return true;
        }
        return false;
    });
    if (lesen.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the blocked reader go, so that the test ends.
        const int fd = ::open(ort.c_str(), O_WRONLY | O_NONBLOCK);
        ::close(fd);
        lesen.wait();
        FAIL() << "reading a FIFO journal blocked";
    }
    EXPECT_TRUE(lesen.get());

    const QDateTime jetzt(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
    const Pfad beiseite = journal.sichereUnlesbares(jetzt);
    EXPECT_EQ(beiseite, o / "daten/journal.json.unlesbar-2025-03-04-050607");
    struct stat st {};
    ASSERT_EQ(::lstat(beiseite.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(ort)));
    const Tausch t = knapp(nummer(1), Tausch::Phase::fertig, 1, std::nullopt);
    journal.schreibe(t);
    EXPECT_EQ(journal.alle().size(), 1u);
}

TEST(Journal, SchreibtNurWasEsWiederLesenKann) {
    Testordner o;
    Journal journal(o / "daten/journal.json", 1000, QStringLiteral("test"));
    const Tausch gut = knapp(nummer(1), Tausch::Phase::fertig, 1, std::nullopt);
    journal.schreibe(gut);
    const QByteArray vorher = liesDatei(journal.ort());

    Tausch relativ = knapp(nummer(2), Tausch::Phase::vorbereitet, 2, std::nullopt);
    relativ.original = "rel.jpg"; // would be written as "file://rel.jpg", which no reader takes
    Tausch ohneZeit = knapp(nummer(3), Tausch::Phase::vorbereitet, std::nan(""), std::nullopt);
    Tausch ohneId = knapp(QUuid(), Tausch::Phase::vorbereitet, 3, std::nullopt);
    for (const Tausch* t : {&relativ, &ohneZeit, &ohneId})
        EXPECT_THROW(journal.schreibe(*t), TauschUnspeicherbar);
    EXPECT_THROW(journal.aendere(gut.id, [](Tausch& t) { t.imPapierkorb = "korb/a.png"; }),
                 TauschUnspeicherbar);
    EXPECT_EQ(liesDatei(journal.ort()), vorher);
    Journal frisch(journal.ort(), 1000, QStringLiteral("test"));
    EXPECT_EQ(frisch.alle(), std::vector<Tausch>{gut});
    EXPECT_EQ(journal.alle(), std::vector<Tausch>{gut});
}

TEST(Journal, AenderungVonAussenWirdGesehen) {
    Testordner o;
    Journal journal(o / "daten/journal.json", 1000, QStringLiteral("test"));
    Journal anderer(journal.ort(), 1000, QStringLiteral("anderer"));
    const Tausch a = knapp(nummer(1), Tausch::Phase::fertig, 1, std::nullopt);
    const Tausch b = knapp(nummer(2), Tausch::Phase::fertig, 1, std::nullopt);
    journal.schreibe(a);
    struct stat vorher {};
    ASSERT_EQ(::stat(journal.ort().c_str(), &vorher), 0);

    // Another writer puts a file of the same size in its place and gives it the old modification time.
    anderer.entferne(a.id);
    anderer.schreibe(b);
    ASSERT_EQ(std::filesystem::file_size(journal.ort()), static_cast<std::uintmax_t>(vorher.st_size));
    const struct timespec zeiten[2] = {vorher.st_atim, vorher.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, journal.ort().c_str(), zeiten, 0), 0);
    EXPECT_EQ(journal.alle(), std::vector<Tausch>{b});

    // Changed in place, size and time put back.
    QByteArray text = liesDatei(journal.ort());
    text.replace(R"("zeit":1)", R"("zeit":7)");
    {
        std::fstream datei(journal.ort(), std::ios::in | std::ios::out | std::ios::binary);
        datei.write(text.constData(), text.size());
    }
    struct stat jetzt {};
    ASSERT_EQ(::stat(journal.ort().c_str(), &jetzt), 0);
    const struct timespec wieder[2] = {jetzt.st_atim, jetzt.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, journal.ort().c_str(), wieder, 0), 0);
    ASSERT_EQ(journal.alle().size(), 1u);
    EXPECT_EQ(journal.alle().front().zeit, 7.0);

    // Removing what still stands as seen, in one write; a record changed meanwhile stays.
    Tausch c = knapp(nummer(3), Tausch::Phase::fertig, 3, std::nullopt);
    journal.schreibe(c);
    Tausch gesehen = c;
    anderer.aendere(c.id, [](Tausch& t) { t.phase = Tausch::Phase::rueckgaengig; });
    journal.entferneUnveraenderte({journal.alle().front(), gesehen});
    ASSERT_EQ(journal.alle().size(), 1u);
    EXPECT_EQ(journal.alle().front().phase, Tausch::Phase::rueckgaengig);
}
