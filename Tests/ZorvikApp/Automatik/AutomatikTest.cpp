#include "Sitzung/Automatik.hpp"

#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Bildwegfixtures.hpp"
#include "Testordner.hpp"
#include "Warten.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

const Waechter::Zeiten kurz{150ms, 80ms, 600ms};

// A real session on settings, journal and Trash inside a test folder, whose Desktop is the test's.
struct Welt {
    Testordner ordner;
    Ablage ablage{ordner / "lauf"};
    std::unique_ptr<Sitzung> sitzung;
    Sprache::Vorgabe deutsch{QStringLiteral("de")};

    Welt() {
        Sitzung::Aufbau aufbau;
        aufbau.einstellungen = ablage.einstellungen;
        aufbau.journal = ablage.journal;
        aufbau.papierkorb = ablage.papierkorb;
        aufbau.schreibtisch = ordner / "home/Desktop";
        sitzung = std::make_unique<Sitzung>(std::move(aufbau));
    }
    ~Welt() {
        // The lanes finish what was handed in before the folder goes.
        warteBis([&] { return !sitzung->arbeitet(); });
    }

    Einstellungen& einstellungen() { return *ablage.einstellungen; }

    // Newest batch first, each batch in the order it was handed in.
    QList<Pfad> genommen() const {
        QList<Pfad> dateien;
        for (const Eintrag& e : sitzung->alle())
            dateien.append(e.datei);
        return dateien;
    }

    static void warte(const std::shared_ptr<Aufgabe>& aufgabe) {
        ASSERT_TRUE(aufgabe);
        ASSERT_TRUE(warteBis([&] { return aufgabe->fertig(); }));
    }
};

QList<Pfad> dateien(const Pfad& ordner, const std::string& praefix, int anzahl) {
    QList<Pfad> liste;
    for (int i = 0; i < anzahl; ++i)
        liste.append(ordner / (praefix + std::to_string(i) + ".png"));
    return liste;
}

} // namespace

TEST(Automatik, SchalterOrdnerUndWarten) {
    Welt w;
    const Pfad schreibtisch = Automatik::schreibtisch();
    ASSERT_EQ(echterPfad(schreibtisch), echterPfad(w.ordner / "home/Desktop"));
    int starts = 0;
    Automatik automatik(
        *w.sitzung, w.ablage.einstellungen, true,
        [&](Waechter& waechter) {
            ++starts;
            return waechter.starte();
        },
        {}, kurz);

    // Held back for the tour: nothing runs, even with "automatik" on.
    EXPECT_FALSE(automatik.aktualisiere());
    EXPECT_FALSE(automatik.waechter());

    // Let go: the Desktop is watched, and what lands there becomes automatic work.
    automatik.wartet = false;
    Welt::warte(automatik.aktualisiere());
    ASSERT_TRUE(automatik.waechter());
    EXPECT_EQ(automatik.waechter()->ordner(), echterPfad(schreibtisch));
    EXPECT_EQ(automatik.gewaehlt(), schreibtisch);
    ASSERT_TRUE(warteBis([&] { return w.sitzung->gelesenerOrdner == echterPfad(schreibtisch); }));
    std::ofstream(schreibtisch / "Bild.png") << "kein Bild";
    ASSERT_TRUE(warteBis([&] { return w.genommen().contains(echterPfad(schreibtisch) / "Bild.png"); }));

    // A folder that is missing, appears and goes again.
    const Pfad fehlt = w.ordner / "fehlt";
    w.einstellungen().setze(QStringLiteral("automatikOrdner"), QString::fromStdString(fehlt.native()));
    Welt::warte(automatik.aktualisiere());
    ASSERT_TRUE(automatik.waechter());
    ASSERT_TRUE(warteBis([&] { return w.sitzung->automatikOrdnerFehlt(); }));
    std::filesystem::create_directories(fehlt);
    ASSERT_TRUE(warteBis([&] { return !w.sitzung->automatikOrdnerFehlt(); }));
    std::filesystem::remove(fehlt);
    ASSERT_TRUE(warteBis([&] { return w.sitzung->automatikOrdnerFehlt(); }));

    // Another folder: two calls in a row start one watcher, on the new folder, with the fields reset.
    const Pfad andere = w.ordner / "andere";
    std::filesystem::create_directories(andere);
    w.einstellungen().setze(QStringLiteral("automatikOrdner"), QString::fromStdString(andere.native()));
    const int vorher = starts;
    automatik.aktualisiere();
    Welt::warte(automatik.aktualisiere());
    EXPECT_EQ(starts, vorher + 1);
    ASSERT_TRUE(automatik.waechter());
    EXPECT_EQ(automatik.waechter()->ordner(), echterPfad(andere));
    EXPECT_FALSE(w.sitzung->automatikOrdnerFehlt());

    // The video setting is read at each candidate test and restarts nothing.
    w.einstellungen().setze(QStringLiteral("videosAutomatisch"), true);
    EXPECT_FALSE(automatik.aktualisiere());

    // The switch: absent counts as on, so the first toggle turns it off.
    Automatik::schalte(w.einstellungen());
    EXPECT_EQ(w.einstellungen().wahrheit(QStringLiteral("automatik")), false);
    Welt::warte(automatik.aktualisiere());
    EXPECT_FALSE(automatik.waechter());
    EXPECT_FALSE(automatik.gewaehlt());
    EXPECT_FALSE(w.sitzung->gelesenerOrdner);
    Automatik::schalte(w.einstellungen());
    EXPECT_EQ(w.einstellungen().wahrheit(QStringLiteral("automatik")), true);
    Welt::warte(automatik.aktualisiere());
    EXPECT_TRUE(automatik.waechter());
}

