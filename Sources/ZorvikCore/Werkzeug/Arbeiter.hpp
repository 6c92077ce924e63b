#pragma once

// Worker threads that the application knows and waits for: no piece of work may still run while the
// application object, the libraries and the globals tear down.

class QThreadPool;

namespace zorvik::Arbeiter {

// A pool of its own with at most `hoechstens` threads, never destroyed. When the application object goes,
// work that has not started is dropped and the running work is waited for.
QThreadPool& eigenerPool(int hoechstens);

// Drops the work that has not started on every such pool and waits for the rest, including work that
// running work starts meanwhile. Not from a worker of these pools.
void warteAufAlle();

} // namespace zorvik::Arbeiter
