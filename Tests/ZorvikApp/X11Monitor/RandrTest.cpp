// The X server's side on the test display (Xvfb): its one output is an external display, its CRTC gamma
// ramps round-trip, and the brightness keys are grabbed and stepped with xdotool.

#include "Monitor/Helligkeitstasten.hpp"
#include "Monitor/Monitor.hpp"
#include "Monitor/Randr.hpp"
#include "Shell/Ablage.hpp"

#include "../Kit/KitHilfe.hpp"
#include "Rampen.hpp"
#include "Testordner.hpp"

#include <QProcess>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// Puts the display's ramps back whatever a test did.
struct Gesichert {
    test::Rampen rampen{QString::fromLocal8Bit(qgetenv("DISPLAY"))};
    Farbtabellen::Tabelle vorher = rampen.lies();
    ~Gesichert() { rampen.setze(vorher); }
};

TEST(Randr, XvfbHatEinenExternenBildschirm) {
    const auto funde = Randr::externe();
    ASSERT_EQ(funde.size(), 1u);
    EXPECT_EQ(funde[0].name, QStringLiteral("screen"));
    EXPECT_EQ(funde[0].kennung, QStringLiteral("0-0-0"));
    EXPECT_FALSE(Randr::eingebautOnline());
    EXPECT_EQ(Randr::bildschirm(QPoint(10, 10)), funde[0].id);
    EXPECT_EQ(Randr::bildschirm(QPoint(-5, 10)), std::nullopt);
    // Without an EDID there is no DDC channel: hardware brightness fails at once.
    EXPECT_EQ(DDC::system().liesHelligkeit(funde[0].id), std::nullopt);
}

TEST(Randr, FarbtabellenHinUndZurueck) {
    Gesichert g;
    const std::uint32_t id = Randr::externe().at(0).id;
    const Farbtabellen tabellen = Farbtabellen::system();
    const Farbtabellen::Tabelle gerade = g.rampen.gerade();
    ASSERT_TRUE(tabellen.setze(id, gerade));
    const auto gelesen = tabellen.lies(id);
    ASSERT_TRUE(gelesen);
    EXPECT_TRUE(test::Rampen::gleich(*gelesen, gerade));
    EXPECT_TRUE(test::Rampen::gleich(g.rampen.lies(), gerade));

    // Curves of unequal or wrong length and unknown displays are refused without touching the ramps.
    Farbtabellen::Tabelle schief = gerade;
    schief.blau.pop_back();
    EXPECT_FALSE(tabellen.setze(id, schief));
    Farbtabellen::Tabelle kurz{{0.f, 1.f}, {0.f, 1.f}, {0.f, 1.f}};
    EXPECT_FALSE(tabellen.setze(id, kurz));
    EXPECT_FALSE(tabellen.setze(id, Farbtabellen::Tabelle{}));
    EXPECT_FALSE(tabellen.setze(id + 1000, gerade));
    EXPECT_EQ(tabellen.lies(id + 1000), std::nullopt);
    EXPECT_TRUE(test::Rampen::gleich(g.rampen.lies(), gerade));
}

int xdotool(const QStringList& argumente) {
    return QProcess::execute(QStringLiteral("xdotool"), argumente);
}

TEST(Helligkeitstasten, XdotoolStuftDenBildschirmUnterDemZeiger) {
    Gesichert g;
    test::Testordner ordner;
    auto einstellungen =
        std::make_shared<Einstellungen>(QString::fromStdString((ordner / "zorvik.ini").native()));
    const Farbtabellen::Tabelle gerade = g.rampen.gerade();
    g.rampen.setze(gerade);
    Monitor::Aufbau aufbau;
    aufbau.einstellungen = einstellungen;
    Monitor monitor(std::move(aufbau));
    monitor.aktualisiere();
    for (const auto& aufgabe : monitor.einlesen())
        ASSERT_TRUE(test::warteBis([&] { return aufgabe->fertig(); }));
    ASSERT_EQ(monitor.anzeigen().size(), 1u);
    ASSERT_TRUE(monitor.anzeigen()[0].software);
    std::vector<int> stufen;
    monitor.melde = [&](const Meldung& m) { stufen.push_back(std::get<meldung::Helligkeit>(m).stufe); };

    Helligkeitstasten tasten(monitor, einstellungen, Helligkeitstasten::Tastenzugang::system(), true);
    ASSERT_TRUE(tasten.greift());
    ASSERT_EQ(xdotool({"mousemove", "100", "100"}), 0);
    ASSERT_EQ(xdotool({"key", "XF86MonBrightnessDown"}), 0);
    ASSERT_TRUE(test::warteBis([&] { return monitor.anzeigen()[0].wert == 94; }));
    EXPECT_TRUE(
        test::Rampen::gleich(g.rampen.lies(), test::Rampen::quantisiert(gerade.mal(test::faktor(94)))));
    // CapsLock does not keep the key from being caught.
    ASSERT_EQ(xdotool({"key", "Caps_Lock", "ctrl+XF86MonBrightnessUp", "Caps_Lock"}), 0);
    ASSERT_TRUE(test::warteBis([&] { return monitor.anzeigen()[0].wert == 100; }));
    EXPECT_TRUE(test::Rampen::gleich(g.rampen.lies(), gerade));
    EXPECT_EQ(stufen, (std::vector<int>{15, 16}));

    // Another client that wants the same keys cannot have them while these are held.
    auto eigene = std::make_shared<Einstellungen>(QString::fromStdString((ordner / "andere.ini").native()));
    Monitor zweiter(Monitor::Aufbau{.einstellungen = eigene});
    zweiter.aktualisiere();
    Helligkeitstasten andere(zweiter, eigene, Helligkeitstasten::Tastenzugang::system(), false);
    EXPECT_FALSE(andere.greift());
    EXPECT_EQ(zweiter.tastenFehler(), Helligkeitstasten::griffGescheitert);

    // Switched off, the keys are the desktop's again.
    einstellungen->setze(QStringLiteral("helligkeitstasten"), false);
    tasten.pruefe();
    EXPECT_FALSE(tasten.greift());
    andere.pruefe();
    EXPECT_TRUE(andere.greift());
    monitor.stelleGammaWiederHer();
    zweiter.stelleGammaWiederHer();
}

} // namespace
} // namespace zorvik
