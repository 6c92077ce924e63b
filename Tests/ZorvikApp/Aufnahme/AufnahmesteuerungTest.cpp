// The capture controller on a real session, with the platform tools replaced by recorders of what the
// controller asks: the order of cover, crosshair, border, Escape and session, and every way a flow ends.

#include "../Aufnahmeauftraege/Aufnahmeaufbau.hpp"
#include "Aufnahme/Aufnahmesteuerung.hpp"
#include "Videofixtures.hpp"

#include <QDeadlineTimer>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::Aufnahmeaufbau;
using test::warteBis;

// The fixture tests hand the fake tools in w to an Aufnahme, start it and then play the user by
// calling the callback the fake chooser left in auswahl. The fakes append their names to ablauf,
// so one list shows the order in which the controller set things up and took them down. Several
// fakes answer from a timer or another thread, so a test waits with warteBis before it checks a
// late outcome. Tests that record call videoModus first, because the fake recorder copies a
// prepared film into the job's folder. The last test needs no fixture and drives
// Aufnahme::mitFrist alone.
struct Steuerung : testing::Test {
    // Declared before sitzung, which is made from it: members are built in this order and
    // destroyed in reverse, so the session goes before the setup it came from.
    Aufnahmeaufbau a;
    std::unique_ptr<Sitzung> sitzung = a.sitzung();
    std::vector<std::string> ablauf;
    // Empty until the controller opens the chooser. Calling it with nullopt is Escape, calling it
    // with a Wahl is a finished choice.
    std::function<void(std::optional<Wahl>)> auswahl;
    Aufnahme::Werkzeuge w;
    // Read when the fake's timer fires, not when the capture is asked for. Setting bildFehler
    // makes the capture fail.
    QImage bild;
    std::exception_ptr bildFehler;
    bool mikrofon = true;
    int mikrofonGefragt = 0;
    // The recorder's two callbacks, kept so that a test can report an error or the first picture
    // at a moment and from a thread of its choosing, even after the stop.
    std::function<void(std::exception_ptr)> videoFehler;
    std::function<void(Aufnahmeuhr)> videoLaeuft;
    // The recorder reports its first picture as soon as it starts, unless a test does it itself.
    bool laeuftSofort = true;
    std::function<void(std::exception_ptr)> videoFertig;
    // When set, stoppe counts the call but never answers, which leaves stoppFrist as the only way
    // for the stop to end.
    bool stoppHaengt = false;
    int gestoppt = 0;
    int abgebrochen = 0;
    int behalten = 0;
    // Written by videoModus. The fake recorder copies it, and with an empty path that copy throws.
    Pfad film;

