// Captures with the real program on a desktop with a bar, as a user makes them from the panel's capture
// tab: the tray icon is still there and answers after stills of a region and of a window; a recording
// with the system's sound keeps picture and sound together from its first frame to its last.

#include "Bildschirmvideo/Bildschirmvideo.hpp"
#include "Frist.hpp"
#include "Island/IslandInhalt.hpp"
#include "Kit/Segmente.hpp"
#include "Kleinlaufwerk.hpp"
#include "Kodierfixtures.hpp"
#include "Sanitizerberichte.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Sitzung/Waechter.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include "../X11Monitor/Rampen.hpp"
#include "../X11Panel/Panelhilfe.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

Testschreibtisch::Wahl mitLeiste() {
    Testschreibtisch::Wahl wahl;
    wahl.leiste = true;
    return wahl;
}

Pfad legeAn(const Pfad& ordner) {
    fs::create_directories(ordner);
    return ordner;
}

// A helper program on the desktop, its output read line by line and its input open.
class Helfer {
public:
    Helfer(const QProcessEnvironment& umgebung, const std::string& name, const QStringList& argumente) {
        prozess_.setProcessEnvironment(umgebung);
        prozess_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        prozess_.start(pfadText(testprogramm(name)), argumente);
        prozess_.waitForStarted();
    }
    ~Helfer() {
        prozess_.kill();
        prozess_.waitForFinished(3000);
    }
    bool warte(const QString& zeile, int grenze = 30000) {
        QDeadlineTimer frist(grosszuegig(std::chrono::milliseconds(grenze)).count());
        while (!frist.hasExpired()) {
            while (prozess_.canReadLine())
                if (QString::fromUtf8(prozess_.readLine()).trimmed() == zeile)
                    return true;
            if (prozess_.state() == QProcess::NotRunning)
                return false;
            prozess_.waitForReadyRead(50);
        }
        return false;
    }
    void sage(const QByteArray& zeile) {
        prozess_.write(zeile + '\n');
        prozess_.waitForBytesWritten(1000);
    }

private:
    QProcess prozess_;
};

// The id and place of a shown window with that exact name, once it drew `farbe` at `punkt` (relative).
std::optional<QRect> fensterMitNamen(const Testschreibtisch& t, const QString& name, QPoint punkt,
                                     QRgb farbe) {
    QDeadlineTimer frist(grosszuegig(30s).count());
    while (!frist.hasExpired()) {
        QString kennung;
        t.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                   QStringLiteral("^%1$").arg(name)},
                  &kennung);
        if (const quint32 id = kennung.section(u'\n', 0, 0).toUInt()) {
            const QRect r = t.lage(id);
            if (r.isValid() && t.bildschirm().pixel(r.topLeft() + punkt) == farbe)
                return r;
        }
        QThread::msleep(100);
    }
    return std::nullopt;
}

// Now on the monotonic clock, in milliseconds: the clock the program's recorder and island count on.
qint64 monotonMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct X11Aufnahme : testing::Test {
    Testordner ordner;
    Testschreibtisch schreibtisch{mitLeiste()};
    Pfad desktop = legeAn(echterPfad(ordner / "home/Desktop"));

    // The panel's and the island's log.
    QProcessEnvironment programmUmgebung(const QProcessEnvironment& basis) const {
        QProcessEnvironment u = basis;
        u.insert(QStringLiteral("QT_LOGGING_RULES"),
                 QStringLiteral("zorvik.menueleiste.debug=true\nzorvik.island.debug=true"));
        rundgangGesehen(u);
        return u;
    }

    // Where the next recording lands on the Desktop.
    Pfad naechsterFilm() const {
        return Bildschirmvideo::naechsteDatei(desktop, t(QStringLiteral("Bildschirmaufnahme")),
                                              QStringLiteral("mp4"));
    }

    std::vector<Pfad> aufDemDesktop() const {
        std::vector<Pfad> liste;
        for (const auto& e : fs::directory_iterator(desktop))
            liste.push_back(e.path());
        return liste;
    }

    // The tray icon as the user finds it in the bar; none when it is not shown there.
    std::optional<QRect> symbol(Zorviklauf& lauf) const {
        return symbolInDerLeiste(schreibtisch, lauf.pid(), schreibtisch.leistenRechteck());
    }

    // The row `zeile` of the panel's capture tab clicked; true once the crosshair is up.
    bool klickeZeile(Zorviklauf& lauf, const QString& zeile) {
        return klickeAufnahmezeile(lauf, schreibtisch, zeile) &&
               lauf.warteBis([&] { return fadenkreuzOffen(schreibtisch, lauf.pid(), mitLeiste().groesse); },
                             60s);
    }

    void ziehe(const QRect& bereich) { zieheBereich(schreibtisch, bereich); }
};

TEST_F(X11Aufnahme, DasSymbolBleibtNachStillsInDerLeiste) {
    Zorviklauf lauf{programmUmgebung(schreibtisch.umgebung())};
    Helfer farben(schreibtisch.umgebung(), "aufnahme_farbfenster", {"200", "150"});
    const auto fenster =
        fensterMitNamen(schreibtisch, QStringLiteral("Farbfenster"), QPoint(5, 5), qRgb(255, 0, 0));
    ASSERT_TRUE(fenster);

    struct Fall {
        QString zeile;
        std::function<void()> waehle;
    };
    const std::vector<Fall> faelle{
        {QStringLiteral("Auswahl"),
         [&] {
             QThread::msleep(700);
             ziehe(QRect(fenster->topLeft() + QPoint(150, 100), QSize(100, 100)));
         }},
        {QStringLiteral("Fenster"),
         [&] {
             QThread::msleep(700);
             const QPoint innen = fenster->center();
             schreibtisch.xdotool(
                 {QStringLiteral("mousemove"), QString::number(innen.x() - 30), QString::number(innen.y())});
             schreibtisch.xdotool(
                 {QStringLiteral("mousemove"), QString::number(innen.x()), QString::number(innen.y())});
             QThread::msleep(200);
             schreibtisch.xdotool({QStringLiteral("click"), QStringLiteral("1")});
         }},
    };
    std::size_t stills = 0;
    for (const Fall& f : faelle) {
        ASSERT_TRUE(klickeZeile(lauf, f.zeile)) << f.zeile.toStdString() << "\n"
                                                << lauf.ausgabe().toStdString();
        f.waehle();
        ++stills;
        ASSERT_TRUE(lauf.warteBis([&] { return aufDemDesktop().size() == stills; }, 60s))
            << f.zeile.toStdString() << "\n"
            << lauf.ausgabe().toStdString();
        // Once the still is taken and everything of ours is back, the icon is in the bar and opens the
        // panel as before.
        QThread::msleep(1500);
        bild(schreibtisch, QStringLiteral("aufnahme-still-%1").arg(f.zeile.toLower()));
        const auto ort = symbol(lauf);
        ASSERT_TRUE(ort) << f.zeile.toStdString();
        klick(schreibtisch, ort->center());
        EXPECT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }, 20s))
            << f.zeile.toStdString();
        klick(schreibtisch, ort->center());
        ASSERT_TRUE(lauf.warteBis([&] { return !panelOffen(schreibtisch, lauf.pid()); }, 20s));
    }
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

