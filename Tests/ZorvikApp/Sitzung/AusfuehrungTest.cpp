// The work on one file: how each finding, outcome and error of the work becomes the entry's state and
// reason, the user's actions on single entries, and the post-processing of shrunk screenshots.

#include "../Shell/Mitschnitt.hpp"
#include "Bildwegfixtures.hpp"
#include "Tausch/Dateien.hpp"
#include "Bildweg/Ersetze.hpp"
#include "Reihenaufbau.hpp"
#include "Videofixtures.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/BildschirmfotoAuftrag.hpp"
#include "Video/Verkleinerung.hpp"

#include <QMimeDatabase>

#include <gtest/gtest.h>

#include <map>

namespace zorvik {
namespace {

using namespace test;

using Verhalten = std::function<Ersetzung()>;

// Wraps an error as a work step. The error is captured by value and thrown with its static type F,
// so a handler that tells errors apart by type sees what real work would throw. The return type
// has to be spelled out: the body only throws, and a deduced void would not fit Verhalten.
template <class F> Verhalten wirft(F fehler) {
    return [fehler]() -> Ersetzung { throw fehler; };
}
// The counterpart to wirft: the work ends normally and reports that the file was left as it was,
// with the finding that explains why.
Verhalten belassen(Ergebnis e) {
    return [e] { return Ersetzung{ersetzung::Belassen{e}}; };
}

// One table drives the test. Each row's file name is the key under which the faked work finds its
// behaviour, and later the key for looking up the entry whose state is compared. A new row
// therefore needs a file name of its own, and it shifts the totals further down if it throws or
// counts as already compressed.
TEST(Ausfuehrung, GruendeFuerBefundeErgebnisseUndFehler) {
    // Set before the table is built, because the expected texts are German and the first row makes
    // its text through t() while the table is being filled.
    Sprache::Vorgabe deutsch(QStringLiteral("de"));
    Mitschnitt mitschnitt;
    using F = ZorvikFehler;
    // File name → what the work does, and the state the entry ends in.
    const std::vector<std::tuple<std::string, Verhalten, Zustand>> faelle{
        {"qualitaet.jpg", belassen(ergebnis::SchonKomprimiert{85}),
         zustand::SchonKomprimiert{t(QString::fromUtf8("Qualität %@"), {"85"})}},
        {"nichtkleiner.png", belassen(ergebnis::NichtKleiner{9}),
         zustand::SchonKomprimiert{"Ergebnis nicht kleiner"}},
        {"kaum.png", belassen(ergebnis::KaumKleiner{9, 8}), zustand::SchonKomprimiert{"unter 1 Prozent"}},
        {"klein.png", belassen(ergebnis::ZuKlein{9}), zustand::SchonKomprimiert{"unter 50KB"}},
        {"unveraendert.png", belassen(ergebnis::Unveraendert{"Animiertes PNG"}),
         zustand::Uebersprungen{"Animiertes PNG"}},
        {"fremd.psd", belassen(ergebnis::NichtUnterstuetzt{}),
         zustand::Uebersprungen{QString::fromUtf8("Format wird nicht unterstützt")}},
        {"nurort.png", belassen(ergebnis::NurOrt{}),
         zustand::Uebersprungen{QString::fromUtf8("Format wird nicht unterstützt")}},
        {"werkzeugfehlt.png", wirft(F(F::WerkzeugFehlt{"cjpegli"})), zustand::Fehler{"Encoder abgebrochen"}},
        {"werkzeugfehler.png", wirft(F(F::WerkzeugFehler{"cjpegli", 1, "kaputt"})),
         zustand::Fehler{"Encoder abgebrochen"}},
        {"metadaten.png", wirft(F(F::Metadaten{"exif"})), zustand::Fehler{"Bilddaten nicht lesbar"}},
        {"abgeschnitten.mp4", wirft(Video::Unlesbar()), zustand::Fehler{"Video nicht lesbar"}},
        {"verschluesselt.mp4", wirft(Video::Unlesbar(Video::grundVerschluesselt)),
         zustand::Fehler{QString::fromUtf8("Video ist verschlüsselt")}},
        {"ziel.mp4", wirft(F(F::ZielgroesseNichtErreicht{})),
         zustand::Fehler{QString::fromUtf8("Zielgrösse nicht erreichbar")}},
        {"unklar.png", wirft(F(F::UnklarerZustand{"/x"})),
         zustand::Fehler{"Tausch nicht eindeutig, nichts angefasst"}},
        {"erreichbar.png", wirft(F(F::NichtErreichbar{"/x"})), zustand::Fehler{"Laufwerk nicht erreichbar"}},
        {"zugriff.png", wirft(F(F::KeinZugriff{"/x"})), zustand::Fehler{"Kein Zugriff auf diesen Ordner"}},
        {"geaendert.png", wirft(F(F::DateiGeaendert{})), zustand::Fehler{F(F::DateiGeaendert{}).text()}},
        {"zielexistiert.png", wirft(F(F::ZielExistiert{"/x"})),
         zustand::Fehler{"Verarbeitung fehlgeschlagen"}},
        {"enoent.png", wirft(std::system_error(ENOENT, std::generic_category())),
         zustand::Fehler{"Datei nicht mehr da"}},
        {"fs.png",
         wirft(std::filesystem::filesystem_error("x", std::error_code(ENOENT, std::system_category()))),
         zustand::Fehler{"Datei nicht mehr da"}},
        {"eacces.png", wirft(std::system_error(EACCES, std::generic_category())),
         zustand::Fehler{"Keine Berechtigung"}},
        {"eperm.png", wirft(std::system_error(EPERM, std::generic_category())),
         zustand::Fehler{"Keine Berechtigung"}},
        {"eio.png", wirft(std::system_error(EIO, std::generic_category())),
         zustand::Fehler{"Verarbeitung fehlgeschlagen"}},
        {"sonst.png", wirft(std::runtime_error("irgendwas")), zustand::Fehler{"Verarbeitung fehlgeschlagen"}},
    };
    // The behaviours are copied out of the table into a map, since the work is handed only a path
    // and has to find its row by file name.
    Reihenaufbau a;
    std::map<std::string, Verhalten> verhalten;
    for (const auto& [name, v, z] : faelle)
        verhalten[name] = v;
    // Looks up with at(), so work on a file without a row throws std::out_of_range. None of the
    // four extra files below has a row: they must be settled before any work is asked for.
    const auto arbeit = [&](const Pfad& datei) { return verhalten.at(datei.filename().string())(); };
    // Images and videos share the same lookup, so the table can mix .png and .mp4 rows without
    // saying which road a file takes.
    a.ersetze = [&](const Sitzung::Bildarbeit& w) { return arbeit(w.datei); };
    a.ersetzeVideo = [&](const Sitzung::Videoarbeit& w) { return arbeit(w.datei); };

    QList<Pfad> dateien;
    for (const auto& [name, v, z] : faelle)
        dateien << a.datei(name);
    // Findings made before any work: gone from a readable folder, folder gone, marked, empty.
    const Pfad weg = a.ordner / "eingang/weg.png";
    // The folder "ausgehaengt" is never created, while the folder of weg.png exists. That
    // difference alone decides the outcome: the first file ends as an error about the drive, the
    // second leaves no entry at all.
    const Pfad ordnerWeg = a.ordner / "eingang/ausgehaengt/bild.png";
    const Pfad markiert = a.datei("markiert.png");
    markiereAlsErgebnis(markiert, QStringLiteral("1"));
    const Pfad leer = a.datei("leer.png", QByteArray());
    dateien << weg << ordnerWeg << markiert << leer;

    auto s = a.bereiteSitzung();
    // Everything is laid in one call so that it forms a single batch, which the counts of messages
    // and summaries below rely on.
    s->lege(dateien, false);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));

