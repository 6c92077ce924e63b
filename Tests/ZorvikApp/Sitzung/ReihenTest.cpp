// The queue and its two lanes with fake file work that stops at gates: order, concurrency of the two
// lanes, pause and resume of videos, batches and their summary, and the wait for the first journal reload.

#include "Reihenaufbau.hpp"
#include "Shell/Sprache.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fcntl.h>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using namespace test;

// Gates and the recorded order are keyed by this last path part alone, so two files of the same
// name in different folders would share one gate.
std::string name(const Pfad& p) {
    return p.filename().string();
}

// Sets both fakes on the fixture. Call it before the session is built, because sitzung() copies
// the two functions into its setup and later changes to the fixture do not reach it. The fakes
// hold the gates by reference, so the gates must outlive the work; declaring them before the
// session ensures that, as the session is destroyed first.
void mitToren(Reihenaufbau& a, Tore& tore) {
    a.ersetze = [&tore](const Sitzung::Bildarbeit& w) -> Ersetzung {
        // Recording comes before blocking: a test that sees hatBegonnen() knows the work has been
        // entered and stays held until its gate opens.
        tore.beginne(name(w.datei));
        tore.warte(name(w.datei));
        // The fake writes nothing. The tests below see this result as the state SchonKomprimiert
        // with the text "Ergebnis nicht kleiner".
        return ersetzung::Belassen{ergebnis::NichtKleiner{64}};
    };
    // A pause or cancel asked for while the fake waits at its gate shows no effect until the gate
    // opens and the control is checked. Tests therefore call pausiere() first and open the gate
    // afterwards.
    a.ersetzeVideo = [&tore](const Sitzung::Videoarbeit& w) -> Ersetzung {
        tore.beginne(name(w.datei));
        tore.warte(name(w.datei));
        // The shrinker's safe point: parks here while paused, throws once cancelled.
        w.steuerung->pruefe();
        return ersetzung::Belassen{ergebnis::NichtKleiner{64}};
    };
}

// The order in which results were reported, taken from the collected messages. It can differ from
// tore.begonnen(), which holds the order in which work was entered.
std::vector<std::string> fertigReihenfolge(const Reihenaufbau& a) {
    std::vector<std::string> namen;
    for (const auto& f : a.alle<meldung::Fertig>())
        namen.push_back(name(f.eintrag.datei));
    return namen;
}

// False both for another state and for a file that is not in the list. The whole variant is
// compared, so a state that carries a text must match in the text too.
bool zustandIst(const Sitzung& s, const Pfad& datei, const Zustand& z) {
    const auto e = nachDatei(s, datei);
    return e && e->zustand == z;
}

