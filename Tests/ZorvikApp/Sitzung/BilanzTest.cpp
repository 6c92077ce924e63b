/*
 * Checks a session's totals for the day: their stored JSON form and limits, what a start makes of
 * a stored value, what each entry state adds, and the change of day. Sitzungsaufbau supplies the
 * settings, a clock the tests move by assigning a.uhr, and a day-change source whose signal they
 * emit by hand. The session tests book through verbuche or start on prepared settings, then
 * compare heute() and, where saving matters, a.gespeichert(). The clock has to be moved before the
 * booking or signal that is meant to notice it.
 */
#include "../Shell/Mitschnitt.hpp"
#include "../Shell/QtDruck.hpp"
#include "Sitzungsaufbau.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace zorvik {

// GoogleTest finds PrintTo by the namespace of its argument, so both overloads stay in zorvik;
// inside the unnamed namespace they would be passed over.
void PrintTo(const Bilanz& b, std::ostream* aus) {
    *aus << b.beschreibung().toStdString();
}
// Prints the counts in the order of the rows in BuchenJeZustand, so {3, 0, 1, 0} there is one
// skipped file of three.
void PrintTo(const Stapel& s, std::ostream* aus) {
    *aus << "Stapel{" << s.gesamt << ", " << s.fertig << ", " << s.uebersprungen << ", " << s.fehler << "}";
}

