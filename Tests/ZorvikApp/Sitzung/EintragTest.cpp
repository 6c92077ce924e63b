/*
 * Pins down the texts a user reads about entries, sizes, videos, recordings and questions, along
 * with the equality and stored values behind them. The tests are mostly tables of input and
 * expected text, computed without files or a running session. Language is the shared state: a
 * Sprache::Vorgabe sets it for as long as it lives, and the text is composed when zeile() or its
 * like is called, so the guard must be alive at that moment. Number formats stay Swiss in both
 * languages.
 */
#include "../Shell/QtDruck.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Eintrag.hpp"

#include <gtest/gtest.h>

#include <QSet>

namespace zorvik {
namespace {

Eintrag eintrag(Zustand z) {
    return Eintrag::neu("/home/a/Bild.png", std::move(z));
}

struct ZeilenFall {
    const char* name;
    const char* sprache;
    Eintrag eintrag;
    QString erwartet;
};

TEST(EintragZeile, JederZustandInBeidenSprachen) {
    const Pfad korb = "/home/a/.local/share/Trash/files/Bild.png";
    // Like the helpers below it takes the entry by value, so klein, ort and auf stay unchanged for
    // the other rows.
    auto mitHinweis = [](Eintrag e, const char* h) {
        e.hinweis = QString::fromUtf8(h);
        return e;
    };
    // Sets a note as well as the undo error, so the rows show which of the two wins.
    auto mitFehler = [](Eintrag e) {
        e.rueckgaengigFehler = QStringLiteral("Original nicht mehr im Papierkorb");
        e.hinweis = QStringLiteral("in der Zwischenablage");
        return e;
    };
    // Takes an optional, since a paused entry may have no progress; it then reads as 0%.
    auto mitFortschritt = [](Eintrag e, std::optional<double> f) {
        e.fortschritt = f;
        return e;
    };
    auto mitDetail = [](Eintrag e) {
        e.detail = QStringLiteral("Durchgang 2 von 3");
        return e;
    };
    const Eintrag klein = eintrag(zustand::Verkleinert{1'500'000, 600'000, korb});
    const Eintrag ort = eintrag(zustand::OrtEntfernt{korb});
    const Eintrag auf = eintrag(zustand::Aufgenommen{2'000'000, 1'000'000});
    // An undo error replaces the whole line of a shrunk file or a removed location, note included,
    // while a taken-up one ignores it and keeps sizes and note. Translation differs by state too:
    // a shrunk file's note is translated here, but the note of a removed location and the texts of
    // waiting, failed or "Zu klein" entries come out as stored. For a paused entry 0.125 is 12.5
    // percent and rounds up to 13.
    const std::vector<ZeilenFall> faelle = {
        {"verkleinert", "de", klein, QString::fromUtf8("1.5MB → 600KB")},
        {"verkleinert mit Hinweis", "de", mitHinweis(klein, "in der Zwischenablage"),
         QString::fromUtf8("1.5MB → 600KB · in der Zwischenablage")},
        {"verkleinert, Hinweis übersetzt", "en", mitHinweis(klein, "in der Zwischenablage"),
         QString::fromUtf8("1.5MB → 600KB · on the clipboard")},
        {"verkleinert, Rückgängig gescheitert", "de", mitFehler(klein),
         QString::fromUtf8("Rückgängig nicht möglich: Original nicht mehr im Papierkorb")},
        {"verkleinert, Rückgängig gescheitert", "en", mitFehler(klein),
         QString::fromUtf8("Cannot undo: Original no longer in the Trash")},
        {"Ort entfernt", "de", ort, QString::fromUtf8("Ort entfernt, sonst unverändert")},
        {"Ort entfernt, Hinweis wie gespeichert", "en", mitHinweis(ort, "in der Zwischenablage"),
         QString::fromUtf8("Ort entfernt, sonst unverändert · in der Zwischenablage")},
        {"Ort entfernt, Rückgängig gescheitert", "de", mitFehler(ort),
         QString::fromUtf8("Rückgängig nicht möglich: Original nicht mehr im Papierkorb")},
        {"aufgenommen übergeht den Rückgängig-Fehler", "en", mitFehler(auf),
         QString::fromUtf8("2.0MB → 1.0MB · in der Zwischenablage")},
        {"schon komprimiert", "de", eintrag(zustand::SchonKomprimiert{QString::fromUtf8("JPEG-Qualität 80")}),
         QString::fromUtf8("JPEG-Qualität 80, lohnt sich nicht")},
        {"schon komprimiert", "en", eintrag(zustand::SchonKomprimiert{QString::fromUtf8("JPEG-Qualität 80")}),
         QString::fromUtf8("JPEG-Qualität 80, not worth it")},
        {"übersprungen wie gespeichert", "en", eintrag(zustand::Uebersprungen{QStringLiteral("Zu klein")}),
         QStringLiteral("Zu klein")},
        // A film left as it was whose location stays: reason and note, each in the user's language.
        {"übersprungen, Ort bleibt", "de",
         mitHinweis(eintrag(zustand::Uebersprungen{QStringLiteral("Eine Spur ginge verloren")}),
                    "Ort bleibt in der Datei"),
         QString::fromUtf8("Eine Spur ginge verloren · Ort bleibt in der Datei")},
        {"übersprungen, Ort bleibt", "en",
         mitHinweis(eintrag(zustand::Uebersprungen{QStringLiteral("Eine Spur ginge verloren")}),
                    "Ort bleibt in der Datei"),
         QString::fromUtf8("A track would be lost · Its location is still in the file")},
        {"nicht kleiner, Ort bleibt", "en",
         mitHinweis(eintrag(zustand::SchonKomprimiert{QStringLiteral("Ergebnis nicht kleiner")}),
                    "Ort bleibt in der Datei"),
         QString::fromUtf8("Result not smaller, not worth it · Its location is still in the file")},
        {"Fehler wie gespeichert", "en", eintrag(zustand::Fehler{QStringLiteral("Keine Berechtigung")}),
         QStringLiteral("Keine Berechtigung")},
        {"wartet, hier unübersetzt", "en", eintrag(zustand::Wartet{}),
         QStringLiteral("In der Warteschlange")},
        {"läuft", "de", eintrag(zustand::Laeuft{}), QString::fromUtf8("Wird verkleinert \u2026")},
        {"läuft mit Detail", "de", mitDetail(eintrag(zustand::Laeuft{})),
         QStringLiteral("Durchgang 2 von 3")},
        {"pausiert, 12.5 wird 13", "de", mitFortschritt(eintrag(zustand::Pausiert{}), 0.125),
         QStringLiteral("Pausiert bei 13%")},
        {"pausiert ohne Fortschritt", "de", mitFortschritt(eintrag(zustand::Pausiert{}), std::nullopt),
         QStringLiteral("Pausiert bei 0%")},
        {"pausiert", "en", mitFortschritt(eintrag(zustand::Pausiert{}), 0.5),
         QStringLiteral("Paused at 50%")},
    };
    for (const auto& f : faelle) {
        // Renewed per row; the entries were built before any language was set, so only the call to
        // zeile() can pick it up.
        Sprache::Vorgabe sprache(QString::fromLatin1(f.sprache));
        EXPECT_EQ(f.eintrag.zeile(), f.erwartet) << f.name << " (" << f.sprache << ")";
    }
    // The shown line passes through t() once more: fixed lines translate, composed ones stay.
    Sprache::Vorgabe englisch(QStringLiteral("en"));
    // zeile() gives the German text even in English here, and the second pass through t() turns it
    // into "Queued".
    EXPECT_EQ(t(eintrag(zustand::Wartet{}).zeile()), QStringLiteral("Queued"));
    EXPECT_EQ(t(eintrag(zustand::Laeuft{}).zeile()), QString::fromUtf8("Shrinking \u2026"));
    EXPECT_EQ(t(ort.zeile()), QStringLiteral("Location removed, otherwise unchanged"));
}

TEST(Groesse, TextRundetWieDeChSchweiz) {
    // The unit depends on the bytes, not on the rounded figure: 999'999 still reads 1’000KB, and
    // MB begins at 1'000'000. Halves differ as well. In KB they go up, 500 to 1KB; in MB they go
    // to the even digit, so 1'050'000 gives 1.0 and 1'150'000 gives 1.2, while a single byte above
    // the half, 1'250'001, gives 1.3.
    const std::vector<std::pair<std::int64_t, QString>> faelle = {
        {0, "0KB"},
        {499, "0KB"},
        {500, "1KB"},
        {999'499, "999KB"},
        {999'500, QString::fromUtf8("1’000KB")},
        {999'999, QString::fromUtf8("1’000KB")},
        {1'000'000, "1.0MB"},
        {1'049'999, "1.0MB"},
        {1'050'000, "1.0MB"}, // halves to even
        {1'150'000, "1.2MB"},
        {1'250'000, "1.2MB"},
        {1'250'001, "1.3MB"},
        {3'400'000, "3.4MB"},
        {12'345'678'901, QString::fromUtf8("12’345.7MB")},
        {1'234'567'890'123'456, QString::fromUtf8("1’234’567’890.1MB")},
    };
    for (const auto& [bytes, text] : faelle)
        EXPECT_EQ(Groesse::text(bytes), text) << bytes;
    // The interface language never changes the number format.
    Sprache::Vorgabe englisch(QStringLiteral("en"));
    EXPECT_EQ(Groesse::text(12'345'678'901), QString::fromUtf8("12’345.7MB"));
}

TEST(Groesse, ErsparnisMitVorzeichen) {
    // The typographic minus, not the hyphen of the keyboard; a comparison with "-60%" would fail.
    const QString minus = QString(QChar(0x2212));
    // The change relates to the size before: 1000 to 400 is 600 of 1000, hence 60% less. An equal
    // size keeps the minus, and halves go away from zero in both directions, 12.5 to 13. Without a
    // positive size before, or with a negative one after, the answer is a plain 0% without sign.
    // Growth stops at 1000000%: 1 to 20'000 would be 1999900%, and the INT64_MAX rows would
    // overflow if multiplied by 100 as integers.
    const std::vector<std::tuple<std::int64_t, std::int64_t, QString>> faelle = {
        {1000, 400, minus + "60%"},
        {1000, 1000, minus + "0%"},
        {1000, 0, minus + "100%"},
        {1000, 1500, "+50%"},
        {8, 7, minus + "13%"},
        {8, 9, "+13%"},
        {0, 500, "0%"},
        {-3, 500, "0%"},
        {500, -1, "0%"},
        {1, 20'000, "+1000000%"},
        {1, INT64_MAX, "+1000000%"},
        {INT64_MAX, 0, minus + "100%"},
    };
    for (const auto& [vorher, nachher, text] : faelle)
        EXPECT_EQ(Groesse::ersparnis(vorher, nachher), text) << vorher << " → " << nachher;
}

TEST(Videoergebnis, DauerUndZeile) {
    // Seconds are cut off, not rounded, so 59.9 stays 0:59. Minutes run on past the hour: 3725 is
    // 62 times 60 plus 5. Negative durations read as 0:00.
    const std::vector<std::pair<double, QString>> zeiten = {{0, "0:00"},     {59.9, "0:59"}, {61, "1:01"},
                                                            {3725, "62:05"}, {-5, "0:00"},   {-0.5, "0:00"}};
    for (const auto& [sekunden, text] : zeiten)
        EXPECT_EQ(Videoergebnis::zeit(sekunden), text) << sekunden;

    // A GIF shows its frame rate and one size, a video its size before and after, so equal sizes
    // here do not produce an arrow.
    const Videoergebnis gif{"/d/Bildschirmaufnahme 1.gif", Videoformat::gif, 42.4, 3'400'000, 3'400'000};
    const Videoergebnis video{"/d/Bildschirmaufnahme 2.mp4", Videoformat::video, 61, 10'000'000, 4'000'000};
    {
        // The block ends the German setting before the English one begins.
        Sprache::Vorgabe deutsch(QStringLiteral("de"));
        EXPECT_EQ(gif.zeile(), QString::fromUtf8("0:42 · 12 Bilder/s · 3.4MB"));
        EXPECT_EQ(video.zeile(), QString::fromUtf8("1:01 · 10.0MB → 4.0MB"));
    }
    Sprache::Vorgabe englisch(QStringLiteral("en"));
    EXPECT_EQ(gif.zeile(), QString::fromUtf8("0:42 · 12 fps · 3.4MB"));
}

TEST(Videoergebnis, NullMitUndOhneVorzeichenIstGleich) {
    const Videoergebnis a{"/d/x.gif", Videoformat::gif, 0.0, 1, 1};
    Videoergebnis b = a;
    // Equal to 0.0 by ==, but with a different bit pattern. A hash taken from the raw bits would
    // differ for equal values, and the set below could then hold both.
    b.dauer = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(QSet<Videoergebnis>({a, b}).size(), 1);
}

TEST(Aufnahme, DateinameInBeidenSprachen) {
    const QDateTime zeit(QDate(2025, 3, 7), QTime(14, 5, 9));
    {
        Sprache::Vorgabe deutsch(QStringLiteral("de"));
        EXPECT_EQ(aufnahmeName(Aufnahmeart::auswahl, zeit), "Zorvik Auswahl 2025-03-07 um 14.05.09.png");
        EXPECT_EQ(aufnahmeName(Aufnahmeart::fenster, zeit), "Zorvik Fenster 2025-03-07 um 14.05.09.png");
    }
    Sprache::Vorgabe englisch(QStringLiteral("en"));
    EXPECT_EQ(aufnahmeName(Aufnahmeart::auswahl, zeit), "Zorvik Selection 2025-03-07 at 14.05.09.png");
    // The same instant given in UTC must still be named by local time, so the hour stays 14 in
    // whatever zone the test runs.
    EXPECT_EQ(aufnahmeName(Aufnahmeart::fenster, zeit.toUTC()), "Zorvik Window 2025-03-07 at 14.05.09.png");
}

TEST(Aufnahme, GespeicherteWerteUndVorgaben) {
    // A missing value, an unknown one and an empty one all fall back to the type's default.
    // Matching is case-sensitive, so "Mikrofon" is unknown and gives system.
    EXPECT_EQ(ausGespeichertem<Aufnahmeton>(std::nullopt), Aufnahmeton::system);
    EXPECT_EQ(ausGespeichertem<Aufnahmeton>(QStringLiteral("mikrofon")), Aufnahmeton::mikrofon);
    EXPECT_EQ(ausGespeichertem<Aufnahmeton>(QStringLiteral("Mikrofon")), Aufnahmeton::system);
    EXPECT_EQ(ausGespeichertem<Aufnahmeziel>(QStringLiteral("zwischenablage")), Aufnahmeziel::zwischenablage);
    EXPECT_EQ(ausGespeichertem<Aufnahmemodus>(QStringLiteral("")), Aufnahmemodus::bildschirmfoto);
    EXPECT_EQ(ausGespeichertem<Videoformat>(QStringLiteral("gif")), Videoformat::gif);
    EXPECT_EQ(rohwert(Aufnahmeart::fenster), "fenster");
    // The first listed case is not the default, which is system; the fallback therefore cannot be
    // taken from the order of the table.
    EXPECT_EQ(Rohwerte<Aufnahmeton>::faelle[0].second, std::string_view("kein"));
}

TEST(Rueckfrage, FrageInBeidenSprachen) {
    // The count in the question is the length of the list, so one path repeated 60 times is
    // enough.
    const Rueckfrage frage{QList<Pfad>(60, Pfad("/d/x.png")), QStringLiteral("auf dem Schreibtisch")};
    {
        Sprache::Vorgabe deutsch(QStringLiteral("de"));
        EXPECT_EQ(frage.frage(), "60 neue Bilder auf dem Schreibtisch. Alle verkleinern?");
    }
    Sprache::Vorgabe englisch(QStringLiteral("en"));
    // The place is inserted as given and not translated, so it is handed over in English here.
    const Rueckfrage english{{"/d/a.png", "/d/b.png"}, QStringLiteral("on the Desktop")};
    EXPECT_EQ(english.frage(), "2 new images on the Desktop. Shrink them all?");
}

TEST(EintragGleichheit, JedesFeldZaehlt) {
    const Eintrag a = eintrag(zustand::Verkleinert{10, 5, "/korb/a"});
    // Each variant is a copy of a with a single field changed, so an inequality can only come from
    // that field.
    Eintrag png = a;
    png.png = QByteArray("\x89PNG");
    Eintrag verbucht = a;
    verbucht.verbucht = QDateTime::currentDateTime();
    Eintrag anderer = a;
    // Differs only in the path in the Trash, which shows that the comparison reaches into the
    // values of the state.
    anderer.zustand = zustand::Verkleinert{10, 5, "/korb/b"};
    EXPECT_EQ(a, Eintrag(a));
    EXPECT_NE(a, png);
    EXPECT_NE(a, verbucht);
    EXPECT_NE(a, anderer);
    // The same text in two different states: a variant compares which alternative it holds before
    // the contents.
    EXPECT_NE(Zustand(zustand::Fehler{"x"}), Zustand(zustand::Uebersprungen{"x"}));
}

} // namespace
} // namespace zorvik