// A folder is one entry until its turn comes; then its files take its place. List order, work
// order and summary order are three different things here, and each is checked on its own.
TEST(Reihen, RangfolgeUndOrdnerAnSeinemPlatz) {
    Reihenaufbau a;
    Tore tore;
    mitToren(a, tore);
    const Pfad bildA = a.datei("a.png");
    const Pfad ordner = a.ordner / "eingang/Ordner";
    a.datei("Ordner/Bild 10.png");
    a.datei("Ordner/Bild 2.png");
    // This file, the text file and the picture inside the hidden work folder must not turn up in
    // the orders expected below, while c.JPG counts despite its capital ending.
    a.datei("Ordner/.versteckt.png");
    a.datei("Ordner/notiz.txt");
    a.datei("Ordner/unter/c.JPG");
    a.datei("Ordner/.zorvik-ABC/kandidat.png");
    const Pfad bildB = a.datei("b.png");
    const Pfad bildE = a.datei("e.png");
    auto s = a.bereiteSitzung();

    s->lege({bildA, ordner, bildB}, false);
    ASSERT_EQ(s->alle().size(), 3);
    EXPECT_EQ(s->alle()[0].datei, bildA);
    EXPECT_EQ(s->alle()[1].datei, ordner);
    EXPECT_EQ(s->stapel()->gesamt, 3);
    // With a.png held at its gate the batch is certain to be running still, so e.png joins it
    // instead of opening a second one.
    ASSERT_TRUE(warteBis([&] { return tore.hatBegonnen("a.png"); }));
    s->lege({bildE}, false);
    // A later drop goes to the top of the list but to the end of the work: e.png is listed first
    // and begun last.
    EXPECT_EQ(s->alle()[0].datei, bildE);
    tore.oeffneAlle();
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));

    // Bild 2 comes before Bild 10 because numbers are compared by value; a plain text comparison
    // would put "10" first.
    EXPECT_EQ(tore.begonnen(),
              (std::vector<std::string>{"a.png", "Bild 2.png", "Bild 10.png", "c.JPG", "b.png", "e.png"}));
    // The folder's place in the list holds its files in natural order.
    QList<Pfad> liste;
    for (const auto& e : s->alle())
        liste << e.datei;
    EXPECT_EQ(liste, (QList<Pfad>{bildE, bildA, ordner / "Bild 2.png", ordner / "Bild 10.png",
                                  ordner / "unter/c.JPG", bildB}));
    const auto stapel = a.alle<meldung::StapelFertig>();
    // One batch covers both drops. Four entries were handed over; the folder gives way to its
    // three pictures, so the summary holds six.
    ASSERT_EQ(stapel.size(), 1u);
    QList<Pfad> zusammenfassung;
    for (const auto& e : stapel[0].eintraege)
        zusammenfassung << e.datei;
    // The summary does not follow the list: the files handed over directly come first, then those
    // found in the folder.
    EXPECT_EQ(zusammenfassung, (QList<Pfad>{bildA, bildB, bildE, ordner / "Bild 2.png",
                                            ordner / "Bild 10.png", ordner / "unter/c.JPG"}));
}

// The picture is handed over between two videos. It must not wait for the first one, while the
// second video must.
TEST(Reihen, BildUndVideoZugleichZweiVideosNacheinander) {
    Reihenaufbau a;
    Tore tore;
    mitToren(a, tore);
    const Pfad bild = a.datei("a.png");
    const Pfad v1 = a.datei("v1.mp4");
    const Pfad v2 = a.datei("v2.MOV");
    auto s = a.bereiteSitzung();

    s->lege({v1, bild, v2}, false);
    // Both lanes are in work at the same moment: neither gate is open yet.
    ASSERT_TRUE(warteBis([&] { return tore.hatBegonnen("a.png") && tore.hatBegonnen("v1.mp4"); }));
    EXPECT_TRUE(zustandIst(*s, bild, zustand::Laeuft{}));
    EXPECT_TRUE(zustandIst(*s, v1, zustand::Laeuft{}));
    EXPECT_TRUE(zustandIst(*s, v2, zustand::Wartet{}));
    EXPECT_EQ(nachDatei(*s, v1)->detail, QString::fromUtf8("Teilen \u00b7 H.264"));

    tore.oeffne("a.png");
    // Waiting for the picture's result before opening v1.mp4 fixes the order of the reports, which
    // two lanes would otherwise leave to chance.
    ASSERT_TRUE(
        warteBis([&] { return zustandIst(*s, bild, zustand::SchonKomprimiert{"Ergebnis nicht kleiner"}); }));
    // The picture lane has finished its file, yet v1.mp4 still holds the video lane, so v2.MOV may
    // not have begun.
    EXPECT_FALSE(tore.hatBegonnen("v2.MOV"));
    tore.oeffne("v1.mp4");
    ASSERT_TRUE(warteBis([&] { return tore.hatBegonnen("v2.MOV"); }));
    tore.oeffne("v2.MOV");
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    EXPECT_EQ(fertigReihenfolge(a), (std::vector<std::string>{"a.png", "v1.mp4", "v2.MOV"}));
}

