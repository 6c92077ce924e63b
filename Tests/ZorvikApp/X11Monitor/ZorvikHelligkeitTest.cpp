// The real program on a private desktop: the brightness keys dim the external display through its gamma
// ramps in 16 steps, a quit puts the ramps back, and after a kill -9 the next start puts them back
// before it dims again from the right curve. A step shows its level in the island.

#include "Frist.hpp"
#include "Island/IslandInhalt.hpp"
#include "Shell/Ablage.hpp"

#include "Einstellungssperre.hpp"
#include "Rampen.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <thread>

namespace zorvik {
namespace {

using namespace std::chrono_literals;

QProcessEnvironment umgebung(const test::Testschreibtisch& schreibtisch) {
    auto u = schreibtisch.umgebung();
    u.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.monitor.debug=true"));
    return u;
}

std::optional<Pfad> finde(const Pfad& ordner, const std::string& name) {
    for (const auto& eintrag : std::filesystem::recursive_directory_iterator(ordner))
        if (eintrag.path().filename() == name)
            return eintrag.path();
    return std::nullopt;
}

// Each test: a home and a desktop of their own, the display's ramps straight, the pointer on it.
class ZorvikHelligkeit : public ::testing::Test {
protected:
    void SetUp() override {
        rampen.setze(gerade);
        ASSERT_EQ(schreibtisch.xdotool({"mousemove", "300", "300"}), 0);
    }

    // The ramps dimmed to `prozent` of straight, as the display holds them.
    Farbtabellen::Tabelle gedimmt(int prozent) const {
        return test::Rampen::quantisiert(gerade.mal(test::faktor(prozent)));
    }

