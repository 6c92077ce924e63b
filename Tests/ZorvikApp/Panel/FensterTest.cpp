// The panel's root view drawn and used: pictures of its states in light and dark, the drop and the
// file chooser, the tabs, and the list's growth.

#include "Fenster/AufnahmeKnoepfe.hpp"
#include "Fenster/Liste.hpp"
#include "Fenster/Steuerung.hpp"
#include "Kit/Design.hpp"
#include "Kit/Knoepfe.hpp"
#include "Kit/Segmente.hpp"
#include "Kit/Symbole.hpp"
#include "Kit/Tastenkappen.hpp"
#include "Kit/Vorschau.hpp"
#include "Gruende.hpp"
#include "Menueleiste/Menueleiste.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Bildschirmfotoordner.hpp"
#include "Video/Verkleinerung.hpp"
#include "Zorvik.hpp"

#include "Bildwegfixtures.hpp"
#include "Kitfixtures.hpp"
#include "Panelhilfe.hpp"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace zorvik {
namespace {

using namespace test;

// Builds the panel anew for each test from a `Panelaufbau`, a session and the window over it, then
// checks widgets, heights and stored settings. State enters through the session's entries or the
// settings, and the open window has to follow both. The session is declared before the window, so
// the window is destroyed first. `Panelbilder` runs each test in light and dark and saves a
// picture through `zeichne`, which waits until the visible thumbnails have a result; an empty
// image counts as one. Appearance, language and screenshot folder are set outside these objects,
// so a test that changes them has to put them back.
bool vorschauenGeladen(QWidget& w) {
    for (Vorschau* v : w.findChildren<Vorschau*>())
        if (v->isVisibleTo(&w) && !v->bild())
            return false;
    return true;
}

// Shows the panel, waits for its thumbnails and saves the picture. The fatal checks in here leave
// only this helper: the calling test goes on with its own checks after a failure.
void zeichne(Fenster& f, bool dunkel, const QString& name) {
    // Opened as the tray opens it: the list's rows are there before the panel shows.
    f.kompression()->liste()->bereite();
    f.show();
    // The size is taken once the rows exist and the window is shown, so that the picture holds the
    // whole list.
    f.adjustSize();
    ASSERT_TRUE(warteBis([&] { return vorschauenGeladen(f); }, 20000)) << name.toStdString();
    // Lets the repaints run that the arrival of the last thumbnails has queued; otherwise the
    // picture could still show a row without its image.
    QCoreApplication::processEvents();
    // The appearance is part of the file name, because both runs of a test write into the same
    // folder and the second would replace the first.
    const QString datei =
        bildordner() + QStringLiteral("/panel-%1-%2.png").arg(name, dunkel ? "dunkel" : "hell");
    ASSERT_TRUE(aufSchreibtisch(f, dunkel).save(datei)) << datei.toStdString();
}

// Takes a place in the widget's own coordinates and reads the grabbed picture, which is in device
// pixels. At a ratio of 2 the place (10, 4) is read at (20, 8).
QColor pixel(QWidget& w, QPoint ort) {
    const QImage bild = w.grab().toImage();
    return bild.pixelColor(int(ort.x() * bild.devicePixelRatio()), int(ort.y() * bild.devicePixelRatio()));
}

// The parameter is the appearance, true for dark. It is set before the test body builds anything,
// so the widgets are created under it.
class Panelbilder : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { setzeErscheinung(GetParam()); }
    // Goes back to light whatever the parameter was, so that tests outside this fixture start from
    // the same appearance.
    void TearDown() override { setzeErscheinung(false); }
};

TEST_P(Panelbilder, Leer) {
    Panelaufbau a;
    auto s = a.sitzung();
    auto f = a.fenster(*s);
    zeichne(*f, GetParam(), QStringLiteral("leer"));
    // Drop row and list exclude each other: with no entries the drop row shows, with the first
    // entry the list takes its place.
    EXPECT_TRUE(f->kompression()->ablage()->isVisible());
    EXPECT_FALSE(f->kompression()->liste()->isVisible());
    EXPECT_EQ(f->kompression()->summe()->zeile()->text(), t(QStringLiteral("Noch nichts verkleinert")));
    EXPECT_EQ(f->width(), Fenster::breite);
}

TEST_P(Panelbilder, DreiEintraege) {
    Panelaufbau a;
    Vorschaubilder::leere();
    const Pfad video = schreibeVideo(a.ordner / "Bildschirmaufnahme 2026-03-05.mov");
    const Pfad foto =
        schreibeBild(a.ordner / "Sonnenuntergang am See.jpg", 400, 260, QColor(0xE0, 0x70, 0x40));
    const Pfad skizze = schreibeBild(a.ordner / "Skizze.png", 300, 300, QColor(0x40, 0x90, 0x70));
    Eintrag laeuft = Eintrag::neu(video, zustand::Laeuft{});
    // The entries are handed to the session ready-made, so nothing is compressed here and the
    // progress stays at 0.42 while the picture is taken.
    laeuft.fortschritt = 0.42;
    const Eintrag verkleinert = Eintrag::neu(foto, zustand::Verkleinert{4'200'000, 1'150'000, {}});
    const Eintrag fehler = Eintrag::neu(
        skizze, zustand::Fehler{Sitzung::grund(ZorvikFehler(ZorvikFehler::KeinZugriff{skizze}))});
    // The day's totals are independent of the rows: four files shrunk against one in the list.
    // From 12.4 to 4.3 million bytes the saving is 8.1 million, about 65 percent, which makes the
    // savings label appear.
    Bilanz heute;
    heute.fertig = 5;
    heute.verkleinert = 4;
    heute.vorher = 12'400'000;
    heute.nachher = 4'300'000;
    auto s = a.sitzung({laeuft, verkleinert, fehler}, heute);
    auto f = a.fenster(*s);
    zeichne(*f, GetParam(), QStringLiteral("drei-eintraege"));

    const QList<Zeile*> zeilen = f->kompression()->liste()->zeilen();
    // Fatal, since the checks below index into the rows.
    ASSERT_EQ(zeilen.size(), 3);
    EXPECT_FALSE(f->kompression()->liste()->rollt());
    EXPECT_TRUE(f->kompression()->liste()->isVisible());
    EXPECT_FALSE(f->kompression()->ablage()->isVisible());
    // The running video has its bar and pause/cancel; the shrunk photo its undo; the failed sketch retry.
    EXPECT_EQ(zeilen[0]->knoepfe().size(), 2);
    ASSERT_EQ(zeilen[1]->knoepfe().size(), 1);
    // Assistive technology tells the undo buttons of many rows apart by their file.
    EXPECT_EQ(zeilen[1]->knoepfe()[0]->accessibleName(),
              t(QString::fromUtf8("Rückgängig: %@"), {QStringLiteral("Sonnenuntergang am See.jpg")}));
    ASSERT_EQ(zeilen[2]->knoepfe().size(), 1);
    EXPECT_EQ(zeilen[2]->knoepfe()[0]->accessibleName(), t(QStringLiteral("Erneut")));
    EXPECT_TRUE(f->kompression()->summe()->ersparnis()->isVisible());
    // The saving stands in the success colour.
    const QPalette p = f->kompression()->summe()->ersparnis()->palette();
    // The colour is compared with the one for the current appearance, so the dark run fails if the
    // label keeps its light colour.
    EXPECT_EQ(p.color(QPalette::WindowText), Farbe::erfolg.farbe(Darstellung::instanz().erscheinung()));
}

