// What the island's contents show, as tables: running texts, compact lines, result buttons and chips,
// the batch summary, the drop field's wording, the PDF line; and that the buttons reach the session and
// the file manager.

#include "Fenster/Liste.hpp"
#include "Island/Inhalte.hpp"
#include "Kit/Zeigen.hpp"
#include "Shell/Sprache.hpp"

#include "../Sitzung/Sitzungsaufbau.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// Feeds hand-made entries, batches and results to the functions that word the island's contents
// and compares the strings, shares and buttons they return, one table row per case. The last test
// goes further: it builds real widgets with baueInhalt, finds their buttons by accessible name
// through knopf, clicks them and looks at what reached the session or the file manager. The ways
// of Zeigen are shared by the whole process, so that test replaces them for its own clicks and
// puts the standard ones back at its end.
const Pfad papierkorb("/papierkorb/x");

// Takes the variant by value, so any state type can be passed directly and is moved into the
// entry. Path and name are the same for each entry; only the state makes the difference.
Eintrag mit(Zustand z) {
    return Eintrag::neu(Pfad("/tmp/bild.png"), std::move(z));
}

TEST(IslandInhalte, LaufUndKompakttexte) {
    Eintrag e = mit(zustand::Laeuft{});
    struct Fall {
        std::optional<double> fortschritt;
        std::optional<Stapel> stapel;
        QString lauf;
        std::optional<QString> kompakt;
        std::optional<double> anteil;
    };
    // The expected text is asked from the entry itself, so the table checks when its own line is
    // used and not how that line is worded.
    const QString eigen = e.zeile();
    // With 3 of 10 done the fourth is running, hence "4 von 10" but a share of 3 / 10 = 0.3; with
    // all 10 done the count stops at 10 instead of reaching 11. A batch of one counts as no batch,
    // and a batch with nothing done has a text but no share. The entry's own progress goes before
    // the batch in the compact line and the share, yet not in the running text. Percentages are
    // rounded: 0.996 gives 100%, 0.004 gives 0%.
    const Fall faelle[] = {
        {std::nullopt, std::nullopt, eigen, std::nullopt, std::nullopt},
        {std::nullopt, Stapel{1, 0, 0, 0}, eigen, std::nullopt, std::nullopt},
        {std::nullopt, Stapel{10, 0, 0, 0}, QStringLiteral("1 von 10"), QStringLiteral("1 von 10"),
         std::nullopt},
        {std::nullopt, Stapel{10, 3, 0, 0}, QStringLiteral("4 von 10"), QStringLiteral("4 von 10"), 0.3},
        {std::nullopt, Stapel{10, 10, 0, 0}, QStringLiteral("10 von 10"), QStringLiteral("10 von 10"), 1.0},
        {0.996, std::nullopt, eigen, QStringLiteral("100%"), 0.996},
        {0.004, Stapel{10, 3, 0, 0}, QStringLiteral("4 von 10"), QStringLiteral("0%"), 0.004},
    };
    for (const Fall& f : faelle) {
        // One entry serves all rows, so the progress is written each time; nullopt clears what the
        // row before left behind.
        e.fortschritt = f.fortschritt;
        EXPECT_EQ(laufText(e, f.stapel), f.lauf);
        EXPECT_EQ(kompaktText(e, f.stapel), f.kompakt);
        EXPECT_EQ(kompaktAnteil(e, f.stapel), f.anteil);
    }
}

