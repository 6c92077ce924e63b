// The folder the automation watches by default follows the desktop's screenshot tool: each tool's
// settings as the tool writes them, and the Desktop where no tool is known.

#include "Sitzung/Automatik.hpp"
#include "Sitzung/Bildschirmfotoordner.hpp"

#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace zorvik;
using namespace zorvik::test;

namespace {

using Werkzeug = Bildschirmfotoablage::Werkzeug;

struct Fall {
    const char* name;
    const char* desktop;
    // A settings file below the config folder and its content; none writes nothing.
    const char* datei = nullptr;
    const char* inhalt = nullptr;
    Werkzeug werkzeug = Werkzeug::keins;
    const char* ordner = "";   // below the test folder
    bool taste = false;
};

class Screenshotordner : public ::testing::TestWithParam<Fall> {};

TEST_P(Screenshotordner, FolgtDerEinstellungDesWerkzeugs) {
    const Fall& f = GetParam();
    Testordner t;
    Sitzungsumgebung u;
    u.desktop = QString::fromUtf8(f.desktop);
    u.heim = t / "home";
    u.konfiguration = t / "home/.config";
    u.schreibtisch = t / "home/Schreibtisch";
    u.bilder = t / "home/Bilder";
    // German GNOME names its folder in German.
    u.gnomeOrdnername = [] { return QStringLiteral("Bildschirmfotos"); };
    if (f.datei) {
        QByteArray inhalt(f.inhalt);
        inhalt.replace("@HOME@", QByteArray::fromStdString((t / "home").string()));
        t.schreibe(std::string("home/.config/") + f.datei, inhalt);
    }
    const Bildschirmfotoablage ablage = findeBildschirmfotoablage(u);
    EXPECT_EQ(ablage.werkzeug, f.werkzeug);
    EXPECT_EQ(ablage.ordner, t / f.ordner);
    EXPECT_EQ(ablage.tasteSpeichert, f.taste);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, Screenshotordner,
    ::testing::Values(
        Fall{"gnome", "ubuntu:GNOME", nullptr, nullptr, Werkzeug::gnome, "home/Bilder/Bildschirmfotos", true},
        // The list names GNOME anywhere, in any case.
        Fall{"gnomeKlassisch", "GNOME-Classic:gnome", nullptr, nullptr, Werkzeug::gnome,
             "home/Bilder/Bildschirmfotos", true},
        Fall{"spectacleNeu", "KDE", "spectaclerc",
             "[General]\nlaunchAction=TakeFullscreenScreenshot\n\n[ImageSave]\n"
             "imageSaveLocation=file://@HOME@/Aufnahmen/Bilder\n",
             Werkzeug::spectacle, "home/Aufnahmen/Bilder"},
        Fall{"spectacleAlt", "KDE", "spectaclerc", "[GuiConfig]\ndefaultSaveLocation[$e]=$HOME/Fotos/\n",
             Werkzeug::spectacle, "home/Fotos"},
        Fall{"spectacleOhneWahl", "KDE", "spectaclerc", "[General]\nclipboardGroup=PostScreenshotCopyImage\n",
             Werkzeug::spectacle, "home/Bilder"},
        Fall{"spectacleOhneDatei", "KDE", nullptr, nullptr, Werkzeug::spectacle, "home/Bilder"},
        // A key of another group does not count.
        Fall{"spectacleFremdeGruppe", "KDE", "spectaclerc", "[Andere]\nimageSaveLocation=/anderswo\n",
             Werkzeug::spectacle, "home/Bilder"},
        Fall{"xfce", "XFCE", "xfce4/xfce4-screenshooter",
             "[Screenshooter]\nscreenshot_dir=file://@HOME@/Bildschirm%20fotos\naction=1\n", Werkzeug::xfce,
             "home/Bildschirm fotos"},
        Fall{"xfceOhneWahl", "XFCE", nullptr, nullptr, Werkzeug::xfce, "home/Bilder"},
        Fall{"flameshot", "", "flameshot/flameshot.ini",
             "[General]\ncontrastOpacity=188\nsavePath=@HOME@/Flame\nsavePathFixed=true\n",
             Werkzeug::flameshot, "home/Flame"},
        Fall{"flameshotTilde", "openbox", "flameshot/flameshot.ini", "[General]\nsavePath=~/Flame/\n",
             Werkzeug::flameshot, "home/Flame"},
        Fall{"flameshotOhnePfad", "", "flameshot/flameshot.ini", "[General]\nshowHelp=false\n",
             Werkzeug::flameshot, "home/Bilder"},
        // A relative path is nobody's folder: the tool's default stands.
        Fall{"flameshotRelativ", "", "flameshot/flameshot.ini", "[General]\nsavePath=Flame\n",
             Werkzeug::flameshot, "home/Bilder"},
        Fall{"keins", "", nullptr, nullptr, Werkzeug::keins, "home/Schreibtisch"},
        Fall{"openboxOhneWerkzeug", "openbox", nullptr, nullptr, Werkzeug::keins, "home/Schreibtisch"}),
    [](const ::testing::TestParamInfo<Fall>& info) { return std::string(info.param.name); });

// The settings take the found folder while the user has chosen none, and the user's folder once chosen;
// the desktop's keys are said to save only into the folder they really save to.
TEST(Screenshotordner, DieWahlDesNutzersGehtVor) {
    Testordner o;
    Ablage ablage(o / "lauf");
    const Pfad gnomeOrdner = o / "home/Pictures/Screenshots";
    ueberschreibeBildschirmfotoablage(Bildschirmfotoablage{Werkzeug::gnome, gnomeOrdner, true});
    EXPECT_EQ(Automatik::ordner(*ablage.einstellungen), gnomeOrdner);
    EXPECT_TRUE(Automatik::tastenSpeichernIn(Automatik::ordner(*ablage.einstellungen)));
    EXPECT_EQ(Automatik::ort(gnomeOrdner), t(QStringLiteral("im Ordner \"%@\""), {QStringLiteral("Screenshots")}));

    ablage.einstellungen->setze(QStringLiteral("automatikOrdner"), pfadText(o / "eigen"));
    EXPECT_EQ(Automatik::ordner(*ablage.einstellungen), o / "eigen");
    EXPECT_FALSE(Automatik::tastenSpeichernIn(Automatik::ordner(*ablage.einstellungen)));

    // Spectacle's key opens its window first: its folder is watched, but no key is promised.
    ablage.einstellungen->setze(QStringLiteral("automatikOrdner"), QString());
    ueberschreibeBildschirmfotoablage(Bildschirmfotoablage{Werkzeug::spectacle, o / "home/Pictures", false});
    EXPECT_EQ(Automatik::ordner(*ablage.einstellungen), o / "home/Pictures");
    EXPECT_FALSE(Automatik::tastenSpeichernIn(o / "home/Pictures"));
    ueberschreibeBildschirmfotoablage(std::nullopt);
}

// The session's own answer reads the environment; a new home is searched anew.
TEST(Screenshotordner, LiestDieSitzung) {
    const QByteArray vorher = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "openbox");
    {
        Testordner o;
        o.schreibe("home/.config/flameshot/flameshot.ini",
                   QByteArray("[General]\nsavePath=") + QByteArray::fromStdString((o / "flame").string()) + "\n");
        const Bildschirmfotoablage ablage = bildschirmfotoablage();
        EXPECT_EQ(ablage.werkzeug, Werkzeug::flameshot);
        EXPECT_EQ(ablage.ordner, o / "flame");
    }
    {
        Testordner o;
        const Bildschirmfotoablage ablage = bildschirmfotoablage();
        EXPECT_EQ(ablage.werkzeug, Werkzeug::keins);
        EXPECT_EQ(ablage.ordner, Automatik::schreibtisch());
        EXPECT_EQ(Automatik::name(ablage.ordner), t(QStringLiteral("Schreibtisch")));
    }
    qputenv("XDG_CURRENT_DESKTOP", vorher);
}

} // namespace
