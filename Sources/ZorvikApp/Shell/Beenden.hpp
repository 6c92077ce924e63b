#pragma once

// The end of the app and of the process, with one owner.
//
// The app ends as "Beenden" ends it, whoever asks: the panel, the session manager's quit request, SIGTERM,
// SIGINT or SIGHUP. Qt's own quit gives up while a window refuses to close (the tour only hides), so our
// windows are closed first and the event loop is then left whatever they did.
//
// The process ends within a bound that nothing holds up. Running work gets a short grace and is then left
// behind, as a kill would leave it: the swap journal finishes or rolls back its files at the next start, and
// a recording's folder becomes a film then. A watchdog that takes no lock and needs no heap ends the process
// when even the teardown stalls, and also when the main thread is stuck and never takes up the quit a
// signal asks for: that bound starts in the signal handler itself. A second signal ends the process at once.

#include <QObject>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>

namespace zorvik {

// Queued: the button or menu entry that asks may still be inside its own signal. The quit steps run as
// on any other end of the event loop.
void beendeApp(int code = 0);

// How long running work may still finish once the app quits.
inline constexpr std::chrono::milliseconds gnadenfrist{2000};
// What the teardown after the grace (the controllers, the application object) may take on top of it. From
// the quit's start, or from the first signal, the process is gone after both.
inline constexpr std::chrono::milliseconds nachlauf{600};

// How soon the main thread takes up the quit a signal asks for. It only reads a pipe for it: a main thread
// that has not done so by then is stuck, and no quit step of it will run.
inline constexpr std::chrono::milliseconds antwortfrist{1500};

// The log lines of a quit that was cut short, each its own: work still ran after the grace; the main
// thread never took up the quit a signal asked for; the quit did not finish in its bound; a second signal
// ended the process at once.
inline constexpr const char* arbeitLaeuftNoch = "Arbeit läuft noch, Zorvik endet ohne sie";
inline constexpr const char* hauptfadenHaengt = "Hauptfaden hängt, Zorvik endet ohne Aufräumen";
inline constexpr const char* fristAbgelaufen = "Beenden hängt, Zorvik endet nach der Frist ohne Aufräumen";
inline constexpr const char* zweitesSignal = "Zweites Signal, Zorvik endet sofort";

// A log line written with system calls only, from a signal handler or the watchdog: made ready while the
// heap and locks may still be used. It goes where the app's log goes (see Protokoll): to journald when its
// socket is there, to standard error where it is not or where that is a terminal.
class Notzeile {
public:
    Notzeile(const char* kategorie, const char* text,
             const char* journalSocket = "/run/systemd/journal/socket");
    ~Notzeile();
    Notzeile(const Notzeile&) = delete;
    Notzeile& operator=(const Notzeile&) = delete;

    void schreibe() const noexcept;

private:
    std::array<char, 256> zeile_{};
    std::size_t zeilenLaenge_ = 0;
    std::array<char, 512> eintrag_{};
    std::size_t eintragsLaenge_ = 0;
    int journal_ = -1;
    bool aufStderr_ = true;
};

class Beenden final : public QObject {
public:
    // Takes the quit of this process: the signal handlers, the watchdog, the session manager's quit
    // request and the end of the event loop. Once, on the main thread, with the application object in
    // place and before its event loop runs; the object lives until the process ends. `schritte` are the
    // app's own quit steps (ending videos and recordings, restoring gamma and sound): they run once the
    // event loop has ended, after no further work may start and the encoder programs died with their
    // process groups, and the running work then gets `gnadenfrist` to finish.
    static Beenden& uebernimm(std::function<void()> schritte);

    // The process is past the teardown of its objects: the watchdog lets the rest (the libraries' statics,
    // a sanitizer's leak check) take its time. Runs by itself at exit.
    static void entwarne();

    bool eventFilter(QObject* ziel, QEvent* ereignis) override;

private:
    explicit Beenden(std::function<void()> schritte);
    // At the end of the event loop, on the main thread. Returns when the work ended within the grace, so
    // the process ends the usual way; otherwise the process ends at once with 0, without waiting for that
    // work or tearing down what it may still use.
    void beendeProzess();

    std::function<void()> schritte_;
    bool begonnen_ = false;
};

} // namespace zorvik
