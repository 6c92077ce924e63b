// The real program's Ton tab on a test desktop while three apps' streams (one lowered, one muted) end and
// start again every two seconds and a new app starts, with the pointer resting on one row: the panel keeps
// its place and size, every row its place (an ended app's row stays, dimmed, never a blank gap), the tooltip
// over the resting button stays as it is, and a focused slider takes five notches as five steps. Once the
// pointer leaves, the tab shows the apps as they are.

#include "Shell/Sprache.hpp"
#include "Ton/Pulse.hpp"

#include "../Kit/KitHilfe.hpp"
#include "../X11Panel/Leistenmenue.hpp"
#include "../X11Panel/Panelhilfe.hpp"
#include "Tonbuehne.hpp"
#include "Frist.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <pulse/volume.h>

#include <cmath>
#include <csignal>
#include <map>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

// An app whose stream ends and starts again every two seconds once the file `los` exists: half a second
// gone, one and a half playing, begun `versatz` seconds after `los`.
constexpr auto wechselSkript = R"(
id=$1 name=$2 versatz=$3 los=$4
spiele() { paplay --raw "--property=application.id=$id" "--property=application.name=$name" /dev/zero & p=$!; }
trap 'kill $p; exit 0' TERM
spiele
while [ ! -e "$los" ]; do sleep 0.05; done
sleep "$versatz"
while :; do kill $p; wait $p; sleep 0.5; spiele; sleep 1.5; done
)";

// A row's mute button by its name: "Wecker" is muted from the start.
QString stumm(const QString& app) {
    return app == QStringLiteral("Wecker") ? t(QStringLiteral("%@ Ton an"), {app})
                                           : t(QStringLiteral("%@ stumm"), {app});
}

// Where pixels differ from the card's surface: the ink of a row's name, its symbol and buttons; what
// lies under a tooltip counts as surface.
std::vector<bool> tinte(const QImage& bild, const QRect& bereich, QRgb flaeche,
                        const std::vector<QRect>& tipps) {
    std::vector<bool> maske;
    for (int y = bereich.top(); y <= bereich.bottom(); ++y)
        for (int x = bereich.left(); x <= bereich.right(); ++x) {
            const QRgb p = bild.pixel(x, y);
            const bool verdeckt =
                std::any_of(tipps.begin(), tipps.end(), [&](const QRect& r) { return r.contains(x, y); });
            maske.push_back(!verdeckt && std::abs(qRed(p) - qRed(flaeche)) +
                                                 std::abs(qGreen(p) - qGreen(flaeche)) +
                                                 std::abs(qBlue(p) - qBlue(flaeche)) >
                                             40);
        }
    return maske;
}

struct X11TonHalt : testing::TestWithParam<bool>, Tonbuehne {
    const QString los = pfadText(ordner / "los");
    std::vector<std::unique_ptr<QProcess>> wechsler;

    ~X11TonHalt() override {
        for (auto& w : wechsler) {
            w->terminate();
            w->waitForFinished(int(grosszuegig(10s).count()));
        }
    }

    // Starts an app; it keeps playing unless `los` is given.
    void wechsle(const QString& id, const QString& name, double versatz, const QString& los = {}) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QString::fromUtf8(wechselSkript), QStringLiteral("wechsel"),
                  QStringLiteral("test.") + id, name, QString::number(versatz),
                  los.isEmpty() ? pfadText(ordner / "nie") : los});
        ASSERT_TRUE(p->waitForStarted());
        wechsler.push_back(std::move(p));
    }
    std::vector<QRect> tipps(qint64 pid) const { return tooltipsVon(schreibtisch, pid); }
};

