// Captures on a private desktop with a window manager: the capture controller with its real X11 tools runs in
// a program of its own (aufnahme_lauf) beside a window of known colour blocks; xdotool drags, clicks and
// presses Escape as a user would. Recordings take their sound from a private sound server with sine sources.

#include "Aufnahme/Aufnahmesteuerung.hpp"
#include "Aufnahme/Schreibtischdecke.hpp"
#include "Aufnahme/Videoaufnahme.hpp"
#include "Bildschirmvideo/Bildschirmvideo.hpp"
#include "Kit/Design.hpp"
#include "Frist.hpp"
#include "Kodierfixtures.hpp"
#include "Shell/Ablage.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::Testordner;
using test::Testschreibtisch;
// A bound of `ms` milliseconds as every test's bound stretches.
int bis(int ms) {
    return int(test::grosszuegig(std::chrono::milliseconds(ms)).count());
}

// A helper program on the desktop whose output is read line by line.
class Programm {
public:
    Programm(const QProcessEnvironment& umgebung, const std::string& name, const QStringList& argumente) {
        prozess_.setProcessEnvironment(umgebung);
        prozess_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        prozess_.start(QString::fromStdString(test::testprogramm(name).native()), argumente);
        prozess_.waitForStarted();
    }
    ~Programm() {
        if (prozess_.state() != QProcess::NotRunning) {
            prozess_.kill();
            prozess_.waitForFinished(3000);
        }
    }
    // The first line starting with `anfang` not yet taken, or none after `grenze` (stretched as every
    // bound of the tests).
    std::optional<QString> warte(const QString& anfang, int grenze = 60000) {
        return naechste(anfang, QDeadlineTimer(bis(grenze)));
    }
    // Whether no line starting with `anfang` comes within `ms`. A window in which something must not happen
    // is part of what the test does to the program (a sound server held that long), not a bound for a hang:
    // it is never stretched.
    bool nichtBinnen(const QString& anfang, int ms) { return !naechste(anfang, QDeadlineTimer(ms)); }
    const QStringList& zeilen() const { return zeilen_; }
    qint64 pid() const { return prozess_.processId(); }
    // The exit code once the program ended by itself within `grenze` (stretched), else none.
    std::optional<int> ausgang(int grenze) {
        if (!prozess_.waitForFinished(bis(grenze)) || prozess_.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return prozess_.exitCode();
    }

private:
    std::optional<QString> naechste(const QString& anfang, QDeadlineTimer frist) {
        while (!frist.hasExpired()) {
            while (prozess_.canReadLine()) {
                const QString zeile = QString::fromUtf8(prozess_.readLine()).trimmed();
                zeilen_.append(zeile);
            }
            for (qsizetype i = gelesen_; i < zeilen_.size(); ++i)
                if (zeilen_[i].startsWith(anfang)) {
                    gelesen_ = i + 1;
                    return zeilen_[i].mid(anfang.size()).trimmed();
                }
            if (prozess_.state() == QProcess::NotRunning && !prozess_.canReadLine())
                return std::nullopt;
            prozess_.waitForReadyRead(100);
        }
        return std::nullopt;
    }

    QProcess prozess_;
    QStringList zeilen_;
    qsizetype gelesen_ = 0;
};

struct Aufnahmeschreibtisch : testing::Test {
    Testordner ordner;
    std::unique_ptr<Testschreibtisch> schreibtisch;
    std::unique_ptr<Programm> farbfenster;
    QRect fenster; // the client area of the colour window on screen
    quint32 fensterId = 0;

    void SetUp() override {
        Testschreibtisch::Wahl wahl;
        wahl.groesse = QSize(1280, 800);
        schreibtisch = std::make_unique<Testschreibtisch>(wahl);
        // Now and then a window mapped right after the window manager came up stays unmapped: start again.
        for (int versuch = 0; versuch < 3 && !fensterId; ++versuch) {
            farbfenster =
                std::make_unique<Programm>(umgebung(), "aufnahme_farbfenster", QStringList{"200", "150"});
            QDeadlineTimer frist(bis(8000));
            QString ausgabe;
            while (!frist.hasExpired() && !fensterId) {
                if (schreibtisch->xdotool({"search", "--onlyvisible", "--name", "Farbfenster"}, &ausgabe) ==
                    0)
                    fensterId = ausgabe.split('\n', Qt::SkipEmptyParts).value(0).toUInt();
                else
                    QThread::msleep(100);
            }
        }
        ASSERT_NE(fensterId, 0u);
        // Until the window manager placed it and it drew its blocks.
        QDeadlineTimer frist(bis(10000));
        while (!frist.hasExpired()) {
            fenster = schreibtisch->lage(fensterId);
            if (fenster.width() == 400 &&
                schreibtisch->bildschirm().pixel(fenster.topLeft() + QPoint(5, 5)) == qRgb(255, 0, 0))
                break;
            QThread::msleep(100);
        }
        ASSERT_EQ(fenster.size(), QSize(400, 300));
    }

    virtual QProcessEnvironment umgebung() const { return schreibtisch->umgebung(); }
    Pfad desktop() const { return ordner / "home/Desktop"; }

