// The tray icon's controller without a desktop: its menu, its label and pulse, and what a click does.

#include "Frist.hpp"
#include "Kit/Kitstil.hpp"
#include "Menueleiste/Menueleiste.hpp"
#include "Fenster/Glasfenster.hpp"
#include "Shell/Kuerzel.hpp"
#include "Rundgang/Ueber.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"

#include "Fenster/AufnahmeKnoepfe.hpp"

#include "Panelhilfe.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

#include <malloc.h>

#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using namespace test;

QStringList titel(QMenu& menue) {
    QStringList liste;
    for (QAction* a : menue.actions())
        liste << (a->isSeparator() && a->text().isEmpty() ? QStringLiteral("—") : a->text());
    return liste;
}

QAction* aktion(QMenu& menue, const QString& text) {
    for (QAction* a : menue.actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

TEST(Menueleiste, MenueOhneEintraege) {
    Panelaufbau a;
    auto s = a.sitzung();
    Menueleiste leiste(*s);
    std::unique_ptr<QMenu> menue(leiste.baueMenue());
    const QString ordner = t(QStringLiteral("%@ im Dateimanager zeigen"),
                             {Automatik::bezeichnung(Automatik::ordner(*a.ablage.einstellungen))});
    EXPECT_EQ(
        titel(*menue),
        (QStringList{t(QStringLiteral("Automatik")), t(QString::fromUtf8("Dateien verkleinern …")),
                     t(QStringLiteral("Zwischenablage verkleinern")),
                     t(QString::fromUtf8("Letzte rückgängig")), QStringLiteral("—"), ordner,
                     QStringLiteral("—"), t(QStringLiteral("Einstellungen")), t(QStringLiteral("Rundgang")),
                     t(QString::fromUtf8("Über Zorvik")), t(QStringLiteral("Beenden"))}));
    QAction* automatik = aktion(*menue, t(QStringLiteral("Automatik")));
    EXPECT_TRUE(automatik->isChecked());
    EXPECT_EQ(automatik->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L));
    EXPECT_TRUE(aktion(*menue, t(QStringLiteral("Zwischenablage verkleinern")))->shortcut().isEmpty());
    EXPECT_FALSE(aktion(*menue, t(QString::fromUtf8("Letzte rückgängig")))->isEnabled());
    // Choosing "Automatik" switches the stored setting.
    automatik->trigger();
    EXPECT_EQ(a.ablage.einstellungen->wahrheit(QStringLiteral("automatik")), false);
}

TEST(Menueleiste, ZuletztHoechstensFuenfUndDieHaken) {
    Panelaufbau a;
    QList<Eintrag> eintraege;
    for (int i = 0; i < 7; ++i)
        eintraege << Eintrag::neu(a.ordner / ("Bild " + std::to_string(i) + ".png"),
                                  zustand::Verkleinert{2000, 500, a.ordner / "papierkorb"});
    eintraege[1].zustand = zustand::SchonKomprimiert{QStringLiteral("unter 1 %")};
    eintraege[2].ergebnis = a.ordner / "Bild 2.jpg";
    eintraege[3].datei = a.ordner / "Tom & Jerry.png";
    auto s = a.sitzung(eintraege);
    Menueleiste leiste(*s);
    leiste.sucheUpdates = [] {};
    leiste.zwischenablageKuerzel = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V);
    Pfad gezeigt;
    leiste.zeigeDatei = [&](const Pfad& p) { gezeigt = p; };
    std::unique_ptr<QMenu> menue(leiste.baueMenue());

    const QList<QAction*> aktionen = menue->actions();
    int abschnitt = -1;
    for (int i = 0; i < aktionen.size(); ++i)
        if (!aktionen[i]->isEnabled() && aktionen[i]->text() == t(QStringLiteral("Zuletzt")))
            abschnitt = i;
    ASSERT_GE(abschnitt, 0);
    QStringList zeilen;
    // As the menu shows them: an "&" marks no shortcut letter.
    for (int i = abschnitt + 1; i < aktionen.size() && !aktionen[i]->isSeparator(); ++i)
        zeilen << aktionen[i]->iconText();
    // Five rows and then the folder item.
    ASSERT_EQ(zeilen.size(), 6);
    EXPECT_EQ(zeilen[0], QStringLiteral("Bild 0.png \u00b7 ") + t(Groesse::ersparnis(2000, 500)));
    EXPECT_EQ(zeilen[1], QStringLiteral("Bild 1.png \u00b7 ") + t(QStringLiteral("lohnt sich nicht")));
    EXPECT_EQ(zeilen[3], QStringLiteral("Tom & Jerry.png \u00b7 ") + zuletztWort(eintraege[3].zustand));
    EXPECT_EQ(zeilen[4], QStringLiteral("Bild 4.png \u00b7 ") + zuletztWort(eintraege[4].zustand));
    // A row shows the result where the format changed, else the file.
    aktionen[abschnitt + 3]->trigger();
    EXPECT_EQ(gezeigt, a.ordner / "Bild 2.jpg");
    aktionen[abschnitt + 1]->trigger();
    EXPECT_EQ(gezeigt, a.ordner / "Bild 0.png");

    EXPECT_TRUE(aktion(*menue, t(QString::fromUtf8("Letzte rückgängig")))->isEnabled());
    EXPECT_TRUE(aktion(*menue, t(QString::fromUtf8("Nach Updates suchen …"))));
    EXPECT_EQ(aktion(*menue, t(QStringLiteral("Zwischenablage verkleinern")))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
}

// The tray's one menu: set on the icon (so that StatusNotifierItem hosts get it exported), filled anew
// before each showing, and not shown a second time when the tray already popped it up on the press.
TEST(Menueleiste, EinKontextmenueFrischVorJedemZeigen) {
    Panelaufbau a;
    auto s = a.sitzung();
    Menueleiste leiste(*s);
    QMenu& menue = leiste.kontextmenue();
    EXPECT_EQ(leiste.symbol().contextMenu(), &menue);
    EXPECT_FALSE(aktion(menue, t(QStringLiteral("Zuletzt"))));
    EXPECT_FALSE(aktion(menue, t(QString::fromUtf8("Letzte rückgängig")))->isEnabled());

    // Work done meanwhile shows at the next opening.
    s->lege({a.ordner.schreibe("Bild.png", QByteArray("x"))}, false);
    ASSERT_TRUE(warteBis([&] { return !s->eintraege().isEmpty(); }));
    menue.popup(QPoint(20, 20));
    ASSERT_TRUE(warteBis([&] { return menue.isVisible(); }));
    EXPECT_TRUE(aktion(menue, t(QStringLiteral("Zuletzt"))));

    // The right click's activation comes after the tray has popped the menu up: it stays the one menu.
    leiste.geklickt(QSystemTrayIcon::Context);
    QCoreApplication::processEvents();
    int offen = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        offen += qobject_cast<QMenu*>(w) && w->isVisible();
    EXPECT_EQ(offen, 1);
    menue.hide();
    // A host that asks by ContextMenu gets it shown.
    leiste.geklickt(QSystemTrayIcon::Context);
    EXPECT_TRUE(menue.isVisible());
    menue.hide();
}

// The menu as users see it, light and dark: the section title is a row of text that reads against the
// menu (4.5:1) and that no pointer or key selects. The pictures go to the build folder.
TEST(Menueleiste, AbschnittstitelLesbarHellUndDunkel) {
    for (const bool dunkel : {false, true}) {
        setzeErscheinung(dunkel);
        Kitstil::wendeAn();
        Panelaufbau a;
        QList<Eintrag> eintraege;
        for (const char* name : {"Bild 0.png", "Tom & Jerry.png"})
            eintraege << Eintrag::neu(a.ordner / name, zustand::Verkleinert{2000, 500, a.ordner / "papierkorb"});
        auto s = a.sitzung(eintraege);
        Menueleiste leiste(*s);
        QMenu& menue = leiste.kontextmenue();
        menue.popup(QPoint(20, 20));
        ASSERT_TRUE(warteBis([&] { return menue.isVisible(); }));
        QAction* titel = aktion(menue, t(QStringLiteral("Zuletzt")));
        ASSERT_TRUE(titel);
        EXPECT_FALSE(titel->isEnabled());
        const QImage bild = menue.grab().toImage();
        const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/panel-bilder");
        QDir().mkpath(ordner);
        bild.save(ordner +
                  (dunkel ? QStringLiteral("/menue-dunkel.png") : QStringLiteral("/menue-hell.png")));
        Erscheinung e;
        e.dunkel = dunkel;
        const QColor grund = Farbe::deckend.farbe(e);
        const QRect zeile = menue.actionGeometry(titel).intersected(bild.rect());
        ASSERT_FALSE(zeile.isEmpty());
        double bester = 1;
        for (int y = zeile.top(); y <= zeile.bottom(); ++y)
            for (int x = zeile.left(); x <= zeile.right(); ++x)
                bester = std::max(bester, kontrastverhaeltnis(bild.pixelColor(x, y), grund));
        EXPECT_GE(bester, 4.5) << (dunkel ? "dunkel" : "hell");
        menue.hide();
    }
    setzeErscheinung(false);
    qApp->setStyleSheet(QString());
}

// The watched folder is missing (no Desktop): the menu says what the panel says. "Automatik" is not
// checked and cannot be turned on, the icon's label says the automation does not run; the folder back,
// both say it runs again. The menu as users see it goes to the build folder, light and dark.
TEST(Menueleiste, OhneOrdnerWieDasPanel) {
    for (const bool dunkel : {false, true}) {
        setzeErscheinung(dunkel);
        Kitstil::wendeAn();
        Panelaufbau a;
        const Pfad fehlend = a.ordner / "Schreibtisch-gibt-es-nicht";
        a.ablage.einstellungen->setze(QStringLiteral("automatikOrdner"), pfadText(fehlend));
        auto s = a.sitzung();
        Menueleiste leiste(*s);
        s->setzeAutomatikOrdnerFehlt(true);
        ASSERT_TRUE(warteBis(
            [&] { return leiste.beschriftung() == t(QStringLiteral("Zorvik, Automatik nicht aktiv")); }));
        QMenu& menue = leiste.kontextmenue();
        menue.popup(QPoint(20, 20));
        ASSERT_TRUE(warteBis([&] { return menue.isVisible(); }));
        QAction* automatik = aktion(menue, t(QStringLiteral("Automatik")));
        ASSERT_TRUE(automatik);
        EXPECT_FALSE(automatik->isChecked());
        // No file manager is offered for a Desktop that is not there; the panel's words stand in its place.
        const QString zeigen =
            t(QStringLiteral("%@ im Dateimanager zeigen"), {Automatik::bezeichnung(fehlend)});
        EXPECT_FALSE(aktion(menue, zeigen));
        QAction* fehlt = menue.findChild<QAction*>(QStringLiteral("ordnerFehlt"));
        ASSERT_TRUE(fehlt);
        EXPECT_EQ(fehlt->text(), QStringLiteral("Den Ordner \"Schreibtisch-gibt-es-nicht\" gibt es nicht."));
        EXPECT_FALSE(fehlt->isEnabled());
        const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/panel-bilder");
        QDir().mkpath(ordner);
        menue.grab().toImage().save(ordner +
                                    QStringLiteral("/menue-ordner-fehlt-%1.png")
                                        .arg(dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell")));
        menue.hide();

        automatik->trigger();
        EXPECT_EQ(a.ablage.einstellungen->wahrheit(QStringLiteral("automatik")), true);
        EXPECT_FALSE(automatik->isChecked());

        s->setzeAutomatikOrdnerFehlt(false);
        ASSERT_TRUE(
            warteBis([&] { return leiste.beschriftung() == t(QStringLiteral("Zorvik, Automatik an")); }));
        EXPECT_TRUE(warteBis([&] {
            QAction* wieder = aktion(menue, t(QStringLiteral("Automatik")));
            return wieder && wieder->isChecked();
        }));
        EXPECT_TRUE(aktion(menue, zeigen));
        EXPECT_FALSE(menue.findChild<QAction*>(QStringLiteral("ordnerFehlt")));
    }
    setzeErscheinung(false);
    qApp->setStyleSheet(QString());
}

TEST(Menueleiste, BeschriftungUndPulsFolgenDerArbeit) {
    setzeErscheinung(false);
    Panelaufbau a;
    auto s = a.sitzung();
    Menueleiste leiste(*s);
    EXPECT_EQ(leiste.beschriftung(), t(QStringLiteral("Zorvik, Automatik an")));
    EXPECT_EQ(leiste.symbol().toolTip(), leiste.beschriftung());
    EXPECT_FALSE(leiste.pulsiert());

    s->setzeStapel(Stapel{3, 0, 0, 0});
    ASSERT_TRUE(warteBis([&] { return leiste.pulsiert(); }));
    EXPECT_EQ(leiste.symbol().toolTip(), t(QStringLiteral("Zorvik, arbeitet")));
    ASSERT_TRUE(warteBis([&] { return leiste.deckkraft() < 0.6; },
                         int(test::grosszuegig(std::chrono::seconds(30)).count())));

    // Work ends mid-pulse: the icon fades back up and the timer stops at full.
    s->setzeStapel(std::nullopt);
    ASSERT_TRUE(warteBis([&] { return !leiste.pulsiert(); },
                         int(test::grosszuegig(std::chrono::seconds(30)).count())));
    EXPECT_EQ(leiste.deckkraft(), 1);
    EXPECT_EQ(leiste.beschriftung(), t(QStringLiteral("Zorvik, Automatik an")));

    s->setzeAutomatikFehler(QStringLiteral("Überwachung liess sich nicht starten"));
    ASSERT_TRUE(warteBis(
        [&] { return leiste.beschriftung() == t(QStringLiteral("Zorvik, Automatik nicht aktiv")); }));
    leiste.updateBereit = [] { return true; };
    leiste.aktualisiereSymbol();
    EXPECT_EQ(leiste.beschriftung(), t(QStringLiteral("Zorvik, Automatik nicht aktiv, Update bereit")));

    // Under reduce motion the icon never pulses.
    setzeErscheinung(false, false, false, true);
    s->setzeStapel(Stapel{1, 0, 0, 0});
    QCoreApplication::processEvents();
    EXPECT_FALSE(leiste.pulsiert());
    EXPECT_EQ(leiste.beschriftung(), t(QStringLiteral("Zorvik, arbeitet, Update bereit")));
    setzeErscheinung(false);
}

// A tray host draws each frame of the pulse through QIcon::pixmap, which files it in Qt's pixmap cache
// under a key of its own. Once a pulse is over its frames are given back, however many pulses went before.
TEST(Menueleiste, PulsbilderBleibenNachDerArbeitNichtLiegen) {
    setzeErscheinung(false);
    Panelaufbau a;
    auto s = a.sitzung();
    Menueleiste leiste(*s);
    const auto puls = [&] {
        s->setzeStapel(Stapel{3, 0, 0, 0});
        QElapsedTimer uhr;
        uhr.start();
        while (uhr.elapsed() < 1200) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            (void)leiste.symbol().icon().pixmap(QSize(64, 64));
        }
        s->setzeStapel(std::nullopt);
        return warteBis([&] { return !leiste.pulsiert(); },
                        int(test::grosszuegig(std::chrono::seconds(30)).count()));
    };
    ASSERT_TRUE(puls());
    const std::size_t vorher = mallinfo2().uordblks;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(puls());
    const std::size_t nachher = mallinfo2().uordblks;
    // One 64-pixel frame is 16 kB; four pulses draw about a hundred.
    EXPECT_LT(nachher, vorher + 256 * 1024) << vorher << " -> " << nachher << " bytes in use";
}

TEST(Menueleiste, KlickeAufDasSymbol) {
    Panelaufbau a;
    auto s = a.sitzung();
    Menueleiste leiste(*s);
    leiste.geklickt(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(leiste.offen());
    // Escape in the panel closes it; the icon toggles.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&leiste.panel(), &escape);
    EXPECT_FALSE(leiste.offen());
    leiste.geklickt(QSystemTrayIcon::Trigger);
    leiste.geklickt(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(leiste.offen());

    // During a recording a click stops it and opens nothing.
    int gestoppt = 0;
    s->stoppeVideo = [&] { ++gestoppt; };
    leiste.geklickt(QSystemTrayIcon::Trigger);
    EXPECT_EQ(gestoppt, 1);
    EXPECT_FALSE(s->stoppeVideo);
    EXPECT_FALSE(leiste.offen());
    // A right click too: the menu an XEmbed tray popped up on the press goes again; a host that shows
    // the exported menu itself announces it, which stops the recording as well.
    s->stoppeVideo = [&] { ++gestoppt; };
    leiste.kontextmenue().popup(QPoint(20, 20));
    EXPECT_EQ(gestoppt, 2);
    EXPECT_TRUE(warteBis([&] { return !leiste.kontextmenue().isVisible(); }));
    s->stoppeVideo = [&] { ++gestoppt; };
    leiste.geklickt(QSystemTrayIcon::Context);
    EXPECT_EQ(gestoppt, 3);
    EXPECT_FALSE(leiste.kontextmenue().isVisible());

    // A click Qt handed to the panel stays the panel's own, also when the pointer is no longer over it by the
    // time the guard hears it (the panel changed its size for that very click).
    leiste.geklickt(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(leiste.offen());
    leiste.panel().winId();
    QWindow* fenster = leiste.panel().windowHandle();
    ASSERT_TRUE(fenster);
    for (const auto& [typ, ms] :
         {std::pair{QEvent::MouseButtonPress, 5000}, {QEvent::MouseButtonRelease, 5100}}) {
        const QPointF rand(2, 2);
        QMouseEvent ereignis(typ, rand, rand, rand, Qt::LeftButton,
                             typ == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        ereignis.setTimestamp(ms);
        QCoreApplication::sendEvent(fenster, &ereignis);
    }
    leiste.nimmKlick({Klick::Art::linksDruck, 5.0, 0, false}, {});
    leiste.nimmKlick({Klick::Art::linksLos, 5.1, 0, false}, {});
    EXPECT_TRUE(leiste.offen());
    leiste.schliesse();

    // A click elsewhere closes the open panel; the icon's own activation that follows does not reopen it.
    leiste.geklickt(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(leiste.offen());
    leiste.nimmKlick({Klick::Art::linksDruck, 1, 0, false}, {});
    leiste.nimmKlick({Klick::Art::linksLos, 1.1, 0, false}, {});
    EXPECT_FALSE(leiste.offen());
    leiste.geklickt(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(leiste.offen());

    // A capture from the panel closes it first.
    QList<Aufnahmeart> gestartet;
    leiste.nimmAuf = [&](Aufnahmeart art) {
        gestartet << art;
        EXPECT_FALSE(leiste.offen());
    };
    leiste.oeffne();
    a.ablage.einstellungen->setze(QStringLiteral("reiter"), QStringLiteral("aufnahme"));
    leiste.fenster().aufnahme()->zeilen()[1]->click();
    EXPECT_EQ(gestartet, QList<Aufnahmeart>{Aufnahmeart::fenster});
}

} // namespace
} // namespace zorvik

namespace zorvik {
namespace {

// The menu writes shortcuts in the words the settings window uses for the same keys ("Strg" in German,
// where Qt on its own says "Ctrl").
TEST(Menueleiste, KuerzelInDenWortenDerEinstellungen) {
    for (const char* sprache : {"de", "en"}) {
        Sprache::Vorgabe vorgabe{QString::fromLatin1(sprache)};
        Panelaufbau a;
        auto s = a.sitzung();
        Menueleiste leiste(*s);
        std::unique_ptr<QMenu> menue(leiste.baueMenue());
        const auto gespeichert = Kuerzel::aus(QStringLiteral("108|786432|L"));
        ASSERT_TRUE(gespeichert);
        // What the menu shows in its shortcut column.
        EXPECT_EQ(
            aktion(*menue, t(QStringLiteral("Automatik")))->shortcut().toString(QKeySequence::NativeText),
            gespeichert->anzeige())
            << sprache;
        EXPECT_EQ(aktion(*menue, t(QStringLiteral("Beenden")))->shortcut().toString(QKeySequence::NativeText),
                  Tastenname::strg() + QStringLiteral("+Q"))
            << sprache;
    }
    Sprache::Vorgabe deutsch{QStringLiteral("de")};
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L).toString(QKeySequence::NativeText),
              QStringLiteral("Strg+Alt+L"));
}

TEST(Menueleiste, UeberZorvikIstEinFensterDesKits) {
    Panelaufbau a;
    auto s = a.sitzung();
    Menueleiste leiste(*s);
    std::unique_ptr<QMenu> menue(leiste.baueMenue());
    aktion(*menue, t(QString::fromUtf8("Über Zorvik")))->trigger();
    QPointer<Glasfenster> fenster = leiste.zeigeUeber();
    ASSERT_TRUE(fenster);
    auto* ansicht = qobject_cast<UeberAnsicht*>(fenster->inhalt());
    ASSERT_TRUE(ansicht);
    EXPECT_TRUE(Bildschirmbuehne::sichtbar(fenster->fenster()));
    EXPECT_EQ(fenster->fenster()->windowTitle(), t(QString::fromUtf8("Über Zorvik")));
    EXPECT_EQ(ansicht->fassung()->text(), t(QStringLiteral("Version %@"), {zorvikFassung()}));
    // Asked again while open: the same window comes forward.
    aktion(*menue, t(QString::fromUtf8("Über Zorvik")))->trigger();
    EXPECT_EQ(leiste.zeigeUeber(), fenster.data());
    // Closed, it goes; the next request opens a new one.
    fenster->schliesse();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(fenster);
    QPointer<Glasfenster> neu = leiste.zeigeUeber();
    ASSERT_TRUE(neu);
    neu->schliesse();
}

// "Show the folder" without a file manager service falls back to xdg-open, and says so when that fails
// too; a launcher that takes the folder leaves no message.
TEST(Menueleiste, OrdnerZeigenOhneDateimanagerdienst) {
    Panelaufbau a;
    auto s = a.sitzung();
    const Pfad ordner = a.ordner / "home/Desktop";
    std::filesystem::create_directories(ordner);
    a.ablage.einstellungen->setze(QStringLiteral("automatikOrdner"), pfadText(ordner));
    const Pfad bin = a.ordner / "bin";
    const Pfad protokoll = a.ordner / "geoeffnet.txt";
    const QByteArray pfadVorher = qgetenv("PATH");
    const auto startePfad = [&](const char* skript) {
        std::filesystem::remove_all(bin);
        if (skript) {
            const Pfad datei = a.ordner.schreibe("bin/xdg-open", QByteArray(skript));
            std::filesystem::permissions(datei, std::filesystem::perms::owner_all);
        } else {
            std::filesystem::create_directories(bin);
        }
        qputenv("PATH", QByteArray::fromStdString(bin.string()));
    };
    const auto meldungen = [] {
        QList<QMessageBox*> liste;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible())
                liste << m;
        return liste;
    };
    const QString zeigen = t(QStringLiteral("%@ im Dateimanager zeigen"), {Automatik::bezeichnung(ordner)});
    Menueleiste leiste(*s);

    struct Fall {
        const char* name;
        const char* skript; // none: no xdg-open at all
        bool meldet;
    };
    const std::string schreibt = "#!/bin/sh\necho \"$1\" > '" + protokoll.string() + "'\n";
    for (const Fall& f : {Fall{"nimmt", schreibt.c_str(), false},
                          Fall{"scheitert", "#!/bin/sh\nexit 3\n", true}, Fall{"fehlt", nullptr, true}}) {
        std::filesystem::remove(protokoll);
        startePfad(f.skript);
        std::unique_ptr<QMenu> menue(leiste.baueMenue());
        aktion(*menue, zeigen)->trigger();
        if (f.meldet) {
            ASSERT_TRUE(warteBis([&] { return !meldungen().isEmpty(); })) << f.name;
            QMessageBox* m = meldungen().first();
            EXPECT_EQ(m->text(),
                      t(QString::fromUtf8("%@ liess sich nicht öffnen."), {Automatik::bezeichnung(ordner)}))
                << f.name;
            EXPECT_EQ(m->informativeText(), pfadText(ordner)) << f.name;
            m->close();
            QCoreApplication::processEvents();
        } else {
            // The shell creates the file before it writes the line.
            ASSERT_TRUE(warteBis([&] { return !liesDatei(protokoll).trimmed().isEmpty(); })) << f.name;
            EXPECT_EQ(liesDatei(protokoll).trimmed(),
                      QByteArray::fromStdString(pfadText(ordner).toStdString()));
            // Time for a wrong message to show.
            warteBis([] { return false; }, 300);
            EXPECT_TRUE(meldungen().isEmpty()) << f.name;
        }
    }
    qputenv("PATH", pfadVorher);
}

} // namespace
} // namespace zorvik
