// The real program's panel used as a user uses it, on a desktop with a bar: two PDFs handed over by the
// desktop bring up its PDF tab, whose primary button merges them next to the first; the capture tab's
// region row takes a region dragged on the screen onto the Desktop. The buttons are clicked where the
// panel's log says they are.

#include "Kit/Segmente.hpp"
#include "PDFWerk.hpp"
#include "PDFfixtures.hpp"
#include "Panelhilfe.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Sitzung/Waechter.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <poppler-qt6.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Each page's text, in the order of the pages.
QStringList seitentexte(const Pfad& datei) {
    QStringList texte;
    const std::unique_ptr<Poppler::Document> dokument = Poppler::Document::load(pfadText(datei));
    if (!dokument)
        return texte;
    for (int i = 0; i < dokument->numPages(); ++i)
        if (const std::unique_ptr<Poppler::Page> seite = dokument->page(i))
            texte << seite->text(QRectF()).simplified();
    return texte;
}

Testschreibtisch::Wahl mitLeiste() {
    Testschreibtisch::Wahl wahl;
    wahl.leiste = true;
    return wahl;
}

Pfad legeAn(const Pfad& ordner) {
    std::filesystem::create_directories(ordner);
    return ordner;
}

// The real program on a desktop with a bar, its Desktop folder there from the start.
struct X11PanelAblauf : testing::Test {
    Testordner ordner;
    Testschreibtisch schreibtisch{mitLeiste()};
    Pfad desktop = legeAn(echterPfad(ordner / "home/Desktop"));
    Zorviklauf lauf{panelUmgebung(schreibtisch)};
};

TEST_F(X11PanelAblauf, ZweiPDFsAusDemPDFReiterZusammengefuegt) {
    // Pages whose text names their file and place, so the result shows what went in and in which order.
    const auto pdf = [&](const QString& name, int seiten) {
        PDFBau bau;
        bau.seiten.clear();
        for (int i = 1; i <= seiten; ++i)
            bau.seiten.push_back({QStringLiteral("%1 %2").arg(name).arg(i)});
        return ordner.schreibe("eingang/" + name.toStdString() + ".pdf", baueMinimalPDF(bau));
    };
    const Pfad offerte = pdf(QStringLiteral("Offerte"), 2);
    const Pfad beilage = pdf(QStringLiteral("Beilage"), 3);
    const QByteArray offerteVorher = liesDatei(offerte);
    const QByteArray beilageVorher = liesDatei(beilage);

    QDBusConnection bus =
        QDBusConnection::connectToBus(schreibtisch.busAdresse(), QStringLiteral("x11panel-ablauf"));
    ASSERT_TRUE(
        lauf.warteBis([&] { return bus.interface()->isServiceRegistered(bundleKennung()).value(); }, 60s))
        << lauf.ausgabe().toStdString();
    ASSERT_TRUE(oeffneUeberBus(schreibtisch, QStringLiteral("x11panel-ablauf-pdf"), {offerte, beilage}));

    // Two PDFs are for merging: the panel comes up by itself on the PDF tab, and once both are read its
    // primary button can be pressed.
    const auto knopf = panelknopf(lauf, schreibtisch, t(QStringLiteral("Zusammenfügen")));
    ASSERT_TRUE(knopf) << lauf.ausgabe().toStdString();
    bild(schreibtisch, QStringLiteral("ablauf-pdf-reiter"));
    klick(schreibtisch, *knopf);

    const Pfad ziel = offerte.parent_path() / (offerte.stem().native() + " " +
                                               t(QStringLiteral("zusammengefügt")).toStdString() + ".pdf");
    // Complete once it reads as a PDF with every page of both.
    ASSERT_TRUE(lauf.warteBis([&] { return PDFWerk::stand(ziel) == PDFStand(pdfstand::Lesbar{5}); }, 60s))
        << ziel << "\n"
        << lauf.ausgabe().toStdString();
    EXPECT_EQ(seitentexte(ziel),
              (QStringList{"Offerte 1", "Offerte 2", "Beilage 1", "Beilage 2", "Beilage 3"}));
    // The originals stay as they were.
    EXPECT_EQ(liesDatei(offerte), offerteVorher);
    EXPECT_EQ(liesDatei(beilage), beilageVorher);
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

// The crosshair: a shown window of the program over the whole screen that the window manager leaves alone.
bool fadenkreuzOffen(const Testschreibtisch& t, qint64 pid, QSize schirm) {
    for (quint32 f : fensterVon(t, pid)) {
        QString info;
        t.fuehreAus(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(f)}, &info);
        if (t.lage(f) == QRect(QPoint(), schirm) && info.contains(QStringLiteral("IsViewable")) &&
            info.contains(QStringLiteral("Override Redirect State: yes")))
            return true;
    }
    return false;
}

