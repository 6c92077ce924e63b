// The settings window on glass: every text legible over the worst desktops behind it, and each tab drawn
// on a busy desktop, light and dark, glass and opaque.

#include "Kit/Kitstil.hpp"
#include "Installation/Anmeldung.hpp"
#include "Einstellungen/Einstellungsansicht.hpp"
#include "Installation/Updates.hpp"
#include "Kit/Segmente.hpp"
#include "Shell/Ablage.hpp"
#include "Testordner.hpp"

#include "../Kit/KitHilfe.hpp"
#include "../Kit/Kontrast.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <QApplication>

#include <gtest/gtest.h>

#include <tuple>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// dunkel, material, the compositor blurs
using Lage = std::tuple<bool, const char*, bool>;

// Gives each combination of appearance, material and blur its own run. The look is set for the
// whole process, so SetUp applies it before the test builds the view and TearDown takes it back,
// along with the application's style sheet, for the tests that follow.
class Glaseinstellungen : public ::testing::TestWithParam<Lage> {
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
};

// Shows each tab at the height it asks for, measures the contrast of its texts over two opposite
// backgrounds and requires at least 4.5 for each one.
TEST_P(Glaseinstellungen, JederReiterBleibtLesbar) {
    const auto [dunkel, material, unschaerfe] = GetParam();
    Testordner ordner;
    auto e = std::make_shared<Einstellungen>(QString::fromStdString((ordner / "einstellungen.ini").native()));
    Anmeldung anmeldung{Anmeldedienst::nachgebildet(false)};
    Updates::Aufbau u;
    u.einstellungen = e;
    Updates updates(u);
    QList<qreal> hoehen;
    Einstellungsansicht::Aufbau a;
    a.einstellungen = e;
    a.anmeldung = &anmeldung;
    a.updates = &updates;
    a.fassung = QStringLiteral(ZORVIK_FASSUNG);
    a.tonserver = [] { return true; };
    a.passeHoeheAn = [&](qreal h) { hoehen << h; };
    Einstellungsansicht v(a);
    v.resize(Einstellungsansicht::breite, 760);
    v.show();
    QCoreApplication::processEvents();

    // The backgrounds depend on the blur. Blurring evens out fine detail, so plain black and plain
    // white are the extremes left. Without blur the detail shows through, so a pattern of writing
    // is used, once dark on light and once light on dark.
    std::vector<std::pair<const char*, QImage>> gruende;
    if (unschaerfe) {
        // `weiss` starts as a copy to take over size and format. The images share their pixels
        // only until the first fill(), which gives each its own.
        QImage schwarz(QSize(1400, 1800), QImage::Format_ARGB32_Premultiplied), weiss = schwarz;
        schwarz.fill(Qt::black);
        weiss.fill(Qt::white);
        gruende = {{"schwarz", schwarz}, {"weiss", weiss}};
    } else {
        gruende = {{"schwarzAufWeiss", schriftgrund(QSize(1400, 1800), true)},
                   {"weissAufSchwarz", schriftgrund(QSize(1400, 1800), false)}};
    }
    const QString ordnerBilder = QCoreApplication::applicationDirPath() + QStringLiteral("/einstellungen-bilder");
    QDir().mkpath(ordnerBilder);
    const auto alle = Einstellungsreiter::alle();
    for (std::size_t i = 0; i < alle.size(); ++i) {
        v.reiterWahl()->druecke(int(i));
        QCoreApplication::processEvents();
        // last() needs at least one entry, so the size is left alone while no height has been
        // asked for.
        if (!hoehen.isEmpty())
            v.resize(Einstellungsansicht::breite, int(hoehen.last()));
        QElapsedTimer uhr;
        uhr.start();
        while (uhr.elapsed() < 400) // the tab highlight's spring
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const QString name = alle[i].reiter ? rohwert(*alle[i].reiter) : QStringLiteral("allgemein");
        // Counts the texts measured. Without it a tab in which no text was found would pass, as
        // the loop would have nothing to check.
        int gemessen = 0;
        for (const auto& [grundName, grund] : gruende)
            for (const Textkontrast& k : textkontraste(v, grund)) {
                ++gemessen;
                EXPECT_GE(k.wert, 4.5) << name.toStdString() << " over " << grundName << ": \""
                                       << k.text.toStdString() << "\"";
            }
        EXPECT_GT(gemessen, 0) << name.toStdString();
        // The file name carries tab, material and appearance but not the blur, so saving in both
        // runs would overwrite one picture with the other.
        if (!unschaerfe)
            aufBelebtemGrund(v).save(QStringLiteral("%1/glas-%2-%3-%4.png")
                                         .arg(ordnerBilder, name, QLatin1String(material),
                                              dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell")));
    }
}

INSTANTIATE_TEST_SUITE_P(Materialien, Glaseinstellungen,
                         ::testing::Combine(::testing::Bool(), ::testing::Values("glas", "deckend"),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Lage>& info) {
                             // GoogleTest wants unique names made of letters, digits and
                             // underscores. A dark, glass, unblurred run becomes
                             // "dunkel_glas_ohneUnschaerfe".
                             return std::string(std::get<0>(info.param) ? "dunkel" : "hell") + "_" +
                                    std::get<1>(info.param) +
                                    (std::get<2>(info.param) ? "_unscharf" : "_ohneUnschaerfe");
                         });

} // namespace
