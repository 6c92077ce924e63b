/*
 * Runs a whole X11 desktop for a test: an Xvfb server and a session bus, then, as the Wahl asks, a
 * tray watcher, window manager, compositor and panel. Each step waits until its program shows that
 * it is ready, since the next one builds on it. The first two fill display_ and bus_, from which
 * umgebung() makes the environment for the clients. starte() keeps the running programs in
 * prozesse_, and raeumeAuf() ends them in reverse order. Zorviklauf runs a single program and
 * collects its standard error, which its waiting methods search.
 */
#include "Testschreibtisch.hpp"

#include "Eigenerbus.hpp"
#include "Frist.hpp"
#include "Sanitizerberichte.hpp"
#include "Testordner.hpp"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

// POSIX leaves this declaration to the program. The X server is started with the environment of
// the test process.
extern char** environ;

namespace zorvik::test {

namespace {

using namespace std::chrono_literals;

// Thrown inside the constructor, this also takes down what was already started.
[[noreturn]] void scheitere(const QString& was) {
    throw std::runtime_error(("Testschreibtisch: " + was).toStdString());
}

// The condition is asked before the clock, so one that already holds succeeds even with a limit of
// zero. The limit does not interrupt a condition that is itself slow; it is looked at between two
// questions.
bool warte(const std::function<bool()>& bedingung, std::chrono::milliseconds grenze) {
    QElapsedTimer uhr;
    uhr.start();
    while (!bedingung()) {
        if (uhr.elapsed() > grenze.count())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// A taskbar and tray at the bottom, nothing that changes with time (no clock, no launcher).
constexpr const char* leistenKonfiguration = R"(rounded = 0
border_width = 0
background_color = %1 100
border_color = #000000 0
panel_background_id = 1
panel_items = TS
panel_size = 100% 30
panel_margin = 0 0
panel_padding = 2 0 2
panel_position = bottom center horizontal
panel_layer = top
panel_monitor = all
wm_menu = 0
panel_dock = 0
strut_policy = follow_size
taskbar_mode = single_desktop
systray_padding = 0 4 2
systray_icon_size = 24
systray_monitor = 1
)";

// xfce4-panel: one bar at the bottom holding only the systray, in the dark or light theme.
constexpr const char* xfceKonfiguration = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="%1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
)";

// lxqt-panel: one bar at the bottom holding only the status notifier.
constexpr const char* lxqtPanel = R"([General]
__userfile__=true
panels=panel1

[panel1]
plugins=statusnotifier
position=Bottom
panelSize=30
iconSize=22
lineCount=1
desktop=0
width=100
width-percent=true

[statusnotifier]
type=statusnotifier
alignment=Right
)";

// starteLxqt() and wechsleThema() both fill in "dark" or "light" here, so a change of theme
// rewrites the same file in the same form.
constexpr const char* lxqtThema = R"([General]
theme=%1
icon_theme=hicolor
)";

} // namespace

Testschreibtisch::Testschreibtisch() : Testschreibtisch(Wahl{}) {}

Testschreibtisch::Testschreibtisch(Wahl wahl) : wahl_(wahl) {
    char vorlage[] = "/tmp/zorvik-schreibtisch.XXXXXX";
    if (!::mkdtemp(vorlage))
        scheitere(QStringLiteral("kein Ordner"));
    ordner_ = vorlage;
    // No destructor runs for an object whose constructor throws; without the cleanup here the
    // programs already started would outlive the test.
    try {
        starteAnzeige();
        // Display and bus must both stand before the first client starts: umgebung() hands their
        // addresses to each of them.
        starteBus();
        if (wahl_.sniWaechter)
            starteSniWaechter();
        starteOberflaeche();
    } catch (...) {
        raeumeAuf();
        throw;
    }
}

Testschreibtisch::~Testschreibtisch() {
    raeumeAuf();
}

// Copes with a half-built desktop: an empty list, an xvfb_ that is not above 0 and an empty
// ordner_ are each passed over.
void Testschreibtisch::raeumeAuf() {
    // Clients first, the server last: a client that loses its display mid-way only logs.
    for (auto it = prozesse_.rbegin(); it != prozesse_.rend(); ++it) {
        if ((*it)->state() != QProcess::NotRunning) {
            (*it)->terminate();
            // A program that does not follow the polite request within three seconds is killed, so
            // a hanging client cannot hold up the end of the test for good.
            if (!(*it)->waitForFinished(3000)) {
                (*it)->kill();
                (*it)->waitForFinished(3000);
            }
        }
    }
    prozesse_.clear();
    if (xvfb_ > 0) {
        ::kill(xvfb_, SIGTERM);
        // Waiting for the server collects its exit status; otherwise it would stay behind as a
        // zombie of the test process.
        int status = 0;
        ::waitpid(xvfb_, &status, 0);
        xvfb_ = -1;
    }
    std::error_code f;
    // The folder goes last, because the programs keep their logs and configuration in it while
    // they run.
    if (!ordner_.empty())
        std::filesystem::remove_all(ordner_, f);
}

// SIGKILL gives the server no chance to say goodbye: its clients see the connection break off, as
// in a crash. With xvfb_ back at -1, a second call or raeumeAuf() does not signal a pid that may
// by then belong to another process.
void Testschreibtisch::toeteX() {
    if (xvfb_ <= 0)
        return;
    ::kill(xvfb_, SIGKILL);
    int status = 0;
    ::waitpid(xvfb_, &status, 0);
    xvfb_ = -1;
}

