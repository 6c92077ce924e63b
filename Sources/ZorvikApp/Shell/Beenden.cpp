#include "Shell/Beenden.hpp"

#include "Shell/Aufraeumung.hpp"
#include "Shell/Protokoll.hpp"
#include "Werkzeug/Arbeiter.hpp"
#include "Zorvik.hpp"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace zorvik {

namespace {
// The exit status the event loop was left with, for an end that comes before the loop returns it.
std::atomic<int> verlangterCode{0};
// When the quit began (CLOCK_MONOTONIC, ns; 0 until it did): the first signal, or the first request.
std::atomic<std::int64_t> quitBeginn{0};

std::int64_t jetztNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Safe in a signal handler: a lock-free atomic.
void notiereBeginn() {
    std::int64_t keiner = 0;
    quitBeginn.compare_exchange_strong(keiner, jetztNs());
}

// The quit's start on the steady clock, which counts CLOCK_MONOTONIC on Linux.
std::chrono::steady_clock::time_point beginnDesQuits() {
    notiereBeginn();
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(quitBeginn.load()));
}
} // namespace

std::chrono::steady_clock::time_point beendenFrist() {
    const std::int64_t beginn = quitBeginn.load();
    const auto start = beginn > 0 ? std::chrono::steady_clock::time_point(std::chrono::nanoseconds(beginn))
                                  : std::chrono::steady_clock::now();
    return start + gnadenfrist;
}

std::optional<std::chrono::steady_clock::time_point> beendenBeginn() {
    const std::int64_t beginn = quitBeginn.load();
    if (beginn <= 0)
        return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(beginn));
}