    Steuerung() {
        w.waehle = [this](Aufnahmeart, std::function<void(std::optional<Wahl>)> weiter) {
            ablauf.push_back("waehle");
            auswahl = std::move(weiter);
        };
        // Shared by region and window captures. The answer comes on a later turn of the event
        // loop, so the controller has to get through a phase of waiting for its picture.
        const auto nimm = [this](Aufnahme::Bildfertig fertig) {
            ablauf.push_back("nimm");
            QTimer::singleShot(0, [this, fertig] { fertig(bild, bildFehler); });
        };
        w.nimmBereichAuf = [nimm](const QRect&, Aufnahme::Bildfertig fertig) { nimm(std::move(fertig)); };
        w.nimmFensterAuf = [nimm](const Fensterinfo&, Aufnahme::Bildfertig fertig) {
            nimm(std::move(fertig));
        };
        w.darfAufnehmen = [] { return true; };
        w.frageNachAufnahme = [] {};
        // Returns the action that takes the cover away again. As that action logs too, a missing,
        // early or doubled release shows up in ablauf; border and Escape work the same way.
        w.verdecke = [this] {
            ablauf.push_back("decke");
            return [this] { ablauf.push_back("decke weg"); };
        };
        // The question is counted at once and answered later. The answer is fixed when the
        // question is asked, so changing mikrofon afterwards does not affect it.
        w.darfMikrofon = [this](std::function<void(bool)> antwort) {
            ++mikrofonGefragt;
            QTimer::singleShot(0, [antwort, da = mikrofon] { antwort(da); });
        };
        w.zeigeRand = [this](const QRect&) {
            ablauf.push_back("rand");
            return [this] { ablauf.push_back("rand weg"); };
        };
        // Drops the action it is given; tests that press Escape themselves replace this tool
        // before they build the controller.
        w.fangeEsc = [this](std::function<void()>) {
            ablauf.push_back("esc");
            return [this] { ablauf.push_back("esc frei"); };
        };
        w.nimmVideoAuf = [this](const Wahl&, const Bildschirmvideoauftrag& auftrag,
                                std::function<void(std::exception_ptr)> fehler,
                                std::function<void(Aufnahmeuhr)> laeuft) {
            ablauf.push_back("video");
            videoFehler = fehler;
            videoLaeuft = laeuft;
            // The report comes from a foreign thread, yet the join makes it finish before this
            // function returns. The controller thus hears of the first picture before it holds the
            // LaufendesVideo.
            if (laeuftSofort)
                std::thread(laeuft, Aufnahmeuhr(Aufnahmeuhr::Uhr::now())).join();
            // Puts a real film where the recorder would have written, so the session has something
            // to finish after the stop. It throws if the target already exists.
            fs::copy_file(film, auftrag.aufnahme());
            LaufendesVideo v;
            v.stoppe = [this](std::function<void(std::exception_ptr)> fertig) {
                ++gestoppt;
                // Answers from a detached thread, possibly after stoppe has returned. The thread
                // holds its own copy of fertig and touches nothing of the fixture.
                if (!stoppHaengt)
                    std::thread([fertig] { fertig(nullptr); }).detach();
            };
            v.brichAb = [this] { ++abgebrochen; };
            // Unlike stoppe, this answers before it returns, so a quit need not wait for the event
            // loop.
            v.behalte = [this](std::function<void(std::exception_ptr)> fertig) {
                ++behalten;
                fertig(nullptr);
            };
            return v;
        };
        // Short, so that the tests in which a stop hangs end quickly; the ordinary fake stop
        // answers right away.
        w.stoppFrist = std::chrono::milliseconds(200);
    }

    // Call before starte: it stores mode, format and sound in the session's settings and makes the
    // film the fake recorder copies.
    void videoModus(const char* format, const char* ton) {
        a.ablage.einstellungen->setze(QStringLiteral("aufnahmeModus"), QStringLiteral("video"));
        a.ablage.einstellungen->setze(QStringLiteral("aufnahmeVideoFormat"), QString::fromLatin1(format));
        a.ablage.einstellungen->setze(QStringLiteral("aufnahmeTon"), QString::fromLatin1(ton));
        test::Filmwunsch wunsch;
        wunsch.extra = {"-qp", "0", "-preset", "ultrafast"};
        film = test::sdrFilm(a.ordner, "film.mp4", wunsch);
    }
};

TEST_F(Steuerung, EscapeImFadenkreuzHinterlaesstNichts) {
    Aufnahme aufnahme(*sitzung, w);
    aufnahme.starte(Aufnahmeart::auswahl);
    EXPECT_TRUE(aufnahme.laeuft());
    aufnahme.starte(Aufnahmeart::fenster); // dropped while the crosshair is open
    ASSERT_TRUE(auswahl);
    auswahl(std::nullopt);
    // Checked without waiting: a cancelled choice ends the flow within the callback itself.
    EXPECT_FALSE(aufnahme.laeuft());
    EXPECT_EQ(ablauf, (std::vector<std::string>{"decke", "waehle", "decke weg"}));
    EXPECT_TRUE(sitzung->alle().isEmpty());
    EXPECT_TRUE(a.meldungen.empty());
}

TEST_F(Steuerung, EinBereichWirdMitSeinerSkalaGesichert) {
    // The region of 101 × 51 points at a scale of 2 gives 202 × 102 pixels; saving halves that
    // back to 101 × 51.
    bild = QImage(202, 102, QImage::Format_RGB32);
    bild.fill(Qt::darkGreen);
    Aufnahme aufnahme(*sitzung, w);
    aufnahme.starte(Aufnahmeart::auswahl);
    auswahl(Wahl(QRect(10, 20, 101, 51)));
    ASSERT_TRUE(warteBis([&] { return !aufnahme.laeuft(); }));
    // The cover goes as soon as the picture is taken, before it is saved, and only once.
    EXPECT_EQ(ablauf, (std::vector<std::string>{"decke", "waehle", "nimm", "decke weg"}));
    ASSERT_EQ(sitzung->alle().size(), 1);
    const Eintrag e = sitzung->alle().front();
    ASSERT_TRUE(std::holds_alternative<zustand::Aufgenommen>(e.zustand)) << e.zeile().toStdString();
    ASSERT_TRUE(e.ergebnis);
    // Halved at a scale of 2, as any screenshot.
    EXPECT_EQ(QImage(pfadText(*e.ergebnis)).size(), QSize(101, 51));
    // rfind with position 0 looks only at the start, so the result is 0 exactly when the name
    // begins with this prefix.
    EXPECT_EQ(e.ergebnis->filename().native().rfind("Zorvik Auswahl ", 0), 0u);
}

