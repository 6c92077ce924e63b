// The sound server layer against a real PulseAudio server of the test's own: devices, the default
// device, apps grouped from their streams, rules heard on the sinks' monitors, events on the main
// thread, a stopped server, and the undoing of rules a crash left behind.

#include "Shell/Aufraeumung.hpp"
#include "Frist.hpp"
#include "Kit/Symbole.hpp"
#include "Shell/Sperrordnung.hpp"
#include "Shell/Ablage.hpp"
#include "Ton/PulseAbgriff.hpp"
#include "Ton/PulseGeraete.hpp"
#include "Ton/Ton.hpp"

#include "Tonserver.hpp"
#include "../Kit/KitHilfe.hpp"
#include "Testordner.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <set>
#include <thread>
#include <tuple>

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
    void SetUp() override {
        ASSERT_TRUE(test::warteBis([&] { return pulse->verbunden(); }));
    }

    // The app once the connection's copy lists it with `anzahl` streams.
    std::optional<Tonquelle> warteAuf(const QString& schluessel, std::size_t anzahl = 1) {
        std::optional<Tonquelle> q;
        test::warteBis([&] {
            q = quelle(*pulse, schluessel);
            return q && q->prozesse.size() == anzahl;
        });
        return q;
    }
    // A stream's volume and device as the connection's copy has them.
    std::pair<std::vector<std::uint32_t>, QString> stand(std::uint32_t strom) {
        const auto e = pulse->eingang(strom).eingang;
        if (!e)
            return {};
        const auto s = pulse->senke(e->senke);
        return {e->kanaele, s ? s->name : QString()};
    }

    // HOME and XDG_* are set before the connection's loop thread runs: it reads the environment, and
    // setenv beside that is a race. Folders made later leave the environment alone.
    test::Testordner umgebung;
    Tonserver server{{QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("drei")}};
    std::shared_ptr<Pulse> pulse = Pulse::verbinde();
};

// Raw volume per channel, cut off as pactl's percentages are; the test sine is mono.
std::vector<std::uint32_t> roh(double anteil, std::size_t kanaele = 1) {
    return std::vector<std::uint32_t>(kanaele, std::uint32_t(anteil * PA_VOLUME_NORM));
}

TEST_F(PulseTest, ListsOutputDevicesWithVolumeAndFindsAndSetsTheDefault) {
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
    EXPECT_TRUE(test::warteBis([&] { return PulseGeraete::standard(*pulse) == zwei->id; }));
    EXPECT_EQ(server.pactl({QStringLiteral("get-default-sink")}).trimmed(), QStringLiteral("zwei"));

    // Out-of-range values are clamped; channels that differ read as their mean.
    const auto volumen = [&] { return *geraet(*pulse, QStringLiteral("zwei"))->lautstaerke; };
    EXPECT_EQ(PulseGeraete::setzeLautstaerke(*pulse, zwei->id, -0.3f), Lautstaerkesetzen::gesetzt);
    EXPECT_TRUE(test::warteBis([&] { return volumen() == 0.0f; }));
    EXPECT_EQ(PulseGeraete::setzeLautstaerke(*pulse, zwei->id, 1.7f), Lautstaerkesetzen::gesetzt);
    EXPECT_TRUE(test::warteBis([&] { return volumen() == 1.0f; }));
    server.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("zwei"), QStringLiteral("20%"),
                  QStringLiteral("60%")});
    ASSERT_TRUE(test::warteBis([&] { return geraet(*pulse, QStringLiteral("zwei"))->kanaeleAbweichend; }));
    EXPECT_NEAR(volumen(), 0.4f, 0.001f);

    EXPECT_EQ(PulseGeraete::setzeLautstaerke(*pulse, 9999, 0.5f), Lautstaerkesetzen::abgelehnt);
    EXPECT_FALSE(PulseGeraete::setzeStandard(*pulse, 9999));
}

TEST_F(PulseTest, GroupsStreamsByAppAndLeavesOutTheExcludedProcess) {
    server.spiele(QStringLiteral("eins"),
                  {QStringLiteral("application.id=test.alpha"), QStringLiteral("application.name=Alpha")});
    server.spiele(QStringLiteral("zwei"),
                  {QStringLiteral("application.id=test.alpha"), QStringLiteral("application.name=Alpha")});
    QProcess* beta = server.spiele(QStringLiteral("eins"), {QStringLiteral("application.name=Beta")});

    std::optional<Lesung<Tonquelle>> lesung;
    ASSERT_TRUE(test::warteBis([&] {
        lesung = PulseGeraete::apps(*pulse, 0);
        return lesung && lesung->werte.size() == 2 && lesung->werte[0].prozesse.size() == 2;
    }));
    const Tonquelle& alpha = lesung->werte[0];
    EXPECT_EQ(alpha.schluessel, QStringLiteral("test.alpha"));
    EXPECT_EQ(alpha.name, QStringLiteral("Alpha"));
    // Without an application id the app's name together with its program is the key.
    const QString programm =
        QFileInfo(QFileInfo(QStandardPaths::findExecutable(QStringLiteral("paplay"))).canonicalFilePath())
            .fileName();
    EXPECT_EQ(lesung->werte[1].schluessel, programm + QStringLiteral("/Beta"));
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

    const auto alpha = warteAuf(QStringLiteral("test.alpha"));
    ASSERT_TRUE(alpha);
    test::Testordner ordner(false);
    auto buch = std::make_shared<Regelbuch>(QString::fromStdString((ordner / "regeln.json").string()));
    auto verstaerkung = std::make_shared<Verstaerkung>(0.4f);
    auto regel = std::make_unique<PulseAbgriff>(pulse, buch, alpha->prozesse, QString(), verstaerkung);
    EXPECT_NEAR(server.pegel(QStringLiteral("eins")) / voll, 0.4, 0.03);
    // Written in the background, never on the sound loop.
    EXPECT_TRUE(test::warteBis([&] { return QFile::exists(buch->datei()); }));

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
    const std::uint32_t strom = alpha->prozesse.front();
    EXPECT_TRUE(test::warteBis([&] {
        return stand(strom) == std::make_pair(roh(1.0), QStringLiteral("eins"));
    })) << stand(strom).second.toStdString();
    EXPECT_NEAR(server.pegel(QStringLiteral("eins")), voll, 0.03);
    EXPECT_TRUE(test::warteBis([&] { return !QFile::exists(buch->datei()); }));
    // Ending twice does nothing more.
    EXPECT_TRUE(regel->beende());
}