// A watched folder that does not exist: the row says so and where another is chosen, in full, and its
// switch shows the automation idle.
TEST_P(Panelbilder, OrdnerFehlt) {
    Panelaufbau a;
    // The folder is never created. The setting supplies only the name that the status line quotes,
    // here the last part of the path.
    a.ablage.einstellungen->setze(QStringLiteral("automatikOrdner"),
                                  QString::fromStdString((a.ordner / "Schreibtisch-gibt-es-nicht").string()));
    auto s = a.sitzung();
    // The session is told directly that the folder is missing. Setting and flag both have to be
    // there: the flag switches the row to its idle look, the setting gives the name.
    s->setzeAutomatikOrdnerFehlt(true);
    auto f = a.fenster(*s);
    zeichne(*f, GetParam(), QStringLiteral("ordner-fehlt"));
    Beschriftung* status = f->kompression()->automatik()->status();
    EXPECT_EQ(
        status->text(),
        t(QString::fromUtf8("Den Ordner \"%@\" gibt es nicht. In den Einstellungen einen anderen wählen."),
          {QStringLiteral("Schreibtisch-gibt-es-nicht")}));
    // `heightForWidth` is the height the wrapped text needs at the label's present width. A
    // smaller label would cut off the last line, which says where to choose another folder.
    EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "every line of it";
    EXPECT_FALSE(f->kompression()->automatik()->schalter()->isChecked());
    EXPECT_TRUE(f->kompression()->automatik()->gedimmt());
    EXPECT_FALSE(f->kopf()->an()) << "the header's mark shows the automation idle too";
}

// No folder where the desktop's screenshot tool saves (no ~/Pictures): the row names the Desktop, which the
// automation watches instead.
TEST_P(Panelbilder, OhneBilderordner) {
    Panelaufbau a;
    // Set before the session and the window are built, so both see this screenshot folder from the
    // start. The folder is not created in the test directory, which is the case the test is about.
    ueberschreibeBildschirmfotoablage(
        Bildschirmfotoablage{Bildschirmfotoablage::Werkzeug::spectacle, a.ordner / "home/Fotos", false});
    auto s = a.sitzung();
    auto f = a.fenster(*s);
    zeichne(*f, GetParam(), QStringLiteral("ohne-bilderordner"));
    // The override lives outside the fixture's objects and would otherwise reach the tests that
    // run later.
    ueberschreibeBildschirmfotoablage(std::nullopt);
    EXPECT_EQ(f->kompression()->automatik()->status()->text(),
              t(t(QStringLiteral("Neues %@, oberste Ebene"), {t(QStringLiteral("auf dem Schreibtisch"))})));
    EXPECT_TRUE(f->kompression()->automatik()->schalter()->isChecked());
}

// A swap the start could not resolve, as the panel shows it the one time it is reported: the file to check
// named, no retry.
TEST_P(Panelbilder, BeiseitegelegterTausch) {
    Panelaufbau a;
    const Pfad bild = schreibeBild(a.ordner / "Urlaub am Meer.png", 300, 200, QColor(0x30, 0x70, 0xB0));
    // A journal record of a finished swap, written by hand. The recorded states are invented
    // numbers that fit neither the picture on disk nor the file in the Trash, so the start cannot
    // tell which file is which.
    Tausch satz;
    satz.id = QUuid::createUuid();
    satz.phase = Tausch::Phase::fertig;
    satz.original = bild;
    // Original and result have the same path: the swap replaced the file in place.
    satz.ergebnis = bild;
    // The intermediate place is a hidden folder beside the original, named with the swap's id in
    // capitals and without braces, and holding the file under its own name.
    satz.zwischen = bild.parent_path() /
                    (".zorvik-" + satz.id.toString(QUuid::WithoutBraces).toUpper().toStdString()) /
                    bild.filename();
    satz.originalStand = {1, 100, 1};
    satz.ergebnisStand = Stand{2, 50, 2};
    // Under the original's name in the Trash lies another file.
    satz.imPapierkorb =
        a.ordner.schreibe("home/.local/share/Trash/files/Urlaub am Meer.png", "etwas anderes");
    satz.vorher = 100;
    satz.nachher = 50;
    satz.zeit = Tausch::zeitVon(QDateTime::currentDateTime());
    // Has to be in the journal before the session is created, because the session deals with open
    // records at its start.
    a.ablage.journal->schreibe(satz);
    auto s = a.sitzung();
    // Here the start must have work to do, so a missing `bereit()` does not count as finished. The
    // row exists only after this step is done.
    ASSERT_TRUE(warteBis([&] { return s->bereit() && s->bereit()->fertig(); }));
    auto f = a.fenster(*s);
    zeichne(*f, GetParam(), QStringLiteral("beiseitegelegt"));
    const QList<Zeile*> zeilen = f->kompression()->liste()->zeilen();
    ASSERT_EQ(zeilen.size(), 1);
    EXPECT_TRUE(zeilen[0]->knoepfe().isEmpty());
    // The path is shown with `~`: the file was written below `home` in the test folder, which is
    // the home directory for this test.
    EXPECT_EQ(zeilen[0]->eintrag().zustand,
              Zustand(zustand::Fehler{t(QString::fromUtf8("Tausch nicht eindeutig, beiseitegelegt: bitte %@ "
                                                          "selbst prüfen"),
                                        {QStringLiteral("~/.local/share/Trash/files/Urlaub am Meer.png")})}));
}

