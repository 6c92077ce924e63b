// The real program on a private desktop against drag sources that answer late or never: none of them
// may leave the drop field open after the drag or keep a later drag from opening it. The drag watch hears
// the pointer's motion only while a source refuses it.

#include "Bildwegfixtures.hpp"
#include "Frist.hpp"
#include "Inselhilfe.hpp"
#include "Island/Inhalte.hpp"
#include "Island/Ziehwache.hpp"
#include "Sitzung/Waechter.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/ioctl.h>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

// The misbehaving source: takes the selection on "nimm" and answers `verzug` ms late (below 0: never).
class Zauderer {
public:
    Zauderer(const QProcessEnvironment& umgebung, int verzug, const QList<Pfad>& dateien)
        : Zauderer(umgebung, QString::number(verzug), dateien) {}
    // `art` "ablehnen": refuses every request at once.
    Zauderer(const QProcessEnvironment& umgebung, const QString& art, const QList<Pfad>& dateien) {
        QStringList argumente{art};
        for (const Pfad& p : dateien)
            argumente << pfadText(p);
        prozess_.setProcessEnvironment(umgebung);
        prozess_.start(QString::fromStdString(testprogramm("ziehzauderer").native()), argumente);
        EXPECT_TRUE(prozess_.waitForStarted());
        EXPECT_TRUE(sagt(QStringLiteral("bereit")));
    }
    ~Zauderer() {
        prozess_.kill();
        prozess_.waitForFinished();
    }
    void nimm() {
        const int vorher = zaehle(QStringLiteral("genommen"));
        prozess_.write("nimm\n");
        EXPECT_TRUE(sagt(QStringLiteral("genommen"), vorher + 1));
    }
    bool sagt(const QString& text, int mal = 1, std::chrono::milliseconds grenze = 20s) {
        QElapsedTimer uhr;
        uhr.start();
        for (;;) {
            if (zaehle(text) >= mal)
                return true;
            if (uhr.elapsed() > grenze.count() || prozess_.state() == QProcess::NotRunning)
                return false;
            prozess_.waitForReadyRead(50);
        }
    }

private:
    int zaehle(const QString& text) {
        ausgabe_ += QString::fromUtf8(prozess_.readAllStandardOutput());
        return int(ausgabe_.count(text));
    }
    QProcess prozess_;
    QString ausgabe_;
};

void bewege(const Testschreibtisch& s, const QPoint& p) {
    s.xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
}

struct Tisch {
    Testordner ordner;
    Testschreibtisch schreibtisch{[] {
        Testschreibtisch::Wahl wahl;
        wahl.groesse = QSize(1280, 800);
        return wahl;
    }()};
    Pfad desktop = echterPfad(ordner / "home/Desktop");
    QList<Pfad> bilder;

    Tisch() {
        std::filesystem::create_directories(desktop);
        std::filesystem::create_directories(ordner / "gezogen");
        for (int i = 1; i <= 2; ++i)
            bilder << bildweg::pngMitGroesse(ordner / ("gezogen/Zug " + std::to_string(i) + ".png"), 20000);
    }
};

void warte(Zorviklauf& lauf, std::chrono::milliseconds dauer) {
    lauf.warteBis([] { return false; }, dauer);
}

} // namespace

