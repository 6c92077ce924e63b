// The Ton tab: rendered to PNG (light and dark) with the devices and apps of a real sound server, and
// with the permission and failure states of a sound system driven by hand; what its controls hand to
// the model.

#include "Kit/Grund.hpp"
#include "Kit/Kitstil.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Aufraeumung.hpp"
#include "Ton/Pulse.hpp"
#include "Ton/Regelbuch.hpp"
#include "Shell/Sprache.hpp"
#include "Ton/TonReiter.hpp"

#include "../Kit/KitHilfe.hpp"
#include "../Shell/QtDruck.hpp"
#include "Testordner.hpp"
#include "Tonfake.hpp"
#include "Tonserver.hpp"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QToolTip>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using test::testapp;
using test::testgeraet;

// The panel's column: the tab on the panel surface, as wide as the panel's content.
struct Panel {
    std::unique_ptr<ZorvikGrund> grund = std::make_unique<ZorvikGrund>(18);
    TonReiter* reiter;

    explicit Panel(Ton& ton) {
        auto* spalte = new QVBoxLayout(grund.get());
        spalte->setContentsMargins(12, 12, 12, 12);
        reiter = new TonReiter(ton, grund.get());
        spalte->addWidget(reiter);
        grund->setFixedWidth(340);
        grund->show();
        grund->adjustSize();
        QCoreApplication::processEvents();
    }

    QImage bild(const QString& name) const {
        // As the panel does: as high as the content wants at the panel's width.
        QCoreApplication::processEvents();
        grund->resize(340, grund->heightForWidth(340) > 0 ? grund->heightForWidth(340)
                                                          : grund->sizeHint().height());
        QCoreApplication::processEvents();
        const QImage bild = grund->grab().toImage();
        const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/ton-bilder");
        QDir().mkpath(ordner);
        EXPECT_TRUE(bild.save(ordner + QStringLiteral("/%1.png").arg(name)));
        return bild;
    }
};

// The model on the test's own sound server (started before it), as the program makes it.
struct EchterTon {
    test::Testordner ordner;
    std::shared_ptr<Einstellungen> einstellungen =
        std::make_shared<Einstellungen>(QString::fromStdString((ordner / "e").string()));
    std::shared_ptr<Pulse> pulse = Pulse::verbinde();
    std::shared_ptr<Regelbuch> buch =
        std::make_shared<Regelbuch>(QString::fromStdString((ordner / "regeln.json").string()));
    Aufraeumung aufraeumung;
    Ton ton{Tonsystem::system(pulse, buch), einstellungen, true, aufraeumung};
};

class TonReiterBilder : public ::testing::TestWithParam<bool> {};

