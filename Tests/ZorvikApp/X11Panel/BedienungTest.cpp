// The real program's panel and icon as a user meets them on a desktop with a bar at the bottom: the
// panel stays on its pixel row above the bar while its content grows and shrinks, takes the keys when
// the icon opens it and gives them back, Quit ends the program whatever windows are open, a minimised
// settings window comes back from the menu, and the icon stands out from light and dark bars alike.

#include "Frist.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Segmente.hpp"
#include "Menueleiste/Statussymbol.hpp"
#include "Sanitizerberichte.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include "Kitfixtures.hpp"
#include "Leistenmenue.hpp"
#include "Panelhilfe.hpp"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

Testschreibtisch::Wahl mitLeiste(QColor farbe = QColor(0x2b, 0x2b, 0x2b)) {
    Testschreibtisch::Wahl wahl;
    wahl.leiste = true;
    wahl.leistenfarbe = farbe;
    return wahl;
}

// The window the window manager has active, 0 when none.
quint32 aktivesFenster(const Testschreibtisch& t) {
    const QString wert = t.eigenschaft(0, QStringLiteral("_NET_ACTIVE_WINDOW"));
    const qsizetype stelle = wert.indexOf(QStringLiteral("0x"));
    return stelle < 0 ? 0 : wert.mid(stelle + 2).section(u',', 0, 0).trimmed().toUInt(nullptr, 16);
}

