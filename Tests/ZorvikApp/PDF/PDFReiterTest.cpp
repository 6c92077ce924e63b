// The PDF tab: the drag rule, which buttons can be pressed, the card's lines, drops, and each state as
// the user sees it.

#include "../Kit/KitHilfe.hpp"
#include "Kit/Fassungskarten.hpp"
#include "Kit/Knoepfe.hpp"
#include "PDF/PDFReiter.hpp"
#include "PDFfixtures.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFutureWatcher>
#include <QLabel>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// Keeps events flowing while it waits, in slices of at most 20 ms. Blocking on the future instead
// would stall whatever the collection delivers to this thread.
void warte(const QFuture<void>& zukunft) {
    while (!zukunft.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more pass delivers what was still queued when the future ended, so callers can check
    // rows and labels right after.
    QCoreApplication::processEvents();
}

// A collection with a folder of its own for each test. The folder is declared first and so
// destroyed last: the collection goes while its files still exist.
struct Welt {
    Testordner ordner;
    PDFSammlung sammlung;
    int gezeigt = 0;
    Welt() {
        sammlung.zeige = [this] { ++gezeigt; };
    }
    // Returns the path of a new PDF with exactly the given number of pages. The default pages are
    // cleared first, as they would otherwise add to the count.
    Pfad pdf(const std::string& name, int seiten = 2) {
        PDFBau bau;
        bau.seiten.clear();
        for (int i = 0; i < seiten; ++i)
            bau.seiten.push_back({QStringLiteral("Seite %1").arg(i + 1)});
        return ordner.schreibe(name, baueMinimalPDF(bau));
    }
    // The unlocked source stays in the folder as "<name>.offen.pdf"; it is not put in the list, so
    // the tests do not see it.
    Pfad gesperrt(const std::string& name) {
        return verschluesselePDF(pdf(name + ".offen.pdf"), ordner / name);
    }
    void lege(const QList<Pfad>& dateien) { warte(sammlung.lege(dateien)); }
};

// The card's buttons in their order: Leeren, Verkleinern, Zusammenfügen.
QStringList gesperrt(const PDFReiter& reiter) {
    const QStringList titel{QStringLiteral("Leeren"), QStringLiteral("Verkleinern"),
                            QStringLiteral("Zusammenfügen")};
    QStringList namen;
    const auto& knoepfe = reiter.karte()->knoepfe();
    for (std::size_t i = 0; i < knoepfe.size(); ++i)
        if (!knoepfe[i]->isEnabled())
            namen << titel[qsizetype(i)];
    return namen;
}

} // namespace

// Works on the drag arithmetic alone, with no widget. The offset divided by the pitch and rounded
// gives the places moved, clamped to the list; the rows passed over each give way by one pitch.
TEST(PDFReiter, ZugRegel) {
    struct Fall {
        int von, anzahl;
        qreal versatz;
        int ziel;
        std::vector<qreal> lagen;
    };
    const qreal p = PDFZug::teilung;
    for (const Fall& f : {
             // Half a pitch is 26.25, so a pitch is 52.5 and 80 / 52.5 = 1.52 rounds to 2. Row 0
             // lands on 2, rows 1 and 2 move up one pitch, row 3 stays, and the dragged row sits
             // at its raw offset.
             Fall{0, 4, 80, 2, {80, -p, -p, 0}},
             Fall{0, 4, 26.25, 1, {26.25, -p, 0, 0}}, // exactly half a pitch counts as one place
             Fall{0, 4, 26.24, 0, {26.24, 0, 0, 0}},
             Fall{0, 4, -40, 0, {0, 0, 0, 0}},         // the first row cannot go up
             Fall{3, 4, 60, 3, {0, 0, 0, 0}},          // nor the last one down
             Fall{3, 4, -26.25, 2, {0, 0, p, -26.25}}, // halves away from zero upwards too
             Fall{2, 4, -500, 0, {p, p, -2 * p, 0}},   // clamped to the top of the list
             Fall{1, 3, 0, 1, {0, 0, 0}},
         }) {
        const PDFZug zug{f.von, f.anzahl, f.versatz};
        // Names the case in each failure message, as all of them share the same expectations.
        SCOPED_TRACE(testing::Message() << "von " << f.von << " versatz " << f.versatz);
        EXPECT_EQ(zug.ziel(), f.ziel);
        for (int i = 0; i < f.anzahl; ++i)
            EXPECT_DOUBLE_EQ(zug.lage(i), f.lagen[std::size_t(i)]) << i;
    }
}

