// The sound server layer against a real PulseAudio server of the test's own: devices, the default
// device, apps grouped from their streams, rules heard on the sinks' monitors, events on the main
// thread, a stopped server, and the undoing of rules a crash left behind.

#include "Shell/Aufraeumung.hpp"
#include "Kit/Symbole.hpp"
#include "Shell/Ablage.hpp"
#include "Ton/Pulse.hpp"
#include "Ton/Ton.hpp"

#include "Tonserver.hpp"
#include "../Kit/KitHilfe.hpp"
#include "Testordner.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <pulse/volume.h>

namespace zorvik {
namespace {

using test::Tonserver;

std::optional<Ausgabegeraet> geraet(Pulse& pulse, const QString& uid) {
    const auto lesung = PulseGeraete::ausgaben(pulse);
    if (!lesung)
        return std::nullopt;
    for (const auto& g : lesung->werte)
        if (g.uid == uid)
            return g;
    return std::nullopt;
}

std::optional<Tonquelle> quelle(Pulse& pulse, const QString& schluessel) {
    const auto lesung = PulseGeraete::apps(pulse, 0);
    if (!lesung)
        return std::nullopt;
    for (const auto& q : lesung->werte)
        if (q.schluessel == schluessel)
            return q;
    return std::nullopt;
}

class PulseTest : public ::testing::Test {
protected:
    Tonserver server;
    std::shared_ptr<Pulse> pulse = Pulse::verbinde();
};

TEST_F(PulseTest, ListsOutputDevicesWithVolumeAndFindsAndSetsTheDefault) {
    ASSERT_TRUE(pulse->verbunden());
    const auto eins = geraet(*pulse, QStringLiteral("eins"));
    const auto zwei = geraet(*pulse, QStringLiteral("zwei"));
    ASSERT_TRUE(eins && zwei);
    EXPECT_EQ(eins->name, QStringLiteral("Eins"));
    EXPECT_EQ(eins->symbol, QStringLiteral("waveform")); // a null sink is no hardware
    ASSERT_TRUE(eins->lautstaerke);
    EXPECT_FLOAT_EQ(*eins->lautstaerke, 1.0f);
    EXPECT_FALSE(eins->kanaeleAbweichend);

    EXPECT_EQ(PulseGeraete::standard(*pulse), eins->id);
    ASSERT_TRUE(PulseGeraete::setzeStandard(*pulse, zwei->id));
    EXPECT_EQ(PulseGeraete::standard(*pulse), zwei->id);
    EXPECT_EQ(server.pactl({QStringLiteral("get-default-sink")}).trimmed(), QStringLiteral("zwei"));

    // Out-of-range values are clamped; channels that differ read as their mean.
    EXPECT_EQ(PulseGeraete::setzeLautstaerke(*pulse, zwei->id, 1.7f), Lautstaerkesetzen::gesetzt);
    EXPECT_FLOAT_EQ(*geraet(*pulse, QStringLiteral("zwei"))->lautstaerke, 1.0f);
    EXPECT_EQ(PulseGeraete::setzeLautstaerke(*pulse, zwei->id, -0.3f), Lautstaerkesetzen::gesetzt);
    EXPECT_FLOAT_EQ(*geraet(*pulse, QStringLiteral("zwei"))->lautstaerke, 0.0f);
    server.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("zwei"), QStringLiteral("20%"),
                  QStringLiteral("60%")});
    const auto gemischt = geraet(*pulse, QStringLiteral("zwei"));
    EXPECT_NEAR(*gemischt->lautstaerke, 0.4f, 0.001f);
    EXPECT_TRUE(gemischt->kanaeleAbweichend);

    EXPECT_EQ(PulseGeraete::setzeLautstaerke(*pulse, 9999, 0.5f), Lautstaerkesetzen::abgelehnt);
    EXPECT_FALSE(PulseGeraete::setzeStandard(*pulse, 9999));
}