    std::vector<Pfad> aufDemSchreibtisch() const {
        std::vector<Pfad> alle;
        if (fs::exists(desktop()))
            for (const auto& e : fs::directory_iterator(desktop()))
                alle.push_back(e.path());
        return alle;
    }

    void ziehe(QPoint von, QPoint bis) {
        const auto p = [](int v) { return QString::number(v); };
        schreibtisch->xdotool({"mousemove", p(von.x()), p(von.y())});
        schreibtisch->xdotool({"mousedown", "1"});
        schreibtisch->xdotool({"mousemove", p((von.x() + bis.x()) / 2), p((von.y() + bis.y()) / 2)});
        schreibtisch->xdotool({"mousemove", p(bis.x()), p(bis.y())});
        schreibtisch->xdotool({"mouseup", "1"});
    }
};

TEST_F(Aufnahmeschreibtisch, EinGezogenerBereichStimmtPixelGenau) {
    const QRect bereich(fenster.topLeft() + QPoint(150, 100), QSize(100, 100));
    const QImage vorher = schreibtisch->bildschirm().copy(bereich).convertToFormat(QImage::Format_RGB32);
    Programm lauf(umgebung(), "aufnahme_lauf", {"auswahl", "bildschirmfoto"});
    ASSERT_TRUE(lauf.warte("bereit"));
    ziehe(bereich.topLeft(), bereich.topLeft() + QPoint(bereich.width(), bereich.height()));
    const auto foto = lauf.warte("foto ");
    ASSERT_TRUE(foto) << lauf.zeilen().join('\n').toStdString();
    ASSERT_TRUE(lauf.warte("ende"));

    const Pfad datei(foto->toStdString());
    EXPECT_EQ(datei.parent_path(), desktop());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(^Zorvik Auswahl \d{4}-\d\d-\d\d um \d\d\.\d\d\.\d\d\.png$)"))
            .match(QString::fromStdString(datei.filename().native()))
            .hasMatch())
        << datei.filename();
    EXPECT_EQ(aufDemSchreibtisch(), std::vector<Pfad>{datei});
    const QImage bild = QImage(*foto).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(bild.size(), QSize(100, 100));
    EXPECT_EQ(bild, vorher);
    EXPECT_EQ(bild.pixel(50, 50), qRgb(255, 255, 255)); // the white square in the middle
}

TEST_F(Aufnahmeschreibtisch, EinKlickImFenstermodusNimmtDasFensterAuf) {
    const QImage vorher = schreibtisch->bildschirm().copy(fenster).convertToFormat(QImage::Format_RGB32);
    const QStringList rand = schreibtisch->eigenschaft(fensterId, QStringLiteral("_NET_FRAME_EXTENTS"))
                                 .split(',', Qt::SkipEmptyParts);
    ASSERT_EQ(rand.size(), 4) << "openbox frames its windows";
    const int links = rand[0].trimmed().toInt(), rechts = rand[1].trimmed().toInt();
    const int oben = rand[2].trimmed().toInt(), unten = rand[3].trimmed().toInt();

    Programm lauf(umgebung(), "aufnahme_lauf", {"fenster", "bildschirmfoto"});
    ASSERT_TRUE(lauf.warte("bereit"));
    const QPoint innen = fenster.topLeft() + QPoint(300, 220);
    schreibtisch->xdotool({"mousemove", QString::number(innen.x() - 40), QString::number(innen.y())});
    schreibtisch->xdotool({"mousemove", QString::number(innen.x()), QString::number(innen.y())});
    schreibtisch->xdotool({"click", "1"});
    const auto foto = lauf.warte("foto ");
    ASSERT_TRUE(foto) << lauf.zeilen().join('\n').toStdString();
    EXPECT_TRUE(QString::fromStdString(Pfad(foto->toStdString()).filename().native())
                    .startsWith(QStringLiteral("Zorvik Fenster ")));
    const QImage bild = QImage(*foto).convertToFormat(QImage::Format_RGB32);
    // The window as the user sees it: its frame with the title bar around the content.
    ASSERT_EQ(bild.size(), QSize(400 + links + rechts, 300 + oben + unten));
    EXPECT_EQ(bild.copy(links, oben, 400, 300), vorher);
}

