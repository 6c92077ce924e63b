/*
 * Drives the PDF engine on small generated documents: reading their state, previewing, merging,
 * shrinking, and placing results under a free name. The fixture gives each test its own folder
 * tree, points TMPDIR into it and checks at the end that the temporary and work folders are empty.
 * Shrinking tries two ways, and tests replace them with functions that write a candidate of an
 * exact size, throw or decline; fake programs stand in for qpdf and Ghostscript to bring about
 * exit codes and hangs. Results are read back through the engine or the file system, and a refusal
 * is checked by the case its PDFFehler carries.
 */
#include "Tausch/Ersatzordner.hpp"
#include "PDF/PDFAblage.hpp"
#include "PDF/PDFWerk.hpp"
#include "Speicherbudget.hpp"
#include "Speicherkonto.hpp"

#include "Frist.hpp"
#include "PDFfixtures.hpp"
#include "Testordner.hpp"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace zorvik;
using namespace std::chrono_literals;
using test::baueMinimalPDF;
using test::liesDatei;
using test::PDFBau;

namespace {

// The word goes between the input's stem and the extension: Bericht.pdf becomes "Bericht
// verkleinert.pdf", and further results add a number after it.
const QString verkleinert = QString::fromUtf8("verkleinert");
const QString zusammengefuegt = QString::fromUtf8("zusammengefügt");

// Goes through char8_t so that the bytes are taken as UTF-8; names with an umlaut then compare
// equal to those the engine builds.
Pfad u8(const char* name) {
    return Pfad(std::u8string(reinterpret_cast<const char8_t*>(name)));
}

// Gives bare file names in whatever order the directory yields them, so lists are compared only
// where at most one entry is expected. A folder that does not exist counts as empty.
std::vector<Pfad> inhalt(const Pfad& ordner) {
    std::vector<Pfad> namen;
    if (std::filesystem::exists(ordner))
        for (const auto& e : std::filesystem::directory_iterator(ordner))
            namen.push_back(e.path().filename());
    return namen;
}

// Returns -1 for anything that is not readable, which no real page count can equal.
int seitenVon(const Pfad& datei) {
    const PDFStand s = PDFWerk::stand(datei);
    const auto* l = std::get_if<pdfstand::Lesbar>(&s);
    return l ? l->seiten : -1;
}

// Every test gets its own temporary folder (the system's, through TMPDIR) and its own work folder parent;
// both must be empty once a call returns, whatever it returned.
class PDFWerkTest : public ::testing::Test {
protected:
    // TMPDIR is set in this process, so the programs it starts inherit it; the folder has to exist
    // by then.
    void SetUp() override {
        std::filesystem::create_directories(tmp);
        std::filesystem::create_directories(arbeit);
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    // Runs after each test of the fixture, so a test that writes candidates straight into `arbeit`
    // has to remove them itself before it ends.
    void TearDown() override {
        EXPECT_TRUE(inhalt(tmp).empty()) << "left in the temporary folder";
        EXPECT_TRUE(inhalt(arbeit).empty()) << "left in the work folder parent";
        EXPECT_TRUE(inhalt(cacheArbeitsordner()).empty()) << "left in the cache's work folder";
        ::unsetenv("TMPDIR");
    }

    // The name may carry a subfolder, as in "ablage/A.pdf". Without a description the document has
    // a single page.
    Pfad pdf(const std::string& name, const PDFBau& bau = {}) {
        return ordner.schreibe(name, baueMinimalPDF(bau));
    }
    // Encrypts an open copy into the wanted name and then deletes that copy, so that listings and
    // counts of the folder see just the locked file.
    Pfad gesperrt(const std::string& name) {
        const Pfad offen = pdf(name + ".offen", {{{"Geheim"}}});
        const Pfad ziel = test::verschluesselePDF(offen, ordner / name);
        std::filesystem::remove(offen);
        return ziel;
    }
    // Fixes the Desktop, the word and the work folder, so that a test states nothing but the two
    // ways.
    PDFKleiner verkleinere(const Pfad& datei, const PDFWerk::Weg1& weg1, const PDFWerk::Weg2& weg2) {
        return PDFWerk::verkleinere(datei, schreibtisch, verkleinert, arbeit, weg1, weg2);
    }
    // Maps a program name to a helper executable: qpdf with the variant "exit3" becomes
    // fake_qpdf_exit3. The variant is captured by value because the returned object outlives this
    // call.
    PDFProgramme fake(const std::string& variante, std::chrono::milliseconds zeitlimit = 300s) {
        return {[variante](const QString& name) {
                    return test::testprogramm("fake_" + name.toStdString() + "_" + variante);
                },
                zeitlimit};
    }

    // Has to stay ahead of the paths below: members are initialised in the order of declaration,
    // and these paths are derived from it.
    test::Testordner ordner;
    Pfad tmp = ordner / "tmp";
    Pfad arbeit = ordner / "arbeit";
    // SetUp does not create this folder; `inhalt` reads it as empty while it is missing.
    Pfad schreibtisch = ordner / "home/Desktop";
};

// Writes a candidate that is the given document, padded to the given size.
PDFWerk::Weg1 schreibt(PDFBau bau, std::int64_t groesse) {
    // Set on the by-value copy, which the lambda then captures, so the caller's description keeps
    // its own size.
    bau.zielgroesse = groesse;
    return [bau](const Pfad&, const Pfad& aus) {
        QFile f(QString::fromStdString(aus.native()));
        // A fatal assertion returns from the lambda alone and needs a void return type, which is
        // why the second way wraps this one instead of repeating it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(baueMinimalPDF(bau));
    };
}
// The second way reports success by its return value, so this wraps the first writer and answers
// true.
PDFWerk::Weg2 schreibt2(PDFBau bau, std::int64_t groesse) {
    const auto weg = schreibt(std::move(bau), groesse);
    return [weg](const Pfad& ein, const Pfad& aus) {
        weg(ein, aus);
        return true;
    };
}
// The two ways fail differently: the first by an exception, the second by returning false. These
// stand for a way that yields no candidate.
const PDFWerk::Weg1 wirft = [](const Pfad&, const Pfad&) { throw std::runtime_error("weg 1 kaputt"); };
const PDFWerk::Weg2 nie = [](const Pfad&, const Pfad&) { return false; };
// Passes two arguments and leaves the program set at its default, unlike the tests that hand in
// fakes.
const PDFWerk::Weg1 qpdf = [](const Pfad& ein, const Pfad& aus) { PDFWerk::qpdfVerlustfrei(ein, aus); };

// Runs a block in another working folder and goes back whatever happens.
struct ImOrdner {
    // The old folder is stored in the initialiser list, before the body changes it. The working
    // folder belongs to the whole process, so relative paths anywhere in it are affected while
    // this object lives.
    explicit ImOrdner(const Pfad& ordner) : vorher(std::filesystem::current_path()) {
        std::filesystem::current_path(ordner);
    }
    ~ImOrdner() { std::filesystem::current_path(vorher); }
    Pfad vorher;
};

} // namespace

// Each kind of input goes through reading, preview and shrinking, so that the three agree on what
// is readable.
TEST_F(PDFWerkTest, StandUndVorschauAuchBeiKaputtenDateien) {
    const QByteArray gut = baueMinimalPDF({{{"eins"}, {"zwei"}}});
    const Pfad zweiSeiten = ordner.schreibe("zwei.pdf", gut);
    const Pfad keinPDF = ordner.schreibe("text.pdf", "Das ist kein PDF, nur Text.\n");
    // A PDF keeps its cross-reference data and trailer at the end, so half the bytes lack them.
    const Pfad abgeschnitten = ordner.schreibe("halb.pdf", gut.left(gut.size() / 2));
    const Pfad leer = ordner.schreibe("null.pdf", {});
    // A well-formed document without pages counts as unreadable, not as readable with zero pages.
    const Pfad ohneSeiten = test::leeresPDF(ordner / "ohne.pdf");
    const Pfad geschuetzt = gesperrt("gesperrt.pdf");

    struct Fall {
        Pfad datei;
        PDFStand stand;
    };
    const Fall faelle[] = {
        {zweiSeiten, pdfstand::Lesbar{2}},
        {keinPDF, pdfstand::Unlesbar{}},
        {abgeschnitten, pdfstand::Unlesbar{}},
        {leer, pdfstand::Unlesbar{}},
        {ohneSeiten, pdfstand::Unlesbar{}},
        {geschuetzt, pdfstand::Geschuetzt{}},
        {ordner / "fehlt.pdf", pdfstand::Unlesbar{}},
    };
    for (const Fall& f : faelle) {
        EXPECT_EQ(PDFWerk::stand(f.datei), f.stand) << f.datei;
        const QImage bild = PDFWerk::vorschau(f.datei, QSizeF(60, 80));
        if (std::holds_alternative<pdfstand::Lesbar>(f.stand)) {
            // A letter page fitted into 60 × 80: full width, height by its aspect.
            EXPECT_EQ(bild.width(), 60) << f.datei;
            // A letter page is 612 × 792 points; the width is the tighter side, and 60 × 792 / 612
            // gives about 77.6.
            EXPECT_NEAR(bild.height(), 78, 1) << f.datei;
        } else {
            EXPECT_TRUE(bild.isNull()) << f.datei;
            // Locked, broken, empty and missing files are all refused with an exception here, not
            // left alone with a normal result.
            EXPECT_THROW(verkleinere(f.datei, qpdf, nie), PDFFehler);
        }
    }
}

TEST_F(PDFWerkTest, ZusammenfuegenNachDerErstenLesbarenDatei) {
    // The locked file comes first in the list, so the folder and name of the result have to come
    // from B, the first input that can be read.
    const Pfad a = gesperrt("a/A.pdf");
    const Pfad b = pdf("b/B.pdf", {{{"B eins"}, {"B zwei"}}});
    const Pfad c = pdf("a/C.pdf", {{{"C eins"}}});

    const PDFErgebnis e = PDFWerk::fuegeZusammen({a, b, c}, schreibtisch, zusammengefuegt);
    EXPECT_EQ(e.ziel, ordner / "b" / u8("B zusammengefügt.pdf"));
    // Counts the inputs that went in, not those given: A is skipped, leaving B with two pages and
    // C with one.
    EXPECT_EQ(e.dateien, 2);
    EXPECT_EQ(e.seiten, 3);
    EXPECT_EQ(e.groesse, static_cast<std::int64_t>(std::filesystem::file_size(e.ziel)));
    EXPECT_FALSE(e.aufSchreibtisch);
    EXPECT_EQ(e.uebersprungen, std::vector<Pfad>{a});
    EXPECT_FALSE(e.vorher.has_value());
    EXPECT_EQ(seitenVon(e.ziel), 3);

    // The name is taken now: the next merge counts on from 2.
    const PDFErgebnis zweite = PDFWerk::fuegeZusammen({b, c}, schreibtisch, zusammengefuegt);
    EXPECT_EQ(zweite.ziel, ordner / "b" / u8("B zusammengefügt 2.pdf"));
    EXPECT_EQ(seitenVon(e.ziel), 3) << "the earlier result stays untouched";
}

// A FIFO named like a PDF would hold the reading thread until a writer comes: it counts as unreadable at
// once, in every call that opens inputs.
TEST_F(PDFWerkTest, FifoZaehltSofortAlsUnlesbar) {
    const Pfad a = pdf("ablage/A.pdf");
    const Pfad b = pdf("ablage/B.pdf");
    const Pfad fifo = ordner / "ablage/Rohr.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The calls run on a second thread so that this one can give up waiting when one of them
    // blocks on the FIFO.
    auto lauf = std::async(std::launch::async, [&] {
        EXPECT_EQ(PDFWerk::stand(fifo), PDFStand(pdfstand::Unlesbar{}));
        EXPECT_TRUE(PDFWerk::vorschau(fifo, QSizeF(60, 80)).isNull());
        EXPECT_THROW(PDFWerk::verkleinere(fifo, schreibtisch, verkleinert, arbeit), PDFFehler);
        const PDFErgebnis e = PDFWerk::fuegeZusammen({a, fifo, b}, schreibtisch, zusammengefuegt);
        EXPECT_EQ(e.dateien, 2);
        EXPECT_EQ(e.uebersprungen, std::vector<Pfad>{fifo});
        // Removed here because the merge wrote a real result beside the inputs.
        std::filesystem::remove(e.ziel);
    });
    if (lauf.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Opening the write end releases a reader that is stuck in open, and closing it gives that
        // reader an end of file. With O_NONBLOCK this open fails at once when nobody is reading,
        // instead of blocking too.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ::close(fd);
        // The thread uses locals of this test by reference, so it has to finish before the test is
        // left.
        lauf.wait();
        FAIL() << "a FIFO blocked the PDF engine";
    }
}

// Fewer than two readable inputs is a case of its own, whether the rest is locked, without pages,
// broken or simply not given.
TEST_F(PDFWerkTest, ZusammenfuegenBrauchtZweiLesbare) {
    const Pfad geschuetzt = gesperrt("A.pdf");
    const Pfad ohneSeiten = test::leeresPDF(ordner / "leer.pdf");
    const Pfad kaputt = ordner.schreibe("kaputt.pdf", "kein PDF");
    const Pfad gut = pdf("C.pdf");
    // Each list holds exactly one readable file, with two, one or no unusable files beside it.
    for (const auto& liste : {std::vector<Pfad>{geschuetzt, ohneSeiten, gut}, std::vector<Pfad>{kaputt, gut},
                              std::vector<Pfad>{gut}}) {
        try {
            PDFWerk::fuegeZusammen(liste, schreibtisch, zusammengefuegt);
            ADD_FAILURE() << "merged";
        } catch (const PDFFehler& f) {
            EXPECT_EQ(f.fall(), PDFFehler::Fall::zuWenige);
        }
    }
    // The count takes in the folders of the test tree as well as the four inputs, so a new folder
    // in the fixture changes this number.
    EXPECT_EQ(inhalt(ordner.pfad()).size(), 7u) << "nothing written next to the inputs";

    // Four inputs with one locked: three go in.
    const Pfad d = pdf("D.pdf", {{{"d1"}, {"d2"}}});
    const Pfad e = pdf("E.pdf");
    const PDFErgebnis r = PDFWerk::fuegeZusammen({gut, geschuetzt, d, e}, schreibtisch, zusammengefuegt);
    EXPECT_EQ(r.dateien, 3);
    // One page from C, two from D and one from E.
    EXPECT_EQ(r.seiten, 4);
    EXPECT_EQ(r.uebersprungen, std::vector<Pfad>{geschuetzt});
}

// Walks through the naming rule: the plain name first, then numbers from 2 up to 999, then the
// Desktop under the plain name again.
TEST_F(PDFWerkTest, FreierNameUndSchreibtischAlsAusweg) {
    const Pfad bericht = pdf("ablage/Bericht.pdf");
    const Pfad ablage = ordner / "ablage";
    // Number 1 stands for the name without a number. The temporary string lives until the end of
    // the full expression, by which time `u8` has copied its bytes.
    const auto name = [&](int n) {
        return ablage / u8(n == 1 ? "Bericht verkleinert.pdf"
                                  : ("Bericht verkleinert " + std::to_string(n) + ".pdf").c_str());
    };

    auto platz = legeAb("eins", bericht, schreibtisch, verkleinert);
    ASSERT_TRUE(platz);
    EXPECT_EQ(platz->ziel, name(1));
    // Number 2 is occupied by a foreign file, so the next result has to pass over it to 3 and
    // leave its content alone.
    ordner.schreibe("ablage/Bericht verkleinert 2.pdf", "besetzt");
    platz = legeAb("drei", bericht, schreibtisch, verkleinert);
    ASSERT_TRUE(platz);
    EXPECT_EQ(platz->ziel, name(3)) << "no name with the number 1, and taken names are skipped";
    EXPECT_EQ(liesDatei(name(2)), "besetzt");

    // The plain name and the numbers 2 and 3 already exist, so filling 4 to 999 uses up every name
    // in the folder.
    for (int n = 4; n <= 999; ++n)
        ordner.schreibe(name(n).lexically_relative(ordner.pfad()), "besetzt");
    platz = legeAb("tisch", bericht, schreibtisch, verkleinert);
    ASSERT_TRUE(platz);
    EXPECT_EQ(platz->ziel, schreibtisch / "Bericht verkleinert.pdf");
    EXPECT_TRUE(platz->aufSchreibtisch);
    // Counting ends at 999; the result goes to the Desktop and no four-digit number is tried.
    EXPECT_FALSE(std::filesystem::exists(ablage / "Bericht verkleinert 1000.pdf"));

    // The Desktop given with a trailing slash and dots is still the file's own folder: no second try.
    EXPECT_FALSE(legeAb("nichts", bericht, ablage / "." / "", verkleinert));
    // The refused call wrote nothing, and the result placed before it still has its content.
    EXPECT_EQ(liesDatei(platz->ziel), "tisch");
}

TEST_F(PDFWerkTest, OrdnerDerNichtSchreibbarIstGibtNichtGeschrieben) {
    // A name the file system refuses (not "exists") abandons the folder; on the Desktop that ends it.
    const std::string lang(240, 'x');
    // The input's name has 244 bytes and fits the usual limit of 255; " verkleinert" adds 12 and
    // makes 256. The sixty repeated lines let the lossless way save enough for the run to get as
    // far as placing the file.
    const Pfad datei = pdf("home/Desktop/" + lang + ".pdf", {{QStringList(60, "Zeile um Zeile Text")}});
    try {
        verkleinere(datei, qpdf, nie);
        ADD_FAILURE() << "written";
    } catch (const PDFFehler& f) {
        EXPECT_EQ(f.fall(), PDFFehler::Fall::nichtGeschrieben);
    }
    // Just the input is left: the failed attempt leaves no partial file behind.
    EXPECT_EQ(inhalt(schreibtisch).size(), 1u);
}

// Runs the real programs, with one document suited to each way, and checks which of them was
// chosen.
TEST_F(PDFWerkTest, VerkleinernNimmtDenKleinerenWeg) {
    // A large noise image: only the screen rewrite can shrink it.
    const Pfad bild = pdf("Bild.pdf", {{{"Ein Bild"}, {"Seite zwei"}}, true});
    const QByteArray vorher = liesDatei(bild);
    const PDFKleiner r = PDFWerk::verkleinere(bild, schreibtisch, verkleinert, arbeit);
    const auto* k = std::get_if<pdfkleiner::Kleiner>(&r);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->weg, 2);
    EXPECT_EQ(k->ziel, ordner / "Bild verkleinert.pdf");
    EXPECT_EQ(k->vorher, vorher.size());
    EXPECT_EQ(k->nachher, static_cast<std::int64_t>(std::filesystem::file_size(k->ziel)));
    // The screen rewrite has to bring the file below half its size, far more than the least saving
    // that is asked for.
    EXPECT_LT(k->nachher * 2, k->vorher);
    EXPECT_EQ(seitenVon(k->ziel), 2);
    EXPECT_EQ(liesDatei(bild), vorher) << "the input is only read";