// A WebP and an AVIF converted to JPEG, then a restart: the list rebuilt from the journal names and shows
// the JPEGs that now lie where the originals were, as the list did before the restart.
TEST_P(Panelbilder, UmgewandeltNachNeustart) {
    Panelaufbau a;
    Vorschaubilder::leere();
    std::filesystem::create_directories(a.ordner / "bilder");
    const Pfad webp = bildweg::webp(a.ordner / "bilder/Hafen.webp", 320, 220, false);
    const Pfad avif = bildweg::heif(a.ordner / "bilder/Bergsee.avif", 320, 220);
    // In sorted order, like the lists it is compared with, because the order of the rows depends
    // on which conversion ends first.
    const std::vector<std::string> erwartet{"Bergsee.jpg", "Hafen.jpg"};
    // Collects the file behind each row's thumbnail and checks on the way that the written name is
    // the same one. A row that showed the JPEG's picture under the WebP's name would fail inside
    // this helper.
    const auto namen = [](Fenster& f) {
        std::vector<std::string> n;
        for (Zeile* z : f.kompression()->liste()->zeilen()) {
            n.push_back(z->findChild<Vorschau*>()->datei().filename().string());
            // The name as the row writes it, before it is shortened to the row's width.
            QString name;
            for (const QWidget* w : z->findChildren<QWidget*>())
                if (w->property("ganzerName").isValid())
                    name = w->property("ganzerName").toString();
            EXPECT_EQ(name.toStdString(), n.back());
        }
        std::sort(n.begin(), n.end());
        return n;
    };
    {
        // This session lives only in the inner block. Its end is the restart: the next one is
        // built on the same `a` and has just the journal and the files to go by.
        auto s = a.sitzung();
        // Without a `bereit()` there is nothing to wait for, so both that and a finished one let
        // the test go on.
        ASSERT_TRUE(warteBis([&] { return !s->bereit() || s->bereit()->fertig(); }));
        s->lege({webp, avif}, false);
        ASSERT_TRUE(warteBis(
            [&] {
                // The size is asked first, as `all_of` over an empty list is true and would end
                // the wait before any entry was there.
                return s->alle().size() == 2 &&
                       std::all_of(s->alle().begin(), s->alle().end(), [](const Eintrag& e) {
                           return std::holds_alternative<zustand::Verkleinert>(e.zustand);
                       });
            },
            120000))
            << [&] {
                   // Only evaluated when the wait fails: it lists each file with its state, so the
                   // log tells which conversion hung or was refused.
                   std::string zeilen;
                   for (const Eintrag& e : s->alle())
                       zeilen += e.datei.filename().string() + ": " + e.zeile().toStdString() + "\n";
                   return zeilen;
               }();
        // Before the restart the rows show the results as well.
        std::vector<std::string> vorher;
        // `gezeigt()` is compared here and not `datei`, since the file dropped and the file shown
        // differ after a conversion: Hafen.webp went in, Hafen.jpg is shown.
        for (const Eintrag& e : s->alle())
            vorher.push_back(e.gezeigt().filename().string());
        std::sort(vorher.begin(), vorher.end());
        EXPECT_EQ(vorher, erwartet);
    }
    // Both originals must be gone from their place. If one were still there, the names after the
    // restart could not show that the list points to the results.
    ASSERT_FALSE(std::filesystem::exists(webp));
    ASSERT_FALSE(std::filesystem::exists(avif));

    auto s = a.sitzung();
    ASSERT_TRUE(warteBis([&] { return !s->bereit() || s->bereit()->fertig(); }));
    ASSERT_EQ(s->alle().size(), 2);
    auto f = a.fenster(*s);
    // The list builds its rows when the panel shows, so `namen` would find none before this.
    f->show();
    EXPECT_EQ(namen(*f), erwartet);

    // The rows of the restarted list on their card, as the user sees them.
    QWidget karte;
    karte.setAutoFillBackground(true);
    QPalette farben = karte.palette();
    farben.setColor(QPalette::Window, Farbe::flaeche.farbe(Darstellung::instanz().erscheinung()));
    karte.setPalette(farben);
    auto* spalte = new QVBoxLayout(&karte);
    spalte->setContentsMargins(4, 4, 4, 4);
    spalte->setSpacing(0);
    QList<Zeile*> zeilen;
    for (const Eintrag& e : s->alle()) {
        // The card is the parent and deletes the rows; the list only keeps them at hand for the
        // checks below.
        zeilen << new Zeile(e, &karte);
        spalte->addWidget(zeilen.back());
    }
    // Two rows plus the layout's 4 px margin above and below, which makes the 8. The height is
    // fixed to the two entries asserted above.
    karte.resize(Fenster::breite - 16, 2 * Liste::zeilenhoehe + 8);
    karte.show();
    ASSERT_TRUE(warteBis(
        [&] {
            return std::all_of(zeilen.begin(), zeilen.end(),
                               [](Zeile* z) { return z->findChild<Vorschau*>()->bild().has_value(); });
        },
        20000));
    // The wait is also satisfied by an empty image, the answer for a file without a thumbnail.
    // Only this check shows that the JPEG was really found and drawn.
    for (Zeile* z : zeilen)
        EXPECT_FALSE(z->findChild<Vorschau*>()->bild()->isNull()) << z->eintrag().gezeigt();
    QCoreApplication::processEvents();
    const QString datei =
        bildordner() +
        QStringLiteral("/liste-umgewandelt-nach-neustart-%1.png").arg(GetParam() ? "dunkel" : "hell");
    ASSERT_TRUE(aufSchreibtisch(karte, GetParam()).save(datei)) << datei.toStdString();
}

TEST_P(Panelbilder, LaufenderStapel) {
    Panelaufbau a;
    Vorschaubilder::leere();
    Eintrag laeuft =
        Eintrag::neu(schreibeBild(a.ordner / "Bildschirmfoto 1.png", 320, 200), zustand::Laeuft{});
    laeuft.fortschritt = 0.4;
    const Eintrag wartet =
        Eintrag::neu(schreibeBild(a.ordner / "Bildschirmfoto 2.png", 320, 200, QColor(0x80, 0x50, 0xC0)),
                     zustand::Wartet{});
    const Eintrag schon =
        Eintrag::neu(schreibeBild(a.ordner / "Logo.png", 200, 200, QColor(0x20, 0x20, 0x20)),
                     zustand::SchonKomprimiert{QStringLiteral("unter 1 %")});
    // The batch is given as plain numbers beside the three entries and need not match their count.
    auto s = a.sitzung({laeuft, wartet, schon}, std::nullopt, Stapel{7, 2, 1, 1});
    auto f = a.fenster(*s);
    zeichne(*f, GetParam(), QStringLiteral("stapel"));
    Summe* summe = f->kompression()->summe();
    EXPECT_EQ(summe->titel()->text(), t(QStringLiteral("WIRD VERKLEINERT")));
    EXPECT_TRUE(summe->balken()->isVisible());
    // Two whole files plus 0.4 of the running one, over five: 2.4 / 5 = 0.48. The batch's first
    // number is 7, so the bar does not divide by all files it counts.
    EXPECT_NEAR(summe->balken()->anteil(), (2 + 0.4) / 5, 1e-9);
    EXPECT_FALSE(summe->ersparnis()->isVisible());
    // The bar's filled start is the running colour.
    const QPoint anfang = summe->balken()->mapTo(f.get(), QPoint(1, 2));
    // The point lies 1 px from the bar's left end. With 48 percent filled it is well inside the
    // filled part, so the background colour here would mean that the bar was not drawn.
    EXPECT_EQ(pixel(*f, anfang).rgb(), Farbe::lauf.farbe(Darstellung::instanz().erscheinung()).rgb());
}

