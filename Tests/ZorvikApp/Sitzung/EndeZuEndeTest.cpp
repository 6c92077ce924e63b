// The session on the real image road and journal: a folder dropped in shrinks in place; a new session on
// the same journal shows the results again and can undo them; an emptied Trash takes them off the list;
// an unreadable journal is kept aside and named.

#include "Bildwegfixtures.hpp"
#include "Kleinlaufwerk.hpp"
#include "Sitzung/Bilanz.hpp"
#include "Tausch/Dateien.hpp"
#include "Reihenaufbau.hpp"
#include "Shell/Sprache.hpp"

#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <cstdlib>
#include <sys/stat.h>
#include <map>
#include <optional>
#include <string>

namespace zorvik {
namespace {

using namespace test;

// A folder of images worth shrinking, with their bytes.
std::map<Pfad, QByteArray> bilderordner(const Pfad& ordner, int anzahl) {
    std::map<Pfad, QByteArray> bilder;
    for (int i = 0; i < anzahl; ++i) {
        const Pfad p =
            i % 2 == 0 ? bildweg::fotoJPEG(ordner / ("Foto " + std::to_string(i) + ".jpg"), 900, 600, 97)
                       : bildweg::bildschirmPNG(ordner / ("Skizze " + std::to_string(i) + ".png"), 900, 600);
        bilder[p] = liesDatei(p);
    }
    return bilder;
}

// Whether the Trash folder holds a file with exactly these bytes.
bool imPapierkorb(const Pfad& korb, const QByteArray& bytes) {
    std::error_code fehler;
    for (const auto& e : std::filesystem::directory_iterator(korb, fehler))
        if (liesDatei(e.path()) == bytes)
            return true;
    return false;
}

// Today's totals as the list shows them: every shrunk file booked on the totals' day. A batch that runs over
// midnight books the rest on the new day, and a start on a new day begins at nothing.
Bilanz summeDesTages(const QList<Eintrag>& liste, const Bilanz& heute) {
    Bilanz b{heute.tag};
    for (const auto& e : liste)
        if (const auto* v = std::get_if<zustand::Verkleinert>(&e.zustand); v && heute.amTag(*e.verbucht)) {
            ++b.fertig;
            ++b.verkleinert;
            b.vorher += v->vorher;
            b.nachher += v->nachher;
        }
    return b;
}

TEST(EndeZuEnde, OrdnerSchrumpftNeustartZeigtRueckgaengigStelltHer) {
    Reihenaufbau a;
    const Pfad ordner = a.ordner / "eingang/Bilder";
    std::filesystem::create_directories(ordner);
    const auto bilder = bilderordner(ordner, 4);

    std::map<QUuid, Zustand> ergebnisse;
    Bilanz nachDemLauf;
    {
        auto s = a.bereiteSitzung();
        s->lege({ordner}, false);
        ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
        ASSERT_EQ(s->alle().size(), 4);
        for (const auto& e : s->alle()) {
            SCOPED_TRACE(e.datei.string());
            ASSERT_TRUE(std::holds_alternative<zustand::Verkleinert>(e.zustand)) << e.zeile().toStdString();
            const auto& v = std::get<zustand::Verkleinert>(e.zustand);
            EXPECT_EQ(v.vorher, bilder.at(e.datei).size());
            EXPECT_EQ(groesse(e.datei), v.nachher);
            EXPECT_LT(v.nachher, v.vorher);
            EXPECT_EQ(ergebnisMarkeWert(e.datei), e.id.toString(QUuid::WithoutBraces).toUpper());
            EXPECT_EQ(liesDatei(v.imPapierkorb), bilder.at(e.datei));
            ergebnisse[e.id] = e.zustand;
        }
        nachDemLauf = s->heute();
        EXPECT_EQ(nachDemLauf, summeDesTages(s->alle(), nachDemLauf));
        ASSERT_EQ(a.alle<meldung::StapelFertig>().size(), 1u);
    }

    // A new session on the same journal shows the same results, newest first.
    auto s = a.bereiteSitzung();
    EXPECT_EQ(s->journalFehler(), std::nullopt);
    ASSERT_EQ(s->alle().size(), 4);
    for (const auto& e : s->alle()) {
        ASSERT_TRUE(ergebnisse.count(e.id));
        EXPECT_EQ(e.zustand, ergebnisse[e.id]);
        EXPECT_FALSE(e.offenImJournal);
        EXPECT_FALSE(e.ergebnis);
    }
    for (qsizetype i = 1; i < s->alle().size(); ++i)
        EXPECT_GE(*s->alle()[i - 1].verbucht, *s->alle()[i].verbucht);
    EXPECT_EQ(s->heute(), summeDesTages(s->alle(), s->heute()));
    if (s->heute().tag == nachDemLauf.tag) {
        EXPECT_EQ(s->heute(), nachDemLauf);
    }

    // Undo of two: originals back byte for byte, today's totals without them.
    const QUuid erstes = s->alle()[0].id;
    const QUuid zweites = s->alle()[1].id;
    const Pfad erste = s->alle()[0].datei;
    const Pfad zweite = s->alle()[1].datei;
    a.meldungen.clear();
    const auto aufgaben = s->rueckgaengig(QList<QUuid>{erstes, zweites, erstes});
    ASSERT_EQ(aufgaben.size(), 2);
    EXPECT_FALSE(s->rueckgaengig(erstes)); // already running
    ASSERT_TRUE(warteBis([&] { return aufgaben[0]->fertig() && aufgaben[1]->fertig(); }));
    ASSERT_EQ(s->alle().size(), 2);
    // One note where results show says that both came back and names them in the order asked for, whichever
    // of the two undos, running side by side, finished first.
    const auto gesagt = a.alle<meldung::Hinweis>();
    ASSERT_EQ(gesagt.size(), 1u);
    EXPECT_EQ(gesagt[0].hinweis.text,
              t(QStringLiteral("%@ Originale wiederhergestellt"), {QStringLiteral("2")}));
    EXPECT_EQ(gesagt[0].hinweis.unter,
              t(QStringLiteral("%@ und %@"), {pfadText(erste.filename()), pfadText(zweite.filename())}));
    for (const auto& [pfad, bytes] : bilder) {
        const bool zurueck = !nachDatei(*s, pfad);
        EXPECT_EQ(liesDatei(pfad) == bytes, zurueck) << pfad;
        EXPECT_EQ(istErgebnis(pfad), !zurueck) << pfad;
    }
    EXPECT_EQ(s->heute(), summeDesTages(s->alle(), s->heute()));

    // The user empties the Trash: the rest can no longer be undone and leaves the list.
    EXPECT_TRUE(s->letzteVerkleinerte());
    for (const auto& e : std::filesystem::directory_iterator(a.papierkorbOrdner()))
        std::filesystem::remove(e.path());
    const auto pruefung = s->pruefePapierkorb();
    ASSERT_TRUE(warteBis([&] { return pruefung->fertig(); }));
    EXPECT_TRUE(s->alle().isEmpty());
    EXPECT_FALSE(s->letzteVerkleinerte());
}

// Puts the process into a time zone while it lives; local days are computed anew on every conversion.
class Zeitzone {
public:
    explicit Zeitzone(const char* zone) {
        if (const char* tz = std::getenv("TZ"))
            vorher_ = tz;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~Zeitzone() {
        if (vorher_)
            ::setenv("TZ", vorher_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    Zeitzone(const Zeitzone&) = delete;
    Zeitzone& operator=(const Zeitzone&) = delete;

private:
    std::optional<std::string> vorher_;
};

// A file shrunk shortly after local midnight east of UTC lies on yesterday's UTC date; one shrunk shortly
// before local midnight west of UTC lies on today's. Undo after a restart goes by the local day.
TEST(EndeZuEnde, RueckgaengigNachNeustartBuchtNachOrtstag) {
    struct Fall {
        const char* zone;
        QDate tag; // local day and time of the shrink
        QTime zeit;
        bool vonHeute;
    };
    const QDate heute(2026, 3, 5);
    for (const auto& fall : {Fall{"Asia/Tokyo", heute, QTime(0, 30), true},
                             Fall{"America/New_York", heute.addDays(-1), QTime(23, 30), false}}) {
        SCOPED_TRACE(fall.zone);
        Zeitzone zone(fall.zone);
        const QDateTime geschrumpft(fall.tag, fall.zeit); // made in the zone, after it is set
        ASSERT_NE(geschrumpft.toUTC().date(), geschrumpft.date());
        Reihenaufbau a;
        a.jetzt = [&] { return QDateTime(heute, QTime(9, 0)); };
        const Pfad foto = bildweg::fotoJPEG(a.ordner / "eingang/Foto.jpg", 900, 600, 97);
        QUuid id;
        {
            auto s = a.bereiteSitzung();
            s->lege({foto}, false);
            ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
            ASSERT_EQ(s->alle().size(), 1);
            ASSERT_TRUE(std::holds_alternative<zustand::Verkleinert>(s->alle()[0].zustand));
            id = s->alle()[0].id;
        }
        a.ablage.journal->aendere(id, [&](Tausch& t) { t.zeit = Tausch::zeitVon(geschrumpft); });
        Bilanz gespeichert = Bilanz::frisch(a.jetzt());
        gespeichert.fertig = 3;
        gespeichert.verkleinert = 2;
        gespeichert.vorher = 5'000'000;
        gespeichert.nachher = 2'000'000;
        a.ablage.einstellungen->setze(QStringLiteral("heuteGespart"), *gespeichert.json());

        auto s = a.bereiteSitzung();
        ASSERT_EQ(s->heute(), gespeichert);
        ASSERT_EQ(s->alle().size(), 1);
        const auto v = std::get<zustand::Verkleinert>(s->alle()[0].zustand);
        const auto aufgabe = s->rueckgaengig(id);
        ASSERT_TRUE(aufgabe);
        ASSERT_TRUE(warteBis([&] { return aufgabe->fertig(); }));
        EXPECT_TRUE(s->alle().isEmpty());
        Bilanz erwartet = gespeichert;
        if (fall.vonHeute) {
            erwartet.fertig -= 1;
            erwartet.verkleinert -= 1;
            erwartet.vorher -= v.vorher;
            erwartet.nachher -= v.nachher;
        }
        EXPECT_EQ(s->heute(), erwartet) << s->heute().beschreibung().toStdString();
    }
}

TEST(EndeZuEnde, UnlesbaresJournalWirdGesichertNichtsGehtVerloren) {
    Sprache::Vorgabe deutsch(QStringLiteral("de"));
    Reihenaufbau a;
    const Pfad ordner = a.ordner / "eingang/Bilder";
    std::filesystem::create_directories(ordner);
    const auto bilder = bilderordner(ordner, 2);
    auto s = a.bereiteSitzung();
    s->lege({ordner}, false);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    ASSERT_EQ(s->alle().size(), 2);
    const auto vorher = s->alle();

    const Pfad journal = a.ablage.journalOrt;
    const QByteArray kaputt("[{\"id\": \"kein Tausch\"");
    a.ordner.schreibe(std::filesystem::relative(journal, a.ordner.pfad()).string(), kaputt);
    // A volume came back: the reload finds the journal unreadable.
    emit a.einhaengen.geaendert({});
    ASSERT_TRUE(warteBis([&] { return s->journalFehler().has_value(); }));
    const QString text = *s->journalFehler();
    ASSERT_TRUE(text.startsWith(QStringLiteral("Journal nicht lesbar, gesichert als journal.json.unlesbar-")))
        << text.toStdString();
    const Pfad kopie =
        journal.parent_path() / text.mid(text.indexOf(QStringLiteral("journal.json"))).toStdString();
    EXPECT_EQ(liesDatei(kopie), kaputt);
    EXPECT_EQ(s->alle(), vorher);
    for (const auto& [pfad, bytes] : bilder)
        EXPECT_TRUE(imPapierkorb(a.papierkorbOrdner(), bytes)) << pfad;

    // A new session on it says the same and shows nothing it cannot prove.
    auto neu = a.bereiteSitzung();
    ASSERT_TRUE(neu->journalFehler());
    EXPECT_TRUE(neu->journalFehler()->startsWith(QStringLiteral("Journal nicht lesbar, gesichert als ")));
    EXPECT_TRUE(neu->alle().isEmpty());
}

// What a cut between the journal's write and its rename left beside it goes at the next start, once the
// journal is loaded; names that only look alike stay, and the journal's record is still shown.
TEST(EndeZuEnde, TemporaeresDesJournalsGehtBeimStart) {
    Sprache::Vorgabe deutsch(QStringLiteral("de"));
    Reihenaufbau a;
    const Pfad ordner = a.ordner / "eingang/Bilder";
    std::filesystem::create_directories(ordner);
    bilderordner(ordner, 1);
    {
        auto s = a.bereiteSitzung();
        s->lege({ordner}, false);
        ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
        ASSERT_EQ(s->alle().size(), 1);
    }
    const Pfad journal = a.ablage.journalOrt;
    const QByteArray inhalt = liesDatei(journal);
    ASSERT_FALSE(inhalt.isEmpty());
    const auto neben = [&](const std::string& name) {
        return std::filesystem::relative(journal.parent_path() / name, a.ordner.pfad()).string();
    };
    const Pfad liegenGeblieben = a.ordner.schreibe(neben(".journal.json.Xq7Rz2"), inhalt);
    const std::vector<Pfad> fremde{a.ordner.schreibe(neben(".journal.json.abc12"), "x"),
                                   a.ordner.schreibe(neben(".journal.json.vorgang-0a"), "x"),
                                   a.ordner.schreibe(neben(".andere.json.abc123"), "x")};

    auto s = a.bereiteSitzung();
    EXPECT_FALSE(s->journalFehler());
    EXPECT_FALSE(std::filesystem::exists(liegenGeblieben));
    for (const Pfad& f : fremde)
        EXPECT_TRUE(std::filesystem::exists(f)) << f;
    EXPECT_EQ(s->alle().size(), 1);
}

TEST(EndeZuEnde, UnerreichbaresJournal) {
    Testordner o;
    Journal journal(o / "kein Ordner" / "journal.json", 1000, QStringLiteral("test"));
    o.schreibe("kein Ordner", "eine Datei, kein Ordner");
    std::exception_ptr fehler;
    try {
        journal.alle();
    } catch (...) {
        fehler = std::current_exception();
    }
    ASSERT_TRUE(fehler);
    EXPECT_EQ(Sitzung::journalFehler(journal, fehler, QDateTime::currentDateTime()),
              QString::fromUtf8("Journal nicht erreichbar, Rückgängig aus früheren Sitzungen fehlt"));
}

// Handed over one by one, a link, a link to a folder and a FIFO named like an image are not taken: the link
// stays a link to its untouched target, nothing goes to the Trash, and the FIFO holds no lane.
TEST(EndeZuEnde, VerweiseUndFifosDirektUebergebenBleibenUnberuehrt) {
    Sprache::Vorgabe deutsch(QStringLiteral("de"));
    Reihenaufbau a;
    const Pfad anderswo = a.ordner / "anderswo";
    std::filesystem::create_directories(anderswo);
    const auto bilder = bilderordner(anderswo, 2);
    const Pfad ziel = bilder.begin()->first;
    const Pfad eingang = a.ordner / "eingang";
    std::filesystem::create_directories(eingang);
    std::filesystem::create_symlink(ziel, eingang / "verweis.jpg");
    std::filesystem::create_directory_symlink(anderswo, eingang / "verweisordner");
    ASSERT_EQ(::mkfifo((eingang / "rohr.jpg").c_str(), 0600), 0);
    const QList<Pfad> gegeben{eingang / "verweis.jpg", eingang / "verweisordner", eingang / "rohr.jpg"};

    auto s = a.bereiteSitzung();
    s->lege(gegeben, false);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));

    ASSERT_EQ(s->alle().size(), 3);
    // A link is told as one, the FIFO as what Zorvik does not take.
    for (const auto& e : s->alle())
        EXPECT_EQ(e.zustand,
                  e.datei.filename() == "rohr.jpg"
                      ? Sitzung::zustand(ergebnis::NichtUnterstuetzt{})
                      : Zustand(zustand::Uebersprungen{QString::fromUtf8("Verknüpfungen bleiben unberührt")}))
            << e.datei;
    EXPECT_TRUE(std::filesystem::is_symlink(eingang / "verweis.jpg"));
    EXPECT_EQ(std::filesystem::read_symlink(eingang / "verweis.jpg"), ziel);
    for (const auto& [pfad, bytes] : bilder)
        EXPECT_EQ(liesDatei(pfad), bytes) << pfad;
    std::error_code fehler;
    EXPECT_TRUE(std::filesystem::is_empty(a.papierkorbOrdner(), fehler) || fehler);
    EXPECT_EQ(s->heute().verkleinert, 0);
}

// A FIFO in the journal's place is refused at once and set aside; images handed over are worked on.
TEST(EndeZuEnde, FifoAlsJournalHaeltDieArbeitNichtAuf) {
    Sprache::Vorgabe deutsch(QStringLiteral("de"));
    Reihenaufbau a;
    std::filesystem::create_directories(a.ablage.journalOrt.parent_path());
    ASSERT_EQ(::mkfifo(a.ablage.journalOrt.c_str(), 0600), 0);
    const Pfad ordner = a.ordner / "eingang/Bilder";
    std::filesystem::create_directories(ordner);
    bilderordner(ordner, 1);

    auto s = a.bereiteSitzung();
    s->lege({ordner}, false);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s) && s->journalFehler(); }));
    EXPECT_TRUE(s->journalFehler()->startsWith(QStringLiteral("Journal nicht lesbar, gesichert als ")))
        << s->journalFehler()->toStdString();
    ASSERT_EQ(s->alle().size(), 1);
    EXPECT_TRUE(std::holds_alternative<zustand::Verkleinert>(s->alle().front().zustand))
        << s->alle().front().zeile().toStdString();
    EXPECT_TRUE(std::filesystem::is_regular_file(a.ablage.journalOrt));
}

