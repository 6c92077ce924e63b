// The sound model's reconciliation against a sound system driven by hand: rules made, retuned, rebuilt
// and ended as the user's choices and the devices change, what is remembered under "tonJeApp", failed
// teardowns retried every second, and nothing made after quit.

#include "Shell/Ablage.hpp"
#include "Shell/Aufraeumung.hpp"
#include "Ton/Ton.hpp"

#include "../Shell/QtDruck.hpp"
#include "../Kit/KitHilfe.hpp"
#include "Frist.hpp"
#include "Testordner.hpp"
#include "Tonfake.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using test::testapp;
using test::testgeraet;
using test::Tonfake;

// The fixture starts from two devices with "eins" as default and one app, alpha, with streams 10
// and 11. The model is left for each test to make, so a test can first change the fake or the
// stored settings. Tests hold the model in a local, so it is gone before the fake that its system
// calls point into.
class TonTest : public ::testing::Test {
protected:
    TonTest() {
        fake.geraete = Lesung<Ausgabegeraet>{testgeraet(1, QStringLiteral("eins")),
                                             testgeraet(2, QStringLiteral("zwei"))};
        fake.standard = 1;
        fake.apps = Lesung<Tonquelle>{testapp(alpha, QStringLiteral("Alpha"), {10, 11})};
    }

    // The system handed over keeps a pointer to `fake`, so the model must not outlive the fixture.
    // Settings and cleanup list are the fixture's own, which lets a test write or read them beside
    // the running model.
    std::unique_ptr<Ton> starte() {
        return std::make_unique<Ton>(fake.system(), einstellungen, true, aufraeumung);
    }

    // Finds the row by exact key. A missing row throws, which gtest reports as a failure of the
    // test, so callers can use the result without checking it.
    const AppTon& zeile(const Ton& ton, const QString& schluessel) {
        for (const AppTon& a : ton.apps())
            if (a.quelle.schluessel == schluessel)
                return a;
        throw std::runtime_error("keine Zeile");
    }

    // Reads the settings anew on each call. A missing key gives an empty map, and so does a value
    // that is not a map, so this alone can't tell "nothing stored" from "stored but empty".
    QVariantMap gemerkt() const {
        return einstellungen->wert(QStringLiteral("tonJeApp")).value_or(QVariant()).toMap();
    }

    const QString alpha = QStringLiteral("test.alpha");
    Tonfake fake;
    test::Testordner ordner;
    // Built from the folder above, so `ordner` has to stay declared before it: members are
    // initialised in the order of declaration.
    std::shared_ptr<Einstellungen> einstellungen =
        std::make_shared<Einstellungen>(QString::fromStdString((ordner / "einstellungen").string()));
    Aufraeumung aufraeumung;
};