    for (const auto& [name, v, z] : faelle) {
        SCOPED_TRACE(name);
        const auto e = nachDatei(*s, a.ordner / "eingang" / name);
        // Stops the test before a missing entry is dereferenced on the next line.
        ASSERT_TRUE(e);
        EXPECT_EQ(e->zustand, z);
    }
    EXPECT_FALSE(nachDatei(*s, weg));
    EXPECT_EQ(nachDatei(*s, ordnerWeg)->zustand, Zustand(zustand::Fehler{"Laufwerk nicht erreichbar"}));
    EXPECT_EQ(nachDatei(*s, markiert)->zustand, Zustand(zustand::SchonKomprimiert{"schon optimiert"}));
    EXPECT_EQ(nachDatei(*s, leer)->zustand, Zustand(zustand::Uebersprungen{"Datei ist leer"}));

    // Already compressed counts as finished today; skipped files and errors do not.
    EXPECT_EQ(s->heute().fertig, 5);
    // The five finished files are the four rows that expect SchonKomprimiert plus markiert.png.
    // None of the behaviours returns a replacement, so nothing counts as shrunk.
    EXPECT_EQ(s->heute().verkleinert, 0);
    // The vanished file left no event; every other file reported once.
    EXPECT_EQ(a.alle<meldung::Fertig>().size(), std::size_t(dateien.size() - 1));
    const auto stapel = a.alle<meldung::StapelFertig>();
    ASSERT_EQ(stapel.size(), 1u);
    // 24 rows and four extra files make 28 paths. Without the vanished one the summary holds 27
    // entries.
    EXPECT_EQ(stapel[0].eintraege.size(), dateien.size() - 1);
    const auto zeilen = mitschnitt.zeilen();
    const auto geloggt = std::count_if(zeilen.begin(), zeilen.end(), [](const auto& z) {
        return z.first == QLatin1String("Verarbeitung") &&
               z.second.startsWith(QString::fromUtf8("Verarbeitung fehlgeschlagen für "));
    });
    // One line for each of the 17 rows made with wirft. The file in the missing folder also ends
    // as an error, but no work was started on it and it adds no such line.
    EXPECT_EQ(geloggt, 17);
}

