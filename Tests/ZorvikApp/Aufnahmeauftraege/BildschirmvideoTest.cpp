// Finishing screen recordings through the session on ffmpeg-made recordings: GIF and video, the shared
// numbering on the Desktop, what stays when something fails, the quit, and the clean-up at start.

#include "Aufnahmeaufbau.hpp"
#include "Bildschirmvideo/Bildschirmvideo.hpp"
#include "Island/Inhalte.hpp"
#include "Kodierfixtures.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Tausch.hpp"
#include "Videofixtures.hpp"

#include <QImage>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::Aufnahmeaufbau;
using test::warte;

std::set<std::string> namen(const Pfad& ordner) {
    std::set<std::string> alle;
    if (fs::exists(ordner))
        for (const auto& e : fs::directory_iterator(ordner))
            alle.insert(e.path().filename().native());
    return alle;
}

struct Video : testing::Test {
    Aufnahmeaufbau a;
    Pfad vorlage;

    void SetUp() override {
        test::Filmwunsch wunsch;
        wunsch.breite = 320;
        wunsch.hoehe = 240;
        wunsch.extra = {"-qp", "0", "-preset", "ultrafast"}; // lossless: the shrinker surely gains
        vorlage = test::sdrFilm(a.ordner, "vorlage.mp4", wunsch);
    }
    Bildschirmvideoauftrag beginne(Sitzung& sitzung, const char* format) {
        a.ablage.einstellungen->setze(QStringLiteral("aufnahmeVideoFormat"), QString::fromLatin1(format));
        Bildschirmvideoauftrag auftrag = sitzung.beginneVideo();
        fs::copy_file(vorlage, auftrag.aufnahme());
        return auftrag;
    }
    Pfad bildschirmvideos() const { return a.ablage.journalOrt.parent_path() / "bildschirmvideos"; }
};

TEST_F(Video, GifUndVideoTeilenSichDieNummernAufDemSchreibtisch) {
    auto sitzung = a.sitzung();
    a.ordner.schreibe("home/Desktop/Bildschirmaufnahme 1.mp4", "schon da");

    const auto gif = beginne(*sitzung, "gif");
    EXPECT_EQ(gif.ordner.parent_path(), bildschirmvideos());
    EXPECT_EQ(sitzung->aktivesVideo()->ordner, gif.ordner);
    sitzung->zeigeVideoLauf([] {});
    EXPECT_TRUE(sitzung->aufnahmeLaeuft());
    ASSERT_TRUE(warte(sitzung->schliesseVideoAb(gif)));

    auto fertig = a.alle<meldung::VideoFertig>();
    ASSERT_EQ(fertig.size(), 1u) << (a.protokoll.empty() ? "" : a.protokoll.back().toStdString());
    const Videoergebnis g = fertig[0].ergebnis;
    EXPECT_EQ(g.ziel, a.schreibtisch / "Bildschirmaufnahme 2.gif");
    EXPECT_EQ(g.format, Videoformat::gif);
    EXPECT_NEAR(g.dauer, 1.0, 0.05);
    EXPECT_EQ(g.vorher, g.nachher);
    EXPECT_EQ(g.nachher, std::int64_t(fs::file_size(g.ziel)));
    EXPECT_EQ(ergebnisMarkeWert(g.ziel), QStringLiteral("1"));
    EXPECT_FALSE(fs::exists(gif.ordner));
    EXPECT_FALSE(sitzung->aktivesVideo());
    EXPECT_FALSE(sitzung->aufnahmeLaeuft());

    const auto video = beginne(*sitzung, "video");
    ASSERT_TRUE(warte(sitzung->schliesseVideoAb(video)));
    fertig = a.alle<meldung::VideoFertig>();
    ASSERT_EQ(fertig.size(), 2u) << (a.protokoll.empty() ? "" : a.protokoll.back().toStdString());
    const Videoergebnis v = fertig[1].ergebnis;
    EXPECT_EQ(v.ziel, a.schreibtisch / "Bildschirmaufnahme 3.mp4");
    EXPECT_EQ(v.format, Videoformat::video);
    EXPECT_EQ(v.vorher, std::int64_t(fs::file_size(vorlage)));
    EXPECT_LT(v.nachher, v.vorher);
    EXPECT_EQ(v.nachher, std::int64_t(fs::file_size(v.ziel)));
    EXPECT_FALSE(fs::exists(video.ordner));

    EXPECT_TRUE(sitzung->alle().isEmpty()) << "Aufnahmen kommen nicht in die Liste";
    EXPECT_EQ(sitzung->heute().fertig, 0);
    EXPECT_TRUE(a.protokoll.empty());
}