// The user's own choice for an app: 60 % on "zwei", stored by the server for the app's next stream.
// A rule multiplies that volume and moves the stream only to a device of its own; ending it puts
// back the stream and the stored setting, also when the stream has ended meanwhile.
TEST_F(PulseTest, RuleScalesTheStreamsOwnVolumeAndPutsBackWhatTheUserHad) {
    const QStringList alpha{QStringLiteral("application.id=test.alpha")};
    const QString name = QStringLiteral("sink-input-by-application-id:test.alpha");
    const auto eigener = [&] {
        QProcess* spieler = server.spiele(QString(), alpha);
        const auto q = warteAuf(QStringLiteral("test.alpha"));
        return std::make_pair(spieler, q ? q->prozesse.front() : 0u);
    };
    const auto [ersterSpieler, erster] = eigener();
    server.pactl({QStringLiteral("move-sink-input"), QString::number(erster), QStringLiteral("zwei")});
    server.pactl({QStringLiteral("set-sink-input-volume"), QString::number(erster), QStringLiteral("60%")});
    const auto eigen = std::make_pair(roh(0.6), QStringLiteral("zwei"));
    ASSERT_TRUE(test::warteBis([&] {
        const auto e = pulse->eintraege();
        return stand(erster) == eigen && e && e->count(name) &&
               e->at(name).geraet == QStringLiteral("zwei") && e->at(name).kanaele == roh(0.6);
    }));
    const PulseEintrag gespeichert = pulse->eintraege()->at(name);
    server.beende(ersterSpieler);

    struct Fall {
        const char* wie;
        float faktor;
        QString ziel;
        bool stromEndetVorher;
    };
    const std::vector<Fall> faelle{
        {"lowered", 0.4f, QString(), false},
        {"muted", 0.0f, QString(), false},
        {"routed", 1.0f, QStringLiteral("drei"), false},
        {"lowered, stream ended", 0.4f, QString(), true},
        {"muted, stream ended", 0.0f, QString(), true},
        {"routed, stream ended", 1.0f, QStringLiteral("drei"), true},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.wie);
        const auto [spieler, strom] = eigener();
        ASSERT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == eigen; }))
            << "the server starts the app where the user left it";
        auto verstaerkung = std::make_shared<Verstaerkung>(f.faktor);
        auto regel = std::make_unique<PulseAbgriff>(pulse, nullptr, std::vector<std::uint32_t>{strom}, f.ziel,
                                                    verstaerkung);
        const pa_volume_t mal = pa_sw_volume_from_linear(f.faktor);
        const auto unterRegel =
            std::make_pair(std::vector<std::uint32_t>(1, pa_sw_volume_multiply(roh(0.6).front(), mal)),
                           f.ziel.isEmpty() ? QStringLiteral("zwei") : f.ziel);
        EXPECT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == unterRegel; }))
            << stand(strom).second.toStdString() << " " << stand(strom).first.front();
        if (f.stromEndetVorher)
            server.beende(spieler);
        EXPECT_TRUE(regel->beende());
        if (!f.stromEndetVorher) {
            EXPECT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == eigen; }));
            server.beende(spieler);
        }
        EXPECT_TRUE(test::warteBis([&] {
            const auto e = pulse->eintraege();
            return e && e->count(name) && e->at(name) == gespeichert;
        }));
    }
    // And the next stream plays where and as loud as the user left it.
    const auto [spieler, strom] = eigener();
    EXPECT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == eigen; }));
}

// A stream the app opens while a rule holds starts from the setting the rule made the server store.
// The rule scales it once, from what the user had, and ending the rule leaves it, the other stream
// and the app's next stream as the user had them.
TEST_F(PulseTest, StreamOpenedWhileARuleHoldsIsScaledOnceAndPutBackAsTheUserHadIt) {
    const QStringList alpha{QStringLiteral("application.id=test.alpha")};
    const QString app = QStringLiteral("test.alpha");
    const QString name = QStringLiteral("sink-input-by-application-id:test.alpha");
    const auto eigen = std::make_pair(roh(0.6), QStringLiteral("zwei"));
    const auto spiele = [&](std::size_t anzahl) {
        QProcess* spieler = server.spiele(QString(), alpha);
        const auto q = warteAuf(app, anzahl);
        return std::make_pair(spieler, q ? q->prozesse.back() : 0u);
    };
    const auto zeige = [&](std::uint32_t strom) {
        const auto [kanaele, senke] = stand(strom);
        return (kanaele.empty() ? std::string("-") : std::to_string(kanaele.front())) + " on " +
               senke.toStdString();
    };
    {
        const auto [spieler, strom] = spiele(1);
        server.pactl({QStringLiteral("move-sink-input"), QString::number(strom), QStringLiteral("zwei")});
        server.pactl(
            {QStringLiteral("set-sink-input-volume"), QString::number(strom), QStringLiteral("60%")});
        ASSERT_TRUE(test::warteBis([&, strom = strom] {
            const auto e = pulse->eintraege();
            return stand(strom) == eigen && e && e->count(name) && e->at(name).kanaele == roh(0.6);
        }));
        server.beende(spieler);
    }
    const PulseEintrag gespeichert = pulse->eintraege()->at(name);

    struct Fall {
        const char* wie;
        std::function<void(Ton&)> waehle;
        float faktor;
        QString geraet;
    };
    const std::vector<Fall> faelle{
        {"lowered to 40", [&](Ton& ton) { ton.setzeWert(app, 40); }, 0.4f, QStringLiteral("zwei")},
        {"muted", [&](Ton& ton) { ton.schalteStumm(app); }, 0.0f, QStringLiteral("zwei")},
        {"routed to drei", [&](Ton& ton) { ton.waehleGeraet(app, QStringLiteral("drei")); }, 1.0f,
         QStringLiteral("drei")},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.wie);
        const auto mal = [&](double anteil) {
            return std::make_pair(
                std::vector<std::uint32_t>(
                    1, pa_sw_volume_multiply(roh(anteil).front(), pa_sw_volume_from_linear(f.faktor))),
                f.geraet);
        };
        const auto unterRegel = mal(0.6);
        test::Testordner ordner(false);
        auto einstellungen = std::make_shared<Einstellungen>(QString::fromStdString((ordner / "e").string()));
        auto buch = std::make_shared<Regelbuch>(QString::fromStdString((ordner / "regeln.json").string()));
        Aufraeumung aufraeumung;
        Ton ton(Tonsystem::system(pulse, buch), einstellungen, true, aufraeumung);

        const auto [ersterSpieler, erster] = spiele(1);
        ASSERT_TRUE(test::warteBis(
            [&, erster = erster] { return stand(erster) == eigen && ton.apps().size() == 1; }));
        f.waehle(ton);
        ASSERT_TRUE(test::warteBis([&, erster = erster] { return stand(erster) == unterRegel; }));

        const auto [zweiterSpieler, zweiter] = spiele(2);
        // The rule in place for both streams, and its writes answered: nothing more is on its way.
        ASSERT_TRUE(test::warteBis(
            [&] { return ton.apps().size() == 1 && ton.apps()[0].quelle.prozesse.size() == 2; }));
        pulse->leere(std::chrono::milliseconds(2000));
        test::warteBis([] { return false; }, 500);
        EXPECT_EQ(stand(erster), unterRegel);
        EXPECT_EQ(stand(zweiter), unterRegel) << "scaled once, not twice: " << zeige(zweiter);

        ton.beende();
        EXPECT_TRUE(test::warteBis([&, erster = erster] { return stand(erster) == eigen; }));
        EXPECT_TRUE(test::warteBis([&, zweiter = zweiter] { return stand(zweiter) == eigen; }))
            << zeige(zweiter);
        EXPECT_TRUE(test::warteBis([&] { return !QFile::exists(buch->datei()); }));
        server.beende(ersterSpieler);
        server.beende(zweiterSpieler);
        EXPECT_TRUE(test::warteBis([&] {
            const auto e = pulse->eintraege();
            return e && e->count(name) && e->at(name) == gespeichert;
        }));
        const auto [spieler, naechster] = spiele(1);
        EXPECT_TRUE(test::warteBis([&, naechster = naechster] { return stand(naechster) == eigen; }))
            << "the app's next stream: " << zeige(naechster);
        server.beende(spieler);
    }
}

