#include "Testschreibtisch.hpp"

#include "Sanitizerberichte.hpp"
#include "Testordner.hpp"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace zorvik::test {

namespace {

using namespace std::chrono_literals;

[[noreturn]] void scheitere(const QString& was) {
    throw std::runtime_error(("Testschreibtisch: " + was).toStdString());
}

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

} // namespace

Testschreibtisch::Testschreibtisch() : Testschreibtisch(Wahl{}) {}

Testschreibtisch::Testschreibtisch(Wahl wahl) : wahl_(wahl) {
    char vorlage[] = "/tmp/zorvik-schreibtisch.XXXXXX";
    if (!::mkdtemp(vorlage))
        scheitere(QStringLiteral("kein Ordner"));
    ordner_ = vorlage;
    try {
        starteX();
        if (!wahl_.schirme.empty())
            setzeSchirme();
        starteBus();
        if (wahl_.sniWaechter)
            starteSniWaechter();
        if (wahl_.fensterverwalter)
            starteFensterverwalter();
        // The compositor comes before the panel: tint2 builds its window anew when one appears later.
        if (wahl_.zusammensetzer)
            starteZusammensetzer();
        if (wahl_.leiste)
            starteLeiste();
    } catch (...) {
        raeumeAuf();
        throw;
    }
}

Testschreibtisch::~Testschreibtisch() {
    raeumeAuf();
}

void Testschreibtisch::raeumeAuf() {
    // Clients first, the server last: a client that loses its display mid-way only logs.
    for (auto it = prozesse_.rbegin(); it != prozesse_.rend(); ++it) {
        if ((*it)->state() != QProcess::NotRunning) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(3000)) {
                (*it)->kill();
                (*it)->waitForFinished(3000);
            }
        }
    }
    prozesse_.clear();
    if (xvfb_ > 0) {
        ::kill(xvfb_, SIGTERM);
        int status = 0;
        ::waitpid(xvfb_, &status, 0);
        xvfb_ = -1;
    }
    std::error_code f;
    if (!ordner_.empty())
        std::filesystem::remove_all(ordner_, f);
}

void Testschreibtisch::starteX() {
    // Xvfb picks a free display itself and names it on a pipe: choosing one here would race other tests.
    int rohr[2];
    if (::pipe(rohr) != 0)
        scheitere(QStringLiteral("keine Pipe"));
    ::fcntl(rohr[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(rohr[1]);
    QRect flaeche(QPoint(), wahl_.groesse);
    if (!wahl_.schirme.empty()) {
        flaeche = QRect();
        for (const QRect& s : wahl_.schirme)
            flaeche |= s;
    }
    const std::string bildschirm =
        std::to_string(flaeche.right() + 1) + "x" + std::to_string(flaeche.bottom() + 1) + "x24";
    const std::string log = (ordner_ / "xvfb.log").native();
    std::vector<std::string> argumente{"Xvfb",     "-displayfd", fd,    "-screen",    "0",
                                       bildschirm, "-nolisten",  "tcp", "+extension", "RANDR"};
    // Monitors set by a client are forgotten when the server resets after its last client left.
    if (!wahl_.schirme.empty())
        argumente.push_back("-noreset");
    std::vector<char*> argv;
    for (auto& a : argumente)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_addopen(&aktionen, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&aktionen, 1, 2);
    const int fehler = ::posix_spawnp(&xvfb_, "Xvfb", &aktionen, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&aktionen);
    ::close(rohr[1]);
    if (fehler != 0) {
        ::close(rohr[0]);
        xvfb_ = -1;
        scheitere(QStringLiteral("Xvfb startet nicht"));
    }
    QByteArray nummer;
    char zeichen;
    while (::read(rohr[0], &zeichen, 1) == 1 && zeichen != '\n')
        nummer += zeichen;
    ::close(rohr[0]);
    if (nummer.isEmpty())
        scheitere(QStringLiteral("Xvfb nennt keine Anzeige"));
    display_ = QStringLiteral(":") + QString::fromLatin1(nummer);
}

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
        m->primary = i == 0;
        m->automatic = False;
        m->x = s.x();
        m->y = s.y();
        m->width = s.width();
        m->height = s.height();
        // 96 dpi.
        m->mwidth = s.width() * 254 / 960;
        m->mheight = s.height() * 254 / 960;
        XRRSetMonitor(anzeige, wurzel, m);
        XRRFreeMonitors(m);
    }
    if (mittel)
        XRRFreeScreenResources(mittel);
    int zahl = 0;
    XRRMonitorInfo* gesetzt = XRRGetMonitors(anzeige, wurzel, True, &zahl);
    if (gesetzt)
        XRRFreeMonitors(gesetzt);
    XCloseDisplay(anzeige);
    if (std::size_t(zahl) != wahl_.schirme.size())
        scheitere(QStringLiteral("%1 Bildschirme statt %2").arg(zahl).arg(wahl_.schirme.size()));
}