void beendeApp(int code) {
    notiereBeginn();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [code] {
            verlangterCode = code;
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

Notzeile::Notzeile(const char* kategorie, const char* text, const char* journalSocket) {
    const int z = std::snprintf(zeile_.data(), zeile_.size(), "%s: %s\n", kategorie, text);
    zeilenLaenge_ = z > 0 ? std::min(std::size_t(z), zeile_.size() - 1) : 0;
    // The release identifier even in development builds, as every line of the app's log.
    const int e = std::snprintf(eintrag_.data(), eintrag_.size(),
                                "MESSAGE=%s\nPRIORITY=3\nSYSLOG_IDENTIFIER=%s\nZORVIK_KATEGORIE=%s\n", text,
                                releaseKennung, kategorie);
    eintragsLaenge_ = e > 0 ? std::min(std::size_t(e), eintrag_.size() - 1) : 0;
    struct stat info {};
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    if (journalSocket && ::stat(journalSocket, &info) == 0 && S_ISSOCK(info.st_mode) &&
        std::strlen(journalSocket) < sizeof adresse.sun_path) {
        std::strcpy(adresse.sun_path, journalSocket);
        journal_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (journal_ >= 0 &&
            ::connect(journal_, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0) {
            ::close(journal_);
            journal_ = -1;
        }
    }
    // A user who started us from a terminal sees the line there too.
    aufStderr_ = journal_ < 0 || ::isatty(STDERR_FILENO) == 1;
}

Notzeile::~Notzeile() {
    if (journal_ >= 0)
        ::close(journal_);
}

void Notzeile::schreibe() const noexcept {
    const int gesichert = errno;
    if (journal_ >= 0)
        while (::send(journal_, eintrag_.data(), eintragsLaenge_, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
               errno == EINTR) {
        }
    if (aufStderr_)
        for (std::size_t geschrieben = 0; geschrieben < zeilenLaenge_;) {
            const ssize_t n =
                ::write(STDERR_FILENO, zeile_.data() + geschrieben, zeilenLaenge_ - geschrieben);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            geschrieben += std::size_t(n);
        }
    errno = gesichert;
}

namespace {

// Everything the signal handler and the watchdog touch: set up before either exists, never freed.
struct Notstand {
    // The event loop reads this pipe: a signal asks for the quit as "Beenden" does.
    int zumHauptfaden[2] = {-1, -1};
    // The watchdog reads this one: one byte per event below.
    int zurWache[2] = {-1, -1};
    // The thread that gives back the desktop at a forced end waits on the first and answers on the second.
    int zurRueckgabe[2] = {-1, -1};
    int vonRueckgabe[2] = {-1, -1};
    // One bit for each signal received.
    std::atomic<std::uint64_t> signale{0};
    // The first of them, and when it came (CLOCK_MONOTONIC, ns; 0 until it is noted).
    std::atomic<int> erstesSignal{0};
    std::atomic<std::int64_t> ersteZeit{0};
    // The main thread has taken up the quit.
    std::atomic<bool> angenommen{false};
    // 0 while the app runs, 1 while the quit runs, 2 once it returned for the usual end.
    std::atomic<int> phase{0};
    // Another thread asked for an end with this status (-1: none): the quit then ends the process itself.
    std::atomic<int> fremderCode{-1};
    const Notzeile* fristUm = nullptr;
    const Notzeile* haengt = nullptr;
    const Notzeile* nochmal = nullptr;
    const Notzeile* fremd = nullptr;
    const Notzeile* unvollstaendig = nullptr;
};

Notstand notstand;

// The status of a forced end: 128 plus the signal that asked for the quit, as a shell reports a process
// that a signal ended.
int erzwungenerCode() {
    const int signal = notstand.erstesSignal.load();
    return signal > 0 ? 128 + signal : erzwungen;
}

constexpr char signalKam = 'S';
constexpr char beendenBegann = 'B';
constexpr char entwarnt = 'E';
constexpr char erzwinge = 'Z';

void meldeWache(char ereignis) {
    if (notstand.zurWache[1] < 0)
        return;
    while (::write(notstand.zurWache[1], &ereignis, 1) < 0 && errno == EINTR) {
    }
}

void weckeHauptfaden() {
    const char zeichen = 1;
    while (::write(notstand.zumHauptfaden[1], &zeichen, 1) < 0 && errno == EINTR) {
    }
}

// Only what is safe in a signal handler: system calls on prepared data and lock-free atomics.
void signalEmpfangen(int signal) {
    const int gesichert = errno;
    const std::uint64_t bit = std::uint64_t(1) << (signal & 63);
    const std::uint64_t vorher = notstand.signale.fetch_or(bit);
    if (vorher != 0) {
        // The same signal again is someone who insists; another one is how sessions end programs and only
        // forces the end once the main thread should long have taken up the quit.
        const std::int64_t erste = notstand.ersteZeit.load();
        const bool ueberfaellig = erste != 0 && !notstand.angenommen &&
                                  jetztNs() - erste >= std::chrono::nanoseconds(antwortfrist).count();
        if (vorher & bit || ueberfaellig) {
            // The watchdog gives back the desktop first, within its own bound; past the quit (or without a
            // watchdog) there is nothing left to give back.
            if (notstand.zurWache[1] < 0 || notstand.phase == 2) {
                notstand.nochmal->schreibe();
                ::_exit(erzwungenerCode());
            }
            meldeWache(erzwinge);
        }
        errno = gesichert;
        return;
    }
    notstand.erstesSignal = signal;
    notstand.ersteZeit = jetztNs();
    notiereBeginn();
    // The bound starts here, whether or not the main thread ever gets to the quit.
    meldeWache(signalKam);
    weckeHauptfaden();
    errno = gesichert;
}

// Gives back the desktop at a forced end: the restores kept in the cleanup registry. A thread of its own,
// made at start-up and waiting until then, since it takes locks and the heap, which a stuck thread may
// hold: the watchdog waits for it only within `rueckgabefrist`.
void rueckgeber() {
    sigset_t alle;
    ::sigfillset(&alle);
    ::pthread_sigmask(SIG_BLOCK, &alle, nullptr);
    char zeichen = 0;
    while (::read(notstand.zurRueckgabe[0], &zeichen, 1) != 1) {
    }
    const bool ok = Aufraeumung::geteilt().gibZurueck(std::chrono::steady_clock::now() + rueckgabefrist);
    if (!ok)
        notstand.unvollstaendig->schreibe();
    while (::write(notstand.vonRueckgabe[1], &zeichen, 1) < 0 && errno == EINTR) {
    }
    for (;;)
        ::pause();
}

// The desktop given back by the thread kept for it, within `rueckgabefrist`. System calls only.
void lasseZurueckgeben() {
    const char zeichen = 1;
    if (notstand.zurRueckgabe[1] >= 0 && ::write(notstand.zurRueckgabe[1], &zeichen, 1) == 1) {
        const auto bis = std::chrono::steady_clock::now() + rueckgabefrist + std::chrono::milliseconds(50);
        for (;;) {
            const auto rest =
                std::chrono::ceil<std::chrono::milliseconds>(bis - std::chrono::steady_clock::now()).count();
            pollfd p{notstand.vonRueckgabe[0], POLLIN, 0};
            if (rest <= 0 || ::poll(&p, 1, int(rest)) != 0)
                break;
        }
    }
}

// The watchdog's forced end: the desktop given back within its bound, then the end.
[[noreturn]] void endeErzwungen(const Notzeile* zeile) {
    zeile->schreibe();
    lasseZurueckgeben();
    ::_exit(erzwungenerCode());
}

// The watchdog. From the quit's start (the first signal, or the request) it ends the process after the grace
// and the teardown's time, unless the process is past its teardown by then; a signal that the main thread
// does not take up within `antwortfrist` ends it then, and a signal that insists ends it at once. System
// calls only: a stuck thread may hold any lock (a stdio stream's, the heap's) when it fires.
void wache() {
    sigset_t alle;
    ::sigfillset(&alle);
    ::pthread_sigmask(SIG_BLOCK, &alle, nullptr);
    using Uhr = std::chrono::steady_clock;
    std::optional<Uhr::time_point> frist, antwort;
    bool begonnen = false;
    bool aus = false;
    for (;;) {
        int warte = -1;
        for (const auto& [bis, zeile] :
             {std::pair{antwort, notstand.haengt}, std::pair{frist, notstand.fristUm}}) {
            if (!bis)
                continue;
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(*bis - Uhr::now()).count();
            if (rest <= 0)
                endeErzwungen(zeile);
            warte = warte < 0 ? int(rest) : std::min(warte, int(rest));
        }
        pollfd p{notstand.zurWache[0], POLLIN, 0};
        if (::poll(&p, 1, warte) <= 0)
            continue;
        char puffer[16];
        const ssize_t n = ::read(notstand.zurWache[0], puffer, sizeof puffer);
        for (ssize_t i = 0; i < n && !aus; ++i) {
            const auto jetzt = Uhr::now();
            if (puffer[i] == entwarnt) {
                aus = true;
                frist.reset();
                antwort.reset();
                continue;
            }
            if (puffer[i] == erzwinge)
                endeErzwungen(notstand.nochmal);
            // The quit's start was noted before this event was sent.
            const std::int64_t beginn = quitBeginn.load();
            if (!frist)
                frist = (beginn > 0 ? Uhr::time_point(std::chrono::nanoseconds(beginn)) : jetzt) +
                        gnadenfrist + nachlauf;
            if (puffer[i] == beendenBegann) {
                begonnen = true;
                antwort.reset();
            } else if (!begonnen && !antwort) {
                antwort = jetzt + antwortfrist;
            }
        }
    }
}

bool oeffneRohr(int (&rohr)[2]) {
    if (::pipe2(rohr, O_CLOEXEC | O_NONBLOCK) == 0)
        return true;
    Protokoll::einrichtung().fehler(QStringLiteral("Beenden nicht eingerichtet: %1").arg(errno));
    return false;
}

Beenden* einzig = nullptr;
std::function<void()> annahmeHalt;

bool aufDemHauptfaden() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Another thread asks for the end with `code`: the main thread runs the quit and then ends the process; this
// thread waits for that end, since returning would let its caller go on to end the process itself.
[[noreturn]] void endeVomHauptfaden(int code) {
    int erwartet = -1;
    notstand.fremderCode.compare_exchange_strong(erwartet, code);
    meldeWache(signalKam);
    weckeHauptfaden();
    for (;;)
        ::pause();
}

// Xlib ends the process when a display connection breaks, as soon as this returns: it does not return.
int anzeigeVerloren(Display*) {
    if (aufDemHauptfaden())
        einzig->endeFremd(1);
    endeVomHauptfaden(1);
}

// Qt's X11 connection broke: Qt warns and then ends the process with exit(1) right away. The quit runs
// here instead, before Qt's exit.
QtMessageHandler vorigeBehandlung = nullptr;

bool qtsAnzeigeWeg() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* verbindung = x11 ? x11->connection() : nullptr;
    return verbindung && xcb_connection_has_error(verbindung);
}

void meldungBehandelt(QtMsgType art, const QMessageLogContext& ort, const QString& text) {
    if (vorigeBehandlung)
        vorigeBehandlung(art, ort, text);
    if (art != QtDebugMsg && art != QtInfoMsg && einzig && aufDemHauptfaden() && qtsAnzeigeWeg())
        einzig->endeFremd(1);
}

} // namespace

Beenden::Beenden(std::function<void()> schritte, Sichere sichere)
    : schritte_(std::move(schritte)), sichere_(std::move(sichere)) {}

Beenden& Beenden::uebernimm(std::function<void()> schritte, Sichere sichere) {
    Q_ASSERT(QCoreApplication::instance() &&
             QThread::currentThread() == QCoreApplication::instance()->thread());
    if (einzig)
        return *einzig;
    // Never destroyed: the signal handler and the watchdog may act until the process is gone.
    einzig = new Beenden(std::move(schritte), std::move(sichere));
    QCoreApplication* app = QCoreApplication::instance();
    QObject::connect(app, &QCoreApplication::aboutToQuit, einzig,
                     [] { einzig->beendeProzess(verlangterCode.load(), false); });
    // The session manager ends the app at logout with a quit request, which Qt gives up while a window
    // refuses to close: such a request ends the app as "Beenden" does.
    app->installEventFilter(einzig);

    notstand.fristUm = new Notzeile("Einrichtung", fristAbgelaufen);
    notstand.haengt = new Notzeile("Einrichtung", hauptfadenHaengt);
    notstand.nochmal = new Notzeile("Einrichtung", zweitesSignal);
    notstand.fremd = new Notzeile("Einrichtung", fremdesEnde);
    notstand.unvollstaendig = new Notzeile("Einrichtung", rueckgabeFehlt);
    if (!oeffneRohr(notstand.zurWache) || !oeffneRohr(notstand.zumHauptfaden))
        return *einzig;
    // The watchdog reads its pipe blocking; the handler's end stays non-blocking.
    ::fcntl(notstand.zurWache[0], F_SETFL, 0);
    if (oeffneRohr(notstand.zurRueckgabe) && oeffneRohr(notstand.vonRueckgabe)) {
        ::fcntl(notstand.zurRueckgabe[0], F_SETFL, 0);
        std::thread(&rueckgeber).detach();
    }
    std::thread(&wache).detach();
    ::on_exit(&Beenden::amEnde, nullptr);
    // After Qt's own, which would end the process at once.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        ::XSetIOErrorHandler(&anzeigeVerloren);
        vorigeBehandlung = qInstallMessageHandler(&meldungBehandelt);
    }

    auto* melder = new QSocketNotifier(notstand.zumHauptfaden[0], QSocketNotifier::Read, app);
    QObject::connect(melder, &QSocketNotifier::activated, app, [] {
        if (annahmeHalt && notstand.signale.load() != 0)
            annahmeHalt();
        char puffer[64];
        while (::read(notstand.zumHauptfaden[0], puffer, sizeof puffer) > 0) {
        }
        if (const int code = notstand.fremderCode.load(); code >= 0)
            einzig->endeFremd(code);
        beendeApp();
    });
    struct sigaction aktion {};
    aktion.sa_handler = &signalEmpfangen;
    sigemptyset(&aktion.sa_mask);
    aktion.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &aktion, nullptr);
    return *einzig;
}

void Beenden::vorDerAnnahme(std::function<void()> halt) {
    annahmeHalt = std::move(halt);
}

void Beenden::entwarne() {
    meldeWache(entwarnt);
}

bool Beenden::eventFilter(QObject* ziel, QEvent* ereignis) {
    if (ziel != QCoreApplication::instance() || ereignis->type() != QEvent::Quit)
        return false;
    beendeApp();
    return true;
}

void Beenden::endeOhneAnzeige() {
    if (!einzig || !aufDemHauptfaden() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    bool weg = qtsAnzeigeWeg();
    if (!weg) {
        // Qt may not have read its connection's end yet: a connection of our own asks the server.
        xcb_connection_t* probe = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
        weg = xcb_connection_has_error(probe);
        xcb_disconnect(probe);
    }
    if (weg)
        einzig->endeFremd(1);
}

void Beenden::amEnde(int status, void*) {
    // The usual end, after the quit or before the app ran: the teardown may take its time.
    if (notstand.phase == 2 || !QCoreApplication::instance()) {
        entwarne();
        return;
    }
    // exit() while the app runs: no teardown while its threads still run.
    if (!aufDemHauptfaden())
        endeVomHauptfaden(status);
    einzig->endeFremd(status);
}

void Beenden::endeFremd(int code) {
    // Within the quit already: its steps cannot go on (the display is gone, or the process must end now),
    // so the restores kept for a forced end give back what they had not, on connections of their own.
    if (begonnen_) {
        notstand.fremd->schreibe();
        lasseZurueckgeben();
        ::_exit(code);
    }
    notstand.fremd->schreibe();
    beendeProzess(code, true);
    ::_exit(code);
}

void Beenden::beendeProzess(int code, bool endeDanach) {
    if (std::exchange(begonnen_, true))
        return;
    notstand.angenommen = true;
    notstand.phase = 1;
    // From the first signal or the request, as the watchdog counts: a main thread that took a while to get
    // here leaves the work less of its grace, never the settings less of their time.
    const auto beginn = beginnDesQuits();
    meldeWache(beendenBegann);
    Arbeiter::schliesse();
    if (schritte_)
        schritte_();
    // What the steps could not give back on the app's own connections (a sound server connection that
    // was down): the restores kept for a forced end, on connections of their own, in the quit's time.
    if (!Aufraeumung::geteilt().gibZurueck(beendenFrist()))
        Protokoll::einrichtung().fehler(QString::fromUtf8(rueckgabeFehlt));
    const bool fertig = Arbeiter::warteAufAlle(beginn + gnadenfrist);
    // Within the teardown's time, with room left for the rest of it; when the steps ran late, still a slice
    // of that time from now on.
    const bool gesichert =
        !sichere_ || sichere_(std::max(beginn + gnadenfrist + nachlauf / 2,
                                       std::min(std::chrono::steady_clock::now() + nachlauf / 4,
                                                beginn + gnadenfrist + nachlauf * 3 / 4)));
    if (fertig && gesichert && !endeDanach) {
        // A thumbnail still in the making is not waited for, nor torn down under: the end is as clean.
        if (Arbeiter::liegengelassenesLaeuft())
            ::_exit(code);
        notstand.phase = 2;
        return;
    }
    // The objects the stuck work may still touch stay as they are: no destructor runs. No stdio either: a
    // stuck thread may hold a stream's lock. Work left behind makes it a forced end.
    if (!fertig) {
        Protokoll::einrichtung().fehler(QString::fromUtf8(arbeitLaeuftNoch));
        ::_exit(erzwungenerCode());
    }
    ::_exit(code);
}

} // namespace zorvik