TEST(IslandInhalte, ErgebnisknopfUndChip) {
    // A failed undo leaves the state at Verkleinert. The extra error text alone turns the chip
    // from the saving to "Fehler" and the button to another try at undoing.
    Eintrag rueckFehler = mit(zustand::Verkleinert{1000, 400, papierkorb});
    rueckFehler.rueckgaengigFehler = QStringLiteral("Original fehlt");
    Eintrag offen = mit(zustand::Fehler{QStringLiteral("kaputt")});
    // An error that is still open in the journal offers no retry, unlike the same error without
    // this mark.
    offen.offenImJournal = true;
    struct Fall {
        Eintrag eintrag;
        Ergebnisknopf knopf;
        QString chip;
    };
    // Undo is offered for the states that carry a path in the trash. An error can normally be
    // retried, but the message about an ambiguous swap takes the button away, so its wording
    // matters here. The chip shows the rounded saving: 1000 to 400 is −60%, 900 to 300 is 66.7 and
    // so −67%, written with a real minus sign and not a hyphen.
    const Fall faelle[] = {
        {mit(zustand::Verkleinert{1000, 400, papierkorb}), Ergebnisknopf::rueckgaengig,
         QStringLiteral("−60%")},
        {rueckFehler, Ergebnisknopf::rueckgaengigErneut, QStringLiteral("Fehler")},
        {mit(zustand::OrtEntfernt{papierkorb}), Ergebnisknopf::rueckgaengig, QStringLiteral("Ort entfernt")},
        {mit(zustand::Fehler{QStringLiteral("kaputt")}), Ergebnisknopf::erneut, QStringLiteral("Fehler")},
        {offen, Ergebnisknopf::keiner, QStringLiteral("Fehler")},
        {mit(zustand::Fehler{QStringLiteral("Tausch nicht eindeutig, nichts angefasst")}),
         Ergebnisknopf::keiner, QStringLiteral("Fehler")},
        {mit(zustand::Aufgenommen{900, 300}), Ergebnisknopf::keiner, QStringLiteral("−67%")},
        {mit(zustand::SchonKomprimiert{QStringLiteral("x")}), Ergebnisknopf::keiner,
         QStringLiteral("schon komprimiert")},
        {mit(zustand::Uebersprungen{QStringLiteral("x")}), Ergebnisknopf::keiner,
         QStringLiteral("übersprungen")},
    };
    for (const Fall& f : faelle) {
        EXPECT_EQ(ergebnisknopf(f.eintrag), f.knopf) << f.eintrag.zeile().toStdString();
        EXPECT_EQ(chipangabe(f.eintrag).text, f.chip) << f.eintrag.zeile().toStdString();
    }
}