TEST_P(Panelbilder, AufnahmeInBeidenModi) {
    Panelaufbau a;
    // A desktop whose Print key saves into the watched folder (GNOME's Screenshots).
    ueberschreibeBildschirmfotoablage(Bildschirmfotoablage{Bildschirmfotoablage::Werkzeug::gnome,
                                                           a.ordner / "home/Pictures/Screenshots", true});
    // Stored before the window is built, so that it opens on this tab.
    a.ablage.einstellungen->setze(QStringLiteral("reiter"), QStringLiteral("aufnahme"));
    auto s = a.sitzung();
    auto f = a.fenster(*s);
    ASSERT_EQ(f->reiter(), Reiter::aufnahme);
    zeichne(*f, GetParam(), QStringLiteral("aufnahme-bildschirmfoto"));
    AufnahmeKnoepfe* tab = f->aufnahme();
    EXPECT_TRUE(tab->isVisible());
    EXPECT_FALSE(f->kompression()->isVisible());
    EXPECT_EQ(tab->modus()->gewaehlt(), 0);
    EXPECT_FALSE(tab->formatzeile());
    // Keycaps must exist and be visible for every row, since the Print key of this desktop saves
    // into the folder that is watched.
    for (AufnahmeZeile* z : tab->zeilen())
        EXPECT_TRUE(z->kappen() && z->kappen()->isVisible());
    EXPECT_EQ(tab->hinweis()->text(), t(aufnahmeHinweis(false)));
    EXPECT_FALSE(tab->hinweis()->wordWrap());
    // Kept for the comparison after the switch: the video mode adds the format row and a wrapped
    // hint, and the window has to take a new height.
    const int fotoHoehe = f->height();

    tab->modus()->druecke(1);
    // The tab changes its content after the press and not necessarily within it, so the format row
    // is waited for.
    ASSERT_TRUE(warteBis([&] { return f->aufnahme()->formatzeile() != nullptr; }));
    // Fetched anew after the switch, because a pointer from before the rebuild need not be the tab
    // that is shown now.
    tab = f->aufnahme();
    zeichne(*f, GetParam(), QStringLiteral("aufnahme-video"));
    EXPECT_EQ(a.ablage.einstellungen->text(QStringLiteral("aufnahmeModus")), QStringLiteral("video"));
    EXPECT_EQ(tab->format()->gewaehlt(), 0);
    for (AufnahmeZeile* z : tab->zeilen()) {
        EXPECT_FALSE(z->kappen());
        EXPECT_EQ(z->erklaerung()->text(), t(aufnahmeErklaerung(z->art(), true)));
    }
    EXPECT_TRUE(tab->hinweis()->wordWrap());
    // More than one and a half lines high means at least two lines: with a line of 16 px the label
    // has to exceed 24. A hint cut to one line would fail.
    EXPECT_GT(tab->hinweis()->height(), tab->hinweis()->fontMetrics().height() * 1.5);
    EXPECT_NE(f->height(), fotoHoehe);
    ueberschreibeBildschirmfotoablage(std::nullopt);
}

// Where no key is known to save into the watched folder, the tab shows no keycaps and its hint names the
// folder it does watch, never promising the Desktop for another.
TEST_P(Panelbilder, AufnahmeOhneBekannteTaste) {
    Panelaufbau a;
    a.ablage.einstellungen->setze(QStringLiteral("reiter"), QStringLiteral("aufnahme"));
    struct Fall {
        const char* name;
        Bildschirmfotoablage ablage;
        QString ort;
    };
    const Pfad bilder = a.ordner / "home/Pictures";
    const Pfad schreibtisch = Automatik::schreibtisch();
    // Both cases say that no key saves into the folder, so the keycaps stay away. They differ in
    // the wording: a folder is named in quotes, the Desktop has its own phrase without them.
    for (const Fall& fall : {Fall{"spectacle",
                                  {Bildschirmfotoablage::Werkzeug::spectacle, bilder, false},
                                  t(QStringLiteral("im Ordner \"%@\""), {QStringLiteral("Pictures")})},
                             Fall{"keins",
                                  {Bildschirmfotoablage::Werkzeug::keins, schreibtisch, false},
                                  t(QStringLiteral("auf dem Schreibtisch"))}}) {
        // Replaced before each session and window is built. Both are local to the loop, so the
        // previous window is gone by then.
        ueberschreibeBildschirmfotoablage(fall.ablage);
        auto s = a.sitzung();
        auto f = a.fenster(*s);
        zeichne(*f, GetParam(), QStringLiteral("aufnahme-ohne-taste-%1").arg(QLatin1String(fall.name)));
        AufnahmeKnoepfe* tab = f->aufnahme();
        for (AufnahmeZeile* z : tab->zeilen())
            EXPECT_FALSE(z->kappen()) << fall.name;
        EXPECT_EQ(tab->hinweis()->text(),
                  t(QStringLiteral("Zorvik verkleinert auch Bildschirmfotos %@."), {fall.ort}))
            << fall.name;
    }
    // GNOME saves to its folder, but the user watches another: no keycaps either.
    ueberschreibeBildschirmfotoablage(
        Bildschirmfotoablage{Bildschirmfotoablage::Werkzeug::gnome, bilder / "Screenshots", true});
    // The override still names GNOME's folder and a working key; only the watched folder differs
    // now. The keycaps therefore depend on both folders being the same and not on the desktop
    // alone.
    a.ablage.einstellungen->setze(QStringLiteral("automatikOrdner"), pfadText(a.ordner / "eigen"));
    auto s = a.sitzung();
    auto f = a.fenster(*s);
    f->show();
    for (AufnahmeZeile* z : f->aufnahme()->zeilen())
        EXPECT_FALSE(z->kappen());
    EXPECT_EQ(f->aufnahme()->hinweis()->text(),
              t(QStringLiteral("Zorvik verkleinert auch Bildschirmfotos %@."),
                {t(QStringLiteral("im Ordner \"%@\""), {QStringLiteral("eigen")})}));
    // Choosing the folder GNOME saves to brings the keys back.
    a.ablage.einstellungen->setze(QStringLiteral("automatikOrdner"), pfadText(bilder / "Screenshots"));
    // The window is open while the setting changes and has to rebuild its rows by itself. The
    // check for an empty list keeps the access to the first row valid while that happens.
    ASSERT_TRUE(
        warteBis([&] { return !f->aufnahme()->zeilen().isEmpty() && f->aufnahme()->zeilen()[0]->kappen(); }));
    EXPECT_EQ(f->aufnahme()->hinweis()->text(), t(aufnahmeHinweis(false)));
    ueberschreibeBildschirmfotoablage(std::nullopt);
}

