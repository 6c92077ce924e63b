#include "Shell/Beenden.hpp"

#include "Shell/Protokoll.hpp"
#include "Werkzeug/Arbeiter.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace zorvik {

void beendeApp(int code) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [code] {
            // A window's close handling may open or close others: the list is taken first, guarded.
            QList<QPointer<QWidget>> fenster;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    fenster << w;
            for (const QPointer<QWidget>& w : fenster)
                if (w)
                    w->close();
            QCoreApplication::exit(code);
        },
        Qt::QueuedConnection);
}

namespace {
std::atomic<bool> wache{true};
} // namespace

void entwarne() {
    wache = false;
}

void beendeProzess(const std::function<void()>& schritte) {
    const auto frist = std::chrono::steady_clock::now() + gnadenfrist;
    // Also a library call on the way out (a sound server or display that stopped answering, a destructor
    // waiting for a thread) cannot keep the process: the watchdog shares nothing with them.
    std::thread([ende = frist + std::chrono::milliseconds(600)] {
        std::this_thread::sleep_until(ende);
        if (!wache)
            return;
        std::fflush(nullptr);
        ::_exit(0);
    }).detach();
    Arbeiter::schliesse();
    Werkzeug::beendeAlle();
    if (schritte)
        schritte();
    if (Arbeiter::warteAufAlle(frist))
        return;
    // The objects the stuck work may still touch stay as they are: no destructor runs.
    Protokoll::einrichtung().fehler(QString::fromUtf8("Arbeit läuft noch, Zorvik endet ohne sie"));
    std::fflush(nullptr);
    ::_exit(0);
}

} // namespace zorvik