TEST_F(PulseTest, GroupsStreamsByAppAndLeavesOutTheExcludedProcess) {
    server.spiele(QStringLiteral("eins"),
                  {QStringLiteral("application.id=test.alpha"), QStringLiteral("application.name=Alpha")});
    server.spiele(QStringLiteral("zwei"),
                  {QStringLiteral("application.id=test.alpha"), QStringLiteral("application.name=Alpha")});
    QProcess* beta = server.spiele(QStringLiteral("eins"), {QStringLiteral("application.name=Beta")});

    const auto lesung = PulseGeraete::apps(*pulse, 0);
    ASSERT_TRUE(lesung);
    ASSERT_EQ(lesung->werte.size(), 2u);
    const Tonquelle& alpha = lesung->werte[0];
    EXPECT_EQ(alpha.schluessel, QStringLiteral("test.alpha"));
    EXPECT_EQ(alpha.name, QStringLiteral("Alpha"));
    EXPECT_EQ(alpha.prozesse.size(), 2u);
    // Without an application id the program's binary is the key.
    const QString programm =
        QFileInfo(QFileInfo(QStandardPaths::findExecutable(QStringLiteral("paplay"))).canonicalFilePath())
            .fileName();
    EXPECT_EQ(lesung->werte[1].schluessel, programm);
    EXPECT_EQ(lesung->werte[1].name, QStringLiteral("Beta"));
    EXPECT_EQ(lesung->werte[1].pid, std::int32_t(beta->processId()));

    const auto ohneBeta = PulseGeraete::apps(*pulse, std::int32_t(beta->processId()));
    ASSERT_TRUE(ohneBeta);
    ASSERT_EQ(ohneBeta->werte.size(), 1u);
    EXPECT_EQ(ohneBeta->werte[0].schluessel, QStringLiteral("test.alpha"));
}

TEST_F(PulseTest, RuleLowersMutesRoutesAndIsUndoneOnTeardown) {
    server.spiele(QStringLiteral("eins"), {QStringLiteral("application.id=test.alpha")});
    const double voll = server.pegel(QStringLiteral("eins"));
    ASSERT_NEAR(voll, Tonserver::sinuspegel, 0.03);

    const auto alpha = quelle(*pulse, QStringLiteral("test.alpha"));
    ASSERT_TRUE(alpha);
    test::Testordner ordner;
    auto buch = std::make_shared<Regelbuch>(QString::fromStdString((ordner / "regeln.json").string()));
    auto verstaerkung = std::make_shared<Verstaerkung>(0.4f);
    auto regel =
        std::make_unique<PulseAbgriff>(pulse, buch, alpha->prozesse, QStringLiteral("eins"), verstaerkung);
    EXPECT_TRUE(QFile::exists(buch->datei()));
    EXPECT_NEAR(server.pegel(QStringLiteral("eins")) / voll, 0.4, 0.03);

    verstaerkung->setze(0.0f);
    EXPECT_LT(server.pegel(QStringLiteral("eins")), 0.001);

    // Another device: a new rule on the same streams, the old one ended first.
    ASSERT_TRUE(regel->beende());
    verstaerkung = std::make_shared<Verstaerkung>(1.0f);
    regel =
        std::make_unique<PulseAbgriff>(pulse, buch, alpha->prozesse, QStringLiteral("zwei"), verstaerkung);
    EXPECT_NEAR(server.pegel(QStringLiteral("zwei")), voll, 0.03);
    EXPECT_LT(server.pegel(QStringLiteral("eins"), 300, 0), 0.001);

    verstaerkung->setze(0.4f);
    EXPECT_TRUE(regel->beende());
    const auto lesung = pulse->eingang(alpha->prozesse.front());
    ASSERT_TRUE(lesung.eingang);
    EXPECT_EQ(lesung.eingang->kanaele,
              std::vector<std::uint32_t>(lesung.eingang->kanaele.size(), PA_VOLUME_NORM));
    EXPECT_EQ(pulse->senke(lesung.eingang->senke)->name, QStringLiteral("eins"));
    EXPECT_NEAR(server.pegel(QStringLiteral("eins")), voll, 0.03);
    EXPECT_FALSE(QFile::exists(buch->datei()));
    // Ending twice does nothing more.
    EXPECT_TRUE(regel->beende());
}

