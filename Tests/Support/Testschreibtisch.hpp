#pragma once

// A private desktop for one test: its own Xvfb display with a window manager (openbox), optionally a
// panel with a tray at the bottom (tint2 with an XEmbed tray, xfce4-panel with its systray, lxqt-panel
// with its status notifier), its own D-Bus session bus and, optionally, a small StatusNotifierWatcher
// on it. Nothing is shared with other tests or with the test run's own display,
// so a test can grab keys, move the pointer and open windows freely. Everything stops with the object.

#include "Zorvik.hpp"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zorvik::test {

// Moves the pointer of the display `anzeige` (":N"; empty for $DISPLAY) to `ziel` through XTest, as a mouse
// moves it; false without a display or XTest.
bool fahreZeiger(const QString& anzeige, QPoint ziel);

class Testschreibtisch {
public:
    // The programs that can stand at the bottom edge with a tray. xfce4-panel's systray speaks both
    // protocols (and brings its own StatusNotifierWatcher); lxqt-panel is set up with its status
    // notifier alone, a tray that only takes StatusNotifierItems.
    enum class Wirt { tint2, xfce, lxqt };
    // The window managers of LXDE/LXQt and of XFCE, and KDE's, which composites itself.
    enum class Verwalter { openbox, xfwm4, kwin };

    struct Wahl {
        QSize groesse{1920, 1080};
        bool fensterverwalter = true;
        Verwalter verwalter = Verwalter::openbox;
        // A bar at the bottom edge with a tray, started with the desktop (else `starteLeiste`).
        bool leiste = false;
        Wirt wirt = Wirt::tint2;
        // tint2's background.
        QColor leistenfarbe{0x2b, 0x2b, 0x2b};
        // The dark or the light theme of xfce4-panel and lxqt-panel.
        bool dunkel = true;
        // A StatusNotifierWatcher on the private bus (Qt then shows tray icons as StatusNotifierItems).
        bool sniWaechter = false;
        // A compositor (picom), for translucent windows.
        bool zusammensetzer = false;
        // Several screens on one X screen, as RandR monitors in pixels (programs on the xcb platform see
        // one QScreen each); the X screen spans them all and `groesse` is then ignored. Empty: one screen.
        std::vector<QRect> schirme;
    };

    Testschreibtisch();
    explicit Testschreibtisch(Wahl wahl);
    ~Testschreibtisch();
    Testschreibtisch(const Testschreibtisch&) = delete;
    Testschreibtisch& operator=(const Testschreibtisch&) = delete;

    // ":N"
    const QString& display() const { return display_; }
    // The private session bus.
    const QString& busAdresse() const { return bus_; }

    // The test's own environment (HOME and XDG_* as Testordner set them) on this desktop.
    QProcessEnvironment umgebung() const;

    // Runs a program on this desktop and waits for it (at most `grenze`); returns its exit code, or -1
    // when it could not start or did not finish. Its standard output goes to `ausgabe`.
    int fuehreAus(const QString& programm, const QStringList& argumente, QString* ausgabe = nullptr,
                  std::chrono::milliseconds grenze = std::chrono::seconds(30)) const;
    int xdotool(const QStringList& argumente, QString* ausgabe = nullptr) const;
    // Moves the pointer to `ziel` as a mouse does (XTest), not warped like xdotool's mousemove: programs
    // that listen to raw input hear the motion too.
    void zeiger(QPoint ziel) const;

    // The root window as the user sees it.
    QImage bildschirm() const;

    // The top-level windows the window manager manages (_NET_CLIENT_LIST), by their window ids.
    std::vector<quint32> verwalteteFenster() const;
    // An X property of a window as xprop prints it ("" when absent).
    QString eigenschaft(quint32 fenster, const QString& name) const;
    // Where a window is on the screen, as xwininfo reports it (absolute upper-left corner and size).
    QRect lage(quint32 fenster) const;

    // The tray's edge: the bar's rectangle once it runs.
    QRect leistenRechteck() const;
    // The area the window manager leaves to windows (_NET_WORKAREA of the first desktop).
    QRect arbeitsflaeche() const;

