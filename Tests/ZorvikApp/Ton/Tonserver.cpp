/*
 * Runs a real `pulseaudio` process inside a temporary folder and works it through `pactl`,
 * `paplay` and `parec`. The constructor notes the old `PULSE_SERVER` and `starte()` points it at
 * the new socket, which the child processes inherit; the destructor ends the players, then the
 * server, and puts the variable back last. As the server works on its own time, starting it and
 * starting or ending a player poll its lists until the change shows or a deadline passes.
 */
#include "Tonserver.hpp"
#include "Frist.hpp"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace zorvik::test {

Tonserver::Tonserver(const QStringList& senken)
    : ordner_(QStringLiteral("/tmp/zorvik-ton-XXXXXX")), senken_(senken) {
    // Has to come before `starte()`, which overwrites the variable.
    vorher_ = qgetenv("PULSE_SERVER");
    starte();
}

// Also serves a restart after `stoppe()`. The folder stays the same, so the socket path does too
// and the restore modules find what they saved, while the null sinks are made anew.
void Tonserver::starte() {
    const QStringList& senken = senken_;
    const QString socket = ordner_.path() + QStringLiteral("/native");
    // Staying in the foreground keeps the child process the server itself, so its process id and
    // the signals sent to it hit the right one. The idle time of -1 stops it from ending when no
    // client is connected, and `-n` skips the default script, so the modules loaded are those
    // named here.
    QStringList argumente{QStringLiteral("--daemonize=no"),
                          QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--system=false"),
                          QStringLiteral("--use-pid-file=false"),
                          QStringLiteral("-n"),
                          QStringLiteral("--log-target=stderr")};
    // As desktops run it: devices, streams and the default device keep their settings across starts.
    argumente << QStringLiteral("--load=module-device-restore")
              << QStringLiteral("--load=module-stream-restore");
    for (const QString& senke : senken)
        argumente << QStringLiteral(
                         "--load=module-null-sink sink_name=%1 sink_properties=device.description=%2")
                         .arg(senke, senke.left(1).toUpper() + senke.mid(1));
    argumente << QStringLiteral("--load=module-default-device-restore");
    argumente << QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket);
    QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
    umgebung.insert(QStringLiteral("HOME"), ordner_.path());
    umgebung.insert(QStringLiteral("XDG_RUNTIME_DIR"), ordner_.path() + QStringLiteral("/run"));
    umgebung.insert(QStringLiteral("XDG_CONFIG_HOME"), ordner_.path() + QStringLiteral("/config"));
    umgebung.insert(QStringLiteral("PULSE_RUNTIME_PATH"), ordner_.path() + QStringLiteral("/run/pulse"));
    // On a restart the test's own environment already names this server's socket, and the server
    // should not see itself as the one to connect to.
    umgebung.remove(QStringLiteral("PULSE_SERVER"));
    umgebung.remove(QStringLiteral("DISPLAY"));
    // Off the session bus: the desktop's own server holds its name there already.
    const QString keinBus = QStringLiteral("unix:path=%1/kein-bus").arg(ordner_.path());
    umgebung.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keinBus);
    umgebung.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), keinBus);
    // A killed server leaves its socket file behind, and the wait below would take it for the new
    // one.
    QFile::remove(socket);
    server_ = std::make_unique<QProcess>();
    server_->setProcessEnvironment(umgebung);
    server_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_->start(QStringLiteral("pulseaudio"), argumente);
    if (!server_->waitForStarted())
        throw std::runtime_error("pulseaudio startet nicht");
    // One deadline for both waits: time spent on the socket is no longer there for the sinks.
    QDeadlineTimer frist(grosszuegig(std::chrono::seconds(10)).count());
    while (!QFileInfo::exists(socket) && !frist.hasExpired())
        QThread::msleep(20);
    // Only once: a restart finds the same address set, and the environment is not written while a
    // connection's loop thread may read it.
    if (const QByteArray adresse = QStringLiteral("unix:%1").arg(socket).toUtf8();
        qgetenv("PULSE_SERVER") != adresse)
        qputenv("PULSE_SERVER", adresse);
    // The socket exists a moment before the modules are all loaded.
    while (!pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
                .contains(senken.last()) &&
           !frist.hasExpired())
        QThread::msleep(20);
    // Set by hand on each start, so the first sink is the default even if the restore module
    // brought back another.
    if (!senken.isEmpty())
        pactl({QStringLiteral("set-default-sink"), senken.first()});
}

Tonserver::~Tonserver() {
    for (auto& p : spieler_) {
        p->kill();
        p->waitForFinished();
    }
    stoppe();
    // Null means the variable was not set at all, so it is removed again and not left behind
    // empty.
    if (vorher_.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", vorher_);
}

bool Tonserver::laeuft() const {
    return server_ && server_->state() == QProcess::Running;
}

void Tonserver::halteAn(bool an) {
    // A stopped process still counts as running for `QProcess`, so the call with `false` gets
    // through and wakes it.
    if (laeuft())
        ::kill(pid_t(server_->processId()), an ? SIGSTOP : SIGCONT);
}

void Tonserver::stoppe(bool hart) {
    if (!laeuft())
        return;
    if (hart) {
        server_->kill();
        server_->waitForFinished();
        return;
    }
    // A server held by `halteAn(true)` can't act on SIGTERM, so it runs into the 5 s limit and is
    // killed.
    server_->terminate();
    if (!server_->waitForFinished(5000)) {
        server_->kill();
        server_->waitForFinished();
    }
}

QString Tonserver::pactl(const QStringList& argumente) const {
    QProcess p;
    // Read by tests: in one language whatever the session's.
    QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
    umgebung.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(umgebung);
    p.start(QStringLiteral("pactl"), argumente);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QJsonArray Tonserver::liste(const QString& art) const {
    // Output that is no JSON, such as none at all, gives an empty array.
    return QJsonDocument::fromJson(
               pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), art}).toUtf8())
        .array();
}