TEST(Ausfuehrung, ErsetztUndOrtEntferntMitErgebnisUndHinweis) {
    Reihenaufbau a;
    const Pfad korb = a.ordner / "korb";
    // The image road is faked completely: nothing is written, moved or put into korb, so the
    // results and trash paths exist as names only. The session has to take them from the returned
    // value.
    a.ersetze = [&](const Sitzung::Bildarbeit& w) -> Ersetzung {
        if (w.datei.extension() == ".WEBP")
            return ersetzung::Ersetzt{100000, 60000, korb / "x.webp", Pfad(w.datei).replace_extension(".png")};
        // The sizes are chosen so that this conversion grows, from 100000 to 120000 bytes, while
        // the WebP one shrinks to 60000. The day's totals below depend on that pair.
        if (w.datei.extension() == ".heic")
            return ersetzung::Ersetzt{100000, 120000, korb / "x.heic", Pfad(w.datei).replace_extension(".jpg")};
        return ersetzung::OrtEntfernt{korb / "x.jpg"};
    };
    // Set before the session is built. With it on, the .heic file's change to .jpg carries no
    // hint, whereas the WebP file's change to .png does.
    a.ablage.einstellungen->setze(QStringLiteral("heicZuJPG"), true);
    const Pfad webp = a.datei("foto.WEBP");
    const Pfad heic = a.datei("foto.heic");
    const Pfad jpg = a.datei("ort.jpg");
    auto s = a.bereiteSitzung();
    s->lege({webp, heic, jpg}, false);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));

    // No journal record for these ids: the result lies where the image road named it.
    const auto w = nachDatei(*s, webp);
    EXPECT_EQ(w->zustand, Zustand(zustand::Verkleinert{100000, 60000, korb / "x.webp"}));
    EXPECT_EQ(w->ergebnis, webp.parent_path() / "foto.png");
    EXPECT_EQ(w->hinweis, std::optional<QString>(QStringLiteral("WebP in PNG umgewandelt")));
    const auto h = nachDatei(*s, heic);
    EXPECT_EQ(h->ergebnis, heic.parent_path() / "foto.jpg");
    EXPECT_EQ(h->hinweis, std::nullopt);
    const auto o = nachDatei(*s, jpg);
    EXPECT_EQ(o->zustand, Zustand(zustand::OrtEntfernt{korb / "x.jpg"}));
    EXPECT_EQ(o->ergebnis, jpg);
    // A grown conversion counts as shrunk but adds no bytes.
    EXPECT_EQ(s->heute().fertig, 3);
    // Three files are finished but only two count as shrunk: removing the location is finished
    // work without being a reduction.
    EXPECT_EQ(s->heute().verkleinert, 2);
    // Only the WebP file's bytes are in the totals. Had the grown HEIC file been added as well,
    // they would read 200000 before and 180000 after.
    EXPECT_EQ(s->heute().vorher, 100000);
    EXPECT_EQ(s->heute().nachher, 60000);
}