// The most frequent colour inside `bereich` and the share of the pixels that have it.
std::pair<QRgb, double> haeufigsteFarbe(const QImage& bild, const QRect& bereich) {
    QHash<QRgb, int> zaehler;
    const QRect r = bereich.intersected(bild.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++zaehler[bild.pixel(x, y) | 0xff000000u];
    std::pair<QRgb, int> beste{0, 0};
    for (auto it = zaehler.constBegin(); it != zaehler.constEnd(); ++it)
        if (it.value() > beste.second)
            beste = {it.key(), it.value()};
    return {beste.first, r.isEmpty() ? 0.0 : double(beste.second) / (r.width() * r.height())};
}

// Where the window is once it has stopped moving for a moment.
QRect ruhigeLage(const Testschreibtisch& t, quint32 fenster) {
    QRect vorher = t.lage(fenster);
    QElapsedTimer uhr;
    uhr.start();
    while (uhr.elapsed() < 10000) {
        QThread::msleep(250);
        const QRect jetzt = t.lage(fenster);
        if (jetzt == vorher)
            return jetzt;
        vorher = jetzt;
    }
    return vorher;
}

struct X11Bedienung : testing::Test {
    Testordner ordner;
    Testschreibtisch schreibtisch{mitLeiste()};
    std::optional<Zorviklauf> lauf;
    QRect symbol;

    bool starte(const QProcessEnvironment& umgebung) {
        lauf.emplace(umgebung);
        const auto s = leistensymbol(schreibtisch, *lauf);
        symbol = s.value_or(QRect());
        return s.has_value();
    }
    // A click on the icon; the panel's window once it shows.
    std::optional<quint32> oeffnePanel() {
        klick(schreibtisch, symbol.center());
        if (!lauf->warteBis([&] { return panelOffen(schreibtisch, lauf->pid()); }, 30s))
            return std::nullopt;
        return panelfenster(schreibtisch, lauf->pid());
    }
};

TEST_F(X11Bedienung, PanelBleibtAufSeinerZeileUeberDerLeiste) {
    ASSERT_TRUE(starte(panelUmgebung(schreibtisch))) << lauf->ausgabe().toStdString();
    const auto panel = oeffnePanel();
    ASSERT_TRUE(panel) << lauf->ausgabe().toStdString();
    ASSERT_TRUE(panelknopf(*lauf, schreibtisch, t(reiterName(Reiter::pdf))));
    const QRect anfang = ruhigeLage(schreibtisch, *panel);
    const QRect leiste = schreibtisch.leistenRechteck();
    const QRect frei(0, 0, 1920, leiste.top());
    EXPECT_EQ(anfang.bottom() + 1, symbol.top() - 4);

    // Ten rounds: the PDF tab and back, and one more entry in the list each time.
    std::set<int> hoehen{anfang.height()};
    std::filesystem::create_directories(ordner / "eingang");
    for (int runde = 0; runde < 10; ++runde) {
        for (const Reiter reiter : {Reiter::pdf, Reiter::kompression}) {
            const qsizetype ab = lauf->ausgabe().size();
            const auto knopf = panelknopf(*lauf, schreibtisch, t(reiterName(reiter)));
            ASSERT_TRUE(knopf) << runde << lauf->ausgabe().toStdString();
            klick(schreibtisch, *knopf);
            ASSERT_TRUE(panelknopf(*lauf, schreibtisch, t(reiterName(reiter)), ab))
                << "round " << runde << " panel open " << panelOffen(schreibtisch, lauf->pid()) << "\n"
                << lauf->ausgabe().mid(ab).toStdString();
            const QRect lage = ruhigeLage(schreibtisch, *panel);
            hoehen.insert(lage.height());
            EXPECT_EQ(lage.bottom(), anfang.bottom()) << "round " << runde << " height " << lage.height();
            EXPECT_TRUE(frei.contains(lage)) << runde << " " << lage.top() << " " << lage.bottom();
        }
        const Pfad bild =
            schreibeBild(ordner / ("eingang/Bild " + std::to_string(runde) + ".png"), 64, 64);
        ASSERT_TRUE(oeffneUeberBus(schreibtisch, QStringLiteral("x11bedienung"), {bild}));
        // The entry's row comes in (from the seventh on the list scrolls and the height stays).
        lauf->warteBis([] { return false; }, 1500ms);
        const QRect lage = ruhigeLage(schreibtisch, *panel);
        hoehen.insert(lage.height());
        EXPECT_EQ(lage.bottom(), anfang.bottom()) << "entry " << runde << " height " << lage.height();
        EXPECT_TRUE(frei.contains(lage)) << runde;
    }
    // It did grow and shrink.
    EXPECT_GE(hoehen.size(), 3u);
    bild(schreibtisch, QStringLiteral("bedienung-panel-gewachsen"));

    // The rows lie on the list's card: between and beside them its fill shows, as in the card's own
    // margin, not what the window held before (rows left at earlier places, black where nothing was).
    const QRect lage = ruhigeLage(schreibtisch, *panel);
    const auto fuss = panelknopf(*lauf, schreibtisch, t(QStringLiteral("Einstellungen")));
    ASSERT_TRUE(fuss) << lauf->ausgabe().toStdString();
    const QImage schirm = schreibtisch.bildschirm();
    // Above the footer, inside the scrolling list (its viewport starts 12 px in from the panel's edge).
    const QRect liste(lage.left() + 14, fuss->y() - 40 - 260, 290, 260);
    const QRect kartenrand(lage.left() + 9, liste.top(), 3, liste.height());
    const auto [kartengrund, imRand] = haeufigsteFarbe(schirm, kartenrand);
    const auto [listengrund, anteil] = haeufigsteFarbe(schirm, liste);
    EXPECT_GT(imRand, 0.9) << QColor(kartengrund).name().toStdString();
    EXPECT_EQ(QColor(listengrund).name().toStdString(), QColor(kartengrund).name().toStdString())
        << anteil;
    EXPECT_GT(anteil, 0.5) << QColor(listengrund).name().toStdString();
    // Still over the icon: a click on it closes the panel.
    klick(schreibtisch, symbol.center());
    EXPECT_TRUE(lauf->warteBis([&] { return !panelOffen(schreibtisch, lauf->pid()); }, 20s));
    EXPECT_TRUE(lauf->beende(SIGTERM)) << lauf->ausgabe().toStdString();
}

TEST_F(X11Bedienung, PanelNimmtDieTastenUndGibtSieZurueck) {
    ASSERT_TRUE(starte(panelUmgebung(schreibtisch))) << lauf->ausgabe().toStdString();
    // The window the user works in.
    QProcess arbeit;
    arbeit.setProcessEnvironment(schreibtisch.umgebung());
    arbeit.start(pfadText(testprogramm("aufnahme_farbfenster")), {QStringLiteral("200"), QStringLiteral("150")});
    quint32 vorher = 0;
    ASSERT_TRUE(lauf->warteBis(
        [&] {
            QString kennung;
            schreibtisch.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                  QStringLiteral("--name"), QStringLiteral("^Farbfenster$")},
                                 &kennung);
            vorher = kennung.section(u'\n', 0, 0).toUInt();
            return vorher != 0;
        },
        60s));
    schreibtisch.xdotool(
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(vorher)});
    ASSERT_TRUE(
        lauf->warteBis([&] { return aktivesFenster(schreibtisch) == vorher; }, test::grosszuegig(30s)));

    // Opened by a click, the panel has the keys: Escape closes it and the window before is active again.
    const auto panel = oeffnePanel();
    ASSERT_TRUE(panel) << lauf->ausgabe().toStdString();
    ASSERT_TRUE(
        lauf->warteBis([&] { return aktivesFenster(schreibtisch) == *panel; }, test::grosszuegig(30s)))
        << std::hex << aktivesFenster(schreibtisch) << " " << *panel;
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(
        lauf->warteBis([&] { return !panelOffen(schreibtisch, lauf->pid()); }, test::grosszuegig(30s)));
    EXPECT_TRUE(
        lauf->warteBis([&] { return aktivesFenster(schreibtisch) == vorher; }, test::grosszuegig(30s)))
        << std::hex << aktivesFenster(schreibtisch) << " " << vorher;

    // Strg+O in the open panel brings up the file chooser.
    ASSERT_TRUE(oeffnePanel());
    ASSERT_TRUE(panelknopf(*lauf, schreibtisch, t(reiterName(Reiter::kompression))));
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+o")});
    std::optional<quint32> waehler;
    EXPECT_TRUE(lauf->warteBis(
        [&] { return (waehler = fensterMitTitel(schreibtisch, t(QString::fromUtf8("Dateien wählen")))).has_value(); },
        20s))
        << lauf->ausgabe().toStdString();
    bild(schreibtisch, QStringLiteral("bedienung-dateiwahl"));
    arbeit.kill();
    arbeit.waitForFinished();
    lauf->beende(SIGKILL);
}