TEST(Automatik, GrosserStapelWirdErfragt) {
    Welt w;
    const Pfad schreibtisch = Automatik::schreibtisch();
    const Einstellungen& e = w.einstellungen();

    const QList<Pfad> fuenfzig = dateien(schreibtisch, "a", 50);
    Automatik::uebergib(fuenfzig, *w.sitzung, schreibtisch, e);
    EXPECT_FALSE(w.sitzung->rueckfrage());
    EXPECT_EQ(w.genommen(), fuenfzig);

    const QList<Pfad> einundfuenfzig = dateien(schreibtisch, "b", 51);
    Automatik::uebergib(einundfuenfzig, *w.sitzung, schreibtisch, e);
    ASSERT_TRUE(w.sitzung->rueckfrage());
    EXPECT_EQ(w.sitzung->rueckfrage()->dateien, einundfuenfzig);
    EXPECT_EQ(w.sitzung->rueckfrage()->frage(),
              QStringLiteral("51 neue Bilder auf dem Schreibtisch. Alle verkleinern?"));
    EXPECT_EQ(w.genommen(), fuenfzig);

    // While it is pending every batch joins it, whatever its size; files it holds are not added twice.
    const Pfad neu = schreibtisch / "neu.png";
    Automatik::uebergib({neu, einundfuenfzig.first()}, *w.sitzung, w.ordner / "anderswo", e);
    ASSERT_TRUE(w.sitzung->rueckfrage());
    EXPECT_EQ(w.sitzung->rueckfrage()->dateien, einundfuenfzig + QList<Pfad>{neu});
    EXPECT_EQ(w.sitzung->rueckfrage()->ort, QStringLiteral("auf dem Schreibtisch"));
    EXPECT_EQ(w.genommen(), fuenfzig);

    // Declining takes nothing in; accepting takes all of them in, in order.
    Automatik::beantworte(*w.sitzung, false);
    EXPECT_FALSE(w.sitzung->rueckfrage());
    EXPECT_EQ(w.genommen(), fuenfzig);
    const QList<Pfad> nochmal = dateien(w.ordner / "Bilder", "c", 51);
    Automatik::uebergib(nochmal, *w.sitzung, w.ordner / "Bilder", e);
    ASSERT_TRUE(w.sitzung->rueckfrage());
    EXPECT_EQ(w.sitzung->rueckfrage()->frage(),
              QStringLiteral("51 neue Bilder im Ordner \"Bilder\". Alle verkleinern?"));
    Automatik::beantworte(*w.sitzung, true);
    EXPECT_FALSE(w.sitzung->rueckfrage());
    EXPECT_EQ(w.genommen(), nochmal + fuenfzig);
}

