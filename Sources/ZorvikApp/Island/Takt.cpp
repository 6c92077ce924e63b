#include "Island/Takt.hpp"

#include <QElapsedTimer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace zorvik {

namespace {
double monoton() {
    static QElapsedTimer uhr = [] {
        QElapsedTimer u;
        u.start();
        return u;
    }();
    return static_cast<double>(uhr.nsecsElapsed()) / 1e9;
}
} // namespace

Takt::Takt(Schritt schritt, Uhr uhr, bool vonHand, QObject* eltern)
    : QObject(eltern), schritt_(std::move(schritt)), jetzt_(uhr ? std::move(uhr) : Uhr(&monoton)),
      vonHand_(vonHand) {
    uhr_.setTimerType(Qt::PreciseTimer);
    connect(&uhr_, &QTimer::timeout, this, &Takt::schlage);
}

void Takt::starte(const QWidget* ansicht) {
    if (laeuft_)
        return;
    laeuft_ = true;
    zuletzt_.reset();
    double hertz = 120;
    if (ansicht)
        if (const QScreen* schirm = ansicht->screen(); schirm && schirm->refreshRate() >= 20)
            hertz = schirm->refreshRate();
    uhr_.setInterval(std::max(1, static_cast<int>(std::lround(1000.0 / hertz))));
    if (!vonHand_)
        uhr_.start();
}

void Takt::schlage() {
    const double jetzt = jetzt_();
    const double dt = zuletzt_ ? std::clamp(jetzt - *zuletzt_, 0.0, laengsterSchritt) : ersterSchritt;
    zuletzt_ = jetzt;
    // The step may start the clock again from inside (a retarget); only a false from it stops.
    if (!schritt_(dt))
        halte();
}

void Takt::halte() {
    laeuft_ = false;
    uhr_.stop();
    zuletzt_.reset();
}

} // namespace zorvik
