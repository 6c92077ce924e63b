/*
 * Drives the PDF collection without any widget, on real files in a folder made for each test. A
 * test drops files, runs the event loop until the returned future ends, and then compares the
 * entries with what the callbacks recorded: how often the tab was asked for, the results and the
 * hints. Several tests overwrite a file after it was loaded, so the list still believes it
 * readable when a job reaches it. After each test the temporary folder must be empty, which holds
 * every job to removing its working files, failed ones included.
 */
#include "Tausch/Ersatzordner.hpp"
#include "PDF/PDFSammlung.hpp"
#include "Shell/Sprache.hpp"

#include "PDFfixtures.hpp"
#include "Testordner.hpp"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>

#include <gtest/gtest.h>

using namespace zorvik;
using test::baueMinimalPDF;
using test::PDFBau;

namespace {

// Reads the bytes as UTF-8 whatever the locale, which names with an umlaut need.
Pfad u8(const char* name) {
    return Pfad(std::u8string(reinterpret_cast<const char8_t*>(name)));
}

// Runs the event loop until the future ends (the collection applies every outcome on this thread).
void warte(const QFuture<void>& zukunft) {
    // Connected before the future is set, so a finish that comes early is not missed.
    QFutureWatcher<void> waechter;
    QEventLoop schleife;
    QObject::connect(&waechter, &QFutureWatcher<void>::finished, &schleife, &QEventLoop::quit);
    QTimer notbremse;
    notbremse.setSingleShot(true);
    // Ends the wait after two minutes, so a stuck future fails the test and does not hang the run.
    // The failure is not fatal: the test goes on with its checks after that.
    QObject::connect(&notbremse, &QTimer::timeout, &schleife, [&] {
        ADD_FAILURE() << "future did not end";
        schleife.quit();
    });
    waechter.setFuture(zukunft);
    if (zukunft.isFinished())
        return;
    notbremse.start(120'000);
    schleife.exec();
}

// Keeps the order of the list, so comparing the result checks order and content together.
QList<Pfad> urls(const QList<PDFEintrag>& eintraege) {
    QList<Pfad> l;
    for (const PDFEintrag& e : eintraege)
        l << e.url;
    return l;
}

// The folder comes first among the members because the two paths below are built from it, and
// because it then outlives the collection.
class PDFSammlungTest : public ::testing::Test {
protected:
    // TMPDIR points into the test's own folder before any file is dropped, so whatever a job
    // leaves behind can be found in TearDown.
    void SetUp() override {
        std::filesystem::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        sammlung.zeige = [this] { ++gezeigt; };
        sammlung.fertig = [this](const PDFErgebnis& e) { ergebnisse.push_back(e); };
        sammlung.hinweis = [this](const Hinweis& h) { hinweise.push_back(h); };
    }
    void TearDown() override {
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "left in the temporary folder";
        std::error_code fehler;
        // A cache folder that was never created is fine: is_empty then returns false and sets the
        // error, and the second half of the condition accepts that.
        EXPECT_TRUE(std::filesystem::is_empty(cacheArbeitsordner(), fehler) || fehler)
            << "left in the cache's work folder";
        ::unsetenv("TMPDIR");
    }

    // Without a description the file has one page, which the page counts in the tests rely on.
    Pfad pdf(const std::string& name, const PDFBau& bau = {}) {
        return ordner.schreibe(name, baueMinimalPDF(bau));
    }
    // The unlocked source is removed again, so only the locked file is left in the folder.
    Pfad gesperrt(const std::string& name) {
        const Pfad offen = pdf(name + ".offen");
        const Pfad ziel = test::verschluesselePDF(offen, ordner / name);
        std::filesystem::remove(offen);
        return ziel;
    }
    void legeUndLade(const QList<Pfad>& dateien) { warte(sammlung.lege(dateien)); }

    test::Testordner ordner;
    Pfad tmp = ordner / "tmp";
    Pfad schreibtisch = ordner / "home/Desktop";
    PDFSammlung sammlung;
    int gezeigt = 0;
    std::vector<PDFErgebnis> ergebnisse;
    std::vector<Hinweis> hinweise;
};

} // namespace

TEST_F(PDFSammlungTest, LegenNimmtJedePDFEinmalUndLaedtIhrenStand) {
    const Pfad a = pdf("a.PDF", {{{"eins"}, {"zwei"}}});
    const Pfad gesperrtePDF = gesperrt("gesperrt.pdf");
    // Half the bytes of a valid file: it begins like a PDF but breaks off.
    const QByteArray gut = baueMinimalPDF({});
    const Pfad abgeschnitten = ordner.schreibe("halb.pdf", gut.left(gut.size() / 2));
    const Pfad keinPDF = ordner.schreibe("text.pdf", "nur Text");
    const Pfad textdatei = ordner.schreibe("notiz.txt", "nur Text");

    // The same path twice and a text file in one drop give one entry.
    legeUndLade({a, a, textdatei});
    EXPECT_EQ(urls(sammlung.eintraege()), QList<Pfad>{a});
    legeUndLade({a});
    legeUndLade({textdatei});
    EXPECT_EQ(sammlung.eintraege().size(), 1);
    EXPECT_EQ(gezeigt, 3) << "every drop brings the tab forward, also when nothing was taken";

    // All four are taken, even the one that does not exist: the name decides what joins the list,
    // and loading then finds out the state.
    legeUndLade({gesperrtePDF, abgeschnitten, keinPDF, ordner / "fehlt.pdf"});
    const QList<PDFEintrag>& e = sammlung.eintraege();
    ASSERT_EQ(e.size(), 5);
    struct Erwartet {
        PDFStand stand;
        bool groesse;
        bool vorschau;
    };
    // In the order of the list: readable, locked, cut off, plain text, missing. A thumbnail needs
    // a readable file, a size only one that exists.
    const Erwartet erwartet[] = {
        {pdfstand::Lesbar{2}, true, true},    {pdfstand::Geschuetzt{}, true, false},
        {pdfstand::Unlesbar{}, true, false},  {pdfstand::Unlesbar{}, true, false},
        {pdfstand::Unlesbar{}, false, false},
    };
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(e[i].stand) << i;
        EXPECT_EQ(*e[i].stand, erwartet[i].stand) << i;
        EXPECT_EQ(e[i].groesse.has_value(), erwartet[i].groesse) << i;
        EXPECT_EQ(!e[i].vorschau.isNull(), erwartet[i].vorschau) << i;
    }
    EXPECT_EQ(*e[0].groesse, static_cast<std::int64_t>(std::filesystem::file_size(a)));
    EXPECT_EQ(e[0].zeile(), QString::fromUtf8("2 Seiten · %1").arg(Groesse::text(*e[0].groesse)));
    EXPECT_EQ(e[1].zeile(), Groesse::text(*e[1].groesse));
    // With neither pages nor a size there is nothing to show, so the line is empty.
    EXPECT_EQ(e[4].zeile(), QString());

