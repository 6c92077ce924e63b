// The real program with a remembered per-app choice: it applies the choice when it starts, undoes it
// when it quits, and after being killed the next start undoes what the killed one left.

#include "Shell/Ablage.hpp"
#include "Tausch.hpp"
#include "Ton/Pulse.hpp"
#include "Zorvik.hpp"

#include "../Kit/KitHilfe.hpp"
#include "Testordner.hpp"
#include "Tonserver.hpp"

#include <QFile>
#include <QProcess>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <pulse/volume.h>

#include <csignal>

namespace zorvik {
namespace {

Pfad programm() {
    return Pfad(ZORVIK_TEST_PROGRAMME).parent_path().parent_path() / "Sources/zorvik/zorvik";
}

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

    QProcess zorvik;
    auto umgebung = QProcessEnvironment::systemEnvironment();
    umgebung.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    zorvik.setProcessEnvironment(umgebung);
    zorvik.setProcessChannelMode(QProcess::ForwardedChannels);
    const auto starte = [&] {
        zorvik.start(QString::fromStdString(programm().native()), {});
        return zorvik.waitForStarted();
    };

    ASSERT_TRUE(starte());
    ASSERT_TRUE(test::warteBis([&] { return lautstaerke() == vierzig; }, 20000));
    EXPECT_TRUE(QFile::exists(regeln));
    ::kill(pid_t(zorvik.processId()), SIGTERM);
    ASSERT_TRUE(zorvik.waitForFinished(20000));
    EXPECT_EQ(zorvik.exitCode(), 0);
    EXPECT_EQ(lautstaerke(), PA_VOLUME_NORM);
    EXPECT_FALSE(QFile::exists(regeln));

    ASSERT_TRUE(starte());
    ASSERT_TRUE(test::warteBis([&] { return lautstaerke() == vierzig; }, 20000));
    zorvik.kill();
    zorvik.waitForFinished();
    EXPECT_EQ(lautstaerke(), vierzig) << "the sound server keeps what a killed program set";

    merke({});
    ASSERT_TRUE(starte());
    EXPECT_TRUE(
        test::warteBis([&] { return lautstaerke() == PA_VOLUME_NORM && !QFile::exists(regeln); }, 20000));
    ::kill(pid_t(zorvik.processId()), SIGTERM);
    EXPECT_TRUE(zorvik.waitForFinished(20000));
}

} // namespace
} // namespace zorvik