TEST_F(Steuerung, EinFehlschlagDerAufnahmeVerwirftDenEintrag) {
    bildFehler = std::make_exception_ptr(std::runtime_error("weg"));
    Aufnahme aufnahme(*sitzung, w);
    aufnahme.starte(Aufnahmeart::fenster);
    auswahl(Wahl(Fensterinfo{7, QRect(0, 0, 1, 1), 42}));
    ASSERT_TRUE(warteBis([&] { return !aufnahme.laeuft(); }));
    EXPECT_TRUE(sitzung->alle().isEmpty());
    // The user sees only the general text; the reason carried by the exception, "weg", goes to the
    // log alone.
    EXPECT_EQ(a.hinweise(), std::vector<QString>{QStringLiteral("Aufnahme gescheitert")});
    EXPECT_EQ(a.protokoll, std::vector<QString>{QStringLiteral("Aufnahme gescheitert: weg")});
    EXPECT_EQ(ablauf.back(), "decke weg");
}

TEST_F(Steuerung, DasMikrofonZaehltNurBeiVideoMitMikrofon) {
    mikrofon = false;
    struct Fall {
        const char* format;
        const char* ton;
        bool gefragt;
    };
    // Only the last case may ask: a GIF has no sound even with "mikrofon" set, and the other two
    // videos don't use the microphone.
    for (const Fall& f : {Fall{"gif", "mikrofon", false}, Fall{"video", "system", false},
                          Fall{"video", "kein", false}, Fall{"video", "mikrofon", true}}) {
        a.ablage.einstellungen->setze(QStringLiteral("aufnahmeModus"), QStringLiteral("video"));
        a.ablage.einstellungen->setze(QStringLiteral("aufnahmeVideoFormat"), QString::fromLatin1(f.format));
        a.ablage.einstellungen->setze(QStringLiteral("aufnahmeTon"), QString::fromLatin1(f.ton));
        // The fixture is shared by all four passes, so counter, sequence and messages start afresh
        // in each.
        mikrofonGefragt = 0;
        ablauf.clear();
        a.meldungen.clear();
        Aufnahme aufnahme(*sitzung, w);
        aufnahme.starte(Aufnahmeart::auswahl);
        EXPECT_EQ(mikrofonGefragt, f.gefragt ? 1 : 0) << f.format << " " << f.ton;
        if (f.gefragt) {
            // The sound server answers later; a second request meanwhile is dropped.
            EXPECT_TRUE(aufnahme.laeuft());
            aufnahme.starte(Aufnahmeart::auswahl);
            EXPECT_EQ(mikrofonGefragt, 1);
            ASSERT_TRUE(warteBis([&] { return !aufnahme.laeuft(); }));
            // Refused before anything is shown.
            EXPECT_TRUE(ablauf.empty());
            EXPECT_EQ(a.hinweise(), std::vector<QString>{Aufnahme::mikrofonFehlt().text});
        } else {
            // Without the question the chooser is already open when starte returns. Cancelling it
            // ends the flow before the controller is destroyed.
            auswahl(std::nullopt);
        }
    }
}