// Takes one tab through a sequence of lists. Each step builds on the entries left by the one
// before, so the order of the blocks matters.
TEST(PDFReiter, KnoepfeUndKarte) {
    Welt w;
    PDFReiter reiter(
        w.sammlung, [] {}, [] {});
    EXPECT_TRUE(reiter.leer());
    EXPECT_EQ(PDFReiter::seitenText(1), t(QStringLiteral("1 Seite")));
    // Zero takes the plural; the singular is for exactly one page.
    EXPECT_EQ(PDFReiter::seitenText(0), t(QStringLiteral("%@ Seiten"), {QStringLiteral("0")}));

    // One readable and one locked file: shrink yes, merge no.
    w.lege({w.pdf("Bericht.pdf", 3), w.gesperrt("Geheim.pdf")});
    ASSERT_FALSE(reiter.leer());
    ASSERT_TRUE(reiter.karte());
    // Merging needs two readable entries, and the locked one does not count.
    EXPECT_EQ(gesperrt(reiter), QStringList{QStringLiteral("Zusammenfügen")});
    // The locked file adds no pages: 3 + 0.
    EXPECT_EQ(reiter.karte()->titelText()->text(), PDFReiter::seitenText(3));
    EXPECT_EQ(
        reiter.karte()->unterText()->text(),
        t(QStringLiteral("Verkleinern legt \"%@\" neben das Original."), {*w.sammlung.verkleinertName()}));
    // Checks the name in the finished text too, which the comparison above would not notice if
    // both sides lacked it.
    EXPECT_TRUE(reiter.karte()->unterText()->text().contains(QStringLiteral("Bericht")));

    // Two readable: the merge file of the first readable one.
    w.lege({w.pdf("Anhang.pdf", 1)});
    EXPECT_TRUE(gesperrt(reiter).isEmpty());
    EXPECT_EQ(reiter.karte()->unterText()->text(), PDFReiter::ziel(w.sammlung.zielname()));
    // 3 + 1 pages, the locked file still adding none.
    EXPECT_EQ(reiter.karte()->titelText()->text(), PDFReiter::seitenText(4));

    // While a job runs only "Leeren" can be pressed.
    const auto job = w.sammlung.verkleinere(w.ordner / "Schreibtisch");
    ASSERT_TRUE(job);
    // Checked before the event loop runs again: the job counts as running, and the buttons are
    // disabled, as soon as the call returns.
    EXPECT_TRUE(w.sammlung.laeuft());
    EXPECT_EQ(gesperrt(reiter),
              (QStringList{QStringLiteral("Verkleinern"), QStringLiteral("Zusammenfügen")}));
    // The job has to end before the list is replaced below, or its outcome could still arrive in
    // the next step.
    warte(*job);

    // Only the locked file left: nothing to shrink or merge, and the card says where a merge would go.
    w.sammlung.setzeEintraege({});
    // The locked original is still on disk after the shrink job and can be added again once the
    // list is empty.
    w.lege({w.ordner / "Geheim.pdf"});
    EXPECT_EQ(gesperrt(reiter),
              (QStringList{QStringLiteral("Verkleinern"), QStringLiteral("Zusammenfügen")}));
    EXPECT_EQ(reiter.karte()->unterText()->text(), t(PDFReiter::ziel(std::nullopt)));
    EXPECT_EQ(reiter.karte()->titelText()->text(), PDFReiter::seitenText(0));

    // "Leeren" empties the list and brings back the drop field.
    reiter.karte()->knoepfe()[0]->click();
    // The card is gone after the click, so a pointer to it or its buttons must not be kept across
    // this line.
    EXPECT_TRUE(reiter.leer());
    EXPECT_FALSE(reiter.karte());
}

