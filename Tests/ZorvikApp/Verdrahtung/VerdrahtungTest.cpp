// How `Start` creates its controllers and re-applies the settings, seen through recorders around its steps
// and a recorder in place of the X server behind the global shortcuts. The settings store is made once
// per process, so every test here starts on the same home and sets the keys it relies on.

#include "Einstellungen/Einstellungsansicht.hpp"
#include "Frist.hpp"
#include "Kit/Segmente.hpp"
#include "Menueleiste/Menueleiste.hpp"
#include "Fenster/Glasfenster.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Einstellungen/Einstellungsfenster.hpp"
#include "Start/Start.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Testordner.hpp"

#include "../Automatik/Warten.hpp"
#include "../Kit/KitHilfe.hpp"
#include "../Shell/QtDruck.hpp"

#include <QDir>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>

namespace zorvik {
namespace {

using namespace std::chrono_literals;
using Zweck = GlobalesKuerzel::Zweck;

Einstellungen& einstellungen() {
    static test::Testordner ordner;
    return *Ablage::aktuell().einstellungen;
}

// Stands in for the X server: records every registration and refuses the keys in `belegt`.
struct Tastenamt {
    std::vector<QString> gemeldet;
    QStringList belegt;
    GlobalesKuerzel::Melde melde() {
        return [this](const Kuerzel& k, Zweck z) -> GlobalesKuerzel::Abmelden {
            gemeldet.push_back(QString::number(int(z)) + QLatin1Char(':') + k.anzeige());
            if (belegt.contains(k.anzeige()))
                return {};
            return [] { return true; };
        };
    }
};

// The services step would take the program's name on the session bus, which the test desktop shares:
// any real zorvik started by another test meanwhile would take this test for the running Zorvik and end.
void ohneBusnamen(Start& start) {
    for (Start::Schritt& schritt : start.aufbau)
        if (schritt.name == QLatin1String("dienst"))
            schritt.tue = [] {};
}

// Wraps every step so that it is recorded before it runs; the shortcut step uses `amt`.
void zeichneAuf(Start& start, std::vector<QString>& protokoll, Tastenamt& amt) {
    ohneBusnamen(start);
    for (auto* liste : {&start.aufbau, &start.anwenden})
        for (Start::Schritt& schritt : *liste) {
            const QString name =
                (liste == &start.aufbau ? QStringLiteral("baue ") : QStringLiteral("wende an ")) +
                schritt.name;
            std::function<void()> echt = schritt.tue;
            if (liste == &start.aufbau && schritt.name == QLatin1String("kuerzel"))
                echt = [&start, &amt] { start.baueKuerzel([] { return 0; }, amt.melde()); };
            schritt.tue = [&protokoll, name, echt] {
                protokoll.push_back(name);
                echt();
            };
        }
}

TEST(Verdrahtung, ReihenfolgeUndNeuanwendungBeiJederAenderung) {
    Einstellungen& e = einstellungen();
    std::vector<QString> protokoll;
    Tastenamt amt;
    Start start;
    zeichneAuf(start, protokoll, amt);
    start.richteEin(false);
    const std::vector<QString> anwenden{"wende an absturzberichte", "wende an erscheinungsbild",
                                        "wende an automatik",       "wende an symbol",
                                        "wende an helligkeitstasten", "wende an kuerzel"};
    std::vector<QString> erwartet{"baue island",      "baue automatik",        "baue aufnahme",
                                  "baue monitor",     "baue helligkeitstasten", "baue ton",
                                  "baue menueleiste", "baue pdf",              "baue dienst",
                                  "baue kuerzel"};
    erwartet.insert(erwartet.end(), anwenden.begin(), anwenden.end());
    EXPECT_EQ(protokoll, erwartet);
    EXPECT_EQ(amt.gemeldet, (std::vector<QString>{"1:Strg+Alt+L", "2:Strg+Alt+Z", "4:Strg+Alt+V"}));
    // The menu shows the shortcuts as registered.
    EXPECT_EQ(start.menueleiste()->automatikKuerzel, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L));
    EXPECT_EQ(start.menueleiste()->zwischenablageKuerzel, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V));

