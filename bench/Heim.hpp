#pragma once

// What the benchmarks of the real zorvik share. A fresh home for it on the bench's display: HOME and the XDG
// folders inside a folder of the benchmark's own, set up as no first start (the tour would open and hold the
// folder automation back), and a tray of tint2 at the bottom. The tray stops and the folder goes with the
// object.

#include "Zorvik.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QThread>

#include <filesystem>
#include <utility>

namespace zorvik::bench {

class Heim {
public:
    explicit Heim(std::filesystem::path ordner) : ordner_(std::move(ordner)) {
        std::error_code fehler;
        std::filesystem::remove_all(ordner_, fehler);
        std::filesystem::create_directories(desktop());
        std::filesystem::create_directories(ordner_ / ".config");
        umgebung_ = QProcessEnvironment::systemEnvironment();
        const auto setze = [&](const char* name, const std::filesystem::path& p) {
            umgebung_.insert(QString::fromLatin1(name), QString::fromStdString(p.string()));
        };
        setze("HOME", ordner_);
        setze("XDG_CONFIG_HOME", ordner_ / ".config");
        setze("XDG_DATA_HOME", ordner_ / ".local/share");
        setze("XDG_CACHE_HOME", ordner_ / ".cache");
        setze("XDG_STATE_HOME", ordner_ / ".local/state");
        setze("XDG_DESKTOP_DIR", desktop());
        {
            QSettings einstellungen(QString::fromStdString((ordner_ / ".config").string()) + u'/' +
                                        bundleKennung() + QStringLiteral(".ini"),
                                    QSettings::IniFormat);
            einstellungen.setValue(QStringLiteral("rundgangGesehen"), true);
        }
        leiste_.setProcessEnvironment(umgebung_);
        leiste_.start(QStringLiteral("tint2"), {});
        QThread::sleep(2);
    }

    ~Heim() {
        leiste_.terminate();
        if (!leiste_.waitForFinished(3000)) {
            leiste_.kill();
            leiste_.waitForFinished(3000);
        }
        std::error_code fehler;
        std::filesystem::remove_all(ordner_, fehler);
    }

    Heim(const Heim&) = delete;
    Heim& operator=(const Heim&) = delete;

    const std::filesystem::path& ordner() const { return ordner_; }
    std::filesystem::path desktop() const { return ordner_ / "Desktop"; }
    // For the program's runs; a caller may add its own variables (log rules).
    QProcessEnvironment& umgebung() { return umgebung_; }

private:
    std::filesystem::path ordner_;
    QProcessEnvironment umgebung_;
    QProcess leiste_;
};

// The program's children (the encoder programs) that still run. Each thread lists its own children, and
// the encoders are started by worker threads.
inline bool hatKinder(qint64 pid) {
    const QDir aufgaben(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : aufgaben.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile kinder(aufgaben.filePath(tid + QStringLiteral("/children")));
        if (kinder.open(QIODevice::ReadOnly) && !kinder.readAll().trimmed().isEmpty())
            return true;
    }
    return false;
}

} // namespace zorvik::bench