// Whether a film was Dolby Vision is asked of the original only after the checked video path took it, in
// the Trash where the swap put it; with "teilen" it is not asked at all.
TEST(Ausfuehrung, DolbyVisionHinweisVomOriginalImPapierkorb) {
    // Two films that differ in a single box stand for the original and the result, so the hint
    // shows which of the two files the session looked at.
    Reihenaufbau a;
    const Pfad hlg = hdrFilm(a.ordner, "hlg.mp4", "arib-std-b67");
    const Pfad dolby = a.ordner / "korb" / "dolby.mp4";
    std::filesystem::create_directories(dolby.parent_path());
    std::filesystem::copy_file(hlg, dolby);
    // The box goes into the copy in korb only. The film in hlg.mp4 was copied beforehand and stays
    // without it.
    fuegeEin(dolby, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "hvc1"}, dolbyKonfiguration(8, 4));
    a.ersetzeVideo = [&](const Sitzung::Videoarbeit& w) -> Ersetzung {
        // The plain HLG film takes the place of the user's file, as a result would. A session that
        // examined that path, and not the one returned as the trash path, would find no Dolby
        // Vision and give no hint. Overwriting must be allowed because the file already exists
        // there.
        std::filesystem::copy_file(hlg, w.datei, std::filesystem::copy_options::overwrite_existing);
        return ersetzung::Ersetzt{200000, 100000, dolby};
    };
    for (const auto& [voreinstellung, hinweis] : std::vector<std::pair<QString, std::optional<QString>>>{
             {QStringLiteral("klein"), QStringLiteral("Dolby Vision entfernt, HDR (HLG) bleibt")},
             {QStringLiteral("teilen"), std::nullopt}}) {
        SCOPED_TRACE(voreinstellung.toStdString());
        a.ablage.einstellungen->setze(QStringLiteral("videoVoreinstellung"), voreinstellung);
        // Named after the preset, so each round works on a path of its own: klein.mp4, then
        // teilen.mp4.
        const Pfad film = a.datei(voreinstellung.toStdString() + ".mp4");
        auto s = a.bereiteSitzung();
        s->lege({film}, false);
        ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
        EXPECT_EQ(nachDatei(*s, film)->hinweis, hinweis);
    }
}