    // Every write re-applies everything, also one that has nothing to do with shortcuts; the shortcuts
    // that did not change are not registered again.
    for (const char* schluessel : {"heuteGespart", "erscheinungsbild"}) {
        protokoll.clear();
        e.setze(QString::fromLatin1(schluessel), QStringLiteral("dunkel"));
        ASSERT_TRUE(
            test::warteBis([&] { return protokoll.size() >= anwenden.size(); }, test::grosszuegig(30s)));
        test::laufe(100ms);
        EXPECT_EQ(protokoll, anwenden) << schluessel;
    }
    EXPECT_EQ(amt.gemeldet.size(), 3u);

    // A new automation shortcut is registered once.
    e.setze(QStringLiteral("kuerzel"), QStringLiteral("107|786432|K"));
    ASSERT_TRUE(test::warteBis([&] { return start.kuerzel()->aktiv(Zweck::automatik)->zeichen == "K"; },
                               test::grosszuegig(30s)));
    EXPECT_EQ(amt.gemeldet.back(), QStringLiteral("1:Strg+Alt+K"));
    EXPECT_EQ(amt.gemeldet.size(), 4u);
    start.beende();
}

TEST(Verdrahtung, BelegtesKuerzelBehaeltDasBisherige) {
    Einstellungen& e = einstellungen();
    e.setze(QStringLiteral("kuerzel"), QStringLiteral("Unsinn"));
    std::vector<QString> protokoll;
    Tastenamt amt;
    amt.belegt << QStringLiteral("Strg+Alt+K");
    Start start;
    zeichneAuf(start, protokoll, amt);
    start.richteEin(false);
    // Garbage reads as Strg+Alt+L.
    EXPECT_EQ(start.kuerzel()->aktiv(Zweck::automatik)->rawValue(), QStringLiteral("108|786432|L"));

    e.setze(QStringLiteral("kuerzel"), QStringLiteral("40|786432|K")); // K as the other keyboards store it
    ASSERT_TRUE(test::warteBis([&] { return e.text(QStringLiteral("kuerzelFehler")).has_value(); },
                               test::grosszuegig(30s)));
    EXPECT_EQ(e.text(QStringLiteral("kuerzelFehler")),
              QStringLiteral("Strg+Alt+K ist schon belegt, Strg+Alt+L bleibt."));
    ASSERT_TRUE(test::warteBis(
        [&] { return e.text(QStringLiteral("kuerzel")) == QStringLiteral("108|786432|L"); }, 5s));
    // It settles: the rewritten shortcut is the registered one, nothing more is written or registered.
    const std::size_t gemeldet = amt.gemeldet.size();
    protokoll.clear();
    test::laufe(300ms);
    EXPECT_LE(protokoll.size(), 4u);
    EXPECT_EQ(amt.gemeldet.size(), gemeldet);
    EXPECT_EQ(start.kuerzel()->aktiv(Zweck::automatik)->zeichen, QStringLiteral("L"));

    // The automation shortcut's action toggles the automation (missing counts as on).
    e.entferne(QStringLiteral("automatik"));
    GlobalesKuerzel::behandle(0, std::uint32_t(Zweck::automatik));
    EXPECT_EQ(e.wahrheit(QStringLiteral("automatik")), false);
    GlobalesKuerzel::behandle(0, std::uint32_t(Zweck::automatik));
    EXPECT_EQ(e.wahrheit(QStringLiteral("automatik")), true);
    // Undo with nothing to undo does nothing.
    GlobalesKuerzel::behandle(0, std::uint32_t(Zweck::letzteRueckgaengig));
    start.beende();
}

TEST(Verdrahtung, OhneVorigesKuerzelIstKeinesAktiv) {
    Einstellungen& e = einstellungen();
    e.entferne(QStringLiteral("kuerzel"));
    e.entferne(QStringLiteral("kuerzelFehler"));
    std::vector<QString> protokoll;
    Tastenamt amt;
    amt.belegt << QStringLiteral("Strg+Alt+L");
    Start start;
    zeichneAuf(start, protokoll, amt);
    start.richteEin(false);
    EXPECT_EQ(e.text(QStringLiteral("kuerzelFehler")),
              QStringLiteral("Strg+Alt+L ist schon belegt, kein Kürzel aktiv."));
    EXPECT_FALSE(e.text(QStringLiteral("kuerzel")));
    // Writing the same text again would re-apply forever.
    protokoll.clear();
    test::laufe(300ms);
    EXPECT_TRUE(protokoll.empty());
    start.beende();
}