// A window recording takes the window with its frame, looked up again when the recording opens.
TEST_F(Aufnahmeschreibtisch, EinFensterWirdMitSeinemRahmenAufgenommen) {
    const QStringList rand = schreibtisch->eigenschaft(fensterId, QStringLiteral("_NET_FRAME_EXTENTS"))
                                 .split(',', Qt::SkipEmptyParts);
    ASSERT_EQ(rand.size(), 4) << "openbox frames its windows";
    const QSize rahmen(400 + rand[0].trimmed().toInt() + rand[1].trimmed().toInt(),
                       300 + rand[2].trimmed().toInt() + rand[3].trimmed().toInt());

    Programm lauf(umgebung(), "aufnahme_lauf", {"fenster", "video", "video", "kein"});
    ASSERT_TRUE(lauf.warte("bereit"));
    const QPoint innen = fenster.topLeft() + QPoint(300, 220);
    schreibtisch->xdotool({"mousemove", QString::number(innen.x() - 40), QString::number(innen.y())});
    schreibtisch->xdotool({"mousemove", QString::number(innen.x()), QString::number(innen.y())});
    schreibtisch->xdotool({"click", "1"});
    ASSERT_TRUE(lauf.warte("laeuft"));
    QThread::msleep(1500);
    schreibtisch->xdotool({"key", "Escape"});
    const auto video = lauf.warte("video ", 120000);
    ASSERT_TRUE(video) << lauf.zeilen().join('\n').toStdString();
    const auto bilder = test::stroeme(test::ffprobe(Pfad(video->toStdString())), "video");
    ASSERT_EQ(bilder.size(), 1u);
    EXPECT_EQ(QSize(bilder[0]["width"].get<int>(), bilder[0]["height"].get<int>()),
              Videoaufnahme::videoGroesse(rahmen));
}

TEST_F(Aufnahmeschreibtisch, EscapeHinterlaesstNichts) {
    for (const char* art : {"auswahl", "fenster"}) {
        Programm lauf(umgebung(), "aufnahme_lauf", {art, "bildschirmfoto"});
        ASSERT_TRUE(lauf.warte("bereit"));
        // The crosshair shows the screen as it was, the desktop under the cover (Xvfb has no desktop
        // picture: the neutral fill), the window above it.
        const QImage offen = schreibtisch->bildschirm();
        EXPECT_EQ(offen.pixel(fenster.topLeft() + QPoint(5, 5)), qRgb(255, 0, 0)) << art;
        EXPECT_EQ(QColor(offen.pixel(1000, 700)), Schreibtischdecke::fuellung()) << art;
        schreibtisch->xdotool({"key", "Escape"});
        ASSERT_TRUE(lauf.warte("ende")) << art;
        EXPECT_FALSE(lauf.zeilen().join('\n').contains(QStringLiteral("foto"))) << art;
        EXPECT_FALSE(lauf.zeilen().join('\n').contains(QStringLiteral("hinweis"))) << art;
        EXPECT_TRUE(aufDemSchreibtisch().empty()) << art;
    }
}

TEST_F(Aufnahmeschreibtisch, OhneDeckeBleibtDerSchreibtischWieErIst) {
    Einstellungen(bundleKennung()).setze(QStringLiteral("schreibtischsymboleAusblenden"), false);
    const QRgb frei = schreibtisch->bildschirm().pixel(1000, 700);
    ASSERT_NE(QColor(frei), Schreibtischdecke::fuellung());
    Programm lauf(umgebung(), "aufnahme_lauf", {"auswahl", "bildschirmfoto"});
    ASSERT_TRUE(lauf.warte("bereit"));
    EXPECT_EQ(schreibtisch->bildschirm().pixel(1000, 700), frei);
    schreibtisch->xdotool({"key", "Escape"});
    ASSERT_TRUE(lauf.warte("ende"));
}

