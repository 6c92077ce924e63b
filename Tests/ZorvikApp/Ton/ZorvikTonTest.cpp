// The real program with a remembered per-app choice, against a sound server that remembers each app's
// own settings: it applies the choice when it starts, undoes it when it quits, undoes it itself when it
// is ended by force, after being killed the next start undoes what the killed one left, and a restart of
// the sound server under a rule leaves nothing behind either.

#include "Shell/Ablage.hpp"
#include "Tausch/Tausch.hpp"
#include "Ton/Pulse.hpp"
#include "Zorvik.hpp"

#include "../Kit/KitHilfe.hpp"
#include "Eigenerbus.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Tonserver.hpp"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <pulse/volume.h>

#include <csignal>
#include <cmath>
#include <set>

namespace zorvik {
namespace {

using namespace std::chrono_literals;

// A private sound server that remembers each app's own settings, the user's own choice for the app
// "test.alpha" (60 % on "zwei", kept by the server for the app's next stream), Zorvik's remembered
// choice for the app and its rule book.
struct Tonszene {
    static constexpr std::uint32_t sechzig = std::uint32_t(0.6 * PA_VOLUME_NORM); // as pactl cuts off "60%"
    using Stand = std::pair<std::uint32_t, QString>;

    test::Testordner ordner; // HOME and XDG_* for the program too
    test::EigenerBus bus;    // a session bus of its own: tests running at once never meet
    test::Tonserver server{{QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("drei")}};
    std::shared_ptr<Pulse> pulse = Pulse::verbinde();
    const QStringList alpha{QStringLiteral("application.id=test.alpha")};
    const QString name = QStringLiteral("sink-input-by-application-id:test.alpha");
    const Stand eigen{sechzig, QStringLiteral("zwei")};
    const QString regeln = pfadText(Journal::standardOrt(bundleKennung()).parent_path() / "ton-regeln.json");
    std::set<std::uint32_t> gesehen;

    Tonszene() {
        EXPECT_TRUE(test::warteBis([&] { return pulse->verbunden(); }));
        const auto [spieler, strom] = spiele();
        server.pactl({QStringLiteral("move-sink-input"), QString::number(strom), QStringLiteral("zwei")});
        server.pactl(
            {QStringLiteral("set-sink-input-volume"), QString::number(strom), QStringLiteral("60%")});
        EXPECT_TRUE(test::warteBis([&] { return gespeichertWieEigen(); }));
        server.beende(spieler);
    }