TEST(Reihen, PauseGibtVideoreiheFreiFortgesetztesVideoGehtVor) {
    Reihenaufbau a;
    Tore tore;
    mitToren(a, tore);
    const Pfad v1 = a.datei("v1.mp4");
    const Pfad v2 = a.datei("v2.mp4");
    const Pfad v3 = a.datei("v3.mp4");
    auto s = a.bereiteSitzung();

    s->lege({v1, v2, v3}, false);
    ASSERT_TRUE(warteBis([&] { return tore.hatBegonnen("v1.mp4"); }));
    const QUuid id1 = nachDatei(*s, v1)->id;
    s->pausiere(id1);
    tore.oeffne("v1.mp4"); // it reaches its safe point and parks there
    // That v2.mp4 begins is the proof that the parked job gave up the video lane, although its
    // work has not returned.
    ASSERT_TRUE(warteBis([&] { return tore.hatBegonnen("v2.mp4"); }));
    EXPECT_TRUE(zustandIst(*s, v1, zustand::Pausiert{}));
    // A paused job is not counted in the batch: three videos less the paused one make 2, and
    // resuming brings the total back to 3.
    EXPECT_EQ(s->stapel()->gesamt, 2);

    // Opened in advance so that v3.mp4 runs through when its turn comes. From here v2.mp4 alone
    // holds up the lane.
    tore.oeffne("v3.mp4");
    // The lane is still taken by v2.mp4, so the resumed job waits, but at the head of the queue
    // and ahead of v3.mp4.
    s->setzeFort(id1);
    EXPECT_TRUE(zustandIst(*s, v1, zustand::Wartet{}));
    EXPECT_EQ(s->warteschlange().front().id, id1);
    EXPECT_EQ(s->stapel()->gesamt, 3);
    // Counted while v2.mp4 is still held at its gate. The number serves as an index below: the
    // first running message after this point must belong to the resumed job.
    const auto laeuftVorher = a.alle<meldung::Laeuft>().size();
    tore.oeffne("v2.mp4");
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));

    EXPECT_EQ(fertigReihenfolge(a), (std::vector<std::string>{"v2.mp4", "v1.mp4", "v3.mp4"}));
    // The resumed job went on in the work that started it: the shrinker was entered once for it.
    const auto begonnen = tore.begonnen();
    EXPECT_EQ(std::count(begonnen.begin(), begonnen.end(), "v1.mp4"), 1);
    const auto laeuft = a.alle<meldung::Laeuft>();
    ASSERT_GT(laeuft.size(), laeuftVorher);
    EXPECT_EQ(laeuft[laeuftVorher].eintrag.id, id1);
    // Leaving the batch for a pause and coming back must not split it, so a single summary is
    // expected.
    ASSERT_EQ(a.alle<meldung::StapelFertig>().size(), 1u);
}

// Cancelling a parked job must wake it so that it ends at its safe point. Its entry goes away
// without a result message and the file keeps its bytes.
TEST(Reihen, AbbruchWaehrendPause) {
    Reihenaufbau a;
    Tore tore;
    mitToren(a, tore);
    const QByteArray inhalt("ein video, unberuehrt");
    const Pfad v1 = a.datei("v1.mp4", inhalt);
    auto s = a.bereiteSitzung();

    s->lege({v1}, false);
    ASSERT_TRUE(warteBis([&] { return tore.hatBegonnen("v1.mp4"); }));
    const QUuid id = nachDatei(*s, v1)->id;
    s->pausiere(id);
    tore.oeffne("v1.mp4");
    ASSERT_TRUE(warteBis([&] { return zustandIst(*s, v1, zustand::Pausiert{}); }));
    // The lane let go of the paused job, so the batch ended; the living job keeps its path in the batch.
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    s->lege({v1}, false);
    // The paused entry still claims the path, so the second drop adds nothing.
    EXPECT_EQ(s->alle().size(), 1);

    s->brichAb(id);
    // The entry goes once the job has ended, so the test has to wait here instead of checking
    // right after brichAb().
    ASSERT_TRUE(warteBis([&] { return s->alle().isEmpty(); }));
    EXPECT_EQ(liesDatei(v1), inhalt);
    EXPECT_TRUE(a.alle<meldung::Fertig>().empty());
    EXPECT_TRUE(a.alle<meldung::StapelFertig>().empty());
    // Its path is free again.
    s->lege({v1}, false);
    EXPECT_EQ(s->alle().size(), 1);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
}