void Testschreibtisch::starteBus() {
    auto* bus =
        starte(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
               QProcessEnvironment::systemEnvironment());
    if (!warte(
            [&] {
                bus->waitForReadyRead(50);
                return bus->canReadLine();
            },
            30s))
        scheitere(QStringLiteral("kein Sitzungsbus"));
    bus_ = QString::fromUtf8(bus->readLine()).trimmed();
}

QProcessEnvironment Testschreibtisch::umgebung() const {
    auto umgebung = QProcessEnvironment::systemEnvironment();
    umgebung.insert(QStringLiteral("DISPLAY"), display_);
    umgebung.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_);
    umgebung.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    umgebung.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return umgebung;
}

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

int Testschreibtisch::xdotool(const QStringList& argumente, QString* ausgabe) const {
    return fuehreAus(QStringLiteral("xdotool"), argumente, ausgabe);
}

void Testschreibtisch::starteFensterverwalter() {
    // openbox is ready once it announces itself on the root window. On a loaded machine it has been seen
    // to never get there; a second start then comes up, and a real failure names what openbox logged.
    QString protokoll;
    for (int versuch = 0; versuch < 2; ++versuch) {
        auto* openbox = starte(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, umgebung());
        const bool bereit = warte(
            [&] {
                return openbox->state() == QProcess::NotRunning ||
                       !eigenschaft(0, QStringLiteral("_NET_SUPPORTING_WM_CHECK")).isEmpty();
            },
            30s);
        if (bereit && openbox->state() != QProcess::NotRunning)
            return;
        openbox->kill();
        openbox->waitForFinished(3000);
        QFile log(QString::fromStdString((ordner_ / "openbox.log").native()));
        if (log.open(QIODevice::ReadOnly))
            protokoll = QString::fromUtf8(log.readAll().right(2000));
    }
    scheitere(QStringLiteral("openbox meldet sich nicht: ") + protokoll);
}

void Testschreibtisch::starteLeiste() {
    const Pfad konfiguration = ordner_ / "tint2rc";
    QFile datei(QString::fromStdString(konfiguration.native()));
    const QByteArray text = QString::fromLatin1(leistenKonfiguration).arg(wahl_.leistenfarbe.name()).toLatin1();
    if (!datei.open(QIODevice::WriteOnly) || datei.write(text) < 0)
        scheitere(QStringLiteral("tint2rc nicht schreibbar"));
    datei.close();
    starte(QStringLiteral("tint2"), {QStringLiteral("-c"), datei.fileName()}, umgebung());
    // The panel is there once its window has its place on the screen; on a loaded machine the window
    // exists a while before it is mapped.
    if (!warte([&] { return !leistenRechteck().isEmpty(); }, 30s))
        scheitere(QStringLiteral("tint2 erscheint nicht"));
    QThread::msleep(300);
}

void Testschreibtisch::starteZusammensetzer() {
    starte(QStringLiteral("picom"), {QStringLiteral("--backend"), QStringLiteral("xrender")}, umgebung());
    // picom composites once it owns the screen's compositing selection.
    const auto besessen = [&] {
        xcb_connection_t* verbindung = xcb_connect(display_.toUtf8().constData(), nullptr);
        bool ja = false;
        if (!xcb_connection_has_error(verbindung)) {
            const QByteArray name("_NET_WM_CM_S0");
            auto* atom = xcb_intern_atom_reply(
                verbindung, xcb_intern_atom(verbindung, 0, quint16(name.size()), name.constData()), nullptr);
            if (atom) {
                auto* eigner = xcb_get_selection_owner_reply(
                    verbindung, xcb_get_selection_owner(verbindung, atom->atom), nullptr);
                ja = eigner && eigner->owner != XCB_NONE;
                std::free(eigner);
                std::free(atom);
            }
        }
        xcb_disconnect(verbindung);
        return ja;
    };
    if (!warte(besessen, 30s))
        scheitere(QStringLiteral("picom setzt nicht zusammen"));
}

void Testschreibtisch::starteSniWaechter() {
    auto* waechter = starte(QString::fromStdString(testprogramm("sni_waechter").native()), {}, umgebung());
    if (!warte(
            [&] {
                waechter->waitForReadyRead(50);
                return waechter->canReadLine();
            },
            30s))
        scheitere(QStringLiteral("kein StatusNotifierWatcher"));
    waechter->readLine(); // "bereit"
}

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
        const QImage roh(xcb_get_image_data(antwort), schirm->width_in_pixels, schirm->height_in_pixels,
                         QImage::Format_RGB32);
        bild = roh.copy();
    }
    std::free(antwort);
    xcb_disconnect(verbindung);
    return bild;
}

std::vector<quint32> Testschreibtisch::verwalteteFenster() const {
    std::vector<quint32> fenster;
    const QString wert = eigenschaft(0, QStringLiteral("_NET_CLIENT_LIST"));
    static const QRegularExpression kennung(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = kennung.globalMatch(wert); it.hasNext();)
        fenster.push_back(it.next().captured().toUInt(nullptr, 16));
    return fenster;
}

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
    return muster.match(ausgabe).captured(1);
}