namespace {

using test::Mitschnitt;
using test::Sitzungsaufbau;

// One more plain signed addition here would be undefined behaviour, which is why the saturation
// test starts at or near it.
constexpr std::int64_t groesst = std::numeric_limits<std::int64_t>::max();

// Also builds totals that break the rules, such as 3 shrunk of 2 done: json() has to write them
// unjudged, so that the start can be tested on them.
QByteArray gespeicherteBilanz(const QDateTime& tag, std::int64_t fertig, std::int64_t verkleinert,
                              std::int64_t vorher = 0, std::int64_t nachher = 0) {
    return Bilanz{tag, fertig, verkleinert, vorher, nachher}.json().value();
}

TEST(Bilanz, GespeicherteFormUndGueltigkeit) {
    const QDateTime tag = QDate(2026, 3, 5).startOfDay();
    const QByteArray json = gespeicherteBilanz(tag, 4, 2, 100000, 60000);
    const auto j = nlohmann::json::parse(json.toStdString());
    EXPECT_EQ(j.size(), 5u);
    // The day is stored as seconds counted from a shifted base, not as plain Unix time. With
    // another base, days already saved would be read as different days.
    EXPECT_DOUBLE_EQ(j["tag"].get<double>(), double(tag.toSecsSinceEpoch() - 978307200));
    EXPECT_EQ(j["vorher"].get<std::int64_t>(), 100000);
    EXPECT_EQ(Bilanz::ausJson(json), (Bilanz{tag, 4, 2, 100000, 60000}));

    // The limit itself still counts as valid, one more does not. Shrunk may equal done but not
    // exceed it, and byte sums may not be negative.
    const std::vector<std::pair<Bilanz, bool>> gueltig = {
        {{tag, 0, 0, 0, 0}, true},
        {{tag, Bilanz::obergrenze, Bilanz::obergrenze, Bilanz::obergrenze, 0}, true},
        {{tag, Bilanz::obergrenze + 1, 0, 0, 0}, false},
        {{tag, 2, 3, 0, 0}, false},
        {{tag, 1, 0, -1, 0}, false},
        {{tag, 1, 0, 0, Bilanz::obergrenze + 1}, false},
    };
    for (const auto& [b, erwartet] : gueltig)
        EXPECT_EQ(b.gueltig(), erwartet) << b.beschreibung().toStdString();
}

TEST(Bilanz, LadenBeimStart) {
    Sitzungsaufbau a;
    const QDateTime heute = a.uhr.date().startOfDay();
    const QDateTime gestern = heute.addDays(-1);
    const QString ungueltig = QString::fromUtf8("Gespeicherte Bilanz ungültig, der Tag beginnt neu: ");
    struct Fall {
        const char* name;
        std::optional<QByteArray> gespeichert;
        Bilanz erwartet;
        // Expected only for values that parse but break a rule of gueltig(); unreadable JSON and
        // another day's totals start afresh without a log line.
        bool protokolliert;
    };
    const Bilanz frisch{heute};
    const std::vector<Fall> faelle = {
        {"nichts gespeichert", std::nullopt, frisch, false},
        {"heute", gespeicherteBilanz(heute, 5, 3, 1000, 400), {heute, 5, 3, 1000, 400}, false},
        {"gestern", gespeicherteBilanz(gestern, 5, 3, 1000, 400), frisch, false},
        {"mehr verkleinert als fertig", gespeicherteBilanz(heute, 2, 3), frisch, true},
        {"über 2^50", gespeicherteBilanz(heute, Bilanz::obergrenze + 1, 0), frisch, true},
        {"negativ", gespeicherteBilanz(heute, 1, 0, -5, 0), frisch, true},
        {"kein JSON", QByteArray("heute"), frisch, false},
        {"Schlüssel fehlt", QByteArray(R"({"tag":1,"fertig":1,"verkleinert":0,"vorher":0})"), frisch, false},
        {"Bruch statt Zahl", QByteArray(R"({"tag":1,"fertig":1.5,"verkleinert":0,"vorher":0,"nachher":0})"),
         frisch, false},
        {"Tag als Text", QByteArray(R"({"tag":"heute","fertig":1,"verkleinert":0,"vorher":0,"nachher":0})"),
         frisch, false},
    };
    for (const auto& f : faelle) {
        // The settings outlive each round, and the session of the round before wrote its totals
        // there, so "nothing stored" has to be made by removing the key.
        if (f.gespeichert)
            a.ablage.einstellungen->setze("heuteGespart", *f.gespeichert);
        else
            a.ablage.einstellungen->entferne("heuteGespart");
        // Has to exist before the session, because the line is logged while the session loads; a
        // new one per round keeps the cases apart.
        Mitschnitt mitschnitt;
        const auto s = a.sitzung();
        EXPECT_EQ(s->heute(), f.erwartet) << f.name;
        // Written back at once, whatever was there.
        EXPECT_EQ(a.gespeichert(), f.erwartet) << f.name;
        const auto zeilen = mitschnitt.zeilen();
        if (f.protokolliert) {
            // Must stop the test on a mismatch, since the next lines read element 0.
            ASSERT_EQ(zeilen.size(), 1) << f.name;
            EXPECT_EQ(zeilen[0].first, "Verarbeitung");
            EXPECT_TRUE(zeilen[0].second.startsWith(ungueltig)) << zeilen[0].second.toStdString();
        } else {
            EXPECT_TRUE(zeilen.isEmpty()) << f.name;
        }
    }
    // Given totals are taken as they are.
    const Bilanz gegeben{heute, 9, 9, 9, 1};
    // The settings still hold what the last row left, so equality shows that totals handed in win
    // over stored ones.
    EXPECT_EQ(a.sitzung({}, gegeben)->heute(), gegeben);
}

TEST(Bilanz, BuchenJeZustand) {
    const Pfad korb = "/korb/x";
    struct Fall {
        const char* name;
        Zustand zustand;
        Bilanz zuwachs; // tag unused
        bool verbucht;
        Stapel stapel;
    };
    // Done, shrunk and bytes are separate decisions. A conversion that grew from 100000 to 120000
    // counts as shrunk but adds no bytes, a removed location is done without being shrunk, and an
    // already compressed file counts as done yet gets no booking time. Skipped and failed files
    // show only in the batch; waiting, running and paused ones change nothing.
    const std::vector<Fall> faelle = {
        {"verkleinert",
         zustand::Verkleinert{100000, 60000, korb},
         {{}, 1, 1, 100000, 60000},
         true,
         {3, 1, 0, 0}},
        {"Umwandlung, grösser",
         zustand::Verkleinert{100000, 120000, korb},
         {{}, 1, 1, 0, 0},
         true,
         {3, 1, 0, 0}},
        {"aufgenommen", zustand::Aufgenommen{5000, 3000}, {{}, 1, 1, 5000, 3000}, true, {3, 1, 0, 0}},
        {"Ort entfernt", zustand::OrtEntfernt{korb}, {{}, 1, 0, 0, 0}, true, {3, 1, 0, 0}},
        {"schon komprimiert",
         zustand::SchonKomprimiert{"JPEG-Qualität 70"},
         {{}, 1, 0, 0, 0},
         false,
         {3, 1, 0, 0}},
        {"übersprungen", zustand::Uebersprungen{"Zu klein"}, {}, false, {3, 0, 1, 0}},
        {"Fehler", zustand::Fehler{"Keine Berechtigung"}, {}, false, {3, 0, 0, 1}},
        {"wartet", zustand::Wartet{}, {}, false, {3, 0, 0, 0}},
        {"läuft", zustand::Laeuft{}, {}, false, {3, 0, 0, 0}},
        {"pausiert", zustand::Pausiert{}, {}, false, {3, 0, 0, 0}},
    };
    // The day's totals must come out the same with or without a batch.
    for (const bool mitStapel : {true, false}) {
        for (const auto& f : faelle) {
            Sitzungsaufbau a;
            const Eintrag e = Eintrag::neu("/home/a/x.png");
            const Bilanz start{a.uhr.date().startOfDay(), 10, 5, 1000, 500};
            const auto s = a.sitzung({e}, start, mitStapel ? std::optional<Stapel>(Stapel{3}) : std::nullopt);
            s->verbuche(e.id, f.zustand);
            // For the first row: 10 + 1 done, 5 + 1 shrunk, 1000 + 100000 bytes before and 500 +
            // 60000 after.
            const Bilanz erwartet{start.tag, 10 + f.zuwachs.fertig, 5 + f.zuwachs.verkleinert,
                                  1000 + f.zuwachs.vorher, 500 + f.zuwachs.nachher};
            EXPECT_EQ(s->heute(), erwartet) << f.name;
            // Given totals are only saved once a booking changes them.
            EXPECT_EQ(a.gespeichert(), f.zuwachs.fertig ? std::optional(erwartet) : std::nullopt) << f.name;
            EXPECT_EQ(s->eintrag(e.id)->verbucht.has_value(), f.verbucht) << f.name;
            if (f.verbucht) {
                // The booking time comes from the injected clock, not from the system's.
                EXPECT_EQ(*s->eintrag(e.id)->verbucht, a.uhr);
            }
            // Without a batch the booking must not start one.
            EXPECT_EQ(s->stapel(), mitStapel ? std::optional<Stapel>(f.stapel) : std::nullopt) << f.name;
        }
    }
}

TEST(Bilanz, SummenBleibenAmRandStehen) {
    Sitzungsaufbau a;
    // Each field meets the edge differently: done is already full, shrunk reaches the maximum
    // exactly with + 1, and bytes before would pass it by 90 with + 100. All must end at the
    // maximum instead of wrapping to negative.
    const Bilanz voll{a.uhr.date().startOfDay(), groesst, groesst - 1, groesst - 10, groesst};
    const auto s = a.sitzung({}, voll);
    s->verbuche(QUuid::createUuid(), zustand::Verkleinert{100, 50, "/korb/x"});
    EXPECT_EQ(s->heute(), (Bilanz{voll.tag, groesst, groesst, groesst, groesst}));
    // An id without entry still counts.
    s->verbuche(QUuid::createUuid(), zustand::SchonKomprimiert{"x"});
    EXPECT_EQ(s->heute().fertig, groesst);
}

TEST(Bilanz, JedeAenderungWirdGespeichert) {
    Sitzungsaufbau a;
    const auto s = a.sitzung();
    int gespeichert = 0;
    int gemeldet = 0;
    // The signal names whichever key changed, so only writes of the totals are counted.
    QObject::connect(a.ablage.einstellungen.get(), &Einstellungen::geaendert,
                     [&](const QString& schluessel) { gespeichert += schluessel == "heuteGespart"; });
    QObject::connect(s.get(), &Sitzung::heuteGeaendert, [&] { ++gemeldet; });

    s->verbuche(QUuid::createUuid(), zustand::Verkleinert{1000, 400, "/korb/x"});
    // How many writes one booking takes is left open, but listeners must hear of it exactly once.
    EXPECT_GE(gespeichert, 1);
    EXPECT_EQ(gemeldet, 1);
    EXPECT_EQ(a.gespeichert(), s->heute());

    // An equal assignment saves again but tells nobody.
    const int vorher = gespeichert;
    s->setzeHeute(s->heute());
    EXPECT_EQ(gespeichert, vorher + 1);
    EXPECT_EQ(gemeldet, 1);
}

TEST(Bilanz, Tageswechsel) {
    Sitzungsaufbau a;
    // Set before the session starts, so that its totals belong to 5 March.
    a.uhr = QDateTime(QDate(2026, 3, 5), QTime(23, 59, 59));
    const auto s = a.sitzung();
    s->verbuche(QUuid::createUuid(), zustand::Verkleinert{1000, 400, "/korb/x"});
    const Bilanz abends = s->heute();
    ASSERT_EQ(abends.fertig, 1);

    // A report that comes early (or for a clock step within the day) keeps today's totals.
    emit a.wechsel.tagGewechselt();
    EXPECT_EQ(s->heute(), abends);

    // The signal carries no date; the session compares the clock with its totals' day, so the
    // clock moves first.
    a.uhr = QDateTime(QDate(2026, 3, 6), QTime(0, 0, 1));
    emit a.wechsel.tagGewechselt();
    const Bilanz neu{QDate(2026, 3, 6).startOfDay()};
    EXPECT_EQ(s->heute(), neu);
    EXPECT_EQ(a.gespeichert(), neu);
}

TEST(Bilanz, ErsteBuchungEinesNeuenTages) {
    Sitzungsaufbau a;
    // The fixture's clock must not stand on 6 March already, or the booking below would give 8
    // done instead of 1.
    const auto s = a.sitzung({}, Bilanz{a.uhr.date().startOfDay(), 7, 7, 7000, 3000});
    // Just after midnight, before any report of the new day arrived.
    a.uhr = QDateTime(QDate(2026, 3, 6), QTime(0, 0, 5));
    s->verbuche(QUuid::createUuid(), zustand::Verkleinert{100000, 60000, "/korb/x"});
    EXPECT_EQ(s->heute(), (Bilanz{QDate(2026, 3, 6).startOfDay(), 1, 1, 100000, 60000}));
}

TEST(Tageswechsel, NaechsteMitternacht) {
    const QDateTime jetzt(QDate(2026, 12, 31), QTime(23, 59, 59, 999));
    EXPECT_EQ(Tageswechsel::naechsteMitternacht(jetzt), QDateTime(QDate(2027, 1, 1), QTime(0, 0)));
    const QDateTime mitternacht(QDate(2026, 3, 5), QTime(0, 0));
    // Midnight itself yields the following one: the result is strictly later than the argument, so
    // whoever waits for it does not get a moment that has already come.
    EXPECT_EQ(Tageswechsel::naechsteMitternacht(mitternacht), QDateTime(QDate(2026, 3, 6), QTime(0, 0)));
}

} // namespace
} // namespace zorvik