// The Desktop cannot be written (read-only, or a file where its folder should be made): a region still and
// a recording stay in the program's data folder, the island names the cause and the place, and its "Im
// Ordner zeigen" opens that folder (here a stand-in for the desktop's opener notes what it was asked).
TEST_F(X11Aufnahme, OhneBeschreibbarenSchreibtischBleibtDieAufnahme) {
    const Pfad daten = Journal::standardOrt(bundleKennung()).parent_path();
    const Pfad geoeffnet = ordner / "geoeffnet.txt";
    const Pfad opener = ordner / "bin/xdg-open";
    ordner.schreibe("bin/xdg-open", QByteArray("#!/bin/sh\necho \"$1\" >> '") +
                                        QByteArray::fromStdString(geoeffnet.native()) + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    QProcessEnvironment umgebung = programmUmgebung(schreibtisch.umgebung());
    umgebung.insert(QStringLiteral("PATH"),
                    pfadText(opener.parent_path()) + u':' + umgebung.value(QStringLiteral("PATH")));
    const QString heim = umgebung.value(QStringLiteral("HOME"));
    const auto kurz = [&](const Pfad& p) { return u'~' + pfadText(p).mid(heim.size()); };

    struct Fall {
        bool nurLesbar;
        bool video;
    };
    for (const Fall f : {Fall{true, false}, Fall{true, true}, Fall{false, false}, Fall{false, true}}) {
        const std::string name =
            std::string(f.nurLesbar ? "nur lesbar" : "nicht anlegbar") + (f.video ? ", Aufnahme" : ", Bild");
        SCOPED_TRACE(name);
        std::optional<test::NurLesbar> sperre;
        fs::remove_all(desktop);
        if (f.nurLesbar) {
            sperre.emplace(desktop);
            if (!sperre->da()) {
                std::cout << "skipped: " << sperre->grund().toStdString() << "\n";
                continue;
            }
        } else {
            ordner.schreibe("home/Desktop", "kein Ordner");
        }
        fs::remove(geoeffnet);
        Einstellungen einstellungen(bundleKennung());
        einstellungen.setze(QLatin1String(Rohwerte<Aufnahmemodus>::schluessel),
                            rohwert(f.video ? Aufnahmemodus::video : Aufnahmemodus::bildschirmfoto));
        einstellungen.setze(QLatin1String(Rohwerte<Videoformat>::schluessel), rohwert(Videoformat::video));
        einstellungen.setze(QLatin1String(Rohwerte<Aufnahmeton>::schluessel), rohwert(Aufnahmeton::kein));

        Zorviklauf lauf{umgebung};
        ASSERT_TRUE(klickeZeile(lauf, QStringLiteral("Auswahl"))) << lauf.ausgabe().toStdString();
        QThread::msleep(700);
        ziehe(QRect(300, 200, 240, 160));
        if (f.video) {
            ASSERT_TRUE(lauf.meldet(QStringLiteral("Inhalt: video-laeuft"), 60s))
                << lauf.ausgabe().toStdString();
            QThread::msleep(2000);
            schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        }
        const Pfad ort = daten / (f.video ? "bildschirmvideos" : "bildschirmfotos");
        const QString titel = t(QStringLiteral("Aufnahme behalten in %@"), {kurz(ort)});
        ASSERT_TRUE(lauf.meldet(QStringLiteral("Inhalt: hinweis-") + titel, 120s))
            << lauf.ausgabe().toStdString();
        EXPECT_TRUE(lauf.meldet(QStringLiteral("Hinweiszeile: ") +
                                    t(QStringLiteral("Schreibtisch nicht beschreibbar: %@"), {kurz(desktop)}),
                                5s))
            << lauf.ausgabe().toStdString();

        // The capture is whole where the note says; nothing reached the Desktop.
        Pfad datei;
        for (const auto& e : fs::recursive_directory_iterator(ort))
            if (e.path().extension() == (f.video ? ".mp4" : ".png"))
                datei = e.path();
        ASSERT_FALSE(datei.empty());
        if (f.video) {
            EXPECT_GT(std::stod(ffprobe(datei)["format"]["duration"].get<std::string>()), 1.0);
        } else {
            EXPECT_EQ(QImage(pfadText(datei)).size(), QSize(240, 160));
        }
        EXPECT_TRUE(f.nurLesbar ? fs::is_empty(desktop) : fs::is_regular_file(desktop));

        // The note's button opens the folder the capture lies in.
        std::optional<QPoint> knopf;
        ASSERT_TRUE(lauf.warteBis(
            [&] {
                return (knopf = knopfOrt(lauf.ausgabe(), t(QStringLiteral("Im Ordner zeigen")))).has_value();
            },
            10s));
        // As the user sees it, once the island has opened.
        QThread::msleep(500);
        bild(schreibtisch,
             QStringLiteral("aufnahme-behalten-%1%2")
                 .arg(f.nurLesbar ? QStringLiteral("nur-lesbar") : QStringLiteral("nicht-anlegbar"),
                      f.video ? QStringLiteral("-video") : QString()));
        klick(schreibtisch, *knopf);
        // The shell makes the file before it writes the line.
        ASSERT_TRUE(lauf.warteBis([&] { return !liesDatei(geoeffnet).trimmed().isEmpty(); }, 20s))
            << lauf.ausgabe().toStdString();
        const QString ziel = QString::fromUtf8(liesDatei(geoeffnet)).trimmed();
        EXPECT_EQ(QUrl(ziel).toLocalFile(), pfadText(datei.parent_path())) << ziel.toStdString();
        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
        // What is kept stays; the next case starts without it.
        fs::remove_all(ort);
    }
}

// Where the bar is a StatusNotifier host the icon is an item on the bus: after a still it is still
// registered and activating it opens the panel.
TEST(X11AufnahmeSni, DasSymbolBleibtNachEinemStill) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.sniWaechter = true;
    Testschreibtisch schreibtisch(wahl);
    legeAn(echterPfad(ordner / "home/Desktop"));
    QProcessEnvironment u = schreibtisch.umgebung();
    u.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.menueleiste.debug=true"));
    rundgangGesehen(u);
    Zorviklauf lauf(u);
    QDBusConnection bus =
        QDBusConnection::connectToBus(schreibtisch.busAdresse(), QStringLiteral("x11aufnahme"));
    ASSERT_TRUE(bus.isConnected());
    const auto eintrag = [&]() -> QString {
        auto frage = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        frage << QStringLiteral("org.kde.StatusNotifierWatcher")
              << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage antwort = bus.call(frage, QDBus::Block, 5000);
        if (antwort.type() != QDBusMessage::ReplyMessage || antwort.arguments().isEmpty())
            return {};
        return antwort.arguments().first().value<QDBusVariant>().variant().toStringList().value(0);
    };
    QString item;
    ASSERT_TRUE(lauf.warteBis([&] { return !(item = eintrag()).isEmpty(); })) << lauf.ausgabe().toStdString();
    const auto aktiviere = [&] {
        const qsizetype schnitt = item.indexOf(u'/');
        auto nachricht = QDBusMessage::createMethodCall(item.left(schnitt), item.mid(schnitt),
                                                        QStringLiteral("org.kde.StatusNotifierItem"),
                                                        QStringLiteral("Activate"));
        nachricht << 1800 << 12;
        bus.call(nachricht, QDBus::NoBlock);
    };

    schreibtisch.xdotool({QStringLiteral("mousemove"), QStringLiteral("1800"), QStringLiteral("12")});
    const qsizetype vorher = lauf.ausgabe().size();
    aktiviere();
    const auto reiter = panelknopf(lauf, schreibtisch, t(reiterName(Reiter::aufnahme)), vorher);
    ASSERT_TRUE(reiter) << lauf.ausgabe().toStdString();
    const qsizetype ab = lauf.ausgabe().size();
    klick(schreibtisch, *reiter);
    const auto zeile = panelknopf(lauf, schreibtisch, t(QStringLiteral("Auswahl")), ab);
    ASSERT_TRUE(zeile) << lauf.ausgabe().toStdString();
    klick(schreibtisch, *zeile);
    ASSERT_TRUE(lauf.warteBis([&] { return fadenkreuzOffen(schreibtisch, lauf.pid(), wahl.groesse); }, 60s))
        << lauf.ausgabe().toStdString();
    zieheBereich(schreibtisch, QRect(200, 200, 100, 100));
    const Pfad desktop = echterPfad(ordner / "home/Desktop");
    ASSERT_TRUE(lauf.warteBis([&] { return !fs::is_empty(desktop); }, 60s)) << lauf.ausgabe().toStdString();

    QThread::msleep(1500);
    EXPECT_EQ(eintrag(), item);
    aktiviere();
    EXPECT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }, 20s))
        << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

// --- A recording with the system's sound
// ------------------------------------------------------------------------------------------------

// A sound server of this test alone: one silent output whose monitor is what the system plays.
struct X11AufnahmeTon : X11Aufnahme {
    std::unique_ptr<QProcess> pulse;
    Pfad laufzeit;

