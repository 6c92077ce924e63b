// The real program on a private desktop: its automation shortcut pressed with xdotool, and a key held by
// another X client.

#include "Frist.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Kuerzel.hpp"
#include "Island/IslandInhalt.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include "AndererClient.hpp"

#include "../X11Panel/Panelhilfe.hpp"
#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThread>

#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <map>
#include <thread>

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
    ASSERT_TRUE(lauf.warteBis([&] { return automatik() == QVariant(false); }, test::grosszuegig(30s)))
        << lauf.ausgabe().toStdString();
    ASSERT_EQ(tisch.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+l")}), 0);
    ASSERT_TRUE(lauf.warteBis([&] { return automatik() == QVariant(true); }, test::grosszuegig(30s)));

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
    ASSERT_TRUE(lauf.warteBis([&] { return gespeichert(QStringLiteral("kuerzelFehler")) == belegt; },
                              test::grosszuegig(30s)))
        << gespeichert(QStringLiteral("kuerzelFehler")).toString().toStdString()
        << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.warteBis([&] { return gespeichert(QStringLiteral("kuerzel")) == l.rawValue(); },
                              test::grosszuegig(30s)));
    EXPECT_EQ(automatik(), QVariant(false));

    // Strg+Alt+L still works.
    ASSERT_EQ(tisch.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+l")}), 0);
    EXPECT_TRUE(lauf.warteBis([&] { return automatik() == QVariant(true); }, test::grosszuegig(30s)));
    EXPECT_TRUE(lauf.beende(SIGHUP)) << lauf.ausgabe().toStdString();
}

