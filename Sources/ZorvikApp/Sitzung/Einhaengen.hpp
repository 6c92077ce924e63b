#pragma once

// Reports changes of the mounted file systems (a disk plugged in, a share mounted), so that work on a
// volume that was away can be picked up again. The kernel flags /proc/self/mountinfo on every change.

#include <QObject>

class QSocketNotifier;

namespace zorvik {

class Einhaengen : public QObject {
    Q_OBJECT
public:
    explicit Einhaengen(QObject* eltern = nullptr);
    ~Einhaengen() override;

    // The process-wide instance, made on the main thread on first use.
    static Einhaengen* standard();

signals:
    void geaendert();

private:
    void gemeldet();

    int fd_ = -1;
    QSocketNotifier* melder_ = nullptr;
};

} // namespace zorvik