// Every rule made adds an entry to `fake.regeln`. A change that leaves the size alone was done by
// retuning the shared gain, and a change that adds an entry was a rebuild.
TEST_F(TonTest, RetunesTheRunningRuleMutesRoutesAndDropsItBackAtDefault) {
    auto ton = starte();
    EXPECT_TRUE(fake.regeln.empty()); // an app at default needs no rule
    EXPECT_FALSE(ton->punktHinweis());

    ton->setzeWert(alpha, 80);
    ASSERT_EQ(fake.regeln.size(), 1u);
    EXPECT_EQ(fake.regeln[0].prozesse, (std::vector<std::uint32_t>{10, 11}));
    EXPECT_EQ(fake.regeln[0].geraet, QString()) << "following the default leaves the app's own route";
    EXPECT_FLOAT_EQ(fake.regeln[0].verstaerkung->faktor(), 0.8f);
    // The whole map is compared, so this also checks that no "geraet" field is written while no
    // device is chosen.
    EXPECT_EQ(gemerkt().value(alpha).toMap(),
              (QVariantMap{{QStringLiteral("wert"), 80}, {QStringLiteral("stumm"), false}}));

    // Muting takes the factor to 0 but keeps the value of 40 beside it, so unmuting comes back to
    // 0.4 and not to 1.
    ton->setzeWert(alpha, 40);
    ton->schalteStumm(alpha);
    EXPECT_FLOAT_EQ(fake.regeln[0].verstaerkung->faktor(), 0.0f);
    ton->schalteStumm(alpha);
    EXPECT_FLOAT_EQ(fake.regeln[0].verstaerkung->faktor(), 0.4f);
    EXPECT_EQ(fake.regeln.size(), 1u) << "volume and mute retune the running rule";
    ASSERT_TRUE(ton->punktHinweis());
    EXPECT_TRUE(ton->punktHinweis()->contains(QStringLiteral("Alpha")));

    // A route is fixed when a rule is made, so another device needs a second rule: entry 0 is
    // ended, entry 1 takes over and carries the factor 0.4 along.
    ton->waehleGeraet(alpha, QStringLiteral("zwei"));
    ASSERT_EQ(fake.regeln.size(), 2u);
    EXPECT_TRUE(fake.regeln[0].zustand->beendet);
    EXPECT_EQ(fake.regeln[1].geraet, QStringLiteral("zwei"));
    EXPECT_FLOAT_EQ(fake.regeln[1].verstaerkung->faktor(), 0.4f);
    EXPECT_EQ(gemerkt().value(alpha).toMap().value(QStringLiteral("geraet")), QStringLiteral("zwei"));

    // The chosen device unplugged: the server's own rescue stands in, the choice stays; back again:
    // back there.
    fake.geraete = Lesung<Ausgabegeraet>{testgeraet(1, QStringLiteral("eins"))};
    // Setting the fake's list tells the model nothing by itself; this call makes it read the
    // devices again.
    ton->aktualisiere();
    ASSERT_EQ(fake.laufende().size(), 1u);
    EXPECT_EQ(fake.laufende()[0].geraet, QString());
    fake.geraete =
        Lesung<Ausgabegeraet>{testgeraet(1, QStringLiteral("eins")), testgeraet(2, QStringLiteral("zwei"))};
    ton->aktualisiere();
    EXPECT_EQ(fake.laufende()[0].geraet, QStringLiteral("zwei"));
    EXPECT_EQ(zeile(*ton, alpha).geraet, QStringLiteral("zwei"));

    // New streams of the app: a new rule over them.
    fake.apps = Lesung<Tonquelle>{testapp(alpha, QStringLiteral("Alpha"), {10, 12})};
    ton->aktualisiereApps();
    ASSERT_EQ(fake.laufende().size(), 1u);
    EXPECT_EQ(fake.laufende()[0].prozesse, (std::vector<std::uint32_t>{10, 12}));

    // Dropping the device still leaves 40 %, so a rule is needed and one is rebuilt without a
    // route. The two mute switches only retune it, and 100 brings the app to its default and ends
    // the rule: one more entry in all.
    const std::size_t gemacht = fake.regeln.size();
    ton->waehleGeraet(alpha, std::nullopt);
    ton->schalteStumm(alpha);
    ton->schalteStumm(alpha);
    ton->setzeWert(alpha, 100);
    EXPECT_TRUE(fake.laufende().empty());
    EXPECT_EQ(fake.regeln.size(), gemacht + 1) << "one rebuild for the device, none for the rest";
    EXPECT_FALSE(gemerkt().contains(alpha)) << "back at default forgets the app";
    // Only the app's entry goes. The key itself stays stored, which `gemerkt()` could not show, as
    // it gives an empty map either way.
    EXPECT_TRUE(einstellungen->wert(QStringLiteral("tonJeApp")));
    EXPECT_FALSE(ton->punktHinweis());
}