// Two screens side by side, the right one at scale 2 for the capturing program: a region dragged on either
// screen is that screen's pixels (the right one's at twice its points), and a window on the scaled screen
// is its own pixels.
TEST(AufnahmeZweiSchirme, JederSchirmGibtSeinePixel) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.schirme = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1280, 800)};
    Testschreibtisch schreibtisch(wahl);
    // The colour windows draw at scale 1; only the capturing program scales its right screen.
    auto skaliert = schreibtisch.umgebung();
    skaliert.insert(QStringLiteral("QT_SCREEN_SCALE_FACTORS"), QStringLiteral("1;2"));
    const auto desktop = ordner / "home/Desktop";
    // Stills keep every pixel: halved (the default) they would have one pixel per point.
    Einstellungen(bundleKennung()).setze(QStringLiteral("bildschirmfotosHalbieren"), false);

    // A colour window at a place on the screen; its client area once drawn there.
    const auto farbfenster = [&](QPoint ort) -> std::pair<std::unique_ptr<Programm>, QRect> {
        auto p = std::make_unique<Programm>(schreibtisch.umgebung(), "aufnahme_farbfenster",
                                            QStringList{QString::number(ort.x()), QString::number(ort.y())});
        QDeadlineTimer frist(bis(15000));
        while (!frist.hasExpired()) {
            QString ausgabe;
            if (schreibtisch.xdotool({"search", "--onlyvisible", "--pid", QString::number(p->pid())},
                                     &ausgabe) == 0) {
                const quint32 id = ausgabe.split(u'\n', Qt::SkipEmptyParts).value(0).toUInt();
                QRect r = schreibtisch.lage(id);
                if (r.topLeft() != ort) {
                    schreibtisch.xdotool({"windowmove", "--sync", QString::number(id),
                                          QString::number(ort.x()), QString::number(ort.y())});
                    r = schreibtisch.lage(id);
                }
                if (r == QRect(ort, QSize(400, 300)) &&
                    schreibtisch.bildschirm().pixel(r.topLeft() + QPoint(5, 5)) == qRgb(255, 0, 0))
                    return {std::move(p), r};
            }
            QThread::msleep(100);
        }
        return {std::move(p), QRect()};
    };
    const auto nimm = [&](const char* art, const std::function<void()>& waehle) -> QImage {
        Programm lauf(skaliert, "aufnahme_lauf", {art, "bildschirmfoto"});
        if (!lauf.warte("bereit"))
            return {};
        waehle();
        const auto foto = lauf.warte("foto ");
        EXPECT_TRUE(foto) << lauf.zeilen().join('\n').toStdString();
        lauf.warte("ende");
        if (!foto)
            return {};
        QImage bild = QImage(*foto).convertToFormat(QImage::Format_RGB32);
        fs::remove(foto->toStdString());
        return bild;
    };
    const auto ziehe = [&](QPoint von, QPoint bis) {
        const auto p = [](int v) { return QString::number(v); };
        schreibtisch.xdotool({"mousemove", p(von.x()), p(von.y())});
        schreibtisch.xdotool({"mousedown", "1"});
        schreibtisch.xdotool({"mousemove", p((von.x() + bis.x()) / 2), p((von.y() + bis.y()) / 2)});
        schreibtisch.xdotool({"mousemove", p(bis.x()), p(bis.y())});
        schreibtisch.xdotool({"mouseup", "1"});
    };

    struct Fall {
        QPoint fenster;
        QPoint von; // relative to the window
        QSize pixel;
    };
    // On the right screen a drag over 200 pixels spans 100 points: the still has the screen's 200.
    for (const Fall& f :
         {Fall{{200, 150}, {150, 100}, {100, 100}}, Fall{{1580, 150}, {100, 50}, {200, 200}}}) {
        auto [programm, fenster] = farbfenster(f.fenster);
        ASSERT_TRUE(fenster.isValid()) << f.fenster.x();
        const QRect bereich(fenster.topLeft() + f.von, f.pixel);
        const QImage vorher = schreibtisch.bildschirm().copy(bereich).convertToFormat(QImage::Format_RGB32);
        const QImage bild = nimm("auswahl", [&] {
            ziehe(bereich.topLeft(), bereich.topLeft() + QPoint(f.pixel.width(), f.pixel.height()));
        });
        ASSERT_EQ(bild.size(), f.pixel) << f.fenster.x();
        EXPECT_EQ(bild, vorher) << f.fenster.x();
        EXPECT_TRUE(fs::is_empty(desktop));
    }

    // A window on the right screen, taken in window mode: its own pixels, none of the desktop around it.
    auto [programm, fenster] = farbfenster({1700, 300});
    ASSERT_TRUE(fenster.isValid());
    const QImage vorher = schreibtisch.bildschirm().copy(fenster).convertToFormat(QImage::Format_RGB32);
    const QImage bild = nimm("fenster", [&] {
        const QPoint innen = fenster.topLeft() + QPoint(300, 220);
        schreibtisch.xdotool({"mousemove", QString::number(innen.x() - 40), QString::number(innen.y())});
        schreibtisch.xdotool({"mousemove", QString::number(innen.x()), QString::number(innen.y())});
        schreibtisch.xdotool({"click", "1"});
    });
    ASSERT_FALSE(bild.isNull());
    // The window as the user sees it, its frame around the content; the content unscaled.
    QString kennung;
    schreibtisch.xdotool({"search", "--onlyvisible", "--pid", QString::number(programm->pid())}, &kennung);
    const QStringList rand =
        schreibtisch.eigenschaft(kennung.section(u'\n', 0, 0).toUInt(), QStringLiteral("_NET_FRAME_EXTENTS"))
            .split(u',', Qt::SkipEmptyParts);
    ASSERT_EQ(rand.size(), 4);
    const int links = rand[0].trimmed().toInt(), oben = rand[2].trimmed().toInt();
    ASSERT_EQ(bild.size(),
              QSize(400 + links + rand[1].trimmed().toInt(), 300 + oben + rand[3].trimmed().toInt()));
    EXPECT_EQ(bild.copy(links, oben, 400, 300), vorher);
}

// --- Recordings
// ------------------------------------------------------------------------------------------------

// A sound server of this test alone: what the system plays is an 880 Hz tone into a silent output, the
// microphone a 440 Hz tone.
struct Aufnahmeton : Aufnahmeschreibtisch {
    std::unique_ptr<QProcess> pulse;
    Pfad laufzeit;

