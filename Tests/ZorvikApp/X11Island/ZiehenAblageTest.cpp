// A clipboard result dragged out of its row on the real X server reaches another program as a PNG file
// with the result's bytes and name, and its bytes as image/png alongside.

#include "../Sitzung/Sitzungsaufbau.hpp"
#include "Bildwegfixtures.hpp"
#include "Inselhilfe.hpp"
#include "Island/Inhalte.hpp"
#include "Island/ZiehQuelle.hpp"

#include <QApplication>
#include <QProcess>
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

TEST(ZiehenAblage, ZwischenablageKommtAlsPNGDateiAn) {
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
    const auto x = [](int wert) { return QString::number(wert); };
    QStringList schritte{QStringLiteral("mousemove"), x(daumen.x()),         x(daumen.y()),
                         QStringLiteral("sleep"),     QStringLiteral("0.3"), QStringLiteral("mousedown"),
                         QStringLiteral("1")};
    for (int i = 1; i <= 10; ++i)
        schritte << QStringLiteral("mousemove") << x(daumen.x() + (850 - daumen.x()) * i / 10)
                 << x(daumen.y() + (450 - daumen.y()) * i / 10) << QStringLiteral("sleep")
                 << QStringLiteral("0.1");
    schritte << QStringLiteral("sleep") << QStringLiteral("0.4") << QStringLiteral("mouseup")
             << QStringLiteral("1");
    QProcess zug;
    zug.start(QStringLiteral("xdotool"), schritte);
    ASSERT_TRUE(zug.waitForStarted());
    QElapsedTimer uhr;
    uhr.start();
    while (zug.state() != QProcess::NotRunning && uhr.elapsed() < 20000)
        laufe(50ms);
    // The receiver fetches the data from this process after the drop.
    bool da = false;
    for (int i = 0; i < 100 && !da; ++i) {
        laufe(50ms);
        da = ziel.sagt(QStringLiteral("png "), 10ms);
    }
    ASSERT_TRUE(da) << ziel.ausgabe().toStdString();
    EXPECT_TRUE(ziel.ausgabe().contains(QStringLiteral("png ") + QString::number(png.size())))
        << ziel.ausgabe().toStdString();
    const QString url = ziel.ausgabe().section(QStringLiteral("url "), 1).section(u'\n', 0, 0).trimmed();
    const Pfad datei(QUrl(url).toLocalFile().toStdString());
    EXPECT_EQ(datei.filename(), "Zwischenablage.png");
    EXPECT_EQ(test::liesDatei(datei), png);
    EXPECT_FALSE(quellen.front()->zieht());
}

} // namespace
} // namespace zorvik