// A summary needs more than one file that got a result. In the third case two files are handed
// over and one vanishes, which leaves one result and no summary.
TEST(Reihen, EineZusammenfassungJeStapelMitMehrAlsEinerDatei) {
    struct Fall {
        const char* name;
        int dateien;
        bool zweiteVerschwindet;
        bool zusammenfassung;
    };
    for (const Fall fall : {Fall{"eine Datei", 1, false, false}, Fall{"zwei Dateien", 2, false, true},
                            Fall{"zwei, eine verschwindet", 2, true, false}}) {
        SCOPED_TRACE(fall.name);
        Reihenaufbau a;
        Tore tore;
        mitToren(a, tore);
        QList<Pfad> dateien;
        for (int i = 0; i < fall.dateien; ++i)
            dateien << a.datei("d" + std::to_string(i) + ".png");
        auto s = a.bereiteSitzung();
        s->lege(dateien, false);
        ASSERT_TRUE(warteBis([&] { return tore.hatBegonnen("d0.png"); }));
        // d0.png holds the picture lane, so d1.png is still waiting when it is deleted and is
        // found missing at its turn.
        if (fall.zweiteVerschwindet)
            std::filesystem::remove(dateien[1]);
        tore.oeffneAlle();
        ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
        EXPECT_EQ(a.alle<meldung::StapelFertig>().size(), fall.zusammenfassung ? 1u : 0u);
        if (fall.zusammenfassung) {
            EXPECT_EQ(a.alle<meldung::StapelFertig>()[0].eintraege, s->alle());
        }
        if (fall.zweiteVerschwindet) {
            // It left the list without an event, and its journal record is no longer protected.
            EXPECT_FALSE(nachDatei(*s, dateien[1]));
            EXPECT_EQ(a.alle<meldung::Fertig>().size(), 1u);
        }
    }
}

// Covers a duplicate within one call, written with an extra "." in the path, and a duplicate in a
// second call while the batch is running. Both must fall to the one existing entry.
TEST(Reihen, DieselbeDateiZweimalImStapelEinmal) {
    Reihenaufbau a;
    Tore tore;
    mitToren(a, tore);
    const Pfad bild = a.datei("a.png");
    auto s = a.bereiteSitzung();
    s->lege({bild, bild.parent_path() / "." / "a.png"}, false);
    s->lege({bild}, false);
    EXPECT_EQ(s->alle().size(), 1);
    EXPECT_EQ(s->stapel()->gesamt, 1);
    tore.oeffneAlle();
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    // After its batch the same file is a new entry.
    s->lege({bild}, false);
    EXPECT_EQ(s->alle().size(), 2);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    EXPECT_EQ(a.alle<meldung::Fertig>().size(), 2u);
}

