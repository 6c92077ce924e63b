/*
 * Starts the server and blocks in the constructor until its socket file exists or ten seconds have
 * passed. Only then does PULSE_SERVER point this process, and children it starts later, to that
 * socket. Callers check `laeuft()` before they use the server; the destructor ends it.
 */
#pragma once

// A private PulseAudio server for a benchmark: its own runtime folder, off the session bus (the desktop's
// own server holds its name there), reached through PULSE_SERVER once its socket is there.

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <sys/types.h>

namespace zorvik::bench {

class Tonserver {
public:
    // `module`: the --load lines beside the native protocol on a socket in `ordner`.
    Tonserver(const QString& ordner, const QStringList& module) {
        const QString socket = ordner + QStringLiteral("/native");
        QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
        umgebung.insert(QStringLiteral("HOME"), ordner);
        umgebung.insert(QStringLiteral("XDG_RUNTIME_DIR"), ordner);
        umgebung.insert(QStringLiteral("PULSE_RUNTIME_PATH"), ordner + QStringLiteral("/pulse"));
        umgebung.remove(QStringLiteral("PULSE_SERVER"));
        umgebung.remove(QStringLiteral("DISPLAY"));
        const QString keinBus = QStringLiteral("unix:path=%1/kein-bus").arg(ordner);
        umgebung.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keinBus);
        umgebung.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), keinBus);
        // Staying in the foreground keeps the server this object's child, so `pid()` and the
        // destructor reach the right process. `-n` skips the default script, leaving only the
        // modules loaded below, and the idle time of -1 keeps it up without clients.
        QStringList argumente{QStringLiteral("--daemonize=no"),       QStringLiteral("--exit-idle-time=-1"),
                              QStringLiteral("--system=false"),       QStringLiteral("--log-target=stderr"),
                              QStringLiteral("--use-pid-file=false"), QStringLiteral("-n")};
        for (const QString& m : module)
            argumente << QStringLiteral("--load=") + m;
        // Loaded last, so the caller's sinks and sources come before the socket that the
        // constructor waits for.
        argumente
            << QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket);
        prozess_.setProcessEnvironment(umgebung);
        prozess_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        prozess_.start(QStringLiteral("pulseaudio"), argumente);
        if (!prozess_.waitForStarted())
            return;
        const QDeadlineTimer frist(10000);
        // Looks every 20 ms, at most about 500 times.
        while (!QFileInfo::exists(socket) && !frist.hasExpired())
            QThread::msleep(20);
        bereit_ = QFileInfo::exists(socket);
        if (bereit_)
            qputenv("PULSE_SERVER", QStringLiteral("unix:%1").arg(socket).toUtf8());
    }
    ~Tonserver() {
        prozess_.terminate();
        prozess_.waitForFinished();
    }
    Tonserver(const Tonserver&) = delete;
    Tonserver& operator=(const Tonserver&) = delete;

    // Settled once in the constructor; it does not follow the process afterwards.
    bool laeuft() const { return bereit_; }
    // 0 when no process runs, and `kill` with 0 would signal the caller's own process group.
    pid_t pid() const { return pid_t(prozess_.processId()); }

private:
    QProcess prozess_;
    bool bereit_ = false;
};

} // namespace zorvik::bench
