/*
 * Checks the session's state and what it tells its observers. Most tests build a session through
 * Sitzungsaufbau, attach a Zaehler or a message handler, write through the session's setters and
 * compare the counts. Setters given a whole value signal only when it differs, while edits in
 * place signal on every write that finds its target. The rest covers values derived from settings,
 * the list model's update signals and the clipboard.
 */
#include "../Shell/Mitschnitt.hpp"
#include "../Shell/QtDruck.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/EintraegeModell.hpp"
#include "Sitzungsaufbau.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using test::Mitschnitt;
using test::Sitzungsaufbau;

// Index 0 is the entry the session treats as newest, so first(50) of this list is what eintraege()
// should return. Every call makes new entries, so two lists of the same length do not share them.
QList<Eintrag> eintraege(int anzahl) {
    QList<Eintrag> liste;
    for (int i = 0; i < anzahl; ++i)
        liste << Eintrag::neu(Pfad("/home/a") / ("Bild " + std::to_string(i) + ".png"));
    return liste;
}

// Counts every change signal of a session.
struct Zaehler {
    int alle = 0, heute = 0, stapel = 0, rueckfrage = 0, ordnerFehlt = 0, fehler = 0, lesefehler = 0,
        journal = 0, aufnahme = 0;
    // The lambdas capture this, so a counter must stay where it was built and not be copied or
    // moved. It is made after the session, so only later writes count.
    explicit Zaehler(Sitzung& s) {
        QObject::connect(&s, &Sitzung::alleGeaendert, [this] { ++alle; });
        QObject::connect(&s, &Sitzung::heuteGeaendert, [this] { ++heute; });
        QObject::connect(&s, &Sitzung::stapelGeaendert, [this] { ++stapel; });
        QObject::connect(&s, &Sitzung::rueckfrageGeaendert, [this] { ++rueckfrage; });
        QObject::connect(&s, &Sitzung::automatikOrdnerFehltGeaendert, [this] { ++ordnerFehlt; });
        QObject::connect(&s, &Sitzung::automatikFehlerGeaendert, [this] { ++fehler; });
        QObject::connect(&s, &Sitzung::automatikLesefehlerGeaendert, [this] { ++lesefehler; });
        QObject::connect(&s, &Sitzung::journalFehlerGeaendert, [this] { ++journal; });
        QObject::connect(&s, &Sitzung::aufnahmeLaeuftGeaendert, [this] { ++aufnahme; });
    }
};

TEST(Sitzung, FuenfzigNeuesteEintraege) {
    Sitzungsaufbau a;
    const auto liste = eintraege(51);
    // One more than the limit: alle() keeps all 51, eintraege() drops the last.
    const auto s = a.sitzung(liste);
    EXPECT_EQ(s->alle().size(), 51);
    EXPECT_EQ(s->eintraege(), liste.first(50));
    // Exactly at the limit nothing is cut.
    s->setzeAlle(liste.first(50));
    EXPECT_EQ(s->eintraege(), liste.first(50));
}

TEST(Sitzung, GleicheWerteMeldenNichts) {
    Sitzungsaufbau a;
    const auto liste = eintraege(2);
    // Starting with Stapel{2} makes the equal write below a real comparison against a set value,
    // not against an empty one.
    const auto s = a.sitzung(liste, std::nullopt, Stapel{2});
    Zaehler z(*s);

    s->setzeAlle(liste);
    s->setzeHeute(s->heute());
    s->setzeStapel(Stapel{2});
    s->setzeAutomatikOrdnerFehlt(false);
    s->setzeAutomatikFehler(std::nullopt);
    s->setzeAutomatikLesefehler(std::nullopt);
    s->setzeJournalFehler(std::nullopt);
    s->setzeAufnahmeLaeuft(false);
    // rueckfrage is left out of the sum because it is not written here; its rule differs and has
    // its own test.
    EXPECT_EQ(z.alle + z.heute + z.stapel + z.ordnerFehlt + z.fehler + z.lesefehler + z.journal + z.aufnahme,
              0);

    // From here each value differs from the stored one, so each written property signals once.
    s->setzeAlle(eintraege(1));
    s->setzeStapel(std::nullopt);
    s->setzeAutomatikOrdnerFehlt(true);
    s->setzeAutomatikFehler(QString::fromUtf8("Überwachung liess sich nicht starten"));
    s->setzeAutomatikLesefehler(QStringLiteral("Keine Berechtigung"));
    s->setzeJournalFehler(QStringLiteral("Journal unlesbar"));
    s->setzeAufnahmeLaeuft(true);
    // The same text a second time: the count of errors below has to stay at 1.
    s->setzeAutomatikFehler(QString::fromUtf8("Überwachung liess sich nicht starten"));
    EXPECT_EQ(z.alle, 1);
    EXPECT_EQ(z.stapel, 1);
    EXPECT_EQ(z.ordnerFehlt, 1);
    EXPECT_EQ(z.fehler, 1);
    EXPECT_EQ(z.lesefehler, 1);
    EXPECT_EQ(z.journal, 1);
    EXPECT_EQ(z.aufnahme, 1);
}