TEST_F(PulseTest, RuleOnAMissingDeviceFailsAndLeavesTheStreamAsItWas) {
    server.spiele(QStringLiteral("eins"), {QStringLiteral("application.id=test.alpha")});
    const auto alpha = warteAuf(QStringLiteral("test.alpha"));
    ASSERT_TRUE(alpha);
    auto verstaerkung = std::make_shared<Verstaerkung>(0.5f);
    try {
        PulseAbgriff regel(pulse, nullptr, alpha->prozesse, QStringLiteral("gibtsnicht"), verstaerkung);
        FAIL() << "a rule to a missing device";
    } catch (const Tonfehler& fehler) {
        EXPECT_EQ(fehler.text, QStringLiteral("Ausgabegerät nicht verbindbar"));
    }
    test::warteBis([] { return false; }, 300);
    EXPECT_EQ(stand(alpha->prozesse.front()), std::make_pair(roh(1.0), QStringLiteral("eins")));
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
    ASSERT_TRUE(warteAuf(QStringLiteral("test.alpha")));
    test::Testordner ordner(false);
    auto einstellungen = std::make_shared<Einstellungen>(QString::fromStdString((ordner / "e").string()));
    Aufraeumung aufraeumung;
    Ton ton(Tonsystem::system(pulse, nullptr), einstellungen, true, aufraeumung);
    ASSERT_EQ(ton.geraete().size(), 3u);
    ASSERT_EQ(ton.apps().size(), 1u);
    EXPECT_FALSE(pulse->suchtServer()) << "no timer while connected";

    server.stoppe();
    const QString nichtLesbar = QStringLiteral("Geräteliste nicht lesbar");
    EXPECT_TRUE(test::warteBis([&] { return ton.geraeteFehler().contains(nichtLesbar); }));
    EXPECT_FALSE(pulse->verbunden());
    EXPECT_FALSE(PulseGeraete::ausgaben(*pulse));
    EXPECT_FALSE(PulseGeraete::apps(*pulse, 0));
    EXPECT_FALSE(PulseGeraete::standard(*pulse));
    EXPECT_EQ(PulseGeraete::setzeLautstaerke(*pulse, 0, 0.5f), Lautstaerkesetzen::abgelehnt);
    EXPECT_TRUE(test::warteBis([&] { return pulse->suchtServer(); }));
    // What was known stays on screen, with the reason beside it.
    EXPECT_EQ(ton.appsHinweis(), QStringLiteral("Apps mit Ton nicht lesbar"));
    EXPECT_EQ(ton.geraete().size(), 3u);
    EXPECT_EQ(ton.apps().size(), 1u);

    // Back again: found without anyone asking, and the model reads it afresh.
    server.starte();
    EXPECT_TRUE(test::warteBis([&] { return ton.geraeteFehler().isEmpty() && !ton.appsFehler(); }, 10000));
    EXPECT_TRUE(pulse->verbunden());
    EXPECT_TRUE(test::warteBis([&] { return !pulse->suchtServer(); }));
    EXPECT_EQ(ton.geraete().size(), 3u);
    EXPECT_EQ(ton.appsHinweis(), QStringLiteral("Keine App spielt gerade Ton"));
}

TEST_F(PulseTest, RulesACrashLeftBehindAreUndoneAtTheNextStart) {
    server.spiele(QStringLiteral("eins"), {QStringLiteral("application.id=test.alpha")});
    const double voll = server.pegel(QStringLiteral("eins"));
    const auto alpha = warteAuf(QStringLiteral("test.alpha"));
    ASSERT_TRUE(alpha);
    test::Testordner ordner(false);
    const QString datei = QString::fromStdString((ordner / "regeln.json").string());

    // A process that puts a rule in place and dies without undoing it.
    QProcess opfer;
    opfer.start(
        QString::fromStdString(test::testprogramm("ton_opfer").string()),
        {datei, QString::number(alpha->prozesse.front()), QStringLiteral("zwei"), QStringLiteral("0.4")});
    ASSERT_TRUE(opfer.waitForFinished(10000));
    ASSERT_EQ(opfer.exitCode(), 0) << opfer.readAllStandardError().toStdString();
    EXPECT_NEAR(server.pegel(QStringLiteral("zwei")) / voll, 0.4, 0.03);

    Regelbuch::stelleWiederHer(std::make_shared<Regelbuch>(datei), pulse);
    EXPECT_TRUE(test::warteBis([&] { return !QFile::exists(datei); }));
    EXPECT_NEAR(server.pegel(QStringLiteral("eins")), voll, 0.03);
    EXPECT_LT(server.pegel(QStringLiteral("zwei"), 300, 0), 0.001);

    // A record whose stream index now belongs to another program is left alone and forgotten.
    ordner.schreibe(
        "regeln.json",
        QStringLiteral(R"({"r": [{"index": %1, "pid": 1, "programm": "anderes", "kanaele": [0]}]})")
            .arg(alpha->prozesse.front())
            .toUtf8());
    server.pactl({QStringLiteral("set-sink-input-volume"), QString::number(alpha->prozesse.front()),
                  QStringLiteral("50%")});
    ASSERT_TRUE(test::warteBis([&] { return stand(alpha->prozesse.front()).first == roh(0.5); }));
    Regelbuch::stelleWiederHer(std::make_shared<Regelbuch>(datei), pulse);
    EXPECT_TRUE(test::warteBis([&] { return !QFile::exists(datei); }));
    test::warteBis([] { return false; }, 300);
    EXPECT_EQ(stand(alpha->prozesse.front()).first, roh(0.5));
}

