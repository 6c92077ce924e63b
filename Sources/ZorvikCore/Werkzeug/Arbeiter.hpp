#pragma once

// Worker threads that the application knows and waits for: no piece of work may still run while the
// application object, the libraries and the globals tear down.

#include <chrono>
#include <functional>

class QThreadPool;

namespace zorvik::Arbeiter {

// How long an idle thread of such a pool waits for more work before it ends. Its stack, its heap cache and
// the buffers the libraries keep per thread go with it.
inline constexpr int leerlaufMs = 5000;

// A pool of its own with at most `hoechstens` threads, never destroyed. When the application object goes,
// work that has not started is dropped and the running work is waited for.
QThreadPool& eigenerPool(int hoechstens);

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

// Drops the work that has not started on every such pool and waits for the rest, including work that
// running work starts meanwhile. Not from a worker of these pools.
void warteAufAlle();

// At quit: drops the work that has not started on every such pool, and every piece started later.
void schliesse();
// As warteAufAlle, but gives up at `bis`: false when work still runs then. That work is left alone.
bool warteAufAlle(std::chrono::steady_clock::time_point bis);

// Runs `schritt` on the main thread, through the application object's event queue; false, with nothing
// queued, once the application object is gone or going. Any thread.
bool zumHauptfaden(std::function<void()> schritt);

} // namespace zorvik::Arbeiter