// The gates in tore stop each file's work at its start, which lets the test act at a known moment:
// one file in work, the others still queued. The work blocks while the test goes on, so it runs on
// another thread.
TEST(Ausfuehrung, ErneutEntferneUndVideoaktionenAnBildern) {
    Reihenaufbau a;
    Tore tore;
    // Atomic because the work counts on its own thread.
    std::atomic<int> versuche{0};
    a.ersetze = [&](const Sitzung::Bildarbeit& w) -> Ersetzung {
        const auto name = w.datei.filename().string();
        tore.beginne(name);
        tore.warte(name);
        // The counter rises only for wackelt.png, as the name is compared first. Its first attempt
        // throws, and the second gets 2 and falls through to the normal outcome at the end, so the
        // retry can succeed.
        if (name == "wackelt.png" && ++versuche == 1)
            throw std::system_error(EIO, std::generic_category());
        if (name == "unklar.png")
            throw ZorvikFehler(ZorvikFehler::UnklarerZustand{w.datei});
        return ersetzung::Belassen{ergebnis::NichtKleiner{64}};
    };
    const Pfad wackelt = a.datei("wackelt.png");
    const Pfad unklar = a.datei("unklar.png");
    const Pfad spaeter = a.datei("spaeter.png");
    const Pfad danach = a.datei("danach.png");
    auto s = a.bereiteSitzung();
    s->lege({wackelt, unklar, spaeter, danach}, true);
    // From here wackelt.png is held at its gate, so the removal below surely meets a file that is
    // still queued.
    ASSERT_TRUE(warteBis([&] { return tore.hatBegonnen("wackelt.png"); }));
    const QUuid idWackelt = nachDatei(*s, wackelt)->id;
    // The id is fetched while the entry exists. After the removal the lookup by path finds
    // nothing.
    const QUuid idSpaeter = nachDatei(*s, spaeter)->id;
    // Pause and cancel are for videos only.
    s->pausiere(idWackelt);
    s->brichAb(idWackelt);
    s->entferne(idSpaeter);
    EXPECT_FALSE(nachDatei(*s, spaeter));
    // The removed file leaves the batch's total too: four were laid, three remain.
    EXPECT_EQ(s->stapel()->gesamt, 3);
    tore.oeffne("wackelt.png");
    // The EIO of the first attempt becomes this text. Reaching this very state also shows that
    // neither pausing nor cancelling touched the image in work.
    ASSERT_TRUE(warteBis([&] {
        return nachDatei(*s, wackelt)->zustand == Zustand(zustand::Fehler{"Verarbeitung fehlgeschlagen"});
    }));

    // The retry queues behind everything queued, by hand now, and joins the running batch.
    s->erneut(idWackelt);
    EXPECT_EQ(nachDatei(*s, wackelt)->zustand, Zustand(zustand::Wartet{}));
    ASSERT_EQ(s->warteschlange().size(), 2);
    // The two queued files are danach.png and the retried one. unklar.png has moved up into work
    // and waits at its gate, so it is no longer in the queue.
    EXPECT_EQ(s->warteschlange().back().id, idWackelt);
    EXPECT_FALSE(s->warteschlange().back().niedrig);
    // The retry raises the total from three back to four.
    EXPECT_EQ(s->stapel()->gesamt, 4);
    tore.oeffneAlle();
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    EXPECT_EQ(nachDatei(*s, wackelt)->zustand, Zustand(zustand::SchonKomprimiert{"Ergebnis nicht kleiner"}));
    EXPECT_EQ(tore.begonnen(),
              (std::vector<std::string>{"wackelt.png", "unklar.png", "danach.png", "wackelt.png"}));
    // The retried entry counts twice in the batch but shows once in its summary.
    const auto stapel = a.alle<meldung::StapelFertig>();
    // A single summary, because the retry joined the batch before that batch had ended.
    ASSERT_EQ(stapel.size(), 1u);
    QList<Pfad> gezeigt;
    for (const auto& e : stapel[0].eintraege)
        gezeigt << e.datei;
    // The retried file stands first although its second attempt ended last, so the summary does
    // not follow the order of completion.
    EXPECT_EQ(gezeigt, (QList<Pfad>{wackelt, unklar, danach}));

    // A swap that fit no expected state is never retried; nor is an entry left open in the journal.
    const QUuid idUnklar = nachDatei(*s, unklar)->id;
    s->erneut(idUnklar);
    // No batch appears after the call, which is how a refused retry shows.
    EXPECT_FALSE(s->stapel());
    auto offen = Eintrag::neu(a.datei("offen.png"), zustand::Fehler{"Laufwerk nicht erreichbar"});
    offen.offenImJournal = true;
    // The entry is put straight into the session's list, since the faked work has no way to
    // produce one that is open in the journal. It differs from kaputt.png below, which is retried,
    // by that flag and by its error text.
    s->aendereAlle([&](QList<Eintrag>& l) { l.prepend(offen); });
    s->erneut(offen.id);
    EXPECT_FALSE(s->stapel());
    // A retry while no batch runs starts a batch of one.
    auto kaputt = Eintrag::neu(a.datei("kaputt.png"), zustand::Fehler{"Encoder abgebrochen"});
    s->aendereAlle([&](QList<Eintrag>& l) { l.prepend(kaputt); });
    s->erneut(kaputt.id);
    // Checked right after the call, before any waiting: a total of 1 and the other counts still
    // zero.
    EXPECT_EQ(s->stapel(), std::optional<Stapel>(Stapel{1, 0, 0, 0}));
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
}