    void SetUp() override {
        laufzeit = ordner / "pulse";
        fs::create_directories(laufzeit);
        fs::permissions(laufzeit, fs::perms::owner_all);
        pulse = std::make_unique<QProcess>();
        auto u = schreibtisch.umgebung();
        u.insert("PULSE_RUNTIME_PATH", pfadText(laufzeit));
        pulse->setProcessEnvironment(u);
        pulse->setProcessChannelMode(QProcess::ForwardedChannels);
        pulse->start("pulseaudio",
                     {"--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
                      "--load=module-null-sink sink_name=leise", "--load=module-native-protocol-unix"});
        ASSERT_TRUE(pulse->waitForStarted());
        QDeadlineTimer frist(grosszuegig(10s).count());
        while (!fs::exists(laufzeit / "native") && !frist.hasExpired())
            QThread::msleep(50);
        ASSERT_TRUE(fs::exists(laufzeit / "native"));
    }
    void TearDown() override {
        marke.reset();
        beendeApps();
        if (pulse) {
            pulse->terminate();
            if (!pulse->waitForFinished(3000))
                pulse->kill();
        }
    }
    QProcessEnvironment umgebung() const {
        auto u = schreibtisch.umgebung();
        u.insert("PULSE_SERVER", QStringLiteral("unix:") + pfadText(laufzeit / "native"));
        return u;
    }

    // Two apps that play (silence) while Zorvik runs, and Zorvik's remembered choice for them: one lowered to
    // 79 %, the other muted.
    std::vector<std::unique_ptr<QProcess>> apps;
    void beendeApps() {
        for (const auto& app : apps) {
            app->kill();
            app->waitForFinished();
        }
        apps.clear();
    }
    ::testing::AssertionResult spieleApps() {
        const std::size_t vorher = tonstroeme().size();
        for (const char* id : {"test.leiser", "test.stumm"}) {
            auto& app = apps.emplace_back(std::make_unique<QProcess>());
            app->setProcessEnvironment(umgebung());
            app->setProcessChannelMode(QProcess::ForwardedChannels);
            app->start("pacat", {QStringLiteral("--property=application.id=%1").arg(QLatin1String(id)),
                                 QStringLiteral("/dev/zero")});
        }
        const auto bis = std::chrono::steady_clock::now() + grosszuegig(20s);
        while (tonstroeme().size() < vorher + 2 && std::chrono::steady_clock::now() < bis)
            QThread::msleep(20);
        if (tonstroeme().size() < vorher + 2)
            return ::testing::AssertionFailure() << "the apps' streams did not show";
        const auto wahl = [](int wert, bool stumm) {
            return QVariantMap{{QStringLiteral("wert"), wert}, {QStringLiteral("stumm"), stumm}};
        };
        Einstellungen(bundleKennung())
            .setze(QStringLiteral("tonJeApp"), QVariantMap{{QStringLiteral("test.leiser"), wahl(79, false)},
                                                           {QStringLiteral("test.stumm"), wahl(100, true)}});
        return ::testing::AssertionSuccess();
    }
    // Every stream's volume per channel and mute, by the stream's index, as the sound server tells them.
    std::map<qint64, QString> tonstroeme() const {
        QProcess pactl;
        pactl.setProcessEnvironment(umgebung());
        pactl.start("pactl", {"--format=json", "list", "sink-inputs"});
        pactl.waitForFinished(int(grosszuegig(20s).count()));
        std::map<qint64, QString> stand;
        for (const QJsonValue& strom : QJsonDocument::fromJson(pactl.readAllStandardOutput()).array()) {
            const QJsonObject o = strom.toObject();
            QString text =
                o.value(QStringLiteral("mute")).toBool() ? QStringLiteral("stumm") : QStringLiteral("laut");
            const QJsonObject kanaele = o.value(QStringLiteral("volume")).toObject();
            for (auto it = kanaele.begin(); it != kanaele.end(); ++it)
                text += QStringLiteral(" %1=%2").arg(it.key()).arg(
                    it.value().toObject().value(QStringLiteral("value")).toInteger());
            stand[o.value(QStringLiteral("index")).toInteger()] = text;
        }
        return stand;
    }

    // Recordings with the system's sound of the marker window (its grey runs on; on "aus" its tone stops
    // and its right half turns white): the settings, and the window's place once it shows.
    std::unique_ptr<Helfer> marke;
    std::optional<QRect> zeigeMarke(bool blitz = false) {
        Einstellungen einstellungen(bundleKennung());
        einstellungen.setze(QLatin1String(Rohwerte<Aufnahmemodus>::schluessel),
                            rohwert(Aufnahmemodus::video));
        einstellungen.setze(QLatin1String(Rohwerte<Videoformat>::schluessel), rohwert(Videoformat::video));
        einstellungen.setze(QLatin1String(Rohwerte<Aufnahmeton>::schluessel), rohwert(Aufnahmeton::system));
        QStringList argumente{"300", "200"};
        if (blitz)
            argumente << "blitz";
        marke = std::make_unique<Helfer>(umgebung(), "aufnahme_marke", argumente);
        if (!marke->warte(QStringLiteral("bereit")))
            return std::nullopt;
        return fensterMitNamen(schreibtisch, QStringLiteral("Marke"), QPoint(150, 75), qRgb(0, 0, 0));
    }

    // A region inside the marker window, recorded from the tray's row until the island's clock runs.
    ::testing::AssertionResult nimmBereichAuf(Zorviklauf& lauf, const QRect& fenster) {
        if (!klickeZeile(lauf, QStringLiteral("Auswahl")))
            return ::testing::AssertionFailure() << lauf.ausgabe().toStdString();
        QThread::msleep(700);
        ziehe(bereichIn(fenster));
        if (!lauf.meldet(QStringLiteral("Inhalt: ") + schluessel(inhalt::VideoLaeuft{}), 60s) ||
            !lauf.warteBis([&] { return uhrAb(lauf).has_value(); }, 60s))
            return ::testing::AssertionFailure() << lauf.ausgabe().toStdString();
        return ::testing::AssertionSuccess();
    }
    static QRect bereichIn(const QRect& fenster) {
        return QRect(fenster.topLeft() + QPoint(20, 20), QSize(160, 110));
    }

    // Where the island's clock counts from (milliseconds on the monotonic clock, this test's steady clock),
    // once it runs.
    static std::optional<qint64> uhrAb(Zorviklauf& lauf) {
        const QString marke = QStringLiteral("Uhr ab: ");
        const qsizetype stelle = lauf.ausgabe().lastIndexOf(marke);
        if (stelle < 0)
            return std::nullopt;
        return lauf.ausgabe().mid(stelle + marke.size()).section(u'\n', 0, 0).trimmed().toLongLong();
    }
    // What the island's clock says now, in seconds (it shows the whole ones).
    static double uhrStand(Zorviklauf& lauf) {
        return double(monotonMs() - uhrAb(lauf).value_or(0)) / 1000.0;
    }
};

// The time of every video frame with the mean grey of two parts of it.
struct Einzelbild {
    double zeit;
    double links;
    double rechts;
};

