// The real program on a private desktop with a window manager and a panel: the overlay appears without
// taking the focus from the window the user works in, stays out of the taskbar, lets clicks through
// outside its drawn shape (the X server's input shape is that shape), and the large-batch question takes
// its Return only after a click on it; then every file of the batch shrinks.

#include "Bildwegfixtures.hpp"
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

namespace {

// The input shape of a window as the X server holds it, asked over a connection of our own.
std::optional<std::vector<QRect>> eingabeform(const QString& display, quint32 fenster) {
    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
    if (!c || xcb_connection_has_error(c))
        return std::nullopt;
    std::optional<std::vector<QRect>> liste;
    if (auto* antwort = xcb_shape_get_rectangles_reply(
            c, xcb_shape_get_rectangles(c, fenster, XCB_SHAPE_SK_INPUT), nullptr)) {
        liste.emplace();
        const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(antwort);
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(antwort); ++i)
            liste->push_back(QRect(r[i].x, r[i].y, r[i].width, r[i].height));
        std::free(antwort);
    }
    xcb_disconnect(c);
    return liste;
}

// A blue desktop instead of the bare black root, so that what the overlay covers can be told apart.
void faerbeHintergrund(const QString& display) {
    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
    if (!c || xcb_connection_has_error(c))
        return;
    xcb_screen_t* schirm = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t blau = 0x3366AA;
    xcb_change_window_attributes(c, schirm->root, XCB_CW_BACK_PIXEL, &blau);
    xcb_clear_area(c, 0, schirm->root, 0, 0, 0, 0);
    xcb_flush(c);
    xcb_disconnect(c);
}

quint32 aktivesFenster(const Testschreibtisch& s) {
    const QString wert = s.eigenschaft(0, QStringLiteral("_NET_ACTIVE_WINDOW"));
    const int stelle = wert.lastIndexOf(QStringLiteral("0x"));
    return stelle < 0 ? 0 : wert.mid(stelle).section(u',', 0, 0).toUInt(nullptr, 16);
}

std::optional<quint32> islandFenster(const Testschreibtisch& s) {
    for (const quint32 f : s.verwalteteFenster())
        if (s.eigenschaft(f, QStringLiteral("WM_CLASS")).contains(QStringLiteral("zorvik")) &&
            s.eigenschaft(f, QStringLiteral("_NET_WM_WINDOW_TYPE")).contains(QStringLiteral("UTILITY")))
            return f;
    return std::nullopt;
}

// The desktop's environment with the log lines the tests wait for: the watched folder read, and what
// the island shows with where its buttons are.
QProcessEnvironment mitProtokoll(const Testschreibtisch& s) {
    auto umgebung = s.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"),
                    QStringLiteral("zorvik.automatik.debug=true\nzorvik.island.debug=true"));
    // Not a fresh install: the first-run tour would hold the automation back.
    rundgangGesehen(umgebung);
    return umgebung;
}

QString bilderOrdner() {
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/island-bilder");
    QDir().mkpath(ordner);
    return ordner;
}

} // namespace

// Where the island's log says a button is, once its shape rests.
std::optional<QPoint> knopfOrt(const QString& ausgabe, const QString& name) {
    const QString marke = QStringLiteral("Knopf: ") + name + QStringLiteral(" bei ");
    const int stelle = ausgabe.lastIndexOf(marke);
    if (stelle < 0)
        return std::nullopt;
    const QStringList zahlen = ausgabe.mid(stelle + marke.size()).section(u'\n', 0, 0).split(u' ');
    if (zahlen.size() < 2)
        return std::nullopt;
    return QPoint(zahlen[0].toInt(), zahlen[1].toInt());
}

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
    schreibtisch.xdotool({QStringLiteral("mousemove"), QString::number(knopf->x()),
                          QString::number(knopf->y()), QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(lauf.warteBis([&] { return gleich(quellen[0]); }, 30s)) << lauf.ausgabe().toStdString();
    schreibtisch.xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("700")});
    lauf.warteBis([] { return false; }, 5s); // the result's time runs out

    // A batch of three: one summary, and "Alle rückgängig" restores every file byte for byte.
    const int vorher = int(lauf.ausgabe().size());
    for (int i = 1; i < 4; ++i)
        std::filesystem::copy_file(quellen[i], desktop / quellen[i].filename());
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
    // The session runs the file again: the island shows it running, then its result once more.
    EXPECT_TRUE(lauf.warteBis(
        [&] {
            const QString neu = lauf.ausgabe().mid(vorher);
            const int lauf_ = neu.indexOf(QStringLiteral("Inhalt: laeuft"));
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
    faerbeHintergrund(schreibtisch.display());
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
    for (const Pfad& q : quellen)
        std::filesystem::copy_file(q, desktop / q.filename());

    // Above the limit of 50 the automation asks first: the overlay comes up with the question.
    std::optional<quint32> island;
    ASSERT_TRUE(lauf.warteBis([&] { return (island = islandFenster(schreibtisch)).has_value(); }, 60s))
        << lauf.ausgabe().toStdString();
    lauf.warteBis([] { return false; }, 1500ms); // the springs settle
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
    const QImage bild = schreibtisch.bildschirm();
    ASSERT_TRUE(bild.save(bilderOrdner() + QStringLiteral("/schreibtisch-frage.png")));
    // The shape is drawn dark; the canvas beside it shows the desktop behind.
    const QPoint innen = lage.topLeft() + frage.topLeft() + QPoint(frage.width() / 2, 4);
    EXPECT_LT(QColor(bild.pixel(innen)).lightness(), 40);
    EXPECT_EQ(QColor(bild.pixel(lage.topLeft() + QPoint(10, 200))), QColor(0x33, 0x66, 0xAA));
    EXPECT_EQ(QColor(bild.pixel(lage.topLeft() + frage.bottomLeft() + QPoint(1, -1))),
              QColor(0x33, 0x66, 0xAA));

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
