// The real program on a private desktop: its automation shortcut pressed with xdotool, and a key held by
// another X client.

#include "Shell/Ablage.hpp"
#include "Shell/Kuerzel.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include "AndererClient.hpp"

#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>

namespace zorvik {
namespace {

using namespace std::chrono_literals;

using test::AndererClient;

QVariant gespeichert(const QString& schluessel) {
    QSettings datei(Einstellungen::dateiFuer(bundleKennung()), QSettings::IniFormat);
    return datei.value(schluessel);
}

TEST(ZorvikKuerzel, StrgAltLSchaltetUndEinBelegtesKuerzelAendertNichts) {
    test::Testordner ordner;
    test::Testschreibtisch tisch;
    QProcessEnvironment umgebung = tisch.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.start.debug=true"));
    const Kuerzel l{0x6c, Kuerzel::control | Kuerzel::alt, QStringLiteral("L")};
    const Kuerzel k{0x6b, Kuerzel::control | Kuerzel::alt, QStringLiteral("K")};

    test::Zorviklauf lauf(umgebung);
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Kürzel für die Automatik: ") + l.anzeige()))
        << lauf.ausgabe().toStdString();

    // Off, and on again.
    const auto automatik = [] { return gespeichert(QStringLiteral("automatik")); };
    EXPECT_FALSE(automatik().isValid());
    ASSERT_EQ(tisch.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+l")}), 0);
    ASSERT_TRUE(lauf.warteBis([&] { return automatik() == QVariant(false); }, 10s))
        << lauf.ausgabe().toStdString();
    ASSERT_EQ(tisch.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+l")}), 0);
    ASSERT_TRUE(lauf.warteBis([&] { return automatik() == QVariant(true); }, 10s));

    // Idle, the program leaves Escape to others.
    AndererClient anderer(tisch.display());
    EXPECT_TRUE(anderer.greife(0xff1b, 0));

    // Strg+Alt+K is held by another program when the settings ask for it; the program's next write of the
    // settings applies the change.
    ASSERT_TRUE(anderer.greife(k.taste, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    {
        QSettings datei(Einstellungen::dateiFuer(bundleKennung()), QSettings::IniFormat);
        datei.setValue(QStringLiteral("kuerzel"), k.rawValue());
    }
    ASSERT_EQ(tisch.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+l")}), 0);
    const QString belegt = t(QStringLiteral("%@ ist schon belegt, %@ bleibt."), {k.anzeige(), l.anzeige()});
    ASSERT_TRUE(lauf.warteBis([&] { return gespeichert(QStringLiteral("kuerzelFehler")) == belegt; }, 10s))
        << gespeichert(QStringLiteral("kuerzelFehler")).toString().toStdString()
        << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.warteBis([&] { return gespeichert(QStringLiteral("kuerzel")) == l.rawValue(); }, 10s));
    EXPECT_EQ(automatik(), QVariant(false));

    // Strg+Alt+L still works.
    ASSERT_EQ(tisch.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+l")}), 0);
    EXPECT_TRUE(lauf.warteBis([&] { return automatik() == QVariant(true); }, 10s));
    EXPECT_TRUE(lauf.beende(SIGHUP)) << lauf.ausgabe().toStdString();
}

} // namespace
} // namespace zorvik