    void SetUp() override {
        laufzeit = ordner / "pulse";
        fs::create_directories(laufzeit);
        fs::permissions(laufzeit, fs::perms::owner_all);
        Aufnahmeschreibtisch::SetUp();
        if (HasFatalFailure())
            return;
        pulse = std::make_unique<QProcess>();
        // On the desktop's own bus: the test run's sound server holds the name on the outer one.
        auto u = schreibtisch->umgebung();
        u.insert("PULSE_RUNTIME_PATH", QString::fromStdString(laufzeit.native()));
        u.insert("HOME", QString::fromStdString((ordner / "home").native()));
        pulse->setProcessEnvironment(u);
        pulse->setProcessChannelMode(QProcess::ForwardedChannels);
        pulse->start("pulseaudio",
                     {"--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
                      "--load=module-null-sink sink_name=leise",
                      "--load=module-sine-source source_name=mikro rate=48000 frequency=440",
                      "--load=module-sine sink=leise frequency=880", "--load=module-native-protocol-unix"});
        ASSERT_TRUE(pulse->waitForStarted());
        QDeadlineTimer frist(bis(10000));
        while (!fs::exists(laufzeit / "native") && !frist.hasExpired())
            QThread::msleep(50);
        ASSERT_TRUE(fs::exists(laufzeit / "native"));
        for (const QStringList& a :
             {QStringList{"set-default-sink", "leise"}, QStringList{"set-default-source", "mikro"}}) {
            QProcess pactl;
            pactl.setProcessEnvironment(umgebung());
            pactl.start("pactl", a);
            ASSERT_TRUE(pactl.waitForFinished(bis(10000)));
            ASSERT_EQ(pactl.exitCode(), 0) << a.join(' ').toStdString();
        }
    }
    void TearDown() override {
        if (pulse) {
            pulse->terminate();
            if (!pulse->waitForFinished(3000))
                pulse->kill();
        }
    }
    QProcessEnvironment umgebung() const override {
        auto u = schreibtisch ? schreibtisch->umgebung() : QProcessEnvironment::systemEnvironment();
        u.insert("PULSE_SERVER",
                 QStringLiteral("unix:") + QString::fromStdString((laufzeit / "native").native()));
        return u;
    }

    // Records the region for about three seconds, stopped with Escape; returns the finished file.
    std::optional<Pfad> nimmAuf(const QRect& bereich, const char* format, const char* ton) {
        const QImage vorher = schreibtisch->bildschirm();
        Programm lauf(umgebung(), "aufnahme_lauf", {"auswahl", "video", format, ton});
        if (!lauf.warte("bereit"))
            return std::nullopt;
        ziehe(bereich.topLeft(), bereich.topLeft() + QPoint(bereich.width(), bereich.height()));
        if (!lauf.warte("laeuft"))
            return std::nullopt;
        // The pointer, which the recording shows, away from the region.
        schreibtisch->xdotool({"mousemove", "5", "5"});
        QThread::msleep(3000);
        // The border sits just outside the region, the region shows the window unchanged.
        const QImage laeuft = schreibtisch->bildschirm();
        const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/aufnahme-bilder");
        QDir().mkpath(ordner);
        laeuft.save(
            ordner +
            QStringLiteral("/aufnahme-laeuft-%1-%2.png").arg(QLatin1String(format), QLatin1String(ton)));
        EXPECT_EQ(QColor(laeuft.pixel(bereich.left() - 1, bereich.center().y())),
                  Farbe::Island::akzent.toRgb());
        EXPECT_EQ(QColor(laeuft.pixel(bereich.right() + 1, bereich.center().y())),
                  Farbe::Island::akzent.toRgb());
        EXPECT_EQ(laeuft.copy(bereich), vorher.copy(bereich));
        schreibtisch->xdotool({"key", "Escape"});
        const auto video = lauf.warte("video ", 120000);
        EXPECT_TRUE(video) << lauf.zeilen().join('\n').toStdString();
        EXPECT_TRUE(lauf.warte("ende"));
        return video ? std::optional<Pfad>(video->toStdString()) : std::nullopt;
    }

    // The main frequency of the first sound track, from its zero crossings.
    static double frequenz(const Pfad& datei) {
        QProcess ff;
        ff.start("ffmpeg", {"-v", "error", "-i", QString::fromStdString(datei.native()), "-map", "0:a:0",
                            "-ac", "1", "-ar", "48000", "-f", "s16le", "-"});
        ff.waitForFinished(bis(60000));
        const QByteArray roh = ff.readAllStandardOutput();
        const auto* proben = reinterpret_cast<const std::int16_t*>(roh.constData());
        const qsizetype n = roh.size() / 2;
        // Leave out the edges, where the encoder fades in and out, and count only 10 ms stretches amid sound:
        // silence (the sound server starts late under load) says nothing about the pitch, nor does the
        // encoder's smear where the sound sets in after it.
        const qsizetype von = n / 4, bis = 3 * n / 4, stueck = 480;
        std::vector<std::pair<bool, int>> stuecke; // audible, zero crossings
        for (qsizetype a = von; a + stueck <= bis; a += stueck) {
            int spitze = 0, hier = 0;
            for (qsizetype i = a + 1; i < a + stueck; ++i) {
                spitze = std::max(spitze, std::abs(int(proben[i])));
                if ((proben[i - 1] < 0) != (proben[i] < 0))
                    ++hier;
            }
            stuecke.emplace_back(spitze >= 1000, hier);
        }
        int wechsel = 0;
        qsizetype hoerbar = 0;
        for (std::size_t i = 1; i + 1 < stuecke.size(); ++i) {
            if (!stuecke[i - 1].first || !stuecke[i].first || !stuecke[i + 1].first)
                continue;
            wechsel += stuecke[i].second;
            hoerbar += stueck;
        }
        return hoerbar > 0 ? wechsel / 2.0 / (double(hoerbar) / 48000.0) : 0;
    }
};