TEST(Ausfuehrung, VideofortschrittNurBeiNeuemText) {
    Reihenaufbau a;
    Tore tore;
    a.ablage.einstellungen->setze(QStringLiteral("videoVoreinstellung"), QStringLiteral("zielgroesse"));
    // This value does not reach the work as 3000 MB. What arrives in zielBytes is 25000000, which
    // is 25 MB counted in steps of a thousand.
    a.ablage.einstellungen->setze(QStringLiteral("videoZielMB"), 3000);
    std::atomic<std::int64_t> zielBytes{0};
    a.ersetzeVideo = [&](const Sitzung::Videoarbeit& w) -> Ersetzung {
        zielBytes = w.zielBytes;
        w.fortschritt(0.424);
        w.fortschritt(0.421);
        w.fortschritt(0.5);
        // The work stops here after its last report, so the entry can be examined while the video
        // is still in work.
        tore.beginne("v");
        tore.warte("v");
        return ersetzung::Belassen{ergebnis::NichtKleiner{64}};
    };
    const Pfad video = a.datei("film.mov");
    auto s = a.bereiteSitzung();
    s->lege({video}, false);
    // Waits for the last reported fraction and not for the session to become quiet, which it
    // cannot do while the gate is shut.
    ASSERT_TRUE(warteBis([&] { return nachDatei(*s, video)->fortschritt == 0.5; }));
    std::vector<QString> details;
    // The detail is dereferenced unchecked, so each progress message has to carry one.
    for (const auto& f : a.alle<meldung::Fortschritt>())
        details.push_back(*f.eintrag.detail);
    const QString z = QString::fromUtf8("Zielgrösse \u00b7 H.264");
    EXPECT_EQ(details, (std::vector<QString>{z, z + QString::fromUtf8(" \u00b7 42%"),
                                             z + QString::fromUtf8(" \u00b7 50%")}));
    EXPECT_EQ(zielBytes.load(), 25000000);
    // Without opening the gate the work would never return and the next wait could not succeed.
    tore.oeffneAlle();
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
}

// A film's progress line names its preset in the session's language, from the first line to the last.
TEST(Ausfuehrung, VideofortschrittInDerSpracheDerSitzung) {
    struct Fall {
        const char* sprache;
        const char* voreinstellung;
        const char* zeile;
    };
    for (const Fall& f :
         {Fall{"de", "teilen", "Teilen \u00b7 H.264"}, Fall{"en", "teilen", "Share \u00b7 H.264"},
          Fall{"en", "klein", "Small \u00b7 HEVC"}, Fall{"en", "zielgroesse", "Target size \u00b7 H.264"}}) {
        SCOPED_TRACE(std::string(f.sprache) + " " + f.voreinstellung);
        // Lives for one round and is made before the fixture and the session, so the language
        // holds from the first progress line to the last.
        Sprache::Vorgabe sprache(QString::fromLatin1(f.sprache));
        // A fresh fixture for each round, so the messages collected below come from this round's
        // film alone.
        Reihenaufbau a;
        a.ablage.einstellungen->setze(QStringLiteral("videoVoreinstellung"),
                                      QString::fromLatin1(f.voreinstellung));
        a.ersetzeVideo = [&](const Sitzung::Videoarbeit& w) -> Ersetzung {
            w.fortschritt(0.98);
            return ersetzung::Belassen{ergebnis::NichtKleiner{64}};
        };
        const Pfad video = a.datei("film.mov");
        auto s = a.bereiteSitzung();
        s->lege({video}, false);
        // Here the whole run may finish first, since the messages are kept and read afterwards.
        ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
        std::vector<QString> details;
        for (const auto& m : a.alle<meldung::Fortschritt>())
            details.push_back(*m.eintrag.detail);
        const QString z = QString::fromUtf8(f.zeile);
        // Exactly two lines: the preset's name alone at the start, then the same text with the
        // percentage, such as "Share · H.264" followed by "Share · H.264 · 98%".
        EXPECT_EQ(details, (std::vector<QString>{z, z + QString::fromUtf8(" \u00b7 98%")}));
    }
}

// A free path comes back unchanged. A taken one gets a number before its extension, counting from
// 2 until a name is free. The month is padded to two digits, so March gives "03" and month folders
// sort by name.
TEST(Bildschirmfoto, FreierNameUndMonat) {
    Testordner o;
    const Pfad ziel = o / "a.png";
    EXPECT_EQ(BildschirmfotoAuftrag::freierName(ziel), ziel);
    o.schreibe("a.png", "1");
    EXPECT_EQ(BildschirmfotoAuftrag::freierName(ziel), o / "a 2.png");
    o.schreibe("a 2.png", "1");
    EXPECT_EQ(BildschirmfotoAuftrag::freierName(ziel), o / "a 3.png");
    EXPECT_EQ(BildschirmfotoAuftrag::monat(QDate(2025, 3, 7)), QStringLiteral("2025-03"));
}