// Without a tray the panel says how to come back to it, in every tab, wrapped and whole; without the note
// the panel is as before.
TEST_P(Panelbilder, OhneSymbol) {
    Panelaufbau a;
    auto s = a.sitzung();
    auto f = a.fenster(*s);
    f->show();
    // The reference height, taken on the compression tab before any note is set. The last check
    // compares with it and needs the same tab again.
    const int ohne = f->height();
    f->setzeHinweis(Menueleiste::ohneLeisteTitel(), Menueleiste::ohneLeisteText());
    zeichne(*f, GetParam(), QStringLiteral("ohne-symbol"));
    ASSERT_TRUE(f->hinweis()->isVisible());
    const QList<QLabel*> texte = f->hinweis()->findChildren<QLabel*>();
    QStringList gezeigt;
    for (const QLabel* text : texte) {
        gezeigt << text->text();
        // Each label must be as high as its wrapped text needs at its width, and lie inside the
        // note. Together the two checks catch text cut off by the label as well as by its
        // surroundings.
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
        EXPECT_TRUE(f->hinweis()->rect().contains(text->geometry())) << text->text().toStdString();
    }
    // Compares the whole list in order, title before text, so an additional label in the note
    // would fail too.
    EXPECT_EQ(gezeigt, (QStringList{t(QStringLiteral("Zorvik läuft ohne Symbol")),
                                    t(QStringLiteral("Keine Leiste nimmt das Symbol auf. Zorvik erneut "
                                                     "starten öffnet das Fenster."))}));
    EXPECT_GT(f->height(), ohne);
    a.ablage.einstellungen->setze(QStringLiteral("reiter"), QStringLiteral("aufnahme"));
    EXPECT_TRUE(f->hinweis()->isVisible());

    // Two empty strings take the note away. The tab is set back afterwards because each tab has
    // its own height.
    f->setzeHinweis({}, {});
    a.ablage.einstellungen->setze(QStringLiteral("reiter"), QStringLiteral("kompression"));
    EXPECT_FALSE(f->hinweis()->isVisible());
    EXPECT_EQ(f->height(), ohne);
}

// Every reason a file is left alone or fails with, as the list shows it in an English session: one row each,
// six rows to a picture, and every row in English.
TEST_P(Panelbilder, GruendeAufEnglisch) {
    // Holds for as long as the object lives, here to the end of the test, and is overlaid for a
    // moment further down where the German text is needed.
    Sprache::Vorgabe englisch(QStringLiteral("en"));
    // The kit's own words (the retry button) as the program's start sets them, for this test only.
    struct Uebersetzer {
        // The destructor takes the translator away again, also when a fatal check leaves the test
        // early.
        Uebersetzer() { setzeUebersetzer([](const QString& text) { return t(text); }); }
        ~Uebersetzer() { setzeUebersetzer({}); }
    } uebersetzer;
    std::vector<Zustand> zustaende;
    const auto uebersprungen = [&](const QString& grund) { zustaende.push_back(zustand::Uebersprungen{grund}); };
    for (const char* g : Grund::alle)
        uebersprungen(QString::fromUtf8(g));
    for (const char* g : {Video::grundMehrereVideospuren, Video::grundSpurVerloren, Video::grundFarbangaben,
                          Video::grundHdr, Video::grundDauer, Video::grundSpeicher, Video::grundZweiteAnsicht,
                          Video::grundRaumangaben, Video::grundHerstellerdaten})
        uebersprungen(QString::fromUtf8(g));
    for (const Ergebnis& e : {Ergebnis(ergebnis::SchonKomprimiert{85}), Ergebnis(ergebnis::NichtKleiner{}),
                              Ergebnis(ergebnis::KaumKleiner{}), Ergebnis(ergebnis::ZuKlein{}),
                              Ergebnis(ergebnis::NichtUnterstuetzt{})})
        zustaende.push_back(Sitzung::zustand(e));
    // A set, because different errors may lead to the same sentence and one row for each sentence
    // is enough. It also sorts them, so the numbering of the pictures does not depend on the order
    // in which the errors are listed here.
    std::set<QString> fehler;
    for (const Video::Unlesbar& u : {Video::Unlesbar(), Video::Unlesbar(Video::grundVerschluesselt)})
        fehler.insert(Sitzung::grund(u));
    for (const ZorvikFehler& f : {ZorvikFehler(ZorvikFehler::Metadaten{}), ZorvikFehler(ZorvikFehler::WerkzeugFehlt{}),
                                  ZorvikFehler(ZorvikFehler::ZielgroesseNichtErreicht{}),
                                  ZorvikFehler(ZorvikFehler::UnklarerZustand{}),
                                  ZorvikFehler(ZorvikFehler::NichtErreichbar{}), ZorvikFehler(ZorvikFehler::KeinZugriff{}),
                                  ZorvikFehler(ZorvikFehler::DateiGeaendert{}),
                                  ZorvikFehler(ZorvikFehler::ErgebnisVeraendert{}),
                                  ZorvikFehler(ZorvikFehler::KeinTausch{}), ZorvikFehler(ZorvikFehler::ZielExistiert{})})
        fehler.insert(Sitzung::grund(f));
    // Errors of the operating system arrive as codes and not as one of the program's own types, so
    // a few are sent through `grund` to see that their sentences are translated as well.
    for (const int e : {ENOENT, EACCES, EIO})
        fehler.insert(Sitzung::grund(std::system_error(e, std::generic_category())));
    for (const QString& g : fehler)
        zustaende.push_back(zustand::Fehler{g});

    Panelaufbau a;
    Vorschaubilder::leere();
    // Six is also the most the list shows without scrolling, so each picture holds its rows in
    // full.
    constexpr std::size_t jeBild = 6;
    // The upper bound is cut at the end of the list: 14 reasons would give rows 1 to 6, 7 to 12
    // and 13 to 14, in pictures 1, 2 and 3.
    for (std::size_t anfang = 0; anfang < zustaende.size(); anfang += jeBild) {
        QList<Eintrag> eintraege;
        for (std::size_t i = anfang; i < std::min(zustaende.size(), anfang + jeBild); ++i)
            eintraege << Eintrag::neu(schreibeBild(a.ordner / ("Grund " + std::to_string(i + 1) + ".jpg"), 64, 64),
                                      zustaende[i]);
        auto s = a.sitzung(eintraege);
        auto f = a.fenster(*s);
        zeichne(*f, GetParam(), QStringLiteral("gruende-englisch-%1").arg(anfang / jeBild + 1));
        const QList<Zeile*> zeilen = f->kompression()->liste()->zeilen();
        ASSERT_EQ(zeilen.size(), eintraege.size());
        for (const Zeile* z : zeilen) {
            QString deutsch;
            {
                // German only within this block. `zeile()` is asked again under it and gives the
                // source text; at the closing brace English is back for the comparison below.
                Sprache::Vorgabe vorher(QStringLiteral("de"));
                deutsch = z->eintrag().zeile();
            }
            SCOPED_TRACE(deutsch.toStdString());
            // The row says it in English; the German text stands nowhere on it.
            const QString englisch = t(z->eintrag().zeile());
            // A sentence that comes back from `t` unchanged fails here, which is how a reason
            // without an English text shows up.
            EXPECT_NE(englisch, deutsch);
            QStringList gezeigt;
            for (const QLabel* text : z->findChildren<QLabel*>())
                gezeigt << text->text();
            EXPECT_TRUE(gezeigt.contains(englisch)) << gezeigt.join(u'|').toStdString();
            EXPECT_FALSE(gezeigt.contains(deutsch)) << gezeigt.join(u'|').toStdString();
        }
    }
}

