#pragma once

// The end of the app that nothing cancels: Qt's own quit gives up while a window refuses to close (the
// tour only hides), so our windows are closed first and the event loop is then left whatever they did.
// And the end of the process that nothing holds up: work still running after a short grace is left behind,
// as a kill would leave it; the swap journal finishes or rolls back its files at the next start.

#include <chrono>
#include <functional>

namespace zorvik {

// Queued: the button or menu entry that asks may still be inside its own signal. The quit steps run as
// on any other end of the event loop.
void beendeApp(int code = 0);

// How long running work may still finish once the app quits.
inline constexpr std::chrono::milliseconds gnadenfrist{2000};

// The quit of the process, once its event loop has ended, on the main thread: no further work starts, the
// encoder programs die with their process groups, `schritte` runs (cancelling videos and recordings,
// restoring gamma and sound), and the running work gets `gnadenfrist` to finish. Returns when it did, so
// the process ends the usual way; otherwise the process ends at once with 0, without waiting for that work
// or tearing down what it may still use. A watchdog ends it shortly after the grace in any case.
void beendeProzess(const std::function<void()>& schritte);
// The process is past the teardown of its objects: the watchdog lets the rest (the libraries' statics, a
// sanitizer's leak check) take its time.
void entwarne();

} // namespace zorvik
