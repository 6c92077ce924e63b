// The real program, run from the build tree, on a private desktop with a tray: its settings window on the
// Allgemein tab offers no switch that cannot act there (the login item has no app folder to start, this
// build has no crash-report endpoint), writes no autostart entry, and Escape closes the window.

#include "Installation/Anmeldung.hpp"
#include "Shell/Absturzberichte.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include "../X11Panel/Leistenmenue.hpp"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

TEST(EinstellungsfensterAllgemein, AusDemBauordnerOhneAnmeldeschalterUndEscapeSchliesst) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.leiste = true;
    Testschreibtisch schreibtisch(wahl);
    auto umgebung = schreibtisch.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.einstellungen.debug=true"));
    rundgangGesehen(umgebung);
    setzeVorDemStart(umgebung, {{QStringLiteral("einstellungenAllgemein"), true}});
    Zorviklauf lauf(umgebung);
    const auto symbol = leistensymbol(schreibtisch, lauf);
    ASSERT_TRUE(symbol) << lauf.ausgabe().toStdString();
    ASSERT_TRUE(waehleImMenue(schreibtisch, lauf, *symbol, Menueeintrag::einstellungen))
        << lauf.ausgabe().toStdString();
    const QString titel = t(QStringLiteral("Zorvik-Einstellungen"));
    std::optional<quint32> fenster;
    ASSERT_TRUE(
        lauf.warteBis([&] { return (fenster = fensterMitTitel(schreibtisch, titel)).has_value(); }, 30s))
        << lauf.ausgabe().toStdString();
    // The window reports its pressable controls once it rests; the appearance choice right below the
    // group is among them.
    ASSERT_TRUE(
        lauf.meldet(QStringLiteral("Knopf: ") + t(QStringLiteral("Dunkel")) + QStringLiteral(" bei"), 30s))
        << lauf.ausgabe().toStdString();
    lauf.warteBis([] { return false; }, 1s);
    const QString bilder =
        QCoreApplication::applicationDirPath() + QStringLiteral("/einstellungsfenster-bilder");
    QDir().mkpath(bilder);
    schreibtisch.bildschirm()
        .copy(schreibtisch.lage(*fenster))
        .save(bilder + QStringLiteral("/allgemein-bauordner.png"));
    EXPECT_FALSE(
        lauf.ausgabe().contains(QStringLiteral("Knopf: ") + t(QStringLiteral("Bei der Anmeldung starten"))))
        << "offered from the build tree";
    EXPECT_EQ(
        lauf.ausgabe().contains(QStringLiteral("Knopf: ") + t(QStringLiteral("Absturzberichte senden"))),
        Absturzberichte::aktuell().hatZiel());
    EXPECT_FALSE(std::filesystem::exists(
        Pfad(umgebung.value(QStringLiteral("XDG_CONFIG_HOME")).toStdString()) / "autostart"));

    // Escape, as in any settings window.
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(lauf.warteBis([&] { return !fensterMitTitel(schreibtisch, titel); }, 20s))
        << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.laeuft()) << "the program stays in the tray";
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

} // namespace
} // namespace zorvik