TEST_F(Steuerung, EinBereichWirdAufgenommenBisEscape) {
    videoModus("video", "system");
    std::function<void()> esc;
    w.fangeEsc = [&](std::function<void()> aktion) {
        ablauf.push_back("esc");
        // Keeps the action, so that the test can press Escape itself, and more than once.
        esc = aktion;
        return [this] { ablauf.push_back("esc frei"); };
    };
    Aufnahme aufnahme(*sitzung, w);
    aufnahme.starte(Aufnahmeart::auswahl);
    auswahl(Wahl(QRect(0, 0, 320, 240)));
    ASSERT_TRUE(warteBis([&] { return sitzung->aufnahmeLaeuft(); }));
    ASSERT_TRUE(sitzung->stoppeVideo);
    ASSERT_TRUE(sitzung->brichVideoAb);
    aufnahme.starte(Aufnahmeart::auswahl); // dropped while recording
    esc();
    esc(); // a second press finds nothing to stop
    videoFehler(std::make_exception_ptr(std::runtime_error("zu spät"))); // after the stop: ignored
    ASSERT_TRUE(warteBis([&] { return !aufnahme.laeuft(); }));
    EXPECT_EQ(gestoppt, 1);
    EXPECT_EQ(abgebrochen, 0);
    // What was set up as cover, border, Escape is released in reverse: Escape, border, cover.
    EXPECT_EQ(ablauf, (std::vector<std::string>{"decke", "waehle", "rand", "esc", "video", "esc frei",
                                                "rand weg", "decke weg"}));
    ASSERT_EQ(a.alle<meldung::VideoFertig>().size(), 1u)
        << (a.protokoll.empty() ? "" : a.protokoll.back().toStdString());
    EXPECT_TRUE(fs::exists(a.alle<meldung::VideoFertig>().front().ergebnis.ziel));
    EXPECT_FALSE(sitzung->stoppeVideo);
    EXPECT_FALSE(sitzung->aufnahmeLaeuft());
}

TEST_F(Steuerung, EinFensterBekommtKeinenRandUndEinStromfehlerVerwirft) {
    videoModus("gif", "mikrofon");
    Aufnahme aufnahme(*sitzung, w);
    aufnahme.starte(Aufnahmeart::fenster);
    auswahl(Wahl(Fensterinfo{7, QRect(0, 0, 300, 200), 42}));
    // Copied while the recording is active, since the failure takes away both the active video and
    // its folder.
    const auto ordner = sitzung->aktivesVideo()->ordner;
    // The error arrives from the recorder's thread.
    std::thread([this] { videoFehler(std::make_exception_ptr(std::runtime_error("Strom weg"))); }).join();
    ASSERT_TRUE(warteBis([&] { return !aufnahme.laeuft(); }));
    EXPECT_FALSE(sitzung->stoppeVideo) << "nothing is left to stop";
    // A failed recording is aborted, not stopped: there is no film to finish.
    EXPECT_EQ(abgebrochen, 1);
    EXPECT_EQ(gestoppt, 0);
    EXPECT_EQ(ablauf, (std::vector<std::string>{"decke", "waehle", "esc", "video", "esc frei", "decke weg"}));
    EXPECT_EQ(a.hinweise(), std::vector<QString>{QStringLiteral("Aufnahme gescheitert")});
    EXPECT_EQ(a.protokoll, std::vector<QString>{QStringLiteral("Bildschirmvideo gescheitert: Strom weg")});
    EXPECT_FALSE(fs::exists(ordner));
    EXPECT_FALSE(sitzung->aufnahmeLaeuft());
}

TEST_F(Steuerung, EinStoppUeberDerFristVerwirftDieAufnahme) {
    videoModus("video", "kein");
    stoppHaengt = true;
    Aufnahme aufnahme(*sitzung, w);
    aufnahme.starte(Aufnahmeart::auswahl);
    auswahl(Wahl(QRect(0, 0, 320, 240)));
    ASSERT_TRUE(warteBis([&] { return bool(sitzung->stoppeVideo); }));
    sitzung->stoppeVideo();
    ASSERT_TRUE(warteBis([&] { return !aufnahme.laeuft(); }));
    // The stop is asked for once, its 200 ms pass without an answer, and only then is the
    // recording aborted.
    EXPECT_EQ(gestoppt, 1);
    EXPECT_EQ(abgebrochen, 1);
    EXPECT_EQ(a.hinweise(), std::vector<QString>{QStringLiteral("Aufnahme gescheitert")});
    EXPECT_TRUE(a.alle<meldung::VideoFertig>().empty());
}

