// The real program with a remembered per-app choice: it applies the choice when it starts, undoes it
// when it quits, and after being killed the next start undoes what the killed one left.

#include "Shell/Ablage.hpp"
#include "Tausch.hpp"
#include "Ton/Pulse.hpp"
#include "Zorvik.hpp"

#include "../Kit/KitHilfe.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Tonserver.hpp"

#include <QFile>
#include <QProcessEnvironment>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <pulse/volume.h>

#include <csignal>

namespace zorvik {
namespace {

using namespace std::chrono_literals;

TEST(ZorvikTon, AppliesTheRememberedChoiceAndUndoesItAtQuitOrTheNextStart) {
    test::Testordner ordner; // HOME and XDG_* for the program too
    test::Tonserver server;  // PULSE_SERVER for the program too
    server.spiele(QStringLiteral("eins"), {QStringLiteral("application.id=test.alpha")});
    auto pulse = Pulse::verbinde();
    const auto stroeme = pulse->eingaenge();
    ASSERT_TRUE(stroeme && stroeme->size() == 1);
    const std::uint32_t strom = stroeme->front().index;
    const auto lautstaerke = [&] {
        const auto e = pulse->eingang(strom).eingang;
        return e ? e->kanaele.front() : 0u;
    };
    const std::uint32_t vierzig = pa_sw_volume_from_linear(0.4);
    const QString regeln = pfadText(Journal::standardOrt(bundleKennung()).parent_path() / "ton-regeln.json");
    const auto merke = [](const QVariantMap& wert) {
        Einstellungen einstellungen(bundleKennung());
        einstellungen.setze(QStringLiteral("tonJeApp"), wert);
    };
    merke({{QStringLiteral("test.alpha"),
            QVariantMap{{QStringLiteral("wert"), 40}, {QStringLiteral("stumm"), false}}}});

    auto umgebung = QProcessEnvironment::systemEnvironment();
    umgebung.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    {
        test::Zorviklauf lauf(umgebung);
        ASSERT_TRUE(lauf.warteBis([&] { return lautstaerke() == vierzig; }, 20s))
            << lauf.ausgabe().toStdString();
        EXPECT_TRUE(QFile::exists(regeln));
        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
        EXPECT_EQ(lautstaerke(), PA_VOLUME_NORM);
        EXPECT_FALSE(QFile::exists(regeln));
    }
    {
        test::Zorviklauf lauf(umgebung);
        ASSERT_TRUE(lauf.warteBis([&] { return lautstaerke() == vierzig; }, 20s))
            << lauf.ausgabe().toStdString();
        lauf.beende(SIGKILL);
        EXPECT_EQ(lautstaerke(), vierzig) << "the sound server keeps what a killed program set";
    }
    merke({});
    {
        test::Zorviklauf lauf(umgebung);
        EXPECT_TRUE(
            lauf.warteBis([&] { return lautstaerke() == PA_VOLUME_NORM && !QFile::exists(regeln); }, 20s))
            << lauf.ausgabe().toStdString();
        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
    }
}

} // namespace
} // namespace zorvik