TEST_F(Aufnahmeton, EinBereichMitSystemtonUndMikrofon) {
    const QRect bereich(fenster.topLeft() + QPoint(20, 30), QSize(161, 101));
    struct Fall {
        const char* ton;
        double hertz;
    };
    for (const Fall& f : {Fall{"mikrofon", 440}, Fall{"system", 880}}) {
        const auto datei = nimmAuf(bereich, "video", f.ton);
        ASSERT_TRUE(datei) << f.ton;
        EXPECT_EQ(datei->extension(), ".mp4");
        const auto probe = test::ffprobe(*datei);
        const auto bilder = test::stroeme(probe, "video");
        ASSERT_EQ(bilder.size(), 1u);
        EXPECT_EQ(bilder[0]["width"].get<int>(), 162) << "even";
        EXPECT_EQ(bilder[0]["height"].get<int>(), 102) << "even";
        // From the start to Escape: the second the sound takes to find its place before the recording
        // shows as running, the three seconds, the picture of the screen and the key press, each of which
        // takes longer on a slow or loaded machine. A recording that Escape did not end runs on far beyond.
        const double dauer = std::stod(bilder[0]["duration"].get<std::string>());
        EXPECT_GE(dauer, 2.9) << f.ton;
        EXPECT_LE(dauer, 7.0) << f.ton;
        ASSERT_EQ(test::stroeme(probe, "audio").size(), 1u) << f.ton;
        EXPECT_NEAR(frequenz(*datei), f.hertz, f.hertz * 0.03) << f.ton;
        // The film ends at its last picture: a source that hands out its sound in long periods (the sine
        // source does, half a second) gives no sound after the stop.
        const double tondauer = std::stod(test::stroeme(probe, "audio")[0]["duration"].get<std::string>());
        EXPECT_NEAR(tondauer, dauer, 0.15) << f.ton;
        // The region lies in the red block: the extra column and row are the region's own edge, not the
        // border around it. A picture from the end, long after the pointer left the region.
        const Pfad einzelbild = ordner / (std::string("bild-") + f.ton + ".png");
        ASSERT_TRUE(
            test::ffmpeg({"-v", "error", "-sseof", "-1", "-i", QString::fromStdString(datei->native()),
                          "-frames:v", "1", QString::fromStdString(einzelbild.native())}));
        const QImage bild(QString::fromStdString(einzelbild.native()));
        ASSERT_EQ(bild.size(), QSize(162, 102));
        QStringList fremd;
        for (int x = 0; x < bild.width(); ++x)
            for (int y = 0; y < bild.height(); ++y) {
                const QColor c = bild.pixelColor(x, y);
                if (c.red() < 200 || c.green() > 60 || c.blue() > 60)
                    fremd << QStringLiteral("%1,%2 %3").arg(x).arg(y).arg(c.name());
            }
        EXPECT_TRUE(fremd.isEmpty()) << f.ton << ": " << fremd.join(u' ').toStdString();
    }
}

// A sound server whose only source is its output's monitor has no microphone: a recording that asks
// for one is refused with the hint, and none is made. A source of its own is a microphone.
TEST_F(Aufnahmeton, OhneEigeneQuelleKeinMikrofon) {
    const auto pactl = [&](const QStringList& a) {
        QProcess p;
        p.setProcessEnvironment(umgebung());
        p.start("pactl", a);
        p.waitForFinished(bis(10000));
        return p.exitCode() == 0;
    };
    ASSERT_TRUE(pactl({"unload-module", "module-sine-source"}));
    ASSERT_TRUE(pactl({"set-default-source", "leise.monitor"}));
    qputenv("PULSE_SERVER", umgebung().value("PULSE_SERVER").toUtf8());
    EXPECT_EQ(Videoaufnahme::mikrofon(), std::nullopt);

    {
        Programm lauf(umgebung(), "aufnahme_lauf", {"auswahl", "video", "video", "mikrofon"});
        const auto hinweis = lauf.warte("hinweis ");
        ASSERT_TRUE(hinweis) << lauf.zeilen().join('\n').toStdString();
        EXPECT_EQ(*hinweis, Aufnahme::mikrofonFehlt().text);
        ASSERT_TRUE(lauf.warte("ende"));
        EXPECT_FALSE(lauf.zeilen().join('\n').contains(QStringLiteral("laeuft")));
        EXPECT_FALSE(lauf.zeilen().join('\n').contains(QStringLiteral("video ")));
    }

    // A virtual source is one, also while the default stays on the monitor.
    ASSERT_TRUE(pactl({"load-module", "module-null-source", "source_name=stumm"}));
    EXPECT_EQ(Videoaufnahme::mikrofon(), QStringLiteral("stumm"));
    const auto datei =
        nimmAuf(QRect(fenster.topLeft() + QPoint(20, 30), QSize(100, 60)), "video", "mikrofon");
    ASSERT_TRUE(datei);
    EXPECT_EQ(test::stroeme(test::ffprobe(*datei), "audio").size(), 1u);
    qunsetenv("PULSE_SERVER");
}

