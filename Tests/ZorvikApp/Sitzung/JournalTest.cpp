// The journal's records as entries: what each kind of record becomes, a swap the recovery could not
// settle, how later reloads refresh or drop such entries, and that new work waits only for the swaps a
// reload finds half done.

#include "../Shell/Mitschnitt.hpp"
#include "Reihenaufbau.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <thread>

namespace zorvik {
namespace {

using namespace test;

Tausch fertigerTausch(const Pfad& original, double zeit) {
    Tausch t;
    t.id = QUuid::createUuid();
    t.phase = Tausch::Phase::fertig;
    t.original = original;
    t.ergebnis = original;
    t.zwischen = original.parent_path() /
                 (".zorvik-" + t.id.toString(QUuid::WithoutBraces).toUpper().toStdString()) / "kandidat";
    t.originalStand = {1, 100, 1};
    t.ergebnisStand = Stand{2, 50, 2};
    t.imPapierkorb = original.parent_path() / "korb" / original.filename();
    t.vorher = 100;
    t.nachher = 50;
    t.zeit = zeit;
    return t;
}

TEST(Journal, EintraegeAusDenAufzeichnungen) {
    Mitschnitt mitschnitt;
    Reihenaufbau a;
    const double jetzt = Tausch::zeitVon(QDateTime::currentDateTime());
    const Pfad ort = a.ordner / "bilder";
    auto alt = fertigerTausch(ort / "alt.jpg", jetzt - 300);
    auto umgewandelt = fertigerTausch(ort / "bild.webp", jetzt - 100);
    umgewandelt.ergebnis = ort / "bild.png";
    auto nurOrt = fertigerTausch(ort / "ort.jpg", jetzt - 200);
    nurOrt.nurOrt = true;
    auto kaputt = fertigerTausch(ort / "kaputt.jpg", jetzt - 400);
    kaputt.vorher = 0;
    // A swap cut off after its exchange, on a volume that is not there now.
    auto offen = fertigerTausch(a.ordner / "ausgehaengt/Volume/film.jpg", jetzt - 50);
    offen.phase = Tausch::Phase::getauscht;
    offen.imPapierkorb.reset();
    for (const auto& t : {alt, umgewandelt, nurOrt, kaputt, offen})
        a.ablage.journal->schreibe(t);

    auto s = a.bereiteSitzung();
    QList<QUuid> ids;
    for (const auto& e : s->alle())
        ids << e.id;
    EXPECT_EQ(ids, (QList<QUuid>{offen.id, umgewandelt.id, nurOrt.id, alt.id, kaputt.id}));
    const auto& l = s->alle();
    EXPECT_TRUE(l[0].offenImJournal);
    EXPECT_EQ(l[0].zustand, Zustand(zustand::Fehler{"Laufwerk nicht erreichbar"}));
    EXPECT_EQ(l[1].ergebnis, std::optional<Pfad>(ort / "bild.png"));
    EXPECT_EQ(l[1].zustand, Zustand(zustand::Verkleinert{100, 50, *umgewandelt.imPapierkorb}));
    EXPECT_EQ(l[2].zustand, Zustand(zustand::OrtEntfernt{*nurOrt.imPapierkorb}));
    EXPECT_EQ(l[3].ergebnis, std::nullopt);
    EXPECT_EQ(l[4].zustand, Zustand(zustand::Verkleinert{0, 0, *kaputt.imPapierkorb}));
    EXPECT_EQ(*l[3].verbucht, Tausch::zeitpunkt(alt.zeit));
    const auto zeilen = mitschnitt.zeilen();
    const auto hat = [&](const QString& anfang) {
        return std::any_of(zeilen.begin(), zeilen.end(),
                           [&](const auto& z) { return z.second.startsWith(anfang); });
    };
    EXPECT_TRUE(hat(QString::fromUtf8("Tausch %1 mit ungültigen Grössen 0, 50")
                        .arg(kaputt.id.toString(QUuid::WithoutBraces))));
    EXPECT_TRUE(
        hat(QStringLiteral("Tausch %1 nicht abgeschlossen: ").arg(offen.id.toString(QUuid::WithoutBraces))));

    // Retry does not touch a swap the journal holds open.
    s->erneut(offen.id);
    EXPECT_FALSE(s->stapel());

    // An entry of this run stays ahead of every journal entry; a reload leaves it alone.
    s->aendereAlle(
        [&](QList<Eintrag>& liste) { liste.prepend(Eintrag::neu(ort / "neu.jpg", zustand::Fehler{"x"})); });
    // Elsewhere the open swap got settled: the next reload drops its entry and keeps the rest.
    a.ablage.journal->entferne(offen.id);
    emit a.einhaengen.geaendert({});
    ASSERT_TRUE(warteBis([&] { return !nachDatei(*s, offen.original); }));
    ASSERT_EQ(s->alle().size(), 5);
    EXPECT_EQ(s->alle()[0].datei, ort / "neu.jpg");
    EXPECT_EQ(s->alle()[1].id, umgewandelt.id);
}

TEST(Journal, NeuladenWaehrendDerArbeitFolgtAmEnde) {
    Reihenaufbau a;
    Tore tore;
    a.ersetze = [&](const Sitzung::Bildarbeit& w) -> Ersetzung {
        tore.beginne(w.datei.filename().string());
        tore.warte(w.datei.filename().string());
        return ersetzung::Belassen{ergebnis::NichtKleiner{64}};
    };
    const Pfad bild = a.datei("a.png");
    auto s = a.bereiteSitzung();
    const auto ersteLadung = s->bereit();
    s->lege({bild}, false);
    ASSERT_TRUE(warteBis([&] { return tore.hatBegonnen("a.png"); }));
    a.ablage.journal->schreibe(
        fertigerTausch(a.ordner / "frueher.jpg", Tausch::zeitVon(QDateTime::currentDateTime())));
    emit a.einhaengen.geaendert({});
    emit a.einhaengen.geaendert({});
    EXPECT_EQ(s->bereit(), ersteLadung);
    tore.oeffneAlle();
    ASSERT_TRUE(warteBis([&] { return ruhig(*s) && s->bereit() != ersteLadung && s->bereit()->fertig(); }));
    EXPECT_TRUE(nachDatei(*s, a.ordner / "frueher.jpg"));
}

// Swaps a run left in work when it ended: the next start books those the journal holds as done today, once,
// and keeps an open one for the reload that settles it.
TEST(Journal, AmEndeOffeneTauscheBuchtDerNaechsteStartEinmal) {
    Reihenaufbau a;
    // Midday: the swaps of seconds ago are today's whenever the test runs, also just after midnight.
    const QDateTime mittag(QDate::currentDate(), QTime(12, 0));
    a.jetzt = [mittag] { return mittag; };
    const double jetzt = Tausch::zeitVon(mittag);
    const Pfad ort = a.ordner / "bilder";
    const auto heute = fertigerTausch(ort / "heute.jpg", jetzt - 5);
    auto nurOrt = fertigerTausch(ort / "ort.jpg", jetzt - 4);
    nurOrt.nurOrt = true;
    const auto gestern = fertigerTausch(ort / "gestern.jpg", jetzt - 2 * 86400);
    // Not in work when the run ended: booked by that run already.
    const auto gebucht = fertigerTausch(ort / "gebucht.jpg", jetzt - 3);
    auto offen = fertigerTausch(a.ordner / "ausgehaengt/Volume/film.jpg", jetzt - 2);
    offen.phase = Tausch::Phase::getauscht;
    offen.imPapierkorb.reset();
    for (const auto& t : {heute, nurOrt, gestern, gebucht, offen})
        a.ablage.journal->schreibe(t);
    const QUuid zurueckgerollt = QUuid::createUuid();
    QStringList inArbeit;
    for (const QUuid& id : {heute.id, nurOrt.id, gestern.id, offen.id, zurueckgerollt})
        inArbeit << id.toString(QUuid::WithoutBraces);
    a.ablage.einstellungen->setze(QStringLiteral("offeneTausche"), inArbeit);

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        auto s = a.bereiteSitzung();
        EXPECT_EQ(s->heute().fertig, 2);
        EXPECT_EQ(s->heute().verkleinert, 1);
        EXPECT_EQ(s->heute().vorher, 100);
        EXPECT_EQ(s->heute().nachher, 50);
        EXPECT_EQ(a.ablage.einstellungen->wert(QStringLiteral("offeneTausche"))->toStringList(),
                  QStringList{offen.id.toString(QUuid::WithoutBraces)});
    }
}

// Only a mount change where a record or the watched folder lies reloads the journal; the snaps and
// containers that come and go elsewhere leave it alone.
TEST(Journal, NurEinhaengenBeiAufzeichnungenOderOrdnerLaedtNeu) {
    Reihenaufbau a;
    const Pfad volume = a.ordner / "ausgehaengt/Volume";
    auto offen = fertigerTausch(volume / "film.jpg", Tausch::zeitVon(QDateTime::currentDateTime()));
    offen.phase = Tausch::Phase::getauscht;
    offen.imPapierkorb.reset();
    a.ablage.journal->schreibe(offen);
    auto s = a.bereiteSitzung();
    ASSERT_TRUE(nachDatei(*s, volume / "film.jpg"));

    struct Fall {
        const char* was;
        QStringList punkte;
        bool laedt;
    };
    const Fall faelle[] = {
        {"a snap elsewhere", {QStringLiteral("/snap/kern/17")}, false},
        {"a sibling with a longer name", {pfadText(a.ordner / "ausgehaengt/Vol")}, false},
        {"below the record's folder", {pfadText(volume / "Unterordner")}, false},
        {"the record's volume", {pfadText(volume)}, true},
        {"a volume above it", {pfadText(a.ordner / "ausgehaengt")}, true},
        {"the watched folder", {pfadText(a.ordner / "home/Desktop")}, true},
        {"not known which", {}, true},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        const auto vorher = s->bereit();
        emit a.einhaengen.geaendert(f.punkte);
        EXPECT_EQ(s->bereit() != vorher, f.laedt);
        ASSERT_TRUE(warteBis([&] { return s->bereit()->fertig(); }));
    }
}

// Swaps left half done are sorted out before a lane touches a file; the finished records of a long journal
// are settled while new files go on.
TEST(Journal, NeueDateienWartenNurAufOffeneTausche) {
    Reihenaufbau a;
    const Pfad ordner = a.ordner / "eingang";
    // Finished swaps whose Trash copies are long gone.
    std::filesystem::create_directories(ordner / "korb");
    std::vector<Tausch> liste;
    for (int i = 0; i < 50; ++i)
        liste.push_back(fertigerTausch(ordner / ("alt-" + std::to_string(i) + ".png"), 700'000'000.0 + i));
    // A swap cut off before anything moved: its original stands intact.
    const Pfad offenDatei = a.datei("offen.png");
    Tausch offen;
    // Records share a lock when their ids start with the same byte: the open swap must not share the one
    // the other party holds below.
    do
        offen.id = QUuid::createUuid();
    while (offen.id.toRfc4122().at(0) == liste.front().id.toRfc4122().at(0));
    offen.original = offenDatei;
    offen.ergebnis = offenDatei;
    offen.zwischen =
        ordner / (".zorvik-" + offen.id.toString(QUuid::WithoutBraces).toUpper().toStdString()) / "offen.png";
    offen.originalStand = *Stand::von(offenDatei);
    offen.zeit = 800'000'000;
    liste.push_back(offen);
    std::filesystem::create_directories(a.ablage.journalOrt.parent_path());
    std::ofstream(a.ablage.journalOrt, std::ios::binary) << journalText(liste);

    // Another party works on one of the old swaps: settling that one has to wait.
    Journal anderer(a.ablage.journalOrt, 1000, QStringLiteral("anderer"));
    std::latch gesperrt(1);
    std::latch freigeben(1);
    std::thread halter([&] {
        anderer.besitze(liste.front().id, [&] {
            gesperrt.count_down();
            freigeben.wait();
        });
    });
    gesperrt.wait();

    bool offenVorDerArbeitErledigt = false;
    a.ersetze = [&](const Sitzung::Bildarbeit&) -> Ersetzung {
        offenVorDerArbeitErledigt = !anderer.finde(offen.id);
        return ersetzung::Belassen{ergebnis::NichtKleiner{64}};
    };
    auto s = a.sitzung();
    const Pfad neu = a.datei("neu.png");
    s->lege({neu}, false);
    const bool neuFertig = warteBis([&] { return !a.alle<meldung::Fertig>().empty(); });
    const bool ladenLiefNoch = s->bereit() && !s->bereit()->fertig();
    freigeben.count_down();
    halter.join();
    ASSERT_TRUE(neuFertig);
    EXPECT_TRUE(ladenLiefNoch);
    EXPECT_TRUE(offenVorDerArbeitErledigt);

    ASSERT_TRUE(warteBis([&] { return s->bereit()->fertig(); }));
    EXPECT_TRUE(anderer.alle().empty());
    EXPECT_EQ(s->journalFehler(), std::nullopt);
}

// A record that fits no expected state is reported once, with the file to check, and then set aside: the next
// start neither shows nor logs it again. A swap that waits for its volume is still shown at every start.
TEST(Journal, UnklarerTauschWirdEinmalGemeldet) {
    Mitschnitt mitschnitt;
    Reihenaufbau a;
    const double jetzt = Tausch::zeitVon(QDateTime::currentDateTime());
    const Pfad ort = a.ordner / "bilder";
    auto unklar = fertigerTausch(ort / "foto.jpg", jetzt - 100);
    // In the Trash under the recorded name lies another file than the original.
    a.ordner.schreibe("bilder/korb/foto.jpg", "etwas anderes");
    auto offen = fertigerTausch(a.ordner / "ausgehaengt/Volume/film.jpg", jetzt - 50);
    offen.phase = Tausch::Phase::getauscht;
    offen.imPapierkorb.reset();
    a.ablage.journal->schreibe(unklar);
    a.ablage.journal->schreibe(offen);
    const auto gemeldet = [&](const Tausch& t) {
        const auto zeilen = mitschnitt.zeilen();
        return std::count_if(zeilen.begin(), zeilen.end(), [&](const auto& z) {
            return z.second.startsWith(
                QStringLiteral("Tausch %1 nicht abgeschlossen: ").arg(t.id.toString(QUuid::WithoutBraces)));
        });
    };

    {
        auto s = a.bereiteSitzung();
        const auto e = s->eintrag(unklar.id);
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->offenImJournal);
        EXPECT_EQ(e->zustand, Zustand(zustand::Fehler{
                                  QString::fromUtf8("Tausch nicht eindeutig, beiseitegelegt: bitte ") +
                                  pfadText(ort / "korb/foto.jpg") + QString::fromUtf8(" selbst prüfen")}));
        EXPECT_TRUE(s->eintrag(offen.id));
    }
    EXPECT_EQ(gemeldet(unklar), 1);
    EXPECT_EQ(gemeldet(offen), 1);
    // The mark is a key that readers which do not know it skip.
    EXPECT_TRUE(a.ablage.journal->finde(unklar.id)->beiseite.value_or(false));

    auto s = a.bereiteSitzung();
    EXPECT_FALSE(s->eintrag(unklar.id));
    EXPECT_TRUE(s->eintrag(offen.id));
    EXPECT_EQ(gemeldet(unklar), 1);
    EXPECT_EQ(gemeldet(offen), 2);
    // Still in the journal, as the evidence it is.
    EXPECT_TRUE(a.ablage.journal->finde(unklar.id));
}

} // namespace
} // namespace zorvik
