#include "Werkzeug/Arbeiter.hpp"

#include <QCoreApplication>
#include <QThreadPool>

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

} // namespace

QThreadPool& eigenerPool(int hoechstens) {
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(hoechstens);
    auto& p = pools();
    const std::lock_guard halt(p.sperre);
    // Runs in the application object's destructor, before it deletes its children and before the
    // statics go.
    if (p.liste.empty())
        qAddPostRoutine(&warteAufAlle);
    p.liste.push_back(pool);
    return *pool;
}

void warteAufAlle() {
    // Work on one pool may start work on another: again until a round finds every pool idle.
    for (bool ruhig = false; !ruhig;) {
        ruhig = true;
        for (QThreadPool* pool : alle()) {
            pool->clear();
            if (pool->activeThreadCount() > 0)
                ruhig = false;
            pool->waitForDone();
        }
    }
}

} // namespace zorvik::Arbeiter