TEST_F(Video, EineAufnahmeDerenVerkleinerungScheitertBleibtErhalten) {
    auto sitzung = a.sitzung({}, [](const Sitzung::Videokernauftrag&) -> Sitzung::Groessen {
        throw ZorvikFehler(ZorvikFehler::ZielgroesseNichtErreicht{});
    });
    const auto auftrag = beginne(*sitzung, "video");
    ASSERT_TRUE(warte(sitzung->schliesseVideoAb(auftrag)));

    EXPECT_TRUE(fs::exists(auftrag.aufnahme()));
    EXPECT_TRUE(namen(a.schreibtisch).empty());
    ASSERT_EQ(a.protokoll.size(), 2u);
    EXPECT_TRUE(a.protokoll[0].contains(pfadText(auftrag.aufnahme()))) << a.protokoll[0].toStdString();
    EXPECT_TRUE(a.protokoll[1].startsWith(QStringLiteral("Bildschirmvideo nicht gesichert: ")));
    EXPECT_EQ(a.hinweise(), std::vector<QString>{QStringLiteral("Aufnahme nicht gesichert")});
    // The note leads to the folder the recording stays in.
    const auto knopf = a.alle<meldung::Hinweis>().back().hinweis.knopf;
    ASSERT_TRUE(knopf);
    EXPECT_EQ(knopf->titel, QStringLiteral("Im Ordner zeigen"));
    EXPECT_EQ(knopf->ziel, QUrl::fromLocalFile(pfadText(auftrag.ordner)));
    EXPECT_FALSE(sitzung->aktivesVideo());
}

// A fresh home without a Desktop folder: it is made, and the still and the recording land in it.
TEST_F(Video, OhneSchreibtischOrdnerWirdErAngelegt) {
    for (const char* format : {"video", "gif"}) {
        SCOPED_TRACE(format);
        fs::remove_all(a.schreibtisch);
        auto sitzung = a.sitzung();
        const auto auftrag = beginne(*sitzung, format);
        ASSERT_TRUE(warte(sitzung->schliesseVideoAb(auftrag)));
        const auto fertig = a.alle<meldung::VideoFertig>();
        ASSERT_FALSE(fertig.empty()) << (a.protokoll.empty() ? "" : a.protokoll.back().toStdString());
        EXPECT_EQ(fertig.back().ergebnis.ziel.parent_path(), a.schreibtisch);
        EXPECT_TRUE(fs::is_regular_file(fertig.back().ergebnis.ziel));

        fs::remove_all(a.schreibtisch);
        const QUuid id = sitzung->beginneAufnahme(Aufnahmeart::fenster);
        QImage bild(64, 48, QImage::Format_RGB32);
        bild.fill(Qt::darkCyan);
        ASSERT_TRUE(warte(sitzung->schliesseAufnahmeAb(id, bild, 1.0)));
        const auto e = sitzung->eintrag(id);
        ASSERT_TRUE(e);
        EXPECT_TRUE(std::holds_alternative<zustand::Aufgenommen>(e->zustand)) << e->zeile().toStdString();
        ASSERT_TRUE(e->ergebnis);
        EXPECT_EQ(e->ergebnis->parent_path(), a.schreibtisch);
        EXPECT_TRUE(fs::is_regular_file(*e->ergebnis));
    }
    EXPECT_TRUE(a.hinweise().empty());
}

