// A clipboard result dragged out of its row on the real X server reaches another program as a PNG file
// with the result's bytes and name, and its bytes as image/png alongside. The watch over drags on the
// desktop hears that drag as one of this program's own, and another program's drag with its files.

#include "Frist.hpp"
#include "../Sitzung/Sitzungsaufbau.hpp"
#include "Bildwegfixtures.hpp"
#include "Inselhilfe.hpp"
#include "Island/Inhalte.hpp"
#include "Island/ZiehQuelle.hpp"
#include "Island/Ziehwache.hpp"
#include "Testschreibtisch.hpp"

#include <QApplication>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace zorvik {
namespace {

using namespace std::chrono_literals;

// Runs the event loop for a while: the drag runs inside it.
void laufe(std::chrono::milliseconds dauer) {
    QElapsedTimer uhr;
    uhr.start();
    while (uhr.elapsed() < dauer.count())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Runs xdotool with these steps while this process's event loop goes on.
void xdotool(const QStringList& schritte) {
    QProcess zug;
    zug.start(QStringLiteral("xdotool"), schritte);
    ASSERT_TRUE(zug.waitForStarted());
    QElapsedTimer uhr;
    uhr.start();
    while (zug.state() != QProcess::NotRunning && uhr.elapsed() < 20000)
        laufe(50ms);
}

// Press at `von`, move in steps to `nach`, release there.
QStringList zugSchritte(const QPoint& von, const QPoint& nach) {
    const auto x = [](int wert) { return QString::number(wert); };
    QStringList schritte{QStringLiteral("mousemove"),
                         x(von.x()),
                         x(von.y()),
                         QStringLiteral("sleep"),
                         QStringLiteral("0.3"),
                         QStringLiteral("mousedown"),
                         QStringLiteral("1")};
    for (int i = 1; i <= 10; ++i)
        schritte << QStringLiteral("mousemove") << x(von.x() + (nach.x() - von.x()) * i / 10)
                 << x(von.y() + (nach.y() - von.y()) * i / 10) << QStringLiteral("sleep")
                 << QStringLiteral("0.1");
    schritte << QStringLiteral("sleep") << QStringLiteral("0.4") << QStringLiteral("mouseup")
             << QStringLiteral("1");
    return schritte;
}

TEST(ZiehenAblage, ZwischenablageKommtAlsPNGDateiAn) {
    std::vector<Ziehwache::Ziehung> gehoert;
    int losgelassen = 0;
    const auto wache =
        Ziehwache::starte([&](const Ziehwache::Ziehung& z) { gehoert.push_back(z); }, [&] { ++losgelassen; });
    ASSERT_TRUE(wache);
    test::Sitzungsaufbau aufbau;
    auto sitzung = aufbau.sitzung();
    const QByteArray png = test::liesDatei(test::bildweg::pngMitGroesse(aufbau.ordner / "klein.png", 8000));
    Eintrag ergebnis =
        Eintrag::neu(Pfad("/zwischenablage/Zwischenablage.png"), zustand::Aufgenommen{20000, 8000});
    ergebnis.ohneDatei = true;
    ergebnis.png = png;

    // The result's row as the overlay builds it, in a window of its own at a known place.
    QWidget fenster;
    fenster.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    fenster.setGeometry(100, 100, 380, 120);
    QWidget* zeile = baueInhalt(inhalt::Erfolg{ergebnis}, form::OhneNotch{}, *sitzung, false, &fenster);
    zeile->setGeometry(12, 12, 356, 96);
    fenster.show();
    laufe(500ms);
    const QList<ZiehAnsicht*> quellen = fenster.findChildren<ZiehAnsicht*>();
    ASSERT_EQ(quellen.size(), 1);
    const QPoint daumen = quellen.front()->mapToGlobal(quellen.front()->rect().center());

    test::Ziehprobe ziel(QProcessEnvironment::systemEnvironment(),
                         {QStringLiteral("ziel"), QStringLiteral("700"), QStringLiteral("300")});
    xdotool(zugSchritte(daumen, QPoint(850, 450)));
    // The receiver fetches the data from this process after the drop; its last line is the PNG's size
    // (the type list before it names image/png too).
    bool da = false;
    for (int i = 0; i < 100 && !da; ++i) {
        laufe(50ms);
        da = ziel.sagt(QStringLiteral("\npng "), 10ms);
    }
    ASSERT_TRUE(da) << ziel.ausgabe().toStdString();
    EXPECT_TRUE(ziel.ausgabe().contains(QStringLiteral("png ") + QString::number(png.size())))
        << ziel.ausgabe().toStdString();
    const QString url = ziel.ausgabe().section(QStringLiteral("url "), 1).section(u'\n', 0, 0).trimmed();
    const Pfad datei(QUrl(url).toLocalFile().toStdString());
    EXPECT_EQ(datei.filename(), "Zwischenablage.png");
    EXPECT_EQ(test::liesDatei(datei), png);
    EXPECT_FALSE(quellen.front()->zieht());
    ASSERT_EQ(gehoert.size(), 1u);
    EXPECT_TRUE(gehoert[0].eigen);
    EXPECT_EQ(gehoert[0].dateien, QList<Pfad>{datei});
    EXPECT_GE(losgelassen, 1);

    // Another program's drag: its files, not this program's.
    test::Ziehprobe quelle(QProcessEnvironment::systemEnvironment(),
                           {QStringLiteral("quelle"), QStringLiteral("100"), QStringLiteral("400"),
                            QStringLiteral("/bilder/a.png"), QStringLiteral("/bilder/b c.jpg")});
    const int vorher = losgelassen;
    xdotool(zugSchritte(QPoint(200, 500), QPoint(300, 700)));
    laufe(300ms);
    ASSERT_EQ(gehoert.size(), 2u);
    EXPECT_FALSE(gehoert[1].eigen);
    EXPECT_GT(gehoert[1].aenderung, gehoert[0].aenderung);
    EXPECT_EQ(gehoert[1].dateien, (QList<Pfad>{Pfad("/bilder/a.png"), Pfad("/bilder/b c.jpg")}));
    EXPECT_EQ(losgelassen, vorher + 1);
}

// A drag heard late, after its Qt source already sent positions to a drop target: the source refuses the
// time it took the selection at, and the watch still gets its files at the time of the pointer's next
// motion (it hears the motion only from the refusal on).
TEST(ZiehenAblage, SpaetGehoerteZiehungNenntIhreDateien) {
    std::vector<Ziehwache::Ziehung> gehoert;
    const auto wache = Ziehwache::starte([&](const Ziehwache::Ziehung& z) { gehoert.push_back(z); }, [] {});
    ASSERT_TRUE(wache);
    const auto umgebung = QProcessEnvironment::systemEnvironment();
    test::Ziehprobe quelle(umgebung, {QStringLiteral("quelle"), QStringLiteral("100"), QStringLiteral("400"),
                                      QStringLiteral("/bilder/a.png")});
    test::Ziehprobe ziel(umgebung, {QStringLiteral("ziel"), QStringLiteral("400"), QStringLiteral("400")});
    laufe(300ms);
    // This process reads nothing while the drag starts and moves on over the target, as a mouse moves.
    ASSERT_TRUE(test::fahreZeiger({}, QPoint(200, 500)));
    QThread::msleep(300);
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")}), 0);
    for (const QPoint p : {QPoint(210, 500), QPoint(260, 500), QPoint(400, 500), QPoint(500, 520)}) {
        ASSERT_TRUE(test::fahreZeiger({}, p));
        QThread::msleep(100);
    }
    QThread::msleep(400);
    // The watch hears the drag, asks and is refused; then the hand moves on, as it does during a drag,
    // a little every fifth of a second: a busy source may refuse late, and the next motion after it counts.
    // On a loaded machine the source may get no CPU for seconds: the hand moves on until the files come.
    laufe(300ms);
    EXPECT_TRUE(gehoert.empty()) << "the files come with a motion after the refusal";
    const auto bis = std::chrono::steady_clock::now() + test::grosszuegig(60s);
    for (int i = 0; gehoert.empty() && std::chrono::steady_clock::now() < bis; ++i) {
        ASSERT_TRUE(test::fahreZeiger({}, QPoint(510 + 10 * (i % 2), 520)));
        laufe(200ms);
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    laufe(300ms);
    EXPECT_TRUE(quelle.sagt(QStringLiteral("ende ")));
    ASSERT_EQ(gehoert.size(), 1u);
    EXPECT_EQ(gehoert[0].dateien, QList<Pfad>{Pfad("/bilder/a.png")});
}

} // namespace
} // namespace zorvik
