// The real program under the tray hosts users run: xfce4-panel's systray, lxqt-panel's status notifier
// (a tray that only takes StatusNotifierItems) and tint2's XEmbed tray, in dark and light themes, also
// when the bar comes up a while after the program. The icon is found and measured in a grab of the real
// screen; the menu is the program's own when its "Einstellungen" opens the settings; the panel opens
// inside the free area; after a theme switch the icon reads again. Without any tray the user is told how
// to get in, and a second start opens the panel with the keyboard.

#include "Frist.hpp"
#include "Kit/Darstellung.hpp"
#include "Menueleiste/Menueleiste.hpp"
#include "Menueleiste/Statussymbol.hpp"
#include "Sanitizerberichte.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include "Leistenmenue.hpp"
#include "Panelhilfe.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Wirt = Testschreibtisch::Wirt;

QString bilderordner() {
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/leisten-bilder");
    QDir().mkpath(ordner);
    return ordner;
}

// The most frequent colour among the pixels of `bereich` outside `ausser`.
QColor haeufigste(const QImage& bild, const QRect& bereich, const QRect& ausser = {}) {
    QHash<QRgb, int> zaehler;
    const QRect r = bereich.intersected(bild.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (!ausser.contains(x, y))
                ++zaehler[bild.pixel(x, y) | 0xff000000u];
    QRgb beste = 0;
    int anzahl = -1;
    for (auto it = zaehler.constBegin(); it != zaehler.constEnd(); ++it)
        if (it.value() > anzahl) {
            beste = it.key();
            anzahl = it.value();
        }
    return QColor::fromRgb(beste);
}

// The icon in a grab of the bar: the box around every pixel that stands apart from the bar's colour (the
// bars are set up to hold nothing but the tray). Rows at the bar's edges are left out: bars draw a line
// there.
std::optional<QRect> symbolImBild(const QImage& bild, const QRect& leiste) {
    const QRect innen = leiste.adjusted(0, 3, 0, -3).intersected(bild.rect());
    const QColor grund = haeufigste(bild, innen);
    QRect kasten;
    for (int y = innen.top(); y <= innen.bottom(); ++y)
        for (int x = innen.left(); x <= innen.right(); ++x)
            if (kontrastverhaeltnis(bild.pixelColor(x, y), grund) > 1.6)
                kasten |= QRect(x, y, 1, 1);
    if (kasten.isEmpty() || kasten.width() < 8 || kasten.width() > 64 || kasten.height() < 8)
        return std::nullopt;
    return kasten;
}

struct Messung {
    QColor leiste;
    double bester = 1;
    double anteil = 0; // share of the icon's pixels that reach 3:1 against the bar
    bool lesbar() const { return bester >= 3 && anteil >= 0.15; }
};

// The icon against the bar pixels around it: the bar's colour is the most frequent one in a ring of
// three pixels around the icon's box.
Messung miss(const QImage& bild, const QRect& symbol) {
    Messung m;
    m.leiste = haeufigste(bild, symbol.adjusted(-3, -3, 3, 3), symbol);
    int genug = 0;
    for (int y = symbol.top(); y <= symbol.bottom(); ++y)
        for (int x = symbol.left(); x <= symbol.right(); ++x) {
            const double k = kontrastverhaeltnis(bild.pixelColor(x, y), m.leiste);
            m.bester = std::max(m.bester, k);
            genug += k >= 3;
        }
    m.anteil = double(genug) / (symbol.width() * symbol.height());
    return m;
}

// One entry of an exported menu: its label and the names of the properties it carries.
struct Exporteintrag {
    QString beschriftung;
    QStringList eigenschaften;
};

// A layout node of com.canonical.dbusmenu, (ia{sv}av), with its children, flattened.
void sammle(const QDBusArgument& knoten, std::vector<Exporteintrag>& eintraege) {
    int id = 0;
    QVariantMap eigenschaften;
    knoten.beginStructure();
    knoten >> id >> eigenschaften;
    if (id != 0)
        eintraege.push_back({eigenschaften.value(QStringLiteral("label")).toString(), eigenschaften.keys()});
    knoten.beginArray();
    while (!knoten.atEnd()) {
        QDBusVariant kind;
        knoten >> kind;
        sammle(qvariant_cast<QDBusArgument>(kind.variant()), eintraege);
    }
    knoten.endArray();
    knoten.endStructure();
}

// The program's menu as a StatusNotifierItem host reads it over the session bus: the item's "Menu"
// property, then the whole layout from GetLayout. Empty while the item or its menu is not there.
std::vector<Exporteintrag> exportiertesMenue(const Testschreibtisch& s, qint64 pid) {
    QDBusConnection bus =
        QDBusConnection::connectToBus(s.busAdresse(), QStringLiteral("leistenmenue-%1").arg(pid));
    std::vector<Exporteintrag> eintraege;
    // The items the watcher knows, as "<service>[/<path>]"; ours is the one the program's process owns.
    auto liste = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    liste << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusMessage gemeldet = bus.call(liste, QDBus::Block, 5000);
    if (gemeldet.type() != QDBusMessage::ReplyMessage || gemeldet.arguments().isEmpty())
        return eintraege;
    QString dienst;
    QString objekt;
    for (const QString& item : gemeldet.arguments().first().value<QDBusVariant>().variant().toStringList()) {
        const qsizetype schnitt = item.indexOf(u'/');
        const QString name = schnitt < 0 ? item : item.left(schnitt);
        if (bus.interface()->servicePid(name).value() == quint64(pid)) {
            dienst = name;
            objekt = schnitt < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(schnitt);
        }
    }
    if (dienst.isEmpty())
        return eintraege;
    auto frage = QDBusMessage::createMethodCall(dienst, objekt, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                QStringLiteral("Get"));
    frage << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage menue = bus.call(frage, QDBus::Block, 5000);
    if (menue.type() != QDBusMessage::ReplyMessage || menue.arguments().isEmpty())
        return eintraege;
    const QDBusObjectPath pfad =
        qvariant_cast<QDBusObjectPath>(menue.arguments().first().value<QDBusVariant>().variant());
    auto layout = QDBusMessage::createMethodCall(dienst, pfad.path(), QStringLiteral("com.canonical.dbusmenu"),
                                                 QStringLiteral("GetLayout"));
    layout << 0 << -1 << QStringList();
    const QDBusMessage antwort = bus.call(layout, QDBus::Block, 5000);
    if (antwort.type() == QDBusMessage::ReplyMessage && antwort.arguments().size() == 2)
        sammle(qvariant_cast<QDBusArgument>(antwort.arguments().at(1)), eintraege);
    return eintraege;
}

struct Fall {
    const char* name;
    Wirt wirt;
    bool dunkel;
    bool spaeter; // the bar comes 15 s after the program
};

void PrintTo(const Fall& f, std::ostream* os) {
    *os << f.name;
}

struct X11Leistenwirte : testing::TestWithParam<Fall> {
    Testordner ordner;
    std::optional<Testschreibtisch> schreibtisch;
    std::optional<Zorviklauf> lauf;

    // Waits until the icon stands in the bar and reads against it; saves the bar around it.
    std::optional<QRect> lesbaresSymbol(const QString& bildname, Messung& messung) {
        std::optional<QRect> symbol;
        lauf->warteBis(
            [&] {
                const QImage bild = schreibtisch->bildschirm();
                symbol = symbolImBild(bild, schreibtisch->leistenRechteck());
                if (!symbol)
                    return false;
                messung = miss(bild, *symbol);
                return messung.lesbar();
            },
            60s);
        const QRect leiste = schreibtisch->leistenRechteck();
        const QRect ausschnitt = symbol ? symbol->adjusted(-80, 0, 80, 0) & leiste : leiste;
        const QImage bild = schreibtisch->bildschirm().copy(ausschnitt.isEmpty() ? leiste : ausschnitt);
        bild.scaled(bild.size() * 4).save(bilderordner() + u'/' + bildname + QStringLiteral(".png"));
        return symbol;
    }

    // Closes a window as a user does: the window manager's close key on the active window.
    void schliesse(quint32 fenster) {
        schreibtisch->xdotool(
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(fenster)});
        schreibtisch->xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
    }

    // A left click opens the panel inside the free area, near the bar; the rectangle it opened at.
    std::optional<QRect> panelNachKlick(const QRect& symbol) {
        klick(*schreibtisch, symbol.center());
        if (!lauf->warteBis([&] { return panelOffen(*schreibtisch, lauf->pid()); }, 30s))
            return std::nullopt;
        const auto f = panelfenster(*schreibtisch, lauf->pid());
        lauf->warteBis([] { return false; }, 700ms);
        return f ? std::optional<QRect>(schreibtisch->lage(*f)) : std::nullopt;
    }
};