    // Starts the bar of `Wahl::wirt`, each with a configuration and a home of its own.
    void starteLeiste();

    // The X server dies as in a crash (SIGKILL): the programs on it lose their display.
    void toeteX();
    // After that, a new X server with the screens, window manager and bar the desktop had; display() names
    // the new one, the bus stays.
    void starteXNeu();
    // Switches the running bar's theme: tint2 gets `farbe`, the others their dark or light theme.
    void wechsleThema(bool dunkel, QColor farbe);

    // Starts the compositor (picom) and waits until it composites; stops it and waits until it let go of
    // the screen, as a desktop that suspends compositing does.
    void starteZusammensetzer();
    void beendeZusammensetzer();
    bool zusammensetzerLaeuft() const;
    // KWin suspends or resumes its compositing as its shortcut does, and this waits until it says it has;
    // it keeps the compositing selection all along.
    void kwinSetztZusammen(bool an);

private:
    void raeumeAuf();
    // The X server with its screens; then what runs on it: window manager, compositor, bar.
    void starteAnzeige();
    void starteOberflaeche();
    void starteX();
    void setzeSchirme();
    void starteBus();
    void starteFensterverwalter();
    bool verwaltetFenster() const;
    void starteTint2();
    void starteXfce();
    void starteLxqt();
    void schreibe(const Pfad& datei, const QByteArray& inhalt);
    QProcessEnvironment leistenUmgebung() const;
    void starteSniWaechter();
    QProcess* starte(const QString& programm, const QStringList& argumente,
                     const QProcessEnvironment& umgebung);

    Wahl wahl_;
    Pfad ordner_;
    QString display_;
    QString bus_;
    pid_t xvfb_ = -1;
    QProcess* leiste_ = nullptr;
    QProcess* zusammensetzer_ = nullptr;
    std::vector<std::unique_ptr<QProcess>> prozesse_;
};

// One run of the real `zorvik` program on a test desktop (or offscreen), its error output collected.
class Zorviklauf {
public:
    // `umgebung` usually comes from Testschreibtisch::umgebung(); `programm` is a copy of the program
    // elsewhere, or empty for zorvikProgramm().
    explicit Zorviklauf(const QProcessEnvironment& umgebung, const QStringList& argumente = {},
                        const Pfad& arbeitsordner = {}, const Pfad& programm = {});
    ~Zorviklauf();
    Zorviklauf(const Zorviklauf&) = delete;
    Zorviklauf& operator=(const Zorviklauf&) = delete;

    // Polls the process until the condition holds, reading its output meanwhile.
    bool warteBis(const std::function<bool()>& bedingung,
                  std::chrono::milliseconds grenze = std::chrono::seconds(120));
    // Takes up what the process has written so far, without waiting.
    void lies();
    // Waits for a text on the error output.
    bool meldet(const QString& text, std::chrono::milliseconds grenze = std::chrono::seconds(120));
    // Sends the signal and waits for the end: true when the process ended normally with 0.
    bool beende(int signal);
    // Waits for the end by itself: the exit code (-1 after a crash), none while it still runs.
    std::optional<int> ende(std::chrono::milliseconds grenze);

    qint64 pid() const { return prozess_.processId(); }
    bool laeuft() const { return prozess_.state() != QProcess::NotRunning; }
    const QString& ausgabe() const { return ausgabe_; }

private:
    QProcess prozess_;
    QString ausgabe_;
};

// Where the program's log last put a button: its debug line "Knopf: <name> bei <x> <y>" with the button's
// global centre, as the island and the panel write them.
std::optional<QPoint> knopfOrt(const QString& ausgabe, const QString& name);

// Marks the first-run tour as seen in the settings a `zorvik` started with `umgebung` reads, so that start
// is no fresh install: no tour opens and the folder automation starts at once.
void rundgangGesehen(const QProcessEnvironment& umgebung);

// The `zorvik` executable of this build.
Pfad zorvikProgramm();

// The processes that run this program file.
std::vector<pid_t> laeuftAus(const Pfad& programm);

} // namespace zorvik::test