TEST_F(PulseTest, ModelCarriesChoicesOutOnTheServerAndSettles) {
    // Started without a device: the server plays it on the default and moves it with the default.
    server.spiele(QString(), {QStringLiteral("application.id=test.alpha")});
    const double voll = server.pegel(QStringLiteral("eins"));
    test::Testordner ordner(false);
    auto einstellungen = std::make_shared<Einstellungen>(QString::fromStdString((ordner / "e").string()));
    auto buch = std::make_shared<Regelbuch>(QString::fromStdString((ordner / "regeln.json").string()));
    Aufraeumung aufraeumung;
    Ton ton(Tonsystem::system(pulse, buch), einstellungen, true, aufraeumung);
    ASSERT_TRUE(test::warteBis([&] { return ton.apps().size() == 1; }));

    ton.setzeWert(QStringLiteral("test.alpha"), 40);
    EXPECT_FALSE(ton.apps()[0].fehler);
    EXPECT_NEAR(server.pegel(QStringLiteral("eins")) / voll, 0.4, 0.03);
    // The server's events about our own changes lead to no further changes.
    test::warteBis([] { return false; }, 500);
    int aenderungen = 0;
    QObject::connect(&ton, &Ton::geaendert, [&] { ++aenderungen; });
    test::warteBis([] { return false; }, 1000);
    EXPECT_EQ(aenderungen, 0);

    // A new default device: the app that follows the default goes with it, still at 40 %.
    const auto zwei = geraet(*pulse, QStringLiteral("zwei"));
    ton.waehleStandard(zwei->id);
    EXPECT_EQ(ton.standard(), zwei->id);
    EXPECT_TRUE(test::warteBis([&] {
        return server.pactl({QStringLiteral("get-default-sink")}).trimmed() == QStringLiteral("zwei");
    }));
    const std::uint32_t strom = ton.apps()[0].quelle.prozesse.front();
    ASSERT_TRUE(test::warteBis([&] { return stand(strom).second == QStringLiteral("zwei"); }));
    EXPECT_NEAR(server.pegel(QStringLiteral("zwei")) / voll, 0.4, 0.03);

    ton.beende();
    EXPECT_TRUE(
        test::warteBis([&] { return stand(strom) == std::make_pair(roh(1.0), QStringLiteral("zwei")); }));
    EXPECT_NEAR(server.pegel(QStringLiteral("zwei")), voll, 0.03);
    EXPECT_TRUE(test::warteBis([&] { return !QFile::exists(buch->datei()); }));
}

// What the user had: the app's streams at 60 % on "zwei", unmuted, and the server storing that under
// the stream's setting name for the next stream.
struct Eigenes {
    std::vector<std::uint32_t> kanaele = roh(0.6);
    QString senke = QStringLiteral("zwei");
    bool stumm = false;
    bool operator==(const Eigenes&) const = default;
};

class RegelTest : public PulseTest {
protected:
    Eigenes zustand(std::uint32_t strom) {
        const auto e = pulse->eingang(strom).eingang;
        if (!e)
            return {{}, QStringLiteral("(weg)"), false};
        const auto s = pulse->senke(e->senke);
        return {e->kanaele, s ? s->name : QString(), e->stumm};
    }
    static std::string zeige(const Eigenes& z) {
        return (z.kanaele.empty() ? std::string("-") : std::to_string(z.kanaele.front())) + " on " +
               z.senke.toStdString() + (z.stumm ? " muted" : "");
    }
    // Plays a stream with these properties and returns it once the copy lists it.
    std::pair<QProcess*, std::uint32_t> spiele(const QStringList& eigenschaften) {
        std::set<std::uint32_t> vorher;
        if (const auto liste = pulse->eingaenge())
            for (const PulseEingang& e : *liste)
                vorher.insert(e.index);
        QProcess* spieler = server.spiele(QString(), eigenschaften);
        std::uint32_t strom = 0;
        test::warteBis([&] {
            if (const auto liste = pulse->eingaenge())
                for (const PulseEingang& e : *liste)
                    if (!vorher.count(e.index) && e.pid() == std::int32_t(spieler->processId()))
                        strom = e.index;
            return strom != 0;
        });
        return {spieler, strom};
    }
    // The user's own setting for streams stored under `name`, made with a stream of these properties.
    PulseEintrag richteEin(const QStringList& eigenschaften, const QString& name) {
        const auto [spieler, strom] = spiele(eigenschaften);
        server.pactl({QStringLiteral("move-sink-input"), QString::number(strom), QStringLiteral("zwei")});
        server.pactl(
            {QStringLiteral("set-sink-input-volume"), QString::number(strom), QStringLiteral("60%")});
        EXPECT_TRUE(test::warteBis([&, strom = strom] {
            const auto e = pulse->eintraege();
            return zustand(strom) == Eigenes{} && e && e->count(name) && e->at(name).kanaele == roh(0.6) &&
                   e->at(name).geraet == QStringLiteral("zwei");
        }));
        server.beende(spieler);
        return pulse->eintraege()->at(name);
    }
    bool gespeichert(const QString& name, const PulseEintrag& eintrag) {
        const auto e = pulse->eintraege();
        return e && e->count(name) && e->at(name) == eintrag;
    }
    Eigenes unterRegel(double anteil, const QString& senke = QStringLiteral("zwei")) {
        return {{pa_sw_volume_multiply(roh(0.6).front(), pa_sw_volume_from_linear(anteil))}, senke, false};
    }

    test::Testordner ordner{false};
    std::shared_ptr<Einstellungen> einstellungen =
        std::make_shared<Einstellungen>(QString::fromStdString((ordner / "e").string()));
    std::shared_ptr<Regelbuch> buch =
        std::make_shared<Regelbuch>(QString::fromStdString((ordner / "regeln.json").string()));
    Aufraeumung aufraeumung;
};