    // Assigning the same list again notifies nobody.
    int aenderungen = 0;
    // Connected after the loading is done, so only the assignment below could be counted.
    QObject::connect(&sammlung, &PDFSammlung::eintraegeGeaendert, [&] { ++aenderungen; });
    sammlung.setzeEintraege(sammlung.eintraege());
    EXPECT_EQ(aenderungen, 0);
}

TEST_F(PDFSammlungTest, EntferntWaehrendDesLadensWirdUebersprungen) {
    const Pfad a = pdf("A.pdf");
    const Pfad b = pdf("B.pdf");
    // The entries are in the list as soon as the call returns, while their state comes later
    // through the event loop. That leaves room to change the list in between.
    const QFuture<void> laden = sammlung.lege({a, b});
    // "A" goes before its outcome can be applied. The outcome then finds no entry with its id and
    // must not land on "B", which is now first.
    sammlung.entferne(sammlung.eintraege().front().id);
    // A target id that is not in the list leaves the order alone.
    sammlung.verschiebe(sammlung.eintraege().front().id, QUuid::createUuid());
    warte(laden);
    ASSERT_EQ(urls(sammlung.eintraege()), QList<Pfad>{b});
    EXPECT_EQ(sammlung.eintraege().front().stand, PDFStand(pdfstand::Lesbar{1}));
}

