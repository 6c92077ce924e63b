#pragma once

// The end of the app and of the process, with one owner.
//
// The app ends as "Beenden" ends it, whoever asks: the panel, the session manager's quit request, SIGTERM,
// SIGINT or SIGHUP. Qt's own quit gives up while a window refuses to close (the tour only hides), so our
// windows are closed first and the event loop is then left whatever they did.
//
// The process ends within a bound that nothing holds up. Running work gets a short grace and is then left
// behind, as a kill would leave it: the swap journal finishes or rolls back its files at the next start, and
// a recording's folder becomes a film then. Every deadline of the quit counts from its one start: the first
// signal, or the quit request when no signal came first. A watchdog that takes no lock and needs no heap
// ends the process when even the teardown stalls, and also when the main thread is stuck and never takes up
// the quit a signal asks for. A session ends a program with more than one signal (logind sends SIGTERM and
// right after it SIGHUP): only the same signal again, or any signal once the main thread let its time to
// take up the quit pass, ends the process at once.
//
// A forced end still gives back what the app changed on the desktop (the gamma ramps it dimmed, the sound
// rules it imposed) before the process ends: the restores kept ahead in the cleanup registry run on a thread
// of their own, within `rueckgabefrist`, with connections of their own. Only a kill or a power cut leaves
// that to the next start.
//
// A process that ends by someone else's exit() while it runs gets the same quit: Qt and Xlib call exit(1)
// when the X server goes (a logout that ends it first, a crash of it). The quit then runs before anything
// is torn down, and the process ends without tearing down what running threads may still use. One that
// comes while the quit runs (the X server went during a step) cuts it short, after the restores of a forced
// end gave back what the steps had not. A clean quit also runs those restores for what the steps could not
// give back on the app's own connections (a sound server connection that was down).
//
// The exit status tells a clean end from a forced one: a clean end returns what was asked for (0 for the
// panel's quit and for a signal, 1 when the display went away); a forced end returns 128 plus the signal
// that asked for the quit, or `erzwungen` when no signal did.

#include <QObject>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace zorvik {

// Queued: the button or menu entry that asks may still be inside its own signal. The quit steps run as
// on any other end of the event loop.
void beendeApp(int code = 0);

// How long running work may still finish once the app quits.
inline constexpr std::chrono::milliseconds gnadenfrist{2000};
// What the teardown after the grace (the controllers, the application object) may take on top of it. From
// the quit's start, or from the first signal, the process is gone after both.
inline constexpr std::chrono::milliseconds nachlauf{600};

// Until when the quit's steps may run: from its one start (the first signal, or the request) plus
// `gnadenfrist`. Each step that waits (the sound server, the disk) waits for the rest of it, never on a
// clock of its own. Before the quit began, as if it began now. Any thread.
std::chrono::steady_clock::time_point beendenFrist();

// When the quit began (the first signal, or the request); none before. Any thread.
std::optional<std::chrono::steady_clock::time_point> beendenBeginn();

// What giving back the desktop may take at a forced end, before the process ends regardless.
inline constexpr std::chrono::milliseconds rueckgabefrist{500};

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
// A forced end could not give back all the app changed on the desktop; the next start does the rest.
inline constexpr const char* rueckgabeFehlt =
    "Bildschirm oder Ton nicht ganz zurückgegeben, der nächste Start holt es nach";
// The line of an end that someone else's exit() asked for (the X server went away).
inline constexpr const char* fremdesEnde = "Anzeige oder Bibliothek beendet Zorvik, es räumt zuvor auf";

// The exit status of a forced end that no signal asked for (EX_SOFTWARE).
inline constexpr int erzwungen = 70;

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
    // `sichere` puts what is still waiting to be written on disk (the settings), at most until the time
    // it is given; it runs after the grace, also when work is left behind. When it returns false (a write
    // that a stalled disk still holds) the process ends right after it, without the teardown that would
    // wait for that write.
    using Sichere = std::function<bool(std::chrono::steady_clock::time_point bis)>;
    static Beenden& uebernimm(std::function<void()> schritte, Sichere sichere = {});

    // The process is past the teardown of its objects: the watchdog lets the rest (the libraries' statics,
    // a sanitizer's leak check) take its time. Runs by itself at exit.
    static void entwarne();

    bool eventFilter(QObject* ziel, QEvent* ereignis) override;

    // Someone else ends the process with `code` while it runs (the display went away): the quit, then
    // the end, without the teardown. Main thread.
    [[noreturn]] void endeFremd(int code);
    // When the X server this app shows on is gone (a part of the app that has a connection of its own may
    // notice before Qt does): the quit, then the end with 1; otherwise nothing. Main thread.
    static void endeOhneAnzeige();

    // Development and test builds only: runs on the main thread when a signal wakes it, before it takes up
    // the quit, as other work of the main thread would run first.
    static void vorDerAnnahme(std::function<void()> halt);

private:
    Beenden(std::function<void()> schritte, Sichere sichere);
    // On the main thread: at the end of the event loop, or when the process is made to end while it runs.
    // Returns when the work ended within the grace and the process may end the usual way; otherwise (work
    // left, or `endeDanach`) the process ends here with `code`, without waiting for that work or tearing
    // down what it may still use.
    void beendeProzess(int code, bool endeDanach);
    static void amEnde(int status, void*);

    std::function<void()> schritte_;
    Sichere sichere_;
    bool begonnen_ = false;
};

} // namespace zorvik
