// The real program with a remembered choice for two apps (one lowered to 79 %, one muted) against a real
// PulseAudio: every start applies both rules, also right after a run that was killed with its rules in
// place, and an app that starts shortly after the program gets its rule too; each rule applied is in the
// log. Then the tooltip of an app's button under the resting pointer goes when that app ends.

#include "Shell/Sprache.hpp"
#include "Tausch/Tausch.hpp"
#include "Shell/Beenden.hpp"
#include "Ton/Pulse.hpp"

#include "../Kit/KitHilfe.hpp"
#include "../X11Panel/Leistenmenue.hpp"
#include "../X11Panel/Panelhilfe.hpp"
#include "Frist.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Tonbuehne.hpp"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <pulse/volume.h>

#include <csignal>
#include <map>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

const QString radio = QStringLiteral("Radio");
const QString wecker = QStringLiteral("Wecker");

struct X11TonStart : testing::Test, Tonbuehne {
    const QString regeln = pfadText(Journal::standardOrt(bundleKennung()).parent_path() / "ton-regeln.json");
    std::vector<std::unique_ptr<QProcess>> spieler;

    ~X11TonStart() override {
        for (auto& p : spieler) {
            p->kill();
            p->waitForFinished();
        }
    }

    // An app that plays until the test ends; returns once the connection lists it.
    QProcess* spiele(const QString& name) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral("paplay"),
                 {QStringLiteral("--raw"),
                  QStringLiteral("--property=application.id=test.%1").arg(name.toLower()),
                  QStringLiteral("--property=application.name=%1").arg(name), QStringLiteral("/dev/zero")});
        EXPECT_TRUE(p->waitForStarted());
        EXPECT_TRUE(warteBis([&] { return lautstaerken().count(name); }));
        spieler.push_back(std::move(p));
        return spieler.back().get();
    }
    QProcessEnvironment umgebung(const QString& art = QStringLiteral("hell")) const {
        QProcessEnvironment u = panelUmgebung(schreibtisch);
        const auto wahl = [](int wert, bool stumm) {
            return QVariantMap{{QStringLiteral("wert"), wert}, {QStringLiteral("stumm"), stumm}};
        };
        setzeVorDemStart(
            u, {{QStringLiteral("erscheinungsbild"), art},
                {QStringLiteral("tonJeApp"), QVariantMap{{QStringLiteral("test.radio"), wahl(79, false)},
                                                         {QStringLiteral("test.wecker"), wahl(100, true)}}}});
        return u;
    }
    // Each app's stream volume as the server itself lists it (the connection's copy may lag behind).
    std::map<QString, std::uint32_t> amServer() const {
        std::map<QString, std::uint32_t> werte;
        const QString liste = server.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
        static const QRegularExpression volumen(QStringLiteral("\\n\\s*[^\\n:]+: [\\w-]+: +(\\d+) / "));
        static const QRegularExpression name(QStringLiteral("application.name = \"([^\"]*)\""));
        for (const QString& block : liste.split(QStringLiteral("Sink Input #"), Qt::SkipEmptyParts)) {
            const auto v = volumen.match(block);
            const auto n = name.match(block);
            if (v.hasMatch() && n.hasMatch())
                werte[n.captured(1)] = v.captured(1).toUInt();
        }
        return werte;
    }
    bool regelnAngewandt() const {
        const auto werte = amServer();
        return werte.count(radio) && werte.count(wecker) &&
               werte.at(radio) == pa_sw_volume_from_linear(0.79) && werte.at(wecker) == 0;
    }
    QStringList regelnImBuch() const {
        QFile f(regeln);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object().keys();
    }
};

