// The overlay controller on virtual time: scripts of session events become timed content, held while the
// pointer rests on the shape, handed back to a running recording, and the large-batch question answered
// by keys only after a click. The window's frames per form are a table.

#include "Island/Island.hpp"

#include "../Sitzung/Sitzungsaufbau.hpp"

#include <QGuiApplication>
#include <QWidget>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zorvik {
namespace {

// Virtual time: timers fire and the frame clock ticks as the test advances the clock.
struct Zeit {
    double jetzt = 0;
    struct Posten {
        double faellig;
        std::weak_ptr<void> marke;
        std::function<void()> tu;
    };
    std::vector<Posten> posten;
    Island* island = nullptr;

    Wecker wecker() {
        return {[this](double sekunden, std::function<void()> tu) -> Wecker::Marke {
            auto marke = std::make_shared<int>(0);
            posten.push_back({jetzt + sekunden, marke, std::move(tu)});
            return marke;
        }};
    }

    void vorwaerts(double sekunden) {
        const double ende = jetzt + sekunden;
        while (jetzt < ende - 1e-12) {
            jetzt = std::min(ende, jetzt + 1.0 / 120);
            for (std::size_t i = 0; i < posten.size();) {
                if (posten[i].faellig <= jetzt + 1e-12) {
                    Posten p = std::move(posten[i]);
                    posten.erase(posten.begin() + static_cast<long>(i));
                    if (!p.marke.expired())
                        p.tu();
                    i = 0;
                } else {
                    ++i;
                }
            }
            if (island && island->takt() && island->takt()->laeuft())
                island->takt()->schlage();
        }
    }
};

struct Aufbau {
    test::Sitzungsaufbau sitzungen;
    std::unique_ptr<Sitzung> sitzung = sitzungen.sitzung();
    Zeit zeit;
    QPoint zeiger{5, 700};
    // Folder scans asked for and not yet answered.
    struct Suche {
        Pfad ordner;
        std::function<void(bool)> antwort;
    };
    std::vector<Suche> suchen;
    std::unique_ptr<Island> island;

    Aufbau() {
        Island::Aufbau a;
        a.ordnerZaehlt = [this](const Pfad& ordner, QObject*, std::function<void(bool)> antwort) {
            suchen.push_back({ordner, std::move(antwort)});
        };
        a.orte = Ziehpruefung::Orte::fuer(QStringLiteral("/home/ich"),
                                          QStringLiteral("/home/ich/.local/share/Trash"),
                                          {QStringLiteral("/home/du")});
        a.gespeichert = [](const Pfad&) { return true; };
        a.zeiger = [this] { return zeiger; };
        a.bewegungReduziert = [] { return false; };
        a.wecker = zeit.wecker();
        a.uhr = [this] { return zeit.jetzt; };
        a.taktVonHand = true;
        island = std::make_unique<Island>(*sitzung, sitzungen.ablage.einstellungen, a);
        zeit.island = island.get();
    }

