/*
 * Swaps the process's log sink for one that collects category and text under a lock, and puts the
 * former sink back at the end.
 */
#pragma once

// Catches what the app logs while it lives, in place of journald.

#include "Shell/Protokoll.hpp"

#include <QList>
#include <QString>

#include <mutex>
#include <utility>

namespace zorvik::test {

class Mitschnitt {
public:
    Mitschnitt() {
        alt_ = Protokoll::setzeSenke([this](const QString& kategorie, const QString& text) {
            std::lock_guard lock(sperre_);
            zeilen_.append({kategorie, text});
        });
    }
    ~Mitschnitt() { Protokoll::setzeSenke(alt_); }
    // The installed sink holds this object's address, and a copy would restore alt_ a second time.
    Mitschnitt(const Mitschnitt&) = delete;
    Mitschnitt& operator=(const Mitschnitt&) = delete;

    // Returns a copy, so callers can walk it while logging goes on.
    QList<std::pair<QString, QString>> zeilen() const {
        std::lock_guard lock(sperre_);
        return zeilen_;
    }

private:
    Protokoll::Senke alt_;
    mutable std::mutex sperre_;
    QList<std::pair<QString, QString>> zeilen_;
};

} // namespace zorvik::test
