#pragma once

// Reports changes of the mounted file systems (a disk plugged in, a share mounted), so that work on a
// volume that was away can be picked up again. The kernel flags /proc/self/mountinfo on every change;
// the mount points that came or went are found by comparing the table with the one read before.

#include <QObject>
#include <QStringList>

#include <filesystem>
#include <vector>

class QSocketNotifier;

namespace zorvik {

class Einhaengen : public QObject {
    Q_OBJECT
public:
    explicit Einhaengen(QObject* eltern = nullptr);
    ~Einhaengen() override;

    // The process-wide instance, made on the main thread on first use.
    static Einhaengen* standard();

    // The mount points of a mount table in the format of /proc/self/mountinfo, escapes resolved.
    static QStringList punkte(const QByteArray& tabelle);
    // Whether a change of these mount points may concern these paths: one of them lies at or below a
    // point. No points (not known which) concern everything.
    static bool betrifft(const QStringList& punkte, const std::vector<std::filesystem::path>& orte);

signals:
    // `punkte`: the mount points that came or went; empty when that is not known.
    void geaendert(const QStringList& punkte);

private:
    void gemeldet();

    int fd_ = -1;
    QSocketNotifier* melder_ = nullptr;
    QStringList bekannt_;
};

} // namespace zorvik