// Where the sound goes on the clock. The first table is what one stream's periods said about its first
// sample on a machine under load (milliseconds after the clock's start): the first stamps ran 320 ms early
// and settled only after ten periods. Placed by its first period, that sound ran 320 ms ahead of the picture.
TEST(Videoaufnahme, DerTonSitztWoSeineStempelSichSetzen) {
    struct Fall {
        std::vector<std::int64_t> ms;
        std::int64_t anfang;
    };
    for (const Fall& f : std::vector<Fall>{
             {{349, 375, 392, 425, 474, 528, 562, 582, 639, 681, 691, 702,
               693, 693, 688, 683, 678, 674, 672, 672, 671, 672, 672, 672},
              672},
             {{40, 41, 39, 40, 42, 40}, 40},
             {{-120}, -120},
         }) {
        std::vector<std::int64_t> us;
        for (const std::int64_t m : f.ms)
            us.push_back(m * 1000);
        EXPECT_NEAR(double(Videoaufnahme::tonAnfang(us)), double(f.anfang * 1000), 5000.0) << f.ms.front();
    }
}

TEST(Videoaufnahme, DasMikrofonIstKeinMithoeren) {
    using Q = Videoaufnahme::Tonquelle;
    const std::vector<Q> quellen{{"leise.monitor", true}, {"usb", false}, {"intern", false}};
    struct Fall {
        std::vector<Q> quellen;
        QString standard;
        std::optional<QString> mikrofon;
    };
    for (const Fall& f : std::vector<Fall>{
             {quellen, "intern", QStringLiteral("intern")},
             {quellen, "leise.monitor", QStringLiteral("usb")},
             {{{"leise.monitor", true}}, "leise.monitor", std::nullopt},
             {{}, "", std::nullopt},
         })
        EXPECT_EQ(Videoaufnahme::mikrofon(f.quellen, f.standard), f.mikrofon) << f.standard.toStdString();
}

TEST_F(Aufnahmeton, EinGifHatKeinenTon) {
    const auto datei = nimmAuf(QRect(fenster.topLeft() + QPoint(20, 30), QSize(100, 60)), "gif", "mikrofon");
    ASSERT_TRUE(datei);
    EXPECT_EQ(datei->extension(), ".gif");
    const auto probe = test::ffprobe(*datei);
    EXPECT_EQ(test::stroeme(probe, "video").size(), 1u);
    EXPECT_TRUE(test::stroeme(probe, "audio").empty());
}

// The sound server stops answering (SIGSTOP) while a recording starts, so its sound source opens only once
// it goes on. Meanwhile the program keeps answering: the border comes up, Stop is there and Escape is taken,
// but no clock runs, since nothing is recorded yet. A stop in that time ends the recording as soon as it
// runs, in a short file of its own; a quit in that time leaves nothing.
struct Aufnahmestart : Aufnahmeton {
    const QRect bereich() const { return QRect(fenster.topLeft() + QPoint(20, 30), QSize(160, 100)); }

    void halteServer(bool halt) const { ::kill(pid_t(pulse->processId()), halt ? SIGSTOP : SIGCONT); }

    // Whether the recording's border stands around the region, waited for within the tests' bound.
    bool randDa() const {
        QDeadlineTimer frist(bis(30000));
        do {
            const QImage bild = schreibtisch->bildschirm();
            if (QColor(bild.pixel(bereich().left() - 1, bereich().center().y())) ==
                Farbe::Island::akzent.toRgb())
                return true;
            QThread::msleep(100);
        } while (!frist.hasExpired());
        return false;
    }

    // What is left of recordings: films anywhere in the home folder, and work folders of recordings.
    std::vector<Pfad> reste() const {
        std::vector<Pfad> alle;
        for (const auto& e : fs::recursive_directory_iterator(ordner / "home"))
            if ((e.is_regular_file() && (e.path().extension() == ".mp4" || e.path().extension() == ".gif")) ||
                e.path().parent_path().filename() == "bildschirmvideos")
                alle.push_back(e.path());
        return alle;
    }

    void TearDown() override {
        if (pulse)
            halteServer(false);
        Aufnahmeton::TearDown();
    }
};