TEST_P(TonReiterBilder, DevicesAndAppsOfARealSoundServer) {
    const bool dunkel = GetParam();
    test::setzeErscheinung(dunkel, false, false, false, QStringLiteral("deckend"));
    test::Tonserver server({QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("kopfhoerer")});
    server.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("zwei"), QStringLiteral("30%")});
    server.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("kopfhoerer"), QStringLiteral("20%"),
                  QStringLiteral("60%")});
    server.spiele(QStringLiteral("eins"),
                  {QStringLiteral("application.id=test.film"), QStringLiteral("application.name=Filmabend")});
    server.spiele(QStringLiteral("eins"),
                  {QStringLiteral("application.id=test.radio"), QStringLiteral("application.name=Radio")});
    server.spiele(QStringLiteral("eins"),
                  {QStringLiteral("application.id=test.spiel"), QStringLiteral("application.name=Spiel")});

    EchterTon echt;
    Ton& ton = echt.ton;
    // The connection is made in the background; the model shows what it reads once it stands.
    ASSERT_TRUE(test::warteBis([&] { return ton.apps().size() == 3 && ton.geraete().size() == 3; }));

    Panel panel(ton);
    ton.setzeWert(QStringLiteral("test.film"), 40);
    ton.schalteStumm(QStringLiteral("test.radio"));
    ton.waehleGeraet(QStringLiteral("test.radio"), QStringLiteral("zwei"));
    ASSERT_TRUE(test::warteBis([&] { return panel.reiter->appZeilen().size() == 3; }));
    const QImage bild = panel.bild(dunkel ? QStringLiteral("ton-dunkel") : QStringLiteral("ton-hell"));

    // Rows show the model's values: the default device with its checkmark, the volumes, the choices.
    const auto geraete = panel.reiter->geraeteZeilen();
    ASSERT_EQ(geraete.size(), 3u);
    EXPECT_TRUE(geraete[0]->standard());
    EXPECT_EQ(geraete[0]->knopf()->accessibleName(),
              t(QStringLiteral("%@, Standardausgang"), {QStringLiteral("Eins")}));
    EXPECT_EQ(geraete[1]->regler()->value(), 300);
    EXPECT_EQ(geraete[2]->regler()->value(), 400) << "channels 20 % and 60 % show their mean";
    const auto apps = panel.reiter->appZeilen();
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0]->regler()->value(), 400);
    EXPECT_EQ(apps[1]->stummKnopf()->symbol(), QStringLiteral("speaker.slash.fill"));
    EXPECT_EQ(apps[1]->geraeteKnopf()->symbol(), QStringLiteral("hifispeaker"));
    EXPECT_EQ(apps[2]->geraeteKnopf()->symbol(), QStringLiteral("speaker.wave.2"));

    // The default device's chip is drawn in the "done" chip colours, another device's on the tag colour.
    const Erscheinung e = Darstellung::instanz().erscheinung();
    const auto chipPixel = [&](GeraeteZeile* zeile) {
        const QPoint p = zeile->knopf()->mapTo(panel.grund.get(), QPoint(2, zeile->knopf()->height() / 2));
        return bild.pixelColor(p * bild.devicePixelRatio());
    };
    const auto naheBei = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <
               24;
    };
    const QColor flaeche = bild.pixelColor(geraete[0]->mapTo(panel.grund.get(), QPoint(2, 2)) * 2);
    EXPECT_FALSE(naheBei(chipPixel(geraete[0]), chipPixel(geraete[1])));
    EXPECT_FALSE(naheBei(chipPixel(geraete[1]), flaeche));
    (void)e;
    ton.beende();
}

// The texts of the note lines in the tab.
QStringList notizen(const TonReiter& reiter) {
    QStringList texte;
    for (const Tontext* text : reiter.findChildren<Tontext*>())
        if (text->isVisibleTo(&reiter) && !text->text().isEmpty())
            texte << text->text();
    return texte;
}

// A server without any output device: the device card says so, in place of an empty strip.
TEST_P(TonReiterBilder, WithoutAnyOutputDeviceTheCardSaysSo) {
    const bool dunkel = GetParam();
    test::setzeErscheinung(dunkel, false, false, false, QStringLiteral("deckend"));
    test::Tonserver server({QStringLiteral("eins")});
    // The last device goes, as a USB headset that is pulled out.
    server.pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")});
    EchterTon echt;
    Ton& ton = echt.ton;
    const auto& pulse = echt.pulse;
    ASSERT_TRUE(test::warteBis([&] {
        ton.aktualisiere();
        return pulse->verbunden() && ton.geraete().empty() && ton.geraeteLesbar();
    }));

    Panel panel(ton);
    panel.bild(dunkel ? QStringLiteral("ton-ohne-geraet-dunkel") : QStringLiteral("ton-ohne-geraet-hell"));
    EXPECT_TRUE(notizen(*panel.reiter).contains(t(QString::fromUtf8("Kein Ausgabegerät"))))
        << notizen(*panel.reiter).join(u'|').toStdString();
    ton.beende();
}