// A fresh install whose tour was never seen, with the automation on.
void alsNeuinstallation(Start& start) {
    Einstellungen& e = einstellungen();
    e.entferne(QStringLiteral("rundgangGesehen"));
    e.setze(QStringLiteral("automatik"), true);
    ohneBusnamen(start);
    start.neu = true;
}

TEST(Verdrahtung, NeuinstallationWartetAufDenRundgang) {
    Einstellungen& e = einstellungen();
    Start start;
    alsNeuinstallation(start);
    start.anwendungGestartet();
    // The tour opens once the controllers exist, already marked as seen, and holds the automation.
    ASSERT_TRUE(start.rundgang());
    EXPECT_TRUE(Bildschirmbuehne::sichtbar(start.rundgang()->fenster()));
    EXPECT_EQ(e.wahrheit(QStringLiteral("rundgangGesehen")), true);
    EXPECT_TRUE(start.automatik()->wartet);
    test::laufe(500ms);
    EXPECT_FALSE(start.automatik()->waechter());

    // Closing the tour lets the automation go.
    start.rundgang()->schliesse();
    EXPECT_TRUE(
        test::warteBis([&] { return start.automatik()->waechter() != nullptr; }, test::grosszuegig(30s)));
    start.beende();
}

TEST(Verdrahtung, OhneNeuinstallationStartetDieAutomatikSofort) {
    Einstellungen& e = einstellungen();
    Start start;
    alsNeuinstallation(start);
    start.neu = false;
    start.anwendungGestartet();
    EXPECT_FALSE(start.rundgang());
    EXPECT_FALSE(start.automatik()->wartet);
    EXPECT_TRUE(
        test::warteBis([&] { return start.automatik()->waechter() != nullptr; }, test::grosszuegig(30s)));
    EXPECT_FALSE(e.wahrheit(QStringLiteral("rundgangGesehen")));
    // No X server here: that is what the shortcuts report, not a taken key.
    EXPECT_EQ(e.text(QStringLiteral("kuerzelFehler")),
              QStringLiteral("Tastenkürzel nicht verfügbar: Diese Sitzung hat keinen X-Server."));
    start.beende();
}

TEST(Verdrahtung, EinstellungsfensterFolgtDerHoeheSeinesInhalts) {
    einstellungen();
    Start start;
    ohneBusnamen(start);
    start.richteEin(false);
    // From the tray menu: the panel closes, the settings window opens.
    start.menueleiste()->oeffne();
    start.menueleiste()->zeigeEinstellungen();
    EXPECT_FALSE(start.menueleiste()->offen());
    Einstellungsfenster* fenster = start.einstellungsfenster()->fenster();
    ASSERT_TRUE(fenster);
    auto* inhalt = fenster->findChild<Einstellungsansicht*>();
    ASSERT_TRUE(inhalt);
    const int platz = fenster->screen()->availableGeometry().height();
    const auto ziel = [&] { return std::min(int(std::lround(inhalt->gewuenschteHoehe())), platz); };
    EXPECT_TRUE(test::warteBis([&] { return inhalt->inhalt() > 0 && fenster->height() == ziel(); },
                               test::grosszuegig(30s)))
        << fenster->height() << " statt " << ziel();

    const QString ordner =
        QCoreApplication::applicationDirPath() + QStringLiteral("/einstellungsfenster-bilder");
    QDir().mkpath(ordner);
    for (const bool dunkel : {false, true}) {
        test::setzeErscheinung(dunkel);
        test::laufe(100ms);
        ASSERT_TRUE(fenster->grab().toImage().save(
            ordner + (dunkel ? QStringLiteral("/inhalt-dunkel.png") : QStringLiteral("/inhalt-hell.png"))));
    }
    start.beende();
}

} // namespace
} // namespace zorvik
