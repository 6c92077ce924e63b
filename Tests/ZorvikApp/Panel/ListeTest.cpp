// What the compression tab writes: the totals card, the chips and buttons per state, the automation
// row's status line, and where dropped files go.

#include "Fenster/Bausteine.hpp"
#include "Fenster/Fenster.hpp"
#include "Fenster/Liste.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Verteilung.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorvik {
namespace {

// These tests call the functions that turn state into display text, buttons or a decision, and
// compare the returned values without building a window. Most cases sit in tables that a loop runs
// through one function, so a new state or rule usually needs one more row. Many expected texts are
// German literals, so those checks depend on German being the active language; the chip test
// switches to English only after its German rows.
TEST(Summe, OhneStapelHeuteGespart) {
    Bilanz leer;
    // With nothing saved the large figure is still a size, zero, while savings and share stay
    // unset instead of reading as zero percent.
    const Summentexte nichts = summentexte(leer, std::nullopt, std::nullopt);
    EXPECT_EQ(nichts.titel, QStringLiteral("HEUTE GESPART"));
    EXPECT_EQ(nichts.gross, Groesse::text(0));
    EXPECT_EQ(nichts.zeile, QStringLiteral("Noch nichts verkleinert"));
    EXPECT_FALSE(nichts.ersparnis);
    EXPECT_FALSE(nichts.anteil);

    Bilanz heute;
    heute.fertig = 4;
    heute.verkleinert = 3;
    heute.vorher = 8'000'000;
    heute.nachher = 3'000'000;
    // The progress of 0.5 is passed without a batch and must be ignored: the share stays unset
    // below. The large figure is the difference, 8,000,000 - 3,000,000 = 5,000,000, and the line
    // counts 3 shrunk out of 4 finished.
    const Summentexte s = summentexte(heute, std::nullopt, 0.5);
    EXPECT_EQ(s.gross, Groesse::text(5'000'000));
    EXPECT_EQ(s.ersparnis, Groesse::ersparnis(8'000'000, 3'000'000));
    EXPECT_EQ(s.zeile,
              QString::fromUtf8("3 von 4 · %1 → %2").arg(Groesse::text(8'000'000), Groesse::text(3'000'000)));
    EXPECT_FALSE(s.anteil);

    // The difference holds at the 64-bit limit instead of wrapping.
    Bilanz extrem;
    extrem.vorher = std::numeric_limits<std::int64_t>::max();
    // A negative size after shrinking puts the true difference ten above the largest 64-bit value,
    // so a plain subtraction would overflow.
    extrem.nachher = -10;
    EXPECT_EQ(summentexte(extrem, std::nullopt, std::nullopt).gross,
              Groesse::text(std::numeric_limits<std::int64_t>::max()));
}

TEST(Summe, MitStapelFortschritt) {
    struct Fall {
        Stapel stapel;
        std::optional<double> fortschritt;
        const char* gross;
        const char* zeile;
        double anteil;
    };
    // The batch numbers are total, done, skipped and failed. Skipped and failed files leave the
    // total: 7 - 1 - 1 = 5. The file shown is the one after those done, 2 + 1 = 3, and the share
    // adds the running file's progress, (2 + 0.4) / 5 = 0.48. With all 4 done the count stops at 4
    // instead of reaching 5, and where the subtraction gives 2 - 2 - 1 = -1 the total is held at
    // 1.
    const Fall faelle[] = {
        {{7, 2, 1, 1}, 0.4, "3 von 5", "1 übersprungen · 1 Fehler", (2 + 0.4) / 5},
        {{3, 0, 0, 0}, std::nullopt, "1 von 3", "läuft", 0},
        {{4, 4, 0, 0}, std::nullopt, "4 von 4", "läuft", 1},
        {{2, 0, 2, 1}, std::nullopt, "1 von 1", "2 übersprungen · 1 Fehler", 0},
        {{5, 1, 0, 2}, 0.5, "2 von 3", "2 Fehler", 1.5 / 3},
    };
    for (const Fall& f : faelle) {
        // The day's totals are left empty because a batch takes over the card: title, figure and
        // line come from the batch alone.
        const Summentexte s = summentexte(Bilanz{}, f.stapel, f.fortschritt);
        EXPECT_EQ(s.titel, QStringLiteral("WIRD VERKLEINERT"));
        EXPECT_EQ(s.gross, QString::fromUtf8(f.gross));
        EXPECT_EQ(s.zeile, QString::fromUtf8(f.zeile));
        EXPECT_FALSE(s.ersparnis);
        // This has to stop the test on failure, since the next line reads the optional's value.
        ASSERT_TRUE(s.anteil);
        EXPECT_NEAR(*s.anteil, f.anteil, 1e-9) << f.gross;
    }
}

TEST(Summe, BalkenKlemmtDenAnteil) {
    // A share of 1.7 would fill 340 of 200 pixels and a negative one less than nothing; both are
    // held at the ends. In between it is plain scaling, 0.25 * 200 = 50.
    EXPECT_EQ(Balken::gefuellt(1.7, 200), 200);
    EXPECT_EQ(Balken::gefuellt(-0.2, 200), 0);
    EXPECT_EQ(Balken::gefuellt(0.25, 200), 50);
}

TEST(Zeile, ChipJeZustand) {
    struct Fall {
        Zustand zustand;
        const char* symbol;
        // Compared by address, so a chip must use this very colour set; another one with equal
        // colours would fail.
        const Farbe::Chip* farben;
        QString text;
    };
    // The reason text "Grund" must not appear in the chip, which names only the state. Shrunk and
    // added entries share symbol and colours and show the savings instead of a word.
    const Fall faelle[] = {
        {zustand::Verkleinert{1000, 400, {}}, "checkmark", &Farbe::Chips::verkleinert,
         Groesse::ersparnis(1000, 400)},
        {zustand::Aufgenommen{900, 300}, "checkmark", &Farbe::Chips::verkleinert,
         Groesse::ersparnis(900, 300)},
        {zustand::OrtEntfernt{}, "location.slash", &Farbe::Chips::neutral, QStringLiteral("Ort entfernt")},
        {zustand::SchonKomprimiert{QStringLiteral("Grund")}, "equal.circle", &Farbe::Chips::neutral,
         QStringLiteral("schon komprimiert")},
        {zustand::Uebersprungen{QStringLiteral("Grund")}, "minus.circle", &Farbe::Chips::neutral,
         QString::fromUtf8("übersprungen")},
        {zustand::Fehler{QStringLiteral("Grund")}, "exclamationmark.triangle", &Farbe::Chips::fehler,
         QStringLiteral("Fehler")},
        {zustand::Wartet{}, "clock", &Farbe::Chips::neutral, QStringLiteral("wartet")},
        {zustand::Laeuft{}, "arrow.triangle.2.circlepath", &Farbe::Chips::laeuft, QString::fromUtf8("läuft")},
        {zustand::Pausiert{}, "pause.circle", &Farbe::Chips::neutral, QStringLiteral("pausiert")},
    };
    for (const Fall& f : faelle) {
        const Chipangabe c = chipangabe(f.zustand);
        EXPECT_EQ(c.symbol, QLatin1String(f.symbol));
        EXPECT_EQ(c.farben, f.farben) << f.symbol;
        EXPECT_EQ(c.text, f.text);
    }
    // A failed undo shows the error chip over the shrunk state.
    Eintrag e = Eintrag::neu("/x/a.png", zustand::Verkleinert{10, 5, {}});
    e.rueckgaengigFehler = QStringLiteral("Original fehlt");
    EXPECT_EQ(chipangabe(e).farben, &Farbe::Chips::fehler);

    // In English the word is translated and starts with a capital.
    Sprache::Vorgabe englisch(QStringLiteral("en"));
    // The language override must already exist when this runs. The check after it makes sure a
    // translation was found, so the capital letter is tested on an English word.
    const QString wartet = t(QStringLiteral("wartet"));
    ASSERT_NE(wartet, QStringLiteral("wartet"));
    EXPECT_EQ(chipangabe(zustand::Wartet{}).text, wartet.left(1).toUpper() + wartet.mid(1));
}

TEST(Zeile, KnoepfeJeZustand) {
    const Eintragsknopf rueck{QString::fromUtf8("Rückgängig"), QStringLiteral("arrow.uturn.backward"), true,
                              false, Zeilenaktion::rueckgaengig};
    const Eintragsknopf abbrechen{QStringLiteral("Abbrechen"), QStringLiteral("xmark"), false, true,
                                  Zeilenaktion::abbrechen};
    const Eintragsknopf pause{QStringLiteral("Pausieren"), QStringLiteral("pause.fill"), false, true,
                              Zeilenaktion::pausieren};
    const Eintragsknopf weiter{QStringLiteral("Fortsetzen"), QStringLiteral("play.fill"), false, true,
                               Zeilenaktion::fortsetzen};
    const Eintragsknopf erneut{QStringLiteral("Erneut"), {}, false, false, Zeilenaktion::erneut};
    const Eintragsknopf entfernen{QStringLiteral("Entfernen"), {}, false, false, Zeilenaktion::entfernen};
    auto eintrag = [](const char* datei, Zustand z) { return Eintrag::neu(datei, z); };
    // A failed undo keeps the undo button so it can be tried again; only its title changes.
    Eintrag rueckFehler = eintrag("/x/a.png", zustand::Verkleinert{10, 5, {}});
    rueckFehler.rueckgaengigFehler = QStringLiteral("weg");
    Eintrag offen = eintrag("/x/a.png", zustand::Fehler{QStringLiteral("kaputt")});
    // The same error normally offers a retry, but an entry still open in the journal gets no
    // button.
    offen.offenImJournal = true;
    // Copied from the normal undo button so that symbol, flags and action have to stay identical.
    Eintragsknopf rueckErneut = rueck;
    rueckErneut.titel = QString::fromUtf8("Rückgängig erneut");

    // Order counts, as whole vectors are compared. A running image has no buttons, while videos
    // can be paused and cancelled, and the uppercase MOV shows that the ending's case does not
    // matter. One error is told apart by its reason text: after an ambiguous swap no retry is
    // offered.
    const std::pair<Eintrag, std::vector<Eintragsknopf>> faelle[] = {
        {eintrag("/x/a.png", zustand::Verkleinert{10, 5, {}}), {rueck}},
        {eintrag("/x/a.jpg", zustand::OrtEntfernt{}), {rueck}},
        {rueckFehler, {rueckErneut}},
        {eintrag("/x/a.png", zustand::Fehler{QStringLiteral("kaputt")}), {erneut}},
        {offen, {}},
        {eintrag("/x/a.png", zustand::Fehler{QStringLiteral("Tausch nicht eindeutig, nichts angefasst")}),
         {}},
        {eintrag("/x/a.png", zustand::Wartet{}), {entfernen}},
        {eintrag("/x/a.png", zustand::Laeuft{}), {}},
        {eintrag("/x/a.MOV", zustand::Laeuft{}), {pause, abbrechen}},
        {eintrag("/x/a.mp4", zustand::Pausiert{}), {weiter, abbrechen}},
        {eintrag("/x/a.png", zustand::Aufgenommen{3, 2}), {}},
        {eintrag("/x/a.png", zustand::SchonKomprimiert{}), {}},
        {eintrag("/x/a.png", zustand::Uebersprungen{}), {}},
    };
    // The printed index is the position of the state in the variant, which identifies the failing
    // row when several share a file name.
    for (const auto& [e, knoepfe] : faelle)
        EXPECT_EQ(zeilenknoepfe(e), knoepfe) << e.datei << " " << e.zustand.index();
}

TEST(AutomatikZeile, StatusNachDerErstenPassendenRegel) {
    const QString schreibtisch = QString::fromStdString(Automatik::schreibtisch().string());
    struct Fall {
        bool an;
        std::optional<QString> fehler;
        bool ordnerFehlt;
        QString ordner;
        QString text;
        bool fehlerfarbe;
    };
    // The first rows set several conditions at once to fix their priority: off beats an error, an
    // error beats a missing folder, and a missing folder beats the normal text. An empty folder
    // setting stands for the desktop. Only the error uses the error colour.
    const Fall faelle[] = {
        {false,
         QStringLiteral("kaputt"),
         true,
         {},
         QStringLiteral("Aus. Ablegen und Auswählen gehen weiter"),
         false},
        {true, QStringLiteral("kaputt"), true, {}, QStringLiteral("Nicht aktiv: kaputt"), true},
        {true, std::nullopt, true, QStringLiteral("/srv/Eingang"),
         t(QString::fromUtf8("Den Ordner \"%@\" gibt es nicht. In den Einstellungen einen anderen wählen."),
           {QStringLiteral("Eingang")}),
         false},
        {true,
         std::nullopt,
         false,
         {},
         t(QStringLiteral("Neues %@, oberste Ebene"), {Automatik::ort(Automatik::schreibtisch())}),
         false},
        {true, std::nullopt, false, schreibtisch,
         t(QStringLiteral("Neues %@, oberste Ebene"), {t(QStringLiteral("auf dem Schreibtisch"))}), false},
        {true, std::nullopt, false, QStringLiteral("/srv/Eingang"),
         t(QStringLiteral("Neues %@, oberste Ebene"), {Automatik::ort("/srv/Eingang")}), false},
    };
    for (const Fall& f : faelle) {
        const Automatikstatus s = automatikStatus(f.an, f.fehler, f.ordnerFehlt, f.ordner);
        EXPECT_EQ(s.text, f.text);
        EXPECT_EQ(s.fehlerfarbe, f.fehlerfarbe) << f.text.toStdString();
    }
    // The table builds its expected text with the same helper for the place, so this checks
    // separately that the folder's name really reaches the user.
    EXPECT_TRUE(automatikStatus(true, std::nullopt, false, QStringLiteral("/srv/Eingang"))
                    .text.contains(QStringLiteral("Eingang")));
}

TEST(Verteilung, ZweiOderMehrPDFsWerdenZusammengefuegt) {
    // Merging needs at least two files, all ending in pdf in any case. One image or folder among
    // them rules it out, and the empty list must be false although it contains no file that is not
    // a PDF.
    const std::pair<QList<Pfad>, bool> faelle[] = {
        {{"/a.pdf", "/b.pdf"}, true},
        {{"/a.PDF", "/b.Pdf", "/c.pdf"}, true},
        {{"/a.pdf"}, false},
        {{"/a.pdf", "/b.pdf", "/c.png"}, false},
        {{"/a.pdf", "/ordner"}, false},
        {{}, false},
    };
    for (const auto& [dateien, zusammen] : faelle)
        EXPECT_EQ(zumZusammenfuegen(dateien), zusammen) << dateien.size();
}

} // namespace
} // namespace zorvik