TEST(IslandInhalte, Zusammenfassung) {
    const Eintrag a = mit(zustand::Verkleinert{2'000'000, 500'000, papierkorb});
    const Eintrag b = mit(zustand::OrtEntfernt{papierkorb});
    const Eintrag c = mit(zustand::Uebersprungen{QStringLiteral("zu klein")});
    const Eintrag d = mit(zustand::Fehler{QStringLiteral("kaputt")});
    const Eintrag e = mit(zustand::SchonKomprimiert{QStringLiteral("schon klein")});
    struct Fall {
        QList<Eintrag> eintraege;
        QString titel;
        QString zeile;
        QString chip;
        QList<QUuid> ids;
    };
    // Stands in when no part of the line has anything to report: for an empty list, and for files
    // that were already compressed, which count in the total but get no part of their own.
    const QString nichts = QStringLiteral("Nichts zu holen, lohnt sich nicht");
    // Only Verkleinert counts as reduced in the title, while a removed location can still be
    // undone and so adds its id. For the chip a saving goes before everything else, here 2,000,000
    // to 500,000 = −75%, and an error goes before a skipped file. The ids come grouped, reduced
    // entries first: the list starts with b and a, the result is a, b.
    const Fall faelle[] = {
        {{c, c},
         QStringLiteral("0 von 2 verkleinert"),
         QStringLiteral("2 übersprungen"),
         QStringLiteral("übersprungen"),
         {}},
        {{b},
         QStringLiteral("0 von 1 verkleinert"),
         QStringLiteral("1 Ort entfernt"),
         QStringLiteral("Ort entfernt"),
         {b.id}},
        {{e}, QStringLiteral("0 von 1 verkleinert"), nichts, QStringLiteral("schon komprimiert"), {}},
        {{c, d},
         QStringLiteral("0 von 2 verkleinert"),
         QStringLiteral("1 übersprungen · 1 Fehler"),
         QStringLiteral("Fehler"),
         {}},
        {{b, a, c, d, e},
         QStringLiteral("1 von 5 verkleinert"),
         Groesse::text(2'000'000) + QStringLiteral(" → ") + Groesse::text(500'000) +
             QStringLiteral(" · 1 Ort entfernt · 1 übersprungen · 1 Fehler"),
         QStringLiteral("−75%"),
         {a.id, b.id}},
        {{}, QStringLiteral("0 von 0 verkleinert"), nichts, QStringLiteral("schon komprimiert"), {}},
    };
    for (const Fall& f : faelle) {
        const Zusammenfassungsbild bild = zusammenfassung(f.eintraege);
        EXPECT_EQ(bild.titel, f.titel);
        EXPECT_EQ(bild.zeile, f.zeile);
        EXPECT_EQ(chipangabe(bild.chip).text, f.chip) << f.titel.toStdString();
        // The button to undo everything exists exactly when there is an id to undo.
        EXPECT_EQ(bild.alleRueckgaengig, !f.ids.isEmpty()) << f.titel.toStdString();
        EXPECT_EQ(bild.ids, f.ids) << f.titel.toStdString();
        // Only an empty list leaves the summary without a file.
        EXPECT_EQ(bild.datei.has_value(), !f.eintraege.isEmpty());
    }
}

TEST(IslandInhalte, AblagefeldHelligkeitUndPDF) {
    struct Wortlaut {
        bool pdf, ziehen;
        const char* titel;
        const char* beschriftung;
    };
    const Wortlaut woerter[] = {
        {false, false, "Hierher ziehen zum Verkleinern", "Ablagefeld, hierher ziehen zum Verkleinern"},
        {false, true, "Loslassen zum Verkleinern", "Ablagefeld, loslassen zum Verkleinern"},
        {true, false, "Hierher ziehen zum Zusammenfügen", "Ablagefeld, hierher ziehen zum Zusammenfügen"},
        {true, true, "Loslassen zum Zusammenfügen", "Ablagefeld, hierher ziehen zum Zusammenfügen"},
    };
    for (const Wortlaut& w : woerter) {
        EXPECT_EQ(ablageTitel(w.pdf, w.ziehen), QString::fromUtf8(w.titel));
        EXPECT_EQ(ablageBeschriftung(w.pdf, w.ziehen), QString::fromUtf8(w.beschriftung));
    }
    const QString formate = QStringLiteral("JPG PNG HEIC WEBP AVIF MOV MP4");
    // Only 1 takes the singular, 0 is a plural. An unknown count is left out for pictures and
    // films, but the PDF line writes it as 0.
    EXPECT_EQ(ablageZweiteZeile(1, false), QStringLiteral("1 DATEI · ") + formate);
    EXPECT_EQ(ablageZweiteZeile(0, false), QStringLiteral("0 DATEIEN · ") + formate);
    EXPECT_EQ(ablageZweiteZeile(std::nullopt, false), formate);
    EXPECT_EQ(ablageZweiteZeile(std::nullopt, true), QStringLiteral("0 PDF · IN DIESER REIHENFOLGE"));
    EXPECT_EQ(helligkeitZeile(0), QStringLiteral("HELLIGKEIT 0 VON 16"));

    // A merge has no size from before, so the line gives pages and a single size. One page takes
    // the singular, and the skipped files are counted from the list.
    PDFErgebnis zusammen;
    zusammen.dateien = 4;
    zusammen.seiten = 1;
    zusammen.groesse = 1'840'000;
    zusammen.aufSchreibtisch = true;
    zusammen.uebersprungen = {Pfad("/a.pdf"), Pfad("/b.pdf")};
    EXPECT_EQ(pdfZeile(zusammen), QStringLiteral("4 PDF · 1 Seite · ") + Groesse::text(1'840'000) +
                                      QStringLiteral(" · auf dem Schreibtisch · 2 übersprungen"));
    // Once vorher is set the line shows the size before and after, and leaves out the pages, which
    // were never set here.
    PDFErgebnis klein;
    klein.dateien = 3;
    klein.groesse = 2'100'000;
    klein.vorher = 9'800'000;
    klein.fehler = 1;
    EXPECT_EQ(pdfZeile(klein), QStringLiteral("3 PDF · ") + Groesse::text(9'800'000) + QStringLiteral(" → ") +
                                   Groesse::text(2'100'000) + QStringLiteral(" · 1 Fehler"));
}

// Searches all levels below the view and returns the first match. Without a match the result is
// null, so the callers assert before they click.
QAbstractButton* knopf(QWidget* ansicht, const QString& name) {
    for (QAbstractButton* k : ansicht->findChildren<QAbstractButton*>())
        if (k->accessibleName() == name)
            return k;
    return nullptr;
}

TEST(IslandInhalte, KnoepfeErreichenSitzungUndDateimanager) {
    test::Sitzungsaufbau s;
    // The file really exists, but it holds plain text under a picture's name.
    const Pfad datei = s.ordner.schreibe("Desktop/kaputt.png", "kein Bild");
    const Eintrag fehler = Eintrag::neu(datei, zustand::Fehler{QStringLiteral("Datei nicht lesbar")});
    auto sitzung = s.sitzung({fehler});
    const IslandBuehne buehne;

    // Retry hands the entry back to the queue.
    std::unique_ptr<QWidget> ansicht(
        baueInhalt(inhalt::Erfolg{fehler}, form::OhneNotch{}, *sitzung, false, nullptr));
    QAbstractButton* erneut = knopf(ansicht.get(), QStringLiteral("Erneut"));
    ASSERT_TRUE(erneut);
    erneut->click();
    // The entry is looked up in the session again by its id, as the local copy keeps its old state
    // whatever the session does.
    EXPECT_FALSE(std::holds_alternative<zustand::Fehler>(sitzung->eintrag(fehler.id)->zustand));
    EXPECT_TRUE(sitzung->arbeitet());

    // Stopping a recording: the session's stop action runs once, also when pressed twice.
    int gestoppt = 0;
    sitzung->stoppeVideo = [&] { ++gestoppt; };
    std::unique_ptr<QWidget> lauf(baueInhalt(inhalt::VideoLaeuft{Aufnahmeuhr(Aufnahmeuhr::Uhr::now())},
                                             form::Karte{true}, *sitzung, false, nullptr));
    QAbstractButton* stopp = knopf(lauf.get(), QStringLiteral("Stopp"));
    ASSERT_TRUE(stopp);
    stopp->click();
    stopp->click();
    EXPECT_EQ(gestoppt, 1);

    // "Show in folder" selects the result and every further file; without a file manager service the
    // folder opens instead.
    QStringList gezeigt;
    std::optional<Pfad> geoeffnet;
    bool dienst = true;
    // The first way receives the file addresses and reports through the callback whether a service
    // took them; here it answers at once, so the outcome is known when click returns. The second
    // opens a folder: the comma expression stores the path and then returns true. Both hold
    // references to locals of this test.
    Zeigen::setzeWege({[&](const QStringList& uris, std::function<void(bool)> fertig) {
                           gezeigt = uris;
                           fertig(dienst);
                       },
                       [&](const Pfad& ordner) { return geoeffnet = ordner, true; }});
    PDFErgebnis pdf;
    pdf.ziel = Pfad("/home/a/Vertrag verkleinert.pdf");
    pdf.weitere = {Pfad("/home/a/Anhang verkleinert.pdf")};
    pdf.vorher = 10;
    std::unique_ptr<QWidget> zeile(
        baueInhalt(inhalt::PdfFertig{pdf}, form::OhneNotch{}, *sitzung, false, nullptr));
    QAbstractButton* zeigen = knopf(zeile.get(), QStringLiteral("Im Ordner zeigen"));
    ASSERT_TRUE(zeigen);
    zeigen->click();
    // The result comes first, further files after it, and the spaces in the names are encoded as
    // %20.
    EXPECT_EQ(gezeigt, (QStringList{QStringLiteral("file:///home/a/Vertrag%20verkleinert.pdf"),
                                    QStringLiteral("file:///home/a/Anhang%20verkleinert.pdf")}));
    EXPECT_FALSE(geoeffnet);
    // The same button again, but the service now reports failure, so the folder that holds the
    // result has to open.
    dienst = false;
    zeigen->click();
    EXPECT_EQ(geoeffnet, Pfad("/home/a"));
    // The replaced ways refer to variables that end with this test; a later call through them
    // would reach dead references.
    Zeigen::setzeWege(Zeigen::standardWege());
}

} // namespace
} // namespace zorvik
