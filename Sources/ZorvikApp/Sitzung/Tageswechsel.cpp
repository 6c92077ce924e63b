#include "Sitzung/Tageswechsel.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace zorvik {

Tageswechsel::Tageswechsel(QObject* eltern) : QObject(eltern) {
    fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
        melder_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(melder_, &QSocketNotifier::activated, this, &Tageswechsel::ausgeloest);
    }
    stelle();
}

Tageswechsel::~Tageswechsel() {
    delete melder_;
    if (fd_ >= 0)
        ::close(fd_);
}

Tageswechsel* Tageswechsel::standard() {
    static Tageswechsel* instanz = new Tageswechsel; // lives as long as the process
    return instanz;
}

QDateTime Tageswechsel::naechsteMitternacht(const QDateTime& jetzt) {
    // startOfDay handles days whose midnight a DST change skips.
    return jetzt.toLocalTime().date().addDays(1).startOfDay();
}

void Tageswechsel::stelle() {
    const QDateTime ziel = naechsteMitternacht(QDateTime::currentDateTime());
    if (fd_ < 0) {
        // Without timerfd, a plain timer still gets the ordinary midnight right.
        QTimer::singleShot(std::max<qint64>(1000, QDateTime::currentDateTime().msecsTo(ziel)), this,
                           &Tageswechsel::ausgeloest);
        return;
    }
    const qint64 ms = ziel.toMSecsSinceEpoch();
    itimerspec zeit{};
    zeit.it_value.tv_sec = ms / 1000;
    zeit.it_value.tv_nsec = (ms % 1000) * 1'000'000;
    ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &zeit, nullptr);
}

void Tageswechsel::ausgeloest() {
    if (fd_ >= 0) {
        std::uint64_t anzahl = 0;
        // ECANCELED: the wall clock was set; either way the day must be checked and the timer re-armed.
        (void)!::read(fd_, &anzahl, sizeof anzahl);
    }
    stelle();
    emit tagGewechselt();
}

} // namespace zorvik