TEST_F(X11Bedienung, BeendenMitRundgangEinstellungenUndPanel) {
    // A fresh install: the tour opens by itself.
    QProcessEnvironment umgebung = schreibtisch.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.menueleiste.debug=true"));
    ASSERT_TRUE(starte(umgebung)) << lauf->ausgabe().toStdString();
    const auto rundgang = [&] {
        for (const quint32 f : schreibtisch.verwalteteFenster())
            if (schreibtisch.eigenschaft(f, QStringLiteral("WM_CLASS")).contains(QStringLiteral("zorvik")) &&
                schreibtisch.eigenschaft(f, QStringLiteral("_NET_WM_NAME"))
                    .contains(t(QStringLiteral("Rundgang"))) &&
                sichtbar(schreibtisch, f))
                return true;
        return false;
    };
    ASSERT_TRUE(lauf->warteBis(rundgang, 60s)) << lauf->ausgabe().toStdString();
    ASSERT_TRUE(waehleImMenue(schreibtisch, *lauf, symbol, Menueeintrag::einstellungen));
    ASSERT_TRUE(lauf->warteBis(
        [&] { return fensterMitTitel(schreibtisch, t(QStringLiteral("Zorvik-Einstellungen"))).has_value(); },
        30s))
        << lauf->ausgabe().toStdString();
    const qsizetype ab = lauf->ausgabe().size();
    ASSERT_TRUE(oeffnePanel()) << lauf->ausgabe().toStdString();
    const auto beenden = panelknopf(*lauf, schreibtisch, t(QStringLiteral("Beenden")), ab);
    ASSERT_TRUE(beenden) << lauf->ausgabe().toStdString();
    EXPECT_TRUE(rundgang());
    bild(schreibtisch, QStringLiteral("bedienung-vor-dem-beenden"));
    klick(schreibtisch, *beenden);
    EXPECT_EQ(lauf->ende(30s), std::optional<int>(0)) << lauf->ausgabe().toStdString();
}