TEST_P(X11Leistenwirte, SymbolMenueUndPanelAuchNachThemenwechsel) {
    const Fall fall = GetParam();
    Testschreibtisch::Wahl wahl;
    wahl.wirt = fall.wirt;
    wahl.dunkel = fall.dunkel;
    wahl.leiste = !fall.spaeter;
    const QColor tint2Dunkel(0x2b, 0x2b, 0x2b);
    const QColor tint2Hell(0xee, 0xee, 0xee);
    wahl.leistenfarbe = fall.dunkel ? tint2Dunkel : tint2Hell;
    schreibtisch.emplace(wahl);
    lauf.emplace(panelUmgebung(*schreibtisch));
    if (fall.spaeter) {
        // At login the bar often comes after the apps.
        ASSERT_FALSE(lauf->warteBis([] { return false; }, 15s));
        schreibtisch->starteLeiste();
    }
    const QString name = QString::fromLatin1(fall.name);

    Messung messung;
    const auto symbol = lesbaresSymbol(name + QStringLiteral("-symbol"), messung);
    ASSERT_TRUE(symbol) << lauf->ausgabe().toStdString();
    EXPECT_TRUE(messung.lesbar()) << messung.leiste.name().toStdString() << " " << messung.bester << " "
                                  << messung.anteil;

    // A host that draws the menu from the export keeps the keys while it is open: no entry names one
    // there. The keys act in the panel (below) and in the menu that is ours (tint2's).
    if (fall.wirt != Wirt::tint2) {
        std::vector<Exporteintrag> eintraege;
        ASSERT_TRUE(lauf->warteBis(
            [&] {
                eintraege = exportiertesMenue(*schreibtisch, lauf->pid());
                return std::any_of(eintraege.begin(), eintraege.end(), [](const Exporteintrag& e) {
                    return e.beschriftung == t(QStringLiteral("Beenden"));
                });
            },
            30s))
            << lauf->ausgabe().toStdString();
        for (const QString& titel : {QStringLiteral("Automatik"), QStringLiteral("Einstellungen")})
            EXPECT_TRUE(std::any_of(eintraege.begin(), eintraege.end(),
                                    [&](const Exporteintrag& e) { return e.beschriftung == t(titel); }))
                << titel.toStdString();
        for (const Exporteintrag& e : eintraege)
            EXPECT_FALSE(e.eigenschaften.contains(QStringLiteral("shortcut"))) << e.beschriftung.toStdString();
    }

    // The panel opens inside the free area, with its gap to the bar, at the first opening and again.
    const QRect frei = schreibtisch->arbeitsflaeche();
    ASSERT_FALSE(frei.isEmpty());
    for (int mal = 0; mal < 2; ++mal) {
        const auto panel = panelNachKlick(*symbol);
        ASSERT_TRUE(panel) << mal << lauf->ausgabe().toStdString();
        bild(*schreibtisch, name + QStringLiteral("-panel-%1").arg(mal));
        EXPECT_TRUE(frei.contains(*panel)) << mal << " " << panel->x() << "," << panel->y() << " "
                                           << panel->width() << "x" << panel->height();
        EXPECT_LE(frei.bottom() - panel->bottom(), 8) << mal;
        // Opened by the click, the panel has the keys: Escape closes it; the settings key the menu names
        // opens the settings from it.
        if (mal == 0) {
            schreibtisch->xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        } else {
            schreibtisch->xdotool({QStringLiteral("key"), QStringLiteral("ctrl+comma")});
            const auto einstellungen = [&] {
                return fensterMitTitel(*schreibtisch, t(QStringLiteral("Zorvik-Einstellungen")));
            };
            ASSERT_TRUE(lauf->warteBis([&] { return einstellungen().has_value(); }, 30s));
            schliesse(*einstellungen());
            ASSERT_TRUE(lauf->warteBis([&] { return !einstellungen(); }, 30s));
        }
        ASSERT_TRUE(lauf->warteBis([&] { return !panelOffen(*schreibtisch, lauf->pid()); }, 30s)) << mal;
    }

    // The right click shows the program's menu: its "Einstellungen" opens the settings. The menu is the
    // host's window or ours; it shows as something drawn over the empty desktop above the icon. Hosts
    // fetch the exported menu before they show it: that may take a moment.
    const QRect leiste = schreibtisch->leistenRechteck();
    // Wide enough to the left for the entries' labels: a host's dark menu can be as black as the desktop,
    // and without a column of keys nothing else of it stands near the icon.
    const QRect ueberDemSymbol(symbol->center().x() - 400, leiste.top() - 80, 600, 78);
    const auto menueDa = [&] {
        const QImage bild = schreibtisch->bildschirm();
        for (int y = ueberDemSymbol.top(); y <= ueberDemSymbol.bottom(); y += 2)
            for (int x = std::max(0, ueberDemSymbol.left());
                 x <= std::min(bild.width() - 1, ueberDemSymbol.right()); x += 2)
                if ((bild.pixel(x, y) & 0xffffffu) != 0)
                    return true;
        return false;
    };
    ASSERT_FALSE(menueDa());
    bool gezeigt = false;
    for (int versuch = 0; versuch < 2 && !gezeigt; ++versuch) {
        schreibtisch->xdotool({QStringLiteral("mousemove"), QString::number(symbol->center().x()),
                               QString::number(symbol->center().y()), QStringLiteral("click"),
                               QStringLiteral("3")});
        gezeigt = lauf->warteBis(menueDa, 10s);
    }
    ASSERT_TRUE(gezeigt) << lauf->ausgabe().toStdString();
    lauf->warteBis([] { return false; }, 700ms);
    bild(*schreibtisch, name + QStringLiteral("-menue"));
    schreibtisch->xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
    lauf->warteBis([] { return false; }, 700ms);
    bild(*schreibtisch, name + QStringLiteral("-menue-2"));
    QStringList tasten{QStringLiteral("key")};
    for (int i = 0; i < hochZu(Menueeintrag::einstellungen); ++i)
        tasten << QStringLiteral("Up");
    tasten << QStringLiteral("Return");
    schreibtisch->xdotool(tasten);
    EXPECT_TRUE(lauf->warteBis(
        [&] { return fensterMitTitel(*schreibtisch, t(QStringLiteral("Zorvik-Einstellungen"))).has_value(); },
        30s))
        << lauf->ausgabe().toStdString();
    bild(*schreibtisch, name + QStringLiteral("-einstellungen"));
    if (const auto fenster = fensterMitTitel(*schreibtisch, t(QStringLiteral("Zorvik-Einstellungen"))))
        schliesse(*fenster);

    // The other theme: the icon reads again.
    schreibtisch->wechsleThema(!fall.dunkel, fall.dunkel ? tint2Hell : tint2Dunkel);
    const Messung vorher = messung;
    // First the bar takes its new colour; then the icon has to read against it.
    QColor neu;
    EXPECT_TRUE(lauf->warteBis(
        [&] {
            const QRect leiste = schreibtisch->leistenRechteck();
            neu = haeufigste(schreibtisch->bildschirm(), leiste.adjusted(0, 3, 0, -3));
            return !leiste.isEmpty() && kontrastverhaeltnis(vorher.leiste, neu) > 1.5;
        },
        30s))
        << vorher.leiste.name().toStdString() << " " << neu.name().toStdString();
    const auto danach = lesbaresSymbol(name + QStringLiteral("-symbol-nach-wechsel"), messung);
    ASSERT_TRUE(danach) << lauf->ausgabe().toStdString();
    EXPECT_TRUE(messung.lesbar()) << messung.leiste.name().toStdString() << " " << messung.bester << " "
                                  << messung.anteil;
    EXPECT_TRUE(lauf->beende(SIGTERM)) << lauf->ausgabe().toStdString();
}