std::vector<Einzelbild> bilder(const Pfad& datei, QSize groesse, int teilung) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                            "csv=p=0", pfadText(datei)});
    probe.waitForFinished(60000);
    const QStringList zeiten =
        QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QProcess ff;
    ff.start("ffmpeg", {"-v", "error", "-i", pfadText(datei), "-map", "0:v:0", "-fps_mode", "passthrough",
                        "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    ff.waitForFinished(60000);
    const QByteArray roh = ff.readAllStandardOutput();
    const qsizetype flaeche = qsizetype(groesse.width()) * groesse.height();
    std::vector<Einzelbild> liste;
    for (qsizetype i = 0; i < zeiten.size() && (i + 1) * flaeche <= roh.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(roh.constData() + i * flaeche);
        double links = 0, rechts = 0;
        int nl = 0, nr = 0;
        // Away from the edges, where the encoder blends the halves.
        for (int y = 10; y < groesse.height() - 10; ++y)
            for (int x = 5; x < groesse.width() - 5; ++x) {
                if (std::abs(x - teilung) < 6)
                    continue;
                (x < teilung ? links : rechts) += p[y * groesse.width() + x];
                ++(x < teilung ? nl : nr);
            }
        liste.push_back({zeiten[i].toDouble(), nl ? links / nl : 0, nr ? rechts / nr : 0});
    }
    return liste;
}

// A file's sound as one channel of 48 000 samples a second, and where it starts on the file's time line.
struct Tonspur {
    double anfang = 0;
    std::vector<std::int16_t> proben;

    // When the sound first rises above `schwelle`, in seconds of the file's time line.
    std::optional<double> erstesUeber(int schwelle, double ab = -1.0) const {
        for (std::size_t i = 0; i < proben.size(); ++i)
            if (std::abs(int(proben[i])) > schwelle && anfang + double(i) / 48000.0 >= ab)
                return anfang + double(i) / 48000.0;
        return std::nullopt;
    }
};
Tonspur tonspur(const Pfad& datei) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=start_time",
                            "-of", "csv=p=0", pfadText(datei)});
    probe.waitForFinished(60000);
    Tonspur spur;
    spur.anfang = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble();
    QProcess ff;
    ff.start("ffmpeg", {"-v", "error", "-i", pfadText(datei), "-map", "0:a:0", "-ac", "1", "-ar", "48000",
                        "-f", "s16le", "-"});
    ff.waitForFinished(60000);
    const QByteArray roh = ff.readAllStandardOutput();
    spur.proben.resize(std::size_t(roh.size() / 2));
    std::memcpy(spur.proben.data(), roh.constData(), spur.proben.size() * 2);
    return spur;
}

// When the sound last rose above a quarter of its loudest, in seconds of the file's time line.
std::optional<double> tonEnde(const Pfad& datei) {
    const Tonspur spur = tonspur(datei);
    int spitze = 0;
    for (const std::int16_t p : spur.proben)
        spitze = std::max(spitze, std::abs(int(p)));
    if (spitze < 1000)
        return std::nullopt;
    for (std::size_t i = spur.proben.size(); i-- > 0;)
        if (std::abs(int(spur.proben[i])) > spitze / 4)
            return spur.anfang + double(i) / 48000.0;
    return std::nullopt;
}

// The lengths of a recording the next start put on the Desktop, in seconds; nothing when it lacks a picture
// or a sound stream, its sound is silence or it does not decode cleanly (each said as a test failure).
struct Laengen {
    double bild = 0;
    double ton = 0;
};
std::optional<Laengen> laengenDesFilms(const Pfad& ziel) {
    const auto probe = ffprobe(ziel);
    const auto bild = stroeme(probe, "video");
    const auto ton = stroeme(probe, "audio");
    if (bild.size() != 1 || ton.size() != 1) {
        ADD_FAILURE() << bild.size() << " Bild- und " << ton.size() << " Tonströme";
        return std::nullopt;
    }
    if (!tonEnde(ziel)) {
        ADD_FAILURE() << "Der Ton ist still";
        return std::nullopt;
    }
    QProcess dekodieren;
    dekodieren.start("ffmpeg", {"-v", "error", "-xerror", "-i", pfadText(ziel), "-f", "null", "-"});
    if (!dekodieren.waitForFinished(120000) || dekodieren.exitCode() != 0) {
        ADD_FAILURE() << dekodieren.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return Laengen{std::stod(bild[0]["duration"].get<std::string>()),
                   std::stod(ton[0]["duration"].get<std::string>())};
}

// The decoding times of each stream's packets, in order.
std::map<int, std::vector<std::int64_t>> dekodierzeiten(const Pfad& datei) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "packet=stream_index,dts", "-of", "csv=p=0",
                            pfadText(datei)});
    probe.waitForFinished(60000);
    std::map<int, std::vector<std::int64_t>> zeiten;
    for (const QString& zeile :
         QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList teile = zeile.split(',');
        if (teile.size() >= 2)
            zeiten[teile[0].toInt()].push_back(teile[1].toLongLong());
    }
    return zeiten;
}

// The types of a file's top-level boxes, in order.
QStringList obersteKisten(const Pfad& datei) {
    const QByteArray b = liesDatei(datei);
    QStringList arten;
    for (qsizetype ort = 0; ort + 8 <= b.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + ort);
        std::uint64_t groesse = std::uint64_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        arten << QString::fromLatin1(b.mid(ort + 4, 4));
        if (groesse == 1 && ort + 16 <= b.size()) {
            groesse = 0;
            for (int i = 8; i < 16; ++i)
                groesse = groesse << 8 | p[i];
        }
        if (groesse < 8)
            break;
        ort += qsizetype(groesse);
    }
    return arten;
}