TEST(Automatik, Grenze) {
    const struct {
        std::optional<QVariant> gespeichert;
        int gefragtAb;
    } faelle[] = {
        {std::nullopt, 51},
        {QVariant(3), 4},
        {QVariant(1), 2},
        {QVariant(100), 101},
        {QVariant(0), 51},
        {QVariant(101), 51},
        {QVariant(QStringLiteral("viele")), 51},
    };
    for (const auto& f : faelle) {
        Welt w;
        if (f.gespeichert)
            w.einstellungen().setze(QStringLiteral("hoechstens"), *f.gespeichert);
        const Pfad ort = Automatik::schreibtisch();
        Automatik::uebergib(dateien(ort, "x", f.gefragtAb - 1), *w.sitzung, ort, w.einstellungen());
        EXPECT_FALSE(w.sitzung->rueckfrage()) << f.gefragtAb;
        Automatik::uebergib(dateien(ort, "y", f.gefragtAb), *w.sitzung, ort, w.einstellungen());
        EXPECT_TRUE(w.sitzung->rueckfrage()) << f.gefragtAb;
    }
}

TEST(Automatik, TastenDerFrage) {
    EXPECT_EQ(Automatik::antwortAufTaste(Qt::Key_Return), true);
    EXPECT_EQ(Automatik::antwortAufTaste(Qt::Key_Enter), true);
    EXPECT_EQ(Automatik::antwortAufTaste(Qt::Key_Escape), false);
    EXPECT_EQ(Automatik::antwortAufTaste(Qt::Key_Space), std::nullopt);
}

TEST(Automatik, Bezeichnungen) {
    Welt w;
    const Sprache::Vorgabe deutsch(QStringLiteral("de"));
    const Pfad schreibtisch = Automatik::schreibtisch();
    EXPECT_EQ(Automatik::bezeichnung(schreibtisch / "."), QStringLiteral("Schreibtisch"));
    EXPECT_EQ(Automatik::ort(schreibtisch), QStringLiteral("auf dem Schreibtisch"));
    EXPECT_EQ(Automatik::bezeichnung(w.ordner / "Fotos/"), QStringLiteral("Ordner \"Fotos\""));
    EXPECT_EQ(Automatik::ort(w.ordner / "Fotos"), QStringLiteral("im Ordner \"Fotos\""));
    EXPECT_EQ(Automatik::ordner(w.einstellungen()), schreibtisch);
    w.einstellungen().setze(QStringLiteral("automatikOrdner"), QString());
    EXPECT_EQ(Automatik::ordner(w.einstellungen()), schreibtisch);
}

TEST(Automatik, FehlgeschlagenerStart) {
    Welt w;
    bool gelingt = false;
    Automatik automatik(
        *w.sitzung, w.ablage.einstellungen, false,
        [&](Waechter& waechter) { return gelingt && waechter.starte(); }, {}, kurz);
    Welt::warte(automatik.aktualisiere());
    EXPECT_FALSE(automatik.waechter());
    EXPECT_EQ(w.sitzung->automatikFehler(), QString::fromUtf8("Überwachung liess sich nicht starten"));
    EXPECT_FALSE(w.sitzung->automatikWirkt());

    // The next restart clears the text and tries again.
    gelingt = true;
    Welt::warte(automatik.aktualisiere());
    EXPECT_TRUE(automatik.waechter());
    EXPECT_FALSE(w.sitzung->automatikFehler());
    EXPECT_TRUE(w.sitzung->automatikWirkt());
}