TEST_F(PulseTest, RuleOnAMissingDeviceFailsAndLeavesTheStreamAsItWas) {
    server.spiele(QStringLiteral("eins"), {QStringLiteral("application.id=test.alpha")});
    const auto alpha = quelle(*pulse, QStringLiteral("test.alpha"));
    ASSERT_TRUE(alpha);
    auto verstaerkung = std::make_shared<Verstaerkung>(0.5f);
    try {
        PulseAbgriff regel(pulse, nullptr, alpha->prozesse, QStringLiteral("gibtsnicht"), verstaerkung);
        FAIL() << "a rule to a missing device";
    } catch (const Tonfehler& fehler) {
        EXPECT_EQ(fehler.text, QStringLiteral("Ausgabegerät nicht verbindbar"));
    }
    const auto lesung = pulse->eingang(alpha->prozesse.front());
    ASSERT_TRUE(lesung.eingang);
    EXPECT_EQ(pulse->senke(lesung.eingang->senke)->name, QStringLiteral("eins"));
    EXPECT_TRUE(Aufraeumung::geteilt().ausstehend().isEmpty());

    try {
        PulseAbgriff regel(pulse, nullptr, {4242}, QStringLiteral("eins"), verstaerkung);
        FAIL() << "a rule on a stream that does not exist";
    } catch (const Tonfehler& fehler) {
        EXPECT_EQ(fehler.text, QStringLiteral("Ton dieser App nicht abgreifbar"));
    }
}

TEST_F(PulseTest, EventsReachTheMainThreadAsTheyHappen) {
    int apps = 0;
    int geraete = 0;
    bool aufHauptfaden = true;
    const auto hauptfaden = QThread::currentThread();
    Abmeldung ab = pulse->melde(Pulse::Anlass::apps, 0, [&] {
        aufHauptfaden = aufHauptfaden && QThread::currentThread() == hauptfaden;
        ++apps;
    });
    Abmeldung abGeraete = pulse->melde(Pulse::Anlass::geraete, 0, [&] {
        aufHauptfaden = aufHauptfaden && QThread::currentThread() == hauptfaden;
        ++geraete;
    });
    const auto zwei = geraet(*pulse, QStringLiteral("zwei"));
    int lautstaerke = 0;
    Abmeldung abLaut = pulse->melde(Pulse::Anlass::lautstaerke, zwei->id, [&] { ++lautstaerke; });

    test::warteBis([] { return false; }, 200); // let the connection's own first event pass
    apps = geraete = lautstaerke = 0;
    server.spiele(QStringLiteral("eins"), {QStringLiteral("application.id=test.alpha")});
    EXPECT_TRUE(test::warteBis([&] { return apps > 0; }));
    server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("zwei")});
    EXPECT_TRUE(test::warteBis([&] { return geraete > 0; }));
    server.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("zwei"), QStringLiteral("50%")});
    EXPECT_TRUE(test::warteBis([&] { return lautstaerke > 0; }));
    EXPECT_TRUE(aufHauptfaden);

    // Removed listeners hear nothing more.
    EXPECT_TRUE(ab());
    EXPECT_TRUE(abLaut());
    const int vorher = apps;
    server.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("zwei"), QStringLiteral("40%")});
    server.spiele(QStringLiteral("eins"), {QStringLiteral("application.id=test.beta")});
    test::warteBis([] { return false; }, 300);
    EXPECT_EQ(apps, vorher);
    EXPECT_TRUE(abGeraete());
}

TEST_F(PulseTest, StoppedServerReadsAsNotReadableAndIsFoundAgainWhenBack) {
    server.spiele(QStringLiteral("eins"), {QStringLiteral("application.id=test.alpha")});
    test::Testordner ordner;
    auto einstellungen = std::make_shared<Einstellungen>(QString::fromStdString((ordner / "e").string()));
    Aufraeumung aufraeumung;
    Ton ton(Tonsystem::system(pulse, nullptr), einstellungen, true, aufraeumung);
    ASSERT_EQ(ton.geraete().size(), 2u);
    ASSERT_EQ(ton.apps().size(), 1u);

    server.stoppe();
    const QString nichtLesbar = QStringLiteral("Geräteliste nicht lesbar");
    EXPECT_TRUE(test::warteBis([&] { return ton.geraeteFehler().contains(nichtLesbar); }));
    EXPECT_FALSE(pulse->verbunden());
    EXPECT_FALSE(PulseGeraete::ausgaben(*pulse));
    EXPECT_FALSE(PulseGeraete::apps(*pulse, 0));
    EXPECT_FALSE(PulseGeraete::standard(*pulse));
    EXPECT_EQ(PulseGeraete::setzeLautstaerke(*pulse, 0, 0.5f), Lautstaerkesetzen::abgelehnt);
    // What was known stays on screen, with the reason beside it.
    EXPECT_EQ(ton.appsHinweis(), QStringLiteral("Apps mit Ton nicht lesbar"));
    EXPECT_EQ(ton.geraete().size(), 2u);
    EXPECT_EQ(ton.apps().size(), 1u);

    // Back again: found without anyone asking, and the model reads it afresh.
    server.starte();
    EXPECT_TRUE(test::warteBis([&] { return ton.geraeteFehler().isEmpty() && !ton.appsFehler(); }, 10000));
    EXPECT_TRUE(pulse->verbunden());
    EXPECT_EQ(ton.geraete().size(), 2u);
    EXPECT_EQ(ton.appsHinweis(), QStringLiteral("Keine App spielt gerade Ton"));
}