// Two apps share the stored setting of their media role. A rule on one never reaches the other: its
// live stream and the one it opens during the rule play as the user left them, and after the rule
// the shared setting is the user's.
TEST_F(RegelTest, RuleOnOneAppLeavesAnotherAppOfTheSameMediaRoleAlone) {
    const QString name = QStringLiteral("sink-input-by-media-role:music");
    const QStringList alpha{QStringLiteral("application.id=test.alpha"), QStringLiteral("media.role=music")};
    const QStringList beta{QStringLiteral("application.id=test.beta"), QStringLiteral("media.role=music")};
    const PulseEintrag eigen = richteEin(beta, name);

    const auto [betaSpieler, betaStrom] = spiele(beta);
    const auto [alphaSpieler, alphaStrom] = spiele(alpha);
    ASSERT_TRUE(
        test::warteBis([&] { return zustand(betaStrom) == Eigenes{} && zustand(alphaStrom) == Eigenes{}; }));
    // Every state of beta's streams the connection sees while the rule holds.
    std::vector<std::string> abweichungen;
    std::vector<std::uint32_t> betaStroeme{betaStrom};
    Abmeldung ab = pulse->melde(Pulse::Anlass::apps, 0, [&] {
        for (const std::uint32_t strom : betaStroeme)
            if (const Eigenes z = zustand(strom); !(z == Eigenes{}) && z.senke != QStringLiteral("(weg)"))
                abweichungen.push_back(std::to_string(strom) + ": " + zeige(z));
    });

    Ton ton(Tonsystem::system(pulse, buch), einstellungen, true, aufraeumung);
    ASSERT_TRUE(test::warteBis([&] { return ton.apps().size() == 2; }));
    ton.setzeWert(QStringLiteral("test.alpha"), 40);
    ASSERT_TRUE(
        test::warteBis([&, alphaStrom = alphaStrom] { return zustand(alphaStrom) == unterRegel(0.4); }));
    EXPECT_TRUE(test::warteBis([&] { return gespeichert(name, eigen); }))
        << "the shared setting during the rule";

    const auto [betaNeu, betaNeuStrom] = spiele(beta);
    betaStroeme.push_back(betaNeuStrom);
    EXPECT_TRUE(test::warteBis([&, s = betaNeuStrom] { return zustand(s) == Eigenes{}; }))
        << "beta's next stream: " << zeige(zustand(betaNeuStrom));
    // Alpha's volume changes again meanwhile.
    ton.setzeWert(QStringLiteral("test.alpha"), 20);
    ASSERT_TRUE(
        test::warteBis([&, alphaStrom = alphaStrom] { return zustand(alphaStrom) == unterRegel(0.2); }));

    ton.beende();
    EXPECT_TRUE(test::warteBis([&, alphaStrom = alphaStrom] { return zustand(alphaStrom) == Eigenes{}; }));
    EXPECT_TRUE(test::warteBis([&] { return gespeichert(name, eigen) && !QFile::exists(buch->datei()); }));
    test::warteBis([] { return false; }, 300);
    EXPECT_EQ(zustand(betaStrom), Eigenes{});
    EXPECT_EQ(zustand(betaNeuStrom), Eigenes{});
    EXPECT_TRUE(abweichungen.empty()) << abweichungen.front();
    ab();
    server.beende(betaSpieler);
    server.beende(betaNeu);
    server.beende(alphaSpieler);
    const auto [danach, danachStrom] = spiele(beta);
    EXPECT_TRUE(test::warteBis([&, s = danachStrom] { return zustand(s) == Eigenes{}; }))
        << "beta's stream after the rule: " << zeige(zustand(danachStrom));
}

// A change made in another mixer to an app's live stream while a rule lowers it is not kept: when the
// rule ends, the live stream and a stream the app opened after the change play as the user had them,
// and the server stores the user's setting.
TEST_F(RegelTest, ChangesMadeInAnotherMixerDuringARuleAreNotKept) {
    const QStringList alpha{QStringLiteral("application.id=test.alpha")};
    const QString name = QStringLiteral("sink-input-by-application-id:test.alpha");
    const PulseEintrag eigen = richteEin(alpha, name);
    struct Fall {
        const char* wie;
        QStringList befehl; // pactl, %1 the live stream
        Eigenes danach;     // what the live stream shows after the change
        bool neuerStrom;
    };
    const QStringList lauter{QStringLiteral("set-sink-input-volume"), QStringLiteral("%1"),
                             QStringLiteral("80%")};
    const QStringList stumm{QStringLiteral("set-sink-input-mute"), QStringLiteral("%1"), QStringLiteral("1")};
    const QStringList drei{QStringLiteral("move-sink-input"), QStringLiteral("%1"), QStringLiteral("drei")};
    const Eigenes achtzig{roh(0.8), QStringLiteral("zwei"), false};
    const Eigenes gedaempft{unterRegel(0.4).kanaele, QStringLiteral("zwei"), true};
    const Eigenes verschoben{unterRegel(0.4).kanaele, QStringLiteral("drei"), false};
    const std::vector<Fall> faelle{
        {"volume 80 %, live stream", lauter, achtzig, false},
        {"volume 80 %, stream opened after", lauter, achtzig, true},
        {"muted, live stream", stumm, gedaempft, false},
        {"muted, stream opened after", stumm, gedaempft, true},
        {"moved to drei, live stream", drei, verschoben, false},
        {"moved to drei, stream opened after", drei, verschoben, true},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.wie);
        const auto [spieler, strom] = spiele(alpha);
        ASSERT_TRUE(test::warteBis([&, strom = strom] { return zustand(strom) == Eigenes{}; }));
        // Each case starts with nothing remembered for the app.
        test::Testordner fallordner(false);
        Ton ton(Tonsystem::system(pulse, buch),
                std::make_shared<Einstellungen>(QString::fromStdString((fallordner / "e").string())), true,
                aufraeumung);
        ASSERT_TRUE(test::warteBis([&] { return ton.apps().size() == 1; }));
        ton.setzeWert(QStringLiteral("test.alpha"), 40);
        ASSERT_TRUE(test::warteBis([&, strom = strom] { return zustand(strom) == unterRegel(0.4); }));

        QStringList befehl = f.befehl;
        befehl[1] = QString::number(strom);
        server.pactl(befehl);
        ASSERT_TRUE(test::warteBis([&, strom = strom] { return zustand(strom) == f.danach; }))
            << zeige(zustand(strom));
        // The server stored the change for the app's next stream; the rule puts the user's back.
        EXPECT_TRUE(test::warteBis([&] { return gespeichert(name, eigen); }));
        QProcess* neuerSpieler = nullptr;
        std::uint32_t neuer = 0;
        if (f.neuerStrom) {
            std::tie(neuerSpieler, neuer) = spiele(alpha);
            ASSERT_TRUE(test::warteBis([&] { return zustand(neuer) == unterRegel(0.4); }))
                << "the new stream under the rule: " << zeige(zustand(neuer));
        }

        ton.beende();
        EXPECT_TRUE(test::warteBis([&, strom = strom] { return zustand(strom) == Eigenes{}; }))
            << "the live stream: " << zeige(zustand(strom));
        if (f.neuerStrom) {
            EXPECT_TRUE(test::warteBis([&] { return zustand(neuer) == Eigenes{}; }))
                << "the stream opened after: " << zeige(zustand(neuer));
        }
        EXPECT_TRUE(test::warteBis([&] { return !QFile::exists(buch->datei()); }));
        server.beende(spieler);
        if (neuerSpieler)
            server.beende(neuerSpieler);
        EXPECT_TRUE(test::warteBis([&] { return gespeichert(name, eigen); }));
        const auto [naechster, naechsterStrom] = spiele(alpha);
        EXPECT_TRUE(test::warteBis([&, s = naechsterStrom] { return zustand(s) == Eigenes{}; }))
            << "the app's next stream: " << zeige(zustand(naechsterStrom));
        server.beende(naechster);
    }
}