// The bus and its address stay as they are. The new server picks its display afresh, so an
// environment taken from umgebung() before this call may name the old one.
void Testschreibtisch::starteXNeu() {
    toeteX();
    starteAnzeige();
    starteOberflaeche();
}

// The monitors are set before any window manager or panel starts, so that these find the final
// layout. setzeSchirme() connects through display_, which starteX() fills.
void Testschreibtisch::starteAnzeige() {
    starteX();
    if (!wahl_.schirme.empty())
        setzeSchirme();
}

void Testschreibtisch::starteOberflaeche() {
    if (wahl_.fensterverwalter)
        starteFensterverwalter();
    // The compositor comes before the panel: tint2 builds its window anew when one appears later.
    if (wahl_.zusammensetzer)
        starteZusammensetzer();
    if (wahl_.leiste)
        starteLeiste();
}

void Testschreibtisch::starteX() {
    // Xvfb picks a free display itself and names it on a pipe: choosing one here would race other tests.
    int rohr[2];
    if (::pipe(rohr) != 0)
        scheitere(QStringLiteral("keine Pipe"));
    ::fcntl(rohr[0], F_SETFD, FD_CLOEXEC);
    // The write end stays open across the exec, because the server writes its display number to
    // it; the read end is closed there.
    const std::string fd = std::to_string(rohr[1]);
    QRect flaeche(QPoint(), wahl_.groesse);
    if (!wahl_.schirme.empty()) {
        flaeche = QRect();
        for (const QRect& s : wahl_.schirme)
            flaeche |= s;
    }
    // right() and bottom() name the last pixel, hence the + 1. Monitors of 1920x1080 at 0,0 and
    // 1280x1024 at 1920,0 give 3199 and 1079, so the screen is 3200x1080x24.
    const std::string bildschirm =
        std::to_string(flaeche.right() + 1) + "x" + std::to_string(flaeche.bottom() + 1) + "x24";
    const std::string log = (ordner_ / "xvfb.log").native();
    std::vector<std::string> argumente{"Xvfb",     "-displayfd", fd,    "-screen",    "0",
                                       bildschirm, "-nolisten",  "tcp", "+extension", "RANDR"};
    // Monitors set by a client are forgotten when the server resets after its last client left.
    if (!wahl_.schirme.empty())
        argumente.push_back("-noreset");
    // The pointers lead into the strings of argumente, which must not change or grow from here
    // until the server is spawned. The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : argumente)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_addopen(&aktionen, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error follows standard output into the log, so the order of the two actions
    // matters: the file has to be open as 1 before it is copied to 2.
    posix_spawn_file_actions_adddup2(&aktionen, 1, 2);
    const int fehler = ::posix_spawnp(&xvfb_, "Xvfb", &aktionen, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&aktionen);
    ::close(rohr[1]);
    if (fehler != 0) {
        ::close(rohr[0]);
        // After a failed spawn the pid has no defined value; -1 keeps the cleanup from signalling
        // some other process.
        xvfb_ = -1;
        scheitere(QStringLiteral("Xvfb startet nicht"));
    }
    QByteArray nummer;
    char zeichen;
    // The write end in this process is closed by now, so a server that exits early yields an end
    // of file and an empty number instead of a read that hangs.
    while (::read(rohr[0], &zeichen, 1) == 1 && zeichen != '\n')
        nummer += zeichen;
    ::close(rohr[0]);
    if (nummer.isEmpty())
        scheitere(QStringLiteral("Xvfb nennt keine Anzeige"));
    // Xvfb writes the bare number: "99" becomes the display ":99".
    display_ = QStringLiteral(":") + QString::fromLatin1(nummer);
}

// Divides the one screen of the server into logical monitors through RandR. starteX() has made the
// screen large enough to hold all of them.
void Testschreibtisch::setzeSchirme() {
    Display* anzeige = XOpenDisplay(display_.toLatin1().constData());
    if (!anzeige)
        scheitere(QStringLiteral("keine Verbindung zu ") + display_);
    const Window wurzel = DefaultRootWindow(anzeige);
    XRRScreenResources* mittel = XRRGetScreenResources(anzeige, wurzel);
    for (std::size_t i = 0; i < wahl_.schirme.size(); ++i) {
        const QRect& s = wahl_.schirme[i];
        // The first monitor takes the server's one output: its own monitor, spanning everything, goes.
        const bool ausgang = i == 0 && mittel && mittel->noutput > 0;
        XRRMonitorInfo* m = XRRAllocateMonitor(anzeige, ausgang ? 1 : 0);
        if (ausgang)
            m->outputs[0] = mittel->outputs[0];
        const QByteArray name = "schirm" + QByteArray::number(qulonglong(i));
        m->name = XInternAtom(anzeige, name.constData(), False);
        // The first entry of schirme is the primary monitor, so its position in the list matters
        // to programs that ask for the primary one.
        m->primary = i == 0;
        m->automatic = False;
        m->x = s.x();
        m->y = s.y();
        m->width = s.width();
        m->height = s.height();
        // 96 dpi.
        m->mwidth = s.width() * 254 / 960;
        // 960 pixels at 96 dpi are ten inches, or 254 mm: a height of 1080 gives 1080 * 254 / 960
        // = 285 mm in whole numbers.
        m->mheight = s.height() * 254 / 960;
        XRRSetMonitor(anzeige, wurzel, m);
        XRRFreeMonitors(m);
    }
    if (mittel)
        XRRFreeScreenResources(mittel);
    int zahl = 0;
    // The requests so far may still sit in Xlib's buffer. This one needs an answer, so the server
    // has worked through them all by then, and the count shows whether it took them.
    XRRMonitorInfo* gesetzt = XRRGetMonitors(anzeige, wurzel, True, &zahl);
    if (gesetzt)
        XRRFreeMonitors(gesetzt);
    XCloseDisplay(anzeige);
    if (std::size_t(zahl) != wahl_.schirme.size())
        scheitere(QStringLiteral("%1 Bildschirme statt %2").arg(zahl).arg(wahl_.schirme.size()));
}