TEST_P(X11TonHalt, RowsTooltipsAndPanelHoldStillUnderThePointer) {
    const bool dunkel = GetParam();
    const QString art = dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell");
    ASSERT_TRUE(warteBis([&] { return pulse->verbunden(); }));
    // "Ansage" sorts above the resting row: a row of it that went or came would move the one under the
    // pointer.
    wechsle(QStringLiteral("musik"), QStringLiteral("Musik"), 0);
    const QStringList wechselnde{QStringLiteral("Ansage"), QStringLiteral("Radio"), QStringLiteral("Wecker")};
    for (int i = 0; i < wechselnde.size(); ++i)
        wechsle(wechselnde[i].toLower(), wechselnde[i], 0.7 * i, los);
    ASSERT_TRUE(warteBis([&] { return lautstaerken().size() == 4; }));

    // As a user left them: one changing app lowered to 79 %, one muted; rules follow their streams.
    QProcessEnvironment umgebung = panelUmgebung(schreibtisch);
    const auto wahl = [](int wert, bool stumm) {
        return QVariantMap{{QStringLiteral("wert"), wert}, {QStringLiteral("stumm"), stumm}};
    };
    setzeVorDemStart(umgebung, {{QStringLiteral("erscheinungsbild"), art},
                                {QStringLiteral("tonJeApp"),
                                 QVariantMap{{QStringLiteral("test.radio"), wahl(79, false)},
                                             {QStringLiteral("test.wecker"), wahl(100, true)}}}});
    Zorviklauf lauf(umgebung);
    const auto symbol = leistensymbol(schreibtisch, lauf);
    ASSERT_TRUE(symbol) << lauf.ausgabe().toStdString();
    klick(schreibtisch, symbol->center());
    ASSERT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }, grosszuegig(30s)))
        << lauf.ausgabe().toStdString();
    const auto reiter = panelknopf(lauf, schreibtisch, t(reiterName(Reiter::ton)));
    ASSERT_TRUE(reiter) << lauf.ausgabe().toStdString();
    const qsizetype ab = lauf.ausgabe().size();
    klick(schreibtisch, *reiter);
    std::map<QString, QPoint> knoepfe;
    for (const QString& app : wechselnde + QStringList{QStringLiteral("Musik")}) {
        const auto ort = panelknopf(lauf, schreibtisch, stumm(app), ab);
        ASSERT_TRUE(ort) << app.toStdString() << lauf.ausgabe().mid(ab).toStdString();
        knoepfe[app] = *ort;
    }
    const auto fenster = panelfenster(schreibtisch, lauf.pid());
    ASSERT_TRUE(fenster);

    // The pointer comes to rest on Musik's mute button, as a mouse moves; its tooltip shows.
    const QPoint ruht = knoepfe[QStringLiteral("Musik")];
    schreibtisch.zeiger(ruht + QPoint(-60, -4));
    schreibtisch.zeiger(ruht);
    std::vector<QRect> tipp;
    ASSERT_TRUE(lauf.warteBis([&] { return (tipp = tipps(lauf.pid())).size() == 1; }, grosszuegig(30s)))
        << "the mute button's tooltip";
    const QRect panel = schreibtisch.lage(*fenster);
    const QImage vorher = schreibtisch.bildschirm();
    bild(schreibtisch, QStringLiteral("ton-halt-vorher-") + art);

    // Each row's band from the list's left edge to its mute button; the card's surface right of it.
    const auto band = [&](const QString& app) {
        const QPoint k = knoepfe[app];
        return QRect(QPoint(panel.left() + 16, k.y() - 12), QPoint(k.x() + 11, k.y() + 11));
    };
    const QRgb flaeche = vorher.pixel(ruht + QPoint(16, 0));
    int proben = 0;
    int gedimmt = 0;
    // Every row in its place as it was or dimmed, the panel in its place and size, no other tooltip.
    const auto vergleiche = [&](bool musikWieVorher) {
        const QImage jetzt = schreibtisch.bildschirm();
        const std::vector<QRect> tippJetzt = tipps(lauf.pid());
        ++proben;
        SCOPED_TRACE(proben);
        EXPECT_EQ(schreibtisch.lage(*fenster), panel) << "the panel keeps its place and size";
        for (const QRect& r : tippJetzt)
            EXPECT_EQ(r, tipp.front()) << "no tooltip but the one of the resting button";
        std::vector<QRect> verdeckt = tippJetzt;
        verdeckt.push_back(tipp.front());
        for (const auto& [app, k] : knoepfe) {
            const std::vector<bool> alt = tinte(vorher, band(app), flaeche, verdeckt);
            const std::vector<bool> neu = tinte(jetzt, band(app), flaeche, verdeckt);
            std::size_t gleich = 0;
            std::size_t zuviel = 0;
            std::size_t tinteAlt = 0;
            for (std::size_t i = 0; i < neu.size(); ++i) {
                tinteAlt += alt[i];
                gleich += alt[i] && neu[i];
                zuviel += neu[i] && !alt[i];
            }
            // The row as it was, or dimmed: its ink where it was, fainter; nothing else there.
            EXPECT_EQ(zuviel, 0u) << app.toStdString() << ": something else is drawn in the row's place";
            EXPECT_GT(gleich * 2, tinteAlt) << app.toStdString() << ": the row's place is blank";
            if (app == QStringLiteral("Musik")) {
                if (musikWieVorher) {
                    EXPECT_EQ(neu, alt) << "the resting row is drawn as it was";
                }
            } else if (neu != alt && gleich * 2 > tinteAlt && zuviel == 0 && gedimmt++ == 0) {
                jetzt.save(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/panel-bilder/x11-ton-halt-gedimmt-%1.png").arg(art));
            }
        }
    };

    // The apps change: three end and start again every two seconds, a new one sorted above all starts.
    QFile(los).open(QIODevice::WriteOnly);
    wechsle(QStringLiteral("anruf"), QStringLiteral("Anruf"), 0);
    ASSERT_TRUE(
        lauf.warteBis([&] { return lautstaerken().count(QStringLiteral("Anruf")); }, grosszuegig(30s)));
    QElapsedTimer dauer;
    dauer.start();
    // A scene of five cycles, looked at as often as the desktop lets the test take a picture, until an
    // ended app's row was seen.
    while ((dauer.elapsed() < 10000 || proben < 3 || gedimmt == 0) &&
           dauer.elapsed() < grosszuegig(120s).count())
        vergleiche(true);
    EXPECT_GT(gedimmt, 0) << "an ended app's row was seen dimmed in its place";
    bild(schreibtisch, QStringLiteral("ton-halt-waehrend-") + art);

    // Five notches in one gesture on a focused slider, still with the apps changing: five steps.
    const QString musik = QStringLiteral("Musik");
    const QPoint regler = ruht + QPoint(-120, 27);
    klick(schreibtisch, regler);
    ASSERT_TRUE(lauf.warteBis([&] { return lautstaerken()[musik] < PA_VOLUME_NORM; }, grosszuegig(20s)))
        << lauf.ausgabe().mid(ab).toStdString();
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("End")});
    ASSERT_TRUE(lauf.warteBis([&] { return lautstaerken()[musik] == PA_VOLUME_NORM; }, grosszuegig(20s)))
        << "End sets the focused slider to full";
    schreibtisch.xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("5"),
                          QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("5")});
    const auto pegel = [&] { return pa_sw_volume_to_linear(lautstaerken()[musik]); };
    EXPECT_TRUE(lauf.warteBis([&] { return std::abs(pegel() - 0.75) < 0.01; }, grosszuegig(10s)))
        << musik.toStdString() << " at " << pegel();
    lauf.warteBis([] { return false; }, 700ms);
    EXPECT_NEAR(pegel(), 0.75, 0.01) << "no notch more, none less";
    const auto danebenGezielt = lautstaerken();
    const auto ansage = danebenGezielt.find(QStringLiteral("Ansage"));
    EXPECT_TRUE(ansage == danebenGezielt.end() || ansage->second == PA_VOLUME_NORM) << "not aimed at";

    // The changing apps end for good; their rows stay while the pointer is over the tab.
    for (std::size_t i = 1; i <= std::size_t(wechselnde.size()); ++i) {
        wechsler[i]->terminate();
        EXPECT_TRUE(wechsler[i]->waitForFinished(int(grosszuegig(30s).count())));
    }
    ASSERT_TRUE(lauf.warteBis([&] { return lautstaerken().size() == 2; }, grosszuegig(30s)));
    lauf.warteBis([] { return false; }, 700ms);
    vergleiche(false);
    bild(schreibtisch, QStringLiteral("ton-halt-beendet-") + art);

    // The pointer leaves: the new app's row comes, above Musik, the ended apps' rows go, no tooltip stays.
    const qsizetype vorDemGehen = lauf.ausgabe().size();
    schreibtisch.zeiger(QPoint(5, 5));
    const auto anruf = panelknopf(lauf, schreibtisch, stumm(QStringLiteral("Anruf")), vorDemGehen);
    ASSERT_TRUE(anruf) << lauf.ausgabe().mid(vorDemGehen).toStdString();
    const QString danach = lauf.ausgabe().mid(lauf.ausgabe().lastIndexOf(QStringLiteral("Fenster bei")));
    const auto musikDanach = knopfOrt(danach, stumm(musik));
    ASSERT_TRUE(musikDanach) << danach.toStdString();
    EXPECT_LT(anruf->y(), musikDanach->y());
    for (const QString& app : wechselnde)
        EXPECT_FALSE(knopfOrt(danach, stumm(app))) << app.toStdString() << danach.toStdString();
    EXPECT_NE(schreibtisch.lage(*fenster), panel);
    EXPECT_TRUE(lauf.warteBis([&] { return tipps(lauf.pid()).empty(); }, grosszuegig(10s)));
    bild(schreibtisch, QStringLiteral("ton-halt-danach-") + art);
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ton, X11TonHalt, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dunkel" : "Hell"; });

} // namespace
} // namespace zorvik