    Stand stand(std::uint32_t strom) const {
        const auto e = pulse->eingang(strom).eingang;
        if (!e || e->kanaele.empty())
            return {};
        const auto s = pulse->senke(e->senke);
        return {e->kanaele.front(), s ? s->name : QString()};
    }
    static std::string zeige(const Stand& s) {
        return std::to_string(s.first) + " on " + s.second.toStdString();
    }
    bool gespeichertWieEigen() const {
        const auto e = pulse->eintraege();
        return e && e->count(name) && e->at(name).geraet == QStringLiteral("zwei") &&
               e->at(name).kanaele == std::vector<std::uint32_t>{sechzig};
    }
    // The app plays where the server puts it; returns the player and its new stream.
    std::pair<QProcess*, std::uint32_t> spiele(const QStringList& eigenschaften = {}) {
        QProcess* spieler = server.spiele(QString(), eigenschaften.isEmpty() ? alpha : eigenschaften);
        std::optional<std::uint32_t> strom;
        test::warteBis([&] {
            const auto liste = pulse->eingaenge();
            if (liste)
                for (const PulseEingang& e : *liste)
                    if (e.pid() == std::int32_t(spieler->processId()) && !gesehen.count(e.index))
                        strom = e.index;
            return strom.has_value();
        });
        if (strom)
            gesehen.insert(*strom);
        return std::make_pair(spieler, strom.value_or(0));
    }
    static void merke(const QVariantMap& wert) {
        Einstellungen einstellungen(bundleKennung());
        einstellungen.setze(QStringLiteral("tonJeApp"), wert);
    }
    static QVariantMap wahl(int wert, bool stumm, const QString& geraet = {}) {
        QVariantMap m{{QStringLiteral("wert"), wert}, {QStringLiteral("stumm"), stumm}};
        if (!geraet.isEmpty())
            m.insert(QStringLiteral("geraet"), geraet);
        return m;
    }
    QProcessEnvironment umgebung() const {
        auto umgebung = QProcessEnvironment::systemEnvironment();
        umgebung.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        umgebung.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.adresse);
        return umgebung;
    }
    // Whether Zorvik's rule book names the stream.
    bool genannt(std::uint32_t strom) const {
        QFile f(regeln);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QJsonObject buch = QJsonDocument::fromJson(f.readAll()).object();
        for (const QJsonValue& liste : buch)
            for (const QJsonValue& s : liste.toArray())
                if (s.toObject().value(QStringLiteral("index")).toInteger() == strom)
                    return true;
        return false;
    }
};

// The user had the app at 60 % on "zwei", and the sound server remembers that for the app's next
// stream. Under a remembered choice Zorvik scales and routes the app's sound; when it quits, when it is
// ended by force, and at the start after it was killed, the app's sound and the server's memory are as
// the user left them.
TEST(ZorvikTon, LeavesTheUsersOwnSoundAsItWasAtQuitAndAfterACrash) {
    struct Fall {
        const char* wie;
        QVariantMap wahl;
        float faktor;
        QString geraet;
    };
    const std::vector<Fall> faelle{
        {"lowered to 40", Tonszene::wahl(40, false), 0.4f, QStringLiteral("zwei")},
        {"muted", Tonszene::wahl(100, true), 0.0f, QStringLiteral("zwei")},
        {"routed to drei", Tonszene::wahl(100, false, QStringLiteral("drei")), 1.0f, QStringLiteral("drei")},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.wie);
        Tonszene szene;
        const auto stand = [&](std::uint32_t strom) { return szene.stand(strom); };
        const auto& eigen = szene.eigen;
        const auto unterRegel = std::make_pair(
            std::uint32_t(pa_sw_volume_multiply(Tonszene::sechzig, pa_sw_volume_from_linear(f.faktor))),
            f.geraet);
        const QString& regeln = szene.regeln;
        Tonszene::merke({{QStringLiteral("test.alpha"), f.wahl}});
        const auto umgebung = szene.umgebung();

        // Quit while the app plays, after it opened a second stream under the rule: both streams
        // are put back.
        {
            const auto [spieler, strom] = szene.spiele();
            ASSERT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == eigen; }));
            test::Zorviklauf lauf(umgebung);
            ASSERT_TRUE(lauf.warteBis([&, strom = strom] { return stand(strom) == unterRegel; }, 20s))
                << Tonszene::zeige(stand(strom)) << lauf.ausgabe().toStdString();
            // The record of the rule follows the rule on the writer's own thread.
            EXPECT_TRUE(lauf.warteBis([&] { return QFile::exists(regeln); }, 20s))
                << lauf.ausgabe().toStdString();
            const auto [zweiterSpieler, zweiter] = szene.spiele();
            ASSERT_NE(zweiter, strom);
            // Zorvik has the new stream under its rule once its rule book names it.
            ASSERT_TRUE(lauf.warteBis([&, zweiter = zweiter] { return szene.genannt(zweiter); }, 20s))
                << lauf.ausgabe().toStdString();
            test::warteBis([] { return false; }, 700);
            EXPECT_EQ(stand(zweiter), unterRegel) << "scaled once, not twice: " << stand(zweiter).first;
            EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
            EXPECT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == eigen; }))
                << Tonszene::zeige(stand(strom));
            EXPECT_TRUE(test::warteBis([&, zweiter = zweiter] { return stand(zweiter) == eigen; }))
                << Tonszene::zeige(stand(zweiter));
            EXPECT_FALSE(QFile::exists(regeln));
            szene.server.beende(spieler);
            szene.server.beende(zweiterSpieler);
        }
        // Ended by force while the app plays (the same signal twice, with a main thread that never gets
        // to the quit): the process itself puts the stream and the server's memory back on a connection
        // of its own before it is gone, and leaves no rule for the next start.
        {
            const auto [spieler, strom] = szene.spiele();
            ASSERT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == eigen; }));
            auto haengt = umgebung;
            haengt.insert(QStringLiteral("ZORVIK_ANTWORT_NACH_MS"), QStringLiteral("600000"));
            test::Zorviklauf lauf(haengt);
            ASSERT_TRUE(lauf.warteBis([&, strom = strom] { return stand(strom) == unterRegel; }, 20s))
                << lauf.ausgabe().toStdString();
            ASSERT_TRUE(lauf.warteBis([&, strom = strom] { return szene.genannt(strom); }, 20s));
            ::kill(pid_t(lauf.pid()), SIGTERM);
            test::warteBis([] { return false; }, 5);
            ::kill(pid_t(lauf.pid()), SIGTERM);
            EXPECT_EQ(lauf.ende(20s), 128 + SIGTERM) << lauf.ausgabe().toStdString();
            EXPECT_FALSE(QFile::exists(regeln));
            // Nothing else is left that could put it back.
            EXPECT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == eigen; }))
                << Tonszene::zeige(stand(strom));
            EXPECT_TRUE(test::warteBis([&] { return szene.gespeichertWieEigen(); }));
            szene.server.beende(spieler);
        }
        // Killed while the app plays, and the app ends before the next start: the next start puts
        // back what the server keeps for the app.
        {
            const auto [spieler, strom] = szene.spiele();
            EXPECT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == eigen; }))
                << "the app's next stream after the quit";
            test::Zorviklauf lauf(umgebung);
            ASSERT_TRUE(lauf.warteBis([&, strom = strom] { return stand(strom) == unterRegel; }, 20s))
                << lauf.ausgabe().toStdString();
            // Killed once the rule is on disk: a kill before it lands leaves the stream to the user.
            ASSERT_TRUE(lauf.warteBis([&, strom = strom] { return szene.genannt(strom); }, 20s))
                << lauf.ausgabe().toStdString();
            lauf.beende(SIGKILL);
            szene.server.beende(spieler);
        }
        Tonszene::merke({});
        {
            test::Zorviklauf lauf(umgebung);
            EXPECT_TRUE(lauf.warteBis([&] { return !QFile::exists(regeln); }, 20s))
                << lauf.ausgabe().toStdString();
            EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
        }
        const auto [spieler, strom] = szene.spiele();
        EXPECT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == eigen; }))
            << "the app's next stream after the crash: " << Tonszene::zeige(stand(strom));
    }
}