// The Desktop cannot take the recording: read-only, or a file lies where the folder should be made. It
// stays in its work folder, the note says so and where, and leads there; so does every start while the
// Desktop stays shut, and the first start after it opens puts the recording there.
TEST_F(Video, OhneBeschreibbarenSchreibtischBleibtDieAufnahmeImArbeitsordner) {
    for (const bool nurLesbar : {true, false}) {
        const char* format = nurLesbar ? "video" : "gif";
        SCOPED_TRACE(nurLesbar ? "nur lesbar, Video" : "nicht anlegbar, GIF");
        a.meldungen.clear();
        a.protokoll.clear();
        if (!a.sperreSchreibtisch(nurLesbar))
            continue;
        const Pfad datei = nurLesbar ? Pfad("Aufnahme.mp4") : Pfad("Aufnahme.gif");
        Bildschirmvideoauftrag auftrag;
        {
            auto sitzung = a.sitzung();
            auftrag = beginne(*sitzung, format);
            ASSERT_TRUE(warte(sitzung->schliesseVideoAb(auftrag)));
        }
        EXPECT_TRUE(fs::exists(auftrag.ordner / datei));
        ASSERT_EQ(a.protokoll.size(), 2u);
        EXPECT_TRUE(a.protokoll[0].startsWith(
            QStringLiteral("Bildschirmvideo nicht auf den Schreibtisch gelegt, bleibt unter ") +
            pfadText(auftrag.ordner / datei)))
            << a.protokoll[0].toStdString();
        const Hinweis erwartet{QStringLiteral("Aufnahme behalten in ") + pfadText(bildschirmvideos()),
                               QStringLiteral("Schreibtisch nicht beschreibbar: ~/Desktop"),
                               Hinweis::Knopf{QStringLiteral("Im Ordner zeigen"),
                                              QUrl::fromLocalFile(pfadText(auftrag.ordner))}};
        ASSERT_EQ(a.alle<meldung::Hinweis>().size(), 1u);
        EXPECT_EQ(a.alle<meldung::Hinweis>()[0].hinweis, erwartet);

        {
            auto sitzung = a.sitzung();
            ASSERT_TRUE(warte(sitzung->nachgeholt()));
        }
        ASSERT_EQ(a.alle<meldung::Hinweis>().size(), 2u);
        EXPECT_EQ(a.alle<meldung::Hinweis>()[1].hinweis, erwartet);
        EXPECT_TRUE(fs::exists(auftrag.ordner / datei));

        a.sperre.reset();
        fs::remove_all(a.schreibtisch);
        auto sitzung = a.sitzung();
        ASSERT_TRUE(warte(sitzung->nachgeholt()));
        ASSERT_EQ(a.alle<meldung::VideoFertig>().size(), 1u)
            << (a.protokoll.empty() ? "" : a.protokoll.back().toStdString());
        EXPECT_EQ(a.alle<meldung::VideoFertig>()[0].ergebnis.ziel.parent_path(), a.schreibtisch);
        EXPECT_FALSE(fs::exists(auftrag.ordner));
    }
}

TEST_F(Video, EinGifDasNichtEntstehtRaeumtDenArbeitsordnerAuf) {
    auto sitzung = a.sitzung();
    a.ablage.einstellungen->setze(QStringLiteral("aufnahmeVideoFormat"), QStringLiteral("gif"));
    const auto auftrag = sitzung->beginneVideo();
    a.ordner.schreibe(fs::relative(auftrag.aufnahme(), a.ordner.pfad()).native(), QByteArray(3000, 'x'));
    ASSERT_TRUE(warte(sitzung->schliesseVideoAb(auftrag)));
    EXPECT_FALSE(fs::exists(auftrag.ordner));
    EXPECT_EQ(a.protokoll.size(), 1u);
    EXPECT_EQ(a.hinweise(), std::vector<QString>{QStringLiteral("Aufnahme nicht gesichert")});
    EXPECT_FALSE(a.alle<meldung::Hinweis>().back().hinweis.knopf) << "nothing is left to show";
}