// Calls the three drag steps directly, without mouse events, and reads the order from the
// collection, as the release has to change the list itself and not just the rows on screen.
TEST(PDFReiter, ZiehenOrdnetUm) {
    Welt w;
    PDFReiter reiter(
        w.sammlung, [] {}, [] {});
    reiter.resize(316, 600);
    reiter.show();
    w.lege({w.pdf("a.pdf"), w.pdf("b.pdf"), w.pdf("c.pdf"), w.pdf("d.pdf")});
    const auto namen = [&] {
        QStringList l;
        for (const PDFEintrag& e : w.sammlung.eintraege())
            l << QString::fromStdString(e.url.filename().native());
        return l;
    };
    reiter.beginneZug(0);
    reiter.bewegeZug(80);
    ASSERT_TRUE(reiter.zug());
    // 80 / 52.5 rounds to 2, so "a" goes from place 0 to place 2 and "b" and "c" each move up one.
    EXPECT_EQ(reiter.zug()->ziel(), 2);
    reiter.lasseLos();
    EXPECT_EQ(namen(), (QStringList{"b.pdf", "c.pdf", "a.pdf", "d.pdf"}));
    EXPECT_FALSE(reiter.zug());

    // A drag that ends where it began changes nothing.
    reiter.beginneZug(1);
    // 20 / 52.5 = 0.38 rounds to 0, so the target is the starting row.
    reiter.bewegeZug(20);
    reiter.lasseLos();
    EXPECT_EQ(namen(), (QStringList{"b.pdf", "c.pdf", "a.pdf", "d.pdf"}));
    reiter.beginneZug(3);
    // -53 / 52.5 = -1.01 rounds to -1: "d" moves from place 3 to 2, ahead of "a".
    reiter.bewegeZug(-53);
    reiter.lasseLos();
    EXPECT_EQ(namen(), (QStringList{"b.pdf", "c.pdf", "d.pdf", "a.pdf"}));
}

TEST(PDFReiter, NachrichtenUeberDieDateienBeendenKeinenZug) {
    Welt w;
    PDFReiter reiter(
        w.sammlung, [] {}, [] {});
    reiter.resize(316, 600);
    reiter.show();
    w.lege({w.pdf("a.pdf"), w.pdf("b.pdf"), w.pdf("c.pdf")});
    // Kept to show by identity that the row widget survives the update. It is not used after the
    // new file below, when the rows are replaced.
    PDFZeile* gezogen = reiter.zeilen().first();
    reiter.beginneZug(0);
    reiter.bewegeZug(60);

    // What a late load brings: a file's size and thumbnail change under the dragged row.
    QList<PDFEintrag> neu = w.sammlung.eintraege();
    // One more byte is enough to make the entry differ from the one shown. The ids and the order
    // stay the same, which is what lets the rows be kept.
    neu[1].groesse = *neu[1].groesse + 1;
    neu[2].vorschau = QImage();
    w.sammlung.setzeEintraege(neu);
    ASSERT_TRUE(reiter.zug());
    EXPECT_EQ(reiter.zeilen().first(), gezogen);
    EXPECT_EQ(reiter.zeilen()[1]->eintrag(), neu[1]);
    EXPECT_EQ(reiter.zeilen()[2]->eintrag().vorschau.isNull(), true);
    // The drag goes on from where it was: 60 / 52.5 rounds to 1, so "a" lands behind "b".
    reiter.lasseLos();
    QStringList namen;
    for (const PDFEintrag& e : w.sammlung.eintraege())
        namen << QString::fromStdString(e.url.filename().native());
    EXPECT_EQ(namen, (QStringList{"b.pdf", "a.pdf", "c.pdf"}));

    // A new file is a new list: the rows are built anew.
    reiter.beginneZug(0);
    w.lege({w.pdf("d.pdf")});
    EXPECT_FALSE(reiter.zug());
    EXPECT_EQ(reiter.zeilen().size(), 4);
}