// The sound server restarts while Zorvik lowers the app to 40 %: the app's new stream comes under the
// rule again, whether the new server gives it the index the old stream had or another one. When Zorvik
// then quits, the live stream and the app's next stream play as the user left them, the server stores
// the user's own setting and no rule is left in the rule book.
TEST(ZorvikTon, ARestartOfTheSoundServerUnderARuleLeavesNothingBehind) {
    for (const bool gleicherIndex : {true, false}) {
        SCOPED_TRACE(gleicherIndex ? "same index" : "new index");
        Tonszene szene;
        const auto unterRegel = std::make_pair(
            std::uint32_t(pa_sw_volume_multiply(Tonszene::sechzig, pa_sw_volume_from_linear(0.4))),
            QStringLiteral("zwei"));
        Tonszene::merke({{QStringLiteral("test.alpha"), Tonszene::wahl(40, false)}});
        test::Zorviklauf lauf(szene.umgebung());
        const auto [spieler, alt] = szene.spiele();
        ASSERT_TRUE(lauf.warteBis([&, alt = alt] { return szene.stand(alt) == unterRegel; }, 20s))
            << lauf.ausgabe().toStdString();

        // The apps are back on the new server before Zorvik finds it (it looks every few seconds):
        // Zorvik is held still until they are.
        ::kill(pid_t(lauf.pid()), SIGSTOP);
        szene.server.stoppe();
        szene.server.starte();
        szene.pulse = Pulse::verbinde();
        ASSERT_TRUE(test::warteBis([&] { return szene.pulse->verbunden(); }, 20000));
        // A new server counts its streams from the start again: other apps' streams open first so
        // that the app's stream gets the old index, or the one after it.
        szene.gesehen.clear();
        std::vector<QProcess*> andere;
        for (std::uint32_t i = 0; i < alt + (gleicherIndex ? 0 : 1); ++i)
            andere.push_back(szene.spiele({QStringLiteral("application.id=test.andere")}).first);
        const auto [neuerSpieler, neu] = szene.spiele();
        ::kill(pid_t(lauf.pid()), SIGCONT);
        ASSERT_EQ(neu == alt, gleicherIndex) << neu << " after " << alt;
        EXPECT_TRUE(lauf.warteBis([&, neu = neu] { return szene.stand(neu) == unterRegel; }, 20s))
            << "the new stream under the rule: " << Tonszene::zeige(szene.stand(neu))
            << lauf.ausgabe().toStdString();
        EXPECT_TRUE(lauf.warteBis([&, neu = neu] { return szene.genannt(neu); }, 20s));

        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
        EXPECT_TRUE(test::warteBis([&, neu = neu] { return szene.stand(neu) == szene.eigen; }))
            << "the live stream after the quit: " << Tonszene::zeige(szene.stand(neu));
        EXPECT_TRUE(test::warteBis([&] { return szene.gespeichertWieEigen(); }));
        EXPECT_FALSE(QFile::exists(szene.regeln));
        szene.server.beende(neuerSpieler);
        const auto [naechster, naechsterStrom] = szene.spiele();
        EXPECT_TRUE(test::warteBis([&, s = naechsterStrom] { return szene.stand(s) == szene.eigen; }))
            << "the app's next stream: " << Tonszene::zeige(szene.stand(naechsterStrom));
        EXPECT_TRUE(szene.gespeichertWieEigen());
    }
}