TEST_F(Steuerung, DerStartEinerAufnahmeScheitert) {
    videoModus("video", "kein");
    w.nimmVideoAuf = [](const Wahl&, const Bildschirmvideoauftrag&, std::function<void(std::exception_ptr)>,
                        std::function<void(Aufnahmeuhr)>) -> LaufendesVideo {
        // Throws where a LaufendesVideo is expected, so the controller has nothing to stop or
        // abort and must undo its own preparations.
        throw std::runtime_error("kein Bildschirm");
    };
    Aufnahme aufnahme(*sitzung, w);
    aufnahme.starte(Aufnahmeart::auswahl);
    auswahl(Wahl(QRect(0, 0, 320, 240)));
    EXPECT_FALSE(aufnahme.laeuft());
    // Border and Escape are in place before the recorder is started, so a failed start has to
    // release them too. There is no "video" entry because this replacement logs nothing.
    EXPECT_EQ(ablauf, (std::vector<std::string>{"decke", "waehle", "rand", "esc", "esc frei", "rand weg",
                                                "decke weg"}));
    EXPECT_EQ(a.hinweise(), std::vector<QString>{QStringLiteral("Aufnahme gescheitert")});
    EXPECT_FALSE(sitzung->aktivesVideo());
    EXPECT_FALSE(sitzung->stoppeVideo);
}

// Stop is there as soon as the recording is started, before anything is recorded; the clock counts from the
// moment the recorder names as the film's first picture, once that is on disk. An Escape before that stops
// the recording as soon as it can, and a report that comes after the stop starts no clock.
TEST_F(Steuerung, StoppGibtEsSofortUndDieUhrZaehltAbDemErstenBild) {
    videoModus("video", "system");
    laeuftSofort = false;
    std::function<void()> esc;
    w.fangeEsc = [&](std::function<void()> aktion) {
        esc = aktion;
        return [] {};
    };
    // Lies 1234 ms in the past, so a controller that read the clock itself when the report arrived
    // would not match it.
    const Aufnahmeuhr beginn(Aufnahmeuhr::Uhr::now() - std::chrono::milliseconds(1234));
    for (const bool escVorher : {false, true}) {
        SCOPED_TRACE(escVorher ? "Escape vor dem ersten Bild" : "erstes Bild");
        a.meldungen.clear();
        gestoppt = 0;
        Aufnahme aufnahme(*sitzung, w);
        aufnahme.starte(Aufnahmeart::auswahl);
        auswahl(Wahl(QRect(0, 0, 320, 240)));
        ASSERT_EQ(a.alle<meldung::VideoLaeuft>().size(), 1u);
        EXPECT_FALSE(a.alle<meldung::VideoLaeuft>().front().seit.laeuft()) << "no clock before the film";
        EXPECT_TRUE(sitzung->stoppeVideo);
        EXPECT_TRUE(sitzung->aufnahmeLaeuft());
        if (escVorher)
            esc();
        // In the pass with the early Escape this report arrives after the stop; in the other it
        // starts the clock.
        std::thread(videoLaeuft, beginn).join();
        if (!escVorher) {
            ASSERT_TRUE(warteBis([&] { return a.alle<meldung::VideoLaeuft>().size() == 2; }));
            EXPECT_EQ(a.alle<meldung::VideoLaeuft>().back().seit, beginn);
            esc();
        }
        ASSERT_TRUE(warteBis([&] { return !aufnahme.laeuft(); }));
        // The first message comes at the start and has no clock, the second brings the clock.
        // After an early Escape the second must stay away.
        EXPECT_EQ(a.alle<meldung::VideoLaeuft>().size(), escVorher ? 1u : 2u);
        EXPECT_EQ(gestoppt, 1);
        EXPECT_EQ(a.alle<meldung::VideoFertig>().size(), 1u);
        EXPECT_FALSE(sitzung->aufnahmeLaeuft());
    }
}

