#pragma once

// A session on a real journal and a folder Trash in a test folder, whose file work is either the real core
// or fakes that stop at gates the test opens. Waiting runs the event loop until a condition holds; worker
// threads wake it by posting an empty event, so nothing sleeps.

#include "Shell/Ablage.hpp"
#include "Sitzung/Einhaengen.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Sitzung/Tageswechsel.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"
#include "Video/Videosteuerung.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zorvik::test {

inline void wecke() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

// Runs the event loop until `bedingung` holds; false after a generous deadline (a hung test fails, it
// does not block the suite).
template <class F> bool warteBis(F&& bedingung, int sekunden = 60) {
    const QDeadlineTimer frist(sekunden * 1000);
    while (!bedingung()) {
        if (frist.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 200);
    }
    return true;
}

// Gates the fake work stops at, by file name; the work that began, in order.
class Tore {
public:
    void beginne(const std::string& name) {
        {
            std::lock_guard lock(m_);
            begonnen_.push_back(name);
        }
        wecke();
    }
    void warte(const std::string& name) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return offen_.count(name) > 0 || alleOffen_; });
    }
    void oeffne(const std::string& name) {
        std::lock_guard lock(m_);
        offen_.insert(name);
        cv_.notify_all();
    }
    void oeffneAlle() {
        std::lock_guard lock(m_);
        alleOffen_ = true;
        cv_.notify_all();
    }
    std::vector<std::string> begonnen() const {
        std::lock_guard lock(m_);
        return begonnen_;
    }
    bool hatBegonnen(const std::string& name) const {
        const auto b = begonnen();
        return std::find(b.begin(), b.end(), name) != b.end();
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::set<std::string> offen_;
    bool alleOffen_ = false;
    std::vector<std::string> begonnen_;
};

struct Reihenaufbau {
    Testordner ordner;
    Ablage ablage{ordner / "lauf"};
    Tageswechsel wechsel;
    Einhaengen einhaengen;
    std::vector<Meldung> meldungen;

    Sitzung::Ersetze ersetze{};
    Sitzung::ErsetzeVideo ersetzeVideo{};
    std::function<QDateTime()> jetzt{};
    std::function<bool(const Sitzung::Zwischenablage&)> zwischenablage{};

    std::unique_ptr<Sitzung> sitzung() {
        Sitzung::Aufbau aufbau;
        aufbau.einstellungen = ablage.einstellungen;
        aufbau.journal = ablage.journal;
        aufbau.papierkorb = ablage.papierkorb;
        aufbau.jetzt = jetzt;
        aufbau.zwischenablage = zwischenablage;
        aufbau.tageswechsel = &wechsel;
        aufbau.einhaengen = &einhaengen;
        aufbau.schreibtisch = ordner / "home/Desktop";
        aufbau.ersetze = ersetze;
        aufbau.ersetzeVideo = ersetzeVideo;
        auto s = std::make_unique<Sitzung>(std::move(aufbau));
        s->melde = [this](const Meldung& m) { meldungen.push_back(m); };
        return s;
    }

    // A session whose first journal reload has finished.
    std::unique_ptr<Sitzung> bereiteSitzung() {
        auto s = sitzung();
        EXPECT_TRUE(warteBis([&] { return !s->bereit() || s->bereit()->fertig(); }));
        return s;
    }

    Pfad datei(const std::string& name, const QByteArray& inhalt = QByteArray(64, 'x')) {
        return ordner.schreibe("eingang/" + name, inhalt);
    }

    Pfad papierkorbOrdner() const { return ordner / "lauf" / "Papierkorb"; }

    template <class M> std::vector<M> alle() const {
        std::vector<M> aus;
        for (const auto& m : meldungen)
            if (const auto* x = std::get_if<M>(&m))
                aus.push_back(*x);
        return aus;
    }
};

// The session's work is done: no lane, no batch.
inline bool ruhig(const Sitzung& s) {
    return !s.arbeitet() && !s.stapel();
}

inline std::optional<Eintrag> nachDatei(const Sitzung& s, const Pfad& datei) {
    for (const auto& e : s.alle())
        if (e.datei == datei)
            return e;
    return std::nullopt;
}

} // namespace zorvik::test
