// How soon the real zorvik applies the remembered per-app sound choices when it starts: a private PulseAudio
// server with two apps (one remembered at 79 %, one muted) on the bench's display. First the starts with
// both apps already playing (every fifth run is killed with its rules in place and the streams are set back
// to full, so the next start first undoes the killed run's rules), then the starts where the muted app begins
// 0–2 s after the program. The time runs from the program's start (or the late stream's appearance) until
// the server shows the rule on the stream; a rule that does not hold once an earlier run's rules are undone
// counts as missed.
//
//   zorvik_bench_ton_start [starts] [spaete]      (default 50 and 10)

#include "Heim.hpp"
#include "Tonserver.hpp"

#include "Ton/Pulse.hpp"
#include "Zorvik.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <pulse/volume.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;
using namespace zorvik;

namespace {

const QString radio = QStringLiteral("bench.radio");
const QString wecker = QStringLiteral("bench.wecker");
const std::uint32_t neunundsiebzig = pa_sw_volume_from_linear(0.79);

double msSeit(Uhr::time_point beginn) {
    return std::chrono::duration<double, std::milli>(Uhr::now() - beginn).count();
}

bool warte(const std::function<bool()>& bedingung, int ms) {
    QDeadlineTimer frist(ms);
    while (!bedingung()) {
        if (frist.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::usleep(500);
    }
    return true;
}

// Each app's stream (by application id): index and volume.
std::map<QString, std::pair<std::uint32_t, std::uint32_t>> stroeme(Pulse& pulse) {
    std::map<QString, std::pair<std::uint32_t, std::uint32_t>> werte;
    if (const auto liste = pulse.eingaenge())
        for (const PulseEingang& e : *liste)
            werte[e.eigenschaften.value(QStringLiteral("application.id"))] = {
                e.index, e.kanaele.empty() ? 0 : e.kanaele.front()};
    return werte;
}

bool angewandt(Pulse& pulse, const QString& app) {
    const auto s = stroeme(pulse);
    const auto it = s.find(app);
    return it != s.end() && it->second.second == (app == radio ? neunundsiebzig : 0u);
}

bool voll(Pulse& pulse) {
    const auto s = stroeme(pulse);
    return s.count(radio) && s.count(wecker) && s.at(radio).second == PA_VOLUME_NORM &&
           s.at(wecker).second == PA_VOLUME_NORM;
}

QStringList buchSchluessel(const QString& datei) {
    QFile f(datei);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object().keys();
}

QProcess* spiele(const QString& id) {
    auto* p = new QProcess;
    p->start(QStringLiteral("pacat"),
             {QStringLiteral("--playback"), QStringLiteral("--device=eins"),
              QStringLiteral("--property=application.id=%1").arg(id),
              QStringLiteral("--property=application.name=%1").arg(id), QStringLiteral("/dev/zero")});
    p->waitForStarted();
    return p;
}

void beendeSpieler(QProcess* p) {
    p->kill();
    p->waitForFinished();
    delete p;
}

void zeile(const char* was, std::vector<double> werte, int verfehlt) {
    std::sort(werte.begin(), werte.end());
    if (werte.empty()) {
        std::printf("%-40s none applied, %d missed\n", was, verfehlt);
        return;
    }
    std::printf("%-40s %8.0f %8.0f %8.0f %8.0f %6zu %6d\n", was, werte.front(), werte[werte.size() / 2],
                werte[std::min(werte.size() - 1, werte.size() * 95 / 100)], werte.back(), werte.size(),
                verfehlt);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const int spaete = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;
    const fs::path hier = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path programm = hier.parent_path() / "Sources/zorvik/zorvik";
    const QString serverOrdner = QString::fromStdString((hier / "ton-start-server").string());
    fs::remove_all(serverOrdner.toStdString());
    fs::create_directories(serverOrdner.toStdString());
    // The server first: its address goes into the environment the program starts with.
    bench::Tonserver server(serverOrdner, {QStringLiteral("module-stream-restore"),
                                           QStringLiteral("module-null-sink sink_name=eins")});
    if (!server.laeuft()) {
        std::fprintf(stderr, "pulseaudio does not start\n");
        return 1;
    }
    bench::Heim heim(hier / "ton-start-heim");
    {
        QSettings einstellungen(QString::fromStdString((heim.ordner() / ".config").string()) + u'/' +
                                    bundleKennung() + QStringLiteral(".ini"),
                                QSettings::IniFormat);
        const auto wahl = [](int wert, bool stumm) {
            return QVariantMap{{QStringLiteral("wert"), wert}, {QStringLiteral("stumm"), stumm}};
        };
        einstellungen.setValue(QStringLiteral("tonJeApp"),
                               QVariantMap{{radio, wahl(79, false)}, {wecker, wahl(100, true)}});
    }
    const QString buch = QString::fromStdString(
        (heim.ordner() / ".local/share" / bundleKennung().toStdString() / "ton-regeln.json").string());
    auto pulse = Pulse::verbinde();
    if (!warte([&] { return pulse->verbunden(); }, 20000)) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }
    QProcess* radioSpieler = spiele(radio);
    QProcess* weckerSpieler = spiele(wecker);
    if (!warte([&] { return voll(*pulse); }, 10000)) {
        std::fprintf(stderr, "the apps do not play\n");
        return 1;
    }

    int logFehlt = 0;
    const auto starte = [&](QProcess& zorvik) {
        zorvik.setProcessEnvironment(heim.umgebung());
        zorvik.setProcessChannelMode(QProcess::SeparateChannels);
        zorvik.start(QString::fromStdString(programm.string()), {});
        return zorvik.waitForStarted(10000);
    };
    const auto ende = [&](QProcess& zorvik, int signal) {
        const QString log = QString::fromUtf8(zorvik.readAllStandardError());
        ::kill(pid_t(zorvik.processId()), signal);
        zorvik.waitForFinished(30000);
        const QString alles = log + QString::fromUtf8(zorvik.readAllStandardError());
        if (alles.count(QStringLiteral("Tonregel angewandt")) < 2)
            ++logFehlt;
    };

    std::vector<double> zeiten;
    int verfehlt = 0;
    QStringList liegengelassen;
    for (int i = 0; i < starts; ++i) {
        QProcess zorvik;
        const auto beginn = Uhr::now();
        if (!starte(zorvik)) {
            std::fprintf(stderr, "%s does not start\n", programm.c_str());
            return 2;
        }
        const bool da = warte([&] { return angewandt(*pulse, radio) && angewandt(*pulse, wecker); }, 20000);
        const double ms = msSeit(beginn);
        // Only once a killed run's rules are undone does the state show whether this run's rules hold.
        warte(
            [&] {
                const QStringList jetzt = buchSchluessel(buch);
                return std::none_of(liegengelassen.begin(), liegengelassen.end(),
                                    [&](const QString& k) { return jetzt.contains(k); });
            },
            5000);
        warte([] { return false; }, 200);
        const bool haelt = angewandt(*pulse, radio) && angewandt(*pulse, wecker);
        if (da && haelt)
            zeiten.push_back(ms);
        else
            ++verfehlt;
        std::fprintf(stderr, "start %2d: %s after %.0f ms%s\n", i + 1, da && haelt ? "applied" : "MISSED", ms,
                     i % 5 == 4 ? " (killed)" : "");
        if (i % 5 == 4) {
            liegengelassen = buchSchluessel(buch);
            ::kill(pid_t(zorvik.processId()), SIGKILL);
            zorvik.waitForFinished(10000);
            // The streams back at full, as the killed run's record has them.
            for (const auto& [id, strom] : stroeme(*pulse))
                QProcess::execute(QStringLiteral("pactl"),
                                  {QStringLiteral("set-sink-input-volume"), QString::number(strom.first),
                                   QStringLiteral("100%")});
        } else {
            liegengelassen.clear();
            ende(zorvik, SIGTERM);
        }
        warte([&] { return voll(*pulse); }, 10000);
    }

    std::vector<double> spaetZeiten;
    int spaetVerfehlt = 0;
    for (int i = 0; i < spaete; ++i) {
        beendeSpieler(weckerSpieler);
        warte([&] { return !stroeme(*pulse).count(wecker); }, 10000);
        QProcess zorvik;
        if (!starte(zorvik))
            return 2;
        // 0 to 2 s after the program, spread evenly over the runs.
        warte([] { return false; }, spaete > 1 ? 2000 * i / (spaete - 1) : 0);
        weckerSpieler = spiele(wecker);
        warte([&] { return stroeme(*pulse).count(wecker) > 0; }, 10000);
        const auto beginn = Uhr::now();
        const bool da = warte([&] { return angewandt(*pulse, wecker); }, 20000);
        const double ms = msSeit(beginn);
        if (da && warte([&] { return angewandt(*pulse, radio); }, 20000))
            spaetZeiten.push_back(ms);
        else
            ++spaetVerfehlt;
        std::fprintf(stderr, "late %2d (+%d ms): %s after %.0f ms\n", i + 1,
                     2000 * i / std::max(1, spaete - 1), da ? "applied" : "MISSED", ms);
        ende(zorvik, SIGTERM);
        warte([&] { return voll(*pulse); }, 10000);
    }

    std::printf("%-40s %8s %8s %8s %8s %6s %6s   (ms)\n", "rules applied", "best", "median", "p95", "worst",
                "runs", "missed");
    zeile("start, both apps playing", zeiten, verfehlt);
    zeile("app starting 0-2 s after, from its stream", spaetZeiten, spaetVerfehlt);
    std::printf("runs whose log lacks a line per applied rule: %d\n", logFehlt);
    beendeSpieler(radioSpieler);
    beendeSpieler(weckerSpieler);
    return verfehlt + spaetVerfehlt > 0 ? 3 : 0;
}