TEST(Sitzung, AenderungAnOrtMeldetImmer) {
    Sitzungsaufbau a;
    const auto liste = eintraege(2);
    const auto s = a.sitzung(liste, std::nullopt, Stapel{2});
    Zaehler z(*s);
    s->setze(liste[1].id, zustand::Wartet{}); // unchanged, still a write
    EXPECT_EQ(z.alle, 1);
    s->setze(liste[1].id, zustand::Laeuft{});
    EXPECT_EQ(z.alle, 2);
    EXPECT_EQ(s->eintrag(liste[1].id)->zustand, Zustand(zustand::Laeuft{}));
    EXPECT_EQ(s->eintrag(liste[0].id)->zustand, Zustand(zustand::Wartet{}));
    // An unknown id changes nothing and signals nothing, so the count stays at 2.
    s->setze(QUuid::createUuid(), zustand::Laeuft{});
    EXPECT_EQ(z.alle, 2);
    EXPECT_EQ(s->eintrag(QUuid::createUuid()), std::nullopt);
    // The callback leaves the value as it is, yet handing it out for editing already counts as a
    // change.
    s->aendereStapel([](Stapel&) {});
    EXPECT_EQ(z.stapel, 1);
    s->aendereHeute([](Bilanz&) {});
    EXPECT_EQ(z.heute, 1);
}

TEST(Sitzung, RueckfrageMeldetNachJedemSchreiben) {
    Sitzungsaufbau a;
    const auto s = a.sitzung();
    Zaehler z(*s);
    int meldungen = 0;
    // holds_alternative adds 1 for a question and 0 for any other message, so unrelated messages
    // do not disturb the count.
    s->melde = [&](const Meldung& m) { meldungen += std::holds_alternative<meldung::Rueckfrage>(m); };
    const Rueckfrage frage{{"/d/a.png", "/d/b.png"}, QStringLiteral("auf dem Schreibtisch")};

    s->setzeRueckfrage(frage);
    EXPECT_EQ(z.rueckfrage, 1);
    EXPECT_EQ(meldungen, 1);
    // The same question again: no change signal, but another message. Over the three writes the
    // signal count runs 1, 1, 2 and the message count 1, 2, 3.
    s->setzeRueckfrage(frage);
    EXPECT_EQ(z.rueckfrage, 1);
    EXPECT_EQ(meldungen, 2);
    s->setzeRueckfrage(std::nullopt);
    EXPECT_EQ(z.rueckfrage, 2);
    EXPECT_EQ(meldungen, 3);
    EXPECT_EQ(s->rueckfrage(), std::nullopt);
}

TEST(Sitzung, MeldungenOhneEmpfaengerGehenVerloren) {
    Sitzungsaufbau a;
    const auto s = a.sitzung();
    s->setzeRueckfrage(Rueckfrage{{"/d/a.png"}, QStringLiteral("hier")});
    // Nobody listens yet. Messages are not queued for a later handler, so only the one posted
    // after melde is set arrives.
    s->poste(meldung::Ende{});
    std::vector<std::size_t> empfangen;
    s->melde = [&](const Meldung& m) { empfangen.push_back(m.index()); };
    s->poste(meldung::VideoEnde{});
    EXPECT_EQ(empfangen, std::vector<std::size_t>{Meldung(meldung::VideoEnde{}).index()});
}

TEST(Sitzung, AutomatikWirkt) {
    struct Fall {
        std::optional<bool> automatik;
        std::optional<QString> fehler, lesefehler;
        bool wirkt;
    };
    // Automation counts as on when the setting is missing; a stored false or either kind of error
    // turns it off.
    const std::vector<Fall> faelle = {
        {std::nullopt, std::nullopt, std::nullopt, true},
        {true, std::nullopt, std::nullopt, true},
        {false, std::nullopt, std::nullopt, false},
        {std::nullopt, QStringLiteral("kaputt"), std::nullopt, false},
        {std::nullopt, std::nullopt, QStringLiteral("Keine Berechtigung"), false},
    };
    for (const auto& f : faelle) {
        Sitzungsaufbau a;
        if (f.automatik)
            a.ablage.einstellungen->setze("automatik", *f.automatik);
        const auto s = a.sitzung();
        s->setzeAutomatikFehler(f.fehler);
        s->setzeAutomatikLesefehler(f.lesefehler);
        EXPECT_EQ(s->automatikWirkt(), f.wirkt);
    }
}

