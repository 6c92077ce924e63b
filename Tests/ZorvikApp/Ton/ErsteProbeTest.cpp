// Apps the user muted or lowered, starting while the model runs on a real PulseAudio server (with the
// modules desktops load): every stream they open is silent or lowered from its first sample, as heard on
// the sink's monitor, and the model's end leaves the server's stored stream settings exactly as they were.

#include "Shell/Ablage.hpp"
#include "Shell/Aufraeumung.hpp"
#include "Shell/Dateischreiber.hpp"
#include "Ton/Pulse.hpp"
#include "Ton/Regelbuch.hpp"
#include "Ton/Ton.hpp"

#include "../Kit/KitHilfe.hpp"
#include "Frist.hpp"
#include "Testordner.hpp"
#include "Tonserver.hpp"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <pulse/volume.h>

#include <cmath>
#include <filesystem>
#include <iostream>

namespace zorvik {
namespace {

// The loudest sample heard on the sink's monitor while `spiele` starts an app and lets it play for a
// while; the monitor is listened to before the app starts, so its first samples are in. The listener
// writes to a file, never to a pipe: a pipe this test reads late on a busy machine would hold the listener
// back, and the server would queue what it hears, so a late window would hold only the time before.
double spitzeBeimStart(test::Tonserver& server, const QString& senke,
                       const std::function<QProcess*()>& spiele) {
    constexpr qint64 jeSekunde = 44100 * 4;
    QTemporaryDir ordner;
    const QString datei = ordner.filePath(QStringLiteral("gehoert.raw"));
    QProcess ohr;
    ohr.setStandardOutputFile(datei);
    ohr.start(QStringLiteral("parec"),
              {QStringLiteral("--device=%1.monitor").arg(senke), QStringLiteral("--format=float32le"),
               QStringLiteral("--channels=1"), QStringLiteral("--rate=44100"), QStringLiteral("--raw"),
               QStringLiteral("--latency-msec=10")});
    if (!ohr.waitForStarted())
        return -1;
    const auto gehoert = [&] {
        std::error_code fehler;
        const auto groesse = std::filesystem::file_size(datei.toStdString(), fehler);
        return fehler ? qint64(0) : qint64(groesse);
    };
    const auto hoereBis = [&](qint64 bytes) {
        QDeadlineTimer frist(test::grosszuegig(std::chrono::seconds(10)).count());
        while (gehoert() < bytes && !frist.hasExpired())
            QThread::msleep(10);
    };
    // What the sink played before (the last start's tail) is past once 300 ms of silence were heard.
    hoereBis(jeSekunde * 3 / 10);
    const qint64 ab = gehoert() / 4 * 4;
    QProcess* spieler = spiele();
    // The app is listed by the server now; a second more of what the sink plays holds its first samples.
    hoereBis(gehoert() + jeSekunde);
    server.beende(spieler);
    ohr.kill();
    ohr.waitForFinished();
    QFile f(datei);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    f.seek(ab);
    const QByteArray daten = f.readAll();
    double spitze = 0;
    const auto* proben = reinterpret_cast<const float*>(daten.constData());
    for (qsizetype i = 0; i < daten.size() / 4; ++i)
        spitze = std::max(spitze, double(std::fabs(proben[i])));
    return spitze;
}

// The server's stored settings of the test's apps, as the connection's copy lists them.
std::map<QString, PulseEintrag> gespeicherte(Pulse& pulse) {
    std::map<QString, PulseEintrag> werte;
    if (const auto alle = pulse.eintraege())
        for (const auto& [name, e] : *alle)
            if (name.endsWith(QLatin1String(":test.stumm")) || name.endsWith(QLatin1String(":test.leise")))
                werte.emplace(name, e);
    return werte;
}

TEST(ErsteProbe, AMutedOrLoweredAppIsSoFromTheFirstSampleOfEveryStartAndTheStoredSettingsGoBack) {
    test::Testordner umgebung;
    test::Tonserver server{{QStringLiteral("eins")}};
    std::shared_ptr<Pulse> pulse = Pulse::verbinde();
    ASSERT_TRUE(test::warteBis([&] { return pulse->verbunden(); }));

    // The user's own setting for one of the apps: 80 %, stored by the server for its next stream.
    const QString leiseName = QStringLiteral("sink-input-by-application-id:test.leise");
    const std::uint32_t achtzig = pa_sw_volume_from_linear(0.8);
    pulse->imAblauf([p = pulse.get(), leiseName, achtzig] {
        p->schreibeEintrag({leiseName, QStringLiteral("mono"), {achtzig}, QString(), false}, {});
    });
    ASSERT_TRUE(test::warteBis([&] { return gespeicherte(*pulse).count(leiseName); }));
    const auto vorher = gespeicherte(*pulse);

    // Remembered choices of two apps that are not playing: one muted, one at 25 %.
    test::Testordner ordner(false);
    auto einstellungen = std::make_shared<Einstellungen>(QString::fromStdString((ordner / "e").string()));
    const auto wahl = [](int wert, bool stumm) {
        return QVariantMap{{QStringLiteral("wert"), wert}, {QStringLiteral("stumm"), stumm}};
    };
    einstellungen->setze(QStringLiteral("tonJeApp"),
                         QVariantMap{{QStringLiteral("test.stumm"), wahl(100, true)},
                                     {QStringLiteral("test.leise"), wahl(25, false)}});
    auto buch = std::make_shared<Regelbuch>(QString::fromStdString((ordner / "regeln.json").string()));
    Aufraeumung aufraeumung;
    auto ton = std::make_unique<Ton>(Tonsystem::system(pulse, buch), einstellungen, true, aufraeumung);

    // Full level of the test sine, from an app without a choice.
    const double voll = spitzeBeimStart(server, QStringLiteral("eins"), [&] {
        return server.spiele(QStringLiteral("eins"), {QStringLiteral("application.id=test.voll")});
    });
    ASSERT_GT(voll, 0.4);

    struct Fall {
        const char* app;
        double hoechstens; // of the full level
        double mindestens;
    };
    // −60 dB for the muted app; the lowered one plays at 80 % × 25 % of the sine, never above.
    const Fall faelle[] = {{"test.stumm", 0.001, 0.0}, {"test.leise", 0.2 * 1.05, 0.2 * 0.9}};
    for (int start = 0; start < 8; ++start) {
        for (const Fall& f : faelle) {
            SCOPED_TRACE(testing::Message() << f.app << ", start " << start);
            const double spitze = spitzeBeimStart(server, QStringLiteral("eins"), [&] {
                return server.spiele(QStringLiteral("eins"),
                                     {QStringLiteral("application.id=%1").arg(QLatin1String(f.app))});
            });
            std::cout << f.app << " start " << start << ": peak "
                      << 20 * std::log10(std::max(spitze, 1e-9) / voll) << " dB of full\n";
            EXPECT_LE(spitze, voll * f.hoechstens);
            EXPECT_GE(spitze, voll * f.mindestens);
        }
    }

    // The end gives back what the server stored before: the user's 80 % and no setting where none was.
    ton->beende();
    ton.reset();
    EXPECT_TRUE(test::warteBis([&] { return gespeicherte(*pulse) == vorher; }, 10000))
        << gespeicherte(*pulse).size() << " settings of the test's apps stored";
    EXPECT_TRUE(Dateischreiber::geteilt().leere());
    EXPECT_FALSE(QFile::exists(buch->datei()));
}

} // namespace
} // namespace zorvik
