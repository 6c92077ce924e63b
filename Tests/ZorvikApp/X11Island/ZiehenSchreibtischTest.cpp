// The real program on a private desktop while another program drags files: the overlay opens its drop
// field with the number of files, brings back what it showed after a release elsewhere, and hands dropped
// pictures to the session and dropped PDFs to the panel's merge. And a result dragged out of the overlay
// reaches another program as a file URL.

#include "../X11Panel/Panelhilfe.hpp"
#include "Bildwegfixtures.hpp"
#include "Frist.hpp"
#include "Inselhilfe.hpp"
#include "Island/Inhalte.hpp"
#include "PDFfixtures.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Waechter.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

// As a mouse moves: the drag watch hears the motion as raw input.
void bewege(const Testschreibtisch& s, const QPoint& p) {
    s.zeiger(p);
}

// Presses the left button at `von` and moves a little: the program under the pointer starts its drag.
void beginneZug(const Testschreibtisch& s, const QPoint& von) {
    bewege(s, von);
    s.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int i = 1; i <= 4; ++i)
        bewege(s, von + QPoint(8 * i, 8 * i));
}

// Holds the drag at `ort` until the condition holds, the hand trembling a pixel now and then as a held
// mouse does: a watch that was refused asks again with the next motion.
bool halteZug(const Testschreibtisch& s, Zorviklauf& lauf, const QPoint& ort, const std::function<bool()>& bedingung,
              std::chrono::milliseconds grenze) {
    const auto bis = std::chrono::steady_clock::now() + grosszuegig(grenze);
    for (int i = 1;; ++i) {
        if (lauf.warteBis(bedingung, 250ms)) {
            bewege(s, ort);
            return true;
        }
        if (std::chrono::steady_clock::now() > bis)
            return false;
        bewege(s, ort + QPoint(i % 2, 0));
    }
}

// Moves in steps to `nach`, so that every window on the way hears the drag, and releases there.
void endeZug(const Testschreibtisch& s, const QPoint& von, const QPoint& nach) {
    for (int i = 1; i <= 8; ++i)
        bewege(s, von + (nach - von) * i / 8);
    QThread::msleep(300);
    bewege(s, nach + QPoint(1, 1));
    QThread::msleep(300);
    s.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

int anzahl(const QString& text, const QString& teil) {
    return int(text.count(teil));
}

// The drawn shape of the overlay on the screen.
std::optional<QRect> islandForm(const Testschreibtisch& s) {
    const std::optional<quint32> fenster = islandFenster(s);
    if (!fenster)
        return std::nullopt;
    const auto form = eingabeform(s.display(), *fenster);
    if (!form || form->size() != 1)
        return std::nullopt;
    return form->front().translated(s.lage(*fenster).topLeft());
}

// A 1280 × 800 desktop with a window manager, blue behind the windows, and a Desktop folder.
struct Tisch {
    Testordner ordner;
    Testschreibtisch schreibtisch{[] {
        Testschreibtisch::Wahl wahl;
        wahl.groesse = QSize(1280, 800);
        return wahl;
    }()};
    Pfad desktop;

    Tisch() {
        faerbeHintergrund(schreibtisch.display());
        desktop = echterPfad(ordner / "home/Desktop");
        std::filesystem::create_directories(desktop);
    }
};

} // namespace

