#include "Sitzung/Einhaengen.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace zorvik {

Einhaengen::Einhaengen(QObject* eltern) : QObject(eltern) {
    fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    // A change shows as an exceptional condition (POLLPRI) on the open file.
    melder_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(melder_, &QSocketNotifier::activated, this, &Einhaengen::gemeldet);
    gemeldet();
}

Einhaengen::~Einhaengen() {
    delete melder_;
    if (fd_ >= 0)
        ::close(fd_);
}

Einhaengen* Einhaengen::standard() {
    static Einhaengen* instanz = new Einhaengen; // lives as long as the process
    return instanz;
}

void Einhaengen::gemeldet() {
    // The flag stays raised until the file is read again from its start.
    char puffer[4096];
    ::lseek(fd_, 0, SEEK_SET);
    while (::read(fd_, puffer, sizeof puffer) > 0) {
    }
    if (melder_ && sender() == melder_)
        emit geaendert();
}

} // namespace zorvik