// Runs a screenshot through the session from start to undo. Unlike the tests above it sets no
// ersetze, because the move and the undo need the journal record of a real swap.
TEST(Bildschirmfoto, VerschobenUndKopiertDurchDasJournalRueckgaengigBleibtMoeglich) {
    Reihenaufbau a;
    a.ablage.einstellungen->setze(QStringLiteral("bildschirmfotosVerschieben"), true);
    a.ablage.einstellungen->setze(QStringLiteral("bildschirmfotosKopieren"), true);
    std::vector<Sitzung::Zwischenablage> kopiert;
    a.zwischenablage = [&](const Sitzung::Zwischenablage& z) {
        kopiert.push_back(z);
        return false;
    };
    // The session's clock on the last evening of a month: its month names the folder, whatever the
    // machine's calendar says meanwhile.
    const QDateTime jetzt(QDate(2026, 3, 31), QTime(23, 59, 59));
    a.jetzt = [jetzt] { return jetzt; };
    const Pfad bild = bildweg::bildschirmPNG(a.ordner / "home/Desktop/Bildschirmfoto 1.png", 1200, 800, 144);
    const QByteArray original = liesDatei(bild);
    // Moving is on with no folder chosen: the Pictures folder's "Bildschirmfotos", a month folder in it.
    const Pfad monat = a.ordner / "home/Pictures/Bildschirmfotos/2026-03";
    // Occupies the name the moved file would take, which forces the move to choose another one and
    // must not overwrite this file.
    a.ordner.schreibe("home/Pictures/Bildschirmfotos/2026-03/Bildschirmfoto 1.png", "belegt");
    auto s = a.bereiteSitzung();
    s->lege({bild}, false);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    const auto e = nachDatei(*s, bild);
    ASSERT_TRUE(e);
    ASSERT_TRUE(std::holds_alternative<zustand::Verkleinert>(e->zustand)) << e->zeile().toStdString();
    // The number is added to the whole stem. The 1 already in the name belongs to it and is not
    // counted up, so "Bildschirmfoto 1" becomes "Bildschirmfoto 1 2".
    const Pfad neu = monat / "Bildschirmfoto 1 2.png";
    EXPECT_EQ(e->ergebnis, std::optional<Pfad>(neu));
    EXPECT_TRUE(std::filesystem::exists(neu));
    EXPECT_FALSE(std::filesystem::exists(bild));
    // The clipboard got the moved file; it refused, which the entry notes.
    ASSERT_EQ(kopiert.size(), 1u);
    EXPECT_EQ(kopiert[0].datei, std::optional<Pfad>(neu));
    EXPECT_EQ(kopiert[0].typ, QStringLiteral("image/png"));
    EXPECT_EQ(kopiert[0].daten, liesDatei(neu));
    EXPECT_EQ(e->hinweis, std::optional<QString>(QStringLiteral("Zwischenablage gescheitert")));
    // The checks in the loop run only for a matching record, so without this flag a journal
    // lacking the record would pass unnoticed.
    bool imJournal = false;
    for (const auto& t : a.ablage.journal->alle())
        if (t.id == e->id) {
            imJournal = true;
            // The record has to follow the move: its result names the new place, and the planned
            // target is cleared once the file is there.
            EXPECT_EQ(t.ergebnis, neu);
            EXPECT_FALSE(t.verschiebenNach);
        }
    EXPECT_TRUE(imJournal);

    // Undo brings the original back to where it was, from the moved result.
    const auto aufgabe = s->rueckgaengig(e->id);
    // Undo runs as a task that may not be handed out at all, hence the check before waiting on it.
    ASSERT_TRUE(aufgabe);
    ASSERT_TRUE(warteBis([&] { return aufgabe->fertig(); }));
    EXPECT_FALSE(nachDatei(*s, bild));
    EXPECT_EQ(liesDatei(bild), original);
    EXPECT_FALSE(std::filesystem::exists(neu));
}