// Held down, a shortcut repeats on the X server: it still acts once per press.
TEST(ZorvikKuerzel, GehalteneKuerzelWirkenEinmal) {
    test::Testordner ordner;
    test::Testschreibtisch tisch;
    QProcessEnvironment umgebung = tisch.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"),
                    QStringLiteral("zorvik.start.debug=true\nzorvik.island.debug=true"));
    test::rundgangGesehen(umgebung);
    test::Zorviklauf lauf(umgebung);
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Kürzel für die Automatik: ")));

    // Five photos handed over by the desktop, each shrunk in place.
    std::filesystem::create_directories(ordner / "eingang");
    std::map<Pfad, QByteArray> vorher;
    std::vector<Pfad> fotos;
    for (int i = 0; i < 5; ++i) {
        const Pfad foto =
            test::bildweg::fotoJPEG(ordner / ("eingang/Foto " + std::to_string(i) + ".jpg"), 900, 600, 97);
        vorher[foto] = test::liesDatei(foto);
        fotos.push_back(foto);
    }
    const auto wiederhergestellt = [&] {
        int n = 0;
        for (const auto& [foto, bytes] : vorher)
            n += test::liesDatei(foto) == bytes;
        return n;
    };
    const auto verkleinert = [&] {
        for (const auto& [foto, bytes] : vorher) {
            const QByteArray jetzt = test::liesDatei(foto);
            if (jetzt.isEmpty() || jetzt.size() >= bytes.size())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(test::oeffneUeberBus(tisch, QStringLiteral("x11kuerzel-halten"), fotos));
    ASSERT_TRUE(lauf.warteBis(verkleinert, 120s)) << lauf.ausgabe().toStdString();
    QThread::msleep(1000);

    // Strg+Alt+Z held for 1.5 s, well past the keyboard's repeat delay: one original comes back.
    ASSERT_EQ(tisch.xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+z")}), 0);
    QThread::msleep(1500);
    ASSERT_EQ(tisch.xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt+z")}), 0);
    ASSERT_TRUE(lauf.warteBis([&] { return wiederhergestellt() >= 1; }, 30s)) << lauf.ausgabe().toStdString();
    // The overlay says so, in the place results show.
    const QString gesagt = QStringLiteral("Zeigt: ") +
                           schluessel(IslandInhalt{inhalt::Hinweis{Sitzung::rueckgaengigHinweis(fotos[0])}});
    EXPECT_TRUE(lauf.meldet(gesagt, 30s)) << lauf.ausgabe().toStdString();
    {
        const QString ordnerBilder =
            QCoreApplication::applicationDirPath() + QStringLiteral("/kuerzel-bilder");
        QDir().mkpath(ordnerBilder);
        tisch.bildschirm().save(ordnerBilder + QStringLiteral("/rueckgaengig-per-taste.png"));
    }
    QThread::msleep(3000);
    EXPECT_EQ(wiederhergestellt(), 1);

    // A second press is a second undo.
    ASSERT_EQ(tisch.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+z")}), 0);
    EXPECT_TRUE(lauf.warteBis([&] { return wiederhergestellt() == 2; }, 30s));

    // Strg+Alt+L held switches the automation off once, not on and off with each repeat.
    ASSERT_EQ(tisch.xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+l")}), 0);
    QThread::msleep(1500);
    ASSERT_EQ(tisch.xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt+l")}), 0);
    ASSERT_TRUE(lauf.warteBis([&] { return gespeichert(QStringLiteral("automatik")).isValid(); },
                              test::grosszuegig(30s)));
    QThread::msleep(1000);
    EXPECT_EQ(gespeichert(QStringLiteral("automatik")), QVariant(false));
    EXPECT_TRUE(lauf.beende(SIGHUP)) << lauf.ausgabe().toStdString();
}

// The clipboard's shortcut pressed right after another program took the clipboard, thirty times: each time
// the program takes the selection back with the shrunk image.
TEST(ZorvikKuerzel, ZwischenablageDreissigMalUeberDasKuerzel) {
    test::Testordner ordner;
    test::Testschreibtisch tisch;
    QProcessEnvironment umgebung = tisch.umgebung();
    // What the overlay said each round tells a lost press from a refused or failed shrink.
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"),
                    QStringLiteral("zorvik.start.debug=true\nzorvik.island.debug=true"));
    test::rundgangGesehen(umgebung);
    test::Zorviklauf lauf(umgebung);
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Kürzel für die Automatik: ")));
    std::filesystem::create_directories(ordner / "eingang");
    const Pfad png = test::bildweg::bildschirmPNG(ordner / "eingang/Skizze.png", 900, 600);
    const QByteArray vorher = test::liesDatei(png);

    const auto lies = [&] {
        QProcess p;
        p.setProcessEnvironment(tisch.umgebung());
        p.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "image/png"});
        p.waitForFinished(10000);
        return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
    };
    int geschrumpft = 0;
    for (int runde = 0; runde < 30; ++runde) {
        QProcess xclip;
        xclip.setProcessEnvironment(tisch.umgebung());
        xclip.start(QStringLiteral("xclip"),
                    {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", pfadText(png)});
        ASSERT_TRUE(xclip.waitForStarted());
        ASSERT_TRUE(lauf.warteBis([&] { return lies() == vorher; }, test::grosszuegig(30s))) << runde;
        ASSERT_EQ(tisch.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+v")}), 0);
        QByteArray jetzt;
        // The bound only tells a hang: on a busy machine the shrink may first wait its turn for memory.
        if (lauf.warteBis(
                [&] {
                    jetzt = lies();
                    return !jetzt.isEmpty() && jetzt.size() < vorher.size();
                },
                120s))
            ++geschrumpft;
        else
            ADD_FAILURE() << "round " << runde << " not shrunk";
        xclip.kill();
        xclip.waitForFinished();
    }
    EXPECT_EQ(geschrumpft, 30) << lauf.ausgabe().toStdString();
    EXPECT_FALSE(lauf.ausgabe().contains(QStringLiteral("Cannot set X11 selection owner")));
    EXPECT_TRUE(lauf.beende(SIGHUP)) << lauf.ausgabe().toStdString();
}

// Another program hands a 50 MB PNG over in pieces at its own pace: the shortcut starts the shrink, and a
// click on the tray icon while the pieces still come opens the panel before the transfer ends (the program
// holds the transfer until the panel is open).
TEST(ZorvikKuerzel, EinKlickWaehrendEinGrossesBildKommtWirdBeantwortet) {
    test::Testordner ordner;
    test::Testschreibtisch::Wahl wahl;
    wahl.leiste = true;
    test::Testschreibtisch tisch(wahl);
    QProcessEnvironment umgebung = test::panelUmgebung(tisch);
    // The island's lines tell a read that gave up ("Kein Bild …") from a key that never came.
    umgebung.insert(
        QStringLiteral("QT_LOGGING_RULES"),
        QStringLiteral("zorvik.start.debug=true\nzorvik.menueleiste.debug=true\nzorvik.island.debug=true"));
    test::Zorviklauf lauf(umgebung);
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Kürzel für die Automatik: "))) << lauf.ausgabe().toStdString();

    std::filesystem::create_directories(ordner / "eingang");
    const Pfad skizze = test::bildweg::bildschirmPNG(ordner / "eingang/Skizze.png", 4096, 4096);
    const Pfad gross = ordner / "eingang/Gross.png";
    test::fuehreAus(QStringLiteral("vips"), {"copy", pfadText(skizze), pfadText(gross) + "[compression=0]"});
    ASSERT_GE(std::filesystem::file_size(gross), 50'000'000u);

    QProcess anbieter;
    QProcessEnvironment anbieterUmgebung = tisch.umgebung();
    anbieterUmgebung.insert(QStringLiteral("ZAUDERN"), QStringLiteral("1"));
    anbieter.setProcessEnvironment(anbieterUmgebung);
    anbieter.start(pfadText(test::testprogramm("ablage_anbieter")), {pfadText(gross), "image/png"});
    QString gemeldet;
    const auto meldetAnbieter = [&](const char* text) {
        // This test's event loop does not run meanwhile: the pipe is read here.
        anbieter.waitForReadyRead(20);
        gemeldet += QString::fromUtf8(anbieter.readAllStandardOutput());
        return gemeldet.contains(QLatin1String(text));
    };
    ASSERT_TRUE(lauf.warteBis([&] { return meldetAnbieter("bereit"); }, test::grosszuegig(30s)));
    std::optional<QRect> symbol;
    ASSERT_TRUE(lauf.warteBis(
        [&] {
            return (symbol = test::symbolInDerLeiste(tisch, lauf.pid(), tisch.leistenRechteck())).has_value();
        },
        test::grosszuegig(30s)));

    ASSERT_EQ(tisch.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+v")}), 0);
    ASSERT_TRUE(lauf.warteBis([&] { return meldetAnbieter("begonnen"); }, test::grosszuegig(30s)))
        << "clipboard owner: " << gemeldet.toStdString() << "\nzorvik: " << lauf.ausgabe().toStdString();
    const auto geklickt = std::chrono::steady_clock::now();
    test::klick(tisch, symbol->center());
    // Looked at back to back, not at the pace of the program's output: the time printed is the answer's.
    bool offen = false;
    const auto grenze = geklickt + test::grosszuegig(30s);
    while (!(offen = test::panelOffen(tisch, lauf.pid())) && std::chrono::steady_clock::now() < grenze)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(offen) << lauf.ausgabe().toStdString();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - geklickt).count();
    // Still held: the click was answered in the middle of the transfer. A reader that blocks the main
    // thread answers it only after giving up on the transfer, which then never ends below.
    EXPECT_FALSE(meldetAnbieter("fertig"));
    std::cout << "[ info ] panel open " << ms << " ms after the click, the transfer still under way\n";

    anbieter.write("weiter\n");
    EXPECT_TRUE(lauf.warteBis([&] { return meldetAnbieter("fertig"); }, test::grosszuegig(60s)))
        << gemeldet.toStdString();
    // The shrunk image takes the clipboard's place.
    EXPECT_TRUE(lauf.warteBis([&] { return meldetAnbieter("abgegeben"); }, test::grosszuegig(300s)))
        << lauf.ausgabe().toStdString();
    anbieter.kill();
    anbieter.waitForFinished();
    // What the user pastes now: the smaller picture, served by the program once its work is done.
    const auto groesse = std::filesystem::file_size(gross);
    EXPECT_TRUE(lauf.warteBis(
        [&] {
            QProcess p;
            p.setProcessEnvironment(tisch.umgebung());
            p.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "image/png"});
            p.waitForFinished(10000);
            const QByteArray bytes = p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
            return bytes.startsWith("\x89PNG") && std::uintmax_t(bytes.size()) < groesse;
        },
        test::grosszuegig(60s)))
        << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.beende(SIGHUP)) << lauf.ausgabe().toStdString();
}

} // namespace
} // namespace zorvik