void Testschreibtisch::starteBus() {
    // What this desktop runs, it starts itself: a notification daemon or settings service installed on the
    // machine must not come up on its bus as a side effect of a call.
    const QString konfiguration = schreibeBuskonfiguration(QString::fromStdString(ordner_.native()));
    if (konfiguration.isEmpty())
        scheitere(QStringLiteral("keine Buskonfiguration"));
    // Started with the plain system environment, as umgebung() would still hand out an empty bus
    // address here. The daemon prints its address on standard output.
    auto* bus = starte(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + konfiguration, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")},
                       QProcessEnvironment::systemEnvironment());
    // No event loop runs here, so QProcess takes in output only while it is waited on. Asking for
    // a whole line keeps half an address from being read.
    if (!warte(
            [&] {
                bus->waitForReadyRead(50);
                return bus->canReadLine();
            },
            30s))
        scheitere(QStringLiteral("kein Sitzungsbus"));
    bus_ = QString::fromUtf8(bus->readLine()).trimmed();
}

// Programs started with this environment meet this desktop and not the one the tests are run from:
// Qt is held to X11, and no Wayland display is left for a toolkit to prefer.
QProcessEnvironment Testschreibtisch::umgebung() const {
    auto umgebung = QProcessEnvironment::systemEnvironment();
    umgebung.insert(QStringLiteral("DISPLAY"), display_);
    umgebung.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_);
    umgebung.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    umgebung.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return umgebung;
}

// The process belongs to prozesse_; the pointer returned stays valid while the list grows, because
// only the owning pointers move. It ends with the entry, in beendeZusammensetzer() or raeumeAuf().
// A program that does not start throws and is never listed.
QProcess* Testschreibtisch::starte(const QString& programm, const QStringList& argumente,
                                   const QProcessEnvironment& umgebung) {
    auto prozess = std::make_unique<QProcess>();
    prozess->setProcessEnvironment(umgebung);
    prozess->setStandardErrorFile(
        QString::fromStdString((ordner_ / (programm.toStdString() + ".log")).native()));
    prozess->start(programm, argumente);
    if (!prozess->waitForStarted(10000))
        scheitere(programm + QStringLiteral(" startet nicht"));
    prozesse_.push_back(std::move(prozess));
    return prozesse_.back().get();
}

// Returns the exit code, or -1 when the program does not start, runs past the limit or crashes. In
// the first two cases `ausgabe` keeps its old content, so callers that only look at the text
// should start with an empty string.
int Testschreibtisch::fuehreAus(const QString& programm, const QStringList& argumente, QString* ausgabe,
                                std::chrono::milliseconds grenze) const {
    QProcess prozess;
    prozess.setProcessEnvironment(umgebung());
    prozess.start(programm, argumente);
    if (!prozess.waitForStarted(10000))
        return -1;
    if (!prozess.waitForFinished(static_cast<int>(grenze.count()))) {
        prozess.kill();
        prozess.waitForFinished(3000);
        return -1;
    }
    if (ausgabe)
        *ausgabe = QString::fromUtf8(prozess.readAllStandardOutput());
    return prozess.exitStatus() == QProcess::NormalExit ? prozess.exitCode() : -1;
}

// An empty display name means the one in this process's DISPLAY. False when there is no connection
// or the server lacks the XTEST extension.
bool fahreZeiger(const QString& anzeige, QPoint ziel) {
    Display* d = XOpenDisplay(anzeige.isEmpty() ? nullptr : anzeige.toLatin1().constData());
    if (!d)
        return false;
    int ereignis = 0, fehler = 0, haupt = 0, neben = 0;
    // Screen -1 stands for the screen the pointer is on; the coordinates are absolute, not
    // relative to the present position.
    const bool ok = XTestQueryExtension(d, &ereignis, &fehler, &haupt, &neben) &&
                    XTestFakeMotionEvent(d, -1, ziel.x(), ziel.y(), CurrentTime);
    // Waits until the server has handled the movement; after that the pointer is there for whoever
    // looks next.
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
}

void Testschreibtisch::zeiger(QPoint ziel) const {
    if (!fahreZeiger(display_, ziel))
        scheitere(QStringLiteral("Zeiger nicht bewegt"));
}

int Testschreibtisch::xdotool(const QStringList& argumente, QString* ausgabe) const {
    return fuehreAus(QStringLiteral("xdotool"), argumente, ausgabe);
}