TEST_F(PulseTest, RulesACrashLeftBehindAreUndoneAtTheNextStart) {
    server.spiele(QStringLiteral("eins"), {QStringLiteral("application.id=test.alpha")});
    const double voll = server.pegel(QStringLiteral("eins"));
    const auto alpha = quelle(*pulse, QStringLiteral("test.alpha"));
    ASSERT_TRUE(alpha);
    test::Testordner ordner;
    const QString datei = QString::fromStdString((ordner / "regeln.json").string());

    // A process that puts a rule in place and dies without undoing it.
    QProcess opfer;
    opfer.start(
        QString::fromStdString(test::testprogramm("ton_opfer").string()),
        {datei, QString::number(alpha->prozesse.front()), QStringLiteral("zwei"), QStringLiteral("0.4")});
    ASSERT_TRUE(opfer.waitForFinished(10000));
    ASSERT_EQ(opfer.exitCode(), 0) << opfer.readAllStandardError().toStdString();
    EXPECT_NEAR(server.pegel(QStringLiteral("zwei")) / voll, 0.4, 0.03);

    Regelbuch buch(datei);
    EXPECT_TRUE(buch.stelleWiederHer(*pulse));
    EXPECT_NEAR(server.pegel(QStringLiteral("eins")), voll, 0.03);
    EXPECT_LT(server.pegel(QStringLiteral("zwei"), 300, 0), 0.001);
    EXPECT_FALSE(QFile::exists(datei));

    // A record whose stream index now belongs to another program is left alone and forgotten.
    ordner.schreibe("regeln.json",
                    QStringLiteral(R"({"r": [{"index": %1, "pid": 1, "programm": "anderes"}]})")
                        .arg(alpha->prozesse.front())
                        .toUtf8());
    server.pactl({QStringLiteral("set-sink-input-volume"), QString::number(alpha->prozesse.front()),
                  QStringLiteral("50%")});
    Regelbuch fremd(datei);
    EXPECT_TRUE(fremd.stelleWiederHer(*pulse));
    EXPECT_EQ(pulse->eingang(alpha->prozesse.front()).eingang->kanaele.front(), PA_VOLUME_NORM / 2);
    EXPECT_FALSE(QFile::exists(datei));
}

TEST_F(PulseTest, ModelCarriesChoicesOutOnTheServerAndSettles) {
    server.spiele(QStringLiteral("eins"), {QStringLiteral("application.id=test.alpha")});
    const double voll = server.pegel(QStringLiteral("eins"));
    test::Testordner ordner;
    auto einstellungen = std::make_shared<Einstellungen>(QString::fromStdString((ordner / "e").string()));
    auto buch = std::make_shared<Regelbuch>(QString::fromStdString((ordner / "regeln.json").string()));
    Aufraeumung aufraeumung;
    Ton ton(Tonsystem::system(pulse, buch), einstellungen, true, aufraeumung);
    ASSERT_EQ(ton.apps().size(), 1u);

    ton.setzeWert(QStringLiteral("test.alpha"), 40);
    EXPECT_FALSE(ton.apps()[0].fehler);
    EXPECT_NEAR(server.pegel(QStringLiteral("eins")) / voll, 0.4, 0.03);
    // The server's events about our own changes lead to no further changes.
    test::warteBis([] { return false; }, 500);
    int aenderungen = 0;
    QObject::connect(&ton, &Ton::geaendert, [&] { ++aenderungen; });
    test::warteBis([] { return false; }, 1000);
    EXPECT_EQ(aenderungen, 0);

    // A new default device: the app that follows the default goes with it.
    const auto zwei = geraet(*pulse, QStringLiteral("zwei"));
    ton.waehleStandard(zwei->id);
    EXPECT_EQ(ton.standard(), zwei->id);
    EXPECT_EQ(server.pactl({QStringLiteral("get-default-sink")}).trimmed(), QStringLiteral("zwei"));
    ASSERT_TRUE(test::warteBis([&] {
        const auto e = pulse->eingang(ton.apps()[0].quelle.prozesse.front()).eingang;
        return e && e->senke == zwei->id;
    }));
    EXPECT_NEAR(server.pegel(QStringLiteral("zwei")) / voll, 0.4, 0.03);

    ton.beende();
    EXPECT_NEAR(server.pegel(QStringLiteral("zwei")), voll, 0.03);
    EXPECT_FALSE(QFile::exists(buch->datei()));
}