TEST_F(TonTest, FailedTeardownIsRetriedEverySecondAndBlocksANewRuleMeanwhile) {
    auto ton = starte();
    // Taken by the next rule made: its first two teardowns fail and the third succeeds.
    fake.naechsteFehlschlaege = 2;
    ton->setzeWert(alpha, 50);
    ASSERT_EQ(fake.regeln.size(), 1u);
    // A copy of the shared pointer, because `regeln` may grow and move its entries while the wait
    // below still looks at this state.
    const auto haengend = fake.regeln[0].zustand;

    // At 100 no rule is wanted, but the first teardown fails. The row shows the error, and the
    // stored entry stays until the old rule is gone.
    ton->setzeWert(alpha, 100);
    EXPECT_EQ(zeile(*ton, alpha).fehler,
              QStringLiteral("Ton dieser App noch nicht zurückgesetzt, Zorvik versucht es weiter"));
    EXPECT_TRUE(ton->holtNach());
    EXPECT_TRUE(gemerkt().contains(alpha)) << "not stored while the old rule still hangs";
    ASSERT_TRUE(ton->punktHinweis());

    ton->setzeWert(alpha, 30);
    EXPECT_EQ(fake.regeln.size(), 1u) << "no second rule while the first hangs";

    QElapsedTimer uhr;
    uhr.start();
    // Two planned failures and the success make three tries.
    ASSERT_TRUE(test::warteBis([&] { return haengend->versuche >= 3; },
                               int(test::grosszuegig(std::chrono::seconds(10)).count())));
    // Only a lower bound: at least one of the tries still due has to wait for the clock, and the
    // bound leaves 100 ms of slack below the full second.
    EXPECT_GE(uhr.elapsed(), 900) << "retries wait a second each";
    EXPECT_TRUE(haengend->beendet);
    ASSERT_EQ(fake.laufende().size(), 1u) << "the rule the user wants now is made once the old one is gone";
    EXPECT_FLOAT_EQ(fake.laufende()[0].verstaerkung->faktor(), 0.3f);
    EXPECT_FALSE(zeile(*ton, alpha).fehler);
    EXPECT_EQ(gemerkt().value(alpha).toMap().value(QStringLiteral("wert")), 30);
    EXPECT_FALSE(ton->holtNach());

    // Cleanups other parts of the program left pending are retried on the same clock.
    int versuche = 0;
    // The cleanup reports false on its first call and true on its second. The count of exactly 2
    // below shows that it is dropped once it has succeeded.
    aufraeumung.merke(QStringLiteral("Abgriff"), [&] { return ++versuche >= 2; });
    ton->aktualisiereApps();
    EXPECT_TRUE(ton->holtNach());
    ASSERT_TRUE(test::warteBis([&] { return aufraeumung.ausstehend().isEmpty(); },
                               int(test::grosszuegig(std::chrono::seconds(10)).count())));
    EXPECT_EQ(versuche, 2);
}

// "paplay/Musik" has no entry of its own, so the part before the slash is looked up and gives 40,
// muted. "python3/Eigen" has one with 70, which wins over the 10 stored for "python3".
TEST_F(TonTest, AChoiceStoredUnderTheProgramAloneStillHoldsForItsNamedApps) {
    // Stored before apps without an id were told apart by name: the entry names the program only.
    einstellungen->setze(
        QStringLiteral("tonJeApp"),
        QVariantMap{{QStringLiteral("paplay"),
                     QVariantMap{{QStringLiteral("wert"), 40}, {QStringLiteral("stumm"), true}}},
                    {QStringLiteral("python3/Eigen"), QVariantMap{{QStringLiteral("wert"), 70}}},
                    {QStringLiteral("python3"), QVariantMap{{QStringLiteral("wert"), 10}}}});
    fake.apps = Lesung<Tonquelle>{testapp(QStringLiteral("paplay/Musik"), QStringLiteral("Musik"), {20}),
                                  testapp(QStringLiteral("python3/Eigen"), QStringLiteral("Eigen"), {30})};
    auto ton = starte();
    EXPECT_EQ(zeile(*ton, QStringLiteral("paplay/Musik")).wert, 40);
    EXPECT_TRUE(zeile(*ton, QStringLiteral("paplay/Musik")).stumm);
    EXPECT_EQ(zeile(*ton, QStringLiteral("python3/Eigen")).wert, 70) << "an app's own entry wins";
}