// The sound server restarts under a rule and still stores the level the rule set (it had not written the
// user's value back to disk), so the app's new stream starts lowered; Zorvik quits before it finds the new
// server. The quit still gives the new stream the user's own level, on a connection of its own.
TEST(ZorvikTon, AQuitBeforeTheRestartedServerIsFoundGivesTheNewStreamBack) {
    Tonszene szene;
    const std::uint32_t regelstufe =
        std::uint32_t(pa_sw_volume_multiply(Tonszene::sechzig, pa_sw_volume_from_linear(0.4)));
    const auto unterRegel = std::make_pair(regelstufe, QStringLiteral("zwei"));
    Tonszene::merke({{QStringLiteral("test.alpha"), Tonszene::wahl(40, false)}});
    test::Zorviklauf lauf(szene.umgebung());
    const auto [spieler, alt] = szene.spiele();
    ASSERT_TRUE(lauf.warteBis([&, alt = alt] { return szene.stand(alt) == unterRegel; }, 20s))
        << lauf.ausgabe().toStdString();
    ASSERT_TRUE(lauf.warteBis([&, alt = alt] { return szene.genannt(alt); }, 20s));

    ::kill(pid_t(lauf.pid()), SIGSTOP);
    szene.server.stoppe();
    szene.server.starte();
    szene.pulse = Pulse::verbinde();
    ASSERT_TRUE(test::warteBis([&] { return szene.pulse->verbunden(); }, 20000));
    PulseEintrag gespeichert{szene.name, QStringLiteral("mono"), {regelstufe}, QStringLiteral("zwei"), false};
    Pulse* p = szene.pulse.get();
    p->imAblauf([p, gespeichert] { p->schreibeEintrag(gespeichert, {}); });
    ASSERT_TRUE(test::warteBis([&] {
        const auto e = szene.pulse->eintraege();
        return e && e->count(szene.name) && e->at(szene.name).kanaele == gespeichert.kanaele;
    }));
    szene.gesehen.clear();
    const auto [neuerSpieler, neu] = szene.spiele();
    ASSERT_EQ(szene.stand(neu), unterRegel);

    // The quit is asked for while Zorvik is held, so it comes before Zorvik looks for a server again.
    ::kill(pid_t(lauf.pid()), SIGTERM);
    ::kill(pid_t(lauf.pid()), SIGCONT);
    EXPECT_EQ(lauf.ende(20s), 0) << lauf.ausgabe().toStdString();
    EXPECT_TRUE(test::warteBis([&, neu = neu] { return szene.stand(neu) == szene.eigen; }))
        << "the new stream after the quit: " << Tonszene::zeige(szene.stand(neu))
        << lauf.ausgabe().toStdString();
    EXPECT_TRUE(test::warteBis([&] { return szene.gespeichertWieEigen(); }));
    EXPECT_FALSE(QFile::exists(szene.regeln));
    szene.server.beende(neuerSpieler);
}

