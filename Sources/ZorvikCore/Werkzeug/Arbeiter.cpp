#include "Werkzeug/Arbeiter.hpp"

#include "Werkzeug/Werkzeug.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace zorvik::Arbeiter {

namespace {

struct Eintrag {
    QThreadPool* pool;
    AmEnde amEnde;
};

struct Pools {
    std::mutex sperre;
    std::vector<Eintrag> liste;
    bool nachbereitet = false;
};

// Never destroyed: a pool may be asked for while the statics tear down.
Pools& pools() {
    static auto* p = new Pools;
    return *p;
}

// The registered pools and Qt's global one, which QtConcurrent and Qt's own parallel image work use: its
// queued work is run, since a caller may be waiting for each piece of it. Qt's global pool is looked up
// each time: it is gone once the libraries' statics are.
std::vector<Eintrag> alle() {
    std::vector<Eintrag> liste;
    {
        auto& p = pools();
        const std::lock_guard halt(p.sperre);
        liste = p.liste;
    }
    if (QThreadPool* global = QThreadPool::globalInstance())
        liste.push_back({global, AmEnde::abarbeiten});
    return liste;
}

// Once the first pool joins: the application object waits for every pool when it goes.
void trageEin(Pools& p, QThreadPool* pool, AmEnde amEnde) {
    if (!std::exchange(p.nachbereitet, true))
        qAddPostRoutine(&warteAufAlle);
    p.liste.push_back({pool, amEnde});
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

QThreadPool& eigenerPool(int hoechstens, AmEnde amEnde) {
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
    trageEin(p, pool, amEnde);
    return *pool;
}

void nimmAuf(QThreadPool& pool, AmEnde amEnde) {
    auto& p = pools();
    const std::lock_guard halt(p.sperre);
    trageEin(p, &pool, amEnde);
}

void gibFrei(QThreadPool& pool) {
    auto& p = pools();
    const std::lock_guard halt(p.sperre);
    std::erase_if(p.liste, [&pool](const Eintrag& e) { return e.pool == &pool; });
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

void schliesse() {
    geschlossen = true;
    for (const Eintrag& e : alle())
        if (e.amEnde != AmEnde::abarbeiten)
            e.pool->clear();
    Werkzeug::beendeAlle();
}

namespace {
bool warte(std::chrono::steady_clock::time_point bis, bool auchLiegengelassenes) {
    // Work on one pool may start work on another: again until a round finds every pool idle.
    for (bool ruhig = false; !ruhig;) {
        ruhig = true;
        for (const auto& [pool, amEnde] : alle()) {
            if (amEnde != AmEnde::abarbeiten)
                pool->clear();
            if (amEnde == AmEnde::liegenlassen && !auchLiegengelassenes)
                continue;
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
} // namespace

bool warteAufAlle(std::chrono::steady_clock::time_point bis) {
    return warte(bis, false);
}

void warteAufAlle() {
    warte(std::chrono::steady_clock::time_point::max(), true);
}

bool liegengelassenesLaeuft() {
    for (const auto& [pool, amEnde] : alle())
        if (amEnde == AmEnde::liegenlassen && pool->activeThreadCount() > 0)
            return true;
    return false;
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