TEST_F(TonTest, RememberedChoicesApplyWhenAnAppPlaysAndOneBadEntryCostsNoOther) {
    // Three kinds of entry: "kaputt" is no map at all, beta's is sound, and gamma's is a map in
    // which each field has the wrong type, such as the number 1 for a bool. They are stored before
    // the model starts, so it meets them on its first read.
    einstellungen->setze(
        QStringLiteral("tonJeApp"),
        QVariantMap{
            {QStringLiteral("kaputt"), QStringLiteral("kein Verzeichnis")},
            {QStringLiteral("test.beta"), QVariantMap{{QStringLiteral("wert"), 30},
                                                      {QStringLiteral("stumm"), false},
                                                      {QStringLiteral("geraet"), QStringLiteral("zwei")}}},
            {QStringLiteral("test.gamma"), QVariantMap{{QStringLiteral("wert"), QStringLiteral("laut")},
                                                       {QStringLiteral("stumm"), 1},
                                                       {QStringLiteral("geraet"), 5}}}});
    fake.apps = Lesung<Tonquelle>{testapp(alpha, QStringLiteral("Alpha"), {10}),
                                  testapp(QStringLiteral("test.beta"), QStringLiteral("Beta"), {20}),
                                  testapp(QStringLiteral("test.gamma"), QStringLiteral("Gamma"), {30})};
    auto ton = starte();
    const AppTon& beta = zeile(*ton, QStringLiteral("test.beta"));
    EXPECT_EQ(beta.wert, 30);
    EXPECT_EQ(beta.geraet, QStringLiteral("zwei"));
    const AppTon& gamma = zeile(*ton, QStringLiteral("test.gamma"));
    EXPECT_TRUE(gamma.amStandard()) << "fields of the wrong type read as their defaults";
    // Alpha has no entry and gamma's reads as the default, so the one rule running is beta's.
    ASSERT_EQ(fake.laufende().size(), 1u);
    EXPECT_EQ(fake.laufende()[0].geraet, QStringLiteral("zwei"));
    EXPECT_FLOAT_EQ(fake.laufende()[0].verstaerkung->faktor(), 0.3f);

    // Storing alpha's choice must add to the map and not replace it: beta's entry and even the
    // unreadable one have to come through the write.
    ton->setzeWert(alpha, 60);
    const QVariantMap danach = gemerkt();
    EXPECT_EQ(danach.value(alpha).toMap().value(QStringLiteral("wert")), 60);
    EXPECT_EQ(danach.value(QStringLiteral("test.beta")).toMap().value(QStringLiteral("wert")), 30);
    EXPECT_TRUE(danach.contains(QStringLiteral("kaputt")));

    // The app stops playing: its rule goes, its entry stays and applies when it plays again.
    fake.apps = Lesung<Tonquelle>{testapp(alpha, QStringLiteral("Alpha"), {10})};
    ton->aktualisiereApps();
    // The rule left is alpha's, made by the 60 above.
    EXPECT_EQ(fake.laufende().size(), 1u);
    EXPECT_TRUE(gemerkt().contains(QStringLiteral("test.beta")));
    // A live choice wins over the stored one.
    fake.apps = Lesung<Tonquelle>{testapp(alpha, QStringLiteral("Alpha"), {10, 13})};
    // Empties the store behind the model's back. The new stream 13 gives it a reason to work on
    // alpha again, and the row must still say 60.
    einstellungen->setze(QStringLiteral("tonJeApp"), QVariantMap{});
    ton->aktualisiereApps();
    EXPECT_EQ(zeile(*ton, alpha).wert, 60);
}

// With one failure planned, quitting needs two tries. Both have to happen inside `beende()`, since
// no later tick of the clock can be counted on.
TEST_F(TonTest, NothingMakesARuleAfterQuit) {
    auto ton = starte();
    fake.naechsteFehlschlaege = 1;
    ton->setzeWert(alpha, 50);
    ASSERT_EQ(fake.regeln.size(), 1u);
    ton->beende();
    EXPECT_EQ(fake.regeln[0].zustand->versuche, 2) << "ended, and tried once more at once";
    EXPECT_TRUE(fake.laufende().empty());
    EXPECT_FALSE(ton->holtNach());

    // From here each way that could lead to a rule is tried: a new value, a report from the app
    // watch, changed streams and the opened tab.
    ton->setzeWert(alpha, 20);
    fake.appsRueckruf(true);
    fake.apps = Lesung<Tonquelle>{testapp(alpha, QStringLiteral("Alpha"), {10, 14})};
    ton->aktualisiereApps();
    ton->reiterGeoeffnet();
    // The condition is never true, so the wait runs its full 1500 ms, longer than the one-second
    // retry clock. A late retry that made a rule would show up in the count.
    test::warteBis([] { return false; }, 1500);
    EXPECT_EQ(fake.regeln.size(), 1u);
}