bool Testschreibtisch::verwaltetFenster() const {
    // openbox announces itself before it reads its events, and a window mapped in that moment is never
    // taken: it stays unmapped for good. Ready is when it has framed a window of our own, asked anew until
    // it does.
    Display* anzeige = XOpenDisplay(display_.toLatin1().constData());
    if (!anzeige)
        return false;
    const Window wurzel = DefaultRootWindow(anzeige);
    const Window probe = XCreateSimpleWindow(anzeige, wurzel, 0, 0, 10, 10, 0, 0, 0);
    const auto gerahmt = [&] {
        // A window manager that frames a window hangs it below its own frame, so its parent is no
        // longer the root. `eltern` starts as the root, which makes a failed query count as not
        // framed.
        Window w = 0, eltern = wurzel, *kinder = nullptr;
        unsigned int zahl = 0;
        if (XQueryTree(anzeige, probe, &w, &eltern, &kinder, &zahl) && kinder)
            XFree(kinder);
        return eltern != wurzel;
    };
    bool ok = false;
    QElapsedTimer uhr;
    uhr.start();
    while (!ok && uhr.elapsed() < 30000) {
        // Mapping anew sends another request that the window manager can answer if it missed the
        // last one. Each try gets half a second, and new tries begin for up to 30 seconds.
        XUnmapWindow(anzeige, probe);
        XMapWindow(anzeige, probe);
        XFlush(anzeige);
        ok = warte(gerahmt, 500ms);
    }
    XDestroyWindow(anzeige, probe);
    XCloseDisplay(anzeige);
    return ok;
}

void Testschreibtisch::starteFensterverwalter() {
    // A window manager is ready once it announces itself on the root window. openbox on a loaded machine
    // has been seen to never get there; another start then comes up, and a real failure names what it
    // logged. xfwm4 runs without its compositor and, with no settings daemon on the bus, on its defaults.
    // KWin composites from its start, with OpenGL on the software renderer.
    const bool xfwm = wahl_.verwalter == Verwalter::xfwm4;
    const bool kwin = wahl_.verwalter == Verwalter::kwin;
    // The name serves as the command and also as the stem of the log file read after a failed
    // attempt.
    const QString name = xfwm ? QStringLiteral("xfwm4") : kwin ? QStringLiteral("kwin_x11") : QStringLiteral("openbox");
    const QStringList argumente =
        xfwm   ? QStringList{QStringLiteral("--compositor=off"), QStringLiteral("--sm-client-disable")}
        : kwin ? QStringList{}
               : QStringList{QStringLiteral("--sm-disable")};
    QString protokoll;
    for (int versuch = 0; versuch < 3; ++versuch) {
        // xfwm4 gets the bar's home, so it does not read the settings of whoever runs the tests.
        auto* verwalter = starte(name, argumente, xfwm ? leistenUmgebung() : umgebung());
        const bool bereit = warte(
            [&] {
                return verwalter->state() == QProcess::NotRunning ||
                       !eigenschaft(0, QStringLiteral("_NET_SUPPORTING_WM_CHECK")).isEmpty();
            },
            30s);
        // An announcement alone does not count: a probe window must have been framed as well, and
        // KWin must own the compositing selection, since tests may rely on it compositing from the
        // start.
        if (bereit && verwalter->state() != QProcess::NotRunning && verwaltetFenster() &&
            (!kwin || warte([&] { return zusammensetzerLaeuft(); }, 30s)))
            return;
        verwalter->kill();
        verwalter->waitForFinished(3000);
        // The log is written anew with each start, so this is what the latest attempt said; its
        // last 2000 bytes keep the error message readable.
        QFile log(QString::fromStdString((ordner_ / (name.toStdString() + ".log")).native()));
        if (log.open(QIODevice::ReadOnly))
            protokoll = QString::fromUtf8(log.readAll().right(2000));
    }
    scheitere(name + QStringLiteral(" meldet sich nicht: ") + protokoll);
}

void Testschreibtisch::schreibe(const Pfad& datei, const QByteArray& inhalt) {
    std::error_code f;
    std::filesystem::create_directories(datei.parent_path(), f);
    // Written beside and moved over: a bar that watches the file never reads half of it.
    const Pfad neu = datei.parent_path() / (datei.filename().string() + ".neu");
    QFile d(QString::fromStdString(neu.native()));
    if (!d.open(QIODevice::WriteOnly) || d.write(inhalt) < 0)
        scheitere(QString::fromStdString(datei.native()) + QStringLiteral(" nicht schreibbar"));
    // Closed before the rename, so that the buffered bytes are in the file when it takes its final
    // name.
    d.close();
    // "tint2rc.neu" lies in the same folder as "tint2rc": within one file system a rename replaces
    // the old file in a single step.
    std::filesystem::rename(neu, datei, f);
    if (f)
        scheitere(QString::fromStdString(datei.native()) + QStringLiteral(" nicht schreibbar"));
}

QProcessEnvironment Testschreibtisch::leistenUmgebung() const {
    // The bar's own home: what it reads and writes stays apart from the program under test.
    QProcessEnvironment u = umgebung();
    const Pfad heim = ordner_ / "leiste";
    u.insert(QStringLiteral("HOME"), QString::fromStdString(heim.native()));
    u.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((heim / ".config").native()));
    u.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((heim / ".cache").native()));
    u.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((heim / ".local/share").native()));
    // A fixed search path for the system's defaults, so that the session the tests are run from
    // does not decide what the bar finds.
    u.insert(QStringLiteral("XDG_CONFIG_DIRS"), QStringLiteral("/etc/xdg:/usr/share"));
    // Otherwise the bar could register with the session manager of the desktop the tests are
    // started from.
    u.remove(QStringLiteral("SESSION_MANAGER"));
    return u;
}

