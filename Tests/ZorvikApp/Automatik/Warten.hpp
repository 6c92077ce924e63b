#pragma once

// Runs the event loop until a condition holds (true) or the limit passes (false).

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace zorvik::test {

// One short turn of the event loop that sleeps while nothing happens.
inline void dreheSchleife(int ms = 10) {
    QEventLoop schleife;
    QTimer::singleShot(ms, &schleife, &QEventLoop::quit);
    schleife.exec();
}

inline bool warteBis(const std::function<bool()>& bedingung,
                     std::chrono::milliseconds grenze = std::chrono::seconds(20)) {
    QElapsedTimer uhr;
    uhr.start();
    while (!bedingung()) {
        if (uhr.elapsed() > grenze.count())
            return false;
        dreheSchleife();
    }
    return true;
}

// Lets the event loop run for a while: only where nothing can be awaited, such as pacing a writer.
inline void laufe(std::chrono::milliseconds dauer) {
    QElapsedTimer uhr;
    uhr.start();
    while (uhr.elapsed() < dauer.count())
        dreheSchleife();
}

} // namespace zorvik::test