TEST_F(X11AufnahmeTon, BildUndTonBleibenBeisammen) {
    const auto fenster = zeigeMarke();
    ASSERT_TRUE(fenster);
    Zorviklauf lauf{programmUmgebung(umgebung())};

    const Pfad ziel = naechsterFilm();
    ASSERT_TRUE(klickeZeile(lauf, QStringLiteral("Auswahl"))) << lauf.ausgabe().toStdString();
    QThread::msleep(700);
    const QRect bereich(fenster->topLeft() + QPoint(20, 20), QSize(160, 110));
    ziehe(bereich);
    const auto inhalt = [](const IslandInhalt& i) { return QStringLiteral("Inhalt: ") + schluessel(i); };
    ASSERT_TRUE(lauf.meldet(inhalt(inhalt::VideoLaeuft{}), 60s)) << lauf.ausgabe().toStdString();
    QThread::msleep(2500);
    marke->sage("aus");
    ASSERT_TRUE(marke->warte(QStringLiteral("gekippt")));
    QThread::msleep(1500);
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(lauf.meldet(inhalt(inhalt::VideoFertig{Videoergebnis{ziel}}), 120s))
        << lauf.ausgabe().toStdString();

    const auto probe = ffprobe(ziel);
    const auto video = stroeme(probe, "video");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(stroeme(probe, "audio").size(), 1u);
    const QSize groesse(video[0]["width"].get<int>(), video[0]["height"].get<int>());
    // The marker's halves meet 80 px into the region.
    const auto liste = bilder(ziel, groesse, 80 * groesse.width() / bereich.width());
    ASSERT_GT(liste.size(), 60u);

    // The picture moves from its first frame: no second of frames taken before the start.
    double stillstand = 0;
    for (std::size_t i = 1, seit = 0; i < liste.size() && liste[i].zeit < 1.0; ++i) {
        if (std::abs(liste[i].links - liste[i - 1].links) < 1.0)
            stillstand = std::max(stillstand, liste[i].zeit - liste[seit].zeit);
        else
            seit = i;
    }
    EXPECT_LT(stillstand, 0.2);
    EXPECT_LT(liste.front().zeit, 0.1);
    // The marker's grey runs on by 200 steps a second: from frame to frame it moves on as far as the
    // frames' times lie apart, without holding still or jumping ahead. Instrumented, the marker itself may
    // paint a few frames late. The first picture is the last one taken before the sound began, standing at
    // the film's start however long before it was taken: the count starts after it.
    const double spiel = unterSanitizern ? 40 : 10;
    QStringList spruenge;
    for (std::size_t i = 2; i < liste.size() && liste[i].zeit < 2.0; ++i) {
        const double dt = liste[i].zeit - liste[i - 1].zeit;
        const double schritt = std::fmod(liste[i].links - liste[i - 1].links + 400.0, 200.0);
        if (std::abs(schritt - std::fmod(200.0 * dt, 200.0)) > spiel)
            spruenge << QStringLiteral("%1 s: %2 in %3 s").arg(liste[i].zeit).arg(schritt).arg(dt);
    }
    EXPECT_TRUE(spruenge.isEmpty()) << spruenge.join(u'\n').toStdString();

    // The right half turns white where the tone stops.
    std::optional<double> kipp;
    for (const Einzelbild& b : liste)
        if (!kipp && b.rechts > 128)
            kipp = b.zeit;
    ASSERT_TRUE(kipp);
    const auto ende = tonEnde(ziel);
    ASSERT_TRUE(ende);
    const double versatz = *ende - *kipp;
    std::cout << "Versatz Ton gegen Bild: " << int(std::lround(versatz * 1000)) << " ms (Bild " << *kipp
              << " s, Ton " << *ende << " s)\n";
    RecordProperty("versatz_ms", int(std::lround(versatz * 1000)));
    // One frame is 33 ms: the flip shows in the first frame taken after it. An instrumented program takes
    // its frames late by up to two more.
    EXPECT_LT(std::abs(versatz), unterSanitizern ? 0.1 : 0.05);

    // Both tracks cover the recording; every packet's decoding time follows the one before.
    const double bildDauer = std::stod(video[0]["duration"].get<std::string>());
    const double tonDauer = std::stod(stroeme(probe, "audio")[0]["duration"].get<std::string>());
    EXPECT_NEAR(tonDauer, bildDauer, 0.2);
    for (const auto& [strom, zeiten] : dekodierzeiten(ziel))
        for (std::size_t i = 1; i < zeiten.size(); ++i)
            ASSERT_GT(zeiten[i], zeiten[i - 1]) << "stream " << strom << " packet " << i;
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

// The wall clock is set 60 s forward and later 30 s back while a region is recorded with two apps playing,
// as a resume or the first time sync sets it, and the app alone sees it: the film's picture and sound are
// as long as the recording ran, and the island's clock counts the time that passed.
TEST_F(X11AufnahmeTon, EineVerstellteUhrAendertDieAufnahmeNicht) {
    const Pfad libfaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    ASSERT_TRUE(fs::exists(libfaketime)) << "libfaketime is missing (scripts/setup installs it)";
    const auto fenster = zeigeMarke();
    ASSERT_TRUE(fenster);
    ASSERT_TRUE(spieleApps());
    // The program reads the clock's offset from this file again once a second; its monotonic clock is the
    // real one.
    const Pfad versatz = ordner / "uhrversatz";
    // Replaced whole, so that the library never reads half a file.
    const auto stelle = [&](const char* text) {
        fs::rename(ordner.schreibe("uhrversatz.neu", QByteArray(text) + '\n'), versatz);
    };
    stelle("+0");
    QProcessEnvironment u = programmUmgebung(umgebung());
    u.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), pfadText(versatz));
    u.insert(QStringLiteral("FAKETIME_CACHE_DURATION"), QStringLiteral("1"));
    u.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    u.insert(QStringLiteral("LD_PRELOAD"), pfadText(libfaketime));
    // The sanitizers' runtime wants to be the first library; libfaketime only wraps the clock functions.
    if (unterSanitizern)
        u.insert(QStringLiteral("ASAN_OPTIONS"),
                 u.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    Zorviklauf lauf{u};

    const Pfad ziel = naechsterFilm();
    ASSERT_TRUE(nimmBereichAuf(lauf, *fenster));
    const qint64 ab = *uhrAb(lauf);
    // Each setting holds long enough to be read (once a second) and recorded under.
    QThread::msleep(2000);
    stelle("+60");
    QThread::msleep(2500);
    stelle("+30");
    const qint64 zurueck = monotonMs();

    // What the island's clock shows once the second step is read, and when (on the monotonic clock).
    struct Anzeige {
        double sekunden;
        qint64 bei;
    };
    const auto letzteAnzeige = [&]() -> std::optional<Anzeige> {
        const QString marke = QStringLiteral("Uhr zeigt: ");
        const qsizetype stelle = lauf.ausgabe().lastIndexOf(marke);
        if (stelle < 0)
            return std::nullopt;
        const QStringList teile =
            lauf.ausgabe().mid(stelle + marke.size()).section(u'\n', 0, 0).trimmed().split(u' ');
        if (teile.size() != 3)
            return std::nullopt;
        return Anzeige{teile[0].section(u':', 0, 0).toDouble() * 60 + teile[0].section(u':', 1, 1).toDouble(),
                       teile[2].toLongLong()};
    };
    ASSERT_TRUE(lauf.warteBis(
        [&] {
            const auto a = letzteAnzeige();
            return a && a->bei > zurueck + 2000;
        },
        30s))
        << lauf.ausgabe().toStdString();
    const Anzeige anzeige = *letzteAnzeige();
    const qint64 gelesen = monotonMs();
    std::cout << "Uhr zeigt " << anzeige.sekunden << " s nach " << double(anzeige.bei - ab) / 1000.0
              << " s\n";
    // The clock shows the whole seconds that passed since the film began, read on the test's own clock.
    EXPECT_LE(anzeige.bei, gelesen);
    EXPECT_NEAR(anzeige.sekunden, double(anzeige.bei - ab) / 1000.0, 1.0);

    const qsizetype vorDemStopp = lauf.ausgabe().size();
    const qint64 stopp = monotonMs();
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    // The stop is taken once the island shows the film being finished.
    ASSERT_TRUE(lauf.warteBis(
        [&] { return lauf.ausgabe().indexOf(QStringLiteral("Inhalt: laeuft"), vorDemStopp) >= 0; }, 60s))
        << lauf.ausgabe().toStdString();
    const qint64 gestoppt = monotonMs();
    const auto inhalt = [](const IslandInhalt& i) { return QStringLiteral("Inhalt: ") + schluessel(i); };
    ASSERT_TRUE(lauf.meldet(inhalt(inhalt::VideoFertig{Videoergebnis{ziel}}), 120s))
        << lauf.ausgabe().toStdString();

    const auto laengen = laengenDesFilms(ziel);
    ASSERT_TRUE(laengen);
    const double mindestens = double(stopp - ab) / 1000.0;
    const double hoechstens = double(gestoppt - ab) / 1000.0;
    std::cout << "Bild " << laengen->bild << " s, Ton " << laengen->ton << " s, gelaufen " << mindestens
              << " bis " << hoechstens << " s\n";
    EXPECT_NEAR(laengen->ton, laengen->bild, 0.1);
    // As long as the recording ran: from the film's start to the stop, which the program took between the
    // key press and the island's change.
    EXPECT_GE(laengen->bild, mindestens - 0.3);
    EXPECT_LE(laengen->bild, hoechstens + 0.3);
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

// The wall clock is set 3 s forward within the recording's first second, while the sound's place is still
// being found, as a resume or the first time sync may: picture and sound stay together and the film is as
// long as the recording ran.
TEST_F(X11AufnahmeTon, EinSprungDerUhrInDerErstenSekundeTrenntBildUndTonNicht) {
    const Pfad libfaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    ASSERT_TRUE(fs::exists(libfaketime)) << "libfaketime is missing (scripts/setup installs it)";
    const auto fenster = zeigeMarke();
    ASSERT_TRUE(fenster);
    const Pfad versatz = ordner / "uhrversatz";
    const auto stelle = [&](const char* text) {
        fs::rename(ordner.schreibe("uhrversatz.neu", QByteArray(text) + '\n'), versatz);
    };
    stelle("+0");
    QProcessEnvironment u = programmUmgebung(umgebung());
    u.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), pfadText(versatz));
    // Read at every look at the wall clock: the step lands the moment the file changes.
    u.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
    // Sound handed out in periods of 0.6 s, as on an output with a long latency: two periods find the sound's
    // place, and the step comes between them.
    u.insert(QStringLiteral("PULSE_LATENCY_MSEC"), QStringLiteral("600"));
    u.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    u.insert(QStringLiteral("LD_PRELOAD"), pfadText(libfaketime));
    if (unterSanitizern)
        u.insert(QStringLiteral("ASAN_OPTIONS"),
                 u.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    Zorviklauf lauf{u};

    const Pfad ziel = naechsterFilm();
    ASSERT_TRUE(klickeZeile(lauf, QStringLiteral("Auswahl"))) << lauf.ausgabe().toStdString();
    QThread::msleep(700);
    const QRect bereich = bereichIn(*fenster);
    ziehe(bereich);
    const auto inhalt = [](const IslandInhalt& i) { return QStringLiteral("Inhalt: ") + schluessel(i); };
    ASSERT_TRUE(lauf.meldet(inhalt(inhalt::VideoLaeuft{}), 60s)) << lauf.ausgabe().toStdString();
    // The program's sound stream shows on the sound server as it opens; its reads start right after, and
    // its place is found over the first second of sound. The step lands after the first period is read.
    ASSERT_TRUE(lauf.warteBis(
        [&] {
            QProcess pactl;
            pactl.setProcessEnvironment(umgebung());
            pactl.start("pactl", {"list", "short", "source-outputs"});
            pactl.waitForFinished(int(grosszuegig(20s).count()));
            return !pactl.readAllStandardOutput().trimmed().isEmpty();
        },
        60s))
        << lauf.ausgabe().toStdString();
    QThread::msleep(900);
    lauf.lies();
    ASSERT_FALSE(uhrAb(lauf)) << "the sound found its place before the step";
    stelle("+3");
    ASSERT_TRUE(lauf.warteBis([&] { return uhrAb(lauf).has_value(); }, 60s)) << lauf.ausgabe().toStdString();
    const qint64 ab = *uhrAb(lauf);
    QThread::msleep(2500);
    marke->sage("aus");
    ASSERT_TRUE(marke->warte(QStringLiteral("gekippt")));
    QThread::msleep(1500);
    const qsizetype vorDemStopp = lauf.ausgabe().size();
    const qint64 stopp = monotonMs();
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(lauf.warteBis(
        [&] { return lauf.ausgabe().indexOf(QStringLiteral("Inhalt: laeuft"), vorDemStopp) >= 0; }, 60s))
        << lauf.ausgabe().toStdString();
    const qint64 gestoppt = monotonMs();
    ASSERT_TRUE(lauf.meldet(inhalt(inhalt::VideoFertig{Videoergebnis{ziel}}), 120s))
        << lauf.ausgabe().toStdString();

    // Where the tone stops is where the picture flips.
    const auto video = stroeme(ffprobe(ziel), "video");
    ASSERT_EQ(video.size(), 1u);
    const QSize groesse(video[0]["width"].get<int>(), video[0]["height"].get<int>());
    const auto liste = bilder(ziel, groesse, 80 * groesse.width() / bereich.width());
    std::optional<double> kipp;
    for (const Einzelbild& b : liste)
        if (!kipp && b.rechts > 128)
            kipp = b.zeit;
    ASSERT_TRUE(kipp);
    const auto ende = tonEnde(ziel);
    ASSERT_TRUE(ende);
    std::cout << "Versatz Ton gegen Bild: " << int(std::lround((*ende - *kipp) * 1000)) << " ms\n";
    EXPECT_LT(std::abs(*ende - *kipp), 0.1);

    const auto laengen = laengenDesFilms(ziel);
    ASSERT_TRUE(laengen);
    const double mindestens = double(stopp - ab) / 1000.0;
    const double hoechstens = double(gestoppt - ab) / 1000.0;
    std::cout << "Bild " << laengen->bild << " s, Ton " << laengen->ton << " s, gelaufen " << mindestens
              << " bis " << hoechstens << " s\n";
    EXPECT_NEAR(laengen->ton, laengen->bild, 0.1);
    EXPECT_GE(laengen->bild, mindestens - 0.1);
    EXPECT_LE(laengen->bild, hoechstens + 0.1);
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

// The program dies while it records (killed, or killed right as Escape was pressed): the next start puts
// what was recorded on the Desktop as a whole film with its sound, as a stopped recording would be.
TEST_F(X11AufnahmeTon, EineGetoeteteAufnahmeKommtBeimNaechstenStartAufDenSchreibtisch) {
    const auto fenster = zeigeMarke();
    ASSERT_TRUE(fenster);
    const auto inhalt = [](const IslandInhalt& i) { return QStringLiteral("Inhalt: ") + schluessel(i); };

    for (const bool mitEscape : {false, true}) {
        SCOPED_TRACE(mitEscape ? "nach Escape" : "mitten in der Aufnahme");
        const Pfad ziel = naechsterFilm();
        {
            Zorviklauf lauf{programmUmgebung(umgebung())};
            ASSERT_TRUE(nimmBereichAuf(lauf, *fenster));
            // Five seconds of recording: from the moment its file is begun.
            const Pfad videos = Journal::standardOrt(bundleKennung()).parent_path() / "bildschirmvideos";
            ASSERT_TRUE(lauf.warteBis(
                [&] {
                    std::error_code egal;
                    for (const auto& e : fs::directory_iterator(videos, egal))
                        if (fs::exists(e.path() / "Aufnahme.mp4"))
                            return true;
                    return false;
                },
                60s));
            QThread::msleep(5000);
            if (mitEscape)
                schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            EXPECT_FALSE(lauf.beende(SIGKILL));
        }
        EXPECT_FALSE(fs::exists(ziel));

        Zorviklauf lauf{programmUmgebung(umgebung())};
        ASSERT_TRUE(lauf.meldet(inhalt(inhalt::VideoFertig{Videoergebnis{ziel}}), 180s))
            << lauf.ausgabe().toStdString();
        const auto probe = ffprobe(ziel);
        ASSERT_EQ(stroeme(probe, "video").size(), 1u);
        const auto ton = stroeme(probe, "audio");
        ASSERT_EQ(ton.size(), 1u);
        const double dauer = std::stod(probe["format"]["duration"].get<std::string>());
        std::cout << "Gerettet: " << dauer << " s\n";
        EXPECT_GE(dauer, 4.0);
        EXPECT_GE(std::stod(ton[0]["duration"].get<std::string>()), 4.0);
        // The tone plays all along: the sound is there, not silence.
        EXPECT_TRUE(tonEnde(ziel));
        // A film with one index of all its samples, not one in pieces along the file.
        const QStringList kisten = obersteKisten(ziel);
        EXPECT_TRUE(kisten.contains(QStringLiteral("moov"))) << kisten.join(' ').toStdString();
        EXPECT_FALSE(kisten.contains(QStringLiteral("moof"))) << kisten.join(' ').toStdString();
        QProcess dekodieren;
        dekodieren.start("ffmpeg", {"-v", "error", "-xerror", "-i", pfadText(ziel), "-f", "null", "-"});
        ASSERT_TRUE(dekodieren.waitForFinished(120000));
        EXPECT_EQ(dekodieren.exitCode(), 0) << dekodieren.readAllStandardError().toStdString();
        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
    }
}

// Killed soon after the island's clock started, and later: the next start puts a film with its sound on the
// Desktop that is at most about a second shorter than the time the clock showed, its sound as long as its
// picture.
TEST_F(X11AufnahmeTon, EinKillVerliertHoechstensEineSekunde) {
    const auto fenster = zeigeMarke();
    ASSERT_TRUE(fenster);
    const auto inhalt = [](const IslandInhalt& i) { return QStringLiteral("Inhalt: ") + schluessel(i); };

    for (const auto nach : {1000ms, 2000ms, 5000ms}) {
        SCOPED_TRACE(std::to_string(nach.count()) + " ms nach dem Start");
        const Pfad ziel = naechsterFilm();
        double gezeigt = 0;
        {
            Zorviklauf lauf{programmUmgebung(umgebung())};
            ASSERT_TRUE(nimmBereichAuf(lauf, *fenster));
            QThread::msleep(std::uint64_t(nach.count()));
            gezeigt = uhrStand(lauf);
            EXPECT_FALSE(lauf.beende(SIGKILL));
        }
        Zorviklauf lauf{programmUmgebung(umgebung())};
        ASSERT_TRUE(lauf.meldet(inhalt(inhalt::VideoFertig{Videoergebnis{ziel}}), 180s))
            << lauf.ausgabe().toStdString();
        const auto laengen = laengenDesFilms(ziel);
        ASSERT_TRUE(laengen);
        std::cout << "Gezeigt " << gezeigt << " s, gerettet: Bild " << laengen->bild << " s, Ton "
                  << laengen->ton << " s\n";
        // About a second: what the last fragment held, its way to the disk and the time the kill took.
        const double spiel = unterSanitizern ? 1.5 : 1.0;
        EXPECT_GE(laengen->bild, gezeigt - spiel);
        EXPECT_GE(laengen->ton, gezeigt - spiel);
        EXPECT_NEAR(laengen->ton, laengen->bild, 0.3);
        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
    }
}

// The session ends the app while it records, with the display dimmed by the key and one app lowered, one
// muted: as desktops end it, SIGTERM or SIGHUP alone, logind's SIGTERM with its SIGHUP right after, a user's
// Ctrl+C twice or SIGTERM twice, a main thread too busy to take up the quit, the X server gone (a logout that
// ends it first, a crash of it); or SIGTERM while the stopped recording is being exported. A clean end runs
// the quit and ends with 0, or 1 when the display went; the same signal twice forces the end at once with
// 128 plus it, a main thread that does not answer forces it after its time. Either way the display's gamma
// and every stream's volume and mute are as before Zorvik touched them once the process is gone. Nothing
// half made is on the Desktop; the next start puts the whole recording there, picture and sound as long as
// it ran, and leaves the gamma as it was before the first start.
TEST_F(X11AufnahmeTon, EinBeendenBehaeltDieAufnahmeFuerDenNaechstenStart) {
    const auto inhalt = [](const IslandInhalt& i) { return QStringLiteral("Inhalt: ") + schluessel(i); };
    const Pfad videos = Journal::standardOrt(bundleKennung()).parent_path() / "bildschirmvideos";
    // The one work folder that holds a file of that name.
    const auto arbeitsordner = [&](const char* datei) -> std::optional<Pfad> {
        std::error_code egal;
        for (const auto& e : fs::directory_iterator(videos, egal))
            if (fs::exists(e.path() / datei, egal))
                return e.path();
        return std::nullopt;
    };
    const auto mitHelligkeit = [&] {
        QProcessEnvironment u = programmUmgebung(umgebung());
        u.insert(QStringLiteral("QT_LOGGING_RULES"),
                 u.value(QStringLiteral("QT_LOGGING_RULES")) + QStringLiteral("\nzorvik.monitor.debug=true"));
        return u;
    };

    struct Fall {
        const char* name;
        std::vector<int> signale; // 5 ms apart
        bool xWeg;
        bool imExport;
        int code;
        bool haengt = false; // the main thread takes up no quit
    };
    const std::vector<Fall> faelle{
        {"SIGTERM", {SIGTERM}, false, false, 0},
        {"SIGHUP", {SIGHUP}, false, false, 0},
        {"SIGTERM, SIGHUP", {SIGTERM, SIGHUP}, false, false, 0},
        {"SIGINT, SIGINT", {SIGINT, SIGINT}, false, false, 128 + SIGINT},
        {"SIGTERM, SIGTERM", {SIGTERM, SIGTERM}, false, false, 128 + SIGTERM},
        {"Hauptfaden hängt", {SIGTERM}, false, false, 128 + SIGTERM, true},
        {"X-Server weg", {}, true, false, 1},
        {"SIGTERM im Export", {SIGTERM}, false, true, 0},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const bool sauber = f.code < 128;
        const auto fenster = zeigeMarke();
        ASSERT_TRUE(fenster);
        ASSERT_TRUE(spieleApps());
        const auto stroemeVorher = tonstroeme();
        std::optional<test::Rampen> rampen(std::in_place, schreibtisch.display());
        const Farbtabellen::Tabelle gerade = rampen->gerade();
        rampen->setze(gerade);
        const Pfad ziel = naechsterFilm();
        double gezeigt = 0;
        {
            QProcessEnvironment u = mitHelligkeit();
            // Held far past the watchdog's bound.
            if (f.haengt)
                u.insert(QStringLiteral("ZORVIK_ANTWORT_NACH_MS"), QStringLiteral("600000"));
            Zorviklauf lauf{u};
            // The apps lowered and muted under Zorvik's rules.
            ASSERT_TRUE(lauf.warteBis(
                [&] {
                    const auto jetzt = tonstroeme();
                    return std::count_if(jetzt.begin(), jetzt.end(), [&](const auto& strom) {
                               return stroemeVorher.count(strom.first) &&
                                      stroemeVorher.at(strom.first) != strom.second;
                           }) == 2;
                },
                20s))
                << lauf.ausgabe().toStdString();
            // The display dimmed a step, as the user left it.
            ASSERT_TRUE(lauf.meldet(QStringLiteral("Helligkeitstasten abgefangen"), 60s))
                << lauf.ausgabe().toStdString();
            schreibtisch.xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("300")});
            schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("XF86MonBrightnessDown")});
            ASSERT_TRUE(lauf.warteBis([&] { return !test::Rampen::gleich(rampen->lies(), gerade); }, 20s))
                << lauf.ausgabe().toStdString();

            ASSERT_TRUE(nimmBereichAuf(lauf, *fenster));
            QThread::msleep(3000);
            gezeigt = uhrStand(lauf);
            if (f.imExport) {
                schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
                // Held as soon as the export has noted itself, on its way to shrinking the recording: the
                // signal then surely comes while the export runs. A short recording's export takes less
                // than the program's output wait, so the folder is looked at every millisecond.
                const auto bis = std::chrono::steady_clock::now() + grosszuegig(60s);
                while (!arbeitsordner("export.json") && std::chrono::steady_clock::now() < bis)
                    std::this_thread::sleep_for(1ms);
                ::kill(pid_t(lauf.pid()), SIGSTOP);
                ASSERT_TRUE(arbeitsordner("export.json")) << lauf.ausgabe().toStdString();
                ASSERT_TRUE(fs::is_empty(desktop));
            }
            // The quit does not wait for the recording or its export; how fast it ends the quit benchmark
            // measures.
            QElapsedTimer ende;
            ende.start();
            if (f.xWeg) {
                marke.reset();
                schreibtisch.toeteX();
                rampen.reset();
            }
            for (std::size_t i = 0; i < f.signale.size(); ++i) {
                if (i > 0)
                    QThread::msleep(5);
                ::kill(pid_t(lauf.pid()), f.signale[i]);
            }
            if (f.imExport)
                ::kill(pid_t(lauf.pid()), SIGCONT);
            // The bound only catches a hang.
            const auto code = lauf.ende(grosszuegig(30s));
            ASSERT_TRUE(code) << lauf.ausgabe().toStdString();
            EXPECT_EQ(*code, f.code) << lauf.ausgabe().toStdString();
            std::cout << "Beendet nach " << ende.elapsed() << " ms mit " << *code << "\n";
            EXPECT_FALSE(lauf.ausgabe().contains(t(QStringLiteral("Aufnahme gescheitert"))))
                << lauf.ausgabe().toStdString();
            // Given back before the process ended, by the quit or by the forced end itself: every stream
            // still there (the apps', and the marker's while it runs) as before.
            if (rampen) {
                EXPECT_TRUE(test::Rampen::gleich(rampen->lies(), gerade));
            }
            const auto jetzt = tonstroeme();
            std::map<qint64, QString> wieVorher;
            for (const auto& [index, stand] : jetzt)
                if (stroemeVorher.count(index))
                    wieVorher[index] = stroemeVorher.at(index);
            EXPECT_GE(wieVorher.size(), 2u);
            EXPECT_EQ(jetzt, wieVorher) << lauf.ausgabe().toStdString();
        }
        beendeApps();
        if (f.xWeg) {
            schreibtisch.starteXNeu();
            rampen.emplace(schreibtisch.display());
            rampen->setze(gerade);
        }
        // Nothing on the Desktop yet, the recording kept in its work folder.
        EXPECT_TRUE(fs::is_empty(desktop));
        const auto ordner = arbeitsordner("Aufnahme.mp4");
        ASSERT_TRUE(ordner);
        EXPECT_GT(fs::file_size(*ordner / "Aufnahme.mp4"), 0u);

        Zorviklauf lauf{mitHelligkeit()};
        ASSERT_TRUE(lauf.meldet(inhalt(inhalt::VideoFertig{Videoergebnis{ziel}}), 180s))
            << lauf.ausgabe().toStdString();
        const auto laengen = laengenDesFilms(ziel);
        ASSERT_TRUE(laengen);
        std::cout << "Gezeigt " << gezeigt << " s, behalten: Bild " << laengen->bild << " s, Ton "
                  << laengen->ton << " s\n";
        // As long as the island's clock counted up to the quit or the stop. A forced end, or a display gone,
        // keeps what reached the disk, as a kill does: about a second less at most.
        if (sauber && !f.xWeg) {
            EXPECT_NEAR(laengen->bild, gezeigt, unterSanitizern ? 0.8 : 0.5);
        } else {
            EXPECT_GE(laengen->bild, gezeigt - (unterSanitizern ? 1.5 : 1.0));
            EXPECT_LE(laengen->bild, gezeigt + 2.0);
        }
        EXPECT_NEAR(laengen->ton, laengen->bild, 0.3);
        EXPECT_FALSE(fs::exists(*ordner));
        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
        EXPECT_TRUE(test::Rampen::gleich(rampen->lies(), gerade));
        fs::remove(ziel);
    }
}