TEST(Reihen, DateienVorDemErstenJournalLaden) {
    Reihenaufbau a;
    // A counter that gives events increasing numbers; 0 in the two marks means "has not happened".
    // The mark for the work is atomic because the fake runs on a worker thread.
    std::atomic<int> takt{0};
    std::atomic<int> arbeitBegann{0};
    a.ersetze = [&](const Sitzung::Bildarbeit&) -> Ersetzung {
        arbeitBegann = ++takt;
        return ersetzung::Belassen{ergebnis::NichtKleiner{64}};
    };
    const Pfad bild = a.datei("a.png");
    // Another process holds the journal: the first reload and its recovery cannot finish yet.
    const int sperre = ::open(a.ablage.journal->sperrdatei().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(sperre, 0);
    ASSERT_EQ(::flock(sperre, LOCK_EX), 0);
    // bereiteSitzung() would be wrong here: it waits for the first reload, which cannot finish
    // while the lock is held.
    auto s = a.sitzung();
    ASSERT_TRUE(s->bereit());
    int bereitFertig = 0;
    s->bereit()->dann([&] { bereitFertig = ++takt; });

    s->lege({bild}, false);
    ASSERT_EQ(s->alle().size(), 1);
    EXPECT_TRUE(zustandIst(*s, bild, zustand::Wartet{}));
    // There is no condition to wait for when nothing should happen, so a few rounds of the event
    // loop give the session the chance to start the work too early.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(arbeitBegann, 0);
    EXPECT_TRUE(zustandIst(*s, bild, zustand::Wartet{}));

    ::close(sperre);
    // The work needs only the recovery of swaps left half done; the rest of the reload may end later.
    ASSERT_TRUE(warteBis([&] { return ruhig(*s) && bereitFertig > 0; }));
    EXPECT_GT(arbeitBegann.load(), 0);
}

// Priority is read from inside the fake work, on the thread that would do the real job, and
// compared with that of the test's own thread.
TEST(Reihen, AutomatikArbeitetMitNiedrigerPrioritaet) {
    Reihenaufbau a;
    std::mutex m;
    std::map<std::string, std::pair<int, std::optional<Werkzeug::Dienstguete>>> gesehen;
    a.ersetze = [&](const Sitzung::Bildarbeit& w) -> Ersetzung {
        // On Linux the nice value belongs to the thread, so the thread's id is passed; the process
        // id would give the value of the main thread.
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
        std::lock_guard lock(m);
        gesehen[name(w.datei)] = {nice, Werkzeug::dienstguete()};
        return ersetzung::Belassen{ergebnis::NichtKleiner{64}};
    };
    const int basis = ::getpriority(PRIO_PROCESS, 0);
    const Pfad auto_ = a.datei("automatik.png");
    const Pfad hand = a.datei("hand.png");
    auto s = a.bereiteSitzung();
    s->lege({auto_}, true);
    s->lege({hand}, false);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    // The nice value is raised to at least 10 but never lowered: a base of 0 gives 10, a base of
    // 15 stays 15.
    EXPECT_EQ(gesehen["automatik.png"].first, std::max(basis, 10));
    EXPECT_EQ(gesehen["automatik.png"].second, Werkzeug::Dienstguete::utility);
    // Work asked for by hand keeps the base value and has no service class set, even with an
    // automatic job in the same session.
    EXPECT_EQ(gesehen["hand.png"].first, basis);
    EXPECT_EQ(gesehen["hand.png"].second, std::nullopt);
}

} // namespace
} // namespace zorvik