TEST(PDFReiter, ZusammenfuegenAusDemReiter) {
    Welt w;
    const Pfad schreibtisch = w.ordner / "Schreibtisch";
    std::filesystem::create_directories(schreibtisch);
    std::optional<QFuture<void>> job;
    std::optional<PDFErgebnis> ergebnis;
    w.sammlung.fertig = [&](const PDFErgebnis& e) { ergebnis = e; };
    // The second callback is the one the merge button calls. It stores the future, so the test can
    // wait for a job it did not start itself.
    PDFReiter reiter(
        w.sammlung, [] {}, [&] { job = w.sammlung.fuegeZusammen(schreibtisch); });
    w.lege({w.pdf("Offerte.pdf", 2), w.pdf("Beilage.pdf", 3)});
    ASSERT_TRUE(reiter.karte());
    // The primary button, as the user presses it.
    reiter.karte()->knoepfe()[2]->click();
    // Stays empty if the click did not reach the callback, or if the collection refused to start.
    ASSERT_TRUE(job);
    warte(*job);
    ASSERT_TRUE(ergebnis);
    // The merged file goes beside the first source, although the desktop folder was passed in. Its
    // suffix is translated, so the expected name is built through the same lookup.
    const Pfad ziel = w.ordner / ("Offerte " + t(QStringLiteral("zusammengefügt")).toStdString() + ".pdf");
    EXPECT_EQ(ergebnis->ziel, ziel);
    EXPECT_TRUE(std::filesystem::exists(ziel));
    EXPECT_EQ(ergebnis->seiten, 5);
}

TEST(PDFReiter, AblegenNimmtNurPDFsAnZeigtAberImmer) {
    Welt w;
    PDFReiter reiter(
        w.sammlung, [] {}, [] {});
    reiter.show();
    // Sends the enter and the drop as the window system would and returns whether the drop was
    // accepted. The events only point to the mime data, so it has to outlive both.
    const auto lasseFallen = [&](const QList<Pfad>& dateien) {
        QMimeData daten;
        QList<QUrl> urls;
        for (const Pfad& d : dateien)
            urls << QUrl::fromLocalFile(QString::fromStdString(d.native()));
        daten.setUrls(urls);
        QDragEnterEvent betreten(QPoint(10, 10), Qt::CopyAction, &daten, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&reiter, &betreten);
        // The enter is accepted for other files too; only the drop tells whether something was
        // taken.
        EXPECT_TRUE(betreten.isAccepted());
        QDropEvent fallen(QPointF(10, 10), Qt::CopyAction, &daten, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&reiter, &fallen);
        QCoreApplication::processEvents();
        return fallen.isAccepted();
    };
    EXPECT_FALSE(lasseFallen({w.ordner.schreibe("bild.png", "png"), w.ordner.schreibe("text.txt", "x")}));
    EXPECT_TRUE(w.sammlung.eintraege().isEmpty());
    // The tab is brought forward even though neither file was taken.
    EXPECT_EQ(w.gezeigt, 1);
    // The extension counts in upper case too, and one PDF among other files is enough for the drop
    // to be accepted.
    EXPECT_TRUE(lasseFallen({w.pdf("Gross.PDF"), w.ordner.schreibe("bild2.png", "png")}));
    EXPECT_EQ(w.sammlung.eintraege().size(), 1);
}