// The marker flashes with every beep of a sound played with the server's long default buffer, as music
// players play: whether the recording ends by the island's Stop, a quit (SIGTERM) or a kill, its film has
// sound from its first picture on, holds the first beep where it shows the first flash, and is as long as
// the island's clock counted (a kill loses at most about its last second).
TEST_F(X11AufnahmeTon, DerErsteTonIstMitDemErstenBlitzImFilm) {
    const auto fenster = zeigeMarke(true);
    ASSERT_TRUE(fenster);
    const auto inhalt = [](const IslandInhalt& i) { return QStringLiteral("Inhalt: ") + schluessel(i); };
    const double spiel = unterSanitizern ? 0.8 : 0.5;

    enum class Ende { stopp, beenden, toeten };
    for (const Ende ende : {Ende::stopp, Ende::beenden, Ende::toeten}) {
        SCOPED_TRACE(ende == Ende::stopp ? "Stopp" : ende == Ende::beenden ? "SIGTERM" : "SIGKILL");
        const Pfad ziel = naechsterFilm();
        double gezeigt = 0;
        {
            Zorviklauf lauf{programmUmgebung(umgebung())};
            ASSERT_TRUE(nimmBereichAuf(lauf, *fenster));
            QThread::msleep(3500);
            if (ende == Ende::stopp) {
                const auto knopf = knopfOrt(lauf.ausgabe(), t(QStringLiteral("Stopp")));
                ASSERT_TRUE(knopf) << lauf.ausgabe().toStdString();
                gezeigt = uhrStand(lauf);
                klick(schreibtisch, *knopf);
                ASSERT_TRUE(lauf.meldet(inhalt(inhalt::VideoFertig{Videoergebnis{ziel}}), 120s))
                    << lauf.ausgabe().toStdString();
                EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
            } else {
                gezeigt = uhrStand(lauf);
                if (ende == Ende::beenden) {
                    ::kill(pid_t(lauf.pid()), SIGTERM);
                    EXPECT_EQ(lauf.ende(10s), 0) << lauf.ausgabe().toStdString();
                } else {
                    EXPECT_FALSE(lauf.beende(SIGKILL));
                }
            }
        }
        if (ende != Ende::stopp) {
            Zorviklauf lauf{programmUmgebung(umgebung())};
            ASSERT_TRUE(lauf.meldet(inhalt(inhalt::VideoFertig{Videoergebnis{ziel}}), 180s))
                << lauf.ausgabe().toStdString();
            EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
        }

        const auto probe = ffprobe(ziel);
        const auto video = stroeme(probe, "video");
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(stroeme(probe, "audio").size(), 1u);
        const QSize groesse(video[0]["width"].get<int>(), video[0]["height"].get<int>());
        const auto liste = bilder(ziel, groesse, 80 * groesse.width() / bereichIn(*fenster).width());
        ASSERT_FALSE(liste.empty());
        // The first flash that lights up within the film: one already lit in its first picture began before
        // the film did, and so may its beep.
        std::optional<double> blitz;
        for (std::size_t i = 1; i < liste.size() && !blitz; ++i)
            if (liste[i].rechts > 128 && liste[i - 1].rechts <= 128)
                blitz = liste[i].zeit;
        const Tonspur spur = tonspur(ziel);
        // The hum is a tenth as loud as a beep: the film is never silent, a beep stands out.
        const auto ton = spur.erstesUeber(800);
        const auto piep = spur.erstesUeber(8000, blitz.value_or(0.0) - 0.2);
        const double laenge = std::stod(video[0]["duration"].get<std::string>());
        std::cout << "Uhr " << gezeigt << " s, Film " << laenge << " s, Ton ab " << ton.value_or(-1)
                  << " s, erster Blitz " << blitz.value_or(-1) << " s, erster Piep " << piep.value_or(-1)
                  << " s\n";
        ASSERT_TRUE(blitz);
        ASSERT_TRUE(ton);
        ASSERT_TRUE(piep);
        EXPECT_LT(*ton, liste.front().zeit + 0.1) << "silence where sound played";
        EXPECT_NEAR(*piep, *blitz, 0.2) << "the first beep is missing or off its flash";
        if (ende == Ende::toeten) {
            EXPECT_GE(laenge, gezeigt - (unterSanitizern ? 1.5 : 1.0));
            EXPECT_LE(laenge, gezeigt + spiel);
        } else {
            EXPECT_NEAR(laenge, gezeigt, spiel);
        }
        fs::remove(ziel);
    }
}

