#pragma once

// The settings file's write lock held by another holder (a second copy of the program, a sync tool), for as
// long as the object lives: every write of the file waits meanwhile, however long that is. The lock file
// is kept fresh, so the writers never take it for a stale one.

#include <QLockFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zorvik::test {

class Einstellungssperre {
public:
    explicit Einstellungssperre(const QString& einstellungsdatei)
        : sperre_(einstellungsdatei + QStringLiteral(".lock")),
          name_(einstellungsdatei + QStringLiteral(".lock")) {
        sperre_.setStaleLockTime(0);
        gehalten_ = sperre_.lock();
        if (gehalten_)
            frisch_ = std::thread([this] {
                std::unique_lock halt(m_);
                while (!ende_.wait_for(halt, std::chrono::seconds(1), [this] { return aus_; }))
                    ::utimensat(AT_FDCWD, name_.toLocal8Bit().constData(), nullptr, 0);
            });
    }
    ~Einstellungssperre() { hebeAuf(); }
    Einstellungssperre(const Einstellungssperre&) = delete;
    Einstellungssperre& operator=(const Einstellungssperre&) = delete;

    bool gehalten() const { return gehalten_; }

    void hebeAuf() {
        if (!gehalten_)
            return;
        {
            const std::lock_guard halt(m_);
            aus_ = true;
        }
        ende_.notify_all();
        frisch_.join();
        sperre_.unlock();
        gehalten_ = false;
    }

private:
    QLockFile sperre_;
    QString name_;
    bool gehalten_ = false;
    std::mutex m_;
    std::condition_variable ende_;
    bool aus_ = false;
    std::thread frisch_;
};

} // namespace zorvik::test