// The sound server is killed: its device and app rows stay as last known, dimmed, and take no input; the
// card says the list cannot be read. Once it is back, the rows act again.
TEST_P(TonReiterBilder, RowsOfAServerThatIsGoneTakeNoInput) {
    const bool dunkel = GetParam();
    test::setzeErscheinung(dunkel, false, false, false, QStringLiteral("deckend"));
    test::Tonserver server({QStringLiteral("eins"), QStringLiteral("zwei")});
    server.spiele(QStringLiteral("eins"),
                  {QStringLiteral("application.id=test.film"), QStringLiteral("application.name=Filmabend")});
    EchterTon echt;
    Ton& ton = echt.ton;
    ASSERT_TRUE(test::warteBis([&] { return ton.apps().size() == 1 && ton.geraete().size() == 2; }));
    Panel panel(ton);
    ASSERT_TRUE(test::warteBis([&] { return panel.reiter->appZeilen().size() == 1; }));
    EXPECT_FALSE(notizen(*panel.reiter).contains(t(QString::fromUtf8("Kein Ausgabegerät"))));

    server.stoppe(true);
    // As opening the panel does.
    ASSERT_TRUE(test::warteBis([&] {
        ton.aktualisiere();
        ton.aktualisiereApps();
        return !ton.geraeteLesbar() && !ton.appsLesbar();
    }));
    panel.bild(dunkel ? QStringLiteral("ton-ohne-server-dunkel") : QStringLiteral("ton-ohne-server-hell"));
    EXPECT_TRUE(notizen(*panel.reiter).contains(t(QString::fromUtf8("Geräteliste nicht lesbar"))));
    const auto geraete = panel.reiter->geraeteZeilen();
    ASSERT_EQ(geraete.size(), 2u) << "the rows last known stay in sight";
    AppZeile* app = panel.reiter->appZeilen().at(0);
    const int wert = app->regler()->value();
    for (QWidget* w : {static_cast<QWidget*>(geraete[0]->regler()), static_cast<QWidget*>(geraete[1]->knopf()),
                       static_cast<QWidget*>(app->regler()), static_cast<QWidget*>(app->stummKnopf())})
        EXPECT_FALSE(w->isEnabled());
    // A drag on the dimmed slider moves nothing.
    const QPointF anfang(8, app->regler()->height() / 2.0);
    for (const QEvent::Type art : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent maus(art, anfang, app->regler()->mapToGlobal(anfang), Qt::LeftButton,
                         art == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(app->regler(), &maus);
    }
    EXPECT_EQ(app->regler()->value(), wert);
    EXPECT_EQ(ton.apps().at(0).wert, 100);

    server.starte();
    ASSERT_TRUE(test::warteBis([&] {
        ton.aktualisiere();
        return ton.geraeteLesbar();
    }));
    for (GeraeteZeile* zeile : panel.reiter->geraeteZeilen())
        EXPECT_TRUE(zeile->regler()->isEnabled());
    ton.beende();
}

// A player's stream ends and starts again (the next track) while the pointer is over the list: every row
// stays where it was, so a click aimed at one app's slider reaches that app; an app that starts meanwhile,
// and the note on the rule the click makes, wait until the pointer has left, and the tab keeps its size.
TEST_P(TonReiterBilder, RowsHoldStillUnderThePointer) {
    const bool dunkel = GetParam();
    const QString art = dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell");
    test::setzeErscheinung(dunkel, false, false, false, QStringLiteral("deckend"));
    test::Tonserver server({QStringLiteral("eins")});
    const auto spiele = [&](const QString& id, const QString& name) {
        return server.spiele(QStringLiteral("eins"), {QStringLiteral("application.id=test.") + id,
                                                      QStringLiteral("application.name=") + name});
    };
    // The server lists the streams in the order they started.
    QProcess* radio = spiele(QStringLiteral("radio"), QStringLiteral("Radio"));
    spiele(QStringLiteral("film"), QStringLiteral("Filmabend"));
    spiele(QStringLiteral("spiel"), QStringLiteral("Spiel"));
    EchterTon echt;
    Ton& ton = echt.ton;
    ASSERT_TRUE(test::warteBis([&] { return ton.apps().size() == 3; }));
    Panel panel(ton);
    ASSERT_TRUE(test::warteBis([&] { return panel.reiter->appZeilen().size() == 3; }));
    panel.bild(QStringLiteral("ton-zeiger-vorher-") + art);

    const auto namen = [&] {
        QStringList n;
        for (AppZeile* z : panel.reiter->appZeilen())
            n << z->app().quelle.name;
        return n;
    };
    const auto regler = [&] {
        std::vector<QRect> orte;
        for (AppZeile* z : panel.reiter->appZeilen())
            orte.emplace_back(z->regler()->mapTo(panel.grund.get(), QPoint(0, 0)), z->regler()->size());
        return orte;
    };
    const auto wert = [&](const QString& id) {
        for (const AppTon& a : ton.apps())
            if (a.quelle.schluessel == QStringLiteral("test.") + id)
                return std::optional<int>(a.wert);
        return std::optional<int>();
    };
    const QStringList ordnung{QStringLiteral("Filmabend"), QStringLiteral("Radio"), QStringLiteral("Spiel")};
    EXPECT_EQ(namen(), ordnung) << "by name, not in the order the streams started";

    const std::vector<QRect> vorher = regler();
    const int hoehe = panel.reiter->sizeHint().height();
    QWindow* fenster = panel.grund->windowHandle();
    ASSERT_TRUE(fenster);
    QTest::mouseMove(fenster, vorher[1].center());
    ASSERT_TRUE(panel.reiter->underMouse());

    server.beende(radio);
    ASSERT_TRUE(test::warteBis([&] { return !wert(QStringLiteral("radio")); }));
    EXPECT_EQ(namen(), ordnung) << "a row whose app is gone for a moment stays";
    EXPECT_FALSE(panel.reiter->appZeilen()[1]->regler()->isEnabled()) << "and takes no input meanwhile";
    radio = spiele(QStringLiteral("radio"), QStringLiteral("Radio"));
    spiele(QStringLiteral("ansage"), QStringLiteral("Ansage"));
    ASSERT_TRUE(test::warteBis([&] { return wert(QStringLiteral("radio")) && ton.apps().size() == 4; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(namen(), ordnung);
    EXPECT_EQ(regler(), vorher);
    EXPECT_TRUE(panel.reiter->appZeilen()[1]->regler()->isEnabled());

    // The click lands on the slider it was aimed at, a quarter along: Radio's level, no other.
    const QRect ziel = vorher[1];
    QTest::mouseClick(fenster, Qt::LeftButton, {}, QPoint(ziel.left() + ziel.width() / 4, ziel.center().y()));
    ASSERT_TRUE(test::warteBis([&] { return wert(QStringLiteral("radio")) < 100; }));
    EXPECT_NEAR(*wert(QStringLiteral("radio")), 25, 6);
    EXPECT_EQ(wert(QStringLiteral("film")), 100);
    EXPECT_EQ(wert(QStringLiteral("spiel")), 100);
    ASSERT_TRUE(ton.punktHinweis()) << "a rule runs now";
    QCoreApplication::processEvents();
    EXPECT_EQ(regler(), vorher);
    EXPECT_EQ(panel.reiter->sizeHint().height(), hoehe) << "the tab keeps its size under the pointer";
    EXPECT_FALSE(notizen(*panel.reiter).contains(*ton.punktHinweis()));
    panel.bild(QStringLiteral("ton-zeiger-darueber-") + art);

    // A leave the pointer did not make (a window shown under it, a grab) does not end the hold.
    QCursor::setPos(fenster->mapToGlobal(vorher[1].center()));
    QEvent falscherAbschied(QEvent::Leave);
    QCoreApplication::sendEvent(panel.reiter, &falscherAbschied);
    QCoreApplication::processEvents();
    EXPECT_EQ(namen(), ordnung);
    EXPECT_EQ(regler(), vorher);

    // The tooltip over Radio's mute button goes once it no longer says what a click does.
    Symbolknopf* radioStumm = panel.reiter->appZeilen()[1]->stummKnopf();
    const QPoint knopf = radioStumm->mapTo(panel.grund.get(), radioStumm->rect().center());
    QCursor::setPos(fenster->mapToGlobal(knopf));
    QTest::mouseMove(fenster, knopf);
    ASSERT_TRUE(radioStumm->underMouse());
    QToolTip::showText(fenster->mapToGlobal(knopf), radioStumm->toolTip(), radioStumm, {}, 3600 * 1000);
    ASSERT_TRUE(QToolTip::isVisible());
    ton.schalteStumm(QStringLiteral("test.radio"));
    EXPECT_EQ(radioStumm->toolTip(), t(QStringLiteral("Ton an")));
    EXPECT_TRUE(test::warteBis([] { return !QToolTip::isVisible(); }));
    EXPECT_EQ(regler(), vorher);

    // Radio's app ends with its tooltip in sight: the row stays, dimmed, and the tooltip goes as it dims;
    // the dimmed button has none to show. It comes back with the app.
    QToolTip::showText(fenster->mapToGlobal(knopf), radioStumm->toolTip(), radioStumm, {}, 3600 * 1000);
    ASSERT_TRUE(QToolTip::isVisible());
    server.beende(radio);
    ASSERT_TRUE(test::warteBis([&] { return !panel.reiter->appZeilen()[1]->isEnabled(); }));
    EXPECT_FALSE(QToolTip::isVisible()) << "the ended app's tooltip over its dimmed row";
    EXPECT_TRUE(radioStumm->toolTip().isEmpty());
    panel.bild(QStringLiteral("ton-tipp-app-weg-") + art);
    spiele(QStringLiteral("radio"), QStringLiteral("Radio"));
    ASSERT_TRUE(test::warteBis([&] { return panel.reiter->appZeilen()[1]->isEnabled(); }));
    EXPECT_FALSE(radioStumm->toolTip().isEmpty());
    EXPECT_EQ(regler(), vorher);

    // The pointer leaves: the new app gets its row in its place by name, and the note shows.
    QCursor::setPos(fenster->mapToGlobal(QPoint(2, 2)));
    QTest::mouseMove(fenster, QPoint(2, 2));
    ASSERT_FALSE(panel.reiter->underMouse());
    ASSERT_TRUE(test::warteBis([&] { return panel.reiter->appZeilen().size() == 4; }));
    EXPECT_EQ(namen(), QStringList{QStringLiteral("Ansage")} + ordnung);
    EXPECT_TRUE(test::warteBis([&] { return notizen(*panel.reiter).contains(*ton.punktHinweis()); }));
    EXPECT_GT(panel.reiter->sizeHint().height(), hoehe);
    panel.bild(QStringLiteral("ton-zeiger-danach-") + art);
    ton.beende();
}

INSTANTIATE_TEST_SUITE_P(Ton, TonReiterBilder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dunkel" : "Hell"; });

class TonReiterTest : public ::testing::Test {
protected:
    TonReiterTest() {
        test::setzeErscheinung(false, false, false, false, QStringLiteral("deckend"));
        fake.geraete = Lesung<Ausgabegeraet>{testgeraet(1, QStringLiteral("eins")),
                                             testgeraet(2, QStringLiteral("zwei"), std::nullopt)};
        fake.standard = 1;
        fake.apps = Lesung<Tonquelle>{testapp(QStringLiteral("test.alpha"), QStringLiteral("Alpha"), {10})};
    }
    test::Tonfake fake;
    test::Testordner ordner;
    std::shared_ptr<Einstellungen> einstellungen =
        std::make_shared<Einstellungen>(QString::fromStdString((ordner / "e").string()));
    Aufraeumung aufraeumung;
};

TEST_F(TonReiterTest, BeforeThePermissionOnlyThePermissionRowShowsAndOpeningAsksOnce) {
    fake.freigabe = Freigabe::offen;
    Ton ton(fake.system(), einstellungen, true, aufraeumung);
    Panel panel(ton);
    EXPECT_EQ(fake.gefragt, 1) << "showing the tab asks";
    EXPECT_TRUE(panel.reiter->appZeilen().empty());
    EXPECT_EQ(panel.reiter->geraeteZeilen().size(), 2u);
    panel.bild(QStringLiteral("ton-freigabe-hell"));
    fake.frage(true);
    ASSERT_TRUE(test::warteBis([&] { return panel.reiter->appZeilen().size() == 1; }));
}

TEST_F(TonReiterTest, FailuresAndHintsAreShown) {
    test::setzeErscheinung(true, false, false, false, QStringLiteral("deckend"));
    fake.geraete->werte[0].kanaeleAbweichend = true;
    fake.greifFehler = Tonfehler{QStringLiteral("Ausgabegerät nicht verbindbar")};
    Ton ton(fake.system(), einstellungen, true, aufraeumung);
    Panel panel(ton);
    ton.setzeWert(QStringLiteral("test.alpha"), 50);
    fake.geraete.reset();
    ton.aktualisiere();
    panel.bild(QStringLiteral("ton-fehler-dunkel"));
    fake.apps = Lesung<Tonquelle>{};
    fake.geraete = Lesung<Ausgabegeraet>{testgeraet(1, QStringLiteral("eins"))};
    ton.aktualisiere();
    ton.aktualisiereApps();
    panel.bild(QStringLiteral("ton-leer-dunkel"));
    EXPECT_TRUE(panel.reiter->appZeilen().empty());
}

// An app's failure line shows in full inside the list, also when it wraps: no output device reachable,
// and a text long enough for two lines.
TEST_F(TonReiterTest, AnAppsFailureLineShowsWhole) {
    const QString langerText =
        QStringLiteral("Ton dieser App noch nicht zurückgesetzt, Zorvik versucht es weiter");
    struct Fall {
        const char* bild;
        std::optional<std::uint32_t> standard;
        std::optional<Tonfehler> greifFehler;
        QString text;
    };
    const std::vector<Fall> faelle{
        {"ton-kein-geraet", std::nullopt, std::nullopt, QStringLiteral("Kein Ausgabegerät erreichbar")},
        {"ton-fehler-zweizeilig", 1, Tonfehler{langerText}, langerText},
    };
    for (const Fall& f : faelle)
        for (const bool dunkel : {false, true}) {
            const QString name =
                QString::fromLatin1(f.bild) + (dunkel ? QStringLiteral("-dunkel") : QStringLiteral("-hell"));
            SCOPED_TRACE(name.toStdString());
            test::setzeErscheinung(dunkel, false, false, false, QStringLiteral("deckend"));
            fake.standard = f.standard;
            fake.greifFehler = f.greifFehler;
            test::Testordner eigener(false);
            Ton ton(fake.system(),
                    std::make_shared<Einstellungen>(QString::fromStdString((eigener / "e").string())), true,
                    aufraeumung);
            Panel panel(ton);
            ton.setzeWert(QStringLiteral("test.alpha"), 50);
            ASSERT_EQ(ton.apps()[0].fehler, f.text);
            panel.bild(name);

            Tontext* fehler = panel.reiter->appZeilen().at(0)->fehler();
            ASSERT_TRUE(fehler->isVisible());
            EXPECT_EQ(fehler->text(), t(f.text));
            EXPECT_GE(fehler->height(), fehler->heightForWidth(fehler->width())) << "every line of it";
            const QWidget* sicht = panel.reiter->appRolle()->viewport();
            const QRect imBild(fehler->mapTo(sicht, QPoint(0, 0)), fehler->size());
            EXPECT_TRUE(sicht->rect().contains(imBild))
                << "inside the list: " << imBild.bottom() << " of " << sicht->height();
            ton.beende();
        }
}

// Many apps play at once: the app rows scroll inside their card, so the tab keeps a height that fits on
// a small screen with the panel's bar and footer, and the hint below the list stays in sight.
TEST_F(TonReiterTest, ManyAppsScrollInsideTheCard) {
    for (const bool dunkel : {false, true}) {
        SCOPED_TRACE(dunkel ? "dark" : "light");
        test::setzeErscheinung(dunkel, false, false, false, QStringLiteral("deckend"));
        // The app's own look for scroll bars, as the program applies it.
        Kitstil::wendeAn();
        Lesung<Tonquelle> viele;
        for (std::uint32_t i = 0; i < 21; ++i)
            viele.werte.push_back(
                testapp(QStringLiteral("test.app%1").arg(i), QStringLiteral("App %1").arg(i + 1), {10 + i}));
        fake.apps = viele;
        test::Testordner eigener(false);
        Ton ton(fake.system(),
                std::make_shared<Einstellungen>(QString::fromStdString((eigener / "e").string())), true,
                aufraeumung);
        Panel panel(ton);
        ton.setzeWert(QStringLiteral("test.app0"), 40);
        ton.schalteStumm(QStringLiteral("test.app20"));
        ASSERT_EQ(panel.reiter->appZeilen().size(), 21u);
        const QString art = dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell");
        panel.bild(QStringLiteral("ton-viele-apps-") + art);

        // The tab stays well inside a 1080 px screen; the list scrolls to its last row.
        EXPECT_LT(panel.grund->height(), 700);
        QScrollArea* rolle = panel.reiter->appRolle();
        EXPECT_TRUE(rolle->verticalScrollBar()->isVisible());
        EXPECT_GT(rolle->verticalScrollBar()->maximum(), 0);
        AppZeile* letzte = panel.reiter->appZeilen().back();
        rolle->ensureWidgetVisible(letzte);
        QCoreApplication::processEvents();
        const QRect imBild(letzte->mapTo(rolle->viewport(), QPoint(0, 0)), letzte->size());
        EXPECT_TRUE(rolle->viewport()->rect().contains(imBild)) << "the last app row scrolled into view";
        panel.bild(QStringLiteral("ton-viele-apps-ende-") + art);
        ton.beende();
    }
    // A few apps need no scrolling: the card is as high as its rows.
    fake.apps = Lesung<Tonquelle>{testapp(QStringLiteral("test.alpha"), QStringLiteral("Alpha"), {10})};
    Ton ton(fake.system(), einstellungen, true, aufraeumung);
    Panel panel(ton);
    panel.bild(QStringLiteral("ton-eine-app-hell"));
    EXPECT_FALSE(panel.reiter->appRolle()->verticalScrollBar()->isVisible());
    EXPECT_EQ(panel.reiter->appRolle()->height(), panel.reiter->appZeilen().front()->height());
    qApp->setStyleSheet(QString());
}

TEST_F(TonReiterTest, EveryKindOfDeviceHasItsSymbol) {
    Lesung<Ausgabegeraet> geraete;
    const QStringList arten{
        QStringLiteral("laptopcomputer"),  QStringLiteral("headphones"),   QStringLiteral("tv"),
        QStringLiteral("cable.connector"), QStringLiteral("airplayaudio"), QStringLiteral("waveform"),
        QStringLiteral("hifispeaker")};
    for (int i = 0; i < arten.size(); ++i) {
        Ausgabegeraet g = testgeraet(std::uint32_t(i + 1), arten[i], std::nullopt);
        g.symbol = arten[i];
        geraete.werte.push_back(g);
    }
    fake.geraete = geraete;
    fake.apps = Lesung<Tonquelle>{testapp(QStringLiteral("test.alpha"), QStringLiteral("Alpha"), {10})};
    Ton ton(fake.system(), einstellungen, true, aufraeumung);
    Panel panel(ton);
    ton.schalteStumm(QStringLiteral("test.alpha"));
    panel.bild(QStringLiteral("ton-geraetearten-hell"));
    EXPECT_EQ(panel.reiter->geraeteZeilen().size(), std::size_t(arten.size()));
}

TEST_F(TonReiterTest, ControlsHandTheirValuesToTheModel) {
    Ton ton(fake.system(), einstellungen, true, aufraeumung);
    Panel panel(ton);
    auto geraete = panel.reiter->geraeteZeilen();
    ASSERT_EQ(geraete.size(), 2u);
    EXPECT_TRUE(geraete[0]->regler()->isVisible());
    EXPECT_FALSE(geraete[1]->regler()->isVisible()) << "no slider without a readable volume";

    geraete[1]->knopf()->click();
    EXPECT_EQ(ton.standard(), 2u);
    geraete = panel.reiter->geraeteZeilen();
    EXPECT_TRUE(geraete[1]->standard());
    geraete[1]->knopf()->click();
    EXPECT_TRUE(panel.reiter->geraeteZeilen()[1]->standard());

    AppZeile* app = panel.reiter->appZeilen().at(0);
    app->regler()->setValue(335);
    EXPECT_EQ(ton.apps()[0].wert, 34) << "33.5 rounds to 34";
    app->stummKnopf()->click();
    EXPECT_TRUE(ton.apps()[0].stumm);
    EXPECT_EQ(panel.reiter->appZeilen().at(0)->stummKnopf()->symbol(), QStringLiteral("speaker.slash.fill"));

    QMenu* menue = panel.reiter->appZeilen().at(0)->baueMenue();
    // Under its title, a row of text that cannot be chosen, the devices to choose from.
    ASSERT_FALSE(menue->actions().isEmpty());
    EXPECT_EQ(menue->actions().first()->text(), t(QString::fromUtf8("Ausgabegerät")));
    EXPECT_FALSE(menue->actions().first()->isEnabled());
    QList<QAction*> eintraege;
    for (QAction* a : menue->actions())
        if (a->isCheckable())
            eintraege << a;
    ASSERT_EQ(eintraege.size(), 3);
    EXPECT_EQ(eintraege[0]->text(), t(QStringLiteral("Standard folgen")));
    EXPECT_TRUE(eintraege[0]->isChecked());
    eintraege[2]->trigger();
    EXPECT_EQ(ton.apps()[0].geraet, QStringLiteral("zwei"));
    delete menue;
    menue = panel.reiter->appZeilen().at(0)->baueMenue();
    for (QAction* a : menue->actions())
        if (a->text() == t(QStringLiteral("Standard folgen")))
            a->trigger();
    EXPECT_EQ(ton.apps()[0].geraet, std::nullopt);
    delete menue;

    // A drag on a device slider sets the device's volume.
    Regler* regler = panel.reiter->geraeteZeilen()[0]->regler();
    const QPointF ende(regler->width() - 7, regler->height() / 2.0);
    for (const QEvent::Type art : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent maus(art, ende, regler->mapToGlobal(ende), Qt::LeftButton,
                         art == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(regler, &maus);
    }
    EXPECT_FLOAT_EQ(*ton.geraete()[0].lautstaerke, 1.0f);
}

// A wheel notch or an arrow key on a focused slider moves the volume by 5 %, however many lines the
// desktop scrolls per notch: from full to silent takes twenty notches, not hundreds.
TEST_F(TonReiterTest, ANotchOrAnArrowKeyMovesTheVolumeByAStepOneHears) {
    Ton ton(fake.system(), einstellungen, true, aufraeumung);
    Panel panel(ton);
    panel.grund->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.grund.get()));
    const auto rad = [](Regler* regler, int winkel) {
        regler->setFocus();
        const QPointF mitte(regler->width() / 2.0, regler->height() / 2.0);
        QWheelEvent rast(mitte, regler->mapToGlobal(mitte), QPoint(), QPoint(0, winkel), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(regler, &rast);
    };
    const auto taste = [](Regler* regler, Qt::Key k) {
        regler->setFocus();
        QTest::keyClick(regler, k);
    };
    const int vorher = QApplication::wheelScrollLines();
    for (const int zeilen : {1, 3, 10}) {
        SCOPED_TRACE(zeilen);
        QApplication::setWheelScrollLines(zeilen);
        ton.setzeWert(QStringLiteral("test.alpha"), 50);
        ton.setzeLautstaerke(1, 0.5f);
        AppZeile* app = panel.reiter->appZeilen().at(0);
        rad(app->regler(), -120);
        EXPECT_EQ(ton.apps()[0].wert, 45);
        taste(app->regler(), Qt::Key_Up);
        EXPECT_EQ(ton.apps()[0].wert, 50);
        taste(app->regler(), Qt::Key_Left);
        EXPECT_EQ(ton.apps()[0].wert, 45);

        GeraeteZeile* geraet = panel.reiter->geraeteZeilen().at(0);
        rad(geraet->regler(), 120);
        EXPECT_FLOAT_EQ(*ton.geraete()[0].lautstaerke, 0.55f);
        taste(geraet->regler(), Qt::Key_Down);
        EXPECT_FLOAT_EQ(*ton.geraete()[0].lautstaerke, 0.5f);
    }
    QApplication::setWheelScrollLines(vorher);
}

} // namespace
} // namespace zorvik
