#include "Werkzeug/Arbeiter.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zorvik::Arbeiter {

namespace {

struct Pools {
    std::mutex sperre;
    std::vector<QThreadPool*> liste;
};

// Never destroyed: a pool may be asked for while the statics tear down.
Pools& pools() {
    static auto* p = new Pools;
    return *p;
}

std::vector<QThreadPool*> alle() {
    auto& p = pools();
    const std::lock_guard halt(p.sperre);
    return p.liste;
}

// The hand-over to the main thread: the check that the application object still exists and the post to
// it happen under one lock, which its destructor takes too before it goes on.
struct Zustellung {
    std::mutex sperre;
    bool angemeldet = false;
    bool zu = false;
};

Zustellung& zustellung() {
    static auto* z = new Zustellung;
    return *z;
}

void schliesseZustellung() {
    auto& z = zustellung();
    const std::lock_guard halt(z.sperre);
    z.zu = true;
}

// Runs in the application object's destructor, before it deletes its children and before the statics go.
// Under the hand-over's lock, so a worker cannot slip in between its check and the call.
void meldeAn(Zustellung& z) {
    if (z.angemeldet)
        return;
    z.angemeldet = true;
    qAddPostRoutine(&schliesseZustellung);
}

thread_local QThreadPool* diesPool = nullptr;

std::atomic<bool> geschlossen{false};

} // namespace

QThreadPool& eigenerPool(int hoechstens) {
    {
        // Before any worker of ours can hand a result over.
        auto& z = zustellung();
        const std::lock_guard halt(z.sperre);
        meldeAn(z);
    }
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(hoechstens);
    pool->setExpiryTimeout(leerlaufMs);
    auto& p = pools();
    const std::lock_guard halt(p.sperre);
    if (p.liste.empty())
        qAddPostRoutine(&warteAufAlle);
    p.liste.push_back(pool);
    return *pool;
}

void starte(QThreadPool& pool, std::function<void()> arbeit) {
    if (geschlossen)
        return;
    pool.start([&pool, arbeit = std::move(arbeit)] {
        struct Hier {
            explicit Hier(QThreadPool* p) { diesPool = p; }
            ~Hier() { diesPool = nullptr; }
        } hier(&pool);
        arbeit();
    });
}

Beiseite::Beiseite() : pool_(diesPool) {
    if (pool_)
        pool_->releaseThread();
}

Beiseite::~Beiseite() {
    // Back at once, even when queued work took every thread meanwhile.
    if (pool_)
        pool_->reserveThread();
}

void warteAufAlle() {
    warteAufAlle(std::chrono::steady_clock::time_point::max());
}

void schliesse() {
    geschlossen = true;
    for (QThreadPool* pool : alle())
        pool->clear();
}

bool warteAufAlle(std::chrono::steady_clock::time_point bis) {
    // Work on one pool may start work on another: again until a round finds every pool idle.
    for (bool ruhig = false; !ruhig;) {
        ruhig = true;
        for (QThreadPool* pool : alle()) {
            pool->clear();
            if (pool->activeThreadCount() > 0)
                ruhig = false;
            int rest = -1;
            if (bis != std::chrono::steady_clock::time_point::max())
                rest = int(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         bis - std::chrono::steady_clock::now())
                                                         .count()));
            if (!pool->waitForDone(rest))
                return false;
        }
    }
    return true;
}

bool zumHauptfaden(std::function<void()> schritt) {
    auto& z = zustellung();
    const std::lock_guard halt(z.sperre);
    QCoreApplication* app = QCoreApplication::instance();
    if (z.zu || !app)
        return false;
    meldeAn(z);
    return QMetaObject::invokeMethod(app, std::move(schritt), Qt::QueuedConnection);
}

} // namespace zorvik::Arbeiter
