#pragma once

// Work bound to the main thread that others wait for (the journal reload, an undo, the Trash check), and
// the hand-off of single pieces of file work to worker threads of our own. Long file work never goes to
// Qt's global pool: it may hold only two threads, and a paused video parks its thread for as long as the
// user likes.

#include "Werkzeug/Arbeiter.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace zorvik {

// The text of a failure caught on a worker thread, for reasons and log lines.
QString beschreibung(const std::exception_ptr& fehler);

class Aufgabe {
public:
    bool fertig() const { return fertig_; }
    // Runs `weiter` on the main thread once the task is done; at once when it already is.
    void dann(std::function<void()> weiter);
    // Marks the task done and runs what waits for it, in the order it was added.
    void erfuelle();

private:
    bool fertig_ = false;
    std::vector<std::function<void()>> danach_;
};

namespace Hintergrund {

// Starts one piece of work on a worker thread that the application waits for when it ends; the piece
// waits its turn while all threads are busy. With `niedrig` the thread runs at nice 10 and the encoder
// programs it starts run at utility priority.
void mitPrioritaet(bool niedrig, std::function<void()> arbeit);

// Waits for all work started here, when the application quits, after what can be cancelled was. Main
// thread; the work must not wait for it.
void warteAufArbeit();

// Hands a value computed off the main thread to `weiter` on the main thread, unless `ziel` is gone by then.
// Once the application object is gone or going, the value is dropped.
template <class R> void liefere(QPointer<QObject> ziel, std::function<void(R)> weiter, R wert) {
    auto geteilt = std::make_shared<R>(std::move(wert));
    Arbeiter::zumHauptfaden([ziel, weiter = std::move(weiter), geteilt] {
        if (ziel)
            weiter(std::move(*geteilt));
    });
}

// Runs `arbeit` on a worker thread and hands its value to `weiter` on the main thread, unless `bei` is gone
// by then. `arbeit` must not throw.
template <class R>
void fuehreAus(QObject* bei, bool niedrig, std::function<R()> arbeit, std::function<void(R)> weiter) {
    QPointer<QObject> ziel(bei);
    mitPrioritaet(niedrig, [ziel, arbeit = std::move(arbeit), weiter = std::move(weiter)]() mutable {
        liefere<R>(ziel, std::move(weiter), arbeit());
    });
}

// Runs `schritt` on the main thread after the current event, unless `bei` is gone by then.
void spaeter(QObject* bei, std::function<void()> schritt);

// Before the first worker thread: all threads share a few heap arenas, and blocks the size of decoded
// images and encoder buffers get mappings of their own, which go back to the system when freed.
void begrenzeSpeicher();
// Hands the free pages of every arena back to the system, on a worker that the application waits for
// when it ends. Main thread only, while the application exists.
void gibSpeicherZurueck();

} // namespace Hintergrund

} // namespace zorvik