    void melde(const Meldung& m) { sitzung->poste(m); }
    bool zeigt(const IslandInhalt& i) const { return island->inhalt() == i; }
    bool leer() const { return !island->inhalt(); }
};

Eintrag verkleinert(const char* name) {
    return Eintrag::neu(Pfad("/tmp") / name, zustand::Verkleinert{1000, 400, Pfad("/papierkorb") / name});
}

TEST(Island, MeldungenWerdenZuZeitlichemInhalt) {
    Aufbau a;
    Eintrag lauf = Eintrag::neu(Pfad("/tmp/a.png"), zustand::Laeuft{});
    a.melde(meldung::Laeuft{lauf});
    EXPECT_TRUE(a.zeigt(inhalt::Laeuft{lauf, std::nullopt}));
    EXPECT_FALSE(a.island->frist());
    EXPECT_TRUE(a.island->sichtbar());
    a.zeit.vorwaerts(30); // running work has no time limit
    EXPECT_TRUE(a.zeigt(inhalt::Laeuft{lauf, std::nullopt}));

    const Eintrag fertig = verkleinert("a.png");
    a.melde(meldung::Fertig{fertig});
    EXPECT_TRUE(a.zeigt(inhalt::Erfolg{fertig}));
    EXPECT_EQ(a.island->frist(), 4.0);
    a.melde(meldung::Ende{}); // the end of the run leaves a result to its timer
    EXPECT_TRUE(a.zeigt(inhalt::Erfolg{fertig}));
    a.zeit.vorwaerts(3.9);
    EXPECT_TRUE(a.zeigt(inhalt::Erfolg{fertig}));
    a.zeit.vorwaerts(0.2);
    EXPECT_TRUE(a.leer());
    // The window stays up until the stage has closed, then is withdrawn.
    EXPECT_TRUE(a.island->sichtbar());
    a.zeit.vorwaerts(2);
    EXPECT_FALSE(a.island->sichtbar());
    EXPECT_FALSE(a.island->takt()->laeuft());

    // Brightness: 1.5 s, a second change for the same display replaces it and starts the time anew.
    a.melde(meldung::Helligkeit{QStringLiteral("DELL U2720Q"), 5});
    EXPECT_EQ(a.island->frist(), 1.5);
    a.zeit.vorwaerts(1.0);
    a.melde(meldung::Helligkeit{QStringLiteral("DELL U2720Q"), 6});
    a.zeit.vorwaerts(1.4);
    EXPECT_TRUE(a.zeigt(inhalt::Helligkeit{QStringLiteral("DELL U2720Q"), 6}));
    a.zeit.vorwaerts(0.2);
    EXPECT_TRUE(a.leer());

    // PDF results and finished recordings show for 4 s.
    PDFErgebnis pdf;
    pdf.ziel = Pfad("/tmp/Vertrag.pdf");
    pdf.dateien = 2;
    a.melde(meldung::PdfFertig{std::make_shared<const PDFErgebnis>(pdf)});
    EXPECT_TRUE(a.zeigt(inhalt::PdfFertig{pdf}));
    EXPECT_EQ(a.island->frist(), 4.0);
    const Videoergebnis video{Pfad("/tmp/a.mp4"), Videoformat::video, 12, 100, 50};
    a.melde(meldung::VideoFertig{video});
    EXPECT_TRUE(a.zeigt(inhalt::VideoFertig{video}));
    a.zeit.vorwaerts(4.1);
    EXPECT_TRUE(a.leer());

    // Running work hides at its end.
    a.melde(meldung::Laeuft{lauf});
    a.melde(meldung::Ende{});
    EXPECT_TRUE(a.leer());
}

TEST(Island, ImStapelNurDieZusammenfassung) {
    Aufbau a;
    a.sitzung->setzeStapel(Stapel{3, 1, 0, 0});
    Eintrag lauf = Eintrag::neu(Pfad("/tmp/b.png"), zustand::Laeuft{});
    a.melde(meldung::Fortschritt{lauf});
    const IslandInhalt laufend = inhalt::Laeuft{lauf, Stapel{3, 1, 0, 0}};
    EXPECT_TRUE(a.zeigt(laufend));
    a.melde(meldung::Fertig{verkleinert("b.png")});
    EXPECT_TRUE(a.zeigt(laufend));
    // Captures and clipboard results always show, also within a batch.
    const Eintrag foto = Eintrag::neu(Pfad("/tmp/Zorvik Auswahl.png"), zustand::Aufgenommen{900, 300});
    a.melde(meldung::Fertig{foto});
    EXPECT_TRUE(a.zeigt(inhalt::Erfolg{foto}));
    Eintrag ablage = verkleinert("ablage.png");
    ablage.ohneDatei = true;
    a.melde(meldung::Fertig{ablage});
    EXPECT_TRUE(a.zeigt(inhalt::Erfolg{ablage}));
    const QList<Eintrag> alle{verkleinert("b.png"), verkleinert("c.png")};
    a.melde(meldung::StapelFertig{alle});
    EXPECT_TRUE(a.zeigt(inhalt::Zusammenfassung{alle}));
    EXPECT_EQ(a.island->frist(), 4.0);
}

TEST(Island, ZeigerUndZiehenHaltenDenInhalt) {
    Aufbau a;
    const Hinweis h{QStringLiteral("Kein Bild in der Zwischenablage"), QStringLiteral("ZWISCHENABLAGE")};
    a.melde(meldung::Hinweis{h});
    a.zeit.vorwaerts(1);
    a.zeiger = a.island->sichtbarerRahmen().center();
    a.zeit.vorwaerts(10);
    EXPECT_TRUE(a.zeigt(inhalt::Hinweis{h}));
    a.zeiger = QPoint(5, 700);
    a.zeit.vorwaerts(0.51);
    EXPECT_TRUE(a.leer());

    // A result dragged out stays as long as the drag runs and goes as soon as it ends.
    const Eintrag e = verkleinert("z.png");
    a.melde(meldung::Fertig{e});
    a.island->buehne().beiZiehen(true);
    a.zeit.vorwaerts(9);
    EXPECT_TRUE(a.zeigt(inhalt::Erfolg{e}));
    a.island->buehne().beiZiehen(false);
    EXPECT_TRUE(a.leer());
}

TEST(Island, AufnahmeKommtNachErgebnissenZurueck) {
    Aufbau a;
    const auto seit = Aufnahmeuhr::abMikrosekunden(5'000'000);
    a.melde(meldung::VideoLaeuft{seit});
    EXPECT_TRUE(a.zeigt(inhalt::VideoLaeuft{seit}));
    const Hinweis h{QStringLiteral("Mikrofon nicht verfügbar"), QStringLiteral("AUFNAHME")};
    a.melde(meldung::Hinweis{h});
    a.zeit.vorwaerts(4.1);
    EXPECT_TRUE(a.zeigt(inhalt::VideoLaeuft{seit}));
    a.melde(meldung::VideoEnde{});
    a.melde(meldung::Ende{});
    EXPECT_TRUE(a.leer());
}

TEST(Island, FrageNimmtTastenErstNachKlick) {
    Aufbau a;
    const Pfad ordner = a.sitzungen.ordner / "Desktop";
    QList<Pfad> dateien;
    for (int i = 0; i < 3; ++i)
        dateien << a.sitzungen.ordner.schreibe("Desktop/bild" + std::to_string(i) + ".png", "kein Bild");
    a.sitzung->setzeRueckfrage(Rueckfrage{dateien, QStringLiteral("auf dem Schreibtisch")});
    ASSERT_TRUE(a.island->inhalt());
    EXPECT_TRUE(std::holds_alternative<inhalt::Rueckfrage>(*a.island->inhalt()));
    EXPECT_FALSE(a.island->frist());
    a.zeit.vorwaerts(30);
    EXPECT_TRUE(std::holds_alternative<inhalt::Rueckfrage>(*a.island->inhalt()));

    // A Return typed into another window must not accept the batch.
    EXPECT_FALSE(a.island->taste(Qt::Key_Return));
    EXPECT_TRUE(a.sitzung->rueckfrage());
    a.island->angeklickt();
    EXPECT_TRUE(a.island->tastenFrei());
    EXPECT_FALSE(a.island->taste(Qt::Key_A)); // other keys pass on
    EXPECT_TRUE(a.island->taste(Qt::Key_Return));
    EXPECT_FALSE(a.sitzung->rueckfrage());
    EXPECT_FALSE(a.island->tastenFrei());
    for (const Pfad& datei : dateien) {
        const auto alle = a.sitzung->alle();
        EXPECT_TRUE(std::any_of(alle.begin(), alle.end(), [&](const Eintrag& e) { return e.datei == datei; }))
            << datei;
    }
    EXPECT_FALSE(a.island->inhalt() && std::holds_alternative<inhalt::Rueckfrage>(*a.island->inhalt()));

    // Esc leaves the files alone and only clears the question.
    const QList<Pfad> zwei{a.sitzungen.ordner / "Desktop/x.png", a.sitzungen.ordner / "Desktop/y.png"};
    a.sitzung->setzeRueckfrage(Rueckfrage{zwei, QStringLiteral("auf dem Schreibtisch")});
    a.island->angeklickt();
    const auto vorher = a.sitzung->alle().size();
    EXPECT_TRUE(a.island->taste(Qt::Key_Escape));
    EXPECT_FALSE(a.sitzung->rueckfrage());
    EXPECT_EQ(a.sitzung->alle().size(), vorher);
}

TEST(Island, KlickAufErgebnisBringtOffeneFrage) {
    Aufbau a;
    a.sitzung->setzeRueckfrage(Rueckfrage{{Pfad("/tmp/q.png")}, QStringLiteral("auf dem Schreibtisch")});
    const Eintrag foto = Eintrag::neu(Pfad("/tmp/Zorvik Auswahl.png"), zustand::Aufgenommen{900, 300});
    a.melde(meldung::Fertig{foto});
    EXPECT_TRUE(a.zeigt(inhalt::Erfolg{foto}));
    a.island->buehne().beiKlick();
    EXPECT_TRUE(std::holds_alternative<inhalt::Rueckfrage>(*a.island->inhalt()));
    // The result's own timer also hands back to a pending question.
    a.melde(meldung::Fertig{foto});
    a.zeit.vorwaerts(4.1);
    EXPECT_TRUE(std::holds_alternative<inhalt::Rueckfrage>(*a.island->inhalt()));
    // A click on the question itself does nothing here.
    a.island->buehne().beiKlick();
    EXPECT_TRUE(std::holds_alternative<inhalt::Rueckfrage>(*a.island->inhalt()));
}

TEST(Island, AblagefeldHaeltNeuesZurueck) {
    Aufbau a;
    a.island->zeige(inhalt::Ablegen{2, Pfad("/tmp/a.pdf"), true}, std::nullopt);
    const Eintrag e = verkleinert("w.png");
    a.melde(meldung::Fertig{e});
    a.melde(meldung::Hinweis{Hinweis{QStringLiteral("Neu")}});
    EXPECT_TRUE(std::holds_alternative<inhalt::Ablegen>(*a.island->inhalt()));
}

TEST(Island, GezogeneDateienOeffnenDasAblagefeldBisZumLoslassen) {
    Aufbau a;
    const QList<Pfad> gemischt{Pfad("/tmp/a.txt"), Pfad("/tmp/b.png"), Pfad("/tmp/c.JPG"),
                               Pfad("/tmp/d.mp4")};
    a.island->ziehen(1, gemischt);
    EXPECT_TRUE(a.zeigt(inhalt::Ablegen{3, Pfad("/tmp/b.png"), false}));
    EXPECT_FALSE(a.island->frist());
    a.zeit.vorwaerts(30); // no time limit while the drag runs
    EXPECT_TRUE(std::holds_alternative<inhalt::Ablegen>(*a.island->inhalt()));
    a.island->losgelassen();
    a.zeit.vorwaerts(0.39);
    EXPECT_TRUE(std::holds_alternative<inhalt::Ablegen>(*a.island->inhalt()));
    a.zeit.vorwaerts(0.02);
    EXPECT_TRUE(a.leer());
    // The same drag is judged once only.
    a.island->ziehen(1, gemischt);
    EXPECT_TRUE(a.leer());

    struct Fall {
        const char* name;
        QList<Pfad> dateien;
        std::optional<IslandInhalt> feld;
    };
    const Fall faelle[] = {
        {"zwei PDFs: zusammenfügen",
         {Pfad("/tmp/x.pdf"), Pfad("/tmp/y.PDF")},
         inhalt::Ablegen{2, Pfad("/tmp/x.pdf"), true}},
        {"ein PDF allein", {Pfad("/tmp/x.pdf")}, std::nullopt},
        {"PDF und Bild: nur das Bild zählt",
         {Pfad("/tmp/x.pdf"), Pfad("/tmp/b.heic")},
         inhalt::Ablegen{1, Pfad("/tmp/b.heic"), false}},
        {"keine Dateien", {}, std::nullopt},
        {"Datei mit Endung in geschütztem Ort", {Pfad("/home/du/Notiz.txt")}, std::nullopt},
    };
    std::uint64_t zug = 10;
    for (const Fall& fall : faelle) {
        a.island->ziehen(++zug, fall.dateien);
        EXPECT_EQ(a.island->inhalt(), fall.feld) << fall.name;
        a.island->losgelassen();
        a.zeit.vorwaerts(0.5);
    }

    // Switched off, no drag opens the field; switched on again, the next one does.
    a.sitzungen.ablage.einstellungen->setze(QStringLiteral("ablagefeldBeimZiehen"), false);
    a.island->ziehen(++zug, gemischt);
    EXPECT_TRUE(a.leer());
    a.sitzungen.ablage.einstellungen->setze(QStringLiteral("ablagefeldBeimZiehen"), true);
    a.island->ziehen(++zug, gemischt);
    EXPECT_TRUE(a.island->inhalt());
    // A result dragged out of the overlay itself opens nothing.
    a.island->losgelassen();
    a.zeit.vorwaerts(0.5);
    a.island->buehne().beiZiehen(true);
    a.island->ziehen(++zug, gemischt);
    EXPECT_TRUE(a.leer());
    a.island->buehne().beiZiehen(false);
}

TEST(Island, NachDemLoslassenKommtDasVorherigeZurueck) {
    Aufbau a;
    const QList<Pfad> bilder{Pfad("/tmp/a.png")};
    std::uint64_t zug = 0;
    const auto ziehUndLass = [&] {
        a.island->ziehen(++zug, bilder);
        ASSERT_TRUE(std::holds_alternative<inhalt::Ablegen>(*a.island->inhalt()));
        a.island->losgelassen();
        a.zeit.vorwaerts(0.41);
    };

    // A timed content comes back for its full time.
    const Hinweis h{QStringLiteral("Kein Bild in der Zwischenablage"), QStringLiteral("ZWISCHENABLAGE")};
    a.melde(meldung::Hinweis{h});
    a.zeit.vorwaerts(3);
    ziehUndLass();
    EXPECT_TRUE(a.zeigt(inhalt::Hinweis{h}));
    a.zeit.vorwaerts(3.9);
    EXPECT_TRUE(a.zeigt(inhalt::Hinweis{h}));
    a.zeit.vorwaerts(0.2);
    EXPECT_TRUE(a.leer());

    // A single result does not.
    a.melde(meldung::Fertig{verkleinert("e.png")});
    ziehUndLass();
    EXPECT_TRUE(a.leer());

    // The question stays, and what arrives while the field shows waits behind it: the last one wins.
    a.sitzung->setzeRueckfrage(Rueckfrage{{Pfad("/tmp/q.png")}, QStringLiteral("auf dem Schreibtisch")});
    const IslandInhalt frage = *a.island->inhalt();
    ziehUndLass();
    EXPECT_EQ(a.island->inhalt(), frage);
    a.island->ziehen(++zug, bilder);
    const Eintrag lauf = Eintrag::neu(Pfad("/tmp/a.png"), zustand::Laeuft{});
    a.melde(meldung::Hinweis{h});
    a.melde(meldung::Laeuft{lauf});
    EXPECT_TRUE(std::holds_alternative<inhalt::Ablegen>(*a.island->inhalt()));
    a.island->losgelassen();
    a.zeit.vorwaerts(0.41);
    EXPECT_TRUE(a.zeigt(inhalt::Laeuft{lauf, std::nullopt}));

    // A new drag within the 0.4 s keeps its field: the old release changes nothing.
    a.island->ziehen(++zug, bilder);
    a.island->losgelassen();
    a.zeit.vorwaerts(0.2);
    a.island->ziehen(++zug, bilder);
    a.zeit.vorwaerts(1);
    EXPECT_TRUE(std::holds_alternative<inhalt::Ablegen>(*a.island->inhalt()));
}

TEST(Island, OrdnerNachOrtOderInhalt) {
    Aufbau a;
    const auto lass = [&] {
        a.island->losgelassen();
        a.zeit.vorwaerts(0.5);
    };
    const IslandInhalt ohneZahl = inhalt::Ablegen{std::nullopt, std::nullopt, false};

    // A protected folder opens the field at once, without looking into it.
    a.island->ziehen(1, {Pfad("/home/du/Fotos"), Pfad("/home/ich/Bilder")});
    EXPECT_EQ(a.island->inhalt(), ohneZahl);
    EXPECT_TRUE(a.suchen.empty());
    lass();

    // Other folders are scanned one after the other; the first that holds something opens the field.
    a.island->ziehen(2, {Pfad("/home/ich/A"), Pfad("/home/ich/B")});
    ASSERT_EQ(a.suchen.size(), 1u);
    EXPECT_EQ(a.suchen[0].ordner, Pfad("/home/ich/A"));
    EXPECT_TRUE(a.leer());
    a.suchen[0].antwort(false);
    ASSERT_EQ(a.suchen.size(), 2u);
    EXPECT_EQ(a.suchen[1].ordner, Pfad("/home/ich/B"));
    a.suchen[1].antwort(true);
    EXPECT_EQ(a.island->inhalt(), ohneZahl);
    lass();

    // Nothing found: nothing shown. Released before the answer: the answer is ignored.
    a.island->ziehen(3, {Pfad("/home/ich/C")});
    a.suchen.back().antwort(false);
    EXPECT_TRUE(a.leer());
    a.island->ziehen(4, {Pfad("/home/ich/D")});
    a.island->losgelassen();
    a.suchen.back().antwort(true);
    EXPECT_TRUE(a.leer());

    // A mounted volume is protected, unless the automation watches a folder there.
    a.island->ziehen(5, {Pfad("/media/ich/STICK/DCIM")});
    EXPECT_EQ(a.island->inhalt(), ohneZahl);
    lass();
    a.sitzung->gelesenerOrdner = Pfad("/media/ich/STICK");
    const auto vorher = a.suchen.size();
    a.island->ziehen(6, {Pfad("/media/ich/STICK/DCIM")});
    EXPECT_TRUE(a.leer());
    EXPECT_EQ(a.suchen.size(), vorher + 1);
}

TEST(Island, VorschauWartetHoechstens300ms) {
    test::Sitzungsaufbau s;
    auto sitzung = s.sitzung();
    Zeit zeit;
    std::vector<std::function<void()>> laden;
    Island::Aufbau aufbau;
    aufbau.gespeichert = [](const Pfad&) { return false; };
    aufbau.ladeVorschau = [&](const Pfad&, QObject*, std::function<void()> fertig) {
        laden.push_back(fertig);
    };
    aufbau.wecker = zeit.wecker();
    aufbau.uhr = [&] { return zeit.jetzt; };
    aufbau.taktVonHand = true;
    aufbau.bewegungReduziert = [] { return false; };
    Island island(*sitzung, s.ablage.einstellungen, aufbau);
    zeit.island = &island;

    const Eintrag a = verkleinert("a.png");
    island.zeige(inhalt::Erfolg{a}, 4.0);
    EXPECT_FALSE(island.inhalt());
    zeit.vorwaerts(0.29);
    EXPECT_FALSE(island.inhalt());
    zeit.vorwaerts(0.02);
    EXPECT_EQ(island.inhalt(), IslandInhalt(inhalt::Erfolg{a}));
    laden.at(0)(); // the late thumbnail finds nothing to do
    EXPECT_EQ(island.inhalt(), IslandInhalt(inhalt::Erfolg{a}));

    // A newer content replaces one still waiting: the older one is never shown.
    const Eintrag b = verkleinert("b.png");
    const Eintrag c = verkleinert("c.png");
    island.zeige(inhalt::Erfolg{b}, 4.0);
    island.zeige(inhalt::Erfolg{c}, 4.0);
    laden.at(1)();
    EXPECT_EQ(island.inhalt(), IslandInhalt(inhalt::Erfolg{a}));
    laden.at(2)();
    EXPECT_EQ(island.inhalt(), IslandInhalt(inhalt::Erfolg{c}));
}

TEST(Island, FensterrahmenJeForm) {
    const QRect voll(0, 0, 1920, 1080);
    const QRect frei(0, 28, 1920, 1052);
    struct Fall {
        const char* name;
        IslandForm form;
        QRect rahmen;
    };
    const Fall faelle[] = {
        {"ohne Notch, oben mittig", form::OhneNotch{}, {704, 36, 512, 296}},
        {"Karte oben rechts", form::Karte{true}, {1568, 36, 340, 264}},
        {"Karte unten rechts", form::Karte{false}, {1568, 804, 340, 264}},
        {"Notch 200", form::Notch{37, 200}, {696, 0, 528, 296}},
        {"Notch 300", form::Notch{37, 300}, {678, 0, 564, 296}},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(Island::panelRahmen(fall.form, voll, frei), fall.rahmen) << fall.name;
}

TEST(Island, SichtbarerRahmenFolgtDemUmriss) {
    Aufbau a;
    a.sitzungen.ablage.einstellungen->setze(QStringLiteral("meldungsort"), QStringLiteral("untenRechts"));
    const Eintrag e = verkleinert("k.png");
    a.melde(meldung::Fertig{e});
    a.zeit.vorwaerts(2);
    const QRect panel = a.island->panel()->geometry();
    const QRect form = a.island->sichtbarerRahmen();
    // The bottom card stands on the bottom of its canvas and is 340 wide.
    EXPECT_EQ(form.width(), 340);
    EXPECT_EQ(form.bottom(), panel.bottom());
    EXPECT_EQ(panel.size(), QSize(340, 264));
    const QRect frei = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel.right(), frei.right() - 12);
    EXPECT_EQ(panel.bottom(), frei.bottom() - 12);

    // Changing the place moves nothing while the window is up with the same form; the next content whose
    // form differs places it anew.
    a.sitzungen.ablage.einstellungen->setze(QStringLiteral("meldungsort"), QStringLiteral("island"));
    a.melde(meldung::Fertig{verkleinert("l.png")});
    EXPECT_TRUE(std::holds_alternative<form::OhneNotch>(a.island->buehne().form()));
    a.zeit.vorwaerts(2);
    EXPECT_EQ(a.island->panel()->geometry().size(), QSize(512, 296));
    EXPECT_EQ(a.island->sichtbarerRahmen().top(), a.island->panel()->geometry().top());
}

TEST(Island, ZumZusammenfuegen) {
    struct Fall {
        QList<Pfad> dateien;
        bool pdf;
    };
    const Fall faelle[] = {
        {{Pfad("/a/x.PDF"), Pfad("/a/y.pdf")}, true},
        {{Pfad("/a/x.pdf")}, false},
        {{Pfad("/a/x.pdf"), Pfad("/a/y.png")}, false},
        {{}, false},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(Island::zumZusammenfuegen(fall.dateien), fall.pdf);
}

} // namespace
} // namespace zorvik