TEST_F(Aufnahmestart, EinStoppBevorDerTonOffenIstGibtEineKurzeAufnahme) {
    Programm lauf(umgebung(), "aufnahme_lauf", {"auswahl", "video", "video", "system"});
    ASSERT_TRUE(lauf.warte("bereit"));
    halteServer(true);
    ziehe(bereich().topLeft(), bereich().bottomRight() + QPoint(1, 1));
    ASSERT_TRUE(randDa()) << "the border stays away while the sound server hangs";
    ASSERT_TRUE(lauf.warte("stopp", 5000)) << "no stop while the sound server hangs";
    for (const Pfad& rest : reste())
        EXPECT_NE(rest.extension(), ".mp4") << "the devices are not open yet: nothing is recorded";
    EXPECT_TRUE(lauf.nichtBinnen("laeuft", 500)) << "a clock runs before anything was recorded";
    schreibtisch->xdotool({"key", "Escape"});
    QThread::msleep(1000);
    EXPECT_TRUE(lauf.nichtBinnen("video ", 100)) << "finished before its sound source was open";
    halteServer(false);
    const auto video = lauf.warte("video ", 60000);
    ASSERT_TRUE(video) << lauf.zeilen().join('\n').toStdString();
    ASSERT_TRUE(lauf.warte("ende"));
    EXPECT_EQ(lauf.ausgang(10000), 0);
    // Stopped as soon as it ran: a short film of picture and sound, with pictures all the way (a screen
    // grab opened before the wait gave one picture and a burst stamped in the same moment).
    const auto probe = test::ffprobe(Pfad(video->toStdString()));
    const auto bilder = test::stroeme(probe, "video");
    ASSERT_EQ(bilder.size(), 1u);
    const double dauer = std::stod(bilder[0]["duration"].get<std::string>());
    EXPECT_GE(dauer, 0.4);
    EXPECT_LT(dauer, 1.0);
    EXPECT_GE(std::stoi(bilder[0]["nb_frames"].get<std::string>()), 8);
    EXPECT_EQ(test::stroeme(probe, "audio").size(), 1u);
    EXPECT_EQ(reste(), std::vector<Pfad>{Pfad(video->toStdString())});
    EXPECT_FALSE(lauf.zeilen().join('\n').contains(QStringLiteral("hinweis")))
        << lauf.zeilen().join('\n').toStdString();
    EXPECT_FALSE(lauf.zeilen().contains(QStringLiteral("laeuft"))) << "stopped before it ever ran";
}

TEST_F(Aufnahmestart, EinBeendenBevorDerTonOffenIstHinterlaesstNichts) {
    Programm lauf(umgebung(), "aufnahme_lauf", {"auswahl", "video", "video", "system", "beende"});
    ASSERT_TRUE(lauf.warte("bereit"));
    halteServer(true);
    ziehe(bereich().topLeft(), bereich().bottomRight() + QPoint(1, 1));
    ASSERT_TRUE(randDa());
    // The quit came half a second after the start; the program waits for the sound source to answer.
    QThread::msleep(1500);
    halteServer(false);
    EXPECT_EQ(lauf.ausgang(30000), 0) << lauf.zeilen().join('\n').toStdString();
    EXPECT_FALSE(lauf.zeilen().join('\n').contains(QStringLiteral("video ")));
    EXPECT_EQ(reste(), std::vector<Pfad>{});
}

// The sound server stops answering right after the recording's devices opened, so the sound comes late. The
// recording's clock runs only once its sound is in the file with its first pictures: killed a second after
// that, what is left plays with its sound.
TEST_F(Aufnahmestart, EinSpaeterTonIstImFilmSobaldErLaeuft) {
    Programm lauf(umgebung(), "aufnahme_lauf", {"auswahl", "video", "video", "system"});
    ASSERT_TRUE(lauf.warte("bereit"));
    ziehe(bereich().topLeft(), bereich().bottomRight() + QPoint(1, 1));
    // The file is begun once both devices are open.
    std::optional<Pfad> datei;
    QDeadlineTimer frist(bis(60000));
    while (!datei && !frist.hasExpired()) {
        std::error_code egal;
        for (auto it = fs::recursive_directory_iterator(ordner / "home", egal);
             it != fs::recursive_directory_iterator(); it.increment(egal))
            if (it->path().filename() == "Aufnahme.mp4")
                datei = it->path();
        if (!datei)
            QThread::msleep(5);
    }
    ASSERT_TRUE(datei);
    halteServer(true);
    EXPECT_TRUE(lauf.nichtBinnen("laeuft", 1500)) << "a clock runs while its sound is missing";
    halteServer(false);
    ASSERT_TRUE(lauf.warte("laeuft", 30000)) << lauf.zeilen().join('\n').toStdString();
    QThread::msleep(1000);
    ::kill(pid_t(lauf.pid()), SIGKILL);
    EXPECT_FALSE(lauf.ausgang(10000));

    // What the next start does with it: a whole film of the fragments on disk.
    ASSERT_NO_THROW(Bildschirmvideo::fuegeZusammen(*datei));
    const auto probe = test::ffprobe(*datei);
    const auto bild = test::stroeme(probe, "video");
    const auto ton = test::stroeme(probe, "audio");
    ASSERT_EQ(bild.size(), 1u);
    ASSERT_EQ(ton.size(), 1u);
    const double bildDauer = std::stod(bild[0]["duration"].get<std::string>());
    const double tonDauer = std::stod(ton[0]["duration"].get<std::string>());
    std::cout << "Bild " << bildDauer << " s, Ton " << tonDauer << " s\n";
    EXPECT_GE(bildDauer, 1.0);
    EXPECT_NEAR(tonDauer, bildDauer, 0.3);
}

} // namespace
} // namespace zorvik
