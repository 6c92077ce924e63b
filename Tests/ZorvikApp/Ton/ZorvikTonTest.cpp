// The real program with a remembered per-app choice, against a sound server that remembers each app's
// own settings: it applies the choice when it starts, undoes it when it quits, and after being killed
// the next start undoes what the killed one left.

#include "Shell/Ablage.hpp"
#include "Tausch/Tausch.hpp"
#include "Ton/Pulse.hpp"
#include "Zorvik.hpp"

#include "../Kit/KitHilfe.hpp"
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

// The user had the app at 60 % on "zwei", and the sound server remembers that for the app's next
// stream. Under a remembered choice Zorvik scales and routes the app's sound; when it quits, and at
// the start after it was killed, the app's sound and the server's memory are as the user left them.
TEST(ZorvikTon, LeavesTheUsersOwnSoundAsItWasAtQuitAndAfterACrash) {
    struct Fall {
        const char* wie;
        QVariantMap wahl;
        float faktor;
        QString geraet;
    };
    const auto wahl = [](int wert, bool stumm, const QString& geraet = {}) {
        QVariantMap m{{QStringLiteral("wert"), wert}, {QStringLiteral("stumm"), stumm}};
        if (!geraet.isEmpty())
            m.insert(QStringLiteral("geraet"), geraet);
        return m;
    };
    const std::vector<Fall> faelle{
        {"lowered to 40", wahl(40, false), 0.4f, QStringLiteral("zwei")},
        {"muted", wahl(100, true), 0.0f, QStringLiteral("zwei")},
        {"routed to drei", wahl(100, false, QStringLiteral("drei")), 1.0f, QStringLiteral("drei")},
    };
    const QStringList alpha{QStringLiteral("application.id=test.alpha")};
    const QString name = QStringLiteral("sink-input-by-application-id:test.alpha");
    const std::uint32_t sechzig = std::uint32_t(0.6 * PA_VOLUME_NORM); // as pactl cuts off "60%"

    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.wie);
        test::Testordner ordner; // HOME and XDG_* for the program too
        test::Tonserver server({QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("drei")});
        auto pulse = Pulse::verbinde();
        ASSERT_TRUE(test::warteBis([&] { return pulse->verbunden(); }));
        const auto stand = [&](std::uint32_t strom) -> std::pair<std::uint32_t, QString> {
            const auto e = pulse->eingang(strom).eingang;
            if (!e || e->kanaele.empty())
                return {};
            const auto s = pulse->senke(e->senke);
            return {e->kanaele.front(), s ? s->name : QString()};
        };
        // The app plays where the server puts it; returns the player and its stream.
        std::set<std::uint32_t> gesehen;
        const auto spiele = [&] {
            QProcess* spieler = server.spiele(QString(), alpha);
            std::optional<std::uint32_t> strom;
            test::warteBis([&] {
                const auto liste = pulse->eingaenge();
                if (liste)
                    for (const PulseEingang& e : *liste)
                        if (e.eigenschaften.value(QStringLiteral("application.id")) == QStringLiteral("test.alpha") &&
                            !gesehen.count(e.index))
                            strom = e.index;
                return strom.has_value();
            });
            if (strom)
                gesehen.insert(*strom);
            return std::make_pair(spieler, strom.value_or(0));
        };
        const auto eigen = std::make_pair(sechzig, QStringLiteral("zwei"));
        const auto unterRegel = std::make_pair(
            std::uint32_t(pa_sw_volume_multiply(sechzig, pa_sw_volume_from_linear(f.faktor))), f.geraet);

        // The user's own choice, which the server keeps for the app's next stream.
        {
            const auto [spieler, strom] = spiele();
            server.pactl({QStringLiteral("move-sink-input"), QString::number(strom), QStringLiteral("zwei")});
            server.pactl({QStringLiteral("set-sink-input-volume"), QString::number(strom), QStringLiteral("60%")});
            ASSERT_TRUE(test::warteBis([&] {
                const auto e = pulse->eintraege();
                return e && e->count(name) && e->at(name).geraet == QStringLiteral("zwei") &&
                       e->at(name).kanaele == std::vector<std::uint32_t>{sechzig};
            }));
            server.beende(spieler);
        }
        const QString regeln =
            pfadText(Journal::standardOrt(bundleKennung()).parent_path() / "ton-regeln.json");
        const auto merke = [](const QVariantMap& wert) {
            Einstellungen einstellungen(bundleKennung());
            einstellungen.setze(QStringLiteral("tonJeApp"), wert);
        };
        merke({{QStringLiteral("test.alpha"), f.wahl}});
        auto umgebung = QProcessEnvironment::systemEnvironment();
        umgebung.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        // Quit while the app plays, after it opened a second stream under the rule (which the server
        // starts from what the rule made it store): both streams are put back.
        {
            const auto [spieler, strom] = spiele();
            ASSERT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == eigen; }));
            test::Zorviklauf lauf(umgebung);
            ASSERT_TRUE(lauf.warteBis([&, strom = strom] { return stand(strom) == unterRegel; }, 20s))
                << stand(strom).first << " " << stand(strom).second.toStdString() << lauf.ausgabe().toStdString();
            EXPECT_TRUE(QFile::exists(regeln));
            const auto [zweiterSpieler, zweiter] = spiele();
            ASSERT_NE(zweiter, strom);
            // Zorvik has the new stream under its rule once its rule book names it.
            const auto genannt = [&, zweiter = zweiter] {
                QFile f(regeln);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                const QJsonObject buch = QJsonDocument::fromJson(f.readAll()).object();
                for (const QJsonValue& liste : buch)
                    for (const QJsonValue& s : liste.toArray())
                        if (s.toObject().value(QStringLiteral("index")).toInteger() == zweiter)
                            return true;
                return false;
            };
            ASSERT_TRUE(lauf.warteBis(genannt, 20s)) << lauf.ausgabe().toStdString();
            test::warteBis([] { return false; }, 700);
            EXPECT_EQ(stand(zweiter), unterRegel) << "scaled once, not twice: " << stand(zweiter).first;
            EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
            EXPECT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == eigen; }))
                << stand(strom).first << " " << stand(strom).second.toStdString();
            EXPECT_TRUE(test::warteBis([&, zweiter = zweiter] { return stand(zweiter) == eigen; }))
                << stand(zweiter).first << " " << stand(zweiter).second.toStdString();
            EXPECT_FALSE(QFile::exists(regeln));
            server.beende(spieler);
            server.beende(zweiterSpieler);
        }
        // Killed while the app plays, and the app ends before the next start: the next start puts
        // back what the server keeps for the app.
        {
            const auto [spieler, strom] = spiele();
            EXPECT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == eigen; }))
                << "the app's next stream after the quit";
            test::Zorviklauf lauf(umgebung);
            ASSERT_TRUE(lauf.warteBis([&, strom = strom] { return stand(strom) == unterRegel; }, 20s))
                << lauf.ausgabe().toStdString();
            lauf.beende(SIGKILL);
            server.beende(spieler);
        }
        merke({});
        {
            test::Zorviklauf lauf(umgebung);
            EXPECT_TRUE(lauf.warteBis([&] { return !QFile::exists(regeln); }, 20s)) << lauf.ausgabe().toStdString();
            EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
        }
        const auto [spieler, strom] = spiele();
        EXPECT_TRUE(test::warteBis([&, strom = strom] { return stand(strom) == eigen; }))
            << "the app's next stream after the crash: " << stand(strom).first << " "
            << stand(strom).second.toStdString();
    }
}

} // namespace
} // namespace zorvik
