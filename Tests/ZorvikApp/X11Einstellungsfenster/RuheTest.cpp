// The real program rests once the user has looked through the settings: with the window open and after it
// has closed, it uses no processor time beyond the odd timer.

#include "Einstellungen/Einstellungsansicht.hpp"
#include "Frist.hpp"
#include "Kit/Segmente.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include "../X11Panel/Leistenmenue.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The processor time of every thread of the process so far, in milliseconds (user and system).
double rechenzeit(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> felder = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (felder.size() < 13)
        return -1;
    return double(felder[11].toLongLong() + felder[12].toLongLong()) * 1000.0 /
           double(::sysconf(_SC_CLK_TCK));
}

// The processor time the process uses in ten seconds in which nobody touches it. The wait itself stretches
// as every test bound does, so the figure is taken per ten seconds of the time that really passed.
double ruhezeit(Zorviklauf& lauf) {
    QElapsedTimer uhr;
    uhr.start();
    const double vorher = rechenzeit(lauf.pid());
    lauf.warteBis([] { return false; }, 10s);
    return (rechenzeit(lauf.pid()) - vorher) * 10000.0 / double(std::max<qint64>(uhr.elapsed(), 1));
}

// Instrumented code spends a few times the processor time on each timer it serves; a busy loop shows as
// seconds either way.
constexpr double ruhegrenze = 100.0 * zeitfaktor;

TEST(EinstellungsfensterRuhe, OffenUndGeschlossenOhneRechenzeit) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.leiste = true;
    Testschreibtisch schreibtisch(wahl);
    auto umgebung = schreibtisch.umgebung();
    rundgangGesehen(umgebung);
    Zorviklauf lauf(umgebung);
    const auto symbol = leistensymbol(schreibtisch, lauf);
    ASSERT_TRUE(symbol) << lauf.ausgabe().toStdString();
    const std::optional<quint32> fenster = oeffneEinstellungen(schreibtisch, lauf, *symbol);
    ASSERT_TRUE(fenster) << lauf.ausgabe().toStdString();
    lauf.warteBis([] { return false; }, 1500ms);

    // Every tab, clicked along the tab row (the segments' widths follow their names, so the clicks lie
    // closer than the narrowest segment). Each tab looks different; each look is kept as a picture.
    const QString bilder =
        QCoreApplication::applicationDirPath() + QStringLiteral("/einstellungsfenster-bilder");
    QDir().mkpath(bilder);
    const int reiter = int(Einstellungsreiter::alle().size());
    std::vector<QImage> gesehen;
    for (int i = 0; i < 3 * reiter; ++i) {
        const QRect lage = schreibtisch.lage(*fenster);
        const int x = lage.x() + 24 + (lage.width() - 48) * (2 * i + 1) / (6 * reiter);
        // The tab row's middle, just below the top margin of the window's content.
        const int y = lage.y() + 34;
        schreibtisch.xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                              QStringLiteral("click"), QStringLiteral("1")});
        // The highlight slides and the height springs.
        lauf.warteBis([] { return false; }, 1200ms);
        const QImage bild = schreibtisch.bildschirm().copy(schreibtisch.lage(*fenster));
        if (std::find(gesehen.begin(), gesehen.end(), bild) == gesehen.end()) {
            bild.save(bilder + QStringLiteral("/ruhe-reiter-%1.png").arg(gesehen.size()));
            gesehen.push_back(bild);
        }
    }
    EXPECT_GE(int(gesehen.size()), reiter);

    // Open, at rest: a core's worth of busy loop would show as seconds.
    const double offen = ruhezeit(lauf);
    EXPECT_LT(offen, ruhegrenze) << "ms in 10 s with the window open";

    // Closed through the window manager, as its close button does.
    schreibtisch.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                          QString::number(*fenster), QStringLiteral("key"), QStringLiteral("alt+F4")});
    ASSERT_TRUE(lauf.warteBis(
        [&] { return !fensterMitTitel(schreibtisch, t(QStringLiteral("Zorvik-Einstellungen"))).has_value(); },
        10s));
    lauf.warteBis([] { return false; }, 1s);
    const double zu = ruhezeit(lauf);
    EXPECT_LT(zu, ruhegrenze) << "ms in 10 s after the window closed";
    std::printf("Rechenzeit in 10 s: offen %.0f ms, geschlossen %.0f ms\n", offen, zu);
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

} // namespace
} // namespace zorvik