// Starts with both apps playing, each run ended by SIGTERM or killed with its rules in place (the next
// start undoes them before its own), and starts with one app coming up to two seconds after the program.
TEST_F(X11TonStart, EveryStartAppliesEveryRule) {
    ASSERT_TRUE(warteBis([&] { return pulse->verbunden(); }));
    spiele(radio);
    QProcess* weckerSpieler = spiele(wecker);
    // The log says what was applied when journald does not take it.
    const bool imLog = !QFile::exists(QStringLiteral("/run/systemd/journal/socket"));
    const auto angewandt = [&](const Zorviklauf& lauf) {
        return !imLog || (lauf.ausgabe().contains(QStringLiteral("Tonregel angewandt: ") + radio) &&
                          lauf.ausgabe().contains(QStringLiteral("Tonregel angewandt: ") + wecker));
    };
    QStringList liegengelassen;
    for (int start = 0; start < 6; ++start) {
        SCOPED_TRACE(start);
        Zorviklauf lauf(umgebung());
        // Once the killed run's rules are undone, the state the server shows is this run's.
        ASSERT_TRUE(lauf.warteBis(
            [&] {
                const QStringList jetzt = regelnImBuch();
                return std::none_of(liegengelassen.begin(), liegengelassen.end(),
                                    [&](const QString& k) { return jetzt.contains(k); }) &&
                       regelnAngewandt() && angewandt(lauf);
            },
            grosszuegig(30s)))
            << lauf.ausgabe().toStdString();
        if (start % 2) {
            liegengelassen = regelnImBuch();
            ::kill(pid_t(lauf.pid()), SIGKILL);
            lauf.ende(grosszuegig(10s));
            ASSERT_FALSE(liegengelassen.isEmpty());
        } else {
            liegengelassen.clear();
            ASSERT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
            ASSERT_TRUE(warteBis([&] {
                auto werte = amServer();
                return werte[radio] == PA_VOLUME_NORM && werte[wecker] == PA_VOLUME_NORM;
            }));
        }
    }
    // The book of the last killed run is undone by the next start; this one ends cleanly.
    for (const int versatz : {0, 1000, 2000}) {
        SCOPED_TRACE(versatz);
        server.beende(weckerSpieler);
        spieler.pop_back();
        Zorviklauf lauf(umgebung());
        lauf.warteBis([] { return false; }, std::chrono::milliseconds(versatz));
        weckerSpieler = spiele(wecker);
        EXPECT_TRUE(lauf.warteBis([&] { return regelnAngewandt() && angewandt(lauf); }, grosszuegig(30s)))
            << lauf.ausgabe().toStdString();
        ASSERT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
    }
}

// The X server goes while the quit waits in its sound step: the program ends as the display's loss asks,
// and still gives both apps their own level and mute back, on a connection of its own, before it is gone.
TEST_F(X11TonStart, AnXLossDuringTheQuitsSoundStepStillGivesEveryAppBack) {
    ASSERT_TRUE(warteBis([&] { return pulse->verbunden(); }));
    spiele(radio);
    spiele(wecker);
    QProcessEnvironment u = umgebung();
    u.insert(QStringLiteral("ZORVIK_HALTE_TONSCHRITT"), QStringLiteral("1"));
    Zorviklauf lauf(u);
    ASSERT_TRUE(lauf.warteBis([&] { return regelnAngewandt(); }, grosszuegig(30s)))
        << lauf.ausgabe().toStdString();

    ::kill(pid_t(lauf.pid()), SIGTERM);
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Tonschritt gehalten"), grosszuegig(30s)))
        << lauf.ausgabe().toStdString();
    schreibtisch.toeteX();
    const auto code = lauf.ende(grosszuegig(30s));
    ASSERT_TRUE(code) << lauf.ausgabe().toStdString();
    EXPECT_EQ(*code, 1) << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.ausgabe().contains(QString::fromUtf8(fremdesEnde))) << lauf.ausgabe().toStdString();

    const auto frei = [&] {
        const QJsonArray eingaenge = server.liste(QStringLiteral("sink-inputs"));
        int zurueck = 0;
        for (const QJsonValue& e : eingaenge)
            if (!e[QStringLiteral("mute")].toBool())
                ++zurueck;
        const auto werte = amServer();
        return zurueck == 2 && werte.count(radio) && werte.count(wecker) &&
               werte.at(radio) == PA_VOLUME_NORM && werte.at(wecker) == PA_VOLUME_NORM;
    };
    // Nothing of the program is left to give it back later.
    EXPECT_TRUE(warteBis(frei))
        << server.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).toStdString();
    schreibtisch.starteXNeu();
}

