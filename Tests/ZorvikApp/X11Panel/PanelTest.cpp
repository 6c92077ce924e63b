// The real program on a desktop with a window manager and a tray: the icon docks, a click opens the
// panel at the icon, clicks elsewhere close it unless a file drag is under way, the right click shows
// the menu; and the same through a StatusNotifierWatcher, where the host activates the item over D-Bus.

#include "Fenster/Fenster.hpp"
#include "Panelhilfe.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Dienst.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include "Kitfixtures.hpp"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Windows of the program that are shown and are neither the panel nor the tray icon: the menu.
int offeneMenues(const Testschreibtisch& t, qint64 pid, const QRect& leiste) {
    int anzahl = 0;
    for (quint32 f : fensterVon(t, pid)) {
        const QRect r = t.lage(f);
        if (sichtbar(t, f) && r.width() != Fenster::breite && !leiste.intersects(r) && r.height() > 40)
            ++anzahl;
    }
    return anzahl;
}

// The height of the one open menu window.
int menuehoehe(const Testschreibtisch& t, qint64 pid, const QRect& leiste) {
    for (quint32 f : fensterVon(t, pid)) {
        const QRect r = t.lage(f);
        if (sichtbar(t, f) && r.width() != Fenster::breite && !leiste.intersects(r) && r.height() > 40)
            return r.height();
    }
    return 0;
}

