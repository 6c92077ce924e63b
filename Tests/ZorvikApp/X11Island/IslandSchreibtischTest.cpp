// The real program on a private desktop with a window manager and a panel: the overlay appears without
// taking the focus from the window the user works in, stays out of the taskbar, lets clicks through
// outside its drawn shape (the X server's input shape is that shape), and the large-batch question takes
// its Return only after a click on it; then every file of the batch shrinks.

#include "Bildwegfixtures.hpp"
#include "Frist.hpp"
#include "Inselhilfe.hpp"
#include "Island/IslandInhalt.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Sitzung/Waechter.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThread>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

TEST(IslandSchreibtisch, RueckgaengigImErgebnisUndAlleRueckgaengigInDerZusammenfassung) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    Testschreibtisch schreibtisch(wahl);
    const Pfad desktop = echterPfad(ordner / "home/Desktop");
    std::filesystem::create_directories(desktop);
    std::filesystem::create_directories(ordner / "quelle");
    std::vector<Pfad> quellen;
    for (int i = 0; i < 4; ++i)
        quellen.push_back(bildweg::pngMitGroesse(ordner / ("quelle/Schirm " + std::to_string(i) + ".png"),
                                                 60000 + 1000 * i));
    const auto gleich = [&](const Pfad& q) {
        std::error_code f;
        return std::filesystem::file_size(desktop / q.filename(), f) == std::filesystem::file_size(q) &&
               liesDatei(desktop / q.filename()) == liesDatei(q);
    };
    const auto kleiner = [&](const Pfad& q) {
        std::error_code f;
        const auto g = std::filesystem::file_size(desktop / q.filename(), f);
        return !f && g < std::filesystem::file_size(q);
    };

    Zorviklauf lauf(mitProtokoll(schreibtisch));
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Ordner gelesen: ") + pfadText(desktop)))
        << lauf.ausgabe().toStdString();
    faerbeHintergrund(schreibtisch.display());

    // One file: its result shows with "Rückgängig", and the click swaps the original back.
    std::filesystem::copy_file(quellen[0], desktop / quellen[0].filename());
    std::optional<QPoint> knopf;
    ASSERT_TRUE(lauf.warteBis([&] {
        return kleiner(quellen[0]) && (knopf = knopfOrt(lauf.ausgabe(), QStringLiteral("Rückgängig")));
    })) << lauf.ausgabe().toStdString();
    ASSERT_TRUE(
        schreibtisch.bildschirm().save(bilderOrdner() + QStringLiteral("/schreibtisch-ergebnis.png")));
    const qsizetype vorDemKlick = lauf.ausgabe().size();
    schreibtisch.xdotool({QStringLiteral("mousemove"), QString::number(knopf->x()),
                          QString::number(knopf->y()), QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(lauf.warteBis([&] { return gleich(quellen[0]); }, 30s)) << lauf.ausgabe().toStdString();
    // With the pointer still on it, the card turns into the note that the original is back, and offers no
    // undo any more.
    const QString gesagt =
        QStringLiteral("Zeigt: ") + schluessel(IslandInhalt{inhalt::Hinweis{
                                        Sitzung::rueckgaengigHinweis(desktop / quellen[0].filename())}});
    EXPECT_TRUE(lauf.warteBis([&] { return lauf.ausgabe().indexOf(gesagt, vorDemKlick) >= 0; }, 30s))
        << lauf.ausgabe().toStdString();
    lauf.warteBis([] { return false; }, 500ms);
    const qsizetype danach = lauf.ausgabe().indexOf(gesagt, vorDemKlick);
    EXPECT_LT(
        lauf.ausgabe().indexOf(QStringLiteral("Knopf: ") + t(QString::fromUtf8("Rückgängig")) + u' ', danach),
        0);
    ASSERT_TRUE(
        schreibtisch.bildschirm().save(bilderOrdner() + QStringLiteral("/schreibtisch-rueckgaengig.png")));
    schreibtisch.xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("700")});
    lauf.warteBis([] { return false; }, 5s); // the result's time runs out

    // A batch of three: one summary, and "Alle rückgängig" restores every file byte for byte.
    const int vorher = int(lauf.ausgabe().size());
    // Renamed in at once, so that the three arrive as one batch.
    std::filesystem::create_directories(ordner / "kopien");
    for (int i = 1; i < 4; ++i)
        std::filesystem::copy_file(quellen[i], ordner / "kopien" / quellen[i].filename());
    for (int i = 1; i < 4; ++i)
        std::filesystem::rename(ordner / "kopien" / quellen[i].filename(), desktop / quellen[i].filename());
    ASSERT_TRUE(lauf.warteBis([&] {
        knopf = knopfOrt(lauf.ausgabe().mid(vorher), QStringLiteral("Alle rückgängig"));
        return knopf && kleiner(quellen[1]) && kleiner(quellen[2]) && kleiner(quellen[3]);
    })) << lauf.ausgabe().toStdString();
    ASSERT_TRUE(
        schreibtisch.bildschirm().save(bilderOrdner() + QStringLiteral("/schreibtisch-zusammenfassung.png")));
    schreibtisch.xdotool({QStringLiteral("mousemove"), QString::number(knopf->x()),
                          QString::number(knopf->y()), QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(
        lauf.warteBis([&] { return gleich(quellen[1]) && gleich(quellen[2]) && gleich(quellen[3]); }, 30s))
        << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

TEST(IslandSchreibtisch, ErneutStartetDieDateiNochEinmal) {
    Testordner ordner;
    Testschreibtisch schreibtisch;
    const Pfad desktop = echterPfad(ordner / "home/Desktop");
    std::filesystem::create_directories(desktop);
    // Large enough to be worked on, but no picture: the run fails and the result offers "Erneut".
    const Pfad kaputt = ordner.schreibe("quelle/Kaputt.png", QByteArray(80000, 'x'));
    Zorviklauf lauf(mitProtokoll(schreibtisch));
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Ordner gelesen: ") + pfadText(desktop)))
        << lauf.ausgabe().toStdString();
    std::filesystem::copy_file(kaputt, desktop / kaputt.filename());
    std::optional<QPoint> knopf;
    ASSERT_TRUE(lauf.warteBis([&] {
        return (knopf = knopfOrt(lauf.ausgabe(), QStringLiteral("Erneut"))).has_value();
    })) << lauf.ausgabe().toStdString();
    ASSERT_TRUE(schreibtisch.bildschirm().save(bilderOrdner() + QStringLiteral("/schreibtisch-erneut.png")));
    const int vorher = int(lauf.ausgabe().size());
    schreibtisch.xdotool({QStringLiteral("mousemove"), QString::number(knopf->x()),
                          QString::number(knopf->y()), QStringLiteral("click"), QStringLiteral("1")});
    // The session runs the file again (its log says so once more), and the island shows the new result.
    const QString nochmal =
        QStringLiteral("Verarbeitung fehlgeschlagen für ") + pfadText(desktop / kaputt.filename());
    EXPECT_TRUE(lauf.warteBis(
        [&] {
            const QString neu = lauf.ausgabe().mid(vorher);
            const int lauf_ = neu.indexOf(nochmal);
            return lauf_ >= 0 && neu.indexOf(QStringLiteral("Knopf: Erneut"), lauf_) >= 0;
        },
        60s))
        << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

TEST(IslandSchreibtisch, FrageErscheintOhneFokusUndNimmtReturnErstNachKlick) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    wahl.leiste = true;
    Testschreibtisch schreibtisch(wahl);
    const Pfad desktop = echterPfad(ordner / "home/Desktop");
    std::filesystem::create_directories(desktop);
    std::filesystem::create_directories(ordner / "quelle");
    constexpr int anzahl = 51;
    constexpr std::int64_t vorher = 60000;
    std::vector<Pfad> quellen;
    for (int i = 0; i < anzahl; ++i)
        quellen.push_back(
            bildweg::pngMitGroesse(ordner / ("quelle/Bild " + std::to_string(i) + ".png"), vorher));

    // The window the user works in, focused, before the overlay exists.
    QProcess nachricht;
    nachricht.setProcessEnvironment(schreibtisch.umgebung());
    nachricht.start(QStringLiteral("xmessage"), {QStringLiteral("-center"), QStringLiteral("Arbeit")});
    ASSERT_TRUE(nachricht.waitForStarted());
    quint32 arbeit = 0;
    for (int i = 0; i < 100 && !arbeit; ++i) {
        QThread::msleep(100);
        for (const quint32 f : schreibtisch.verwalteteFenster())
            if (schreibtisch.eigenschaft(f, QStringLiteral("WM_CLASS")).contains(QStringLiteral("Xmessage")))
                arbeit = f;
    }
    ASSERT_NE(arbeit, 0u);
    schreibtisch.xdotool(
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(arbeit)});

    Zorviklauf lauf(mitProtokoll(schreibtisch));
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Ordner gelesen: ") + pfadText(desktop)))
        << lauf.ausgabe().toStdString();
    // All at once, as one batch: copies, then renamed in within a few milliseconds (a slow copy of 51
    // files could straddle the automation's batch window and arrive as two batches below the limit).
    std::filesystem::create_directories(ordner / "kopien");
    for (const Pfad& q : quellen)
        std::filesystem::copy_file(q, ordner / "kopien" / q.filename());
    for (const Pfad& q : quellen)
        std::filesystem::rename(ordner / "kopien" / q.filename(), desktop / q.filename());

    // Above the limit of 50 the automation asks first: the overlay comes up with the question.
    std::optional<quint32> island;
    ASSERT_TRUE(lauf.warteBis([&] { return (island = islandFenster(schreibtisch)).has_value(); }, 60s))
        << lauf.ausgabe().toStdString();
    // The springs settle (on a busy machine the frames come slower): the shape stops changing.
    std::optional<std::vector<QRect>> vorige;
    lauf.warteBis(
        [&] {
            auto jetzt = eingabeform(schreibtisch.display(), *island);
            const bool ruhig =
                jetzt && vorige && *jetzt == *vorige && jetzt->size() == 1 && jetzt->front().width() == 380;
            vorige = std::move(jetzt);
            QThread::msleep(200);
            return ruhig;
        },
        20s);
    EXPECT_EQ(aktivesFenster(schreibtisch), arbeit);
    const QString zustaende = schreibtisch.eigenschaft(*island, QStringLiteral("_NET_WM_STATE"));
    EXPECT_TRUE(zustaende.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"))) << zustaende.toStdString();
    EXPECT_TRUE(zustaende.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER"))) << zustaende.toStdString();
    EXPECT_TRUE(zustaende.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << zustaende.toStdString();

    // Top centre, 8 below the top of the work area; clicks go through everywhere but the drawn shape:
    // the question's open frame, 380 wide, hanging from the window's top edge.
    const QRect lage = schreibtisch.lage(*island);
    EXPECT_EQ(lage.size(), QSize(512, 296));
    EXPECT_EQ(lage.x() + lage.width() / 2, 640);
    const auto form = eingabeform(schreibtisch.display(), *island);
    ASSERT_TRUE(form);
    ASSERT_EQ(form->size(), 1u);
    const QRect frage = form->front();
    EXPECT_EQ(frage.x(), (512 - 380) / 2);
    EXPECT_EQ(frage.y(), 0);
    EXPECT_EQ(frage.width(), 380);
    EXPECT_GE(frage.height(), 100);
    EXPECT_LT(frage.height(), 296);
    // Coloured now, and again until it shows: the panel and the window manager may still repaint the root,
    // and a loaded machine has been seen to lose the painting. The checks below compare against it.
    const QPoint fern(5, 400);
    QImage bild;
    const bool blau = lauf.warteBis(
        [&] {
            faerbeHintergrund(schreibtisch.display());
            QThread::msleep(200);
            bild = schreibtisch.bildschirm();
            return QColor(bild.pixel(fern)) == QColor(0x33, 0x66, 0xAA);
        },
        grosszuegig(30s));
    ASSERT_TRUE(bild.save(bilderOrdner() + QStringLiteral("/schreibtisch-frage.png")));
    ASSERT_TRUE(blau) << "the desktop's background does not show";
    // The shape is drawn dark; the canvas beside it shows the desktop behind.
    const QPoint innen = lage.topLeft() + frage.topLeft() + QPoint(frage.width() / 2, 4);
    EXPECT_LT(QColor(bild.pixel(innen)).lightness(), 40);
    EXPECT_EQ(bild.pixel(lage.topLeft() + QPoint(10, 200)), bild.pixel(fern));
    EXPECT_EQ(bild.pixel(lage.topLeft() + frage.bottomLeft() + QPoint(1, -1)), bild.pixel(fern));
    EXPECT_NE(bild.pixel(innen), bild.pixel(fern));

    // A Return typed into the working window does not reach the question.
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("--window"), QString::number(arbeit),
                          QStringLiteral("Return")});
    lauf.warteBis([] { return false; }, 1500ms);
    for (const Pfad& q : quellen)
        EXPECT_EQ(std::filesystem::file_size(desktop / q.filename()), std::uintmax_t(vorher));

    // A click on the question's text, then Return: all 51 are handed to the session and shrink.
    const QPoint klick = lage.topLeft() + frage.topLeft() + QPoint(frage.width() / 2, 30);
    schreibtisch.xdotool({QStringLiteral("mousemove"), QString::number(klick.x()), QString::number(klick.y()),
                          QStringLiteral("click"), QStringLiteral("1")});
    lauf.warteBis([&] { return aktivesFenster(schreibtisch) == *island; }, 5s);
    EXPECT_EQ(aktivesFenster(schreibtisch), *island);
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    // Answered, the question gives the focus back to the window the user worked in.
    EXPECT_TRUE(
        lauf.warteBis([&] { return aktivesFenster(schreibtisch) == arbeit; }, test::grosszuegig(30s)));
    const auto alleKleiner = [&] {
        for (const Pfad& q : quellen) {
            std::error_code f;
            const auto groesse = std::filesystem::file_size(desktop / q.filename(), f);
            if (f || groesse >= std::uintmax_t(vorher))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(lauf.warteBis(alleKleiner, 240s)) << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
    nachricht.kill();
    nachricht.waitForFinished();
}
