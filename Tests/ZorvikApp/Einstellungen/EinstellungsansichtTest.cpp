// The settings window's content: tab choice shared with the panel, the height it asks for, every control
// writing its own key, and each tab as the user sees it.

#include "../Kit/KitHilfe.hpp"
#include "Installation/Anmeldung.hpp"
#include "Einstellungen/Einstellungsansicht.hpp"
#include "Installation/Updates.hpp"
#include "Einstellungen/Zeilen.hpp"
#include "Kit/Knoepfe.hpp"
#include "Kit/Segmente.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Absturzberichte.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"
#include "Testordner.hpp"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// Everything one test needs around the view: a settings file in a folder of its own, a simulated
// login item, an updater and the heights the view asks for. The view receives raw pointers and a
// callback into this object, so a Welt has to outlive its views. The tests get that by declaring
// the Welt first, because locals are destroyed in reverse order.
struct Welt {
    Testordner ordner;
    // Built from the path of `ordner`, so it has to stay declared after it: members are
    // initialised in the order of their declaration.
    std::shared_ptr<Einstellungen> e =
        std::make_shared<Einstellungen>(QString::fromStdString((ordner / "einstellungen.ini").native()));
    Anmeldung anmeldung{Anmeldedienst::nachgebildet(false)};
    // Another login item instead of `anmeldung`.
    Anmeldung* andereAnmeldung = nullptr;
    std::unique_ptr<Updates> updates;
    // Each height the view has asked for, oldest first, so last() is the one now in force. last()
    // must not be called on an empty list.
    QList<qreal> hoehen;

    Welt() {
        Updates::Aufbau a;
        a.einstellungen = e;
        // A release build from an app folder with a feed: the row shows the updater's status, its button
        // and switch, rather than that it has none.
        a.quelle.feed = QUrl(QStringLiteral("https://127.0.0.1:9/feed"));
        a.quelle.schluessel = QByteArray(32, 'k');
        a.kennung = QString::fromLatin1(releaseKennung);
        a.app = ordner / "Zorvik.AppDir";
        updates = std::make_unique<Updates>(a);
    }
    // Builds a view on this world, shows it and lets it settle, so that a caller can inspect rows
    // and heights straight away. `andereAnmeldung` is read here, so a test that wants another
    // login item has to set it before the call.
    std::unique_ptr<Einstellungsansicht> ansicht() {
        Einstellungsansicht::Aufbau a;
        a.einstellungen = e;
        a.anmeldung = andereAnmeldung ? andereAnmeldung : &anmeldung;
        a.updates = updates.get();
        a.fassung = QStringLiteral(ZORVIK_FASSUNG);
        a.tonserver = [] { return true; };
        // Stands in the place of the window host: the request is only noted and the view keeps its
        // size until a test resizes it.
        a.passeHoeheAn = [this](qreal h) { hoehen << h; };
        auto v = std::make_unique<Einstellungsansicht>(a);
        v->resize(Einstellungsansicht::breite, 760);
        v->show();
        QCoreApplication::processEvents();
        return v;
    }
};

// Finds a row by the exact title the user reads. findChildren also returns hidden widgets, so
// nullptr means that the row is not in the widget tree at all. The tests use this to tell which
// tab has its rows built.
EinstellungsZeile* zeile(QWidget* ansicht, const QString& titel) {
    for (auto* z : ansicht->findChildren<EinstellungsZeile*>())
        if (z->titel() == titel)
            return z;
    return nullptr;
}

// Fetches the control at the right end of a row. Some rows hold the control itself there, others a
// container around it, for instance a switch next to a stepper, so the widget is tried first and
// then its descendants. The result is nullptr if the row, its right side or a control of type T is
// absent.
template <class T> T* steuerung(QWidget* ansicht, const QString& titel) {
    EinstellungsZeile* z = zeile(ansicht, titel);
    if (!z)
        return nullptr;
    if (auto* direkt = qobject_cast<T*>(z->rechts()))
        return direkt;
    return z->rechts() ? z->rechts()->findChild<T*>() : nullptr;
}

// click() does nothing on a disabled button, which the test of the unavailable switches relies on.
// The events are processed afterwards so that whatever the click has queued is done before the
// next check.
void klicke(QAbstractButton* knopf) {
    knopf->click();
    QCoreApplication::processEvents();
}