// One file, two ways in: the user's (opening it, dropping it) and the automation's. A file one of them
// queued or worked on in this run is not taken again by the other, as long as it has not changed since:
// one row, one result. The same way in twice works the file again, and so does a file changed meanwhile.
TEST(Automatik, EineDateiAusZweiEingaengenEinmal) {
    struct Fall {
        const char* name;
        bool ersterAutomatisch;
        bool zweiterAutomatisch;
        bool zweiterSofort; // while the first is still queued or at work
        bool geaendert;     // the file is written anew before the second hand-in
        int zeilen;
    };
    const Fall faelle[] = {
        {"opened, then the watcher hands in its result", false, true, false, false, 1},
        {"the automation's, opened while it is at work", true, false, true, false, 1},
        {"the automation's, opened once it is done", true, false, false, false, 1},
        {"opened, written anew, then the watcher hands it in", false, true, false, true, 2},
        {"opened twice", false, false, false, false, 2},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        Welt w;
        int ergebnisse = 0;
        w.sitzung->melde = [&](const Meldung& m) {
            ergebnisse += std::holds_alternative<meldung::Fertig>(m);
        };
        const Pfad ordner = w.ordner / "home/Desktop";
        std::filesystem::create_directories(ordner);
        const Pfad datei = bildweg::bildschirmPNG(ordner / "foto.png", 900, 600);
        const auto lege = [&](bool automatisch) {
            if (automatisch)
                Automatik::uebergib({datei}, *w.sitzung, ordner, w.einstellungen());
            else
                w.sitzung->lege({datei}, false);
        };
        lege(f.ersterAutomatisch);
        if (!f.zweiterSofort) {
            ASSERT_TRUE(warteBis([&] { return !w.sitzung->arbeitet(); }, 60s));
        }
        if (f.geaendert)
            bildweg::bildschirmPNG(datei, 700, 500);
        lege(f.zweiterAutomatisch);
        ASSERT_TRUE(warteBis([&] { return !w.sitzung->arbeitet(); }, 60s));
        EXPECT_EQ(w.sitzung->alle().size(), f.zeilen);
        EXPECT_EQ(ergebnisse, f.zeilen);
        ASSERT_FALSE(w.sitzung->alle().isEmpty());
        EXPECT_TRUE(std::holds_alternative<zustand::Verkleinert>(w.sitzung->alle().back().zustand))
            << w.sitzung->alle().back().zeile().toStdString();
    }
}

// The real watcher on the Desktop sees an image land there and waits for it to settle; the user opens it
// at once, and its swap ends before the watcher hands the file in. One row, one result.
TEST(Automatik, GeoeffneteDateiImBeobachtetenOrdnerEinmal) {
    Welt w;
    int ergebnisse = 0;
    w.sitzung->melde = [&](const Meldung& m) { ergebnisse += std::holds_alternative<meldung::Fertig>(m); };
    const Pfad ordner = w.ordner / "home/Desktop";
    std::filesystem::create_directories(ordner);
    QList<Pfad> gemeldet;
    bool gelesen = false;
    Waechter::Aufbau aufbau;
    aufbau.ordner = echterPfad(ordner);
    aufbau.zeiten = {1500ms, 300ms, 30000ms};
    aufbau.videos = [] { return false; };
    aufbau.gelesen = [&](const Pfad&) { gelesen = true; };
    // As the automation passes each batch on.
    aufbau.melde = [&](const QList<Pfad>& dateien) {
        gemeldet += dateien;
        Automatik::uebergib(dateien, *w.sitzung, ordner, w.einstellungen());
    };
    Waechter waechter(std::move(aufbau));
    ASSERT_TRUE(waechter.starte());
    ASSERT_TRUE(warteBis([&] { return gelesen; }));

    const Pfad datei = bildweg::bildschirmPNG(echterPfad(ordner) / "foto.png", 900, 600);
    w.sitzung->lege({datei}, false);
    ASSERT_TRUE(warteBis([&] { return gemeldet.contains(datei) && !w.sitzung->arbeitet(); }, 60s));
    ASSERT_EQ(w.sitzung->alle().size(), 1);
    EXPECT_EQ(ergebnisse, 1);
    EXPECT_TRUE(std::holds_alternative<zustand::Verkleinert>(w.sitzung->alle()[0].zustand))
        << w.sitzung->alle()[0].zeile().toStdString();
    waechter.stoppe();
}