TEST(Anwendung, WalksUpToThreeAncestorsRunningTheSameProgram) {
    // pid → (program, parent)
    const std::map<std::int32_t, std::pair<QString, std::int32_t>> baum{
        {10, {"browser", 9}}, {9, {"browser", 8}}, {8, {"browser", 7}},  {7, {"browser", 6}},
        {6, {"browser", 1}},  {20, {"helfer", 9}}, {30, {"spieler", 1}}, {40, {"spieler", 41}}};
    const Prozessleser lies = [&](std::int32_t pid) -> std::optional<std::pair<QString, std::int32_t>> {
        const auto it = baum.find(pid);
        if (it == baum.end())
            return std::nullopt;
        return it->second;
    };
    struct Fall {
        std::int32_t pid;
        std::optional<Anwendung> erwartet;
    };
    const std::vector<Fall> faelle{
        {10, Anwendung{7, "browser"}}, // three ancestors, not four
        {8, Anwendung{6, "browser"}},  // stops below pid 1
        {20, Anwendung{20, "helfer"}}, // another program above
        {30, Anwendung{30, "spieler"}},
        {40, Anwendung{40, "spieler"}}, // parent unreadable
        {50, std::nullopt},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(anwendungFuer(f.pid, lies), f.erwartet) << f.pid;

    const auto selbst = leseProzess(std::int32_t(QCoreApplication::applicationPid()));
    ASSERT_TRUE(selbst);
    EXPECT_EQ(selbst->first, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    EXPECT_EQ(selbst->second, std::int32_t(::getppid()));
}

TEST(Geraetesymbol, FollowsHowTheDeviceIsAttached) {
    struct Fall {
        QHash<QString, QString> eigenschaften;
        bool hardware;
        QString name;
        QString symbol;
    };
    const std::vector<Fall> faelle{
        {{{"device.bus", "pci"}, {"device.form_factor", "internal"}}, true, "alsa", "laptopcomputer"},
        {{{"device.bus", "bluetooth"}}, true, "bluez", "headphones"},
        {{{"device.api", "raop"}}, false, "raop_sink.x", "airplayaudio"},
        {{{"device.bus", "pci"}, {"device.profile.name", "hdmi-stereo"}}, true, "alsa", "tv"},
        {{{"device.bus", "pci"}, {"zorvik.port", "DisplayPort-1"}}, true, "alsa", "tv"},
        {{{"device.bus", "usb"}}, true, "usb", "cable.connector"},
        {{{"device.class", "abstract"}}, false, "null", "waveform"},
        {{}, false, "combined", "waveform"},
        {{{"device.class", "sound"}}, true, "other", "hifispeaker"},
    };
    for (const Fall& f : faelle) {
        PulseSenke s;
        s.eigenschaften = f.eigenschaften;
        s.hardware = f.hardware;
        s.name = f.name;
        EXPECT_EQ(PulseGeraete::symbolFuer(s), f.symbol) << f.name.toStdString();
        EXPECT_TRUE(Symbole::vorhanden(f.symbol)) << f.symbol.toStdString();
    }
    // The tab's own symbols ship too.
    for (const char* name :
         {"checkmark", "app", "hifispeaker", "speaker.wave.2", "speaker.fill", "speaker.slash.fill"})
        EXPECT_TRUE(Symbole::vorhanden(QString::fromLatin1(name))) << name;
}

} // namespace
} // namespace zorvik