TEST_F(TonTest, ReadFailuresKeepWhatIsKnownAndSayWhy) {
    // The first device has no readable volume and channels that differ, so the model starts with a
    // device note while the list itself was read.
    fake.geraete = Lesung<Ausgabegeraet>({testgeraet(1, QStringLiteral("eins"), std::nullopt)});
    fake.geraete->werte[0].kanaeleAbweichend = true;
    auto ton = starte();
    EXPECT_EQ(ton->appsHinweis(), std::nullopt);
    EXPECT_TRUE(
        ton->geraeteFehler().contains(QStringLiteral("Kanäle von Eins stehen auf verschiedener Lautstärke")));

    // `auto` makes a copy, so the comparison below is against the list as it was before the failed
    // read.
    const auto vorher = ton->geraete();
    // No value means that the read failed as a whole. Rows already known stay, and only the notes
    // change.
    fake.geraete.reset();
    fake.apps.reset();
    ton->aktualisiere();
    ton->aktualisiereApps();
    EXPECT_EQ(ton->geraete(), vorher);
    EXPECT_TRUE(ton->geraeteFehler().contains(QStringLiteral("Geräteliste nicht lesbar")));
    EXPECT_EQ(ton->appsHinweis(), QStringLiteral("Apps mit Ton nicht lesbar"));
    EXPECT_EQ(ton->apps().size(), 1u);

    // Listed but unreadable: the old row stays, with a note.
    fake.geraete = Lesung<Ausgabegeraet>({testgeraet(2, QStringLiteral("zwei"))}, {1});
    // The second list names the ids that were seen but could not be read. Stream 10 belongs to
    // alpha, so its row is kept although the list of readable apps is empty.
    fake.apps = Lesung<Tonquelle>({}, {10});
    ton->aktualisiere();
    ton->aktualisiereApps();
    ASSERT_EQ(ton->geraete().size(), 2u);
    // The kept row comes after those just read: "zwei" first, then the old "eins".
    EXPECT_EQ(ton->geraete()[1].uid, QStringLiteral("eins"));
    EXPECT_TRUE(ton->geraeteFehler().contains(QStringLiteral("Geräteliste nicht vollständig lesbar")));
    EXPECT_EQ(ton->appsHinweis(), QStringLiteral("Apps mit Ton nicht vollständig lesbar"));
    EXPECT_EQ(ton->apps().size(), 1u);

    // An empty list that was read in full is an answer, unlike the failed read above: it gives the
    // plain hint that no app is playing.
    fake.apps = Lesung<Tonquelle>{};
    ton->aktualisiereApps();
    EXPECT_EQ(ton->appsHinweis(), QStringLiteral("Keine App spielt gerade Ton"));
    // Observation lost and back again.
    fake.appsRueckruf(false);
    // The note has to appear from the callback alone, with no refresh call in between.
    EXPECT_TRUE(
        ton->geraeteFehler().contains(QStringLiteral("Apps mit Ton werden nicht vollständig beobachtet")));
    fake.appsRueckruf(true);
    EXPECT_FALSE(
        ton->geraeteFehler().contains(QStringLiteral("Apps mit Ton werden nicht vollständig beobachtet")));
}

TEST_F(TonTest, RowErrorsShowAtOnceAndTheChoiceIsStoredOnlyOnceInEffect) {
    auto ton = starte();
    // Makes `greifeAb` throw, so no rule comes about. The row takes on 70 at once and shows the
    // error's text, while the store is left alone until the value is in effect.
    fake.greifFehler = Tonfehler{QStringLiteral("Ausgabegerät nicht verbindbar")};
    ton->setzeWert(alpha, 70);
    EXPECT_EQ(zeile(*ton, alpha).wert, 70);
    EXPECT_EQ(zeile(*ton, alpha).fehler, QStringLiteral("Ausgabegerät nicht verbindbar"));
    EXPECT_FALSE(gemerkt().contains(alpha));

    fake.greifFehler.reset();
    // The rule could be made again by now, so the missing default device is what stops it.
    fake.standard.reset();
    ton->aktualisiere();
    EXPECT_EQ(zeile(*ton, alpha).fehler, QStringLiteral("Kein Ausgabegerät erreichbar"));
    // With a default device back, the waiting 70 is applied and stored without the user choosing
    // it again.
    fake.standard = 2;
    ton->aktualisiere();
    EXPECT_FALSE(zeile(*ton, alpha).fehler);
    EXPECT_EQ(gemerkt().value(alpha).toMap().value(QStringLiteral("wert")), 70);
}

