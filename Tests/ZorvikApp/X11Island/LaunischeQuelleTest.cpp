// The real program on a private desktop against drag sources that answer late or never: none of them
// may leave the drop field open after the drag or keep a later drag from opening it.

#include "Bildwegfixtures.hpp"
#include "Frist.hpp"
#include "Inselhilfe.hpp"
#include "Island/Inhalte.hpp"
#include "Sitzung/Waechter.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

// The misbehaving source: takes the selection on "nimm" and answers `verzug` ms late (below 0: never).
class Zauderer {
public:
    Zauderer(const QProcessEnvironment& umgebung, int verzug, const QList<Pfad>& dateien) {
        QStringList argumente{QString::number(verzug)};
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