// Reads one stream's volume and device from the server about every millisecond, on its own connection.
class Abtaster {
public:
    Abtaster(std::uint32_t strom, Eigenes soll, std::uint32_t sollSenke)
        : strom_(strom), soll_(std::move(soll)), sollSenke_(sollSenke), faden_([this] { laufe(); }) {}
    ~Abtaster() { halte(); }
    void halte() {
        halt_ = true;
        if (faden_.joinable())
            faden_.join();
    }
    int proben = 0;
    std::vector<std::string> abweichungen;

private:
    void laufe() {
        pa_mainloop* schleife = pa_mainloop_new();
        pa_context* kontext = pa_context_new(pa_mainloop_get_api(schleife), "abtaster");
        pa_context_connect(kontext, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
        while (!halt_ && pa_context_get_state(kontext) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(kontext)))
            pa_mainloop_iterate(schleife, 1, nullptr);
        while (!halt_ && pa_context_get_state(kontext) == PA_CONTEXT_READY) {
            pa_operation* op = pa_context_get_sink_input_info(
                kontext, strom_,
                [](pa_context*, const pa_sink_input_info* info, int ende, void* selbst) {
                    auto* a = static_cast<Abtaster*>(selbst);
                    if (ende != 0 || !info)
                        return;
                    ++a->proben;
                    const std::vector<std::uint32_t> kanaele(info->volume.values,
                                                             info->volume.values + info->volume.channels);
                    if (kanaele != a->soll_.kanaele || info->sink != a->sollSenke_)
                        a->abweichungen.push_back(std::to_string(kanaele.empty() ? 0 : kanaele.front()) +
                                                  " on sink " + std::to_string(info->sink));
                },
                this);
            while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                pa_mainloop_iterate(schleife, 1, nullptr);
            if (op)
                pa_operation_unref(op);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pa_context_disconnect(kontext);
        pa_context_unref(kontext);
        pa_mainloop_free(schleife);
    }
    std::uint32_t strom_;
    Eigenes soll_;
    std::uint32_t sollSenke_;
    std::atomic<bool> halt_{false};
    std::thread faden_;
};

// An app plays a long stream under a rule (40 % on "drei") and opens and closes short streams beside
// it: each short stream comes under the rule, and the long one never leaves the rule's level or device.
TEST_F(RegelTest, ShortStreamsComingAndGoingLeaveTheLongStreamUnderTheRule) {
    const QStringList alpha{QStringLiteral("application.id=test.alpha")};
    richteEin(alpha, QStringLiteral("sink-input-by-application-id:test.alpha"));
    const auto [spieler, lang] = spiele(alpha);
    Ton ton(Tonsystem::system(pulse, buch), einstellungen, true, aufraeumung);
    ASSERT_TRUE(test::warteBis([&] { return ton.apps().size() == 1; }));
    ton.setzeWert(QStringLiteral("test.alpha"), 40);
    ton.waehleGeraet(QStringLiteral("test.alpha"), QStringLiteral("drei"));
    const Eigenes regel = unterRegel(0.4, QStringLiteral("drei"));
    ASSERT_TRUE(test::warteBis([&, lang = lang] { return zustand(lang) == regel; })) << zeige(zustand(lang));
    pulse->leere(std::chrono::milliseconds(2000));

    Abtaster abtaster(lang, regel, geraet(*pulse, QStringLiteral("drei"))->id);
    for (int i = 0; i < 8; ++i) {
        const auto [kurz, kurzStrom] = spiele(alpha);
        EXPECT_TRUE(test::warteBis([&, s = kurzStrom] { return zustand(s) == regel; }))
            << "short stream " << i << ": " << zeige(zustand(kurzStrom));
        server.beende(kurz);
        test::warteBis([&] { return ton.apps().size() == 1 && ton.apps()[0].quelle.prozesse.size() == 1; });
    }
    test::warteBis([] { return false; }, 300);
    abtaster.halte();
    EXPECT_GT(abtaster.proben, 100);
    EXPECT_TRUE(abtaster.abweichungen.empty())
        << abtaster.abweichungen.size() << " readings off the rule, first " << abtaster.abweichungen.front();
    EXPECT_EQ(zustand(lang), regel);
    ton.beende();
    EXPECT_TRUE(test::warteBis([&, lang = lang] { return zustand(lang) == Eigenes{}; }))
        << zeige(zustand(lang));
    server.beende(spieler);
}

// A player that pauses by corking its stream, driven through its standard input.
class Pausenspieler {
public:
    explicit Pausenspieler(const QStringList& eigenschaften) {
        prozess_.start(QString::fromStdString(test::testprogramm("ton_pause").string()), eigenschaften);
        const QString zeile = antwort();
        spielt = zeile.startsWith(QStringLiteral("strom "));
        if (spielt)
            strom = zeile.mid(6).toUInt();
    }
    ~Pausenspieler() {
        prozess_.closeWriteChannel();
        if (!prozess_.waitForFinished(3000))
            prozess_.kill();
        prozess_.waitForFinished();
    }
    // Corks or uncorks the stream; true once the server has done it.
    bool pausiere(bool pause) {
        prozess_.write(pause ? "pause\n" : "weiter\n");
        return antwort() == QStringLiteral("ok");
    }
    bool spielt = false;
    std::uint32_t strom = 0;

private:
    QString antwort() {
        QDeadlineTimer frist(test::grosszuegig(std::chrono::seconds(10)).count());
        while (!prozess_.canReadLine() && !frist.hasExpired())
            prozess_.waitForReadyRead(50);
        return QString::fromUtf8(prozess_.readLine()).trimmed();
    }
    QProcess prozess_;
};

// An app muted by a rule pauses and plays on, three times: its paused stream keeps its row and its rule,
// so no reading of the stream, paused or playing, ever shows it at its own level.
TEST_F(RegelTest, AMutedAppThatPausesAndPlaysOnStaysMuted) {
    Pausenspieler spieler(
        {QStringLiteral("application.id=test.alpha"), QStringLiteral("application.name=Alpha")});
    ASSERT_TRUE(spieler.spielt);
    Ton ton(Tonsystem::system(pulse, buch), einstellungen, true, aufraeumung);
    ASSERT_TRUE(test::warteBis([&] { return ton.apps().size() == 1; }));
    ton.schalteStumm(QStringLiteral("test.alpha"));
    const Eigenes stumm{{0}, QStringLiteral("eins"), false};
    ASSERT_TRUE(test::warteBis([&] { return zustand(spieler.strom) == stumm; }))
        << zeige(zustand(spieler.strom));
    pulse->leere(std::chrono::milliseconds(2000));

    Abtaster abtaster(spieler.strom, stumm, geraet(*pulse, QStringLiteral("eins"))->id);
    for (int runde = 0; runde < 3; ++runde) {
        SCOPED_TRACE(runde);
        ASSERT_TRUE(spieler.pausiere(true));
        test::warteBis([] { return false; }, 400);
        ASSERT_EQ(ton.apps().size(), 1u) << "the paused app keeps its row";
        EXPECT_TRUE(ton.apps()[0].stumm);
        ASSERT_TRUE(spieler.pausiere(false));
        test::warteBis([] { return false; }, 400);
    }
    abtaster.halte();
    EXPECT_GT(abtaster.proben, 300);
    EXPECT_TRUE(abtaster.abweichungen.empty())
        << abtaster.abweichungen.size() << " readings off the rule, first " << abtaster.abweichungen.front();
    ton.beende();
    EXPECT_TRUE(test::warteBis([&] {
        return zustand(spieler.strom) == Eigenes{{roh(1.0)}, QStringLiteral("eins"), false};
    }));
}

// Two apps share the stored setting of their media role, and a rule lowers one of them. The user turns
// the other app up to 80 % in another mixer: that is the setting the server keeps, during the rule, after
// the rule's own changes and short streams, and after the rule; the other app's next streams start there.
TEST_F(RegelTest, AnotherAppsChangeOfASharedSettingDuringARuleSurvivesIt) {
    const QString name = QStringLiteral("sink-input-by-media-role:music");
    const QStringList alpha{QStringLiteral("application.id=test.alpha"), QStringLiteral("media.role=music")};
    const QStringList beta{QStringLiteral("application.id=test.beta"), QStringLiteral("media.role=music")};
    richteEin(beta, name);
    const auto [betaSpieler, betaStrom] = spiele(beta);
    const auto [alphaSpieler, alphaStrom] = spiele(alpha);
    ASSERT_TRUE(test::warteBis([&, a = alphaStrom] { return zustand(a) == Eigenes{}; }));
    Ton ton(Tonsystem::system(pulse, buch), einstellungen, true, aufraeumung);
    ASSERT_TRUE(test::warteBis([&] { return ton.apps().size() == 2; }));
    ton.setzeWert(QStringLiteral("test.alpha"), 40);
    ASSERT_TRUE(test::warteBis([&, a = alphaStrom] { return zustand(a) == unterRegel(0.4); }));
    pulse->leere(std::chrono::milliseconds(2000));

    server.pactl(
        {QStringLiteral("set-sink-input-volume"), QString::number(betaStrom), QStringLiteral("80%")});
    const Eigenes achtzig{roh(0.8), QStringLiteral("zwei"), false};
    const auto userWert = [&] {
        const auto e = pulse->eintraege();
        return e && e->count(name) && e->at(name).kanaele == roh(0.8) &&
               e->at(name).geraet == QStringLiteral("zwei");
    };
    ASSERT_TRUE(test::warteBis([&] { return userWert(); }));
    test::warteBis([] { return false; }, 500);
    EXPECT_TRUE(userWert()) << "the other app's change is kept during the rule";

    // The rule's own changes: a new level, and short streams of the ruled app coming and going.
    ton.setzeWert(QStringLiteral("test.alpha"), 20);
    ASSERT_TRUE(test::warteBis([&, a = alphaStrom] { return zustand(a) == unterRegel(0.2); }));
    EXPECT_TRUE(test::warteBis([&] { return userWert(); })) << "after the rule's new level";
    // A new stream of the ruled app starts from the user's new 80 % too, and the rule scales that.
    const Eigenes kurzUnterRegel{{pa_sw_volume_multiply(roh(0.8).front(), pa_sw_volume_from_linear(0.2))},
                                 QStringLiteral("zwei"),
                                 false};
    for (int i = 0; i < 6; ++i) {
        const auto [kurz, kurzStrom] = spiele(alpha);
        EXPECT_TRUE(test::warteBis([&, s = kurzStrom] { return zustand(s) == kurzUnterRegel; }))
            << zeige(zustand(kurzStrom));
        server.beende(kurz);
        EXPECT_TRUE(test::warteBis([&] { return userWert(); },
                                   int(test::grosszuegig(std::chrono::seconds(30)).count())))
            << "after short stream " << i;
    }
    const auto [betaNeu, betaNeuStrom] = spiele(beta);
    EXPECT_TRUE(test::warteBis([&, s = betaNeuStrom] { return zustand(s) == achtzig; }))
        << "beta's next stream during the rule: " << zeige(zustand(betaNeuStrom));

    ton.beende();
    EXPECT_TRUE(test::warteBis([&, a = alphaStrom] { return zustand(a) == Eigenes{}; }))
        << zeige(zustand(alphaStrom));
    EXPECT_TRUE(test::warteBis([&] { return userWert() && !QFile::exists(buch->datei()); }));
    server.beende(betaSpieler);
    server.beende(betaNeu);
    server.beende(alphaSpieler);
    const auto [danach, danachStrom] = spiele(beta);
    EXPECT_TRUE(test::warteBis([&, s = danachStrom] { return zustand(s) == achtzig; }))
        << "beta's next stream after the rule: " << zeige(zustand(danachStrom));
}

// The cleanup registry retries on one thread (its lock, then the loop's) while an undo fails on the
// loop thread because the server went away: the failed undo reaches the registry without the loop
// thread ever taking the registry's lock, and is carried out once the server is back.
TEST_F(RegelTest, FailedUndoWhileTheRegistryRetriesKeepsOneLockOrder) {
    const int vorher = Sperrordnung::verstoesse();
    const QStringList alpha{QStringLiteral("application.id=test.alpha")};
    const auto [spieler, strom] = spiele(alpha);
    auto verstaerkung = std::make_shared<Verstaerkung>(0.4f);
    auto regel = std::make_unique<PulseAbgriff>(pulse, buch, std::vector<std::uint32_t>{strom}, QString(),
                                                verstaerkung);
    ASSERT_TRUE(test::warteBis([&] { return QFile::exists(buch->datei()); }));
    pulse->leere(std::chrono::milliseconds(2000));

    // A pending cleanup whose retry takes the loop's lock, retried without pause on another thread.
    std::atomic<bool> fertig{false};
    Pulse* roh = pulse.get();
    Aufraeumung::geteilt().merke(QStringLiteral("Schleife"), [roh, &fertig] {
        roh->imAblauf([] {});
        return fertig.load();
    });
    std::atomic<int> runden{0};
    std::thread wiederholer([&] {
        while (!fertig) {
            Aufraeumung::geteilt().versuche();
            ++runden;
        }
        Aufraeumung::geteilt().versuche();
    });

    // The undo is sent to a server that holds still and then dies: every write of it fails.
    server.halteAn(true);
    EXPECT_TRUE(regel->beende());
    test::warteBis([] { return false; }, 200);
    server.stoppe(true);
    const bool gemerkt = test::warteBis(
        [&] { return Aufraeumung::geteilt().ausstehend().contains(QStringLiteral("Abgriff")); });
    fertig = true;
    wiederholer.join();
    EXPECT_TRUE(gemerkt);
    EXPECT_GT(runden, 0);
    EXPECT_EQ(Sperrordnung::verstoesse(), vorher) << "a lock taken against the order";
    EXPECT_TRUE(QFile::exists(buch->datei())) << "kept until the undo reaches a server";

    // With the server back the retry carries the undo out and strikes the record.
    server.starte();
    EXPECT_TRUE(test::warteBis(
        [&] {
            Aufraeumung::geteilt().versuche();
            return Aufraeumung::geteilt().ausstehend().isEmpty() && !QFile::exists(buch->datei());
        },
        20000));
    EXPECT_EQ(Sperrordnung::verstoesse(), vorher);
}

// Two apps of one program (as two apps of one interpreter are) with names of their own and no id: two
// rows, one of them with both of its streams, and muting one leaves the other playing.
TEST_F(RegelTest, TwoNamedAppsOfOneProgramAreTwoRowsAndMutingOneLeavesTheOther) {
    const QStringList eins{QStringLiteral("application.name=Eins")};
    const QStringList zwei{QStringLiteral("application.name=Zwei")};
    // The app's second stream plays on a sink of its own: two like sines on one sink may cancel out.
    server.spiele(QStringLiteral("eins"), eins);
    server.spiele(QStringLiteral("drei"), eins);
    server.spiele(QStringLiteral("zwei"), zwei);
    const double voll = server.pegel(QStringLiteral("zwei"));
    ASSERT_NEAR(voll, Tonserver::sinuspegel, 0.03);

    Ton ton(Tonsystem::system(pulse, buch), einstellungen, true, aufraeumung);
    ASSERT_TRUE(
        test::warteBis([&] { return ton.apps().size() == 2 && ton.apps()[0].quelle.prozesse.size() == 2; }));
    const Tonquelle a = ton.apps()[0].quelle;
    const Tonquelle b = ton.apps()[1].quelle;
    EXPECT_EQ(a.name, QStringLiteral("Eins"));
    EXPECT_EQ(b.name, QStringLiteral("Zwei"));
    EXPECT_NE(a.schluessel, b.schluessel);

    ton.schalteStumm(b.schluessel);
    ASSERT_FALSE(ton.apps()[1].fehler);
    EXPECT_TRUE(
        test::warteBis([&] { return zustand(b.prozesse.front()).kanaele == std::vector<std::uint32_t>{0}; }));
    EXPECT_LT(server.pegel(QStringLiteral("zwei"), 300, 0), 0.001);
    for (const std::uint32_t strom : a.prozesse)
        EXPECT_EQ(zustand(strom).kanaele, roh(1.0)) << "the other app's stream " << strom;
    // One reading on a busy machine may catch the player short of data; a muted app never gets there.
    for (const QString& senke : {QStringLiteral("eins"), QStringLiteral("drei")})
        EXPECT_TRUE(test::warteBis([&] { return server.pegel(senke) > voll / 2; }))
            << "the other app plays on " << senke.toStdString();
    // As pactl lists them: the muted app's stream silent, the other's at full.
    const QString liste = server.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
    EXPECT_EQ(liste.count(QStringLiteral("application.name = \"Zwei\"")), 1) << liste.toStdString();
    ton.beende();
}

// A rule made the moment the model sees the connection, while an earlier run's rule on the same stream is
// still to be undone: the undoing is sent first, so the new rule is what stays.
TEST_F(RegelTest, ARuleMadeAsSoonAsConnectedComesAfterUndoingAnEarlierRun) {
    server.spiele(QStringLiteral("eins"), {QStringLiteral("application.id=test.alpha")});
    const auto alpha = warteAuf(QStringLiteral("test.alpha"));
    ASSERT_TRUE(alpha);
    const std::uint32_t strom = alpha->prozesse.front();
    const QString datei = buch->datei();
    // An earlier run put its rule in place and was killed.
    QProcess opfer;
    opfer.start(QString::fromStdString(test::testprogramm("ton_opfer").string()),
                {datei, QString::number(strom), QString(), QStringLiteral("0.4")});
    ASSERT_TRUE(opfer.waitForFinished(10000));
    ASSERT_EQ(opfer.exitCode(), 0) << opfer.readAllStandardError().toStdString();
    ASSERT_TRUE(test::warteBis([&] { return zustand(strom).kanaele != roh(1.0); }));
    const auto regeln = [&] {
        QFile f(datei);
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object().keys();
    };
    const QStringList frueher = regeln();
    ASSERT_EQ(frueher.size(), 1);

    // The next start: the book is read and the model made while the connection is ready already.
    auto neuesBuch = std::make_shared<Regelbuch>(datei);
    einstellungen->setze(
        QStringLiteral("tonJeApp"),
        QVariantMap{{QStringLiteral("test.alpha"),
                     QVariantMap{{QStringLiteral("wert"), 70}, {QStringLiteral("stumm"), false}}}});
    Regelbuch::stelleWiederHer(neuesBuch, pulse);
    Ton ton(Tonsystem::system(pulse, neuesBuch), einstellungen, true, aufraeumung);
    // Read from the server itself once the earlier rule is struck (its undoing answered): the copy may
    // still show an earlier state then.
    const auto amServer = [&] {
        const QString liste = server.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
        const QString block = liste.mid(liste.indexOf(QStringLiteral("Sink Input #%1\n").arg(strom)));
        const auto treffer =
            QRegularExpression(QStringLiteral("\\n\\s*[^\\n:]+: [\\w-]+: +(\\d+) / ")).match(block);
        return treffer.hasMatch() ? treffer.captured(1).toUInt() : 0u;
    };
    const std::uint32_t siebzig = pa_sw_volume_from_linear(0.7);
    EXPECT_TRUE(test::warteBis([&] { return !regeln().contains(frueher.front()) && amServer() == siebzig; }))
        << "the stream at " << amServer();
    ton.beende();
    EXPECT_TRUE(test::warteBis([&] { return zustand(strom).kanaele == roh(1.0); }));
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