TEST_F(X11Bedienung, MinimierteEinstellungenKommenAusDemMenueZurueck) {
    ASSERT_TRUE(starte(panelUmgebung(schreibtisch))) << lauf->ausgabe().toStdString();
    const QString titel = t(QStringLiteral("Zorvik-Einstellungen"));
    std::optional<quint32> fenster;
    ASSERT_TRUE(waehleImMenue(schreibtisch, *lauf, symbol, Menueeintrag::einstellungen));
    ASSERT_TRUE(
        lauf->warteBis([&] { return (fenster = fensterMitTitel(schreibtisch, titel)).has_value(); }, 30s))
        << lauf->ausgabe().toStdString();

    ASSERT_EQ(schreibtisch.xdotool({QStringLiteral("windowminimize"), QString::number(*fenster)}), 0);
    ASSERT_TRUE(lauf->warteBis([&] { return !sichtbar(schreibtisch, *fenster); }, test::grosszuegig(30s)));
    ASSERT_TRUE(waehleImMenue(schreibtisch, *lauf, symbol, Menueeintrag::einstellungen));
    EXPECT_TRUE(lauf->warteBis([&] { return sichtbar(schreibtisch, *fenster); }, 20s));
    EXPECT_FALSE(schreibtisch.eigenschaft(*fenster, QStringLiteral("_NET_WM_STATE"))
                     .contains(QStringLiteral("_NET_WM_STATE_HIDDEN")));
    bild(schreibtisch, QStringLiteral("bedienung-einstellungen-zurueck"));
    EXPECT_TRUE(lauf->beende(SIGTERM)) << lauf->ausgabe().toStdString();
}

// The keys the icon's menu names next to its entries act while the menu is open, as in the panel: Ctrl+,
// opens the settings, Ctrl+Q ends the program.
TEST_F(X11Bedienung, TastenDesMenuesWirkenImOffenenMenue) {
    ASSERT_TRUE(starte(panelUmgebung(schreibtisch))) << lauf->ausgabe().toStdString();
    const QString titel = t(QStringLiteral("Zorvik-Einstellungen"));
    ASSERT_TRUE(drueckeImMenue(schreibtisch, *lauf, symbol, {QStringLiteral("ctrl+comma")},
                               QStringLiteral("menue-vor-strg-komma")))
        << lauf->ausgabe().toStdString();
    EXPECT_TRUE(lauf->warteBis([&] { return fensterMitTitel(schreibtisch, titel).has_value(); }, 30s))
        << lauf->ausgabe().toStdString();
    ASSERT_TRUE(drueckeImMenue(schreibtisch, *lauf, symbol, {QStringLiteral("ctrl+q")}))
        << lauf->ausgabe().toStdString();
    EXPECT_EQ(lauf->ende(unterSanitizern ? 90s : 30s), std::optional<int>(0))
        << lauf->ausgabe().toStdString();
}

// The icon on a light and on a dark bar: its drawn pixels stand out from the bar by 4.5:1 at least.
TEST(X11Leistensymbol, HebtSichVonHellerUndDunklerLeisteAb) {
    for (const QColor leiste : {QColor(0x2b, 0x2b, 0x2b), QColor(0xee, 0xee, 0xee)}) {
        Testordner ordner;
        Testschreibtisch schreibtisch(mitLeiste(leiste));
        Zorviklauf lauf(panelUmgebung(schreibtisch));
        const auto symbol = leistensymbol(schreibtisch, lauf);
        ASSERT_TRUE(symbol) << lauf.ausgabe().toStdString();
        // The colour of the icon: the pixel inside it that differs most from the bar.
        QColor gemalt;
        const bool abgehoben = lauf.warteBis(
            [&] {
                const QImage bild = schreibtisch.bildschirm().copy(*symbol);
                double bester = 1;
                for (int y = 0; y < bild.height(); ++y)
                    for (int x = 0; x < bild.width(); ++x)
                        if (const double k = kontrastverhaeltnis(bild.pixelColor(x, y), leiste); k > bester) {
                            bester = k;
                            gemalt = bild.pixelColor(x, y);
                        }
                return bester >= 4.5;
            },
            20s);
        const QString name = QStringLiteral("leistensymbol-%1").arg(leiste.lightness() > 128 ? "hell" : "dunkel");
        const QRect ausschnitt = symbol->adjusted(-60, -8, 60, 8);
        const QString ordnerName = QCoreApplication::applicationDirPath() + QStringLiteral("/panel-bilder");
        QDir().mkpath(ordnerName);
        schreibtisch.bildschirm().copy(ausschnitt).scaled(ausschnitt.size() * 4).save(
            ordnerName + u'/' + name + QStringLiteral(".png"));
        EXPECT_TRUE(abgehoben) << leiste.name().toStdString() << " " << gemalt.name().toStdString();
        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
    }
}

} // namespace
} // namespace zorvik