// The sound server drops Zorvik's connection (as a server ends a client that lags) right before the quit:
// the quit still gives both apps their own level and mute back, on a connection of its own, and leaves no
// rule for the next start, instead of leaving them lowered and muted until then.
TEST(ZorvikTon, AQuitWithoutItsSoundConnectionStillGivesEveryAppBack) {
    Tonszene szene;
    const auto unterRegel =
        std::make_pair(std::uint32_t(pa_sw_volume_multiply(Tonszene::sechzig, pa_sw_volume_from_linear(0.4))),
                       QStringLiteral("zwei"));
    const QString beta = QStringLiteral("test.beta");
    Tonszene::merke(
        {{QStringLiteral("test.alpha"), Tonszene::wahl(40, false)}, {beta, Tonszene::wahl(100, true)}});
    const auto [spieler, alpha] = szene.spiele();
    const auto [zweiterSpieler, zweiter] = szene.spiele({QStringLiteral("application.id=") + beta});
    const auto stumm = [&](std::uint32_t strom) {
        const auto e = szene.pulse->eingang(strom).eingang;
        return e && e->stumm;
    };
    ASSERT_TRUE(test::warteBis([&, alpha = alpha] { return szene.stand(alpha) == szene.eigen; }));
    const auto frei = szene.stand(zweiter);
    ASSERT_FALSE(stumm(zweiter));

    test::Zorviklauf lauf(szene.umgebung());
    ASSERT_TRUE(lauf.warteBis(
        [&, alpha = alpha, zweiter = zweiter] {
            return szene.stand(alpha) == unterRegel && szene.stand(zweiter) != frei && szene.genannt(alpha) &&
                   szene.genannt(zweiter);
        },
        20s))
        << lauf.ausgabe().toStdString();

    // The server ends every connection of the program, and the quit comes before the program could
    // connect again: it is held still meanwhile.
    ::kill(pid_t(lauf.pid()), SIGSTOP);
    const QJsonArray klienten = szene.server.liste(QStringLiteral("clients"));
    int beendet = 0;
    for (const QJsonValue& k : klienten)
        if (k[QStringLiteral("properties")][QStringLiteral("application.process.id")].toString() ==
            QString::number(lauf.pid())) {
            szene.server.pactl(
                {QStringLiteral("kill-client"), QString::number(k[QStringLiteral("index")].toInteger())});
            ++beendet;
        }
    ASSERT_GT(beendet, 0)
        << szene.server.pactl({QStringLiteral("list"), QStringLiteral("clients")}).toStdString();
    ::kill(pid_t(lauf.pid()), SIGTERM);
    ::kill(pid_t(lauf.pid()), SIGCONT);
    EXPECT_EQ(lauf.ende(20s), 0) << lauf.ausgabe().toStdString();

    EXPECT_TRUE(test::warteBis([&, alpha = alpha] { return szene.stand(alpha) == szene.eigen; }))
        << Tonszene::zeige(szene.stand(alpha)) << lauf.ausgabe().toStdString();
    EXPECT_TRUE(test::warteBis([&, zweiter = zweiter] {
        return szene.stand(zweiter) == frei && !stumm(zweiter);
    })) << Tonszene::zeige(szene.stand(zweiter));
    EXPECT_FALSE(QFile::exists(szene.regeln));
    szene.server.beende(spieler);
    szene.server.beende(zweiterSpieler);
}

} // namespace
} // namespace zorvik