TEST_F(X11PanelAblauf, EinBereichAusDemAufnahmereiter) {
    const QRect leiste = schreibtisch.leistenRechteck();
    ASSERT_TRUE(leiste.isValid());
    std::optional<QRect> symbol;
    ASSERT_TRUE(lauf.warteBis([&] {
        return (symbol = symbolInDerLeiste(schreibtisch, lauf.pid(), leiste)).has_value();
    })) << lauf.ausgabe().toStdString();

    // Something of known colours to take: the colour window's blocks, drawn.
    QProcess farben;
    farben.setProcessEnvironment(schreibtisch.umgebung());
    farben.start(pfadText(testprogramm("aufnahme_farbfenster")),
                 {QStringLiteral("200"), QStringLiteral("150")});
    QRect fenster;
    ASSERT_TRUE(lauf.warteBis(
        [&] {
            QString kennung;
            schreibtisch.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                  QStringLiteral("--name"), QStringLiteral("^Farbfenster$")},
                                 &kennung);
            // Not before it is found: xwininfo without a window waits for the user to pick one.
            if (const quint32 id = kennung.section(u'\n', 0, 0).toUInt())
                fenster = schreibtisch.lage(id);
            return fenster.size() == QSize(400, 300) &&
                   schreibtisch.bildschirm().pixel(fenster.topLeft() + QPoint(5, 5)) == qRgb(255, 0, 0);
        },
        60s));
    const QRect bereich(fenster.topLeft() + QPoint(150, 100), QSize(100, 100));
    const QImage vorher = schreibtisch.bildschirm().copy(bereich);

    // The icon opens the panel; the capture tab, then its region row.
    klick(schreibtisch, symbol->center());
    const auto reiter = panelknopf(lauf, schreibtisch, t(reiterName(Reiter::aufnahme)));
    ASSERT_TRUE(reiter) << lauf.ausgabe().toStdString();
    const qsizetype vorDemReiter = lauf.ausgabe().size();
    klick(schreibtisch, *reiter);
    const auto zeile = panelknopf(lauf, schreibtisch, t(QStringLiteral("Auswahl")), vorDemReiter);
    ASSERT_TRUE(zeile) << lauf.ausgabe().toStdString();
    const auto panel = panelfenster(schreibtisch, lauf.pid());
    ASSERT_TRUE(panel);
    ASSERT_FALSE(schreibtisch.lage(*panel).intersects(bereich))
        << "the region is taken from the screen as it is";
    const QDateTime beginn = QDateTime::currentDateTime();
    klick(schreibtisch, *zeile);

    // The panel makes way for the crosshair; a region dragged on it is taken.
    ASSERT_TRUE(
        lauf.warteBis([&] { return fadenkreuzOffen(schreibtisch, lauf.pid(), mitLeiste().groesse); }, 60s))
        << lauf.ausgabe().toStdString();
    EXPECT_FALSE(panelOffen(schreibtisch, lauf.pid()));
    QThread::msleep(300);
    const auto zahl = [](int v) { return QString::number(v); };
    const QPoint ende = bereich.topLeft() + QPoint(bereich.width(), bereich.height());
    schreibtisch.xdotool({QStringLiteral("mousemove"), zahl(bereich.left()), zahl(bereich.top())});
    schreibtisch.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    schreibtisch.xdotool(
        {QStringLiteral("mousemove"), zahl(bereich.center().x()), zahl(bereich.center().y())});
    schreibtisch.xdotool({QStringLiteral("mousemove"), zahl(ende.x()), zahl(ende.y())});
    bild(schreibtisch, QStringLiteral("ablauf-fadenkreuz"));
    schreibtisch.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});

    // One picture on the Desktop, named for a region taken now, with the pixels of the region.
    std::vector<Pfad> liste;
    QStringList namen;
    ASSERT_TRUE(lauf.warteBis(
        [&] {
            liste.clear();
            namen.clear();
            for (const auto& e : std::filesystem::directory_iterator(desktop)) {
                liste.push_back(e.path());
                namen << pfadText(e.path().filename());
            }
            return liste.size() == 1 && !QImage(pfadText(liste.front())).isNull();
        },
        60s))
        << namen.join(u'\n').toStdString() << "\n"
        << lauf.ausgabe().toStdString();
    // Our windows the still had taken off the screen come back out of the taskbar.
    for (const quint32 f : schreibtisch.verwalteteFenster()) {
        if (!schreibtisch.eigenschaft(f, QStringLiteral("WM_CLASS")).contains(QStringLiteral("zorvik")))
            continue;
        EXPECT_TRUE(schreibtisch.eigenschaft(f, QStringLiteral("_NET_WM_STATE"))
                        .contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")))
            << schreibtisch.eigenschaft(f, QStringLiteral("WM_NAME")).toStdString();
    }
    const QString name = namen.front();
    EXPECT_GE(name, aufnahmeName(Aufnahmeart::auswahl, beginn.addSecs(-1)));
    EXPECT_LE(name, aufnahmeName(Aufnahmeart::auswahl, QDateTime::currentDateTime()));
    QImage foto;
    // The session may still shrink it in place: what it reads in the end is the region, pixel for pixel.
    const bool gleich = lauf.warteBis(
        [&] {
            foto = QImage(pfadText(liste.front())).convertToFormat(QImage::Format_RGB32);
            return foto == vorher;
        },
        60s);
    EXPECT_EQ(foto.size(), bereich.size());
    EXPECT_TRUE(gleich);
    bild(schreibtisch, QStringLiteral("ablauf-aufnahme-fertig"));
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
    farben.kill();
    farben.waitForFinished();
}

} // namespace
} // namespace zorvik