TEST_F(PDFSammlungTest, VerschiebenAnDieStelleDesZiels) {
    // None of these files exists; only the order matters here.
    const QList<Pfad> abcd{ordner / "A.pdf", ordner / "B.pdf", ordner / "C.pdf", ordner / "D.pdf"};
    struct Fall {
        int bewegt;
        int ziel;
        QList<int> danach;
    };
    // The moved entry takes the target's place: A onto C gives B C A D, so it ends behind C, while
    // D onto B gives A D B C, ahead of B. Moving an entry onto itself changes nothing.
    const Fall faelle[] = {{0, 2, {1, 2, 0, 3}}, {3, 1, {0, 3, 1, 2}}, {1, 1, {0, 1, 2, 3}}};
    for (const Fall& f : faelle) {
        // Paths already in the list are not taken again, so each case starts from an empty one.
        sammlung.setzeEintraege({});
        legeUndLade(abcd);
        // A copy, as the ids have to be read from the order before the move.
        const QList<PDFEintrag> vorher = sammlung.eintraege();
        sammlung.verschiebe(vorher[f.bewegt].id, vorher[f.ziel].id);
        QList<Pfad> erwartet;
        for (const int i : f.danach)
            erwartet << abcd[i];
        EXPECT_EQ(urls(sammlung.eintraege()), erwartet) << f.bewegt << " onto " << f.ziel;
    }
}

TEST_F(PDFSammlungTest, VerkleinernEinerNachDemAnderen) {
    // X shrinks (a large image), Y is already packed, Z is locked, F breaks after it was loaded.
    const Pfad x = pdf("X.pdf", {{{"Bild"}}, true});
    const Pfad roh = pdf("roh.pdf", {{QStringList(40, "Text, der sich packen laesst")}});
    const Pfad y = ordner / "Y.pdf";
    // Packed in advance, so the job finds nothing more to gain on Y.
    PDFWerk::qpdfVerlustfrei(roh, y);
    std::filesystem::remove(roh);
    const Pfad z = gesperrt("Z.pdf");
    const Pfad f = pdf("F.pdf");
    legeUndLade({x, y, z, f});
    // The entry still says readable, so the job takes F on and fails at it.
    ordner.schreibe("F.pdf", "nicht mehr lesbar");
    const std::int64_t xVorher = *sammlung.eintraege().front().groesse;

    QList<bool> laeuft;
    QObject::connect(&sammlung, &PDFSammlung::laeuftGeaendert, [&](bool l) { laeuft << l; });
    const auto job = sammlung.verkleinere(schreibtisch);
    ASSERT_TRUE(job);
    EXPECT_TRUE(sammlung.laeuft());
    // While it runs no second job starts, and a new file joins the list without joining the job.
    EXPECT_FALSE(sammlung.verkleinere(schreibtisch));
    EXPECT_FALSE(sammlung.fuegeZusammen(schreibtisch));
    const Pfad w = pdf("W.pdf");
    sammlung.lege({w});
    // W moves to place 1, among the job's entries, giving X W Y Z F. The job therefore has to find
    // its entries by id and not by place.
    sammlung.verschiebe(sammlung.eintraege().back().id, sammlung.eintraege()[1].id);
    warte(*job);

    EXPECT_FALSE(sammlung.laeuft());
    EXPECT_EQ(laeuft, (QList<bool>{true, false}));
    // The job's entries leave except the failed one; the new one keeps its place.
    EXPECT_EQ(urls(sammlung.eintraege()), (QList<Pfad>{w, f}));
    EXPECT_EQ(sammlung.eintraege().back().stand, PDFStand(pdfstand::Unlesbar{}));
    ASSERT_EQ(ergebnisse.size(), 1u);
    const PDFErgebnis& r = ergebnisse.front();
    EXPECT_EQ(r.ziel, ordner / "X verkleinert.pdf");
    // Only written copies count as files. Y is neither a file nor a failure, so the numbers are 1
    // and 1.
    EXPECT_EQ(r.dateien, 1);
    EXPECT_EQ(r.fehler, 1);
    EXPECT_EQ(r.vorher, xVorher);
    EXPECT_EQ(r.groesse, static_cast<std::int64_t>(std::filesystem::file_size(r.ziel)));
    EXPECT_TRUE(r.weitere.empty());
    EXPECT_TRUE(hinweise.empty());
    EXPECT_FALSE(std::filesystem::exists(ordner / "Y verkleinert.pdf"));

    // Nothing worth writing: the hint, and the list empties.
    sammlung.setzeEintraege({});
    legeUndLade({y, z});
    // Z alone could not start a job; Y is readable, so this one runs and the future can be
    // dereferenced.
    warte(*sammlung.verkleinere(schreibtisch));
    ASSERT_EQ(hinweise.size(), 1u);
    EXPECT_EQ(hinweise.back(), (Hinweis{"Nichts zu holen, lohnt sich nicht", "PDF", std::nullopt}));
    EXPECT_TRUE(sammlung.eintraege().isEmpty());
    // Still the result of the first job: a run that writes nothing gives a hint instead.
    EXPECT_EQ(ergebnisse.size(), 1u);
}