QRect Testschreibtisch::lage(quint32 fenster) const {
    QString ausgabe;
    if (fuehreAus(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(fenster)}, &ausgabe) !=
        0)
        return {};
    const auto zahl = [&](const QString& schluessel) {
        const QRegularExpression muster(QRegularExpression::escape(schluessel) +
                                        QStringLiteral(":\\s*(-?\\d+)"));
        return muster.match(ausgabe).captured(1).toInt();
    };
    return {zahl(QStringLiteral("Absolute upper-left X")), zahl(QStringLiteral("Absolute upper-left Y")),
            zahl(QStringLiteral("Width")), zahl(QStringLiteral("Height"))};
}

QRect Testschreibtisch::leistenRechteck() const {
    QString ausgabe;
    if (fuehreAus(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("tint2")},
                  &ausgabe) != 0)
        return {};
    QRect groesste;
    for (const QString& zeile : ausgabe.split(u'\n', Qt::SkipEmptyParts)) {
        const QRect r = lage(zeile.trimmed().toUInt());
        if (r.width() * r.height() > groesste.width() * groesste.height())
            groesste = r;
    }
    return groesste;
}

Pfad zorvikProgramm() {
    return testprogramme().parent_path().parent_path() / "Sources/zorvik/zorvik";
}

std::vector<pid_t> laeuftAus(const Pfad& programm) {
    std::vector<pid_t> pids;
    std::error_code fehler;
    for (auto it = std::filesystem::directory_iterator("/proc", fehler); !fehler && it != decltype(it)();
         it.increment(fehler)) {
        std::error_code f;
        const Pfad exe = std::filesystem::read_symlink(it->path() / "exe", f);
        const std::string name = it->path().filename().native();
        if (!f && exe == programm && name.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(pid_t(std::stoi(name)));
    }
    return pids;
}

Zorviklauf::Zorviklauf(const QProcessEnvironment& umgebung, const QStringList& argumente,
                       const Pfad& arbeitsordner) {
    prozess_.setProcessEnvironment(umgebung);
    if (!arbeitsordner.empty())
        prozess_.setWorkingDirectory(pfadText(arbeitsordner));
    prozess_.start(QString::fromStdString(zorvikProgramm().native()), argumente);
    prozess_.waitForStarted(10000);
}

Zorviklauf::~Zorviklauf() {
    if (prozess_.state() != QProcess::NotRunning) {
        prozess_.kill();
        prozess_.waitForFinished(5000);
    }
}

bool Zorviklauf::warteBis(const std::function<bool()>& bedingung, std::chrono::milliseconds grenze) {
    QElapsedTimer uhr;
    uhr.start();
    for (;;) {
        ausgabe_ += QString::fromUtf8(prozess_.readAllStandardError());
        if (bedingung())
            return true;
        if (uhr.elapsed() > grenze.count() || prozess_.state() == QProcess::NotRunning)
            return false;
        prozess_.waitForReadyRead(100);
    }
}

bool Zorviklauf::meldet(const QString& text, std::chrono::milliseconds grenze) {
    return warteBis([&] { return ausgabe_.contains(text); }, grenze);
}

bool Zorviklauf::beende(int signal) {
    ::kill(static_cast<pid_t>(prozess_.processId()), signal);
    // An instrumented program also checks its whole heap for leaks on the way out.
    if (!prozess_.waitForFinished(unterSanitizern ? 90000 : 20000))
        return false;
    ausgabe_ += QString::fromUtf8(prozess_.readAllStandardError());
    return prozess_.exitStatus() == QProcess::NormalExit && prozess_.exitCode() == 0;
}

std::optional<int> Zorviklauf::ende(std::chrono::milliseconds grenze) {
    if (!prozess_.waitForFinished(int(grenze.count())))
        return std::nullopt;
    ausgabe_ += QString::fromUtf8(prozess_.readAllStandardError());
    if (prozess_.exitStatus() != QProcess::NormalExit)
        return -1;
    return prozess_.exitCode();
}

std::optional<QPoint> knopfOrt(const QString& ausgabe, const QString& name) {
    const QString marke = QStringLiteral("Knopf: ") + name + QStringLiteral(" bei ");
    const qsizetype stelle = ausgabe.lastIndexOf(marke);
    if (stelle < 0)
        return std::nullopt;
    const QStringList zahlen = ausgabe.mid(stelle + marke.size()).section(u'\n', 0, 0).split(u' ');
    if (zahlen.size() < 2)
        return std::nullopt;
    return QPoint(zahlen[0].toInt(), zahlen[1].toInt());
}

void rundgangGesehen(const QProcessEnvironment& umgebung) {
    const QString konfiguration =
        umgebung.value(QStringLiteral("XDG_CONFIG_HOME"),
                       umgebung.value(QStringLiteral("HOME")) + QStringLiteral("/.config"));
    QSettings datei(konfiguration + u'/' + bundleKennung() + QStringLiteral(".ini"), QSettings::IniFormat);
    datei.setValue(QStringLiteral("rundgangGesehen"), true);
    datei.sync();
}

} // namespace zorvik::test
