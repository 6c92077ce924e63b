// How long the main thread stands still in the sound model while the sound server hangs: a private
// PulseAudio server with one app playing is stopped with SIGSTOP, then every call the Ton tab and the
// start make is timed on the main thread, and a 10 ms timer shows how late the event loop runs.

#include "Messen.hpp"
#include "Tonserver.hpp"

#include "Shell/Aufraeumung.hpp"
#include "Shell/Ablage.hpp"
#include "Ton/Pulse.hpp"
#include "Ton/Regelbuch.hpp"
#include "Ton/Ton.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>

using namespace zorvik;
using bench::Uhr;

namespace {

double millisekunden(const std::function<void()>& schritt) {
    const auto beginn = Uhr::now();
    schritt();
    return bench::sekundenSeit(beginn) * 1000;
}

bool warte(const std::function<bool()>& bedingung, int ms = 10000) {
    QDeadlineTimer frist(ms);
    while (!bedingung()) {
        if (frist.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir ordner;
    bench::Tonserver server(ordner.path(), {QStringLiteral("module-stream-restore"),
                                            QStringLiteral("module-null-sink sink_name=eins"),
                                            QStringLiteral("module-null-sink sink_name=zwei")});
    if (!server.laeuft()) {
        std::fprintf(stderr, "pulseaudio startet nicht\n");
        return 1;
    }
    QThread::msleep(300);
    QProcess spieler;
    spieler.start(QStringLiteral("pacat"),
                  {QStringLiteral("--playback"), QStringLiteral("--device=eins"),
                   QStringLiteral("--property=application.id=bench.app"), QStringLiteral("/dev/zero")});

    const auto startZeit = Uhr::now();
    auto pulse = Pulse::verbinde();
    const double start = bench::sekundenSeit(startZeit) * 1000;
    if (!warte([&] { return pulse->verbunden(); }, 20000)) {
        std::fprintf(stderr, "keine Verbindung\n");
        return 1;
    }
    auto einstellungen = std::make_shared<Einstellungen>(ordner.path() + QStringLiteral("/einstellungen"));
    auto buch = std::make_shared<Regelbuch>(ordner.path() + QStringLiteral("/regeln.json"));
    Aufraeumung aufraeumung;
    auto ton = std::make_unique<Ton>(Tonsystem::system(pulse, buch), einstellungen, true, aufraeumung);
    if (!warte([&] { return !ton->apps().empty(); })) {
        std::fprintf(stderr, "keine App\n");
        return 1;
    }
    const QString schluessel = ton->apps().front().quelle.schluessel;
    const std::uint32_t geraet = ton->geraete().front().id;

    ::kill(server.pid(), SIGSTOP);
    std::printf("%-44s %10s\n", "Schritt auf dem Hauptfaden", "ms");
    std::printf("%-44s %10.2f\n", "Verbindung beginnen (laufender Server)", start);
    const std::pair<const char*, std::function<void()>> schritte[] = {
        {"Verbindung beginnen", [] { auto p = Pulse::verbinde(); }},
        {"Geräte lesen (aktualisiere)", [&] { ton->aktualisiere(); }},
        {"Apps lesen (aktualisiereApps)", [&] { ton->aktualisiereApps(); }},
        {"Reiter geöffnet", [&] { ton->reiterGeoeffnet(); }},
        {"App-Lautstärke 40", [&] { ton->setzeWert(schluessel, 40); }},
        {"App stumm", [&] { ton->schalteStumm(schluessel); }},
        {"App auf Gerät zwei", [&] { ton->waehleGeraet(schluessel, QStringLiteral("zwei")); }},
        {"App zurück auf Standard",
         [&] {
             ton->waehleGeraet(schluessel, std::nullopt);
             ton->schalteStumm(schluessel);
             ton->setzeWert(schluessel, 100);
         }},
        {"Geräte-Lautstärke", [&] { ton->setzeLautstaerke(geraet, 0.5f); }},
        {"Standardgerät wählen", [&] { ton->waehleStandard(geraet); }},
    };
    double schlimmster = 0;
    for (const auto& [was, schritt] : schritte) {
        const double ms = millisekunden(schritt);
        schlimmster = std::max(schlimmster, ms);
        std::printf("%-44s %10.2f\n", was, ms);
    }
    // How late a 10 ms timer fires meanwhile, over 2 s of a hanging server.
    double verspaetung = 0;
    auto zuletzt = Uhr::now();
    QTimer takt;
    takt.setInterval(10);
    QObject::connect(&takt, &QTimer::timeout, [&] {
        verspaetung = std::max(verspaetung, bench::sekundenSeit(zuletzt) * 1000 - 10);
        zuletzt = Uhr::now();
        ton->aktualisiere();
    });
    takt.start();
    warte([] { return false; }, 2000);
    takt.stop();
    std::printf("%-44s %10.2f\n", "Größte Verspätung eines 10-ms-Takts", verspaetung);
    std::printf("%-44s %10.2f\n", "Längster Schritt", schlimmster);
    // At quit the program waits a bounded time, once, for what it sent: the model and then the
    // connection, as the program ends them.
    std::printf("%-44s %10.2f\n", "Beenden (Modell und Verbindung)", millisekunden([&] {
                    ton->beende();
                    ton.reset();
                    pulse.reset();
                }));
    ::kill(server.pid(), SIGCONT);

    // The same with the server gone: an app under a rule, then the server ends, then the quit.
    pulse = Pulse::verbinde();
    if (!warte([&] { return pulse->verbunden(); }, 20000)) {
        std::fprintf(stderr, "keine Verbindung\n");
        return 1;
    }
    ton = std::make_unique<Ton>(Tonsystem::system(pulse, buch), einstellungen, true, aufraeumung);
    warte([&] { return !ton->apps().empty(); });
    ton->setzeWert(schluessel, 40);
    pulse->leere(std::chrono::milliseconds(2000));
    ::kill(server.pid(), SIGTERM);
    warte([&] { return !pulse->verbunden(); });
    std::printf("%-44s %10.2f\n", "Beenden ohne Server", millisekunden([&] {
                    ton->beende();
                    ton.reset();
                    pulse.reset();
                }));
    spieler.kill();
    spieler.waitForFinished();
    return 0;
}
