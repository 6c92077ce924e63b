#include "Sitzung/Aufgabe.hpp"
#include "Zorvik.hpp"

#include "Shell/Sprache.hpp"
#include "Speicherbudget.hpp"
#include "Speicherkonto.hpp"
#include "Werkzeug/Arbeiter.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QThreadPool>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

namespace {

// A few threads, whatever the size of the work: pieces queue until a thread is free. Each thread costs
// descriptors (its event dispatcher, the files and locks its piece holds), and the undos of a batch queue
// on the journal's lock anyway. Enough that the two lanes, a folder read and an undo run side by side; a
// paused video steps aside while it waits.
int faeden() {
    return std::max(4, Speicherbudget::kerne());
}

// Low-priority work has threads of its own: a thread cannot raise its nice value again without privilege,
// so a thread that once ran such work never runs other work.
QThreadPool& arbeiter(bool niedrig) {
    static QThreadPool& normal = Arbeiter::eigenerPool(faeden());
    static QThreadPool& ruhig = Arbeiter::eigenerPool(faeden());
    return niedrig ? ruhig : normal;
}

} // namespace

void mitPrioritaet(bool niedrig, std::function<void()> arbeit) {
    // Texts made by the work follow the language of the code that started it.
    Arbeiter::starte(arbeiter(niedrig), [niedrig, sprache = Sprache::aktuell(), arbeit = std::move(arbeit)] {
        const Sprache::Vorgabe vorgabe(sprache);
        if (!niedrig) {
            arbeit();
            return;
        }
        // On Linux the nice value belongs to the thread; the children it starts inherit it.
        const auto faden = static_cast<id_t>(::syscall(SYS_gettid));
        errno = 0;
        const int jetzt = ::getpriority(PRIO_PROCESS, faden);
        if (errno == 0 && jetzt < 10)
            ::setpriority(PRIO_PROCESS, faden, 10);
        const Werkzeug::Bindung bindung(Werkzeug::Dienstguete::utility);
        arbeit();
    });
}

void warteAufArbeit() {
    Arbeiter::warteAufAlle();
}

void spaeter(QObject* bei, std::function<void()> schritt) {
    QTimer::singleShot(0, bei, std::move(schritt));
}

void begrenzeSpeicher() {
    // glibc gives each new thread an arena of its own, up to eight per core, and each keeps what its
    // thread freed; one short-lived thread per file spreads a batch's memory over many of them.
    mallopt(M_ARENA_MAX, 2);
    // Fixed thresholds: glibc would otherwise raise them after the first freed image, and every later
    // decoded image would come from an arena that keeps it. A file's bytes (a photo's few megabytes, read,
    // encoded and rewritten several times a file) stay in the arenas and are used again: mapped afresh
    // each time, faulting their pages in and unmapping them cost the photo way more than its own steps.
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    // Qt converts and scales large images on its global pool: its idle threads end as soon as ours.
    QThreadPool::globalInstance()->setExpiryTimeout(Arbeiter::leerlaufMs);
    // Qt sizes that pool by the affinity mask alone; a control group's quota binds it too.
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(2, Speicherbudget::kerne()));
}

void gibSpeicherZurueck() {
    // A worker of its own that the application waits for when it goes: no trim may still walk the heap
    // while the libraries tear down.
    static QThreadPool* trimmer = [] {
        auto* pool = &Arbeiter::eigenerPool(1);
        pool->setExpiryTimeout(1000);
        return pool;
    }();
    const auto trimme = [] {
        // One trim waiting is enough: it takes whatever is free when it runs. It runs only where the process
        // holds clearly more than at rest: a trim that finds a few megabytes still stalls every thread of
        // the process for tens of milliseconds, the next file's work among them.
        trimmer->clear();
        trimmer->start([] { Speicherkonto::gibUeberschussZurueck(); });
    };
    trimme();
    // Again once the idle workers have ended: each leaves its heap cache and freed buffers behind.
    QTimer::singleShot(Arbeiter::leerlaufMs + 1000, QCoreApplication::instance(), trimme);
}

} // namespace Hintergrund

QString beschreibung(const std::exception_ptr& fehler) {
    try {
        std::rethrow_exception(fehler);
    } catch (const ZorvikFehler& z) {
        return z.text();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unbekannter Fehler");
    }
}

} // namespace zorvik
