// The tour and the About window on glass: every text legible over the worst desktops behind them, and
// each drawn on a busy desktop, light and dark, glass and opaque.

#include "Installation/Anmeldung.hpp"
#include "Kit/Grund.hpp"
#include "Kit/Kitstil.hpp"
#include "Shell/Ablage.hpp"
#include "Fenster/Glasfenster.hpp"
#include "Rundgang/RundgangAnsicht.hpp"
#include "Shell/Sprache.hpp"
#include "Rundgang/Ueber.hpp"
#include "Testordner.hpp"

#include "../Kit/KitHilfe.hpp"
#include "../Kit/Kontrast.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <tuple>

using namespace zorvik;
using namespace zorvik::test;
using Schritt = Rundgang::Schritt;

namespace {

// Creating a folder that already exists does no harm, so this can be asked again for each picture.
QString bilderOrdner() {
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/rundgang-bilder");
    QDir().mkpath(ordner);
    return ordner;
}

// The surface inside the window, past the cross-fade of a step change.
ZorvikGrund& flaeche(Glasfenster& glas) {
    // Sized to its current content before it shows, so the layout measured is that of the step
    // just chosen.
    glas.fenster()->adjustSize();
    glas.fenster()->show();
    warteBis([&] { return !glas.fenster()->findChild<QWidget*>(QStringLiteral("ueberblendung")); });
    QCoreApplication::processEvents();
    // The result is used without a check, so the window must hold a ZorvikGrund; the reference is
    // good only while that widget lives.
    return *glas.fenster()->findChild<ZorvikGrund*>();
}

// Blur leaves no fine detail behind the window, so flat black and flat white are the extremes.
// Without it sharp writing shines through, so the surface is tried over writing in both
// polarities.
std::vector<std::pair<const char*, QImage>> schlimmsteGruende(bool unschaerfe) {
    if (unschaerfe) {
        // The copy shares its pixels only until the first fill, which gives each image its own.
        QImage schwarz(QSize(1200, 1400), QImage::Format_ARGB32_Premultiplied), weiss = schwarz;
        schwarz.fill(Qt::black);
        weiss.fill(Qt::white);
        return {{"schwarz", schwarz}, {"weiss", weiss}};
    }
    return {{"schwarzAufWeiss", schriftgrund(QSize(1200, 1400), true)},
            {"weissAufSchwarz", schriftgrund(QSize(1200, 1400), false)}};
}

void pruefeLesbar(QWidget& w, bool unschaerfe, const QString& wo) {
    int gemessen = 0;
    for (const auto& [grundName, grund] : schlimmsteGruende(unschaerfe))
        for (const Textkontrast& k : textkontraste(w, grund)) {
            // Counted so that a widget in which no text is found fails below instead of passing
            // with nothing checked.
            ++gemessen;
            EXPECT_GE(k.wert, 4.5) << wo.toStdString() << " over " << grundName << ": \"" << k.text.toStdString()
                                   << "\"";
        }
    EXPECT_GT(gemessen, 0) << wo.toStdString();
}

// dunkel, material, the compositor blurs
using Lage = std::tuple<bool, const char*, bool>;

// Appearance and style sheet hold for the whole process, so each case sets its own before the test
// and TearDown puts the light default back for whatever runs next.
class Glasbilder : public ::testing::TestWithParam<Lage> {
protected:
    void SetUp() override {
        const auto [dunkel, material, unschaerfe] = GetParam();
        setzeErscheinung(dunkel, false, false, false, QString::fromUtf8(material), unschaerfe);
        // The app's own look for scroll bars and combo boxes, as the program applies it.
        Kitstil::wendeAn();
    }
    void TearDown() override {
        setzeErscheinung(false);
        qApp->setStyleSheet(QString());
    }

    // Blur is left out of the name, as in "glas-dunkel.png". That stays unique only because the
    // tests save no picture in their blurred runs; otherwise the two runs would overwrite each
    // other.
    QString endung() const {
        const auto [dunkel, material, unschaerfe] = GetParam();
        return QStringLiteral("%1-%2.png").arg(QLatin1String(material), dunkel ? "dunkel" : "hell");
    }
};

TEST_P(Glasbilder, JederSchrittDesRundgangs) {
    const auto [dunkel, material, unschaerfe] = GetParam();
    Testordner ordner;
    auto e = std::make_shared<Einstellungen>(QString::fromStdString((ordner / "einstellungen").native()));
    Anmeldung anmeldung{Anmeldedienst::nachgebildet(false)};
    // With false the tour does not switch the login item on, even when the loop reaches the last
    // step.
    Rundgang r(anmeldung, false);
    auto* ansicht = new RundgangAnsicht(r, e, [] {});
    Glasfenster glas(QStringLiteral("Rundgang"), true, false, ansicht);
    // One window goes through all steps, so each change may start a cross-fade, which flaeche
    // waits out before anything is measured.
    for (Schritt s : Rundgang::alleSchritte) {
        r.gehe(s);
        ZorvikGrund& grund = flaeche(glas);
        pruefeLesbar(grund, unschaerfe, QStringLiteral("schritt %1").arg(Rundgang::roh(s)));
        if (!unschaerfe)
            aufBelebtemGrund(grund).save(bilderOrdner() +
                                         QStringLiteral("/glas-%1-").arg(Rundgang::roh(s)) + endung());
    }
}

TEST_P(Glasbilder, UeberZorvik) {
    const auto [dunkel, material, unschaerfe] = GetParam();
    int zu = 0;
    auto* ansicht = new UeberAnsicht([&] { ++zu; });
    Glasfenster glas(QString::fromUtf8("Über Zorvik"), true, false, ansicht);
    ZorvikGrund& grund = flaeche(glas);
    pruefeLesbar(grund, unschaerfe, QStringLiteral("about"));
    if (!unschaerfe)
        aufBelebtemGrund(grund).save(bilderOrdner() + QStringLiteral("/ueber-") + endung());
}

// Two brightnesses, three materials and blur on or off make twelve cases for each test of the
// fixture.
INSTANTIATE_TEST_SUITE_P(Materialien, Glasbilder,
                         ::testing::Combine(::testing::Bool(), ::testing::Values("glas", "getoent", "deckend"),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Lage>& info) {
                             // Test names allow no hyphen, hence underscores, as in
                             // "dunkel_getoent_unscharf". The leading std::string makes the + join
                             // text, since two plain literals cannot be added.
                             return std::string(std::get<0>(info.param) ? "dunkel" : "hell") + "_" +
                                    std::get<1>(info.param) +
                                    (std::get<2>(info.param) ? "_unscharf" : "_ohneUnschaerfe");
                         });

// The About window says what it is: the version of this build and the notes of what it links and runs.
TEST(Ueber, FassungUndLizenzen) {
    setzeErscheinung(false);
    int zu = 0;
    UeberAnsicht ansicht([&] { ++zu; });
    EXPECT_EQ(ansicht.fassung()->text(), t(QStringLiteral("Version %@"), {zorvikFassung()}));
    // Needed beside the comparison above, which would also hold with an empty version because both
    // sides use the same one.
    EXPECT_FALSE(zorvikFassung().isEmpty());
    const QString hinweise = ansicht.hinweise()->text();
    for (const char* teil : {"Qt 6", "libvips", "FFmpeg", "Ghostscript", "IBM Plex Mono"})
        EXPECT_TRUE(hinweise.contains(QLatin1String(teil))) << teil;
    // Sent straight to the view, so it needs neither a shown window nor focus, and the handler has
    // run by the time the count is read.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&ansicht, &esc);
    EXPECT_EQ(zu, 1);
}

} // namespace