// The names replace the index in the test's name, so a failure reads "hell" or "dunkel" and one
// appearance can be run alone.
INSTANTIATE_TEST_SUITE_P(Erscheinungen, Panelbilder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dunkel" : "hell"; });

// The caller owns the returned data. The files travel as local file URLs, the form in which a file
// manager hands them over.
QMimeData* dateien(const QList<Pfad>& pfade) {
    auto* daten = new QMimeData;
    QList<QUrl> urls;
    for (const Pfad& p : pfade)
        urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    daten->setUrls(urls);
    return daten;
}

// Imitates a drag from a file manager in its two steps. The window has to accept the entering drag
// first; if it refuses, the helper ends and no drop is sent.
void lasseFallen(Fenster& f, const QList<Pfad>& pfade) {
    // The events keep only a bare pointer to this data, so it is declared before them and is
    // destroyed after both.
    std::unique_ptr<QMimeData> daten(dateien(pfade));
    QDragEnterEvent hinein(QPoint(100, 100), Qt::CopyAction, daten.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&f, &hinein);
    ASSERT_TRUE(hinein.isAccepted());
    QDropEvent fallen(QPointF(100, 100), Qt::CopyAction, daten.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&f, &fallen);
    EXPECT_TRUE(fallen.isAccepted());
}

TEST(Panel, AbgelegteDateienGehenWohinSieGehoeren) {
    Panelaufbau a;
    auto s = a.sitzung();
    auto f = a.fenster(*s);
    f->show();
    std::filesystem::create_directories(a.ordner / "eingang");
    const Pfad bild1 = schreibeBild(a.ordner / "eingang/Eins.png", 64, 64);
    const Pfad bild2 = schreibeBild(a.ordner / "eingang/Zwei.png", 64, 64);
    const Pfad pdf1 = schreibePDF(a.ordner / "eingang/Bericht.pdf");
    // The capital extension is part of the test: both files must be taken for PDFs, otherwise the
    // pair would not go to merging.
    const Pfad pdf2 = schreibePDF(a.ordner / "eingang/Anhang.PDF");

    // Two PDFs are for merging and never reach the list.
    lasseFallen(*f, {pdf1, pdf2});
    // Compares the order as well, which decides the order of the pages in the merged file.
    EXPECT_EQ(a.zumZusammenfuegen, (QList<Pfad>{pdf1, pdf2}));
    EXPECT_TRUE(s->alle().isEmpty());

    // Images go into the list as files the user chose; the list replaces the drop row.
    lasseFallen(*f, {bild1, bild2});
    ASSERT_EQ(s->alle().size(), 2);
    EXPECT_EQ(a.zumZusammenfuegen.size(), 2);
    ASSERT_TRUE(warteBis([&] { return f->kompression()->liste()->isVisible(); }));
    EXPECT_FALSE(f->kompression()->ablage()->isVisible());

    // One PDF, or PDFs mixed with an image, go to the session like any file.
    lasseFallen(*f, {pdf1, pdf2, bild1});
    lasseFallen(*f, {pdf1});
    // Still the two from the first drop: neither the mixed drop nor the single PDF may have added
    // anything to the merging.
    EXPECT_EQ(a.zumZusammenfuegen.size(), 2);
    // A set of paths, as only the presence of both PDFs is asked; `bild1` was dropped twice and
    // the number of entries is left open.
    std::set<Pfad> inDerListe;
    for (const Eintrag& e : s->alle())
        inDerListe.insert(e.datei);
    EXPECT_TRUE(inDerListe.count(pdf1) && inDerListe.count(pdf2));
    // The session works on the dropped files in the meantime. They lie in the test's folder, so
    // the work has to end before the folder is taken down.
    ASSERT_TRUE(warteBis([&] { return !s->arbeitet(); }, 60000));
}

TEST(Panel, StrgOOeffnetDieDateiwahlInJedemReiter) {
    Panelaufbau a;
    auto s = a.sitzung();
    auto f = a.fenster(*s);
    f->show();
    f->activateWindow();
    // Shortcuts reach a window only while it is active, so sending the key before this would do
    // nothing.
    ASSERT_TRUE(warteBis([&] { return f->isActiveWindow(); }));
    for (const char* reiter : {"kompression", "pdf", "aufnahme", "ton", "monitor"}) {
        a.ablage.einstellungen->setze(QStringLiteral("reiter"), QLatin1String(reiter));
        QString titel;
        // The file dialog is modal and holds up the key press below until it closes. The timer
        // fires inside the dialog's own event loop, reads the title and rejects it, so that
        // `keyClick` can return.
        QTimer::singleShot(50, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                titel = dialog->windowTitle();
                dialog->reject();
            }
        });
        QTest::keyClick(f.get(), Qt::Key_O, Qt::ControlModifier);
        EXPECT_EQ(titel, t(QString::fromUtf8("Dateien wählen"))) << reiter;
        // The closed dialog took the focus with it; without activating the panel again the next
        // tab's shortcut would not arrive.
        f->activateWindow();
        ASSERT_TRUE(warteBis([&] { return f->isActiveWindow(); }));
    }
}

// The file chooser opens in the watched folder, not in whatever folder the program was started from;
// home while that folder is missing.
TEST(Panel, DateiwahlOeffnetImBeobachtetenOrdner) {
    Panelaufbau a;
    const Pfad beobachtet = a.ordner / "beobachtet";
    a.ablage.einstellungen->setze(QStringLiteral("automatikOrdner"), pfadText(beobachtet));
    auto s = a.sitzung();
    // The existing folder comes first and is then removed, so the second round runs with the same
    // session and the same setting and only the disk has changed.
    for (const bool da : {true, false}) {
        if (da)
            std::filesystem::create_directories(beobachtet);
        else
            std::filesystem::remove_all(beobachtet);
        QString ordner;
        QTimer::singleShot(50, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                ordner = dialog->directory().absolutePath();
                dialog->reject();
            }
        });
        // Returns only after the timer has rejected the dialog, so `ordner` is filled by the time
        // it is compared.
        s->waehle();
        EXPECT_EQ(ordner, da ? pfadText(beobachtet) : QDir::homePath()) << da;
    }
}