TEST_F(Video, EinBildschirmfotoWaehrendDerAufnahmeLaesstSieLaufen) {
    auto sitzung = a.sitzung();
    const auto auftrag = beginne(*sitzung, "video");
    sitzung->zeigeVideoLauf([] {});
    const QUuid id = sitzung->beginneAufnahme(Aufnahmeart::auswahl);
    QImage bild(40, 30, QImage::Format_RGB32);
    bild.fill(Qt::darkCyan);
    ASSERT_TRUE(warte(sitzung->schliesseAufnahmeAb(id, bild, 1.0)));
    EXPECT_TRUE(sitzung->aufnahmeLaeuft());
    const QUuid verworfen = sitzung->beginneAufnahme(Aufnahmeart::fenster);
    sitzung->verwirfAufnahme(verworfen);
    EXPECT_TRUE(sitzung->aufnahmeLaeuft());

    ASSERT_TRUE(warte(sitzung->schliesseVideoAb(auftrag)));
    EXPECT_FALSE(sitzung->aufnahmeLaeuft());
}

// Stop, clicked in the island or the tray, shows the film being finished at once: the recorder takes its
// time to close the film, the clock and Stop must not go on meanwhile.
TEST_F(Video, StoppZeigtSofortDasFertigmachen) {
    auto sitzung = a.sitzung();
    const auto auftrag = beginne(*sitzung, "video");
    int gestoppt = 0;
    sitzung->zeigeVideoLauf([&] { ++gestoppt; });
    ASSERT_TRUE(std::holds_alternative<meldung::VideoLaeuft>(a.meldungen.back()));
    const std::size_t vorher = a.meldungen.size();
    stoppeVideo(*sitzung);
    EXPECT_EQ(gestoppt, 1);
    ASSERT_EQ(a.meldungen.size(), vorher + 2);
    EXPECT_TRUE(std::holds_alternative<meldung::VideoEnde>(a.meldungen[vorher]));
    const auto* laeuft = std::get_if<meldung::Laeuft>(&a.meldungen[vorher + 1]);
    ASSERT_TRUE(laeuft);
    EXPECT_EQ(laeuft->eintrag.datei, auftrag.aufnahme());
    EXPECT_TRUE(std::holds_alternative<zustand::Laeuft>(laeuft->eintrag.zustand));
    stoppeVideo(*sitzung);
    EXPECT_EQ(gestoppt, 1) << "a second click stops nothing";
    EXPECT_EQ(a.meldungen.size(), vorher + 2);

    // The recorder then closes the film as ever, and the result follows.
    ASSERT_TRUE(warte(sitzung->schliesseVideoAb(auftrag)));
    EXPECT_EQ(a.alle<meldung::VideoFertig>().size(), 1u);
}

TEST_F(Video, VerwerfenRaeumtDenArbeitsordnerAuf) {
    auto sitzung = a.sitzung();
    const auto verworfen = beginne(*sitzung, "video");
    sitzung->zeigeVideoLauf([] {});
    sitzung->verwirfVideo(verworfen,
                          Hinweis{QStringLiteral("Aufnahme gescheitert"), QStringLiteral("AUFNAHME")});
    EXPECT_FALSE(fs::exists(verworfen.ordner));
    EXPECT_FALSE(sitzung->aktivesVideo());
    EXPECT_FALSE(sitzung->stoppeVideo);
    EXPECT_FALSE(sitzung->aufnahmeLaeuft());
    ASSERT_GE(a.meldungen.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<meldung::VideoEnde>(a.meldungen[a.meldungen.size() - 2]));
}