TEST(LaunischeQuelle, StummeQuelleHaeltDieNaechsteZiehungNichtAuf) {
    Tisch tisch;
    Zorviklauf lauf(mitProtokoll(tisch.schreibtisch));
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Ordner gelesen: ") + pfadText(tisch.desktop)))
        << lauf.ausgabe().toStdString();

    // A source that takes the selection and never names its files, as a hung program does.
    Zauderer stumm(tisch.schreibtisch.umgebung(), -1, tisch.bilder);
    bewege(tisch.schreibtisch, QPoint(640, 420));
    tisch.schreibtisch.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    stumm.nimm();
    warte(lauf, 300ms);
    tisch.schreibtisch.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    warte(lauf, 300ms);
    EXPECT_FALSE(lauf.ausgabe().contains(QStringLiteral("Ablagefeld:"))) << lauf.ausgabe().toStdString();

    // Right after it, a well-behaved drag of two pictures opens the field.
    QStringList gezogen{QStringLiteral("quelle"), QStringLiteral("100"), QStringLiteral("400")};
    for (const Pfad& p : tisch.bilder)
        gezogen << pfadText(p);
    Ziehprobe quelle(tisch.schreibtisch.umgebung(), gezogen);
    const QPoint start(200, 500);
    bewege(tisch.schreibtisch, start);
    tisch.schreibtisch.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int i = 1; i <= 4; ++i)
        bewege(tisch.schreibtisch, start + QPoint(8 * i, 8 * i));
    EXPECT_TRUE(
        lauf.meldet(QStringLiteral("Ablagefeld: ") + ablageZweiteZeile(2, false), test::grosszuegig(30s)))
        << lauf.ausgabe().toStdString();
    tisch.schreibtisch.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_TRUE(quelle.sagt(QStringLiteral("ende ")));
    EXPECT_TRUE(lauf.meldet(QStringLiteral("Inhalt: keiner"), test::grosszuegig(30s)))
        << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

