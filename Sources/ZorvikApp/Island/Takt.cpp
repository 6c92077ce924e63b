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
    uhr_.setSingleShot(true);
    connect(&uhr_, &QTimer::timeout, this, &Takt::tick);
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
    periode_ = 1.0 / hertz;
    ++laeufe_;
    if (vonHand_)
        return;
    faellig_ = monoton() + periode_;
    plane();
}

void Takt::plane() {
    // Whole milliseconds, rounded down, towards a deadline that moves by the exact period: the frames
    // keep the screen's own rate on average (a rounded 17 ms would give 58.8 Hz on a 60 Hz screen).
    const double rest = faellig_ - monoton();
    uhr_.start(std::max(0, static_cast<int>(std::floor(rest * 1000))));
}

void Takt::tick() {
    const unsigned lauf = laeufe_;
    schlage();
    if (!laeuft_ || lauf != laeufe_)
        return;
    faellig_ += periode_;
    // After a stall the frames go on from now rather than catch up in a burst.
    if (const double jetzt = monoton(); faellig_ < jetzt)
        faellig_ = jetzt + periode_;
    plane();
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