TEST(Panel, ReiterNachGespeichertemWert) {
    Panelaufbau a;
    // A stored value that no tab knows must not leave the panel empty: it falls back to
    // compression.
    a.ablage.einstellungen->setze(QStringLiteral("reiter"), QStringLiteral("unbekannt"));
    auto s = a.sitzung();
    auto f = a.fenster(*s);
    f->show();
    EXPECT_EQ(f->reiter(), Reiter::kompression);
    EXPECT_TRUE(f->kompression()->isVisible());

    // Until the shell sets its view, a tab shows an empty card; then the view, built once.
    a.ablage.einstellungen->setze(QStringLiteral("reiter"), QStringLiteral("pdf"));
    EXPECT_EQ(f->reiter(), Reiter::pdf);
    EXPECT_EQ(f->inhalt(Reiter::pdf)->objectName(), QStringLiteral("platzhalter"));
    EXPECT_EQ(f->kopf()->reiterwahl()->gewaehlt(), 1);
    // Counts the calls of the builder. The tab is already chosen when the builder is set, so the
    // view must replace the placeholder at once and not on the next change of tab.
    int gebaut = 0;
    f->setzeReiterbau(Reiter::pdf, [&](QWidget* eltern) {
        ++gebaut;
        auto* w = new QLabel(QStringLiteral("PDF"), eltern);
        w->setObjectName(QStringLiteral("pdfreiter"));
        return w;
    });
    EXPECT_EQ(f->inhalt(Reiter::pdf)->objectName(), QStringLiteral("pdfreiter"));
    EXPECT_TRUE(f->inhalt(Reiter::pdf)->isVisible());
    // Leaves the tab and comes back. The count stays at 1, so the view is kept and not built again
    // for each visit.
    a.ablage.einstellungen->setze(QStringLiteral("reiter"), QStringLiteral("ton"));
    a.ablage.einstellungen->setze(QStringLiteral("reiter"), QStringLiteral("pdf"));
    EXPECT_EQ(gebaut, 1);

    // The header's picker writes the same key.
    f->kopf()->reiterwahl()->druecke(2);
    EXPECT_EQ(a.ablage.einstellungen->text(QStringLiteral("reiter")), QStringLiteral("aufnahme"));
    EXPECT_TRUE(f->aufnahme()->isVisible());
}

TEST(Panel, ListeRolltAbDemSiebtenEintrag) {
    Panelaufbau a;
    QList<Eintrag> eintraege;
    // The files do not exist on disk. Rows need only the path and the state, so no pictures have
    // to be written for this test.
    for (int i = 0; i < 6; ++i)
        eintraege << Eintrag::neu(a.ordner / ("bild" + std::to_string(i) + ".png"), zustand::Uebersprungen{});
    auto s = a.sitzung(eintraege);
    auto f = a.fenster(*s);
    f->show();
    Liste* liste = f->kompression()->liste();
    EXPECT_FALSE(liste->rollt());
    // Height with six rows, the largest list that does not scroll. The seventh must not make the
    // window smaller.
    const int sechs = f->height();
    s->aendereAlle([&](QList<Eintrag>& alle) {
        alle.prepend(Eintrag::neu(a.ordner / "bild6.png", zustand::Uebersprungen{}));
    });
    QCoreApplication::processEvents();
    EXPECT_TRUE(liste->rollt());
    // From the seventh entry on the visible part keeps the greatest height and the rest is reached
    // by scrolling, while all seven rows exist as widgets.
    EXPECT_EQ(liste->findChild<QScrollArea*>()->height(), Liste::hoechsteHoehe);
    EXPECT_EQ(liste->zeilen().size(), 7);
    EXPECT_GE(f->height(), sechs);
    // Removing every entry brings the drop row back.
    s->setzeAlle({});
    QCoreApplication::processEvents();
    EXPECT_TRUE(f->kompression()->ablage()->isVisible());
    EXPECT_FALSE(liste->isVisible());
}

// An entry that comes while the panel is open gets its row at once, measured into the list's height.
TEST(Panel, ListeWaechstMitEinemEintragBeiOffenemPanel) {
    Panelaufbau a;
    auto s = a.sitzung({Eintrag::neu(a.ordner / "bild0.png", zustand::Uebersprungen{})});
    auto f = a.fenster(*s);
    Liste* liste = f->kompression()->liste();
    liste->bereite();
    f->show();
    QCoreApplication::processEvents();
    // The height with one row is measured and not assumed, so the comparison below holds for any
    // font and scale.
    const int eine = liste->findChild<QScrollArea*>()->height();
    ASSERT_GT(eine, 0);
    s->aendereAlle([&](QList<Eintrag>& alle) {
        alle.prepend(Eintrag::neu(a.ordner / "bild1.png", zustand::Uebersprungen{}));
    });
    QCoreApplication::processEvents();
    ASSERT_EQ(liste->zeilen().size(), 2);
    EXPECT_TRUE(liste->zeilen()[0]->isVisible());
    // At least twice one row: a new row that was added but not yet measured into the layout would
    // leave the old height and be hidden.
    EXPECT_GE(liste->findChild<QScrollArea*>()->height(), 2 * eine);
}

TEST(Panel, GeschlossenHaeltDieListeKeineZeilen) {
    Panelaufbau a;
    const auto eintrag = [&](int i) {
        return Eintrag::neu(a.ordner / ("bild" + std::to_string(i) + ".png"), zustand::Uebersprungen{});
    };
    auto s = a.sitzung({eintrag(0), eintrag(1), eintrag(2)});
    auto f = a.fenster(*s);
    Liste* liste = f->kompression()->liste();
    // Counts the row widgets that really exist, apart from the list's own record of them. Rows
    // given up with `deleteLater` stay children until their deletion event runs, so these events
    // are delivered first; otherwise the count would include rows already given up.
    const auto zeilenWidgets = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return liste->findChildren<Zeile*>().size();
    };
    EXPECT_EQ(zeilenWidgets(), 0);
    f->show();
    EXPECT_EQ(liste->zeilen().size(), 3);

    // Closed, the rows go, and entries that come meanwhile build none.
    f->hide();
    EXPECT_EQ(zeilenWidgets(), 0);
    // Adds the entries 3 to 7 at the front, one after the other, so the list holds eight with
    // number 7 first.
    s->aendereAlle([&](QList<Eintrag>& alle) {
        for (int i = 3; i < 8; ++i)
            alle.prepend(eintrag(i));
    });
    EXPECT_EQ(zeilenWidgets(), 0);

    // Before it opens they are back, newest first, and opening builds them only once.
    liste->bereite();
    ASSERT_EQ(liste->zeilen().size(), 8);
    EXPECT_EQ(liste->zeilen().front()->eintrag().datei, a.ordner / "bild7.png");
    EXPECT_TRUE(liste->rollt());
    // The rows are already there from `bereite`. Were they built again on showing, the widget
    // count below would be 16 and not 8.
    f->show();
    EXPECT_EQ(zeilenWidgets(), 8);
    EXPECT_EQ(liste->zeilen().size(), 8);
}

