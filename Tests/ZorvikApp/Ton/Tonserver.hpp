#pragma once

// A private PulseAudio server for one test, run as desktops run it (with the modules that remember
// stream, device and default-device settings), with null sinks as output devices, paplay as the apps
// and parec on a sink's monitor as the ear. The test process and its children talk to it through
// PULSE_SERVER, so nothing reaches the desktop's own server.

#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace zorvik::test {

class Tonserver {
public:
    // Starts the server with one null sink per name (the first is the default device).
    explicit Tonserver(const QStringList& senken = {QStringLiteral("eins"), QStringLiteral("zwei")});
    ~Tonserver();
    Tonserver(const Tonserver&) = delete;
    Tonserver& operator=(const Tonserver&) = delete;

    bool laeuft() const;
    // Ends the server with SIGTERM (it saves what it remembers) or, when `hart`, with SIGKILL.
    void stoppe(bool hart = false);
    // Holds the server still (SIGSTOP) or lets it go on (SIGCONT).
    void halteAn(bool an);
    // Starts it again on the same socket, with fresh devices.
    void starte();
    QString ordner() const { return ordner_.path(); }

    // Plays a long sine (amplitude 0.5) on `senke` (empty: where the server puts it) with the given
    // stream properties ("key=value"); returns once the server lists the stream.
    QProcess* spiele(const QString& senke, const QStringList& eigenschaften);
    // Ends a player and returns once its stream is gone.
    void beende(QProcess* spieler);
    // The RMS level heard on a sink's monitor over `ms`, after letting `vorlauf` ms pass.
    double pegel(const QString& senke, int ms = 400, int vorlauf = 250);
    // Output of a pactl command against this server.
    QString pactl(const QStringList& argumente) const;
    // What `pactl list <art>` lists ("clients", "sink-inputs"), as JSON records.
    QJsonArray liste(const QString& art) const;

    static constexpr double sinuspegel = 0.5 / 1.4142135623730951;

private:
    QString sinus();
    QTemporaryDir ordner_;
    QStringList senken_;
    std::unique_ptr<QProcess> server_;
    std::vector<std::unique_ptr<QProcess>> spieler_;
    QString sinus_;
    QByteArray vorher_;
};

} // namespace zorvik::test
