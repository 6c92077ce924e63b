#include "Island/Wecker.hpp"

#include <QTimer>

#include <cmath>

namespace zorvik {

Wecker Wecker::echt() {
    return Wecker{[](double sekunden, std::function<void()> tu) -> Marke {
        auto* uhr = new QTimer;
        uhr->setSingleShot(true);
        uhr->setTimerType(Qt::PreciseTimer);
        QObject::connect(uhr, &QTimer::timeout, uhr, [tu = std::move(tu)] { tu(); });
        uhr->start(static_cast<int>(std::lround(sekunden * 1000)));
        // The mark owns the timer; stopped at once, deleted later, so dropping it inside `tu`
        // is safe.
        return Marke(uhr, [](void* z) {
            auto* u = static_cast<QTimer*>(z);
            u->stop();
            u->disconnect();
            u->deleteLater();
        });
    }};
}

} // namespace zorvik