TEST_F(PDFSammlungTest, GescheiterteDateiBleibtAlsUnlesbar) {
    const Pfad a = pdf("A.pdf");
    legeUndLade({a});
    ordner.schreibe("A.pdf", "inzwischen kaputt");
    warte(*sammlung.verkleinere(schreibtisch));
    ASSERT_EQ(sammlung.eintraege().size(), 1);
    EXPECT_EQ(sammlung.eintraege().front().stand, PDFStand(pdfstand::Unlesbar{}));
    ASSERT_EQ(hinweise.size(), 1u);
    // With no copy written and a failure, the hint names the failure and not the lack of savings.
    EXPECT_EQ(hinweise.back(), (Hinweis{"PDFs nicht verkleinert", "PDF", std::nullopt}));
    EXPECT_FALSE(sammlung.verkleinere(schreibtisch)) << "no readable entry left";
}

// A PDF/A file whose only smaller copy would drop its identification gets none: it stays in the list,
// readable, and its row says why; the job counts it as failed, beside a plain file it did shrink. Once
// the row shows a reason it is cleared by an outcome without one.
TEST_F(PDFSammlungTest, DateiOhneKopieBleibtLesbarMitGrund) {
    const Pfad roh = pdf("roh.pdf", {{{"Archiv"}}, true});
    const Pfad archiv = test::pdfaPDF(roh, ordner / "Archiv.pdf", 2);
    std::filesystem::remove(roh);
    const Pfad bild = pdf("Bild.pdf", {{{"Bild"}}, true});
    legeUndLade({archiv, bild});
    warte(*sammlung.verkleinere(schreibtisch));

    ASSERT_EQ(sammlung.eintraege().size(), 1);
    const PDFEintrag& e = sammlung.eintraege().front();
    EXPECT_EQ(e.url, archiv);
    // Still readable, unlike a file that failed to open, so another attempt can start below.
    EXPECT_EQ(e.stand, PDFStand(pdfstand::Lesbar{1}));
    EXPECT_EQ(e.grund, QString::fromUtf8("PDF/A-Kennung ginge verloren"));
    // The stored reason is the untranslated text; the row translates it and puts it before the
    // usual details.
    EXPECT_TRUE(e.zeile().startsWith(t(*e.grund) + QString::fromUtf8(" · "))) << e.zeile().toStdString();
    EXPECT_FALSE(std::filesystem::exists(ordner / "Archiv verkleinert.pdf"));
    ASSERT_EQ(ergebnisse.size(), 1u);
    EXPECT_EQ(ergebnisse.front().ziel, ordner / "Bild verkleinert.pdf");
    EXPECT_EQ(ergebnisse.front().fehler, 1);

    // The file breaks: now it is unreadable, and the old reason goes.
    ordner.schreibe("Archiv.pdf", "inzwischen kaputt");
    warte(*sammlung.verkleinere(schreibtisch));
    ASSERT_EQ(sammlung.eintraege().size(), 1);
    EXPECT_EQ(sammlung.eintraege().front().stand, PDFStand(pdfstand::Unlesbar{}));
    EXPECT_FALSE(sammlung.eintraege().front().grund);
}

TEST_F(PDFSammlungTest, ZusammenfuegenBehaeltNurUebersprungeneLesbare) {
    const Pfad gesperrtePDF = gesperrt("A.pdf");
    const Pfad b = pdf("B.pdf", {{{"b1"}, {"b2"}}});
    const Pfad c = pdf("C.pdf");
    const Pfad d = pdf("D.pdf");
    legeUndLade({gesperrtePDF, b});
    EXPECT_FALSE(sammlung.fuegeZusammen(schreibtisch)) << "one readable entry is not enough";
    EXPECT_TRUE(ergebnisse.empty() && hinweise.empty());

    legeUndLade({c, d});
    // Named after B, the first readable entry, and not after the locked A at the top of the list.
    EXPECT_EQ(sammlung.zielname(), QString::fromUtf8("B zusammengefügt.pdf"));
    EXPECT_EQ(sammlung.verkleinertName(), std::nullopt);
    // 2 + 1 + 1 pages, with D still counted as it was loaded.
    EXPECT_EQ(sammlung.seiten(), 4);
    ordner.schreibe("D.pdf", "kann nicht mehr gelesen werden");
    warte(*sammlung.fuegeZusammen(schreibtisch));

    ASSERT_EQ(ergebnisse.size(), 1u);
    const PDFErgebnis& r = ergebnisse.front();
    EXPECT_EQ(r.ziel, ordner / u8("B zusammengefügt.pdf"));
    EXPECT_EQ(r.dateien, 2);
    // D drops out during the merge, leaving 2 + 1 pages from B and C.
    EXPECT_EQ(r.seiten, 3);
    EXPECT_EQ(r.uebersprungen, std::vector<Pfad>{d}) << "the locked entry was known before: not listed";
    // The locked entry leaves with the merged ones. D stays because it was thought readable until
    // the job tried it.
    ASSERT_EQ(urls(sammlung.eintraege()), QList<Pfad>{d});
    EXPECT_EQ(sammlung.eintraege().front().stand, PDFStand(pdfstand::Unlesbar{}));
    EXPECT_FALSE(sammlung.laeuft());
}