// A quit while the recording runs, or while its export shrinks it: the recording stays in its work folder,
// nothing reaches the Desktop half made, and the next start puts it there.
TEST_F(Video, BeendenBehaeltDieAufnahmeFuerDenNaechstenStart) {
    for (const bool imExport : {false, true}) {
        SCOPED_TRACE(imExport ? "im Export" : "waehrend der Aufnahme");
        std::atomic<bool> verkleinert{false};
        std::atomic<bool> weiter{false};
        auto sitzung = a.sitzung({}, [&](const Sitzung::Videokernauftrag& k) {
            verkleinert = true;
            while (!weiter)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto groesse = std::int64_t(fs::file_size(k.ordner / "Aufnahme.mp4"));
            return Sitzung::Groessen{groesse, groesse};
        });
        const auto auftrag = beginne(*sitzung, "video");
        sitzung->zeigeVideoLauf([] {});
        bool beendet = false;
        std::shared_ptr<Aufgabe> export_;
        if (imExport) {
            export_ = sitzung->schliesseVideoAb(auftrag);
            ASSERT_TRUE(test::warteBis([&] { return verkleinert.load(); }));
        } else {
            sitzung->brichVideoAb = [&] { beendet = true; };
        }
        a.meldungen.clear();
        sitzung->beende();
        weiter = true;
        if (export_) {
            ASSERT_TRUE(warte(export_));
        }
        EXPECT_EQ(beendet, !imExport);
        EXPECT_FALSE(sitzung->brichVideoAb);
        EXPECT_FALSE(sitzung->aktivesVideo());
        EXPECT_TRUE(auftrag.export_->gesperrt());
        EXPECT_EQ(test::liesDatei(auftrag.aufnahme()), test::liesDatei(vorlage));
        EXPECT_TRUE(namen(a.schreibtisch).empty());
        EXPECT_TRUE(a.alle<meldung::VideoFertig>().empty());
        sitzung.reset();

        a.meldungen.clear();
        auto naechste = a.sitzung();
        ASSERT_TRUE(warte(naechste->nachgeholt()));
        const auto fertig = a.alle<meldung::VideoFertig>();
        ASSERT_EQ(fertig.size(), 1u) << (a.protokoll.empty() ? "" : a.protokoll.back().toStdString());
        EXPECT_EQ(fertig[0].ergebnis.ziel, a.schreibtisch / "Bildschirmaufnahme 1.mp4");
        EXPECT_GT(Bildschirmvideo::dauer(fertig[0].ergebnis.ziel), 0.5);
        EXPECT_FALSE(fs::exists(auftrag.ordner));
        fs::remove(fertig[0].ergebnis.ziel);
    }
}

TEST_F(Video, DerStartRaeumtTeilkopienUnterbrochenerAblagenAuf) {
    const Pfad vermerke = a.ablage.journalOrt.parent_path() / "bildschirmvideo-teilkopien";
    const std::string teil = ".zorvik-0A1B2C3D-4E5F-6789-ABCD-EF0123456789.mp4";
    a.ordner.schreibe("home/Desktop/" + teil, "halb");
    a.ordner.schreibe("home/Desktop/Bildschirmaufnahme 1.mp4", "ganz");
    a.ordner.schreibe(fs::relative(vermerke / (teil + ".ziel"), a.ordner.pfad()).native(),
                      QByteArray::fromStdString(a.schreibtisch.native()));

    auto sitzung = a.sitzung();
    ASSERT_TRUE(test::warteBis([&] { return fs::is_empty(vermerke); }));
    EXPECT_EQ(namen(a.schreibtisch), std::set<std::string>{"Bildschirmaufnahme 1.mp4"});
}

