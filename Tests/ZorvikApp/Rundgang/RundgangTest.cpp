// The tour: its navigation and the login-item rule, the settings each step writes, the glass window and
// the move question, and every step as the user sees it, light and dark, at its still frame.

#include "Installation/Anmeldung.hpp"
#include "Installation/Verschieben.hpp"
#include "Installation/Verschiebefrage.hpp"
#include "Einstellungen/Zeilen.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"
#include "Kit/Segmente.hpp"
#include "Rundgang/Bilder.hpp"
#include "Fenster/Glasfenster.hpp"
#include "Rundgang/RundgangAnsicht.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Absturzberichte.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Bildschirmfotoordner.hpp"
#include "Kit/Tastenkappen.hpp"
#include <QLabel>
#include "Testordner.hpp"
#include "../Sitzung/Sitzungsaufbau.hpp"

#include "../Kit/KitHilfe.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <system_error>

using namespace zorvik;
using namespace zorvik::test;
using Schritt = Rundgang::Schritt;

namespace {

struct Welt {
    Testordner ordner;
    std::shared_ptr<Einstellungen> e =
        std::make_shared<Einstellungen>(QString::fromStdString((ordner / "einstellungen").native()));
    Anmeldung anmeldung{Anmeldedienst::nachgebildet(false)};
};

RundgangZeile* zeile(QWidget* schritt, const QString& titel) {
    for (auto* z : schritt->findChildren<RundgangZeile*>())
        if (z->titel() == titel)
            return z;
    return nullptr;
}

RundgangKnopf* knopf(QWidget* ansicht, const QString& titel) {
    for (auto* k : ansicht->findChildren<RundgangKnopf*>())
        if (k->titel() == titel)
            return k;
    return nullptr;
}

std::vector<QString> sichtbareKnoepfe(QWidget* ansicht) {
    std::vector<QString> titel;
    for (const QString& t : {QStringLiteral("Zurück"), QStringLiteral("Weiter"), QStringLiteral("Fertig")})
        if (!knopf(ansicht, t)->isHidden())
            titel.push_back(t);
    return titel;
}

void taste(QWidget* fenster, int k) {
    QKeyEvent druck(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(fenster, &druck);
    QCoreApplication::processEvents();
}

TEST(Rundgang, SchritteUndKnoepfe) {
    test::setzeErscheinung(false);
    Welt w;
    Rundgang r(w.anmeldung, false);
    int verlassen = 0;
    r.automatikVerlassen = [&] { ++verlassen; };
    int geschlossen = 0;
    auto* ansicht = new RundgangAnsicht(r, w.e, [&] { ++geschlossen; });
    Glasfenster glas(QStringLiteral("Rundgang"), true, false, ansicht);
    glas.fenster()->show();
    QCoreApplication::processEvents();

    EXPECT_EQ(sichtbareKnoepfe(ansicht), (std::vector<QString>{QStringLiteral("Weiter")}));
    // Return presses the right-hand button on every step.
    for (int roh = 2; roh <= 7; ++roh) {
        taste(glas.fenster(), Qt::Key_Return);
        EXPECT_EQ(Rundgang::roh(r.schritt()), roh);
    }
    EXPECT_EQ(sichtbareKnoepfe(ansicht),
              (std::vector<QString>{QStringLiteral("Zurück"), QStringLiteral("Fertig")}));
    EXPECT_EQ(verlassen, 1);
    r.weiter();
    EXPECT_EQ(r.schritt(), Schritt::start) << "nothing after the last step";
    EXPECT_EQ(geschlossen, 0);
    taste(glas.fenster(), Qt::Key_Return);
    EXPECT_EQ(geschlossen, 1) << "Return on the last step is Fertig";

    // Back to the first step: "Zurück" never releases the automation, "Weiter" from step 1 again does.
    for (int i = 0; i < 6; ++i)
        knopf(ansicht, QStringLiteral("Zurück"))->click();
    EXPECT_EQ(r.schritt(), Schritt::automatik);
    EXPECT_TRUE(knopf(ansicht, QStringLiteral("Zurück"))->isHidden());
    r.zurueck();
    EXPECT_EQ(r.schritt(), Schritt::automatik);
    EXPECT_EQ(verlassen, 1);
    knopf(ansicht, QStringLiteral("Weiter"))->click();
    EXPECT_EQ(verlassen, 2);

    // Escape closes on every step.
    taste(glas.fenster(), Qt::Key_Escape);
    EXPECT_EQ(geschlossen, 2);

    EXPECT_FALSE(Rundgang::schrittAus(0));
    EXPECT_FALSE(Rundgang::schrittAus(8));
    auto* punkte = ansicht->findChild<Schrittpunkte*>();
    EXPECT_EQ(punkte->accessibleName(),
              t(QStringLiteral("Schritt %@ von %@"), {QStringLiteral("2"), QStringLiteral("7")}));
}

TEST(Rundgang, AnmeldungHoechstensEinmal) {
    struct Fall {
        const char* wofuer;
        bool vorgabe;
        bool vorherAn;
        bool nachher;
    };
    for (const Fall& f : std::vector<Fall>{
             {"frische Installation schaltet ein", true, false, true},
             {"schon an bleibt an", true, true, true},
             {"aus dem Menü nie", false, false, false},
         }) {
        bool an = f.vorherAn;
        int gesetzt = 0;
        Anmeldung anmeldung(Anmeldedienst{[&] { return an; },
                                          [&](bool wert) {
                                              ++gesetzt;
                                              an = wert;
                                          }});
        Rundgang r(anmeldung, f.vorgabe);
        for (int i = 0; i < 6; ++i)
            r.weiter();
        EXPECT_EQ(anmeldung.an(), f.nachher) << f.wofuer;
        EXPECT_EQ(gesetzt, f.vorgabe && !f.vorherAn ? 1 : 0) << f.wofuer;
        EXPECT_FALSE(r.vorgabeAnmelden()) << f.wofuer;

        // The user switches it off on the last step; back and forth does not switch it on again.
        anmeldung.setze(false);
        r.zurueck();
        r.weiter();
        EXPECT_FALSE(anmeldung.an()) << f.wofuer;
    }
}

TEST(Rundgang, AnmeldefehlerStehtUnterDerZeile) {
    test::setzeErscheinung(false);
    Welt w;
    Anmeldung anmeldung(
        Anmeldedienst{[] { return false; }, [](bool) { throw std::runtime_error("verweigert"); }});
    Rundgang r(anmeldung, true);
    RundgangAnsicht ansicht(r, w.e, [] {});
    RundgangZeile* z = zeile(ansicht.schritt(Schritt::start), QStringLiteral("Bei der Anmeldung starten"));
    ASSERT_TRUE(z);
    EXPECT_EQ(z->unter(), t(QStringLiteral("Zorvik ist nach jedem Neustart wieder da.")));
    r.gehe(Schritt::start);
    EXPECT_FALSE(anmeldung.fehler().isEmpty());
    EXPECT_EQ(z->unter(), anmeldung.fehler());
}

TEST(Rundgang, SchritteSchreibenIhreEinstellungen) {
    test::setzeErscheinung(false);
    Welt w;
    Rundgang r(w.anmeldung, false);
    RundgangAnsicht ansicht(r, w.e, [] {});
    struct Fall {
        Schritt schritt;
        QString titel;
        QString schluessel;
        bool vorgabe;
    };
    const std::vector<Fall> faelle{
        {Schritt::automatik, QStringLiteral("Automatik"), QStringLiteral("automatik"), true},
        {Schritt::automatik, QStringLiteral("Videos mitnehmen"), QStringLiteral("videosAutomatisch"), false},
        {Schritt::bilder, QStringLiteral("Halbe Grösse für Bildschirmfotos"),
         QStringLiteral("bildschirmfotosHalbieren"), true},
        {Schritt::bilder, QStringLiteral("HEIC in JPG umwandeln"), QStringLiteral("heicZuJPG"), false},
        {Schritt::bilder, QStringLiteral("Grösse begrenzen"), QStringLiteral("groesseBegrenzen"), false},
    };
    for (const Fall& f : faelle) {
        // Only the current step takes clicks.
        r.gehe(f.schritt);
        RundgangZeile* z = zeile(ansicht.schritt(f.schritt), f.titel);
        ASSERT_TRUE(z) << f.titel.toStdString();
        auto* schalter = qobject_cast<ZorvikSchalter*>(z->rechts());
        ASSERT_TRUE(schalter) << f.titel.toStdString();
        EXPECT_EQ(schalter->isChecked(), f.vorgabe) << f.titel.toStdString();
        schalter->click();
        EXPECT_EQ(w.e->wahrheit(f.schluessel), std::optional<bool>(!f.vorgabe)) << f.titel.toStdString();
    }
    // Both "Videos mitnehmen" switches show the same setting.
    auto* zweiter = qobject_cast<ZorvikSchalter*>(
        zeile(ansicht.schritt(Schritt::bilder), QStringLiteral("Videos mitnehmen"))->rechts());
    EXPECT_TRUE(zweiter->isChecked());
    // The switches drive the pictures of their steps.
    EXPECT_FALSE(ansicht.schritt(Schritt::automatik)->findChild<BildAutomatik*>()->an());

    // A build without a crash-report endpoint offers no switch that would do nothing; its row says why.
    r.gehe(Schritt::start);
    RundgangZeile* absturz = zeile(ansicht.schritt(Schritt::start), QStringLiteral("Absturzberichte senden"));
    ASSERT_TRUE(absturz);
    EXPECT_EQ(absturz->rechts()->isEnabled(), Absturzberichte::aktuell().hatZiel());
    EXPECT_EQ(absturz->unter(), absturzUnterzeile());

    // The login switch calls the model.
    auto* anmelden = qobject_cast<ZorvikSchalter*>(
        zeile(ansicht.schritt(Schritt::start), QStringLiteral("Bei der Anmeldung starten"))->rechts());
    anmelden->click();
    EXPECT_TRUE(w.anmeldung.an());
}

// From the build tree the last step's login switch is off and unavailable, says why instead of promising a
// start after every reboot, and the tour's default does not turn it on.
TEST(Rundgang, AnmeldungAusDemBauordnerNichtVerfuegbar) {
    test::setzeErscheinung(false);
    Welt w;
    Anmeldung& anmeldung = Anmeldung::aktuell();
    ASSERT_TRUE(anmeldung.unverfuegbar());
    Rundgang r(anmeldung, true);
    RundgangAnsicht ansicht(r, w.e, [] {});
    r.gehe(Schritt::start);
    RundgangZeile* z = zeile(ansicht.schritt(Schritt::start), QStringLiteral("Bei der Anmeldung starten"));
    ASSERT_TRUE(z);
    auto* schalter = qobject_cast<ZorvikSchalter*>(z->rechts());
    ASSERT_TRUE(schalter);
    EXPECT_FALSE(anmeldung.an());
    EXPECT_FALSE(schalter->isEnabled());
    EXPECT_FALSE(schalter->isChecked());
    EXPECT_EQ(z->unter(), *anmeldung.unverfuegbar());
}

// Both controls show the stored choice from the start and follow changes made elsewhere.
TEST(Rundgang, DarstellungZeigtDieGespeicherteWahl) {
    test::setzeErscheinung(false);
    Welt w;
    w.e->setze(QStringLiteral("material"), QStringLiteral("deckend"));
    Rundgang r(w.anmeldung, false);
    RundgangAnsicht ansicht(r, w.e, [] {});
    QWidget* schritt = ansicht.schritt(Schritt::darstellung);
    auto* ort = qobject_cast<Segmente*>(zeile(schritt, QStringLiteral("Ort"))->rechts());
    auto* material = qobject_cast<Segmente*>(zeile(schritt, QStringLiteral("Material"))->rechts());
    ASSERT_TRUE(ort && material);
    r.gehe(Schritt::darstellung);
    EXPECT_EQ(ort->gewaehlt(), int(Meldungsort::island)) << "the default, never written";
    EXPECT_EQ(material->gewaehlt(), int(Oberflaeche::deckend));
    EXPECT_FALSE(w.e->text(QStringLiteral("meldungsort")).has_value());
    // A change made elsewhere (the settings window) shows at once.
    w.e->setze(QStringLiteral("meldungsort"), QStringLiteral("untenRechts"));
    EXPECT_EQ(ort->gewaehlt(), int(Meldungsort::untenRechts));
    ort->druecke(1);
    EXPECT_EQ(w.e->text(QStringLiteral("meldungsort")), QStringLiteral("obenRechts"));
    EXPECT_EQ(ort->gewaehlt(), 1);
    material->druecke(1);
    EXPECT_EQ(w.e->text(QStringLiteral("material")), QStringLiteral("getoent"));
    EXPECT_EQ(material->gewaehlt(), 1);
}

TEST(Rundgang, OrdnerZeileZeigtDenOrdner) {
    test::setzeErscheinung(false);
    Welt w;
    OrdnerZeile zeile(w.e);
    EXPECT_EQ(zeile.name(), t(QStringLiteral("Schreibtisch")));
    const Pfad bilder = w.ordner / "Bilder";
    std::filesystem::create_directories(bilder);
    w.e->setze(QStringLiteral("automatikOrdner"), pfadText(bilder));
    ASSERT_TRUE(warteBis([&] { return zeile.name() == QStringLiteral("Bilder"); }));
}

// The tour names the folder this desktop's screenshots land in, and shows the desktop's keys only where
// they save into the watched folder. A tool's folder that is not there is not watched, unless the desktop's
// keys make it: the tour names the Desktop the automation watches instead.
TEST(Rundgang, NenntDenOrdnerDerBildschirmfotos) {
    test::setzeErscheinung(false);
    struct Fall {
        const char* name;
        Bildschirmfotoablage ablage;
        QString ort;
        QString ordnerName;
        bool tasten;
    };
    Welt w;
    const Pfad bilder = w.ordner / "home/Pictures";
    std::filesystem::create_directories(bilder / "Screenshots");
    const Pfad fehlt = w.ordner / "home/Fotos";
    for (const Fall& f :
         {Fall{"gnome", {Bildschirmfotoablage::Werkzeug::gnome, bilder / "Screenshots", true},
               t(QStringLiteral("im Ordner \"%@\""), {QStringLiteral("Screenshots")}), QStringLiteral("Screenshots"),
               true},
          Fall{"spectacle", {Bildschirmfotoablage::Werkzeug::spectacle, bilder, false},
               t(QStringLiteral("im Ordner \"%@\""), {QStringLiteral("Pictures")}), QStringLiteral("Pictures"), false},
          Fall{"ohne-ordner", {Bildschirmfotoablage::Werkzeug::spectacle, fehlt, false},
               t(QStringLiteral("auf dem Schreibtisch")), t(QStringLiteral("Schreibtisch")), false},
          // GNOME Shell makes its folder with the first screenshot its keys take.
          Fall{"gnome-ohne-ordner", {Bildschirmfotoablage::Werkzeug::gnome, fehlt / "Screenshots", true},
               t(QStringLiteral("im Ordner \"%@\""), {QStringLiteral("Screenshots")}), QStringLiteral("Screenshots"),
               true},
          Fall{"keins", {Bildschirmfotoablage::Werkzeug::keins, Automatik::schreibtisch(), false},
               t(QStringLiteral("auf dem Schreibtisch")), t(QStringLiteral("Schreibtisch")), false}}) {
        ueberschreibeBildschirmfotoablage(f.ablage);
        Rundgang r(w.anmeldung, false);
        RundgangAnsicht ansicht(r, w.e, [] {});
        QStringList texte;
        for (auto* l : ansicht.schritt(Schritt::automatik)->findChildren<QLabel*>())
            texte << l->text();
        EXPECT_TRUE(
            texte.contains(t(QStringLiteral("Ein Bildschirmfoto landet %@. Zorvik erledigt den Rest, das "
                                            "Original bleibt im Papierkorb."),
                             {f.ort})))
            << f.name << ": " << texte.join(QLatin1String(" | ")).toStdString();
        EXPECT_EQ(ansicht.schritt(Schritt::automatik)->findChild<OrdnerZeile*>()->name(), f.ordnerName) << f.name;
        int fotoTasten = 0;
        for (auto* k : ansicht.schritt(Schritt::aufnahme)->findChildren<Tastenkappen*>())
            fotoTasten += k->istBildschirmfoto();
        EXPECT_EQ(fotoTasten, f.tasten ? 2 : 0) << f.name;
    }
    ueberschreibeBildschirmfotoablage(std::nullopt);
}

TEST(Glasfenster, LageSchliessenUndSichtbarkeit) {
    // Centred across, a sixth of the visible height above the middle (y grows downwards).
    EXPECT_EQ(Glasfenster::lageFuer(QRect(0, 0, 1920, 1080), QSize(560, 600)), QPoint(680, 60));
    EXPECT_EQ(Glasfenster::lageFuer(QRect(1920, 30, 1200, 900), QSize(300, 300)), QPoint(2370, 180));
    // A tall window on a low screen keeps its top edge on the screen.
    EXPECT_EQ(Glasfenster::lageFuer(QRect(0, 24, 1280, 776), QSize(560, 580)), QPoint(360, 24));

    test::setzeErscheinung(false);
    int zu = 0;
    auto* inhalt = new QWidget;
    inhalt->setFixedSize(300, 200);
    Glasfenster glas(QStringLiteral("Rundgang"), true, false, inhalt, [&] { ++zu; });
    EXPECT_FALSE(glas.bild().an());
    glas.zeige();
    EXPECT_TRUE(glas.platziert());
    EXPECT_TRUE(glas.bild().an());
    glas.fenster()->move(5, 7);
    glas.zeige();
    EXPECT_EQ(glas.fenster()->pos(), QPoint(5, 7)) << "a second show leaves a dragged window where it is";

    glas.schliesse();
    glas.schliesse();
    glas.fenster()->close();
    EXPECT_EQ(zu, 1);
    EXPECT_FALSE(glas.bild().an());
    EXPECT_FALSE(Bildschirmbuehne::sichtbar(glas.fenster()));

    // The window manager's close ends in the same handler, once.
    int zweimal = 0;
    Glasfenster zweites(QStringLiteral("Rundgang"), true, false, new QWidget, [&] { ++zweimal; });
    zweites.zeige();
    zweites.fenster()->close();
    zweites.fenster()->close();
    EXPECT_EQ(zweimal, 1);
}

// The window's own buttons as on a Linux desktop: named for assistive tools, at the top-right corner with
// close outermost, their symbol drawn also while the pointer is elsewhere; close closes the window once.
TEST(Glasfenster, EigeneKnoepfeRechtsObenBenanntUndMitSymbol) {
    test::setzeErscheinung(false);
    int zu = 0;
    auto* inhalt = new QWidget;
    inhalt->setFixedSize(420, 300);
    Glasfenster glas(QStringLiteral("Rundgang"), true, false, inhalt, [&] { ++zu; });
    glas.zeige();
    // On screen, as the program shows it.
    glas.fenster()->show();
    QCoreApplication::processEvents();
    QAbstractButton* schliessen = nullptr;
    QAbstractButton* minimieren = nullptr;
    for (auto* k : glas.fenster()->findChildren<QAbstractButton*>()) {
        if (k->accessibleName() == t(QStringLiteral("Schliessen")))
            schliessen = k;
        if (k->accessibleName() == t(QStringLiteral("Minimieren")))
            minimieren = k;
    }
    ASSERT_TRUE(schliessen && minimieren);
    const int breite = glas.fenster()->width();
    const QRect zu1(schliessen->mapTo(glas.fenster(), QPoint()), schliessen->size());
    const QRect klein(minimieren->mapTo(glas.fenster(), QPoint()), minimieren->size());
    EXPECT_GT(zu1.left(), breite * 3 / 4);
    EXPECT_LT(zu1.top(), 24);
    EXPECT_LT(klein.right(), zu1.left()) << "close is outermost";
    EXPECT_EQ(schliessen->toolTip(), schliessen->accessibleName());
    // At rest: the symbol's strokes in the text colour cross the button's middle.
    const QImage bild = schliessen->grab().toImage();
    const QColor mitte = bild.pixelColor(bild.width() / 2, bild.height() / 2);
    const QColor text = Farbe::text.farbe(erscheinungFuer(schliessen));
    EXPECT_LT(std::abs(mitte.lightness() - text.lightness()), 60) << mitte.name().toStdString();

    schliessen->click();
    schliessen = nullptr;
    EXPECT_EQ(zu, 1);
    EXPECT_FALSE(Bildschirmbuehne::sichtbar(glas.fenster()));
}

TEST(Glasfenster, NurDerAktuelleSchrittBewegtSichUndNurSichtbar) {
    test::setzeErscheinung(false);
    Welt w;
    Rundgang r(w.anmeldung, false);
    auto* ansicht = new RundgangAnsicht(r, w.e, [] {});
    Glasfenster glas(QStringLiteral("Rundgang"), true, false, ansicht);
    glas.fenster()->show();
    const auto laufende = [&] {
        std::vector<int> schritte;
        for (Schritt s : Rundgang::alleSchritte)
            for (auto* bild : ansicht->schritt(s)->findChildren<Schleifenbild*>())
                if (bild->laeuft())
                    schritte.push_back(Rundgang::roh(s));
        return schritte;
    };
    EXPECT_TRUE(laufende().empty()) << "not shown yet";
    glas.zeige();
    EXPECT_EQ(laufende(), std::vector<int>{1});
    r.weiter();
    r.weiter();
    r.weiter();
    r.weiter();
    r.weiter();
    EXPECT_EQ(laufende(), (std::vector<int>{6, 6}));
    // Minimised or covered: nothing moves.
    glas.bild().setze(false);
    EXPECT_TRUE(laufende().empty());
}

TEST(Verschiebefrage, ErklaerungUndFehler) {
    Verschiebefrage ausLaufwerk(true);
    Verschiebefrage daneben(false);
    EXPECT_TRUE(ausLaufwerk.erklaerung().contains(QStringLiteral("läuft gerade direkt aus dem Laufwerk")));
    EXPECT_TRUE(daneben.erklaerung().contains(QStringLiteral("liegt nicht in ~/Applications")));

    test::setzeErscheinung(false);
    int verschoben = 0;
    int spaeter = 0;
    auto* ansicht = new VerschiebenAnsicht(
        daneben,
        [&] {
            daneben.setzeFehler(QStringLiteral("Nicht verschoben: kaputt"));
            ++verschoben;
        },
        [&] { ++spaeter; });
    Glasfenster glas(QStringLiteral("Nach ~/Applications verschieben?"), false, true, ansicht);
    glas.fenster()->show();
    EXPECT_TRUE(glas.fenster()->windowFlags() & Qt::WindowStaysOnTopHint);
    taste(glas.fenster(), Qt::Key_Return);
    EXPECT_EQ(verschoben, 1);
    EXPECT_EQ(daneben.fehler(), QStringLiteral("Nicht verschoben: kaputt"));
    auto* text = ansicht->findChildren<QLabel*>().last();
    EXPECT_EQ(text->text(), QStringLiteral("Nicht verschoben: kaputt"));
    taste(glas.fenster(), Qt::Key_Escape);
    EXPECT_EQ(spaeter, 1);
}

// While the move runs, the window shows how far it got, neither key nor button starts anything, and the
// window manager cannot close it; once it has failed, all of that works again.
TEST(Verschiebefrage, WaehrendDesUmzugsGehtNichtsZu) {
    test::setzeErscheinung(false);
    Verschiebefrage frage(false);
    int verschoben = 0;
    int spaeter = 0;
    int geschlossen = 0;
    auto* ansicht = new VerschiebenAnsicht(
        frage, [&] { ++verschoben; }, [&] { ++spaeter; });
    Glasfenster glas(QStringLiteral("Nach ~/Applications verschieben?"), false, true, ansicht,
                     [&] { ++geschlossen; });
    glas.setzeHaltOffen([&] { return frage.laeuft(); });
    glas.fenster()->show();
    frage.setzeFortschritt(42);
    auto* text = ansicht->findChildren<QLabel*>().last();
    EXPECT_EQ(text->text().remove(QChar(0x2060)),
              t(QStringLiteral("Zorvik wird nach ~/Applications kopiert … %@ %"), {QStringLiteral("42")}));
    taste(glas.fenster(), Qt::Key_Return);
    taste(glas.fenster(), Qt::Key_Escape);
    for (auto* knopf : ansicht->findChildren<RundgangKnopf*>())
        knopf->click();
    glas.fenster()->close();
    EXPECT_EQ(verschoben, 0);
    EXPECT_EQ(spaeter, 0);
    EXPECT_EQ(geschlossen, 0);
    EXPECT_FALSE(glas.geschlossen());

    frage.setzeFortschritt(std::nullopt);
    frage.setzeFehler(QStringLiteral("Nicht verschoben: kaputt"));
    EXPECT_EQ(text->text(), QStringLiteral("Nicht verschoben: kaputt"));
    taste(glas.fenster(), Qt::Key_Return);
    EXPECT_EQ(verschoben, 1);
    glas.fenster()->close();
    EXPECT_EQ(geschlossen, 1);
}

// The lines a word-wrapped label breaks `text` into at its width, as QLabel lays them out.
QStringList zeilen(const QLabel& label, const QString& text) {
    QTextLayout satz(text, label.font());
    QTextOption wahl;
    wahl.setWrapMode(QTextOption::WordWrap);
    satz.setTextOption(wahl);
    QStringList ergebnis;
    satz.beginLayout();
    for (QTextLine zeile = satz.createLine(); zeile.isValid(); zeile = satz.createLine()) {
        zeile.setLineWidth(label.contentsRect().width());
        ergebnis << text.mid(zeile.textStart(), zeile.textLength()).trimmed();
    }
    satz.endLayout();
    return ergebnis;
}

// "~/Applications" is never cut after its slash, in the title or in any text of the question, in German
// and in English; without the care taken the German explanation does break there.
TEST(Verschiebefrage, PfadeBleibenAufEinerZeile) {
    test::setzeErscheinung(false);
    bool ohneSorgfaltGebrochen = false;
    for (const char* sprache : {"de", "en"}) {
        Sprache::Vorgabe vorgabe(QString::fromLatin1(sprache));
        const std::vector<std::function<void(Verschiebefrage&)>> lagen{
            [](Verschiebefrage&) {},
            [](Verschiebefrage& f) { f.setzeNeuere(QStringLiteral("0.2.0"), QStringLiteral("0.1.0")); },
            [](Verschiebefrage& f) { f.setzeFortschritt(42); },
        };
        for (const bool ausLaufwerk : {false, true})
            for (const auto& lage : lagen) {
                Verschiebefrage frage(ausLaufwerk);
                lage(frage);
                auto* ansicht = new VerschiebenAnsicht(
                    frage, [] {}, [] {});
                Glasfenster glas(QStringLiteral("Nach ~/Applications verschieben?"), false, true, ansicht);
                glas.fenster()->adjustSize();
                glas.fenster()->show();
                QCoreApplication::processEvents();
                for (const QLabel* label : ansicht->findChildren<QLabel*>()) {
                    for (const QString& zeile : zeilen(*label, label->text()))
                        EXPECT_FALSE(zeile.endsWith(u'/')) << zeile.toStdString() << " | "
                                                           << label->text().toStdString();
                    for (const QString& zeile : zeilen(*label, QString(label->text()).remove(QChar(0x2060))))
                        ohneSorgfaltGebrochen |= zeile.endsWith(u'/');
                }
            }
    }
    EXPECT_TRUE(ohneSorgfaltGebrochen) << "the texts break after the slash by themselves: the test sees it";
}

// ---- pictures -------------------------------------------------------------------------------------

QString bilderOrdner() {
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/rundgang-bilder");
    QDir().mkpath(ordner);
    return ordner;
}

QImage fotografiere(QWidget* fenster) {
    fenster->adjustSize();
    fenster->show();
    // Past the cross-fade of a step change.
    warteBis([fenster] { return !fenster->findChild<QWidget*>(QStringLiteral("ueberblendung")); });
    QCoreApplication::processEvents();
    return fenster->grab().toImage();
}

// Pixels that differ from the surface: something was drawn there.
int gezeichnet(const QImage& bild, const QRect& bereich) {
    const QRgb grund = bild.pixel(bereich.topLeft());
    int anders = 0;
    for (int y = bereich.top(); y <= bereich.bottom(); y += 2)
        for (int x = bereich.left(); x <= bereich.right(); x += 2)
            anders += bild.pixel(x, y) != grund;
    return anders;
}

TEST(RundgangBilder, JederSchrittHellUndDunkel) {
    for (const bool dunkel : {false, true}) {
        test::setzeErscheinung(dunkel, false, false, false, QStringLiteral("deckend"));
        Welt w;
        Rundgang r(w.anmeldung, false);
        auto* ansicht = new RundgangAnsicht(r, w.e, [] {});
        Glasfenster glas(QStringLiteral("Rundgang"), true, false, ansicht);
        QSize groesse;
        for (Schritt s : Rundgang::alleSchritte) {
            r.gehe(s);
            const QImage bild = fotografiere(glas.fenster());
            ASSERT_FALSE(bild.isNull());
            if (groesse.isValid()) {
                EXPECT_EQ(bild.size(), groesse) << "every step keeps the window's height";
            }
            groesse = bild.size();
            EXPECT_EQ(bild.width(), 2 * RundgangAnsicht::breite);
            // The picture area below the heading holds a drawing.
            EXPECT_GT(gezeichnet(bild, QRect(80, 400, bild.width() - 160, 200)), 100) << Rundgang::roh(s);
            bild.save(bilderOrdner() + QStringLiteral("/schritt-%1-%2.png")
                                           .arg(Rundgang::roh(s))
                                           .arg(dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell")));
        }
    }
}

// The automation step on a system whose screenshot tool saves to a folder that is not there.
TEST(RundgangBilder, AutomatikOhneBilderordner) {
    Welt w;
    ueberschreibeBildschirmfotoablage(
        Bildschirmfotoablage{Bildschirmfotoablage::Werkzeug::spectacle, w.ordner / "home/Fotos", false});
    for (const bool dunkel : {false, true}) {
        test::setzeErscheinung(dunkel, false, false, false, QStringLiteral("deckend"));
        Rundgang r(w.anmeldung, false);
        auto* ansicht = new RundgangAnsicht(r, w.e, [] {});
        Glasfenster glas(QStringLiteral("Rundgang"), true, false, ansicht);
        r.gehe(Schritt::automatik);
        const QImage bild = fotografiere(glas.fenster());
        ASSERT_FALSE(bild.isNull());
        bild.save(bilderOrdner() +
                  QStringLiteral("/automatik-ohne-bilderordner-%1.png")
                      .arg(dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell")));
        EXPECT_EQ(ansicht->schritt(Schritt::automatik)->findChild<OrdnerZeile*>()->name(),
                  t(QStringLiteral("Schreibtisch")));
    }
    ueberschreibeBildschirmfotoablage(std::nullopt);
}

// The watched folder is missing (no Desktop): the last step's tray picture shows the automation idle and
// says why in the panel's words; once the folder is there, the picture shows it on and the words go.
TEST(RundgangBilder, StartOhneOrdner) {
    for (const bool dunkel : {false, true}) {
        test::setzeErscheinung(dunkel, false, false, false, QStringLiteral("deckend"));
        Sitzungsaufbau a;
        a.ablage.einstellungen->setze(QStringLiteral("automatikOrdner"),
                                      pfadText(a.ordner / "Schreibtisch-gibt-es-nicht"));
        auto s = a.sitzung();
        Welt w;
        Rundgang r(w.anmeldung, false);
        auto* ansicht = new RundgangAnsicht(
            r, a.ablage.einstellungen, [] {}, s.get());
        Glasfenster glas(QStringLiteral("Rundgang"), true, false, ansicht);
        r.gehe(Schritt::start);
        QWidget* start = ansicht->schritt(Schritt::start);
        auto* leiste = start->findChild<QWidget*>(QStringLiteral("menueleistenbild"));
        auto* status = start->findChild<QLabel*>(QStringLiteral("automatikstatus"));
        ASSERT_TRUE(leiste && status);
        EXPECT_TRUE(status->isHidden());
        const QImage an = leiste->grab().toImage();

        s->setzeAutomatikOrdnerFehlt(true);
        const QImage bild = fotografiere(glas.fenster());
        ASSERT_FALSE(bild.isNull());
        bild.save(bilderOrdner() + QStringLiteral("/start-ohne-ordner-%1.png")
                                       .arg(dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell")));
        EXPECT_FALSE(status->isHidden());
        EXPECT_EQ(status->text(),
                  t(QString::fromUtf8(
                        "Den Ordner \"%@\" gibt es nicht. In den Einstellungen einen anderen wählen."),
                    {QStringLiteral("Schreibtisch-gibt-es-nicht")}));
        EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "every line of it";
        EXPECT_NE(leiste->grab().toImage(), an) << "the symbol of an idle automation";

        s->setzeAutomatikOrdnerFehlt(false);
        EXPECT_TRUE(status->isHidden());
        EXPECT_EQ(leiste->grab().toImage(), an);
    }
}

// The watched folder is missing: the first step says what the panel, the tray and the last step say. Its
// switch shows off (and goes back when turned on), its picture the idle automation, its row the panel's
// words; with the folder back, all of it shows the automation on again.
TEST(RundgangBilder, AutomatikOhneOrdner) {
    for (const bool dunkel : {false, true}) {
        test::setzeErscheinung(dunkel, false, false, false, QStringLiteral("deckend"));
        Sitzungsaufbau a;
        a.ablage.einstellungen->setze(QStringLiteral("automatikOrdner"),
                                      pfadText(a.ordner / "Schreibtisch-gibt-es-nicht"));
        auto s = a.sitzung();
        Welt w;
        Rundgang r(w.anmeldung, false);
        auto* ansicht = new RundgangAnsicht(
            r, a.ablage.einstellungen, [] {}, s.get());
        Glasfenster glas(QStringLiteral("Rundgang"), true, false, ansicht);
        r.gehe(Schritt::automatik);
        QWidget* schritt = ansicht->schritt(Schritt::automatik);
        auto* zeile = schritt->findChild<RundgangZeile*>(QStringLiteral("automatikzeile"));
        auto* bild = schritt->findChild<BildAutomatik*>();
        ASSERT_TRUE(zeile && bild);
        auto* schalter = qobject_cast<ZorvikSchalter*>(zeile->rechts());
        ASSERT_TRUE(schalter);
        const QString ueblich = zeile->unter();
        EXPECT_TRUE(schalter->isChecked());
        EXPECT_TRUE(bild->an());

        s->setzeAutomatikOrdnerFehlt(true);
        // Photographed as the user sees the page once the folder's name, read in the background, is in.
        ASSERT_TRUE(test::warteBis([&] {
            return schritt->findChild<OrdnerZeile*>()->name() == QStringLiteral("Schreibtisch-gibt-es-nicht");
        }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QImage aufnahme = fotografiere(glas.fenster());
        ASSERT_FALSE(aufnahme.isNull());
        aufnahme.save(bilderOrdner() + QStringLiteral("/automatik-ohne-ordner-%1.png")
                                           .arg(dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell")));
        EXPECT_FALSE(schalter->isChecked());
        EXPECT_FALSE(bild->an());
        EXPECT_EQ(zeile->unter(),
                  t(QString::fromUtf8(
                        "Den Ordner \"%@\" gibt es nicht. In den Einstellungen einen anderen wählen."),
                    {QStringLiteral("Schreibtisch-gibt-es-nicht")}));
        // Turned on by the user: the setting stays on, the switch goes back, as the panel's does.
        schalter->click();
        EXPECT_EQ(a.ablage.einstellungen->wahrheit(QStringLiteral("automatik")).value_or(true), true);
        EXPECT_FALSE(schalter->isChecked());

        s->setzeAutomatikOrdnerFehlt(false);
        EXPECT_TRUE(schalter->isChecked());
        EXPECT_TRUE(bild->an());
        EXPECT_EQ(zeile->unter(), ueblich);
    }
}

TEST(RundgangBilder, VerschiebefrageHellUndDunkel) {
    for (const bool dunkel : {false, true}) {
        test::setzeErscheinung(dunkel, false, false, false, QStringLiteral("deckend"));
        const std::vector<std::pair<QString, std::function<void(Verschiebefrage&)>>> lagen{
            {QStringLiteral("frage"), [](Verschiebefrage&) {}},
            {QStringLiteral("fehler"),
             [](Verschiebefrage& f) {
                 f.setzeFehler(t(QStringLiteral("Nicht verschoben: %@"),
                                 {t(QStringLiteral("Keine Schreibrechte in ~/Applications"))}));
             }},
            {QStringLiteral("platz"),
             [](Verschiebefrage& f) {
                 f.setzeFehler(
                     t(QStringLiteral("Nicht verschoben: %@"),
                       {Verschieben::fehlerText(std::system_error(ENOSPC, std::generic_category()))}));
             }},
            // ~/Applications holds a newer version: the question names both.
            {QStringLiteral("neuere"),
             [](Verschiebefrage& f) { f.setzeNeuere(QStringLiteral("0.2.0"), QStringLiteral("0.1.0")); }},
            // The move runs: its progress in the text and the bar, both buttons dimmed.
            {QStringLiteral("fortschritt"), [](Verschiebefrage& f) { f.setzeFortschritt(42); }},
        };
        for (const auto& [name, lage] : lagen) {
            Verschiebefrage frage(false);
            lage(frage);
            auto* ansicht = new VerschiebenAnsicht(
                frage, [] {}, [] {});
            Glasfenster glas(QStringLiteral("Nach ~/Applications verschieben?"), false, true, ansicht);
            const QImage bild = fotografiere(glas.fenster());
            EXPECT_EQ(bild.width(), 2 * VerschiebenAnsicht::breite);
            bild.save(bilderOrdner() + QStringLiteral("/verschieben-%1-%2.png")
                                           .arg(name)
                                           .arg(dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell")));
        }
    }
}

} // namespace
