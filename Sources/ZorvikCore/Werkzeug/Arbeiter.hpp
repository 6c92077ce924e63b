#pragma once

// Worker threads that the application knows and waits for: no piece of work may still run while the
// application object, the libraries and the globals tear down. Every pool of the process is in one
// registry, so the quit waits for all of them within one bound.

#include <chrono>
#include <functional>

class QThreadPool;

namespace zorvik::Arbeiter {

// How long an idle thread of such a pool waits for more work before it ends. Its stack, its heap cache and
// the buffers the libraries keep per thread go with it.
inline constexpr int leerlaufMs = 5000;

// What becomes of a pool's queued work when the application goes: dropped, or run in its order (work that
// must follow the work before it, as a recording's end follows its start). `liegenlassen`: work that only
// makes what can be made again (a thumbnail); its queue is dropped and the quit does not wait for what runs.
enum class AmEnde { verwerfen, abarbeiten, liegenlassen };

// A pool of its own with at most `hoechstens` threads, never destroyed. When the application object goes,
// its queued work is dropped or run as `amEnde` says, and the running work is waited for.
QThreadPool& eigenerPool(int hoechstens, AmEnde amEnde = AmEnde::verwerfen);

// A pool that someone else owns joins the registry until `gibFrei`, which must come before the pool is
// destroyed. Main thread.
void nimmAuf(QThreadPool& pool, AmEnde amEnde = AmEnde::verwerfen);
void gibFrei(QThreadPool& pool);

// Starts `arbeit` on `pool` (queued while all its threads are busy), so that the work can step aside with
// Beiseite while it waits for the user.
void starte(QThreadPool& pool, std::function<void()> arbeit);

// While it lives, work started with starte() leaves its place in the pool to queued work: for work that
// parks for as long as the user likes (a paused video). Does nothing on other threads.
class Beiseite {
public:
    Beiseite();
    ~Beiseite();
    Beiseite(const Beiseite&) = delete;
    Beiseite& operator=(const Beiseite&) = delete;

private:
    QThreadPool* pool_;
};

// Waits for the work of every registered pool and of Qt's global pool (QtConcurrent's), including work
// that running work starts meanwhile; queued work of a pool that drops it at the end is dropped first.
// Not from a worker of these pools.
void warteAufAlle();

// At quit: no further work starts on these pools (starte() drops it), the queued work that is to be
// dropped goes, and every encoder program is killed with its process group and none starts any more.
void schliesse();
// As warteAufAlle, but gives up at `bis`: false when work still runs then. That work is left alone. Pools
// whose work is left at the end are not waited for.
bool warteAufAlle(std::chrono::steady_clock::time_point bis);
// Work of a pool that is left at the end still runs: the process must not tear down what it uses.
bool liegengelassenesLaeuft();

// Runs `schritt` on the main thread, through the application object's event queue; false, with nothing
// queued, once the application object is gone or going. Any thread.
bool zumHauptfaden(std::function<void()> schritt);

} // namespace zorvik::Arbeiter