// A source that gets no CPU for seconds, as on a loaded machine: it answers long after the watch's deadline
// for one question, and its files still open the field while the drag lasts, whether the hand rests or
// moves on.
TEST(LaunischeQuelle, EineQuelleDieSekundenLangSchweigtNenntIhreDateienNoch) {
    Tisch tisch;
    Zorviklauf lauf(mitProtokoll(tisch.schreibtisch));
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Ordner gelesen: ") + pfadText(tisch.desktop)))
        << lauf.ausgabe().toStdString();
    const QString feld = QStringLiteral("Ablagefeld: ") + ablageZweiteZeile(2, false);
    const QString leer = QStringLiteral("Inhalt: keiner");
    Zauderer schweigsam(tisch.schreibtisch.umgebung(), 3 * Ziehwache::antwortfristMs, tisch.bilder);
    for (const bool bewegt : {false, true}) {
        SCOPED_TRACE(bewegt ? "the hand moves on" : "the hand rests");
        const qsizetype felder = lauf.ausgabe().count(feld);
        const qsizetype leere = lauf.ausgabe().count(leer);
        const QPoint start(640, 420);
        bewege(tisch.schreibtisch, start);
        tisch.schreibtisch.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        schweigsam.nimm();
        for (int i = 1; bewegt && i <= 20; ++i) {
            bewege(tisch.schreibtisch, start + QPoint(3 * i, 2 * i));
            QThread::msleep(200);
        }
        EXPECT_TRUE(lauf.warteBis([&] { return lauf.ausgabe().count(feld) > felder; }, 30s))
            << lauf.ausgabe().toStdString();
        tisch.schreibtisch.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        EXPECT_TRUE(lauf.warteBis([&] { return lauf.ausgabe().count(leer) > leere; }, 30s))
            << lauf.ausgabe().toStdString();
    }
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

TEST(LaunischeQuelle, SpaeteAntwortZaehltNurWaehrendDerZiehung) {
    Tisch tisch;
    Zorviklauf lauf(mitProtokoll(tisch.schreibtisch));
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Ordner gelesen: ") + pfadText(tisch.desktop)))
        << lauf.ausgabe().toStdString();
    const QString feld = QStringLiteral("Ablagefeld: ") + ablageZweiteZeile(2, false);
    Zauderer langsam(tisch.schreibtisch.umgebung(), 700, tisch.bilder);
    bewege(tisch.schreibtisch, QPoint(640, 420));

    // Released before the files are named: the late answer opens nothing, now or later.
    tisch.schreibtisch.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    langsam.nimm();
    warte(lauf, 150ms);
    tisch.schreibtisch.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(langsam.sagt(QStringLiteral("geantwortet")));
    warte(lauf, 1500ms);
    EXPECT_FALSE(lauf.ausgabe().contains(QStringLiteral("Ablagefeld:"))) << lauf.ausgabe().toStdString();

    // Held until the answer comes: late but within the drag, the field opens and goes with the release.
    tisch.schreibtisch.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    langsam.nimm();
    EXPECT_TRUE(lauf.meldet(feld, test::grosszuegig(30s))) << lauf.ausgabe().toStdString();
    tisch.schreibtisch.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_TRUE(lauf.meldet(QStringLiteral("Inhalt: keiner"), test::grosszuegig(30s)))
        << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

namespace {

QStringList& gehoert() {
    static QStringList zeilen;
    return zeilen;
}

void hoereMit(QtMsgType, const QMessageLogContext&, const QString& text) {
    gehoert() << text;
}

// Bytes the X server has sent to the connection and nobody has read yet.
int ungelesen(int verbindung) {
    int bytes = 0;
    ioctl(verbindung, FIONREAD, &bytes);
    return bytes;
}

// Moves the pointer in steps, each done by the server before the next.
void fahreUmher(QPoint von) {
    for (int i = 1; i <= 30; ++i)
        ASSERT_TRUE(fahreZeiger({}, von + QPoint(7 * i, 3 * i)));
}

} // namespace

// The drag watch hears the pointer's every motion only while a source has refused it: before, no motion
// anywhere on the desktop reaches its connection, and after the drag's release none does again. The watch
// runs in this process; while the test moves the pointer it reads nothing, so what the server sent stays
// waiting on the connection.
TEST(LaunischeQuelle, ZeigerbewegungNurWaehrendEineQuelleAblehnt) {
    gehoert().clear();
    QLoggingCategory::setFilterRules(QStringLiteral("zorvik.island.debug=true"));
    const QtMessageHandler vorher = qInstallMessageHandler(hoereMit);
    const auto wache = Ziehwache::starte([](const Ziehwache::Ziehung&) {}, [] {});
    ASSERT_TRUE(wache);
    const auto* melder = wache->findChild<QSocketNotifier*>();
    ASSERT_TRUE(melder);
    const int verbindung = int(melder->socket());
    const auto laufeBis = [](const QString& zeile) {
        QElapsedTimer uhr;
        uhr.start();
        while (!gehoert().join(u'\n').contains(zeile) && uhr.elapsed() < grosszuegig(20s).count())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return gehoert().join(u'\n').contains(zeile);
    };
    const auto leere = [] {
        QElapsedTimer uhr;
        uhr.start();
        while (uhr.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };

    // No drag: the pointer moves and the connection stays quiet.
    leere();
    ASSERT_EQ(ungelesen(verbindung), 0);
    fahreUmher(QPoint(100, 100));
    EXPECT_EQ(ungelesen(verbindung), 0);

    // A source refuses: from then on every motion comes (the event loop stands still, so the watch's
    // second for the drag does not run out meanwhile).
    Zauderer ablehnend(QProcessEnvironment::systemEnvironment(), QStringLiteral("ablehnen"),
                       {Pfad("/bilder/a.png")});
    ASSERT_TRUE(fahreZeiger({}, QPoint(400, 400)));
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")}), 0);
    ablehnend.nimm();
    ASSERT_TRUE(laufeBis(QStringLiteral("Zeigerbewegung gehört"))) << gehoert().join(u'\n').toStdString();
    ASSERT_EQ(ungelesen(verbindung), 0);
    fahreUmher(QPoint(400, 400));
    EXPECT_GT(ungelesen(verbindung), 0);

    // The release ends the drag and the motion is dropped again.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")}),
              0);
    EXPECT_TRUE(laufeBis(QStringLiteral("Zeigerbewegung nicht mehr gehört")))
        << gehoert().join(u'\n').toStdString();
    leere();
    ASSERT_EQ(ungelesen(verbindung), 0);
    fahreUmher(QPoint(300, 200));
    EXPECT_EQ(ungelesen(verbindung), 0);

    qInstallMessageHandler(vorher);
    QLoggingCategory::setFilterRules(QString());
}
