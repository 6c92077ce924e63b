#include "Sitzung/Aufgabe.hpp"

#include "Werkzeug.hpp"

#include <QTimer>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace zorvik {

void Aufgabe::dann(std::function<void()> weiter) {
    if (fertig_)
        weiter();
    else
        danach_.push_back(std::move(weiter));
}

void Aufgabe::erfuelle() {
    if (fertig_)
        return;
    fertig_ = true;
    auto liste = std::move(danach_);
    danach_.clear();
    for (auto& weiter : liste)
        weiter();
}

namespace Hintergrund {

void starte(bool niedrig, std::function<void()> arbeit) {
    std::thread([niedrig, arbeit = std::move(arbeit)] {
        if (!niedrig) {
            arbeit();
            return;
        }
        // On Linux the nice value belongs to the thread; the children it starts inherit it.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
        const Werkzeug::Bindung bindung(Werkzeug::Dienstguete::utility);
        arbeit();
    }).detach();
}

void spaeter(QObject* bei, std::function<void()> schritt) {
    QTimer::singleShot(0, bei, std::move(schritt));
}

} // namespace Hintergrund

} // namespace zorvik