TEST_F(PDFSammlungTest, MisslungenesZusammenfuegenLaesstDieListe) {
    const Pfad b = pdf("B.pdf");
    const Pfad c = pdf("C.pdf");
    legeUndLade({b, c});
    EXPECT_EQ(sammlung.verkleinertName(), std::nullopt);
    sammlung.entferne(sammlung.eintraege().back().id);
    // A name for the smaller copy exists with one readable entry, not with two, as checked above.
    EXPECT_EQ(sammlung.verkleinertName(), QString("B verkleinert.pdf"));
    legeUndLade({c});
    const QList<PDFEintrag> vorher = sammlung.eintraege();
    ordner.schreibe("B.pdf", "kaputt");
    warte(*sammlung.fuegeZusammen(schreibtisch));
    // With B broken only C is left, too little for a merge. The list stays equal to the copy, so B
    // is not marked unreadable, unlike the skipped file of a merge that succeeds.
    EXPECT_EQ(sammlung.eintraege(), vorher);
    ASSERT_EQ(hinweise.size(), 1u);
    EXPECT_EQ(hinweise.back(),
              (Hinweis{QString::fromUtf8("PDFs nicht zusammengefügt"), "PDF", std::nullopt}));
    EXPECT_TRUE(ergebnisse.empty());
}

// A form poppler would walk for minutes: its entry comes back unreadable once the reader's limit is up, the
// entries after it load as usual, and a merge goes on with them.
TEST_F(PDFSammlungTest, FormularDasNichtLaedtHaeltDieAnderenNichtAuf) {
    const Pfad formular = ordner.schreibe("Formular.pdf", test::baueVerzweigtesFormularPDF());
    const Pfad a = pdf("A.pdf", {{{"a1"}, {"a2"}}});
    const Pfad b = pdf("B.pdf");
    // The form comes first, so the other two have to get past it.
    legeUndLade({formular, a, b});

    const QList<PDFEintrag>& e = sammlung.eintraege();
    ASSERT_EQ(urls(e), (QList<Pfad>{formular, a, b}));
    EXPECT_EQ(e[0].stand, PDFStand(pdfstand::Unlesbar{}));
    // The size is known although the content could not be read.
    EXPECT_EQ(e[0].groesse, static_cast<std::int64_t>(std::filesystem::file_size(formular)));
    EXPECT_TRUE(e[0].vorschau.isNull());
    EXPECT_EQ(e[1].stand, PDFStand(pdfstand::Lesbar{2}));
    EXPECT_EQ(e[2].stand, PDFStand(pdfstand::Lesbar{1}));
    EXPECT_FALSE(e[1].vorschau.isNull());
    EXPECT_FALSE(e[2].vorschau.isNull());

    const auto job = sammlung.fuegeZusammen(schreibtisch);
    ASSERT_TRUE(job);
    warte(*job);
    ASSERT_EQ(ergebnisse.size(), 1u);
    // The form is passed over for the name as well, so A gives it.
    EXPECT_EQ(ergebnisse.front().ziel, ordner / u8("A zusammengefügt.pdf"));
    EXPECT_EQ(ergebnisse.front().seiten, 3);
    EXPECT_TRUE(ergebnisse.front().uebersprungen.empty()) << "known as unreadable before";
    // An entry known to be unreadable before the merge leaves the list with the merged ones.
    EXPECT_TRUE(sammlung.eintraege().isEmpty());
}