TEST(X11Panel, SymbolInDerLeisteOeffnetUndSchliesstDasPanel) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.leiste = true;
    Testschreibtisch schreibtisch(wahl);
    const QRect leiste = schreibtisch.leistenRechteck();
    ASSERT_TRUE(leiste.isValid());
    Zorviklauf lauf(panelUmgebung(schreibtisch));

    // The icon docks in tint2's tray: a small window of the program inside the bar.
    QRect symbol;
    ASSERT_TRUE(lauf.warteBis([&] {
        const auto r = symbolInDerLeiste(schreibtisch, lauf.pid(), leiste);
        symbol = r.value_or(QRect());
        return r.has_value();
    })) << lauf.ausgabe().toStdString();

    klick(schreibtisch, symbol.center());
    ASSERT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }))
        << lauf.ausgabe().toStdString();
    const quint32 panel = *panelfenster(schreibtisch, lauf.pid());
    const QRect rahmen = schreibtisch.lage(panel);
    // Above the bar at the bottom, 4 px off the icon, centred on it within 8 px of the screen's sides.
    EXPECT_EQ(rahmen.bottom() + 1, symbol.top() - 4);
    EXPECT_EQ(rahmen.left(),
              std::clamp(symbol.center().x() - Fenster::breite / 2, 8, 1920 - 8 - Fenster::breite));
    const QString zustand = schreibtisch.eigenschaft(panel, QStringLiteral("_NET_WM_STATE"));
    EXPECT_TRUE(zustand.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"))) << zustand.toStdString();
    EXPECT_TRUE(zustand.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER"))) << zustand.toStdString();
    EXPECT_EQ(schreibtisch.eigenschaft(panel, QStringLiteral("_NET_WM_DESKTOP")),
              QStringLiteral("4294967295"));
    EXPECT_TRUE(zustand.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << zustand.toStdString();
    // Not in any taskbar: the window manager does not list it among the clients a taskbar shows.
    QThread::msleep(300);
    bild(schreibtisch, QStringLiteral("panel-offen"));

    // A click elsewhere closes it.
    klick(schreibtisch, QPoint(600, 300));
    ASSERT_TRUE(lauf.warteBis([&] { return !panelOffen(schreibtisch, lauf.pid()); }))
        << lauf.ausgabe().toStdString();

    // A file dragged from another program while the panel is open leaves it open.
    klick(schreibtisch, symbol.center());
    ASSERT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }))
        << lauf.ausgabe().toStdString();
    const Pfad datei = schreibeBild(ordner / "Zieh.png", 64, 64);
    QProcess quelle;
    quelle.setProcessEnvironment(schreibtisch.umgebung());
    quelle.start(QString::fromStdString(testprogramm("ziehquelle").native()),
                 {QString::fromStdString(datei.native())});
    ASSERT_TRUE(lauf.warteBis([&] { return quelle.waitForReadyRead(50) || quelle.canReadLine(); }));
    ASSERT_EQ(quelle.readLine().trimmed(), QByteArray("bereit"));
    QString kennung;
    schreibtisch.xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Ziehquelle$")},
                         &kennung);
    QRect quellrahmen;
    for (const QString& zeile : kennung.split(u'\n', Qt::SkipEmptyParts))
        if (const QRect r = schreibtisch.lage(zeile.toUInt()); r.width() > quellrahmen.width())
            quellrahmen = r;
    ASSERT_TRUE(quellrahmen.isValid());
    const QPoint start = quellrahmen.center();
    schreibtisch.xdotool({QStringLiteral("mousemove"), QString::number(start.x()), QString::number(start.y()),
                          QStringLiteral("mousedown"), QStringLiteral("1")});
    ASSERT_TRUE(lauf.warteBis([&] { return quelle.waitForReadyRead(50) || quelle.canReadLine(); }));
    EXPECT_EQ(quelle.readLine().trimmed(), QByteArray("zieht"));
    for (int schritt = 1; schritt <= 8; ++schritt) {
        schreibtisch.xdotool({QStringLiteral("mousemove"), QString::number(start.x() + schritt * 60),
                              QString::number(start.y() + schritt * 20)});
        QThread::msleep(40);
    }
    schreibtisch.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(lauf.warteBis([&] { return quelle.waitForReadyRead(50) || quelle.canReadLine(); }));
    EXPECT_EQ(quelle.readLine().trimmed(), QByteArray("fertig"));
    QThread::msleep(500);
    EXPECT_TRUE(panelOffen(schreibtisch, lauf.pid()));
    quelle.terminate();
    quelle.waitForFinished(3000);

    // Then a plain click closes it as before, and the right click opens the menu.
    klick(schreibtisch, QPoint(900, 500));
    ASSERT_TRUE(lauf.warteBis([&] { return !panelOffen(schreibtisch, lauf.pid()); }));
    klick(schreibtisch, symbol.center(), 3);
    ASSERT_TRUE(lauf.warteBis([&] { return offeneMenues(schreibtisch, lauf.pid(), leiste) == 1; }));
    EXPECT_FALSE(panelOffen(schreibtisch, lauf.pid()));
    QThread::msleep(300);
    bild(schreibtisch, QStringLiteral("menue"));
    const int ohneEintraege = menuehoehe(schreibtisch, lauf.pid(), leiste);
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(lauf.warteBis([&] { return offeneMenues(schreibtisch, lauf.pid(), leiste) == 0; }));

    // After the menu a left click opens the panel again, and a quick second one closes it.
    klick(schreibtisch, symbol.center());
    ASSERT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }, 20s))
        << lauf.ausgabe().toStdString();
    klick(schreibtisch, symbol.center());
    ASSERT_TRUE(lauf.warteBis([&] { return !panelOffen(schreibtisch, lauf.pid()); }, 20s));
    // Seven files handed over by the desktop: the menu opens again and lists the newest five under
    // "Zuletzt": the section and five rows more than before, not seven.
    std::vector<Pfad> bilder;
    std::filesystem::create_directories(ordner / "eingang");
    for (int i = 0; i < 7; ++i)
        bilder.push_back(schreibeBild(ordner / ("eingang/Bild " + std::to_string(i) + ".png"), 64, 64));
    ASSERT_TRUE(oeffneUeberBus(schreibtisch, QStringLiteral("x11panel-leiste"), bilder));
    QThread::msleep(2000);
    klick(schreibtisch, symbol.center(), 3);
    ASSERT_TRUE(lauf.warteBis([&] { return offeneMenues(schreibtisch, lauf.pid(), leiste) == 1; }, 20s));
    QThread::msleep(300);
    bild(schreibtisch, QStringLiteral("menue-zuletzt"));
    const int mitEintraegen = menuehoehe(schreibtisch, lauf.pid(), leiste);
    const double zeile = ohneEintraege / 11.0; // nine items and two separators, roughly
    EXPECT_GT(mitEintraegen - ohneEintraege, 5 * zeile) << ohneEintraege << " " << mitEintraegen;
    EXPECT_LT(mitEintraegen - ohneEintraege, 7.5 * zeile) << ohneEintraege << " " << mitEintraegen;
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(lauf.warteBis([&] { return offeneMenues(schreibtisch, lauf.pid(), leiste) == 0; }));
    EXPECT_TRUE(lauf.beende(SIGTERM));
}