    // Plain text in an uncompressed stream: the lossless rewrite wins.
    QStringList zeilen;
    // The lines differ only in their number, so compression finds plenty of repetition.
    for (int i = 0; i < 40; ++i)
        zeilen << QString("Zeile %1 mit etwas Text, der sich gut packen laesst.").arg(i);
    const Pfad text = pdf("Text.pdf", {{zeilen, zeilen}});
    const PDFKleiner t = PDFWerk::verkleinere(text, schreibtisch, verkleinert, arbeit);
    const auto* kt = std::get_if<pdfkleiner::Kleiner>(&t);
    ASSERT_TRUE(kt);
    EXPECT_EQ(kt->weg, 1);
    EXPECT_EQ(kt->ziel, ordner / "Text verkleinert.pdf");
}

// A candidate is taken when it is at most 99 percent of the original; of two that qualify the
// smaller one wins.
TEST_F(PDFWerkTest, EinProzentRegelUndGleichstand) {
    // Original and candidates hold the same pages and text and differ in padding alone, so size
    // decides every case.
    const PDFBau bau{{{"Seite eins"}, {"Seite zwei"}}};
    PDFBau gross = bau;
    gross.zielgroesse = 1'000'000;
    const Pfad datei = pdf("Gross.pdf", gross);

    struct Fall {
        PDFWerk::Weg1 weg1;
        PDFWerk::Weg2 weg2;
        std::optional<int> weg; // none: left alone
        std::int64_t nachher = 0;
    };
    // Of 1,000,000 bytes, 990,000 is exactly one percent less and is taken, while 990,001 is left
    // alone. At 900,000 each, the tie goes to way 1; at 950,000 against 900,000 way 2 wins. A
    // throwing first way does not end the run: the second is still weighed by the same rule.
    const Fall faelle[] = {
        {schreibt(bau, 990'000), nie, 1, 990'000},
        {schreibt(bau, 990'001), nie, std::nullopt},
        {wirft, schreibt2(bau, 990'001), std::nullopt},
        {schreibt(bau, 900'000), schreibt2(bau, 900'000), 1, 900'000},
        {schreibt(bau, 950'000), schreibt2(bau, 900'000), 2, 900'000},
        {wirft, schreibt2(bau, 500'000), 2, 500'000},
    };
    for (const Fall& f : faelle) {
        const PDFKleiner r = verkleinere(datei, f.weg1, f.weg2);
        if (!f.weg) {
            // Too little gain is a normal result, not an exception, and no file is written.
            EXPECT_TRUE(std::holds_alternative<pdfkleiner::Belassen>(r));
            EXPECT_FALSE(std::filesystem::exists(ordner / "Gross verkleinert.pdf"));
            continue;
        }
        const auto* k = std::get_if<pdfkleiner::Kleiner>(&r);
        ASSERT_TRUE(k);
        EXPECT_EQ(k->weg, *f.weg);
        EXPECT_EQ(k->vorher, 1'000'000);
        EXPECT_EQ(k->nachher, f.nachher);
        EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(k->ziel)), f.nachher);
        // Frees the name, so that a later case that leaves the file alone can check that none
        // exists and the others do not count up to 2.
        std::filesystem::remove(k->ziel);
    }
}

// Size alone does not win: a candidate has to match the original's page count and text first.
TEST_F(PDFWerkTest, KandidatMitAnderemTextOderAnderenSeitenZaehltNicht) {
    PDFBau bau{{{"Rechnung 2024", "Betrag: 100 Franken"}, {"Seite zwei"}}};
    bau.zielgroesse = 200'000;
    const Pfad datei = pdf("Rechnung.pdf", bau);

    // The four differ as little as possible: one character more, one less, the same lines on one
    // page instead of two, and a second page without its text.
    PDFBau einZeichen{{{"Rechnung 2024", "Betrag: 1000 Franken"}, {"Seite zwei"}}};
    PDFBau einsWeniger{{{"Rechnung 2024", "Betrag: 10 Franken"}, {"Seite zwei"}}};
    PDFBau eineSeite{{{"Rechnung 2024", "Betrag: 100 Franken", "Seite zwei"}}};
    PDFBau leererText{{{"Rechnung 2024", "Betrag: 100 Franken"}, {}}};
    for (const PDFBau& falsch : {einZeichen, einsWeniger, eineSeite, leererText}) {
        try {
            // The false candidate asks for a mere 1,000 bytes against 200,000, so going by size it
            // would be chosen at once.
            verkleinere(datei, schreibt(falsch, 1'000), nie);
            ADD_FAILURE() << "a different document was taken";
        } catch (const PDFFehler& f) {
            // With no candidate that matches, the call fails; leaving the file alone is the answer
            // when a matching candidate saves too little.
            EXPECT_EQ(f.fall(), PDFFehler::Fall::nichtGeschrieben);
        }
        // With a sound second candidate that one wins, even though it is larger.
        const PDFKleiner r = verkleinere(datei, schreibt(falsch, 1'000), schreibt2(bau, 100'000));
        ASSERT_TRUE(std::holds_alternative<pdfkleiner::Kleiner>(r));
        EXPECT_EQ(std::get<pdfkleiner::Kleiner>(r).weg, 2);
        // Each round needs the plain name free, and the check after the loop relies on the last
        // result being gone.
        std::filesystem::remove(std::get<pdfkleiner::Kleiner>(r).ziel);
    }
    EXPECT_FALSE(std::filesystem::exists(ordner / "Rechnung verkleinert.pdf"));
}

// Files with form fields or an outline are shrunk by the lossless way or not at all.
TEST_F(PDFWerkTest, FormularfeldOderLesezeichenHaltenWegZweiAuf) {
    for (const bool feld : {true, false}) {
        // The large image makes the screen rewrite attractive by size, so the file would be a
        // natural case for way 2 without its form field or outline.
        PDFBau bau{{QStringList(40, "Text, der sich packen laesst"), {"zwei"}}, true};
        bau.formularfeld = feld;
        bau.lesezeichen = !feld;
        const Pfad datei = pdf(feld ? "Formular.pdf" : "Buch.pdf", bau);
        ASSERT_EQ(seitenVon(datei), 2);

        // Records whether way 2 was called at all, which the result alone would not show. It is
        // captured by reference and read after both runs.
        bool zweiterLief = false;
        const PDFWerk::Weg2 beobachtet = [&](const Pfad& ein, const Pfad& aus) {
            zweiterLief = true;
            return PDFWerk::pdfkitFuerBildschirm(ein, aus);
        };
        // Way 1 throws and way 2 is held back, so no candidate exists and the call has to fail.
        EXPECT_THROW(verkleinere(datei, wirft, beobachtet), PDFFehler);
        const PDFKleiner r = verkleinere(datei, qpdf, beobachtet);
        EXPECT_FALSE(zweiterLief) << (feld ? "form field" : "outline");
        // The lossless rewrite may save too little and leave the file alone; the way is checked
        // only where there is a copy.
        if (const auto* k = std::get_if<pdfkleiner::Kleiner>(&r)) {
            EXPECT_EQ(k->weg, 1);
        }
    }
}

// Covers the three ends a program can come to besides plain success: exit code 3, an error, and
// running past its time limit.
TEST_F(PDFWerkTest, UnechteProgrammeExit3FehlerUndZeitlimit) {
    const Pfad b = pdf("B.pdf", {{{"b1"}, {"b2"}}});
    const Pfad c = pdf("C.pdf");

    // qpdf's "success with warnings" counts; Ghostscript's exit 3 does not.
    const PDFErgebnis e = PDFWerk::fuegeZusammen({b, c}, schreibtisch, zusammengefuegt, fake("exit3"));
    // Two pages from B and one from C, although the fake qpdf ended with exit code 3.
    EXPECT_EQ(seitenVon(e.ziel), 3);
    EXPECT_NO_THROW(PDFWerk::qpdfVerlustfrei(b, arbeit / "1.pdf", fake("exit3")));
    std::filesystem::remove(arbeit / "1.pdf");
    EXPECT_FALSE(PDFWerk::pdfkitFuerBildschirm(b, arbeit / "2.pdf", fake("exit3")));
    std::filesystem::remove(arbeit / "2.pdf");

    // The failing program gets the long limit, so its own error ends it; the hanging one gets half
    // a second, so the limit does.
    for (const auto& [variante, zeitlimit] : {std::pair{"fehler", 300'000ms}, std::pair{"haengt", 500ms}}) {
        const PDFProgramme p = fake(variante, zeitlimit);
        try {
            PDFWerk::fuegeZusammen({b, c}, schreibtisch, zusammengefuegt, p);
            ADD_FAILURE() << variante;
        } catch (const PDFFehler& f) {
            EXPECT_EQ(f.fall(), PDFFehler::Fall::nichtGeschrieben) << variante;
        }
        // Called directly, the lossless way reports a failed program by throwing, while the screen
        // way answers false; the shrink below has to turn both into one PDFFehler.
        EXPECT_THROW(PDFWerk::qpdfVerlustfrei(b, arbeit / "1.pdf", p), ZorvikFehler) << variante;
        EXPECT_FALSE(PDFWerk::pdfkitFuerBildschirm(b, arbeit / "2.pdf", p)) << variante;
        EXPECT_THROW(
            verkleinere(
                b, [&](const Pfad& ein, const Pfad& aus) { PDFWerk::qpdfVerlustfrei(ein, aus, p); },
                [&](const Pfad& ein, const Pfad& aus) { return PDFWerk::pdfkitFuerBildschirm(ein, aus, p); }),
            PDFFehler)
            << variante;
        // A failed program may or may not have left output. Removing a file that does not exist is
        // no error, and TearDown wants the folder empty.
        std::filesystem::remove(arbeit / "1.pdf");
        std::filesystem::remove(arbeit / "2.pdf");
    }
    // The total again includes the folders of the test tree. The failed merges and shrinks add
    // nothing to the inputs and the first merge.
    EXPECT_EQ(inhalt(ordner.pfad()).size(), 6u) << "only the one good merge was written";
}

// qpdf and Ghostscript run under a share of the memory account: where the account leaves no room for
// theirs, neither is started and nothing is written; with room they write their candidates.
TEST_F(PDFWerkTest, ProgrammeLaufenNurMitIhremAnteilAmSpeicher) {
    const Pfad b = pdf("B.pdf", {{{"b1"}, {"b2"}}});
    ::setenv(Speicherbudget::vorgabeVariable, "+8", 1);
    // The variable now holds the budget at eight megabytes above what the process has in use, too
    // little for either program's share.
    try {
        PDFWerk::qpdfVerlustfrei(b, arbeit / "1.pdf");
        ADD_FAILURE() << "qpdf ran without its share";
    } catch (const PDFFehler& f) {
        EXPECT_EQ(f.fall(), PDFFehler::Fall::nichtGeschrieben);
    }
    // The same lack of room shows as an exception from the lossless way and as false from the
    // screen way.
    EXPECT_FALSE(PDFWerk::pdfkitFuerBildschirm(b, arbeit / "2.pdf"));
    ::unsetenv(Speicherbudget::vorgabeVariable);
    // Not even an empty output file exists, as neither program was started.
    EXPECT_TRUE(inhalt(arbeit).empty());

    PDFWerk::qpdfVerlustfrei(b, arbeit / "1.pdf");
    EXPECT_TRUE(PDFWerk::pdfkitFuerBildschirm(b, arbeit / "2.pdf"));
    EXPECT_EQ(seitenVon(arbeit / "1.pdf"), 2);
    EXPECT_EQ(seitenVon(arbeit / "2.pdf"), 2);
    // Every share has been handed back by now, after the refused runs as after the successful
    // ones.
    EXPECT_EQ(Speicherkonto::stand().verliehen, 0);
    std::filesystem::remove(arbeit / "1.pdf");
    std::filesystem::remove(arbeit / "2.pdf");
}

// Relative input names are turned into absolute paths before a program sees them, so a leading
// special character no longer begins the argument.
TEST_F(PDFWerkTest, ProgrammeSehenNurAbsolutePfade) {
    // Relative names that qpdf would read as a response file and Ghostscript as a device, and a work
    // folder whose name holds an output-name pattern.
    pdf("@eins.pdf", {{{"eins"}}});
    // Carries the image so that the screen way wins and Ghostscript really handles this name.
    pdf("%zwei.pdf", {{{"zwei"}}, true});
    // qpdf reads `@eins.pdf` as "take arguments from eins.pdf"; this file exists so that such a
    // reading would find something to open.
    pdf("eins.pdf", {{{"wird als Antwortdatei gelesen, wenn der Pfad relativ bleibt"}}});
    // Declared outside the block because the results are checked after the working folder has been
    // changed back.
    std::optional<PDFErgebnis> e;
    std::optional<PDFKleiner> k;
    // Ghostscript replaces %d in an output name with the page number, so candidates in this folder
    // need their path protected from that.
    const Pfad musterOrdner = arbeit / "w%d";
    {
        const ImOrdner hier(ordner.pfad());
        e = PDFWerk::fuegeZusammen({"@eins.pdf", "%zwei.pdf"}, schreibtisch, zusammengefuegt);
        k = PDFWerk::verkleinere("%zwei.pdf", schreibtisch, verkleinert, musterOrdner);
    }

    EXPECT_EQ(seitenVon(e->ziel), 2);
    // The result's path is absolute and lies beside the input, although the input was given as a
    // relative name.
    EXPECT_EQ(e->ziel, ordner / u8("@eins zusammengefügt.pdf"));
    ASSERT_TRUE(std::holds_alternative<pdfkleiner::Kleiner>(*k));
    // Way 2 shows that the rewrite succeeded despite the percent signs in both the input name and
    // the work folder.
    EXPECT_EQ(std::get<pdfkleiner::Kleiner>(*k).weg, 2);
    EXPECT_EQ(std::get<pdfkleiner::Kleiner>(*k).ziel, ordner / "%zwei verkleinert.pdf");
    EXPECT_TRUE(inhalt(musterOrdner).empty());
    // Works only on an empty folder, and TearDown requires that `arbeit` holds nothing, this
    // folder included.
    std::filesystem::remove(musterOrdner);
}

// The target can be created but not filled, so the half-written file has to be removed again.
TEST_F(PDFWerkTest, AbgebrochenesSchreibenHinterlaesstKeineDatei) {
    // A file-size limit makes the write fail after the exclusive create (EFBIG instead of the signal).
    const Pfad bericht = pdf("ablage/Bericht.pdf");
    rlimit vorher{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &vorher), 0);
    // The default action of SIGXFSZ ends the process; when it is ignored, the write returns an
    // error instead.
    const auto alterSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit eng = vorher;
    // Lowers the soft limit alone. The hard limit stays as it was, so the old value can be
    // restored without special rights.
    eng.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &eng), 0);
    // Of the 100,000 bytes no more than 4,096 fit, so the failure comes after the file exists and
    // may already hold data.
    const auto platz = legeAb(QByteArray(100'000, 'x'), bericht, schreibtisch, verkleinert);
    ::setrlimit(RLIMIT_FSIZE, &vorher);
    // Restored after the limit, so that no write can meet the narrow limit with the signal active
    // again.
    std::signal(SIGXFSZ, alterSignal);

    EXPECT_FALSE(platz);
    // The input alone remains, and the Desktop is empty too, since the limit holds for every
    // folder.
    EXPECT_EQ(inhalt(ordner / "ablage"), std::vector<Pfad>{"Bericht.pdf"});
    EXPECT_TRUE(inhalt(schreibtisch).empty());
}

// A form whose fields share their kids over many levels keeps poppler busy for as long as it likes once it
// loads the form. Every look the engine takes ends at its limit with the file as unreadable; the same form
// over a few levels reads as any other. The merge of such a file with two others goes on without it.
TEST_F(PDFWerkTest, VerzweigtesFormularZaehltNachDerLadezeitAlsUnlesbar) {
    const Pfad a = pdf("A.pdf", {{{"A eins"}}});
    const Pfad b = pdf("B.pdf", {{{"B eins"}, {"B zwei"}}});
    // Poppler takes about a second at 10 levels and doubles with every further one.
    const Pfad flach = ordner.schreibe("Flach.pdf", test::baueVerzweigtesFormularPDF(3));
    // By the doubling described above, 30 levels are 2^20 times the work of 10: a million seconds,
    // or about twelve days.
    const Pfad tief = ordner.schreibe("Tief.pdf", test::baueVerzweigtesFormularPDF(30));

    EXPECT_EQ(PDFWerk::stand(flach), PDFStand(pdfstand::Lesbar{1}));
    // A letter page is not square, yet the picture has the full size asked for on both sides.
    EXPECT_EQ(PDFWerk::vorschauQuadrat(flach, 88).size(), QSize(88, 88));
    const PDFBlick gut = PDFWerk::blick(flach, QSizeF(60, 80));
    EXPECT_EQ(gut.stand, PDFStand(pdfstand::Lesbar{1}));
    EXPECT_EQ(gut.vorschau.width(), 60);

    // Each look is cut off at the limit, not days later (the bound only has to tell the two apart).
    const auto schranke = test::grosszuegig(PDFWerk::ladezeit + 30s);
    // Runs one step, fails when it takes longer than the bound and prints its time; the label
    // names the step in both places.
    const auto gemessen = [&](const char* was, const auto& schritt) {
        const auto beginn = std::chrono::steady_clock::now();
        schritt();
        const auto dauer = std::chrono::steady_clock::now() - beginn;
        EXPECT_LT(dauer, schranke) << was;
        std::cout << was << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(dauer).count()
                  << " ms" << std::endl;
    };
    gemessen("stand", [&] { EXPECT_EQ(PDFWerk::stand(tief), PDFStand(pdfstand::Unlesbar{})); });
    gemessen("blick", [&] {
        const PDFBlick blick = PDFWerk::blick(tief, QSizeF(60, 80));
        EXPECT_EQ(blick.stand, PDFStand(pdfstand::Unlesbar{}));
        EXPECT_TRUE(blick.vorschau.isNull());
    });
    gemessen("quadrat", [&] { EXPECT_TRUE(PDFWerk::vorschauQuadrat(tief, 88).isNull()); });
    gemessen("verkleinere", [&] {
        try {
            verkleinere(tief, qpdf, nie);
            ADD_FAILURE() << "shrunk";
        } catch (const PDFFehler& f) {
            // The time limit shows as an unreadable file, the same case as for broken input, and
            // not as a failed write.
            EXPECT_EQ(f.fall(), PDFFehler::Fall::unlesbar);
        }
    });
    gemessen("fuegeZusammen", [&] {
        const PDFErgebnis e = PDFWerk::fuegeZusammen({tief, a, b}, schreibtisch, zusammengefuegt);
        // The file that ran out of time comes first in the list but does not give the result its
        // name; that comes from A, the first readable one.
        EXPECT_EQ(e.ziel, ordner / u8("A zusammengefügt.pdf"));
        EXPECT_EQ(e.dateien, 2);
        EXPECT_EQ(e.seiten, 3);
        EXPECT_EQ(e.uebersprungen, std::vector<Pfad>{tief});
    });
}

// Files that carry something a screen rewrite drops, each with a large noise image so that rewrite is far
// smaller: the copy keeps their restrictions (under the original's encryption, with the owner password it
// had), their PDF/A identification and output intent, their attachments and the look of their annotations;
// or there is no copy, and the reason names what stood in the way.
TEST_F(PDFWerkTest, KopieBehaeltSchutzKennungAnhaengeUndAnsicht) {
    enum class Art { beschraenkt, pdfa, anhang, anmerkungen };
    struct Fall {
        const char* name;
        Art art;
        // Zero where the kind has no such number.
        int zahl; // key bits, or the PDF/A part
    };
    const Fall faelle[] = {
        {"Beschraenkt40", Art::beschraenkt, 40},
        {"Beschraenkt128", Art::beschraenkt, 128},
        {"Beschraenkt256", Art::beschraenkt, 256},
        {"PDFA1b", Art::pdfa, 1},
        {"PDFA2b", Art::pdfa, 2},
        {"Anhang", Art::anhang, 0},
        {"Anmerkungen", Art::anmerkungen, 0},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        PDFBau bau{{{QString("%1 Seite eins").arg(f.name)}, {"Seite zwei"}}, true};
        bau.anhang = f.art == Art::anhang;
        bau.anmerkungen = f.art == Art::anmerkungen;
        // The plain document gets another extension, so that the finished input can take the name
        // the result is built from.
        const Pfad roh = pdf(std::string(f.name) + ".roh", bau);
        Pfad datei = ordner / (std::string(f.name) + ".pdf");
        if (f.art == Art::beschraenkt)
            test::beschraenkePDF(roh, datei, f.zahl);
        else if (f.art == Art::pdfa)
            test::pdfaPDF(roh, datei, f.zahl);
        else
            std::filesystem::copy_file(roh, datei);
        std::filesystem::remove(roh);
        // The bytes are searched for names and text further down, for the original as well as for
        // the copy.
        const QByteArray original = test::offenesPDF(datei);

        // Exactly one of the two is filled after the try block, so the checks below can tell a
        // result from a refusal.
        std::optional<PDFKleiner> r;
        std::optional<PDFFehler> fehler;
        try {
            r = PDFWerk::verkleinere(datei, schreibtisch, verkleinert, arbeit);
        } catch (const PDFFehler& e) {
            fehler = e;
        }
        // Null when the call threw and also when the file was left alone; the assertion on
        // `fehler` lets only the first of these through.
        const auto* k = r ? std::get_if<pdfkleiner::Kleiner>(&*r) : nullptr;
        if (!k) {
            // No copy: only with the reason of what it would have lost.
            ASSERT_TRUE(fehler) << "neither a copy nor a reason";
            // Each kind has its own case, so a refusal for the wrong reason is noticed.
            const PDFFehler::Fall erwartet = f.art == Art::beschraenkt ? PDFFehler::Fall::schutz
                                             : f.art == Art::pdfa      ? PDFFehler::Fall::pdfa
                                             : f.art == Art::anhang    ? PDFFehler::Fall::anhang
                                                                       : PDFFehler::Fall::ansicht;
            EXPECT_EQ(fehler->fall(), erwartet);
            // The case alone is not enough: a reason in words has to come with it.
            EXPECT_TRUE(fehler->grund());
            EXPECT_FALSE(std::filesystem::exists(ordner / (std::string(f.name) + " verkleinert.pdf")));
            continue;
        }
        std::cout << f.name << ": way " << k->weg << ", " << k->vorher << " -> " << k->nachher << std::endl;
        const QByteArray kopie = test::offenesPDF(k->ziel);
        switch (f.art) {
        case Art::beschraenkt:
            EXPECT_EQ(test::schutzVon(k->ziel), test::schutzVon(datei));
            // Equality with the original would also hold if both lacked this line, so it is asked
            // for by itself.
            EXPECT_TRUE(test::schutzVon(k->ziel).contains("Supplied password is owner password"));
            break;
        case Art::pdfa: {
            // XMP can hold the part as an attribute or as an element: the pattern accepts both
            // pdfaid:part="1" and pdfaid:part>1.
            const QRegularExpression kennung(QString("pdfaid:part\\s*(=\\s*['\"]|>)\\s*%1").arg(f.zahl));
            // Checks the generated input first; without the mark in the original, finding it in
            // the copy would mean nothing.
            ASSERT_TRUE(QString::fromLatin1(original).contains(kennung));
            ASSERT_TRUE(original.contains("/OutputIntents"));
            EXPECT_TRUE(QString::fromLatin1(kopie).contains(kennung));
            EXPECT_TRUE(kopie.contains("/OutputIntents"));
            EXPECT_TRUE(kopie.contains("/GTS_PDFA1"));
            break;
        }
        case Art::anhang:
            EXPECT_TRUE(
                test::ausgabe("qpdf", {"--list-attachments", pfadText(k->ziel)}).contains("beilage.txt"));
            // Being listed is not enough: the attached content, the annotation that shows the
            // attachment and its note have to be there as well.
            EXPECT_TRUE(kopie.contains("Beilage zum Bericht"));
            EXPECT_TRUE(kopie.contains("/FileAttachment"));
            EXPECT_TRUE(kopie.contains("Notiz am Rand"));
            break;
        case Art::anmerkungen:
            // A bound instead of equality, as a rewrite may shift grey values slightly without
            // changing the look.
            EXPECT_LE(test::groessteAbweichung(test::ersteSeiteGrau(datei), test::ersteSeiteGrau(k->ziel)),
                      24);
            break;
        }
    }
}

// A screen rewrite that draws the annotations with grey and white swapped, and a lossless one that gains
// nothing: no copy, and the reason is the look. The same rewrite of a file without annotations is taken.
TEST_F(PDFWerkTest, AnmerkungenDieAndersAussehenGebenKeineKopie) {
    PDFBau bau{{{"Mit Anmerkungen"}}};
    bau.anmerkungen = true;
    const QByteArray echt = baueMinimalPDF(bau);
    // The original is the same document with 20,000 bytes more, so the unpadded versions written
    // below are small enough to qualify by size.
    bau.zielgroesse = echt.size() + 20000;
    const Pfad datei = ordner.schreibe("Anmerkungen.pdf", baueMinimalPDF(bau));
    // Same length, same offsets: only the colours change places.
    QByteArray vertauscht = echt;
    // Each replacement has the length of what it replaces, so the byte offsets in the
    // cross-reference table stay right and the file remains readable.
    vertauscht.replace("/C [0.5] /IC [1]", "/C [1] /IC [0.5]").replace("0.5 g 0 0 200", "1.0 g 0 0 200");
    // If the fixture ever wrote these colours differently, nothing would be replaced and the test
    // would compare a document with itself.
    ASSERT_NE(vertauscht, echt);
    // Reports success only when every byte was written, since false means that there is no
    // candidate.
    const PDFWerk::Weg2 tauscht = [vertauscht](const Pfad&, const Pfad& aus) {
        QFile f(pfadText(aus));
        return f.open(QIODevice::WriteOnly) && f.write(vertauscht) == vertauscht.size();
    };
    try {
        // The first way throws, so the changed candidate is the only one and its look decides the
        // outcome.
        verkleinere(datei, wirft, tauscht);
        ADD_FAILURE() << "a copy that looks different was taken";
    } catch (const PDFFehler& e) {
        EXPECT_EQ(e.fall(), PDFFehler::Fall::ansicht);
        EXPECT_EQ(e.grund(), QString::fromUtf8("Anmerkungen sähen anders aus"));
    }
    EXPECT_FALSE(std::filesystem::exists(ordner / "Anmerkungen verkleinert.pdf"));

    // The unswapped rewrite keeps the look and is taken.
    const PDFKleiner r = verkleinere(
        datei, wirft, schreibt2(PDFBau{{{"Mit Anmerkungen"}}, false, false, false, 0, false, true}, 0));
    // The candidate repeats the text and annotations of the original and asks for no padding, so
    // it is smaller by those 20,000 bytes. The refusal above therefore came from the swapped
    // colours.
    EXPECT_TRUE(std::holds_alternative<pdfkleiner::Kleiner>(r));
}
