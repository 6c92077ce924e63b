#pragma once

// The resident memory of a running program together with all its children, sampled while it works.

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace zorvik::test {

// A number of kB from a /proc status line such as "VmRSS:   1234 kB".
inline std::int64_t statusWert(qint64 pid, const char* schluessel) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& zeile : f.readAll().split('\n'))
        if (zeile.startsWith(schluessel))
            return zeile.mid(qsizetype(std::strlen(schluessel))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

inline std::vector<qint64> kinder(qint64 pid) {
    std::vector<qint64> liste;
    for (const QString& faden :
         QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(faden));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& k : f.readAll().split(' '))
                if (const qint64 kind = k.trimmed().toLongLong(); kind > 0) {
                    liste.push_back(kind);
                    for (const qint64 enkel : kinder(kind))
                        liste.push_back(enkel);
                }
    }
    return liste;
}

// The largest resident size of the program and all its children together, sampled every few milliseconds.
class Speicherspitze {
public:
    explicit Speicherspitze(qint64 pid)
        : faden_([this, pid] {
              while (!ende_) {
                  std::int64_t summe = statusWert(pid, "VmRSS:");
                  for (const qint64 kind : kinder(pid))
                      summe += statusWert(kind, "VmRSS:");
                  spitze_ = std::max(spitze_.load(), summe * 1024);
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~Speicherspitze() {
        ende_ = true;
        faden_.join();
    }
    std::int64_t bytes() const { return spitze_; }

private:
    std::atomic<bool> ende_{false};
    std::atomic<std::int64_t> spitze_{0};
    std::thread faden_;
};

} // namespace zorvik::test