// Writes pictures for a person to look at. Nothing compares them; the test fails only if one
// cannot be saved.
TEST(PDFReiter, ZustaendeAlsBild) {
    const QString ordnerBilder = QCoreApplication::applicationDirPath() + QStringLiteral("/pdf-bilder");
    QDir().mkpath(ordnerBilder);
    for (const bool dunkel : {false, true}) {
        setzeErscheinung(dunkel);
        Welt w;
        PDFReiter reiter(
            w.sammlung, [] {}, [] {});
        reiter.setFixedWidth(316);
        reiter.show();
        const auto bild = [&](const QString& zustand) {
            // The height follows the content, which changes between the pictures; the width stays
            // fixed at 316.
            reiter.adjustSize();
            QCoreApplication::processEvents();
            // 24 more pixels each way leave a margin of 12 on every side, matching the offset in
            // the render call.
            QImage bild(reiter.size() + QSize(24, 24), QImage::Format_ARGB32_Premultiplied);
            QPainter maler(&bild);
            maler.fillRect(bild.rect(), dunkel ? QColor(0x1E, 0x1E, 0x22) : QColor(0xF2, 0xF2, 0xF4));
            // With DrawChildren alone the tab's own window background is left out, and the colour
            // filled in above shows behind it.
            reiter.render(&maler, QPoint(12, 12), QRegion(), QWidget::DrawChildren);
            maler.end();
            const QString datei =
                QStringLiteral("%1/pdf-%2-%3.png")
                    .arg(ordnerBilder, zustand, dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell"));
            EXPECT_TRUE(bild.save(datei)) << datei.toStdString();
        };
        bild(QStringLiteral("leer"));
        w.lege({w.pdf("Quartalsbericht 2026.pdf", 12), w.pdf("Anhang.pdf", 1), w.pdf("Rechnung.pdf", 2)});
        bild(QStringLiteral("liste"));
        w.lege({w.gesperrt("Vertrag.pdf")});
        bild(QStringLiteral("gesperrt"));
    }
    // The appearance is shared by the whole process, so later tests would otherwise run in dark
    // mode.
    setzeErscheinung(false);
}

// A form poppler would walk for minutes, between plain PDFs: once the reader's limit is up its row carries
// the "nicht lesbar" chip and no thumbnail, the others show their pages, and two readable entries can be
// merged.
TEST(PDFReiter, FormularDasNichtLaedtAlsBild) {
    const QString ordnerBilder = QCoreApplication::applicationDirPath() + QStringLiteral("/pdf-bilder");
    QDir().mkpath(ordnerBilder);
    Welt w;
    // Loaded once, outside the loop, so the wait for the reader's limit is paid once. Each tab
    // below is then built over a list that is already full and has to show it without any change
    // signal.
    w.lege({w.pdf("Offerte.pdf", 2), w.ordner.schreibe("Formular.pdf", baueVerzweigtesFormularPDF()),
            w.pdf("Beilage.pdf", 3)});
    for (const bool dunkel : {false, true}) {
        setzeErscheinung(dunkel);
        PDFReiter reiter(
            w.sammlung, [] {}, [] {});
        reiter.setFixedWidth(316);
        reiter.show();
        reiter.adjustSize();
        QCoreApplication::processEvents();

        const QList<PDFZeile*> zeilen = reiter.zeilen();
        ASSERT_EQ(zeilen.size(), 3);
        EXPECT_EQ(zeilen[1]->eintrag().stand, PDFStand(pdfstand::Unlesbar{}));
        EXPECT_TRUE(zeilen[1]->eintrag().vorschau.isNull());
        for (const int i : {0, 2}) {
            EXPECT_TRUE(std::holds_alternative<pdfstand::Lesbar>(*zeilen[i]->eintrag().stand)) << i;
            EXPECT_FALSE(zeilen[i]->eintrag().vorschau.isNull()) << i;
        }
        // 2 + 3 pages; the unreadable form adds none.
        EXPECT_EQ(reiter.karte()->titelText()->text(), PDFReiter::seitenText(5));
        EXPECT_TRUE(gesperrt(reiter).isEmpty());

        QImage bild(reiter.size() + QSize(24, 24), QImage::Format_ARGB32_Premultiplied);
        QPainter maler(&bild);
        maler.fillRect(bild.rect(), dunkel ? QColor(0x1E, 0x1E, 0x22) : QColor(0xF2, 0xF2, 0xF4));
        reiter.render(&maler, QPoint(12, 12), QRegion(), QWidget::DrawChildren);
        maler.end();
        const QString datei = QStringLiteral("%1/pdf-formular-unlesbar-%2.png")
                                  .arg(ordnerBilder, dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell"));
        EXPECT_TRUE(bild.save(datei)) << datei.toStdString();
    }
    setzeErscheinung(false);
}