// Waits without blocking: the events keep being processed, so timers and animations go on, which a
// plain sleep would stop.
void warte(int ms) {
    QElapsedTimer uhr;
    uhr.start();
    while (uhr.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

// The choice lives in two keys. "reiter" is the tab shared with the panel, and
// "einstellungenAllgemein" says that the window shows its own tab Allgemein instead. Choosing
// Allgemein therefore sets only the flag and leaves "reiter" alone, while choosing another tab
// clears the flag and writes "reiter".
TEST(Einstellungsansicht, ReiterWahlTeiltSichMitDemPanel) {
    Welt w;
    w.e->setze(QStringLiteral("reiter"), QStringLiteral("pdf"));
    auto v = w.ansicht();
    // The stored "pdf" comes up as the compression tab at index 0, and opening the window does not
    // rewrite it, as the check of "reiter" further down shows.
    EXPECT_EQ(v->wahl(), Einstellungsreiter{Reiter::kompression});
    EXPECT_EQ(v->reiterWahl()->gewaehlt(), 0);
    ASSERT_TRUE(zeile(v.get(), QStringLiteral("Automatisch verkleinern")));

    v->reiterWahl()->druecke(4); // Allgemein
    EXPECT_EQ(w.e->wahrheit(QStringLiteral("einstellungenAllgemein")), true);
    EXPECT_EQ(w.e->text(QStringLiteral("reiter")), QStringLiteral("pdf"));
    EXPECT_TRUE(zeile(v.get(), QStringLiteral("Bei der Anmeldung starten")));
    EXPECT_FALSE(zeile(v.get(), QStringLiteral("Automatisch verkleinern")));

    v->reiterWahl()->druecke(2); // Ton
    EXPECT_EQ(w.e->wahrheit(QStringLiteral("einstellungenAllgemein")), false);
    EXPECT_EQ(w.e->text(QStringLiteral("reiter")), QStringLiteral("ton"));

    // The panel picks Monitor: the window follows.
    w.e->setze(QStringLiteral("reiter"), QStringLiteral("monitor"));
    EXPECT_EQ(v->reiterWahl()->gewaehlt(), 3);
    EXPECT_TRUE(zeile(v.get(), QStringLiteral("Helligkeitstasten")));
}

// The wanted height is the content plus 20, capped at 760. Content of 500 would ask for 520,
// content of 800 for 760. The first and the last tab reach the cap, the three between them stay
// below it.
TEST(Einstellungsansicht, HoeheFolgtDemInhalt) {
    Welt w;
    auto v = w.ansicht();
    EXPECT_EQ(v->gewuenschteHoehe(), 760);
    ASSERT_FALSE(w.hoehen.isEmpty());
    EXPECT_EQ(w.hoehen.last(), 760);
    for (const int reiter : {1, 2, 3}) {
        v->reiterWahl()->druecke(reiter);
        QCoreApplication::processEvents();
        // Without content the formula below would still hold, with a height of 20, so an empty tab
        // has to fail here.
        ASSERT_GT(v->inhalt(), 0);
        EXPECT_EQ(v->gewuenschteHoehe(), std::min<qreal>(v->inhalt() + 20, 760)) << reiter;
        // Keeps these tabs off the cap. At 760 the comparison above would no longer show that the
        // height follows the content.
        EXPECT_LT(v->gewuenschteHoehe(), 760) << reiter;
        EXPECT_EQ(w.hoehen.last(), v->gewuenschteHoehe());
    }
    // No events are processed before the next check, so the request for the new height has to
    // arrive within the tab change itself.
    v->reiterWahl()->druecke(4);
    EXPECT_EQ(w.hoehen.last(), 760);
}

// Runs through tables of controls, each with its tab, row title and key. A control has to show its
// default while the key is unset, write its own key when used, and follow a change to that key
// made elsewhere.
TEST(Einstellungsansicht, JedeSteuerungSchreibtIhrenSchluessel) {
    Welt w;
    auto v = w.ansicht();
    // `vorgabe` is the state the switch has to show while nothing is stored under `schluessel`.
    struct Schalter {
        int reiter;
        const char* zeile;
        const char* schluessel;
        bool vorgabe;
    };
    for (const Schalter& s :
         {Schalter{0, "Automatisch verkleinern", "automatik", true},
          Schalter{0, "Videos automatisch", "videosAutomatisch", false},
          Schalter{0, "Auf halbe Grösse verkleinern", "bildschirmfotosHalbieren", true},
          Schalter{0, "In die Zwischenablage kopieren", "bildschirmfotosKopieren", false},
          Schalter{0, "Danach verschieben", "bildschirmfotosVerschieben", false},
          Schalter{0, "HEIC in JPG umwandeln", "heicZuJPG", false},
          Schalter{0, "Grösse begrenzen", "groesseBegrenzen", false},
          Schalter{0, "Position entfernen", "positionEntfernen", true},
          Schalter{1, "Schreibtischsymbole ausblenden", "schreibtischsymboleAusblenden", true},
          Schalter{1, "Mauszeiger zeigen", "aufnahmeMauszeiger", true},
          Schalter{3, "Helligkeitstasten", "helligkeitstasten", true},
          Schalter{4, "Ablagefeld beim Ziehen", "ablagefeldBeimZiehen", true}}) {
        SCOPED_TRACE(s.zeile);
        // The tab comes first, since a row can only be found while its tab is the chosen one.
        v->reiterWahl()->druecke(s.reiter);
        auto* schalter = steuerung<ZorvikSchalter>(v.get(), QString::fromUtf8(s.zeile));
        ASSERT_TRUE(schalter);
        EXPECT_EQ(schalter->isChecked(), s.vorgabe);
        // Has to be checked before the click, which stores a value. For "automatik" the switch
        // starts on with no key, the click stores false, and writing true from outside turns the
        // switch on again.
        EXPECT_FALSE(w.e->wert(QString::fromLatin1(s.schluessel))) << "a default is never written";
        klicke(schalter);
        EXPECT_EQ(w.e->wahrheit(QString::fromLatin1(s.schluessel)), !s.vorgabe);
        // A change made elsewhere shows at once.
        w.e->setze(QString::fromLatin1(s.schluessel), s.vorgabe);
        EXPECT_EQ(schalter->isChecked(), s.vorgabe);
    }

    // `index` is the segment to press and `roh` the text that has to be in the settings
    // afterwards. Pressing segment 2 of "Material", for example, stores "deckend".
    struct Wahl {
        int reiter;
        const char* zeile;
        const char* schluessel;
        int index;
        const char* roh;
    };
    for (const Wahl& s :
         {Wahl{0, "Voreinstellung Video", "videoVoreinstellung", 1, "klein"},
          Wahl{0, "Videoqualität", "videoQualitaet", 1, "hoechste"},
          Wahl{1, "Ziel", "aufnahmeZiel", 1, "zwischenablage"}, Wahl{1, "Ton", "aufnahmeTon", 0, "kein"},
          Wahl{4, "Erscheinungsbild", "erscheinungsbild", 2, "dunkel"},
          Wahl{4, "Material", "material", 2, "deckend"}, Wahl{4, "Ort", "meldungsort", 2, "untenRechts"}}) {
        SCOPED_TRACE(s.zeile);
        v->reiterWahl()->druecke(s.reiter);
        auto* segmente = steuerung<Segmente>(v.get(), QString::fromUtf8(s.zeile));
        ASSERT_TRUE(segmente);
        segmente->druecke(s.index);
        EXPECT_EQ(w.e->text(QString::fromLatin1(s.schluessel)), QString::fromLatin1(s.roh));
    }
    // The loop has left "dunkel" here, so the appearance goes back to following the system before
    // the remaining checks.
    w.e->setze(QStringLiteral("erscheinungsbild"), QStringLiteral("system"));

    v->reiterWahl()->druecke(0);
    auto* hoechstens = steuerung<QComboBox>(v.get(), QStringLiteral("Höchstens auf einmal"));
    ASSERT_TRUE(hoechstens);
    EXPECT_EQ(hoechstens->currentText(), t(QStringLiteral("%@ Dateien"), {QStringLiteral("50")}));
    // Qt sends activated() only for a choice made by the user, not for setCurrentIndex(), so the
    // signal is emitted by hand. Index 1 stands for 10 files.
    emit hoechstens->activated(1);
    EXPECT_EQ(w.e->wert(QStringLiteral("hoechstens"))->toInt(), 10);
    // A stored value outside the choices is honoured elsewhere and marks nothing here.
    w.e->setze(QStringLiteral("hoechstens"), 30);
    EXPECT_EQ(hoechstens->currentIndex(), -1);

    // The folder button writes the chosen folder; a cancel writes nothing.
    std::optional<Pfad> antwort = w.ordner / "home/Bilder";
    Pfad start;
    // A copy, not a reference: waehler() hands out the very function object that is replaced next.
    const OrdnerWahl::Waehler echterWaehler = OrdnerWahl::waehler();
    // Answers in place of a folder dialog. It notes the folder the chooser would open in and
    // returns `antwort`, where an empty optional means that the user cancelled.
    OrdnerWahl::waehler() = [&](const Pfad& s, bool) {
        start = s;
        return antwort;
    };
    auto* ordner = steuerung<OrdnerWahl>(v.get(), QStringLiteral("Ordner"));
    ASSERT_TRUE(ordner);
    // The Desktop is named as the panel and the menu name it, in every language.
    EXPECT_TRUE(warteBis([&] { return ordner->name() == t(QStringLiteral("Schreibtisch")); }))
        << ordner->name().toStdString();
    klicke(ordner);
    // No folder is stored yet, so the chooser starts on the desktop.
    EXPECT_EQ(start, Automatik::schreibtisch());
    EXPECT_EQ(w.e->text(QStringLiteral("automatikOrdner")), pfadText(*antwort));
    EXPECT_TRUE(warteBis([&] { return ordner->name() == QLatin1String("Bilder"); }));
    // The row above names the chosen folder too, so its line has to be rebuilt when the key
    // changes.
    EXPECT_EQ(zeile(v.get(), QStringLiteral("Videos automatisch"))->unterzeile()->text(),
              t(QStringLiteral("Bildschirmaufnahmen %@, mit der Voreinstellung unten."),
                {Automatik::ort(*antwort)}));
    antwort.reset();
    klicke(ordner);
    EXPECT_EQ(w.e->text(QStringLiteral("automatikOrdner")), pfadText(w.ordner / "home/Bilder"));
    OrdnerWahl::waehler() = echterWaehler;
}

// Both folder choosers open in the watched folder, never in the folder the program was started from,
// and at home while the watched folder is missing.
TEST(Einstellungsansicht, OrdnerwahlOeffnetImBeobachtetenOrdnerSonstDaheim) {
    Welt w;
    const Pfad beobachtet = w.ordner / "beobachtet";
    w.e->setze(QStringLiteral("automatikOrdner"), pfadText(beobachtet));
    // Both buttons are built directly on the settings, without the view around them, and the
    // chooser is not replaced here, so a click opens a real QFileDialog.
    OrdnerWahl ordnerWahl(w.e);
    BildschirmfotoZielWahl zielWahl(w.e);
    for (const bool da : {true, false}) {
        if (da)
            std::filesystem::create_directories(beobachtet);
        else
            std::filesystem::remove_all(beobachtet);
        // The screenshot target's chooser first: a chooser without a folder of its own opens where the
        // last one was.
        for (QAbstractButton* knopf : std::initializer_list<QAbstractButton*>{&zielWahl, &ordnerWahl}) {
            QString geoeffnet;
            // The timer has to be armed before the click, because the test relies on the click not
            // returning until the dialog is closed. It fires inside the dialog's own event loop,
            // notes the folder shown and cancels. If no dialog is up by then, `geoeffnet` stays
            // empty and the comparison below fails.
            QTimer::singleShot(50, [&] {
                if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                    geoeffnet = dialog->directory().absolutePath();
                    dialog->reject();
                }
            });
            klicke(knopf);
            EXPECT_EQ(geoeffnet.toStdString(), (da ? pfadText(beobachtet) : QDir::homePath()).toStdString())
                << knopf->metaObject()->className() << " " << da;
        }
    }
    // Cancelled: nothing written.
    EXPECT_FALSE(w.e->text(QStringLiteral("bildschirmfotosZiel")).has_value());
    EXPECT_EQ(w.e->text(QStringLiteral("automatikOrdner")), pfadText(beobachtet));
}

// Each stepper belongs to another setting and is shown only while that setting makes use of it:
// the edge length while the size limit is on, the megabytes while the video preset is
// "zielgroesse".
TEST(Einstellungsansicht, StepperNurWennIhreEinstellungGilt) {
    Welt w;
    auto v = w.ansicht();
    auto* begrenzen = zeile(v.get(), QStringLiteral("Grösse begrenzen"));
    auto* pixel = begrenzen->rechts()->findChild<Stepper*>();
    ASSERT_TRUE(pixel);
    // isVisibleTo() asks whether the stepper would show if the view did, so the answer does not
    // depend on the window itself being on screen.
    EXPECT_FALSE(pixel->isVisibleTo(v.get()));
    klicke(steuerung<ZorvikSchalter>(v.get(), QStringLiteral("Grösse begrenzen")));
    EXPECT_TRUE(pixel->isVisibleTo(v.get()));
    EXPECT_EQ(pixel->wert(), 2560);
    pixel->aendere(1);
    // One step is 160 pixels: 2560 + 160 = 2720. The step counts from the default, as no value was
    // stored before.
    EXPECT_EQ(w.e->wert(QStringLiteral("richtwertLaengsteKante"))->toInt(), 2720);
    w.e->setze(QStringLiteral("richtwertLaengsteKante"), 10000);
    pixel->aendere(1);
    // 10000 is the upper end, so a step up from there changes nothing.
    EXPECT_EQ(pixel->wert(), 10000);
    // Out of range reads as the default, as every reader of the key does.
    w.e->setze(QStringLiteral("richtwertLaengsteKante"), 319);
    EXPECT_EQ(pixel->wert(), 2560);

    auto* mb = zeile(v.get(), QStringLiteral("Voreinstellung Video"))->rechts()->findChild<Stepper*>();
    auto* qualitaet = steuerung<Segmente>(v.get(), QStringLiteral("Videoqualität"));
    EXPECT_FALSE(mb->isVisibleTo(v.get()));
    EXPECT_TRUE(qualitaet->isEnabled());
    w.e->setze(QStringLiteral("videoVoreinstellung"), QStringLiteral("zielgroesse"));
    EXPECT_TRUE(mb->isVisibleTo(v.get()));
    // The quality choice goes the opposite way to the stepper: a target size disables it, but it
    // stays in place.
    EXPECT_FALSE(qualitaet->isEnabled());
    EXPECT_EQ(mb->wert(), 25);
    mb->aendere(-1);
    EXPECT_EQ(w.e->wert(QStringLiteral("videoZielMB"))->toInt(), 24);
}

TEST(Einstellungsansicht, AnmeldungUndUpdatesZeilen) {
    Welt w;
    // Set before the view is built, so the window opens on Allgemein without a tab being pressed.
    w.e->setze(QStringLiteral("einstellungenAllgemein"), true);
    auto v = w.ansicht();
    auto* anmelden = steuerung<ZorvikSchalter>(v.get(), QStringLiteral("Bei der Anmeldung starten"));
    ASSERT_TRUE(anmelden);
    klicke(anmelden);
    EXPECT_TRUE(w.anmeldung.an());
    auto* fassung = zeile(v.get(), QStringLiteral("Zorvik ") + QStringLiteral(ZORVIK_FASSUNG));
    ASSERT_TRUE(fassung);
    EXPECT_EQ(fassung->unterzeile()->text(), w.updates->statuszeile().ende);
    EXPECT_EQ(
        steuerung<ZorvikSchalter>(v.get(), QStringLiteral("Automatisch nach Updates suchen"))->isChecked(),
        true);
    ASSERT_EQ(fassung->findChildren<Kartenknopf*>().size(), 1);
    EXPECT_FALSE(fassung->findChild<Kartenknopf*>()->haupt());
    // A found update turns the button into the primary "Installieren …" and the line into its version.
    w.updates->melde(QStringLiteral("2.1"), true);
    // Carries out pending deleteLater() calls, which processEvents() alone may leave waiting in a
    // test without a running event loop. A replaced button would otherwise still be counted beside
    // the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(fassung->findChildren<Kartenknopf*>().size(), 1);
    EXPECT_TRUE(fassung->findChild<Kartenknopf*>()->haupt());
    EXPECT_EQ(fassung->unterzeile()->text(), t(QStringLiteral("%@ ist bereit"), {QStringLiteral("2.1")}));
}

// Run from the build tree (as this test program is), the login item has no program to start, and a build
// without an endpoint sends no crash reports: both switches stay off, take no click, and their rows say why.
TEST(Einstellungsansicht, SchalterOhneWirkungSindNichtVerfuegbar) {
    Welt w;
    w.andereAnmeldung = &Anmeldung::aktuell();
    ASSERT_TRUE(Anmeldung::aktuell().unverfuegbar()) << "a test program runs from no app folder";
    w.e->setze(QStringLiteral("einstellungenAllgemein"), true);
    // The consent is stored as given, so that the checks below can tell what is stored from what
    // the switch shows.
    w.e->setze(QStringLiteral("absturzberichteSenden"), true);
    auto v = w.ansicht();

    auto* anmelden = steuerung<ZorvikSchalter>(v.get(), QStringLiteral("Bei der Anmeldung starten"));
    ASSERT_TRUE(anmelden);
    EXPECT_FALSE(anmelden->isEnabled());
    EXPECT_FALSE(anmelden->isChecked());
    klicke(anmelden);
    EXPECT_FALSE(anmelden->isChecked());
    EXPECT_FALSE(Anmeldung::aktuell().an());
    EXPECT_FALSE(std::filesystem::exists(Autostart::datei()));
    EXPECT_EQ(zeile(v.get(), QStringLiteral("Bei der Anmeldung starten"))->unterzeile()->text(),
              *Anmeldung::aktuell().unverfuegbar());
    // The model refuses the tour's default too.
    Anmeldung::aktuell().setze(true);
    EXPECT_FALSE(Anmeldung::aktuell().an());
    // The refusal is not reported as an error; the reason is given by unverfuegbar() alone.
    EXPECT_TRUE(Anmeldung::aktuell().fehler().isEmpty());

    auto* absturz = steuerung<ZorvikSchalter>(v.get(), QStringLiteral("Absturzberichte senden"));
    ASSERT_TRUE(absturz);
    // Depends on how the test program was built, so the checks below compare with this value and
    // hold with and without an endpoint.
    const bool sendet = Absturzberichte::aktuell().hatZiel();
    EXPECT_EQ(absturz->isEnabled(), sendet);
    EXPECT_EQ(absturz->isChecked(), sendet) << "an opt-in without an endpoint is not shown as on";
    EXPECT_EQ(zeile(v.get(), QStringLiteral("Absturzberichte senden"))->unterzeile()->text(),
              absturzUnterzeile());
    if (!sendet) {
        klicke(absturz);
        // The click on the disabled switch leaves the stored consent as it was, although the
        // switch shows off.
        EXPECT_EQ(w.e->wahrheit(QStringLiteral("absturzberichteSenden")), std::optional<bool>(true));
    }

    // With an app folder the same row offers the switch and its usual line.
    Welt mitApp;
    mitApp.e->setze(QStringLiteral("einstellungenAllgemein"), true);
    auto v2 = mitApp.ansicht();
    auto* schalter = steuerung<ZorvikSchalter>(v2.get(), QStringLiteral("Bei der Anmeldung starten"));
    ASSERT_TRUE(schalter);
    EXPECT_TRUE(schalter->isEnabled());
    EXPECT_TRUE(zeile(v2.get(), QStringLiteral("Bei der Anmeldung starten"))->unterzeile()->text().isEmpty());
}

TEST(Einstellungsansicht, JederReiterAlsBild) {
    const QString ordnerBilder =
        QCoreApplication::applicationDirPath() + QStringLiteral("/einstellungen-bilder");
    QDir().mkpath(ordnerBilder);
    for (const bool dunkel : {false, true}) {
        // The appearance is set for the whole process, so it comes before the view is built and is
        // put back to light after the loop.
        setzeErscheinung(dunkel);
        Welt w;
        // Turned on so that the pictures include the stepper of this row, which is hidden
        // otherwise.
        w.e->setze(QStringLiteral("groesseBegrenzen"), true);
        w.anmeldung.setze(true);
        auto v = w.ansicht();
        const auto alle = Einstellungsreiter::alle();
        for (std::size_t i = 0; i < alle.size(); ++i) {
            v->reiterWahl()->druecke(int(i));
            QCoreApplication::processEvents();
            // The height the window host would give it.
            v->resize(Einstellungsansicht::breite, int(w.hoehen.last()));
            QCoreApplication::processEvents();
            warte(400); // the tab highlight's spring
            const QString name =
                QStringLiteral("%1/einstellungen-%2-%3.png")
                    .arg(ordnerBilder,
                         alle[i].reiter ? rohwert(*alle[i].reiter) : QStringLiteral("allgemein"),
                         dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell"));
            // Glass shows what lies behind the window: a desktop picture, as on a user's screen.
            QImage bild(v->size(), QImage::Format_ARGB32_Premultiplied);
            QPainter maler(&bild);
            QLinearGradient tapete(0, 0, bild.width(), bild.height());
            tapete.setColorAt(0, QColor(0x3A, 0x5F, 0x8F));
            tapete.setColorAt(1, QColor(0xC9, 0x8B, 0x5A));
            maler.fillRect(bild.rect(), tapete);
            // DrawChildren alone leaves out the view's own window background, so the painted
            // desktop stays visible behind the glass.
            v->render(&maler, QPoint(), QRegion(), QWidget::DrawChildren);
            // The painter has to be finished before the image is saved, while it still draws on
            // it.
            maler.end();
            EXPECT_TRUE(bild.save(name)) << name.toStdString();
        }
    }
    setzeErscheinung(false);
}