// The settings folder takes no write (read-only, or its disk is full): a swap whose open record could not
// be written does not begin, and neither does an undo; the entry says why, the file stays as it was, and
// once the folder takes writes again the same entry shrinks and undoes, its totals on disk.
TEST(EndeZuEnde, OhneGeschriebenenVermerkBeginntKeinTausch) {
    const QString grund = QStringLiteral("Einstellungen nicht speicherbar, nichts angefasst");
    for (const bool voll : {false, true}) {
        SCOPED_TRACE(voll ? "full disk" : "read-only folder");
        Reihenaufbau a;
        const Pfad konfig = a.ordner / "konfig";
        std::optional<Kleinlaufwerk> laufwerk;
        if (voll) {
            laufwerk.emplace(konfig, 256 * 1024);
            if (!laufwerk->da()) {
                std::cout << "skipped: " << laufwerk->grund().toStdString() << "\n";
                continue;
            }
        }
        std::filesystem::create_directories(konfig);
        a.ablage.einstellungen = std::make_shared<Einstellungen>(pfadText(konfig / "einstellungen"));
        const Pfad foto = bildweg::fotoJPEG(a.ordner / "eingang/Foto.jpg", 900, 600, 97);
        const QByteArray original = liesDatei(foto);
        auto s = a.bereiteSitzung();

        std::optional<Schreibschutz> schutz;
        const auto sperre = [&] {
            if (voll) {
                laufwerk->fuelle(konfig / "fueller");
                return true;
            }
            schutz.emplace(konfig);
            return schutz->da();
        };
        const auto hebeAuf = [&] {
            if (voll)
                std::filesystem::remove(konfig / "fueller");
            else
                schutz.reset();
        };
        if (!sperre()) {
            std::cout << "skipped: " << schutz->grund().toStdString() << "\n";
            continue;
        }

        s->lege({foto}, false);
        ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
        auto e = nachDatei(*s, foto);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->zustand, Zustand(zustand::Fehler{grund}));
        EXPECT_EQ(liesDatei(foto), original);
        EXPECT_TRUE(a.ablage.journal->alle().empty());
        EXPECT_TRUE(std::filesystem::is_empty(a.papierkorbOrdner()));

        // Once the folder takes writes again the user's retry goes through, and the day's totals reach
        // the file.
        hebeAuf();
        s->erneut(e->id);
        ASSERT_TRUE(warteBis([&] { return ruhig(*s) && !std::holds_alternative<zustand::Laeuft>(
                                                             nachDatei(*s, foto)->zustand); }));
        e = nachDatei(*s, foto);
        ASSERT_TRUE(std::holds_alternative<zustand::Verkleinert>(e->zustand)) << e->zeile().toStdString();
        ASSERT_TRUE(warteBis([&] {
            const QSettings datei(pfadText(konfig / "einstellungen.ini"), QSettings::IniFormat);
            const auto b = Bilanz::ausJson(datei.value(QStringLiteral("heuteGespart")).toByteArray());
            return b && b->verkleinert == 1 && !datei.contains(QStringLiteral("offeneTausche"));
        }));

        // The undo waits for its record the same way. A settings write still in flight would free the old
        // file's space when it lands, so the folder is closed only once every write has been tried.
        ASSERT_TRUE(a.ablage.einstellungen->leere(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
        ASSERT_TRUE(sperre());
        auto aufgabe = s->rueckgaengig(e->id);
        ASSERT_TRUE(aufgabe);
        ASSERT_TRUE(warteBis([&] { return aufgabe->fertig(); }));
        EXPECT_EQ(nachDatei(*s, foto)->rueckgaengigFehler, grund);
        EXPECT_TRUE(istErgebnis(foto));
        hebeAuf();
        aufgabe = s->rueckgaengig(e->id);
        ASSERT_TRUE(aufgabe);
        ASSERT_TRUE(warteBis([&] { return aufgabe->fertig(); }));
        EXPECT_EQ(liesDatei(foto), original);
        EXPECT_FALSE(nachDatei(*s, foto));
    }
}

// Pictures under another format's extension are skipped with the reason the user can act on, and stay as
// they were.
TEST(EndeZuEnde, FalscheEndungWirdGenannt) {
    Sprache::Vorgabe deutsch(QStringLiteral("de"));
    Reihenaufbau a;
    const Pfad e = a.ordner / "eingang";
    std::filesystem::create_directories(e);
    const std::vector<std::pair<Pfad, Pfad>> umbenannt{
        {bildweg::fotoJPEG(e / "foto.jpg", 1600, 1200, 95), e / "foto.png"},
        {bildweg::webp(e / "bild.webp", 1600, 1200, false), e / "bild.jpg"},
        {bildweg::heif(e / "bild.heic", 1600, 1200), e / "bild-heic.jpeg"},
    };
    QList<Pfad> gegeben;
    std::map<Pfad, QByteArray> vorher;
    for (const auto& [von, nach] : umbenannt) {
        std::filesystem::rename(von, nach);
        gegeben << nach;
        vorher[nach] = liesDatei(nach);
    }

    auto s = a.bereiteSitzung();
    s->lege(gegeben, false);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));

    ASSERT_EQ(s->alle().size(), 3);
    for (const auto& eintrag : s->alle()) {
        SCOPED_TRACE(eintrag.datei.filename().string());
        EXPECT_EQ(eintrag.zustand,
                  Zustand(zustand::Uebersprungen{QStringLiteral("Dateiendung passt nicht zum Inhalt")}));
        EXPECT_TRUE(liesDatei(eintrag.datei) == vorher[eintrag.datei]);
    }
}

} // namespace
} // namespace zorvik