// The application quits while a recording runs, or while its stop is still on its way: the recorder keeps
// what it took, its folder stays for the next start and nothing is shown as failed, also when the stop's
// deadline passes afterwards. A folder the recorder never wrote into goes.
TEST_F(Steuerung, BeendenBehaeltDieLaufendeAufnahme) {
    videoModus("video", "system");
    enum class Fall { laeuft, stoppHaengt, nichtsAufgenommen };
    bool vorherBehalten = false;
    for (const Fall fall : {Fall::laeuft, Fall::stoppHaengt, Fall::nichtsAufgenommen}) {
        SCOPED_TRACE(int(fall));
        a.meldungen.clear();
        // From the second pass on this plays the next start of the application over the same
        // folders. The assignment builds the new session before it destroys the old one.
        sitzung = a.sitzung();
        // The next start puts the recording the quit kept on the Desktop.
        if (vorherBehalten) {
            ASSERT_TRUE(warteBis([&] { return a.alle<meldung::VideoFertig>().size() == 1; }));
        }
        ablauf.clear();
        a.meldungen.clear();
        a.protokoll.clear();
        behalten = abgebrochen = gestoppt = 0;
        stoppHaengt = fall == Fall::stoppHaengt;
        vorherBehalten = fall != Fall::nichtsAufgenommen;
        Aufnahme aufnahme(*sitzung, w);
        aufnahme.starte(Aufnahmeart::auswahl);
        auswahl(Wahl(QRect(0, 0, 320, 240)));
        ASSERT_TRUE(warteBis([&] { return bool(sitzung->stoppeVideo); }));
        const Pfad ordner = sitzung->aktivesVideo()->ordner;
        // The fake recorder has already copied its film, so deleting it stands for a recorder that
        // never wrote.
        if (fall == Fall::nichtsAufgenommen)
            fs::remove(ordner / "Aufnahme.mp4");
        // Takes the function out of the session before calling it, so it stays alive even if the
        // stop clears the member while it runs.
        if (fall == Fall::stoppHaengt)
            std::exchange(sitzung->stoppeVideo, nullptr)();
        sitzung->beende();
        // Past the stop's deadline: a late outcome changes nothing.
        ASSERT_TRUE(warteBis([bis = QDeadlineTimer(3 * w.stoppFrist)] { return bis.hasExpired(); }));
        EXPECT_FALSE(aufnahme.laeuft());
        // The recorder is told to keep its film in all three cases, also when a stop has been
        // asked for and not answered.
        EXPECT_EQ(behalten, 1);
        EXPECT_EQ(abgebrochen, 0);
        EXPECT_EQ(gestoppt, fall == Fall::stoppHaengt ? 1 : 0);
        EXPECT_EQ(ablauf, (std::vector<std::string>{"decke", "waehle", "rand", "esc", "video", "esc frei",
                                                    "rand weg", "decke weg"}));
        EXPECT_TRUE(a.hinweise().empty());
        EXPECT_TRUE(a.protokoll.empty()) << a.protokoll.front().toStdString();
        EXPECT_TRUE(a.alle<meldung::VideoFertig>().empty());
        EXPECT_FALSE(sitzung->aktivesVideo());
        EXPECT_EQ(fs::exists(ordner / "Aufnahme.mp4"), fall != Fall::nichtsAufgenommen);
        EXPECT_EQ(fs::exists(ordner), fall != Fall::nichtsAufgenommen);
    }
}

TEST(Frist, DieErsteAntwortGilt) {
    std::vector<std::string> ausgaenge;
    // Turns each outcome into a word. Only rethrowing reveals the type behind an exception_ptr,
    // and Zeitgrenze must be caught before the catch-all, or a timeout would count as an ordinary
    // error.
    const auto merke = [&](std::exception_ptr f) {
        if (!f) {
            ausgaenge.push_back("fertig");
            return;
        }
        try {
            std::rethrow_exception(f);
        } catch (const Aufnahme::Zeitgrenze&) {
            ausgaenge.push_back("frist");
        } catch (...) {
            ausgaenge.push_back("fehler");
        }
    };
    Aufnahme::mitFrist(
        std::chrono::milliseconds(5000),
        [](auto fertig) { std::thread([fertig] { fertig(nullptr); }).detach(); }, merke);
    // Answers before mitFrist has returned, whereas the first call answers from another thread.
    Aufnahme::mitFrist(
        std::chrono::milliseconds(5000),
        [](auto fertig) { fertig(std::make_exception_ptr(std::runtime_error("x"))); }, merke);
    // Keeps the third job's callback without calling it, so its 20 ms run out and the timeout is
    // its first answer.
    std::function<void(std::exception_ptr)> spaet;
    Aufnahme::mitFrist(
        std::chrono::milliseconds(20), [&](auto fertig) { spaet = fertig; }, merke);
    ASSERT_TRUE(warteBis([&] { return ausgaenge.size() == 3; }));
    spaet(nullptr); // late work: dropped
    // Gives a late answer that was queued the chance to arrive; without this turn of the loop the
    // comparison could pass too early.
    QCoreApplication::processEvents();
    // The three outcomes arrive in no fixed order, so they are sorted before the comparison.
    std::sort(ausgaenge.begin(), ausgaenge.end());
    EXPECT_EQ(ausgaenge, (std::vector<std::string>{"fehler", "fertig", "frist"}));
}

} // namespace
} // namespace zorvik
