// The quit waits for every pool of the process within one bound: the app's own pools, a pool someone else
// owns while it is registered, and Qt's global pool that QtConcurrent uses. Queued work is dropped or run
// as its pool says.

#include "Werkzeug/Arbeiter.hpp"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace zorvik;
using namespace std::chrono_literals;

namespace {

// Work that runs until the test lets it go; let go at the latest when the test ends.
class Riegel {
public:
    ~Riegel() { oeffne(); }
    void oeffne() {
        {
            const std::lock_guard halt(sperre_);
            offen_ = true;
        }
        wecker_.notify_all();
    }
    std::function<void()> arbeit() {
        return [this] {
            std::unique_lock halt(sperre_);
            wecker_.wait(halt, [this] { return offen_; });
        };
    }

private:
    std::mutex sperre_;
    std::condition_variable wecker_;
    bool offen_ = false;
};

std::chrono::steady_clock::time_point in(std::chrono::milliseconds dauer) {
    return std::chrono::steady_clock::now() + dauer;
}

} // namespace

TEST(Arbeiter, WartendeArbeitWirdVerworfenOderAbgearbeitet) {
    for (const auto amEnde : {Arbeiter::AmEnde::verwerfen, Arbeiter::AmEnde::abarbeiten}) {
        const bool abarbeiten = amEnde == Arbeiter::AmEnde::abarbeiten;
        SCOPED_TRACE(abarbeiten ? "abarbeiten" : "verwerfen");
        QThreadPool& pool = Arbeiter::eigenerPool(1, amEnde);
        Riegel riegel;
        std::atomic<bool> gelaufen{false};
        pool.start(riegel.arbeit());
        pool.start([&gelaufen] { gelaufen = true; });
        // The bound is over at once: the running piece is still held, so the wait gives up.
        EXPECT_FALSE(Arbeiter::warteAufAlle(in(0ms)));
        riegel.oeffne();
        EXPECT_TRUE(Arbeiter::warteAufAlle(in(20s)));
        EXPECT_EQ(gelaufen, abarbeiten);
    }
}

// A thumbnail may still be in the making at quit: the bound does not wait for it, its queue goes, and the
// process learns that something still runs, so it ends without tearing down under it.
TEST(Arbeiter, LiegengelassenesHaeltDieFristNichtAuf) {
    QThreadPool& pool = Arbeiter::eigenerPool(1, Arbeiter::AmEnde::liegenlassen);
    Riegel riegel;
    std::atomic<bool> gelaufen{false};
    pool.start(riegel.arbeit());
    pool.start([&gelaufen] { gelaufen = true; });
    EXPECT_TRUE(Arbeiter::warteAufAlle(in(50ms)));
    EXPECT_TRUE(Arbeiter::liegengelassenesLaeuft());
    riegel.oeffne();
    Arbeiter::warteAufAlle();
    EXPECT_FALSE(Arbeiter::liegengelassenesLaeuft());
    EXPECT_FALSE(gelaufen);
}

TEST(Arbeiter, QtsGlobalerPoolGehoertZurFrist) {
    Riegel riegel;
    QThreadPool::globalInstance()->start(riegel.arbeit());
    EXPECT_FALSE(Arbeiter::warteAufAlle(in(50ms)));
    riegel.oeffne();
    EXPECT_TRUE(Arbeiter::warteAufAlle(in(20s)));
}

TEST(Arbeiter, FremderPoolGehoertZurFristBisErFreigegebenIst) {
    QThreadPool pool;
    Arbeiter::nimmAuf(pool);
    Riegel riegel;
    pool.start(riegel.arbeit());
    EXPECT_FALSE(Arbeiter::warteAufAlle(in(50ms)));
    Arbeiter::gibFrei(pool);
    EXPECT_TRUE(Arbeiter::warteAufAlle(in(50ms)));
    riegel.oeffne();
    pool.waitForDone();
}