// Recordings an earlier process left stopped but not exported, as a crash leaves them.
TEST_F(Video, DerStartHoltAbgebrocheneExporteNachUndRaeumtKaputteReste) {
    const auto rest = [&](const char* name) {
        const Pfad o = bildschirmvideos() / name;
        fs::create_directories(o);
        return o;
    };
    // The export had begun as a GIF.
    const Pfad alsGif = rest("A0000000-0000-0000-0000-000000000001");
    fs::copy_file(vorlage, alsGif / "Aufnahme.mp4");
    a.ordner.schreibe(
        fs::relative(alsGif / "export.json", a.ordner.pfad()).native(),
        R"({"format":"gif","voreinstellung":"teilen","qualitaet":"kleiner","zielBytes":25000000})");
    a.ordner.schreibe(fs::relative(alsGif / "Aufnahme.gif", a.ordner.pfad()).native(), {}); // cut off
    // Stopped, its export not begun: today's settings (video).
    fs::copy_file(vorlage, rest("A0000000-0000-0000-0000-000000000002") / "Aufnahme.mp4");
    // A GIF that was whole, its source already gone.
    const Pfad gifFertig = rest("A0000000-0000-0000-0000-000000000003");
    fs::copy_file(vorlage, gifFertig / "quelle.mp4");
    Bildschirmvideo::schreibeGIF(gifFertig / "quelle.mp4", gifFertig / "Aufnahme.gif");
    fs::remove(gifFertig / "quelle.mp4");
    // A recording cut off before its end was written, and an empty folder.
    const QByteArray ganz = test::liesDatei(vorlage);
    a.ordner.schreibe(
        fs::relative(rest("A0000000-0000-0000-0000-000000000004") / "Aufnahme.mp4", a.ordner.pfad()).native(),
        ganz.left(ganz.size() / 2));
    rest("A0000000-0000-0000-0000-000000000005");

    auto sitzung = a.sitzung();
    ASSERT_TRUE(warte(sitzung->nachgeholt()));

    // The numbers follow the order the folders are found in; two GIFs and one video in all.
    std::multiset<std::string> endungen;
    std::set<std::string> staemme;
    for (const std::string& n : namen(a.schreibtisch)) {
        endungen.insert(Pfad(n).extension().native());
        staemme.insert(Pfad(n).stem().native());
    }
    EXPECT_EQ(endungen, (std::multiset<std::string>{".gif", ".gif", ".mp4"}));
    EXPECT_EQ(staemme, (std::set<std::string>{"Bildschirmaufnahme 1", "Bildschirmaufnahme 2",
                                              "Bildschirmaufnahme 3"}));
    const auto fertig = a.alle<meldung::VideoFertig>();
    ASSERT_EQ(fertig.size(), 3u) << (a.protokoll.empty() ? "" : a.protokoll.back().toStdString());
    for (const auto& f : fertig) {
        EXPECT_GT(Bildschirmvideo::dauer(f.ergebnis.ziel), 0.5) << f.ergebnis.ziel;
        EXPECT_EQ(f.ergebnis.nachher, std::int64_t(fs::file_size(f.ergebnis.ziel)));
        EXPECT_EQ(ergebnisMarkeWert(f.ergebnis.ziel), QStringLiteral("1"));
    }
    EXPECT_TRUE(namen(bildschirmvideos()).empty());
    EXPECT_TRUE(a.hinweise().empty());
    EXPECT_TRUE(a.protokoll.empty()) << a.protokoll.front().toStdString();
}