QVariant eigenschaftUeberBus(QDBusConnection& bus, const QString& dienst, const QString& pfad,
                             const QString& schnitt, const QString& name) {
    auto frage = QDBusMessage::createMethodCall(
        dienst, pfad, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    frage << schnitt << name;
    const QDBusMessage antwort = bus.call(frage, QDBus::Block, 5000);
    if (antwort.type() != QDBusMessage::ReplyMessage || antwort.arguments().isEmpty())
        return {};
    return antwort.arguments().first().value<QDBusVariant>().variant();
}

// The title of an item's tooltip (icon name, icon pixmaps, title, text).
QString tooltipTitel(const QVariant& wert) {
    const QDBusArgument arg = wert.value<QDBusArgument>();
    QString symbol;
    QString titel;
    QString text;
    arg.beginStructure();
    arg >> symbol;
    arg.beginArray();
    while (!arg.atEnd()) {
        int breite = 0;
        int hoehe = 0;
        QByteArray daten;
        arg.beginStructure();
        arg >> breite >> hoehe >> daten;
        arg.endStructure();
    }
    arg.endArray();
    arg >> titel >> text;
    arg.endStructure();
    return titel;
}

TEST(X11Panel, UeberDenStatusNotifierWatcher) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.sniWaechter = true;
    Testschreibtisch schreibtisch(wahl);
    Zorviklauf lauf(panelUmgebung(schreibtisch));
    QDBusConnection bus =
        QDBusConnection::connectToBus(schreibtisch.busAdresse(), QStringLiteral("x11panel"));
    ASSERT_TRUE(bus.isConnected());

    QString dienst;
    QString pfad;
    ASSERT_TRUE(lauf.warteBis([&] {
        const QStringList eintraege =
            eigenschaftUeberBus(bus, QStringLiteral("org.kde.StatusNotifierWatcher"),
                                QStringLiteral("/StatusNotifierWatcher"),
                                QStringLiteral("org.kde.StatusNotifierWatcher"),
                                QStringLiteral("RegisteredStatusNotifierItems"))
                .toStringList();
        if (eintraege.isEmpty())
            return false;
        const qsizetype schnitt = eintraege.first().indexOf(u'/');
        dienst = eintraege.first().left(schnitt);
        pfad = eintraege.first().mid(schnitt);
        return true;
    })) << lauf.ausgabe().toStdString();

    const QString schnittstelle = QStringLiteral("org.kde.StatusNotifierItem");
    const auto tooltip = [&] {
        return tooltipTitel(eigenschaftUeberBus(bus, dienst, pfad, schnittstelle, QStringLiteral("ToolTip")));
    };
    ASSERT_TRUE(lauf.warteBis([&] { return tooltip() == t(QStringLiteral("Zorvik, Automatik an")); }))
        << tooltip().toStdString();

    // The host activates the item where the user clicked; without a bar the panel takes the nearest edge.
    schreibtisch.xdotool({QStringLiteral("mousemove"), QStringLiteral("1800"), QStringLiteral("12")});
    auto aktiviere = QDBusMessage::createMethodCall(dienst, pfad, schnittstelle, QStringLiteral("Activate"));
    aktiviere << 1800 << 12;
    bus.call(aktiviere, QDBus::NoBlock);
    ASSERT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }))
        << lauf.ausgabe().toStdString();
    const QRect rahmen = schreibtisch.lage(*panelfenster(schreibtisch, lauf.pid()));
    EXPECT_EQ(rahmen.topLeft(), QPoint(1920 - 8 - Fenster::breite, 4));
    bild(schreibtisch, QStringLiteral("sni-panel"));

    // Activating again closes it; the desktop's own activation of the app opens it.
    bus.call(aktiviere, QDBus::NoBlock);
    ASSERT_TRUE(lauf.warteBis([&] { return !panelOffen(schreibtisch, lauf.pid()); }));
    auto anwendung = QDBusMessage::createMethodCall(bundleKennung(), Dienst::objektpfad(bundleKennung()),
                                                    QStringLiteral("org.freedesktop.Application"),
                                                    QStringLiteral("Activate"));
    anwendung << QVariantMap{};
    bus.call(anwendung, QDBus::NoBlock);
    ASSERT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }))
        << lauf.ausgabe().toStdString();
    klick(schreibtisch, QPoint(400, 600));
    ASSERT_TRUE(lauf.warteBis([&] { return !panelOffen(schreibtisch, lauf.pid()); }));

    // The context menu's first item switches the automation off; the tooltip follows.
    auto menue = QDBusMessage::createMethodCall(dienst, pfad, schnittstelle, QStringLiteral("ContextMenu"));
    menue << 1800 << 12;
    bus.call(menue, QDBus::NoBlock);
    ASSERT_TRUE(lauf.warteBis([&] { return offeneMenues(schreibtisch, lauf.pid(), QRect()) == 1; }));
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
    EXPECT_TRUE(lauf.warteBis([&] { return tooltip() == t(QStringLiteral("Zorvik, Automatik aus")); }))
        << tooltip().toStdString();
    EXPECT_TRUE(lauf.beende(SIGTERM));
}

} // namespace
} // namespace zorvik