// The pointer rests on the mute button of an app that ends: the row stays, dimmed, and its tooltip goes
// with the app, no later than the row shows dimmed.
struct X11TonTipp : testing::WithParamInterface<bool>, X11TonStart {
    std::vector<QRect> tipps(qint64 pid) const { return tooltipsVon(schreibtisch, pid); }
};

TEST_P(X11TonTipp, TheTooltipOfAnEndedAppGoesWithIt) {
    const QString art = GetParam() ? QStringLiteral("dunkel") : QStringLiteral("hell");
    ASSERT_TRUE(warteBis([&] { return pulse->verbunden(); }));
    QProcess* radioSpieler = spiele(radio);
    spiele(QStringLiteral("Musik"));
    Zorviklauf lauf(umgebung(art));
    const auto symbol = leistensymbol(schreibtisch, lauf);
    ASSERT_TRUE(symbol) << lauf.ausgabe().toStdString();
    klick(schreibtisch, symbol->center());
    ASSERT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }, grosszuegig(30s)))
        << lauf.ausgabe().toStdString();
    const auto reiter = panelknopf(lauf, schreibtisch, t(reiterName(Reiter::ton)));
    ASSERT_TRUE(reiter) << lauf.ausgabe().toStdString();
    const qsizetype ab = lauf.ausgabe().size();
    klick(schreibtisch, *reiter);
    const auto knopf = panelknopf(lauf, schreibtisch, t(QStringLiteral("%@ stumm"), {radio}), ab);
    ASSERT_TRUE(knopf) << lauf.ausgabe().mid(ab).toStdString();
    ASSERT_TRUE(
        lauf.warteBis([&] { return amServer()[radio] == pa_sw_volume_from_linear(0.79); }, grosszuegig(30s)));

    schreibtisch.zeiger(*knopf + QPoint(-60, -4));
    schreibtisch.zeiger(*knopf);
    ASSERT_TRUE(lauf.warteBis([&] { return tipps(lauf.pid()).size() == 1; }, grosszuegig(30s)))
        << "the mute button's tooltip";
    bild(schreibtisch, QStringLiteral("ton-tipp-vorher-") + art);
    const QImage vorher = schreibtisch.bildschirm();
    // The row's symbol and name, left of its buttons: drawn fainter once the app has ended.
    const auto fenster = panelfenster(schreibtisch, lauf.pid());
    ASSERT_TRUE(fenster);
    const QRect panel = schreibtisch.lage(*fenster);
    const QRect name(QPoint(panel.left() + 16, knopf->y() - 8), QPoint(knopf->x() - 40, knopf->y() + 8));
    const auto gedimmt = [&](const QImage& jetzt) { return jetzt.copy(name) != vorher.copy(name); };

    server.beende(radioSpieler);
    std::size_t tippDabei = 0;
    bool gesehen = false;
    ASSERT_TRUE(lauf.warteBis(
        [&] {
            const QImage jetzt = schreibtisch.bildschirm();
            // Looked at after the picture: a tooltip gone by then was gone when the row showed dimmed.
            const std::size_t anzahl = tipps(lauf.pid()).size();
            if (!gedimmt(jetzt))
                return false;
            gesehen = true;
            tippDabei = anzahl;
            return true;
        },
        grosszuegig(30s)));
    EXPECT_TRUE(gesehen);
    EXPECT_EQ(tippDabei, 0u) << "the ended app's tooltip is in sight over its dimmed row";
    bild(schreibtisch, QStringLiteral("ton-tipp-danach-") + art);
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ton, X11TonTipp, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dunkel" : "Hell"; });

} // namespace
} // namespace zorvik