INSTANTIATE_TEST_SUITE_P(, X11Leistenwirte,
                         testing::Values(Fall{"xfce-dunkel", Wirt::xfce, true, false},
                                         Fall{"xfce-hell", Wirt::xfce, false, false},
                                         Fall{"lxqt-dunkel", Wirt::lxqt, true, false},
                                         Fall{"lxqt-hell", Wirt::lxqt, false, false},
                                         Fall{"tint2-dunkel", Wirt::tint2, true, false},
                                         Fall{"lxqt-spaeter", Wirt::lxqt, true, true},
                                         Fall{"tint2-spaeter", Wirt::tint2, true, true}),
                         [](const testing::TestParamInfo<Fall>& info) {
                             return QString::fromLatin1(info.param.name).remove(u'-').toStdString();
                         });

// The window the window manager has active, 0 when none.
quint32 aktivesFenster(const Testschreibtisch& t) {
    const QString wert = t.eigenschaft(0, QStringLiteral("_NET_ACTIVE_WINDOW"));
    const qsizetype stelle = wert.indexOf(QStringLiteral("0x"));
    return stelle < 0 ? 0 : wert.mid(stelle + 2).section(u',', 0, 0).trimmed().toUInt(nullptr, 16);
}

// No tray at all for the wait: the desktop's notification says how to get in (or, without a
// notification service, the panel opens once by itself); the panel says how to come back; a second start
// opens the panel with the keys. Without a service means without one also where the machine has a
// notification daemon that a session bus could start: the test desktop's bus starts none.
TEST(X11OhneLeiste, HinweisUndZweiterStartOeffnenDasPanel) {
    for (const bool mitDienst : {true, false}) {
        SCOPED_TRACE(mitDienst ? "mit Benachrichtigungsdienst" : "ohne Benachrichtigungsdienst");
        Testordner ordner;
        if (!mitDienst) {
            // Where a bus with the standard session setup looks for services to start.
            const Pfad dienste = ordner / "home/.local/share/dbus-1/services";
            std::filesystem::create_directories(dienste);
            QFile datei(QString::fromStdString((dienste / "org.freedesktop.Notifications.service").native()));
            ASSERT_TRUE(datei.open(QIODevice::WriteOnly));
            datei.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" +
                        QByteArray::fromStdString(testprogramm("benachrichtiger").native()) + "\n");
        }
        Testschreibtisch schreibtisch;
        QProcess dienst;
        if (mitDienst) {
            dienst.setProcessEnvironment(schreibtisch.umgebung());
            dienst.start(QString::fromStdString(testprogramm("benachrichtiger").native()), {});
            ASSERT_TRUE(dienst.waitForReadyRead(30000));
            ASSERT_EQ(dienst.readLine().trimmed(), "bereit");
        }
        QProcessEnvironment umgebung = panelUmgebung(schreibtisch);
        umgebung.insert(QStringLiteral("ZORVIK_LEISTENFRIST_MS"), QStringLiteral("3000"));
        // One run light, one dark: the panel's note is seen in both.
        const QString erscheinung = mitDienst ? QStringLiteral("hell") : QStringLiteral("dunkel");
        setzeVorDemStart(umgebung, {{QStringLiteral("erscheinungsbild"), erscheinung}});
        Zorviklauf lauf(umgebung);

        if (mitDienst) {
            QString zeile;
            ASSERT_TRUE(lauf.warteBis(
                [&] {
                    dienst.waitForReadyRead(50);
                    if (dienst.canReadLine())
                        zeile = QString::fromUtf8(dienst.readLine()).trimmed();
                    return !zeile.isEmpty();
                },
                60s))
                << lauf.ausgabe().toStdString();
            const QStringList teile = zeile.mid(QStringLiteral("notify ").size()).split(u'|');
            ASSERT_EQ(teile.size(), 3) << zeile.toStdString();
            EXPECT_EQ(teile[0], Menueleiste::ohneLeisteTitel());
            EXPECT_EQ(teile[1], Menueleiste::ohneLeisteText());
            EXPECT_TRUE(teile[2].startsWith(QStringLiteral("default,"))) << zeile.toStdString();
            // The notification alone: the panel stays closed until asked for.
            lauf.warteBis([] { return false; }, 1s);
            EXPECT_FALSE(panelOffen(schreibtisch, lauf.pid()));
            // Clicking the notification opens it.
            dienst.write("waehle 1\n");
            dienst.waitForBytesWritten(10000);
            ASSERT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }, 30s))
                << lauf.ausgabe().toStdString();
            lauf.warteBis([] { return false; }, 700ms);
            bild(schreibtisch, QStringLiteral("ohne-leiste-aus-der-benachrichtigung-") + erscheinung);
            schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            ASSERT_TRUE(lauf.warteBis([&] { return !panelOffen(schreibtisch, lauf.pid()); }, 30s));
        } else {
            ASSERT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }, 60s))
                << lauf.ausgabe().toStdString();
            lauf.warteBis([] { return false; }, 700ms);
            bild(schreibtisch, QStringLiteral("ohne-leiste-von-selbst-") + erscheinung);
            schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            ASSERT_TRUE(lauf.warteBis([&] { return !panelOffen(schreibtisch, lauf.pid()); }, 30s));
        }

        // Started again: the running program opens its panel, which has the keys; Escape closes it.
        Zorviklauf zweiter(umgebung);
        EXPECT_EQ(zweiter.ende(60s), 0) << zweiter.ausgabe().toStdString();
        ASSERT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }, 30s))
            << lauf.ausgabe().toStdString();
        const auto panel = panelfenster(schreibtisch, lauf.pid());
        ASSERT_TRUE(panel);
        EXPECT_TRUE(
            lauf.warteBis([&] { return aktivesFenster(schreibtisch) == *panel; }, test::grosszuegig(30s)));
        bild(schreibtisch, QStringLiteral("ohne-leiste-zweiter-start"));
        schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        EXPECT_TRUE(lauf.warteBis([&] { return !panelOffen(schreibtisch, lauf.pid()); }, 30s));
        // Once more, and the quit key the menu names ends the program from the panel.
        Zorviklauf dritter(umgebung);
        EXPECT_EQ(dritter.ende(60s), 0) << dritter.ausgabe().toStdString();
        ASSERT_TRUE(lauf.warteBis([&] { return aktivesFenster(schreibtisch) == *panel; }, 30s));
        schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
        EXPECT_EQ(lauf.ende(unterSanitizern ? 90s : 30s), 0) << lauf.ausgabe().toStdString();
    }
}

} // namespace
} // namespace zorvik