QString Tonserver::sinus() {
    // The file is made on the first call and shared by all players after that.
    if (!sinus_.isEmpty())
        return sinus_;
    // 60 s of a 440 Hz sine, mono, 16 bit at 22050 Hz: longer than any test plays.
    const int rate = 22050;
    const int anzahl = rate * 60;
    QByteArray daten(anzahl * 2, Qt::Uninitialized);
    for (int i = 0; i < anzahl; ++i) {
        // The peak is half of full scale, which gives an RMS of 0.5 / √2, about 0.354: the value
        // of `sinuspegel`.
        const auto wert = qint16(std::lround(0.5 * 32767 * std::sin(2 * M_PI * 440 * i / rate)));
        // Low byte first, as WAV wants it, whatever the byte order of the machine.
        daten[2 * i] = char(wert & 0xFF);
        daten[2 * i + 1] = char((wert >> 8) & 0xFF);
    }
    sinus_ = ordner_.path() + QStringLiteral("/sinus.wav");
    QFile f(sinus_);
    f.open(QIODevice::WriteOnly);
    QDataStream s(&f);
    s.setByteOrder(QDataStream::LittleEndian);
    f.write("RIFF");
    // The size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk, 8 for
    // the data header, together 36, and the samples, here 22050 * 60 * 2 = 2646000 bytes.
    s << quint32(36 + daten.size());
    f.write("WAVEfmt ");
    // Format chunk of 16 bytes: PCM, one channel, the rate, 44100 bytes per second, 2 bytes per
    // frame, 16 bits per sample.
    s << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2)
      << quint16(16);
    f.write("data");
    s << quint32(daten.size());
    f.write(daten);
    return sinus_;
}

QProcess* Tonserver::spiele(const QString& senke, const QStringList& eigenschaften) {
    const QString vorher =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    // The short list has one line per stream, so the new stream shows as a higher count. This
    // holds as long as no other stream ends meanwhile.
    const int anzahl = vorher.count(u'\n');
    QStringList argumente;
    if (!senke.isEmpty())
        argumente << QStringLiteral("--device=%1").arg(senke);
    for (const QString& e : eigenschaften)
        argumente << QStringLiteral("--property=%1").arg(e);
    argumente << sinus();
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start(QStringLiteral("paplay"), argumente);
    p->waitForStarted();
    QDeadlineTimer frist(grosszuegig(std::chrono::seconds(10)).count());
    while (pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
                   .count(u'\n') <= anzahl &&
           !frist.hasExpired())
        QThread::msleep(20);
    spieler_.push_back(std::move(p));
    return spieler_.back().get();
}

void Tonserver::beende(QProcess* spieler) {
    // Counted before the kill, so the wait can end as soon as there is one stream fewer. The
    // process object stays in `spieler_`, so the caller's pointer remains valid until the server
    // object goes.
    const QString vorher =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    spieler->kill();
    spieler->waitForFinished();
    QDeadlineTimer frist(grosszuegig(std::chrono::seconds(10)).count());
    while (pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
                   .count(u'\n') >= vorher.count(u'\n') &&
           !frist.hasExpired())
        QThread::msleep(20);
}

double Tonserver::pegel(const QString& senke, int ms, int vorlauf) {
    QThread::msleep(std::uint32_t(vorlauf));
    const int rate = 44100;
    QProcess p;
    p.start(QStringLiteral("parec"),
            {QStringLiteral("--device=%1.monitor").arg(senke), QStringLiteral("--format=float32le"),
             QStringLiteral("--channels=1"), QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--raw"),
             QStringLiteral("--latency-msec=20")});
    p.waitForStarted();
    // The first 100 ms may still hold what the sink played before.
    const qint64 verwerfen = qint64(rate) / 10 * 4;
    // Four bytes per float sample: 100 ms to drop are 4410 * 4 = 17640 bytes, and for 400 ms
    // another 70560 follow, 88200 in all.
    const qint64 noetig = verwerfen + qint64(rate) * ms / 1000 * 4;
    QByteArray daten;
    QDeadlineTimer frist(ms + 8000);
    while (daten.size() < noetig && !frist.hasExpired()) {
        p.waitForReadyRead(100);
        daten += p.readAllStandardOutput();
    }
    // `parec` records until it is stopped.
    p.kill();
    p.waitForFinished();
    // Too little sound came before the deadline. A level can't be negative, so -1 is not mistaken
    // for silence.
    if (daten.size() < noetig)
        return -1;
    const auto* proben = reinterpret_cast<const float*>(daten.constData() + verwerfen);
    const qint64 n = (noetig - verwerfen) / 4;
    // Root of the mean square over exactly `ms` of sound; bytes read beyond `noetig` are left out.
    double summe = 0;
    for (qint64 i = 0; i < n; ++i)
        summe += double(proben[i]) * proben[i];
    return std::sqrt(summe / double(n));
}

} // namespace zorvik::test