namespace zorvik {
namespace {

// Ending the session has to reach two kinds of job at once: v1.mp4 parked in a pause and v2.mp4 in
// the middle of its work.
TEST(Reihen, BeendeBrichtLaufendeUndPausierteVideosAb) {
    Reihenaufbau a;
    Tore tore;
    mitToren(a, tore);
    const Pfad arbeitsordner = a.ordner / "eingang/.zorvik-arbeit";
    // The gated fake is copied before the member is replaced, and the copy is captured by value.
    // Calling a.ersetzeVideo from inside the new function would call itself without end.
    auto fake = a.ersetzeVideo;
    a.ersetzeVideo = [&, fake](const Sitzung::Videoarbeit& w) {
        std::filesystem::create_directories(arbeitsordner / name(w.datei));
        // Naming the folder to the control is what lets beende() find and remove it while the work
        // is still held up.
        w.steuerung->setzeArbeitsordner(arbeitsordner / name(w.datei));
        return fake(w);
    };
    const Pfad v1 = a.datei("v1.mp4");
    const Pfad v2 = a.datei("v2.mp4");
    auto s = a.bereiteSitzung();
    s->lege({v1, v2}, false);
    ASSERT_TRUE(warteBis([&] { return tore.hatBegonnen("v1.mp4"); }));
    s->pausiere(nachDatei(*s, v1)->id);
    tore.oeffne("v1.mp4");
    ASSERT_TRUE(warteBis([&] { return tore.hatBegonnen("v2.mp4"); }));
    bool abgebrochen = false;
    s->brichVideoAb = [&] { abgebrochen = true; };
    s->stoppeVideo = [] {};

    s->beende();
    EXPECT_TRUE(abgebrochen);
    EXPECT_FALSE(s->brichVideoAb);
    EXPECT_FALSE(s->stoppeVideo);
    // Both work folders are gone at once; the jobs end as cancelled without touching their files.
    EXPECT_FALSE(std::filesystem::exists(arbeitsordner / "v1.mp4"));
    EXPECT_FALSE(std::filesystem::exists(arbeitsordner / "v2.mp4"));
    // The gates open after the folder checks, so those checks show that beende() did not wait for
    // v2.mp4, whose work was still blocked. Once let go, it meets the cancel at its safe point.
    tore.oeffneAlle();
    ASSERT_TRUE(warteBis([&] { return s->alle().isEmpty() && ruhig(*s); }));
    EXPECT_TRUE(a.alle<meldung::Fertig>().empty());
}

} // namespace
} // namespace zorvik