TEST_F(TonTest, WithoutPermissionNoRuleUntilTheAnswerComes) {
    fake.freigabe = Freigabe::offen;
    // The stored choice calls for a rule at once, so the empty list below is due to the open
    // permission and not to an app at its default. Waiting for the answer is no row error either.
    einstellungen->setze(
        QStringLiteral("tonJeApp"),
        QVariantMap{{alpha, QVariantMap{{QStringLiteral("wert"), 20}, {QStringLiteral("stumm"), true}}}});
    auto ton = starte();
    EXPECT_TRUE(fake.regeln.empty());
    EXPECT_FALSE(zeile(*ton, alpha).fehler);

    ton->reiterGeoeffnet();
    ton->reiterGeoeffnet();
    EXPECT_EQ(fake.gefragt, 1) << "asked once per run";
    // Answers through the callback only; `fake.freigabe` stays `offen`. The model therefore has to
    // take the answer it is given and then make the rule it held back.
    fake.frage(true);
    ASSERT_TRUE(test::warteBis([&] { return ton->freigabe() == Freigabe::erteilt; }));
    ASSERT_EQ(fake.regeln.size(), 1u);
    // Mute wins over the stored 20: the factor is 0, not 0.2.
    EXPECT_FLOAT_EQ(fake.regeln[0].verstaerkung->faktor(), 0.0f);
}

TEST_F(TonTest, DeviceVolumeAndDefaultFollowWhatTheSystemTookOn) {
    auto ton = starte();
    // Index 1 is the device with id 2. The fake's own list keeps 0.5 throughout, which tells the
    // cases apart: set shows the 0.25 asked for, refused keeps 0.25, and partial reads the device
    // again and shows 0.5.
    ton->setzeLautstaerke(2, 0.25f);
    EXPECT_FLOAT_EQ(*ton->geraete()[1].lautstaerke, 0.25f);
    fake.lautstaerkeAntwort = Lautstaerkesetzen::abgelehnt;
    ton->setzeLautstaerke(2, 0.9f);
    EXPECT_FLOAT_EQ(*ton->geraete()[1].lautstaerke, 0.25f);
    fake.lautstaerkeAntwort = Lautstaerkesetzen::teilweise;
    ton->setzeLautstaerke(2, 0.9f);
    EXPECT_FLOAT_EQ(*ton->geraete()[1].lautstaerke, 0.5f)
        << "a partial change reads back what the device holds";

    ton->waehleStandard(2);
    EXPECT_EQ(ton->standard(), 2u);
    // The fake now refuses and keeps 2 as its default, so the model must not show the 1 it asked
    // for.
    fake.standardSetzbar = false;
    ton->waehleStandard(1);
    EXPECT_EQ(ton->standard(), 2u);

    // A rule following the default is left running when the default changes: the server moves the
    // app's sound itself.
    ton->setzeWert(alpha, 50);
    const std::size_t regeln = fake.regeln.size();
    fake.standard = 1;
    fake.geraeteRueckruf();
    // Gives a delayed reaction to the callback 100 ms to happen before the count is compared.
    test::warteBis([] { return false; }, 100);
    EXPECT_EQ(fake.regeln.size(), regeln);
    ASSERT_EQ(fake.laufende().size(), 1u);
    EXPECT_EQ(fake.laufende()[0].geraet, QString());
}

TEST_F(TonTest, DotHintNamesEveryAppWithARuleSortedByKey) {
    // The list and the muting below both run c, a, b, so neither order could give "Alpha, Beta und
    // Gamma" by chance.
    fake.apps = Lesung<Tonquelle>{testapp(QStringLiteral("c.gamma"), QStringLiteral("Gamma"), {3}),
                                  testapp(QStringLiteral("a.alpha"), QStringLiteral("Alpha"), {1}),
                                  testapp(QStringLiteral("b.beta"), QStringLiteral("Beta"), {2})};
    auto ton = starte();
    // Mute alone, with the volume untouched, is enough to take an app off its default and name it
    // in the hint.
    for (const QString& app :
         {QStringLiteral("c.gamma"), QStringLiteral("a.alpha"), QStringLiteral("b.beta")})
        ton->schalteStumm(app);
    ASSERT_TRUE(ton->punktHinweis());
    EXPECT_TRUE(ton->punktHinweis()->contains(QStringLiteral("Alpha, Beta und Gamma")))
        << ton->punktHinweis()->toStdString();
}

} // namespace
} // namespace zorvik