TEST(Panel, AutomatikSchalterUndStatus) {
    Panelaufbau a;
    auto s = a.sitzung();
    auto f = a.fenster(*s);
    f->show();
    AutomatikZeile* zeile = f->kompression()->automatik();
    EXPECT_TRUE(zeile->schalter()->isChecked());
    EXPECT_FALSE(zeile->gedimmt());
    QTest::mouseClick(zeile->schalter(), Qt::LeftButton);
    // The click goes through to the stored setting, and the row's dimming, its text and the header
    // follow from there.
    EXPECT_EQ(a.ablage.einstellungen->wahrheit(QStringLiteral("automatik")), false);
    EXPECT_TRUE(zeile->gedimmt());
    EXPECT_EQ(zeile->status()->text(), t(QStringLiteral("Aus. Ablegen und Auswählen gehen weiter")));
    EXPECT_FALSE(f->kopf()->an());
    // The opposite direction: a change of the setting from elsewhere has to move the switch
    // without a click.
    a.ablage.einstellungen->setze(QStringLiteral("automatik"), true);
    EXPECT_TRUE(zeile->schalter()->isChecked());
    // The folder goes missing: the automation does nothing, and the switch says so; turning it on cannot
    // change that, and it stays off without touching the setting.
    s->setzeAutomatikOrdnerFehlt(true);
    EXPECT_FALSE(zeile->schalter()->isChecked());
    EXPECT_TRUE(zeile->gedimmt());
    // The setting is still true here while the switch shows off. A click must neither turn the
    // switch on nor write the setting, so that the automation resumes by itself once the folder is
    // back.
    QTest::mouseClick(zeile->schalter(), Qt::LeftButton);
    EXPECT_FALSE(zeile->schalter()->isChecked());
    EXPECT_EQ(a.ablage.einstellungen->wahrheit(QStringLiteral("automatik")), true);
    s->setzeAutomatikOrdnerFehlt(false);
    EXPECT_TRUE(zeile->schalter()->isChecked());
    s->setzeAutomatikOrdnerFehlt(true);
    const Erscheinung e = Darstellung::instanz().erscheinung();
    EXPECT_EQ(zeile->status()->palette().color(QPalette::WindowText), Farbe::textGedaempft.farbe(e));
    // The missing folder is still flagged at this point, so both states apply at once: the error's
    // colour wins over the muted one and the row stays dimmed.
    s->setzeAutomatikFehler(QStringLiteral("Überwachung liess sich nicht starten"));
    EXPECT_EQ(zeile->status()->palette().color(QPalette::WindowText),
              Farbe::Chips::fehler.textfarbe.farbe(e));
    EXPECT_TRUE(zeile->gedimmt());
}

TEST(Panel, AufnahmeZeileStartetIhreArt) {
    Panelaufbau a;
    a.ablage.einstellungen->setze(QStringLiteral("reiter"), QStringLiteral("aufnahme"));
    // An unknown stored format must fall back to the first choice, as the check on `format()`
    // shows.
    a.ablage.einstellungen->setze(QStringLiteral("aufnahmeVideoFormat"), QStringLiteral("unbekannt"));
    a.ablage.einstellungen->setze(QStringLiteral("aufnahmeModus"), QStringLiteral("video"));
    auto s = a.sitzung();
    auto f = a.fenster(*s);
    f->show();
    AufnahmeKnoepfe* tab = f->aufnahme();
    EXPECT_EQ(tab->format()->gewaehlt(), 0);
    ASSERT_EQ(tab->trenner().size(), 1);
    // The separator stands between the rows only.
    EXPECT_GT(tab->trenner()[0]->y(), tab->zeilen()[0]->y());
    EXPECT_LT(tab->trenner()[0]->y(), tab->zeilen()[1]->y());
    // Clicks 3 px from the right edge, far from the text and the symbol: the whole row has to
    // react and not only its label.
    for (AufnahmeZeile* zeile : tab->zeilen())
        QTest::mouseClick(zeile, Qt::LeftButton, {}, QPoint(zeile->width() - 3, zeile->height() / 2));
    // One recording per click and in the order of the rows, so each row is tied to its own kind.
    EXPECT_EQ(a.aufnahmen, (QList<Aufnahmeart>{Aufnahmeart::auswahl, Aufnahmeart::fenster}));
    tab->format()->druecke(1);
    EXPECT_EQ(a.ablage.einstellungen->text(QStringLiteral("aufnahmeVideoFormat")), QStringLiteral("gif"));
}

TEST(Panel, JedesSymbolDerAnsichtenIstDa) {
    // A set, because several views use the same symbol and each name needs looking up only once.
    std::set<QString> namen{automatikSymbol()};
    for (Aufnahmeart art : {Aufnahmeart::auswahl, Aufnahmeart::fenster})
        namen.insert(aufnahmeSymbol(art));
    for (Reiter r : alleReiter)
        namen.insert(reiterSymbol(r));
    // Each state is built with its default values, since symbols and buttons are looked up here by
    // the kind of state. A new kind of state has to be added to this list by hand, or its symbols
    // go unchecked.
    const Zustand zustaende[] = {
        zustand::Verkleinert{},      zustand::OrtEntfernt{},   zustand::Aufgenommen{},
        zustand::SchonKomprimiert{}, zustand::Uebersprungen{}, zustand::Fehler{},
        zustand::Wartet{},           zustand::Laeuft{},        zustand::Pausiert{}};
    for (const Zustand& z : zustaende) {
        namen.insert(chipangabe(z).symbol);
        // Tried as an image and as a video, because the buttons of a row may depend on the kind of
        // file. The paths are only read for their names, and buttons without a symbol are left
        // out.
        for (const char* datei : {"/a.png", "/a.mov"})
            for (const Eintragsknopf& k : zeilenknoepfe(Eintrag::neu(datei, z)))
                if (!k.symbol.isEmpty())
                    namen.insert(k.symbol);
    }
    for (const QString& name : namen)
        EXPECT_TRUE(Symbole::vorhanden(name)) << name.toStdString();
}

} // namespace
} // namespace zorvik