    test::Testordner ordner;
    test::Testschreibtisch schreibtisch;
    test::Rampen rampen{schreibtisch.display()};
    const Farbtabellen::Tabelle gerade = rampen.gerade();
};

// The display's level in per cent at each of the 16 steps.
constexpr int stufen[] = {0, 6, 13, 19, 25, 31, 38, 44, 50, 56, 63, 69, 75, 81, 88, 94, 100};

TEST_F(ZorvikHelligkeit, TastenDimmenBeendenUndAbsturzStellenZurueck) {
    const auto zeigt = [&](test::Zorviklauf& lauf, const Farbtabellen::Tabelle& erwartet) {
        return lauf.warteBis([&] { return test::Rampen::gleich(rampen.lies(), erwartet); },
                             test::grosszuegig(10s));
    };
    const QString taste = QStringLiteral("Helligkeitstasten abgefangen");

    {
        test::Zorviklauf lauf(umgebung(schreibtisch));
        ASSERT_TRUE(lauf.meldet(taste, 30s)) << lauf.ausgabe().toStdString();
        // All 16 steps down and up again; each one shows in the ramps and is announced.
        for (int i = 15; i >= 0; --i) {
            ASSERT_EQ(schreibtisch.xdotool({"key", "XF86MonBrightnessDown"}), 0);
            ASSERT_TRUE(zeigt(lauf, gedimmt(stufen[i]))) << stufen[i];
            ASSERT_TRUE(lauf.meldet(QStringLiteral("Helligkeit screen Stufe %1 von 16").arg(i),
                                    test::grosszuegig(30s)));
        }
        ASSERT_EQ(schreibtisch.xdotool({"key", "XF86MonBrightnessDown"}), 0);
        for (int i = 1; i <= 13; ++i) {
            ASSERT_EQ(schreibtisch.xdotool({"key", "XF86MonBrightnessUp"}), 0);
            ASSERT_TRUE(zeigt(lauf, gedimmt(stufen[i]))) << stufen[i];
        }
        // Quit puts the curve back the display had before.
        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
        EXPECT_TRUE(test::Rampen::gleich(rampen.lies(), gerade));
    }
    // The level is remembered under the display's key.
    const auto gemerkt = Einstellungen(bundleKennung()).wert(QStringLiteral("helligkeitJeBildschirm"));
    ASSERT_TRUE(gemerkt);
    EXPECT_EQ(gemerkt->toMap().value(QStringLiteral("0-0-0")).toInt(), 81);

    {
        // The next start dims to the remembered level; then the process dies without its quit steps.
        test::Zorviklauf lauf(umgebung(schreibtisch));
        ASSERT_TRUE(zeigt(lauf, gedimmt(81))) << lauf.ausgabe().toStdString();
        // The record follows the ramps by a moment: the kill comes once it is on disk.
        ASSERT_TRUE(lauf.warteBis([&] { return finde(ordner.pfad(), "farbtabellen.json").has_value(); },
                                  test::grosszuegig(30s)));
        lauf.beende(SIGKILL);
        EXPECT_TRUE(test::Rampen::gleich(rampen.lies(), gedimmt(81)));
    }
    {
        // The start after the crash restores the curve first, so dimming again starts from it and not
        // from the dimmed one.
        test::Zorviklauf lauf(umgebung(schreibtisch));
        ASSERT_TRUE(lauf.meldet(QStringLiteral("Farbtabellen eines früheren Laufs zurückgesetzt"), 30s))
            << lauf.ausgabe().toStdString();
        ASSERT_TRUE(zeigt(lauf, gedimmt(81))) << lauf.ausgabe().toStdString();
        ASSERT_TRUE(lauf.meldet(taste, 30s)) << lauf.ausgabe().toStdString();
        ASSERT_EQ(schreibtisch.xdotool({"key", "XF86MonBrightnessUp"}), 0);
        ASSERT_TRUE(zeigt(lauf, gedimmt(88))) << lauf.ausgabe().toStdString();
        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
        EXPECT_TRUE(test::Rampen::gleich(rampen.lies(), gerade));
        EXPECT_FALSE(finde(ordner.pfad(), "farbtabellen.json"));
    }
}

// Twenty starts, each killed (SIGKILL) as soon as its first dimming step shows on the display: each next
// start gives the display back the ramps it had, as the ramps are on disk before any step changes them.
TEST_F(ZorvikHelligkeit, EinKillGleichNachDemErstenSchrittVerliertDieRampenNie) {
    const Farbtabellen::Tabelle schritt = gedimmt(stufen[15]);
    double spaetestens = 0; // ms from the step seen to the kill, for the report
    constexpr int laeufe = 20;
    for (int n = 0; n <= laeufe; ++n) {
        SCOPED_TRACE("start " + std::to_string(n));
        {
            // The step's level may reach the settings before the kill; remembered, it would dim the
            // display again on its own soon after the next start, while the ramps that start put back are
            // what is read here.
            QSettings einstellungen(Einstellungen::dateiFuer(bundleKennung()), QSettings::IniFormat);
            einstellungen.remove(QStringLiteral("helligkeitJeBildschirm"));
            einstellungen.sync();
            ASSERT_EQ(einstellungen.status(), QSettings::NoError);
        }
        test::Zorviklauf lauf(umgebung(schreibtisch));
        ASSERT_TRUE(lauf.meldet(QStringLiteral("Helligkeitstasten abgefangen"), 30s))
            << lauf.ausgabe().toStdString();
        // The start put back what the kill before it left (the keys are taken after that).
        ASSERT_TRUE(test::Rampen::gleich(rampen.lies(), gerade)) << lauf.ausgabe().toStdString();
        if (n == laeufe) {
            EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
            break;
        }
        ASSERT_EQ(schreibtisch.xdotool({"key", "XF86MonBrightnessDown"}), 0);
        const auto bis = std::chrono::steady_clock::now() + test::grosszuegig(30s);
        while (test::Rampen::gleich(rampen.lies(), gerade) && std::chrono::steady_clock::now() < bis) {
        }
        const auto gesehen = std::chrono::steady_clock::now();
        ::kill(static_cast<pid_t>(lauf.pid()), SIGKILL);
        spaetestens = std::max(
            spaetestens,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - gesehen).count());
        lauf.beende(SIGKILL);
        ASSERT_TRUE(test::Rampen::gleich(rampen.lies(), schritt)) << lauf.ausgabe().toStdString();
    }
    std::cout << "[ info ] kill at most " << spaetestens << " ms after the step showed\n";
}

// The settings file cannot be written for as long as the test wants (another holder keeps its lock, as a
// stalled disk keeps a write): twenty brightness steps each still show on the display while the write is
// held, and the level they leave is in the file once it can be written again.
TEST_F(ZorvikHelligkeit, EinHaengendesEinstellungsschreibenHaeltKeineTasteAuf) {
    const QString datei = Einstellungen::dateiFuer(bundleKennung());
    const auto gemerkt = [&]() -> std::optional<int> {
        const QSettings gelesen(datei, QSettings::IniFormat);
        const QVariant karte = gelesen.value(QStringLiteral("helligkeitJeBildschirm"));
        if (!karte.isValid())
            return std::nullopt;
        return karte.toMap().value(QStringLiteral("0-0-0")).toInt();
    };

    test::Zorviklauf lauf(umgebung(schreibtisch));
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Helligkeitstasten abgefangen"), 30s))
        << lauf.ausgabe().toStdString();
    {
        test::Einstellungssperre sperre(datei);
        ASSERT_TRUE(sperre.gehalten());
        int stufe = 16;
        for (int i = 0; i < 20; ++i) {
            const bool heller = i >= 12;
            stufe += heller ? 1 : -1;
            ASSERT_EQ(schreibtisch.xdotool({"key", heller ? "XF86MonBrightnessUp" : "XF86MonBrightnessDown"}),
                      0);
            ASSERT_TRUE(
                lauf.warteBis([&] { return test::Rampen::gleich(rampen.lies(), gedimmt(stufen[stufe])); },
                              test::grosszuegig(30s)))
                << "step " << i << " did not show while the settings write is held\n"
                << lauf.ausgabe().toStdString();
        }
        // Still held: none of the steps reached the file.
        EXPECT_EQ(gemerkt(), std::nullopt);
    }
    EXPECT_TRUE(lauf.warteBis([&] { return gemerkt() == stufen[12]; }, test::grosszuegig(30s)))
        << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
    EXPECT_TRUE(test::Rampen::gleich(rampen.lies(), gerade));
}

// A key pressed while the keyboard or modifier map changes (a layout switch, a keyboard plugged in, the
// first key a tool like xdotool sends) still steps the display. The server is held while the map changes
// and the key goes in, so the program is asking the server about the new map when the key reaches it.
TEST_F(ZorvikHelligkeit, EineTasteWaehrendDieBelegungWechseltGehtNichtVerloren) {
    test::Zorviklauf lauf(umgebung(schreibtisch));
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Helligkeitstasten abgefangen"), 30s))
        << lauf.ausgabe().toStdString();

    Display* anzeige = XOpenDisplay(schreibtisch.display().toLocal8Bit().constData());
    ASSERT_NE(anzeige, nullptr);
    const KeyCode dunkler = XKeysymToKeycode(anzeige, XF86XK_MonBrightnessDown);
    ASSERT_NE(dunkler, 0);
    int erster = 0, letzter = 0;
    XDisplayKeycodes(anzeige, &erster, &letzter);
    // Each change gives the map what it holds: the map is new for every client all the same.
    const auto tastenbelegung = [&] {
        int breite = 0;
        KeySym* symbole = XGetKeyboardMapping(anzeige, KeyCode(letzter), 1, &breite);
        XChangeKeyboardMapping(anzeige, letzter, breite, symbole, 1);
        XFree(symbole);
    };
    const auto modifikatoren = [&] {
        XModifierKeymap* karte = XGetModifierMapping(anzeige);
        XSetModifierMapping(anzeige, karte);
        XFreeModifiermap(karte);
    };
    const std::pair<const char*, std::function<void()>> wechsel[] = {{"keyboard map", tastenbelegung},
                                                                     {"modifier map", modifikatoren},
                                                                     {"keyboard map", tastenbelegung},
                                                                     {"modifier map", modifikatoren}};
    for (int schritt = 0; schritt < 4; ++schritt) {
        XGrabServer(anzeige);
        wechsel[schritt].second();
        XSync(anzeige, False);
        std::this_thread::sleep_for(500ms);
        XTestFakeKeyEvent(anzeige, dunkler, True, CurrentTime);
        XTestFakeKeyEvent(anzeige, dunkler, False, CurrentTime);
        XSync(anzeige, False);
        XUngrabServer(anzeige);
        XSync(anzeige, False);
        EXPECT_TRUE(
            lauf.warteBis([&] { return test::Rampen::gleich(rampen.lies(), gedimmt(stufen[15 - schritt])); },
                          test::grosszuegig(20s)))
            << "step " << schritt << " after a new " << wechsel[schritt].first << "\n"
            << lauf.ausgabe().toStdString();
    }
    XCloseDisplay(anzeige);
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

// The island's level bar in a screenshot: along the row with the most coloured pixels near the top, the
// coloured share of the bar's run of lit pixels (the fill, then the dim track).
double balkenAnteil(const QImage& bild) {
    int besteFarbe = 0;
    double anteil = -1;
    for (int y = 0; y < std::min(bild.height(), 200); ++y) {
        int beginn = -1;
        int farbig = 0;
        for (int x = 0; x <= bild.width(); ++x) {
            const QColor c = x < bild.width() ? QColor(bild.pixel(x, y)) : QColor(Qt::black);
            const bool hell = c.value() > 15;
            if (hell && beginn < 0) {
                beginn = x;
                farbig = 0;
            }
            if (hell && c.saturation() > 128)
                ++farbig;
            if (!hell && beginn >= 0) {
                if (farbig > besteFarbe) {
                    besteFarbe = farbig;
                    anteil = double(farbig) / (x - beginn);
                }
                beginn = -1;
            }
        }
    }
    return anteil;
}

TEST_F(ZorvikHelligkeit, SchrittZeigtDieStufeInDerInsel) {
    // Remembered at 9 of 16 steps: one step down leaves the bar half full.
    Einstellungen(bundleKennung())
        .setze(QStringLiteral("helligkeitJeBildschirm"), QVariantMap{{QStringLiteral("0-0-0"), 56}});
    auto u = schreibtisch.umgebung();
    u.insert(QStringLiteral("QT_LOGGING_RULES"),
             QStringLiteral("zorvik.monitor.debug=true\nzorvik.island.debug=true"));
    // A known install: the first-run tour would cover the desktop.
    test::rundgangGesehen(u);

    test::Zorviklauf lauf(u);
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Helligkeitstasten abgefangen"), 30s))
        << lauf.ausgabe().toStdString();
    // The remembered level comes once the display has been read in; a key before that starts from 16.
    const auto gemerkt = gedimmt(56);
    ASSERT_TRUE(lauf.warteBis([&] { return test::Rampen::gleich(rampen.lies(), gemerkt); }, 30s))
        << lauf.ausgabe().toStdString();
    ASSERT_EQ(schreibtisch.xdotool({"key", "XF86MonBrightnessDown"}), 0);
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Helligkeit screen Stufe 8 von 16"), 30s))
        << lauf.ausgabe().toStdString();
    const QString inhalt = schluessel(inhalt::Helligkeit{QStringLiteral("screen"), 8});
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Inhalt: ") + inhalt, 30s)) << lauf.ausgabe().toStdString();
    // Settled: its springs at rest.
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Zeigt: ") + inhalt, 30s)) << lauf.ausgabe().toStdString();
    const QString bilder = QCoreApplication::applicationDirPath() + QStringLiteral("/monitor-bilder");
    QDir().mkpath(bilder);
    const QImage bild = schreibtisch.bildschirm();
    ASSERT_TRUE(bild.save(bilder + QStringLiteral("/schreibtisch-helligkeit.png")));
    // Eight of sixteen: the bar half full.
    EXPECT_NEAR(balkenAnteil(bild), 0.5, 0.03);
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

} // namespace
} // namespace zorvik