// The sound server stops answering (SIGSTOP) as the region is chosen, so nothing can be recorded yet: the
// island shows Stop all the same, and the Stop pressed then ends the recording cleanly once the server goes
// on, in a short film with its sound.
TEST_F(X11AufnahmeTon, StoppIstDaBevorEtwasAufgenommenIst) {
    const auto fenster = zeigeMarke();
    ASSERT_TRUE(fenster);
    const Pfad ziel = naechsterFilm();
    const Pfad videos = Journal::standardOrt(bundleKennung()).parent_path() / "bildschirmvideos";
    const auto aufgenommen = [&] {
        std::error_code egal;
        for (const auto& e : fs::recursive_directory_iterator(videos, egal))
            if (e.path().filename() == "Aufnahme.mp4")
                return true;
        return false;
    };
    Zorviklauf lauf{programmUmgebung(umgebung())};
    ASSERT_TRUE(klickeZeile(lauf, QStringLiteral("Auswahl"))) << lauf.ausgabe().toStdString();
    QThread::msleep(700);
    ::kill(pid_t(pulse->processId()), SIGSTOP);
    ziehe(bereichIn(*fenster));
    ASSERT_TRUE(lauf.warteBis(
        [&] {
            return lauf.ausgabe().contains(QStringLiteral("Zeigt: ") + schluessel(inhalt::VideoLaeuft{}));
        },
        60s))
        << lauf.ausgabe().toStdString();
    const auto knopf = knopfOrt(lauf.ausgabe(), t(QStringLiteral("Stopp")));
    ASSERT_TRUE(knopf) << lauf.ausgabe().toStdString();
    EXPECT_FALSE(aufgenommen()) << "the sound server holds the start: nothing can be recorded yet";
    EXPECT_FALSE(uhrAb(lauf)) << "a clock runs before anything was recorded";
    klick(schreibtisch, *knopf);
    QThread::msleep(500);
    ::kill(pid_t(pulse->processId()), SIGCONT);
    ASSERT_TRUE(
        lauf.meldet(QStringLiteral("Inhalt: ") + schluessel(inhalt::VideoFertig{Videoergebnis{ziel}}), 120s))
        << lauf.ausgabe().toStdString();
    EXPECT_FALSE(lauf.ausgabe().contains(t(QStringLiteral("Aufnahme gescheitert"))))
        << lauf.ausgabe().toStdString();
    const auto probe = ffprobe(ziel);
    const auto video = stroeme(probe, "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(stroeme(probe, "audio").size(), 1u);
    EXPECT_LT(std::stod(video[0]["duration"].get<std::string>()), 2.0);
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

} // namespace
} // namespace zorvik