namespace zorvik {
namespace {

// Calls the folder listing directly, without a session. It yields no value for something that is
// not a real folder, and otherwise the files found plus a list of errors.
TEST(Reihen, OrdnerlisteOhnePapierkorbVerknuepfungenUndVersteckte) {
    Testordner o;
    const Pfad ordner = o / "home";
    o.schreibe("home/b 1.PNG", "x");
    o.schreibe("home/B 01b.png", "x");
    o.schreibe("home/.local/share/Trash/files/weg.png", "x");
    o.schreibe("home/Trash/files/eigener.png", "x");
    o.schreibe("home/.Trash-0/files/weg.png", "x");
    o.schreibe("home/film.mp4", "x");
    // Following this link would list the same picture twice; following the next one would list the
    // files under Trash a second time.
    std::filesystem::create_symlink(ordner / "b 1.PNG", ordner / "verweis.png");
    std::filesystem::create_directory_symlink(o / "home/Trash", ordner / "verweisordner");
    // A folder whose name ends like a picture must not be taken for one.
    std::filesystem::create_directory(ordner / "ordner.jpg");
    const auto inhalt = Sitzung::inhalt(ordner);
    ASSERT_TRUE(inhalt);
    // The desktop's Trash stays out; a folder merely called Trash is the user's.
    EXPECT_EQ(inhalt->dateien, (QList<Pfad>{ordner / "b 1.PNG", ordner / "B 01b.png", ordner / "film.mp4",
                                            ordner / "Trash/files/eigener.png"}));
    EXPECT_TRUE(inhalt->fehler.isEmpty());
    EXPECT_FALSE(Sitzung::inhalt(ordner / "b 1.PNG"));
    EXPECT_FALSE(Sitzung::inhalt(ordner / "fehlt"));
    // Nor is a link to a folder entered when it is handed over itself.
    EXPECT_FALSE(Sitzung::inhalt(ordner / "verweisordner"));
}

// The folder's one picture is already in the batch and its other file is no picture, so expanding
// it yields nothing new and its entry must go.
TEST(Reihen, OrdnerNurMitBekanntenDateienVerschwindet) {
    Reihenaufbau a;
    Tore tore;
    mitToren(a, tore);
    const Pfad bild = a.datei("Ordner/a.png");
    a.datei("Ordner/notiz.txt");
    const Pfad zweites = a.datei("b.png");
    auto s = a.bereiteSitzung();
    s->lege({bild, a.ordner / "eingang/Ordner", zweites}, false);
    EXPECT_EQ(s->stapel()->gesamt, 3);
    ASSERT_TRUE(warteBis([&] { return tore.hatBegonnen("a.png"); }));
    tore.oeffne("a.png");
    // The folder stands before b.png in the queue, so once b.png begins the folder has been dealt
    // with and the checks below are stable.
    ASSERT_TRUE(warteBis([&] { return tore.hatBegonnen("b.png"); }));
    EXPECT_FALSE(nachDatei(*s, a.ordner / "eingang/Ordner"));
    EXPECT_EQ(s->alle().size(), 2);
    // Three entries less the folder that vanished.
    EXPECT_EQ(s->stapel()->gesamt, 2);
    tore.oeffneAlle();
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
}

// The open dialog returns a folder and a file chosen together; the folder expands as a dropped one does.
TEST(Reihen, WaehleNimmtOrdnerUndDateienZugleich) {
    Reihenaufbau a;
    Tore tore;
    mitToren(a, tore);
    // Which files arrive is all that matters here, so no work needs to be held up.
    tore.oeffneAlle();
    const Pfad innen2 = a.datei("Ordner/Innen 2.png");
    const Pfad innen10 = a.datei("Ordner/Innen 10.png");
    a.datei("Ordner/notiz.txt");
    const Pfad einzeln = a.datei("Einzeln.png");
    // Lies beside the chosen items and must not appear in the result.
    a.datei("Anderes.png");
    auto s = a.bereiteSitzung();

    bool bedient = false;
    bool bliebOffen = false;
    // waehle() does not return until the dialog closes, so the handling is queued beforehand and
    // runs in the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // If no such dialog is the active modal window, bedient stays false and the assertion
        // after waehle() reports it.
        if (!dialog)
            return;
        bedient = true;
        // The names typed below carry no path, so the dialog must already stand in the folder that
        // holds them.
        dialog->setDirectory(pfadText(a.ordner / "eingang"));
        // Both chosen at once, as the dialog writes a multiple choice into its name field.
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
            ->setText(QStringLiteral("\"Ordner\" \"Einzeln.png\""));
        // As the user sees it, a folder among the choice.
        QCoreApplication::processEvents();
        // The picture is written beside the test program, not in the test folder, so it remains
        // after the run.
        const QString bilder = QCoreApplication::applicationDirPath() + QStringLiteral("/sitzung-bilder");
        QDir().mkpath(bilder);
        EXPECT_TRUE(dialog->grab().save(bilder + QStringLiteral("/waehle.png")));
        // The button is looked up by its role because its text is translated.
        for (QAbstractButton* knopf : dialog->findChild<QDialogButtonBox*>()->buttons())
            if (dialog->findChild<QDialogButtonBox*>()->buttonRole(knopf) == QDialogButtonBox::AcceptRole) {
                EXPECT_EQ(knopf->text(), t(QStringLiteral("Verkleinern")));
                knopf->click();
            }
        // A dialog that went into the folder instead of returning it is still open.
        if (dialog->isVisible()) {
            bliebOffen = true;
            // Without this the dialog would stay open and waehle() would not come back.
            dialog->reject();
        }
    });
    s->waehle();
    ASSERT_TRUE(bedient);
    EXPECT_FALSE(bliebOffen);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    QList<Pfad> gelegt;
    for (const auto& e : s->alle())
        gelegt << e.datei;
    // Sorted to make the check independent of list order. Paths compare as plain text, so "Innen
    // 10" stands before "Innen 2" here, unlike in the natural order.
    std::sort(gelegt.begin(), gelegt.end());
    EXPECT_EQ(gelegt, (QList<Pfad>{einzeln, innen10, innen2}));
}

} // namespace
} // namespace zorvik