// Throws if no bar window shows within 30 seconds; callers can therefore count on
// leistenRechteck() giving a place once this returns.
void Testschreibtisch::starteLeiste() {
    switch (wahl_.wirt) {
    case Wirt::tint2:
        starteTint2();
        break;
    case Wirt::xfce:
        starteXfce();
        break;
    case Wirt::lxqt:
        starteLxqt();
        break;
    }
    // The panel is there once its window has its place on the screen; on a loaded machine the window
    // exists a while before it is mapped.
    if (!warte([&] { return !leistenRechteck().isEmpty(); }, 30s))
        scheitere(QStringLiteral("die Leiste erscheint nicht"));
    QThread::msleep(500);
}

void Testschreibtisch::starteTint2() {
    const Pfad konfiguration = ordner_ / "tint2rc";
    // name() gives the colour as #rrggbb, so the line reads "background_color = #202020 100", for
    // example. The percent sign in panel_size is followed by a space and is no placeholder.
    schreibe(konfiguration,
             QString::fromLatin1(leistenKonfiguration).arg(wahl_.leistenfarbe.name()).toLatin1());
    // Kept in leiste_ because wechsleThema() signals this process.
    leiste_ =
        starte(QStringLiteral("tint2"),
               {QStringLiteral("-c"), QString::fromStdString(konfiguration.native())}, leistenUmgebung());
}

// The order is fixed: first the settings file, then the daemon that serves it, then the panel that
// asks the daemon. A panel started earlier would come up without this layout.
void Testschreibtisch::starteXfce() {
    const QProcessEnvironment u = leistenUmgebung();
    schreibe(Pfad(u.value(QStringLiteral("XDG_CONFIG_HOME")).toStdString()) /
                 "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml",
             QString::fromLatin1(xfceKonfiguration)
                 .arg(wahl_.dunkel ? QStringLiteral("true") : QStringLiteral("false"))
                 .toLatin1());
    // The settings daemon with the bar's home, before the bus would start one with the test's.
    auto* xfconf = starte(QStringLiteral("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"), {}, u);
    // Asked of the bus itself: a question to the name would have the bus start one of its own.
    const auto angemeldet = [&] {
        QString antwort;
        fuehreAus(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                   QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                   QStringLiteral("string:org.xfce.Xfconf")},
                  &antwort);
        // The bus answers with a boolean. If dbus-send fails, the text is empty and counts as not
        // registered, so the question is simply asked again.
        return antwort.contains(QStringLiteral("boolean true"));
    };
    if (!warte([&] { return xfconf->state() == QProcess::NotRunning || angemeldet(); }, 30s) ||
        xfconf->state() == QProcess::NotRunning)
        scheitere(QStringLiteral("xfconfd antwortet nicht"));
    leiste_ = starte(QStringLiteral("xfce4-panel"), {}, u);
}

void Testschreibtisch::starteLxqt() {
    const QProcessEnvironment u = leistenUmgebung();
    // Both files must be in place before the panel starts: panel.conf lays out the bar, lxqt.conf
    // names the theme.
    const Pfad konfiguration = Pfad(u.value(QStringLiteral("XDG_CONFIG_HOME")).toStdString()) / "lxqt";
    schreibe(konfiguration / "panel.conf", QByteArray(lxqtPanel));
    schreibe(konfiguration / "lxqt.conf",
             QString::fromLatin1(lxqtThema)
                 .arg(wahl_.dunkel ? QStringLiteral("dark") : QStringLiteral("light"))
                 .toLatin1());
    leiste_ = starte(QStringLiteral("lxqt-panel"), {}, u);
}

// Stores the choice first, so that a bar started later, by starteXNeu() for instance, comes up in
// the same look. The colour matters to tint2 alone; the other two go by `dunkel`. Returns without
// waiting for the bar to redraw, so a test that compares pixels has to wait itself.
void Testschreibtisch::wechsleThema(bool dunkel, QColor farbe) {
    wahl_.dunkel = dunkel;
    wahl_.leistenfarbe = farbe;
    const QProcessEnvironment u = leistenUmgebung();
    switch (wahl_.wirt) {
    case Wirt::tint2:
        // tint2 reads its configuration anew on SIGUSR1.
        schreibe(ordner_ / "tint2rc", QString::fromLatin1(leistenKonfiguration).arg(farbe.name()).toLatin1());
        // The signal comes after the file has been replaced, or the bar would read the old colour
        // again.
        if (leiste_)
            ::kill(pid_t(leiste_->processId()), SIGUSR1);
        break;
    case Wirt::xfce:
        // Goes through the running settings daemon, which tells the panel of the change; rewriting
        // the XML file would not reach a daemon that has already loaded it. The query finds that
        // daemon over the session bus in umgebung().
        if (fuehreAus(QStringLiteral("xfconf-query"),
                      {QStringLiteral("-c"), QStringLiteral("xfce4-panel"), QStringLiteral("-p"),
                       QStringLiteral("/panels/dark-mode"), QStringLiteral("-s"),
                       dunkel ? QStringLiteral("true") : QStringLiteral("false")}) != 0)
            scheitere(QStringLiteral("xfconf-query scheitert"));
        break;
    case Wirt::lxqt:
        // lxqt-panel watches its theme's file.
        schreibe(Pfad(u.value(QStringLiteral("XDG_CONFIG_HOME")).toStdString()) / "lxqt/lxqt.conf",
                 QString::fromLatin1(lxqtThema)
                     .arg(dunkel ? QStringLiteral("dark") : QStringLiteral("light"))
                     .toLatin1());
        break;
    }
}