TEST(ZiehenSchreibtisch, DreiBilderOeffnenDasAblagefeldUndLandenInDerSitzung) {
    Tisch tisch;
    const Testordner& ordner = tisch.ordner;
    const Testschreibtisch& schreibtisch = tisch.schreibtisch;
    const Pfad& desktop = tisch.desktop;
    std::filesystem::create_directories(ordner / "gezogen");
    constexpr std::int64_t vorher = 60000;
    QStringList gezogen{QStringLiteral("quelle"), QStringLiteral("100"), QStringLiteral("400")};
    std::vector<Pfad> drei;
    for (int i = 1; i <= 3; ++i) {
        drei.push_back(
            bildweg::pngMitGroesse(ordner / ("gezogen/Zug " + std::to_string(i) + ".png"), vorher));
        gezogen << pfadText(drei.back());
    }

    // Above two new pictures at once the automation asks first; the question stays until answered.
    Einstellungen(bundleKennung()).setze(QStringLiteral("hoechstens"), 2);
    Zorviklauf lauf(mitProtokoll(schreibtisch));
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Ordner gelesen: ") + pfadText(desktop)))
        << lauf.ausgabe().toStdString();
    for (int i = 0; i < 3; ++i)
        bildweg::pngMitGroesse(ordner / ("neu" + std::to_string(i) + ".png"), 2000);
    for (int i = 0; i < 3; ++i)
        std::filesystem::rename(ordner / ("neu" + std::to_string(i) + ".png"),
                                desktop / ("Neu " + std::to_string(i) + ".png"));
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Inhalt: rueckfrage"), 60s)) << lauf.ausgabe().toStdString();

    Ziehprobe quelle(schreibtisch.umgebung(), gezogen);
    const QPoint start(200, 500);
    const QString feld = QStringLiteral("Ablagefeld: ") + ablageZweiteZeile(3, false);

    // Dragged and let go over the source itself: the field shows the count, then the question is back.
    beginneZug(schreibtisch, start);
    ASSERT_TRUE(halteZug(schreibtisch, lauf, start + QPoint(32, 32),
                         [&] { return anzahl(lauf.ausgabe(), feld) == 1; }, 20s))
        << lauf.ausgabe().toStdString();
    lauf.warteBis([] { return false; }, 1500ms); // the springs settle
    const QImage bild = schreibtisch.bildschirm();
    ASSERT_TRUE(bild.save(bilderOrdner() + QStringLiteral("/schreibtisch-ablagefeld.png")));
    const std::optional<QRect> form = islandForm(schreibtisch);
    ASSERT_TRUE(form);
    endeZug(schreibtisch, start + QPoint(32, 32), start + QPoint(40, -60));
    EXPECT_TRUE(quelle.sagt(QStringLiteral("ende ")));
    EXPECT_TRUE(
        lauf.warteBis([&] { return anzahl(lauf.ausgabe(), QStringLiteral("Inhalt: rueckfrage")) == 2; }, 10s))
        << lauf.ausgabe().toStdString();
    for (const Pfad& p : drei)
        EXPECT_EQ(std::filesystem::file_size(p), std::uintmax_t(vorher));

    // Dragged again and dropped on the field: the three go to the session and shrink.
    beginneZug(schreibtisch, start);
    ASSERT_TRUE(halteZug(schreibtisch, lauf, start + QPoint(32, 32),
                         [&] { return anzahl(lauf.ausgabe(), feld) == 2; }, 20s))
        << lauf.ausgabe().toStdString();
    lauf.warteBis([] { return false; }, 1000ms);
    endeZug(schreibtisch, start + QPoint(32, 32), form->center());
    const auto alleKleiner = [&] {
        for (const Pfad& p : drei) {
            std::error_code f;
            const auto groesse = std::filesystem::file_size(p, f);
            if (f || groesse >= std::uintmax_t(vorher))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(lauf.warteBis(alleKleiner, 120s)) << lauf.ausgabe().toStdString();
    // The question's files were left alone all along.
    EXPECT_EQ(std::filesystem::file_size(desktop / "Neu 0.png"), std::uintmax_t(2000));
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

TEST(ZiehenSchreibtisch, ZweiPDFsLandenZumZusammenfuegenImPDFReiter) {
    Tisch tisch;
    const Testordner& ordner = tisch.ordner;
    const Testschreibtisch& schreibtisch = tisch.schreibtisch;
    QStringList gezogen{QStringLiteral("quelle"), QStringLiteral("100"), QStringLiteral("400")};
    std::vector<std::pair<Pfad, QByteArray>> pdfs;
    for (const QString& name : {QStringLiteral("Offerte"), QStringLiteral("Beilage")}) {
        PDFBau bau;
        bau.seiten = {{name}};
        const Pfad pdf = ordner.schreibe("gezogen/" + name.toStdString() + ".pdf", baueMinimalPDF(bau));
        pdfs.emplace_back(pdf, liesDatei(pdf));
        gezogen << pfadText(pdf);
    }

    // The panel's log as well: where its buttons are once the collection brings it up.
    QProcessEnvironment umgebung = mitProtokoll(schreibtisch);
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"),
                    umgebung.value(QStringLiteral("QT_LOGGING_RULES")) +
                        QStringLiteral("\nzorvik.menueleiste.debug=true"));
    Zorviklauf lauf(umgebung);
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Ordner gelesen: ") + pfadText(tisch.desktop)))
        << lauf.ausgabe().toStdString();

    // Two PDFs dragged: the field offers to merge them, in the order they come.
    Ziehprobe quelle(schreibtisch.umgebung(), gezogen);
    const QPoint start(200, 500);
    beginneZug(schreibtisch, start);
    const QString feld = QStringLiteral("Ablagefeld: ") + ablageZweiteZeile(2, true);
    ASSERT_TRUE(halteZug(schreibtisch, lauf, start + QPoint(32, 32),
                         [&] { return lauf.ausgabe().contains(feld); }, 20s))
        << lauf.ausgabe().toStdString();
    lauf.warteBis([] { return false; }, 1500ms); // the springs settle
    ASSERT_TRUE(
        schreibtisch.bildschirm().save(bilderOrdner() + QStringLiteral("/schreibtisch-pdf-ablagefeld.png")));
    const std::optional<QRect> form = islandForm(schreibtisch);
    ASSERT_TRUE(form);
    EXPECT_FALSE(panelOffen(schreibtisch, lauf.pid()));

    // Dropped on the field, which takes them.
    endeZug(schreibtisch, start + QPoint(32, 32), form->center());
    EXPECT_TRUE(quelle.sagt(QStringLiteral("ende ") + QString::number(int(Qt::CopyAction))))
        << quelle.ausgabe().toStdString();
    // The collection brings up the panel on its PDF tab, whose merge button can be pressed once both
    // are read.
    ASSERT_TRUE(panelknopf(lauf, schreibtisch, t(QStringLiteral("Zusammenfügen"))))
        << lauf.ausgabe().toStdString();
    ASSERT_TRUE(
        schreibtisch.bildschirm().save(bilderOrdner() + QStringLiteral("/schreibtisch-pdf-reiter.png")));
    // Both are in the list, in the order they were dragged: each row's remove button, one below the other.
    std::vector<int> zeilen;
    for (const auto& [pdf, vorher] : pdfs) {
        const auto weg =
            knopfOrt(lauf.ausgabe(), t(QStringLiteral("%@ entfernen"), {pfadText(pdf.filename())}));
        ASSERT_TRUE(weg) << pdf << "\n" << lauf.ausgabe().toStdString();
        zeilen.push_back(weg->y());
    }
    EXPECT_LT(zeilen[0], zeilen[1]);
    // The session never had them: the overlay showed nothing but the field, and both files are as they
    // were.
    EXPECT_FALSE(lauf.ausgabe().contains(QRegularExpression(QStringLiteral("Inhalt: (?!ablegen|keiner)"))))
        << lauf.ausgabe().toStdString();
    for (const auto& [pdf, vorher] : pdfs)
        EXPECT_EQ(liesDatei(pdf), vorher) << pdf;
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

TEST(ZiehenSchreibtisch, ErgebnisWirdAlsDateiHerausgezogen) {
    Tisch tisch;
    const Testordner& ordner = tisch.ordner;
    const Testschreibtisch& schreibtisch = tisch.schreibtisch;
    const Pfad& desktop = tisch.desktop;
    Ziehprobe ziel(schreibtisch.umgebung(),
                   {QStringLiteral("ziel"), QStringLiteral("800"), QStringLiteral("300")});

    Zorviklauf lauf(mitProtokoll(schreibtisch));
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Ordner gelesen: ") + pfadText(desktop)))
        << lauf.ausgabe().toStdString();
    const Pfad quelle = bildweg::pngMitGroesse(ordner / "Ergebnis.png", 60000);
    std::filesystem::copy_file(quelle, desktop / "Ergebnis.png");
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Inhalt: erfolg-"), 60s)) << lauf.ausgabe().toStdString();
    lauf.warteBis([] { return false; }, 700ms); // the springs settle
    const std::optional<QRect> form = islandForm(schreibtisch);
    ASSERT_TRUE(form);
    // The thumbnail sits 12 points inside the row's top left corner, 44 points square. The pointer
    // resting there keeps the result up.
    const QPoint daumen = form->topLeft() + QPoint(34, 34);
    bewege(schreibtisch, daumen);
    lauf.warteBis([] { return false; }, 300ms);
    ASSERT_TRUE(schreibtisch.bildschirm().save(bilderOrdner() +
                                               QStringLiteral("/schreibtisch-ziehbares-ergebnis.png")));

    beginneZug(schreibtisch, daumen);
    // While the drag runs the result stays, well beyond its 4 seconds.
    lauf.warteBis([] { return false; }, 5s);
    EXPECT_FALSE(lauf.ausgabe().contains(QStringLiteral("Inhalt: keiner"))) << lauf.ausgabe().toStdString();
    endeZug(schreibtisch, daumen + QPoint(32, 32), QPoint(950, 450));
    ASSERT_TRUE(ziel.sagt(QStringLiteral("url ")))
        << ziel.ausgabe().toStdString() << lauf.ausgabe().toStdString();
    const QString url = ziel.ausgabe().section(QStringLiteral("url "), 1).section(u'\n', 0, 0).trimmed();
    EXPECT_EQ(QUrl(url).toLocalFile(), pfadText(desktop / "Ergebnis.png"));
    EXPECT_LT(std::filesystem::file_size(desktop / "Ergebnis.png"), std::uintmax_t(60000));
    // The drag ended: the overlay goes.
    EXPECT_TRUE(lauf.meldet(QStringLiteral("Inhalt: keiner"), test::grosszuegig(30s)))
        << lauf.ausgabe().toStdString();
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

TEST(ZiehenSchreibtisch, ErstesHerausziehenNachFrischerEinrichtung) {
    Tisch tisch;
    const Testschreibtisch& schreibtisch = tisch.schreibtisch;
    Ziehprobe ziel(schreibtisch.umgebung(),
                   {QStringLiteral("ziel"), QStringLiteral("800"), QStringLiteral("300")});
    // A new user: nothing set up yet, the tour comes up, and a file handed over on the command line.
    QProcessEnvironment umgebung = schreibtisch.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.island.debug=true"));
    const Pfad bild = bildweg::pngMitGroesse(tisch.ordner / "Erstes Bild.png", 60000);
    Zorviklauf lauf(umgebung, {pfadText(bild)});
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Inhalt: erfolg-"), 60s)) << lauf.ausgabe().toStdString();
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Zeigt: erfolg-"), test::grosszuegig(30s)))
        << lauf.ausgabe().toStdString();
    const std::optional<QRect> form = islandForm(schreibtisch);
    ASSERT_TRUE(form);
    const QPoint daumen = form->topLeft() + QPoint(34, 34);
    beginneZug(schreibtisch, daumen);
    endeZug(schreibtisch, daumen + QPoint(32, 32), QPoint(950, 450));
    ASSERT_TRUE(ziel.sagt(QStringLiteral("url "))) << ziel.ausgabe().toStdString() << lauf.ausgabe().toStdString();
    const QString url = ziel.ausgabe().section(QStringLiteral("url "), 1).section(u'\n', 0, 0).trimmed();
    EXPECT_EQ(QUrl(url).toLocalFile(), pfadText(bild));
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}
