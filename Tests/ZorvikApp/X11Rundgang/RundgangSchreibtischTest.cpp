// The real program's first start on a private desktop: the tour opens by itself in the middle of the
// screen, the folder automation stays off while the tour shows its first step and starts when the user
// leaves that step or closes the tour; a second start shows no tour. A known install opens it from the
// tray menu, as often as asked.

#include "Frist.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Waechter.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include "../X11Panel/Leistenmenue.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

std::optional<quint32> rundgangFenster(const Testschreibtisch& s) {
    for (const quint32 f : s.verwalteteFenster())
        if (s.eigenschaft(f, QStringLiteral("WM_CLASS")).contains(QStringLiteral("zorvik")) &&
            s.eigenschaft(f, QStringLiteral("_NET_WM_NAME")).contains(t(QStringLiteral("Rundgang"))))
            return f;
    return std::nullopt;
}

std::optional<quint32> warteAufRundgang(const Testschreibtisch& s, Zorviklauf& lauf) {
    std::optional<quint32> fenster;
    lauf.warteBis([&] { return (fenster = rundgangFenster(s)).has_value(); }, 30s);
    return fenster;
}

struct Erststart : ::testing::Test {
    Erststart() {
        Testschreibtisch::Wahl wahl;
        wahl.groesse = QSize(1280, 800);
        schreibtisch = std::make_unique<Testschreibtisch>(wahl);
        std::filesystem::create_directories(ordner / "home/Desktop");
        desktop = echterPfad(ordner / "home/Desktop");
        gelesen = QStringLiteral("Ordner gelesen: ") + pfadText(desktop);
        umgebung = schreibtisch->umgebung();
        umgebung.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.automatik.debug=true"));
    }
    Testordner ordner;
    std::unique_ptr<Testschreibtisch> schreibtisch;
    QProcessEnvironment umgebung;
    Pfad desktop;
    QString gelesen;

    void taste(quint32 fenster, const QString& name) {
        schreibtisch->xdotool(
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(fenster)});
        schreibtisch->xdotool({QStringLiteral("key"), name});
    }
};

} // namespace

TEST_F(Erststart, RundgangHaeltDieAutomatikBisWeiterUndKommtNurEinmal) {
    {
        Zorviklauf lauf(umgebung);
        const auto fenster = warteAufRundgang(*schreibtisch, lauf);
        ASSERT_TRUE(fenster) << lauf.ausgabe().toStdString();

        // Centred across, a sixth of the screen's height above its middle but not above its top.
        const QRect lage = schreibtisch->lage(*fenster);
        EXPECT_NEAR(lage.center().x(), 640, 2);
        EXPECT_NEAR(lage.top(), std::max(0, (800 - lage.height()) / 2 - 800 / 6), 3);
        // Marked as seen before it opened.
        QSettings gespeichert(umgebung.value(QStringLiteral("XDG_CONFIG_HOME")) + u'/' + bundleKennung() +
                                  QStringLiteral(".ini"),
                              QSettings::IniFormat);
        EXPECT_TRUE(gespeichert.value(QStringLiteral("rundgangGesehen")).toBool());

        // The tour shows its first step: nothing watches the Desktop yet.
        QThread::sleep(2);
        lauf.warteBis([] { return false; }, 500ms);
        EXPECT_FALSE(lauf.ausgabe().contains(gelesen)) << lauf.ausgabe().toStdString();
        QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/rundgang-bilder"));
        schreibtisch->bildschirm().save(QCoreApplication::applicationDirPath() +
                                        QStringLiteral("/rundgang-bilder/schreibtisch-erststart.png"));

        // "Weiter" by Return: the automation starts, the tour goes on.
        taste(*fenster, QStringLiteral("Return"));
        ASSERT_TRUE(lauf.meldet(gelesen, 30s)) << lauf.ausgabe().toStdString();
        EXPECT_TRUE(rundgangFenster(*schreibtisch));
        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
    }
    {
        Zorviklauf lauf(umgebung);
        ASSERT_TRUE(lauf.meldet(gelesen, 60s)) << lauf.ausgabe().toStdString();
        lauf.warteBis([] { return false; }, 2s);
        EXPECT_FALSE(rundgangFenster(*schreibtisch)) << "a second start shows no tour";
        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
    }
}

TEST_F(Erststart, SchliessenGibtDieAutomatikFrei) {
    Zorviklauf lauf(umgebung);
    const auto fenster = warteAufRundgang(*schreibtisch, lauf);
    ASSERT_TRUE(fenster) << lauf.ausgabe().toStdString();
    taste(*fenster, QStringLiteral("Escape"));
    ASSERT_TRUE(lauf.meldet(gelesen, 30s)) << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.warteBis([&] { return !rundgangFenster(*schreibtisch); }, test::grosszuegig(30s)));
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

TEST(RundgangAusDemMenue, OeffnetUndSchliesstMitEscapeUndKommtWieder) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    wahl.leiste = true;
    Testschreibtisch schreibtisch(wahl);
    auto umgebung = schreibtisch.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.automatik.debug=true"));
    rundgangGesehen(umgebung);
    const QString bilder = QCoreApplication::applicationDirPath() + QStringLiteral("/rundgang-bilder");
    QDir().mkpath(bilder);

    Zorviklauf lauf(umgebung);
    const auto symbol = leistensymbol(schreibtisch, lauf);
    ASSERT_TRUE(symbol) << lauf.ausgabe().toStdString();
    // A known install: the automation runs at once and no tour stands in the way.
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Ordner gelesen: "), 60s)) << lauf.ausgabe().toStdString();
    EXPECT_FALSE(rundgangFenster(schreibtisch));

    // Twice: closing forgets the window, so the menu builds a new one the second time.
    for (const char* runde : {"erste", "zweite"}) {
        SCOPED_TRACE(runde);
        ASSERT_TRUE(waehleImMenue(schreibtisch, lauf, *symbol, Menueeintrag::rundgang,
                                  QStringLiteral("rundgang-%1").arg(QLatin1String(runde))))
            << lauf.ausgabe().toStdString();
        const auto fenster = warteAufRundgang(schreibtisch, lauf);
        ASSERT_TRUE(fenster) << lauf.ausgabe().toStdString();
        lauf.warteBis([] { return false; }, 500ms);
        schreibtisch.bildschirm().save(bilder +
                                       QStringLiteral("/schreibtisch-aus-dem-menue-%1.png").arg(runde));
        schreibtisch.xdotool(
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(*fenster)});
        schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(lauf.warteBis([&] { return !rundgangFenster(schreibtisch); }, 30s))
            << lauf.ausgabe().toStdString();
    }
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}