bool Testschreibtisch::zusammensetzerLaeuft() const {
    // A compositor composites once it owns the screen's compositing selection.
    xcb_connection_t* verbindung = xcb_connect(display_.toUtf8().constData(), nullptr);
    bool ja = false;
    if (!xcb_connection_has_error(verbindung)) {
        // The selection is named after the screen number, and this server has only screen 0.
        const QByteArray name("_NET_WM_CM_S0");
        // The 0 lets the server create the atom when no one has used it yet; it then simply has no
        // owner, and the answer is no.
        auto* atom = xcb_intern_atom_reply(
            verbindung, xcb_intern_atom(verbindung, 0, quint16(name.size()), name.constData()), nullptr);
        if (atom) {
            auto* eigner = xcb_get_selection_owner_reply(
                verbindung, xcb_get_selection_owner(verbindung, atom->atom), nullptr);
            // A selection without an owner reports XCB_NONE. The replies are allocated by xcb and
            // must be released with free().
            ja = eigner && eigner->owner != XCB_NONE;
            std::free(eigner);
            std::free(atom);
        }
    }
    // xcb_connect returns an object even when the connection fails, and that has to be released as
    // well.
    xcb_disconnect(verbindung);
    return ja;
}

// Does nothing while zusammensetzer_ is set. beendeZusammensetzer() clears it, so a test can
// switch compositing off and on again.
void Testschreibtisch::starteZusammensetzer() {
    if (zusammensetzer_)
        return;
    zusammensetzer_ =
        starte(QStringLiteral("picom"), {QStringLiteral("--backend"), QStringLiteral("xrender")}, umgebung());
    if (!warte([&] { return zusammensetzerLaeuft(); }, 30s))
        scheitere(QStringLiteral("picom setzt nicht zusammen"));
}

void Testschreibtisch::beendeZusammensetzer() {
    if (!zusammensetzer_)
        return;
    // Finds the owning entry while the pointer is still set; the entry may only be erased after
    // the process has ended, because erasing destroys the QProcess.
    const auto it = std::find_if(prozesse_.begin(), prozesse_.end(),
                                 [&](const auto& p) { return p.get() == zusammensetzer_; });
    zusammensetzer_->terminate();
    if (!zusammensetzer_->waitForFinished(10000)) {
        zusammensetzer_->kill();
        zusammensetzer_->waitForFinished(3000);
    }
    zusammensetzer_ = nullptr;
    if (it != prozesse_.end())
        prozesse_.erase(it);
    // The selection becomes free when the server has noticed that its owner is gone. Waiting for
    // that gives the test, or the next compositor, a screen that is really uncomposited.
    if (!warte([&] { return !zusammensetzerLaeuft(); }, 30s))
        scheitere(QStringLiteral("picom gibt den Bildschirm nicht frei"));
}

// Switches the compositing of a running KWin off or on over the bus, while the window manager
// itself keeps running. Meant for a desktop whose window manager is KWin; without one on the bus
// the first call fails and this throws.
void Testschreibtisch::kwinSetztZusammen(bool an) {
    const QString bus = QStringLiteral("--dest=org.kde.KWin");
    // With --print-reply, dbus-send waits for the answer, so its exit code tells whether the call
    // was accepted.
    if (fuehreAus(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"), bus,
                                                QStringLiteral("/Compositor"),
                                                an ? QStringLiteral("org.kde.kwin.Compositing.resume")
                                                   : QStringLiteral("org.kde.kwin.Compositing.suspend")}) != 0)
        scheitere(QStringLiteral("KWin nimmt den Wechsel nicht an"));
    // An accepted call does not yet mean a finished switch; the "active" property is asked until
    // it has the wanted value.
    const auto aktiv = [&] {
        QString antwort;
        fuehreAus(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"), bus, QStringLiteral("/Compositor"),
                   QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                   QStringLiteral("string:org.kde.kwin.Compositing"), QStringLiteral("string:active")},
                  &antwort);
        return antwort.contains(an ? QStringLiteral("boolean true") : QStringLiteral("boolean false"));
    };
    if (!warte(aktiv, 30s))
        scheitere(QStringLiteral("KWin wechselt nicht"));
}

void Testschreibtisch::starteSniWaechter() {
    auto* waechter = starte(QString::fromStdString(testprogramm("sni_waechter").native()), {}, umgebung());
    // The watcher's first complete line is the sign that it is ready. As with the bus, waiting for
    // output is what lets QProcess read it.
    if (!warte(
            [&] {
                waechter->waitForReadyRead(50);
                return waechter->canReadLine();
            },
            30s))
        scheitere(QStringLiteral("kein StatusNotifierWatcher"));
    waechter->readLine(); // "bereit"
}

// Takes a picture of the whole root window. The image is null when there is no connection, no
// reply or a depth other than 24, so callers should check it before comparing pixels.
QImage Testschreibtisch::bildschirm() const {
    xcb_connection_t* verbindung = xcb_connect(display_.toUtf8().constData(), nullptr);
    if (xcb_connection_has_error(verbindung)) {
        xcb_disconnect(verbindung);
        return {};
    }
    const xcb_screen_t* schirm = xcb_setup_roots_iterator(xcb_get_setup(verbindung)).data;
    auto* antwort =
        xcb_get_image_reply(verbindung,
                            xcb_get_image(verbindung, XCB_IMAGE_FORMAT_Z_PIXMAP, schirm->root, 0, 0,
                                          schirm->width_in_pixels, schirm->height_in_pixels, ~0u),
                            nullptr);
    QImage bild;
    if (antwort && antwort->depth == 24) {
        // This image only borrows the reply's memory; copy() gives the result its own before the
        // reply is freed.
        const QImage roh(xcb_get_image_data(antwort), schirm->width_in_pixels, schirm->height_in_pixels,
                         QImage::Format_RGB32);
        bild = roh.copy();
    }
    std::free(antwort);
    xcb_disconnect(verbindung);
    return bild;
}

