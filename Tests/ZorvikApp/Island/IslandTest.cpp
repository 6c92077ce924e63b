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
    std::unique_ptr<Island> island;

    Aufbau() {
        Island::Aufbau a;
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
    const QDateTime seit(QDate(2026, 3, 5), QTime(15, 0));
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