// The program died while recording: the file holds its fragments up to then, the last one cut off in the
// middle. The next start makes a whole film of it, picture and sound, and puts it on the Desktop.
TEST_F(Video, EineAbgebrocheneAufnahmeInFragmentenKommtGanzAufDenSchreibtisch) {
    test::Filmwunsch w =
        test::mitTon({"-movflags", "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "500000"});
    w.breite = 320;
    w.hoehe = 240;
    w.dauer = 3.0;
    const QByteArray stuecke = test::liesDatei(test::sdrFilm(a.ordner, "stuecke.mp4", w));
    const Pfad o = bildschirmvideos() / "C0000000-0000-0000-0000-000000000001";
    a.ordner.schreibe(fs::relative(o / "Aufnahme.mp4", a.ordner.pfad()).native(),
                      stuecke.left(stuecke.size() * 9 / 10));

    auto sitzung = a.sitzung();
    ASSERT_TRUE(warte(sitzung->nachgeholt()));
    const auto fertig = a.alle<meldung::VideoFertig>();
    ASSERT_EQ(fertig.size(), 1u) << (a.protokoll.empty() ? "" : a.protokoll.back().toStdString());
    const Pfad ziel = fertig[0].ergebnis.ziel;
    EXPECT_EQ(ziel, a.schreibtisch / "Bildschirmaufnahme 1.mp4");
    const auto probe = test::ffprobe(ziel);
    EXPECT_EQ(test::stroeme(probe, "video").size(), 1u);
    EXPECT_EQ(test::stroeme(probe, "audio").size(), 1u);
    const double dauer = std::stod(probe["format"]["duration"].get<std::string>());
    EXPECT_GT(dauer, 2.0);
    EXPECT_LE(dauer, 3.1);
    EXPECT_EQ(ergebnisMarkeWert(ziel), QStringLiteral("1"));
    QProcess dekodieren;
    dekodieren.start("ffmpeg", {"-v", "error", "-xerror", "-i", pfadText(ziel), "-f", "null", "-"});
    ASSERT_TRUE(dekodieren.waitForFinished(60000));
    EXPECT_EQ(dekodieren.exitCode(), 0) << dekodieren.readAllStandardError().toStdString();
    EXPECT_TRUE(namen(bildschirmvideos()).empty());
    EXPECT_TRUE(a.hinweise().empty());
}

TEST_F(Video, EinNachgeholterExportDerScheitertLegtDieAufnahmeUnveraendertAb) {
    const Pfad o = bildschirmvideos() / "B0000000-0000-0000-0000-000000000001";
    fs::create_directories(o);
    fs::copy_file(vorlage, o / "Aufnahme.mp4");
    auto sitzung = a.sitzung({}, [](const Sitzung::Videokernauftrag&) -> Sitzung::Groessen {
        throw ZorvikFehler(ZorvikFehler::ZielgroesseNichtErreicht{});
    });
    ASSERT_TRUE(warte(sitzung->nachgeholt()));

    const auto fertig = a.alle<meldung::VideoFertig>();
    ASSERT_EQ(fertig.size(), 1u);
    EXPECT_EQ(fertig[0].ergebnis.ziel, a.schreibtisch / "Bildschirmaufnahme 1.mp4");
    EXPECT_EQ(test::liesDatei(fertig[0].ergebnis.ziel), test::liesDatei(vorlage));
    EXPECT_EQ(fertig[0].ergebnis.vorher, fertig[0].ergebnis.nachher);
    EXPECT_FALSE(fs::exists(o));
}

// The real export, killed at each named point on its way: after the next start, exactly one whole
// recording lies on the Desktop and no work folder, partial copy or note is left.
TEST_F(Video, EinExportDerAnJedemPunktStirbtKommtBeimNaechstenStartAufDenSchreibtisch) {
    const QString lauf = pfadText(a.ordner / "lauf");
    const QString tisch = pfadText(a.schreibtisch);
    const auto starte = [&](QStringList argumente) {
        QProcess p;
        p.start(pfadText(test::testprogramm("sitzung_video_opfer")), QStringList{lauf, tisch} + argumente);
        p.waitForFinished(180000);
        return std::pair{p.exitStatus() == QProcess::CrashExit, QString::fromUtf8(p.readAllStandardOutput())};
    };
    for (const char* format : {"video", "gif"}) {
        int punkte = 0;
        std::vector<int> ungesagt; // kills after which nobody told of the recording
        for (int n = 1; n < 200; ++n) {
            SCOPED_TRACE(std::string(format) + " point " + std::to_string(n));
            const auto [getoetet, ausgabe] =
                starte({"exportiere", pfadText(vorlage), QString::fromLatin1(format), QString::number(n)});
            const auto [_, nachStart] = starte({"starte"});
            const auto liegt = namen(a.schreibtisch);
            ASSERT_EQ(liegt.size(), 1u) << ausgabe.toStdString() << nachStart.toStdString();
            const Pfad ziel = a.schreibtisch / *liegt.begin();
            EXPECT_EQ(ziel.extension(), std::string(".") + (std::string(format) == "gif" ? "gif" : "mp4"));
            EXPECT_GT(Bildschirmvideo::dauer(ziel), 0.5);
            if (!(getoetet ? nachStart : ausgabe).contains(QStringLiteral("fertig ") + pfadText(ziel)))
                ungesagt.push_back(n);
            EXPECT_TRUE(namen(bildschirmvideos()).empty());
            EXPECT_TRUE(namen(a.ablage.journalOrt.parent_path() / "bildschirmvideo-teilkopien").empty());
            fs::remove(ziel);
            if (!getoetet) {
                punkte = n - 1;
                break;
            }
        }
        EXPECT_GE(punkte, 3);
        // Only a kill between placing the file and telling of it goes unsaid.
        EXPECT_TRUE(ungesagt.empty() || ungesagt == std::vector<int>{punkte}) << ungesagt.size();
        std::cout << format << ": " << punkte << " kill points, each left one whole recording on the Desktop"
                  << std::endl;
    }
}

} // namespace
} // namespace zorvik