// xprop lists the windows as "window id # 0x400003, 0x600007"; each hexadecimal number becomes one
// entry. Without the property the list is empty.
std::vector<quint32> Testschreibtisch::verwalteteFenster() const {
    std::vector<quint32> fenster;
    const QString wert = eigenschaft(0, QStringLiteral("_NET_CLIENT_LIST"));
    static const QRegularExpression kennung(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = kennung.globalMatch(wert); it.hasNext();)
        fenster.push_back(it.next().captured().toUInt(nullptr, 16));
    return fenster;
}

// Window 0 stands for the root window. An empty string means that xprop failed, that the property
// is missing or that its value is empty; callers cannot tell these apart.
QString Testschreibtisch::eigenschaft(quint32 fenster, const QString& name) const {
    QStringList argumente;
    if (fenster == 0)
        argumente << QStringLiteral("-root");
    else
        argumente << QStringLiteral("-id") << QString::number(fenster);
    argumente << name;
    QString ausgabe;
    if (fuehreAus(QStringLiteral("xprop"), argumente, &ausgabe) != 0)
        return {};
    ausgabe = ausgabe.trimmed();
    // "NAME(TYPE) = value", "NAME(WINDOW): window id # 0x…" or "NAME:  not found."
    static const QRegularExpression muster(QStringLiteral("^[^(:]+\\([^)]*\\)(?: = |: )(.*)$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    // "_NET_WORKAREA(CARDINAL) = 0, 0, 1280, 770" gives "0, 0, 1280, 770". A "not found" answer
    // has no type in parentheses, does not match and gives an empty string.
    return muster.match(ausgabe).captured(1);
}

// Position and size in root coordinates, read from the text of xwininfo; an empty rectangle when
// the window is gone.
QRect Testschreibtisch::lage(quint32 fenster) const {
    QString ausgabe;
    if (fuehreAus(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(fenster)}, &ausgabe) !=
        0)
        return {};
    // The sign is allowed because a window may begin left of or above the screen. A line that is
    // missing counts as 0.
    const auto zahl = [&](const QString& schluessel) {
        const QRegularExpression muster(QRegularExpression::escape(schluessel) +
                                        QStringLiteral(":\\s*(-?\\d+)"));
        return muster.match(ausgabe).captured(1).toInt();
    };
    return {zahl(QStringLiteral("Absolute upper-left X")), zahl(QStringLiteral("Absolute upper-left Y")),
            zahl(QStringLiteral("Width")), zahl(QStringLiteral("Height"))};
}

// Looks among the visible windows of the chosen panel's class and returns the largest; empty as
// long as none is mapped, which is what starteLeiste() waits on.
QRect Testschreibtisch::leistenRechteck() const {
    QString ausgabe;
    const QString klasse = wahl_.wirt == Wirt::xfce   ? QStringLiteral("xfce4-panel")
                           : wahl_.wirt == Wirt::lxqt ? QStringLiteral("lxqt-panel")
                                                      : QStringLiteral("tint2");
    if (fuehreAus(
            QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"), klasse},
            &ausgabe) != 0)
        return {};
    QRect groesste;
    for (const QString& zeile : ausgabe.split(u'\n', Qt::SkipEmptyParts)) {
        const QRect r = lage(zeile.trimmed().toUInt());
        // A bar spans the screen's width; menus and tooltips of the bar's process do not.
        if (r.width() < 200)
            continue;
        // The areas decide: a bar of 1280x30 (38400) wins over a window of 300x100 (30000). The
        // rectangle it starts from has no area, so the first candidate is taken.
        if (r.width() * r.height() > groesste.width() * groesste.height())
            groesste = r;
    }
    return groesste;
}

// The property holds four numbers for each virtual desktop; the first four belong to the first
// desktop. Empty when the window manager has not set it.
QRect Testschreibtisch::arbeitsflaeche() const {
    const QStringList zahlen = eigenschaft(0, QStringLiteral("_NET_WORKAREA")).split(u',');
    if (zahlen.size() < 4)
        return {};
    return {zahlen[0].trimmed().toInt(), zahlen[1].trimmed().toInt(), zahlen[2].trimmed().toInt(),
            zahlen[3].trimmed().toInt()};
}

// Goes up two levels from the test programs: from "/b/Tests/Programs" to
// "/b/Sources/zorvik/zorvik".
Pfad zorvikProgramm() {
    return testprogramme().parent_path().parent_path() / "Sources/zorvik/zorvik";
}

// Finds the processes that run exactly this file. The paths are compared as text with what the
// kernel reports, so `programm` must be absolute and free of symbolic links.
std::vector<pid_t> laeuftAus(const Pfad& programm) {
    std::vector<pid_t> pids;
    std::error_code fehler;
    for (auto it = std::filesystem::directory_iterator("/proc", fehler); !fehler && it != decltype(it)();
         it.increment(fehler)) {
        std::error_code f;
        // Fails for a process that has ended meanwhile or whose link this user may not read; such
        // entries are skipped.
        const Pfad exe = std::filesystem::read_symlink(it->path() / "exe", f);
        const std::string name = it->path().filename().native();
        // /proc also holds "self" and "thread-self", whose links lead to the calling program; only
        // names made of digits are pids.
        if (!f && exe == programm && name.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(pid_t(std::stoi(name)));
    }
    return pids;
}

// An empty `arbeitsordner` leaves the program in the test's working folder, and an empty
// `programm` means the built zorvik. A failed start does not throw; warteBis() then returns false
// unless its condition already holds.
Zorviklauf::Zorviklauf(const QProcessEnvironment& umgebung, const QStringList& argumente,
                       const Pfad& arbeitsordner, const Pfad& programm) {
    prozess_.setProcessEnvironment(umgebung);
    if (!arbeitsordner.empty())
        prozess_.setWorkingDirectory(pfadText(arbeitsordner));
    prozess_.start(QString::fromStdString((programm.empty() ? zorvikProgramm() : programm).native()), argumente);
    prozess_.waitForStarted(10000);
}

// Ends a program still running at once, without asking: a test that cares how it shuts down calls
// beende() first.
Zorviklauf::~Zorviklauf() {
    if (prozess_.state() != QProcess::NotRunning) {
        prozess_.kill();
        prozess_.waitForFinished(5000);
    }
}

bool Zorviklauf::warteBis(const std::function<bool()>& bedingung, std::chrono::milliseconds grenze) {
    // Every bound stretches as the tests' bounds do.
    grenze = grosszuegig(grenze);
    QElapsedTimer uhr;
    uhr.start();
    for (;;) {
        // Reads before it asks the condition, and looks at the end of the program only after that,
        // so the last lines of a program that has just exited still count.
        ausgabe_ += QString::fromUtf8(prozess_.readAllStandardError());
        if (bedingung())
            return true;
        if (uhr.elapsed() > grenze.count() || prozess_.state() == QProcess::NotRunning)
            return false;
        // Returns early when output arrives. The 100 ms cap has the condition asked regularly even
        // when it depends on something other than the output.
        prozess_.waitForReadyRead(100);
    }
}

// Takes in what has already arrived without waiting for more, for a test that wants to look at the
// output as it stands.
void Zorviklauf::lies() {
    prozess_.waitForReadyRead(0);
    ausgabe_ += QString::fromUtf8(prozess_.readAllStandardError());
}

// ausgabe_ grows over the whole run, so a text reported earlier matches at once. To wait for a
// repeat, a test needs a condition of its own in warteBis().
bool Zorviklauf::meldet(const QString& text, std::chrono::milliseconds grenze) {
    return warteBis([&] { return ausgabe_.contains(text); }, grenze);
}

// True only for an orderly exit with code 0. A program that does not handle the signal dies of it,
// which counts as a crash and gives false.
bool Zorviklauf::beende(int signal) {
    ::kill(static_cast<pid_t>(prozess_.processId()), signal);
    // An instrumented program also checks its whole heap for leaks on the way out.
    if (!prozess_.waitForFinished(unterSanitizern ? 90000 : 20000))
        return false;
    ausgabe_ += QString::fromUtf8(prozess_.readAllStandardError());
    return prozess_.exitStatus() == QProcess::NormalExit && prozess_.exitCode() == 0;
}

// Unlike beende(), this sends no signal. Nothing is returned when no end is seen within the
// stretched limit, -1 stands for a crash, and otherwise it is the program's own exit code.
std::optional<int> Zorviklauf::ende(std::chrono::milliseconds grenze) {
    if (!prozess_.waitForFinished(int(grosszuegig(grenze).count())))
        return std::nullopt;
    ausgabe_ += QString::fromUtf8(prozess_.readAllStandardError());
    if (prozess_.exitStatus() != QProcess::NormalExit)
        return -1;
    return prozess_.exitCode();
}

std::optional<QPoint> knopfOrt(const QString& ausgabe, const QString& name) {
    const QString marke = QStringLiteral("Knopf: ") + name + QStringLiteral(" bei ");
    // The last report wins, since a button may be reported again after it has moved.
    const qsizetype stelle = ausgabe.lastIndexOf(marke);
    if (stelle < 0)
        return std::nullopt;
    // "Knopf: Start bei 120 45" gives the point 120,45 for the name "Start". The text is cut at
    // the end of the line so that later output does not run into the numbers.
    const QStringList zahlen = ausgabe.mid(stelle + marke.size()).section(u'\n', 0, 0).split(u' ');
    if (zahlen.size() < 2)
        return std::nullopt;
    return QPoint(zahlen[0].toInt(), zahlen[1].toInt());
}

// Writes the mark into the settings of the given environment, so it has to run before the program
// is started with that same environment.
void rundgangGesehen(const QProcessEnvironment& umgebung) {
    // Follows the XDG rule: without XDG_CONFIG_HOME the folder is .config below HOME.
    const QString konfiguration =
        umgebung.value(QStringLiteral("XDG_CONFIG_HOME"),
                       umgebung.value(QStringLiteral("HOME")) + QStringLiteral("/.config"));
    QSettings datei(konfiguration + u'/' + bundleKennung() + QStringLiteral(".ini"), QSettings::IniFormat);
    datei.setValue(QStringLiteral("rundgangGesehen"), true);
    // Forces the value onto the disk now, so that a program started right afterwards finds it.
    datei.sync();
}

} // namespace zorvik::test