TEST(Sitzung, LaengsteKante) {
    struct Fall {
        std::optional<bool> begrenzen;
        std::optional<int> richtwert;
        std::optional<int> kante;
        bool protokolliert;
    };
    // Without an explicit true there is no limit, whatever number is stored. With it, a missing
    // number silently gives 2560, 320 and 1000 are taken as they are, and 100 and 10001 fall
    // outside the accepted range, giving 2560 and one log line.
    const std::vector<Fall> faelle = {
        {std::nullopt, 1000, std::nullopt, false},
        {false, 1000, std::nullopt, false},
        {true, std::nullopt, 2560, false},
        {true, 1000, 1000, false},
        {true, 320, 320, false},
        {true, 100, 2560, true},
        {true, 10001, 2560, true},
    };
    for (const auto& f : faelle) {
        Sitzungsaufbau a;
        if (f.begrenzen)
            a.ablage.einstellungen->setze("groesseBegrenzen", *f.begrenzen);
        if (f.richtwert)
            a.ablage.einstellungen->setze("richtwertLaengsteKante", *f.richtwert);
        const auto s = a.sitzung();
        // Made just before the call under test, so that the expected line comes from
        // laengsteKante() and not from building the session.
        Mitschnitt mitschnitt;
        EXPECT_EQ(s->laengsteKante(), f.kante);
        EXPECT_EQ(mitschnitt.zeilen().size(), f.protokolliert ? 1 : 0);
    }
}

TEST(EintraegeModell, FortschrittAendertZeilenNeueEintraegeBauenNeu) {
    Sitzungsaufbau a;
    const auto liste = eintraege(51);
    const auto s = a.sitzung(liste);
    EintraegeModell modell(s.get());
    EXPECT_EQ(modell.rowCount(), 50);
    int neuGebaut = 0;
    QList<int> geaendert;
    QObject::connect(&modell, &QAbstractItemModel::modelReset, [&] { ++neuGebaut; });
    // Only the first row of each reported range is recorded.
    QObject::connect(&modell, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& von, const QModelIndex&) { geaendert << von.row(); });

    // A new state of a listed entry must reach the view as a change of row 3 alone, without a
    // reset.
    s->setze(liste[3].id, zustand::Laeuft{});
    EXPECT_EQ(neuGebaut, 0);
    EXPECT_EQ(geaendert, QList<int>{3});
    // The expected text is German, so the language is pinned before the model is asked for it.
    Sprache::Vorgabe deutsch(QStringLiteral("de"));
    EXPECT_EQ(modell.data(modell.index(3), Qt::DisplayRole).toString(),
              QString::fromUtf8("Wird verkleinert …"));

    // A new entry at the front shifts every row, which the model answers with one reset. The
    // session now holds 52 entries, but the model still shows 50.
    s->aendereAlle([](QList<Eintrag>& alle) { alle.prepend(Eintrag::neu("/home/a/neu.png")); });
    EXPECT_EQ(neuGebaut, 1);
    EXPECT_EQ(modell.rowCount(), 50);
    EXPECT_EQ(modell.data(modell.index(0), EintraegeModell::DateiRolle).toString(), "/home/a/neu.png");
}

TEST(Sitzung, KopiereLegtDatenUndDateiInDieZwischenablage) {
    Sitzung::Zwischenablage inhalt;
    inhalt.datei = Pfad("/home/a/Zorvik Auswahl.png");
    inhalt.daten = QByteArray("\x89PNG\r\n\x1a\n", 8);
    inhalt.typ = QStringLiteral("image/png");
    // Needs the running QGuiApplication that owns the clipboard, but no session, as kopiere is
    // static.
    ASSERT_TRUE(Sitzung::kopiere(inhalt));
    const QMimeData* gelesen = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(gelesen, nullptr);
    EXPECT_EQ(gelesen->data("image/png"), inhalt.daten);
    // The file travels as a URL beside the image bytes; the space in its name has to survive the
    // conversion there and back.
    ASSERT_EQ(gelesen->urls().size(), 1);
    EXPECT_EQ(gelesen->urls()[0].toLocalFile(), "/home/a/Zorvik Auswahl.png");
}

} // namespace
} // namespace zorvik