// Calls the post-processing directly, without a session, once with a move that works and once with
// one that fails. Each time a real swap comes first, so the journal holds a record under the id
// that nachbearbeite is given.
TEST(Bildschirmfoto, ZwischenablageBekommtDieVerschobeneDatei) {
    Testordner o;
    Journal journal(o / "journal.json", 1000, QStringLiteral("test"));
    const OrdnerPapierkorb korb(o / "korb");
    std::filesystem::create_directories(o / "korb");
    const Pfad original = bildweg::bildschirmPNG(o / "Screenshot.png", 900, 600, 72);
    const Pfad kandidat = bildweg::pngMitGroesse(o / "kandidat.png", 2000);
    // Taken before the swap, as it describes the original that is about to be replaced.
    const auto stand = Stand::von(original);
    const QUuid id = QUuid::createUuid();
    // The original's path is passed twice because the result keeps its name, which is why
    // ausgang.ergebnis is set to the same path below.
    tausche(kandidat, original, original, *stand, stand->groesse, 2000, id, false, korb, journal);

    BildschirmfotoAuftrag auftrag;
    auftrag.kopieren = true;
    auftrag.verschieben = o / "ziel";
    auftrag.datum = QDate(2024, 2, 29);
    Sitzung::Ausgang ausgang;
    ausgang.ergebnis = original;
    // An earlier hint is set on purpose: it must survive a successful move and give way to the
    // message of a failed one.
    ausgang.hinweis = QStringLiteral("alt");
    auftrag.nachbearbeite(ausgang, id, journal);
    // Neither "ziel" nor the month folder in it exists beforehand, so the move has to create both.
    // 29 February 2024 gives "2024-02".
    const Pfad neu = o / "ziel/2024-02/Screenshot.png";
    EXPECT_EQ(ausgang.ergebnis, std::optional<Pfad>(neu));
    ASSERT_TRUE(ausgang.zwischenablage);
    // The clipboard names the new place, so the copy is prepared after the move. The other order
    // would hand over a path that no longer exists.
    EXPECT_EQ(ausgang.zwischenablage->datei, std::optional<Pfad>(neu));
    EXPECT_EQ(ausgang.zwischenablage->typ, QStringLiteral("image/png"));
    EXPECT_EQ(ausgang.zwischenablage->daten, liesDatei(neu));
    EXPECT_EQ(ausgang.hinweis, std::optional<QString>(QStringLiteral("alt")));

    // A move that cannot happen (the target folder is a file) leaves the file and notes it alone.
    Testordner p;
    // The failing case gets a folder and a journal of its own, so the check of all records at the
    // end sees this swap only.
    Journal j2(p / "journal.json", 1000, QStringLiteral("test"));
    const Pfad original2 = bildweg::bildschirmPNG(p / "Screenshot.png", 900, 600, 72);
    const Pfad kandidat2 = bildweg::pngMitGroesse(p / "kandidat.png", 2000);
    const auto stand2 = Stand::von(original2);
    const QUuid id2 = QUuid::createUuid();
    std::filesystem::create_directories(p / "korb");
    tausche(kandidat2, original2, original2, *stand2, stand2->groesse, 2000, id2, false,
            OrdnerPapierkorb(p / "korb"), j2);
    // A plain file where the target folder should be. No month folder can be created beneath it,
    // so the move fails whatever date the order carries.
    p.schreibe("blockiert", "kein ordner");
    BildschirmfotoAuftrag auftrag2;
    auftrag2.kopieren = true;
    auftrag2.verschieben = p / "blockiert";
    Sitzung::Ausgang ausgang2;
    ausgang2.ergebnis = original2;
    ausgang2.hinweis = QStringLiteral("alt");
    auftrag2.nachbearbeite(ausgang2, id2, j2);
    EXPECT_EQ(ausgang2.ergebnis, std::optional<Pfad>(original2));
    EXPECT_EQ(ausgang2.hinweis, std::optional<QString>(QStringLiteral("Verschieben gescheitert")));
    ASSERT_TRUE(ausgang2.zwischenablage);
    // A failed move does not cancel the copy: the clipboard still gets the file, under the path
    // where it stayed.
    EXPECT_EQ(ausgang2.zwischenablage->datei, std::optional<Pfad>(original2));
    // The failed move leaves no planned target in the journal either, just as the completed one
    // does not.
    for (const auto& t : j2.alle())
        EXPECT_FALSE(t.verschiebenNach);
}

} // namespace
} // namespace zorvik
