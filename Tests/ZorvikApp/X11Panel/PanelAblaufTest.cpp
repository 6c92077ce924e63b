// The real program's panel used as a user uses it, on a desktop with a bar: two PDFs handed over by the
// desktop bring up its PDF tab, whose primary button merges them next to the first; the capture tab's
// region row takes a region dragged on the screen onto the Desktop, as a still or, in video mode, as a
// recording that Escape stops. The buttons are clicked where the panel's log says they are.

#include "Bildschirmvideo/Bildschirmvideo.hpp"
#include "Island/IslandInhalt.hpp"
#include "Kit/Design.hpp"
#include "Kit/Segmente.hpp"
#include "Kodierfixtures.hpp"
#include "PDF/PDFWerk.hpp"
#include "PDFfixtures.hpp"
#include "Panelhilfe.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Sitzung/Waechter.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include "../X11Kuerzel/AndererClient.hpp"

#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <poppler-qt6.h>

#include <X11/keysym.h>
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

// The panel's log and the island's. Recordings take no sound: what a sound track holds is the matter of
// the capture tests with their own sound server.
QProcessEnvironment ablaufUmgebung(const Testschreibtisch& t) {
    QProcessEnvironment u = panelUmgebung(t);
    u.insert(QStringLiteral("QT_LOGGING_RULES"),
             u.value(QStringLiteral("QT_LOGGING_RULES")) + QStringLiteral("\nzorvik.island.debug=true"));
    Einstellungen(bundleKennung())
        .setze(QLatin1String(Rohwerte<Aufnahmeton>::schluessel), rohwert(Aufnahmeton::kein));
    return u;
}

// The real program on a desktop with a bar, its Desktop folder there from the start.
struct X11PanelAblauf : testing::Test {
    Testordner ordner;
    Testschreibtisch schreibtisch{mitLeiste()};
    Pfad desktop = legeAn(echterPfad(ordner / "home/Desktop"));
    Zorviklauf lauf{ablaufUmgebung(schreibtisch)};
    QProcess farben;
    // The active window before the icon was clicked and once the panel stood open.
    std::pair<QString, QString> aktiv;

    void TearDown() override {
        farben.kill();
        farben.waitForFinished();
    }

    // The program's windows the window manager lists in the taskbar, by id and name: an accessory has none.
    std::vector<std::string> inDerTaskleiste() const {
        std::vector<std::string> fenster;
        for (const quint32 f : schreibtisch.verwalteteFenster())
            if (schreibtisch.eigenschaft(f, QStringLiteral("WM_CLASS")).contains(QStringLiteral("zorvik")) &&
                !schreibtisch.eigenschaft(f, QStringLiteral("_NET_WM_STATE"))
                     .contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")))
                fenster.push_back(std::to_string(f) + ' ' +
                                  schreibtisch.eigenschaft(f, QStringLiteral("WM_NAME")).toStdString());
        return fenster;
    }

    std::vector<Pfad> aufDemDesktop() const {
        std::vector<Pfad> liste;
        for (const auto& e : std::filesystem::directory_iterator(desktop))
            liste.push_back(e.path());
        return liste;
    }

    // Something of known colours to take: the colour window's blocks, drawn. Its place on the screen.
    QRect farbfenster() {
        farben.setProcessEnvironment(schreibtisch.umgebung());
        farben.start(pfadText(testprogramm("aufnahme_farbfenster")),
                     {QStringLiteral("200"), QStringLiteral("150")});
        QRect fenster;
        lauf.warteBis(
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
            60s);
        return fenster;
    }

    // The icon opens the panel, then its capture tab. Where in the output the tab's lines begin; none when
    // the icon or the tab is not found.
    std::optional<qsizetype> aufnahmereiter() {
        const QRect leiste = schreibtisch.leistenRechteck();
        std::optional<QRect> symbol;
        if (!leiste.isValid() || !lauf.warteBis([&] {
                return (symbol = symbolInDerLeiste(schreibtisch, lauf.pid(), leiste)).has_value();
            }))
            return std::nullopt;
        aktiv.first = schreibtisch.eigenschaft(0, QStringLiteral("_NET_ACTIVE_WINDOW"));
        klick(schreibtisch, symbol->center());
        const auto reiter = panelknopf(lauf, schreibtisch, t(reiterName(Reiter::aufnahme)));
        if (!reiter)
            return std::nullopt;
        aktiv.second = schreibtisch.eigenschaft(0, QStringLiteral("_NET_ACTIVE_WINDOW"));
        const qsizetype ab = lauf.ausgabe().size();
        klick(schreibtisch, *reiter);
        return ab;
    }

    // Clicks the region row; the panel makes way for the crosshair, on which the region is dragged. The
    // picture `bildname` shows the crosshair before the button is let go.
    void ziehe(QPoint zeile, const QRect& bereich, const QString& bildname) {
        const auto panel = panelfenster(schreibtisch, lauf.pid());
        ASSERT_TRUE(panel);
        ASSERT_FALSE(schreibtisch.lage(*panel).intersects(bereich))
            << "the region is taken from the screen as it is";
        klick(schreibtisch, zeile);
        ASSERT_TRUE(lauf.warteBis(
            [&] { return fadenkreuzOffen(schreibtisch, lauf.pid(), mitLeiste().groesse); }, 60s))
            << lauf.ausgabe().toStdString();
        EXPECT_FALSE(panelOffen(schreibtisch, lauf.pid()));
        QThread::msleep(300);
        zieheBereich(schreibtisch, bereich, [&] { bild(schreibtisch, bildname); });
    }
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

TEST_F(X11PanelAblauf, EinBereichAusDemAufnahmereiter) {
    const QRect fenster = farbfenster();
    ASSERT_EQ(fenster.size(), QSize(400, 300));
    const QRect bereich(fenster.topLeft() + QPoint(150, 100), QSize(100, 100));
    const QImage vorher = schreibtisch.bildschirm().copy(bereich);

    const auto reiter = aufnahmereiter();
    ASSERT_TRUE(reiter) << lauf.ausgabe().toStdString();
    // Opened by the icon, the panel has the keys.
    const auto panel = panelfenster(schreibtisch, lauf.pid());
    ASSERT_TRUE(panel);
    EXPECT_TRUE(aktiv.second.contains(QStringLiteral("0x%1").arg(*panel, 0, 16))) << aktiv.second.toStdString();
    const auto zeile = panelknopf(lauf, schreibtisch, t(QStringLiteral("Auswahl")), *reiter);
    ASSERT_TRUE(zeile) << lauf.ausgabe().toStdString();
    const QDateTime beginn = QDateTime::currentDateTime();
    ASSERT_NO_FATAL_FAILURE(ziehe(*zeile, bereich, QStringLiteral("ablauf-fadenkreuz")));

    // One picture on the Desktop, named for a region taken now, with the pixels of the region.
    std::vector<Pfad> liste;
    QStringList namen;
    ASSERT_TRUE(lauf.warteBis(
        [&] {
            liste = aufDemDesktop();
            namen.clear();
            for (const Pfad& datei : liste)
                namen << pfadText(datei.filename());
            return liste.size() == 1 && !QImage(pfadText(liste.front())).isNull();
        },
        60s))
        << namen.join(u'\n').toStdString() << "\n"
        << lauf.ausgabe().toStdString();
    // Our windows the still had taken off the screen come back out of the taskbar.
    EXPECT_EQ(inDerTaskleiste(), std::vector<std::string>{});
    // The name of one second between the drag and now. Names are local time, which a daylight-saving
    // change turns back: each second's own name counts, not their order.
    const QString name = namen.front();
    QStringList moeglich;
    const qint64 ende = QDateTime::currentSecsSinceEpoch();
    for (qint64 s = beginn.toSecsSinceEpoch() - 1; s <= ende; ++s)
        moeglich << aufnahmeName(Aufnahmeart::auswahl, QDateTime::fromSecsSinceEpoch(s));
    EXPECT_TRUE(moeglich.contains(name))
        << name.toStdString() << " not in " << moeglich.join(u'\n').toStdString();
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
}

TEST_F(X11PanelAblauf, EinVideoAusDemAufnahmereiterEndetMitEscape) {
    const QRect fenster = farbfenster();
    ASSERT_EQ(fenster.size(), QSize(400, 300));
    // Odd on purpose: the encoder takes even sizes only.
    const QRect bereich(fenster.topLeft() + QPoint(20, 30), QSize(161, 101));

    // The tab in video mode: its format row comes in under the region and window rows.
    const auto reiter = aufnahmereiter();
    ASSERT_TRUE(reiter) << lauf.ausgabe().toStdString();
    const auto video = panelknopf(lauf, schreibtisch, t(QStringLiteral("Video")), *reiter);
    ASSERT_TRUE(video) << lauf.ausgabe().toStdString();
    const qsizetype vorDemModus = lauf.ausgabe().size();
    klick(schreibtisch, *video);
    ASSERT_TRUE(panelknopf(lauf, schreibtisch, t(QStringLiteral("GIF")), vorDemModus))
        << lauf.ausgabe().toStdString();
    const auto zeile = panelknopf(lauf, schreibtisch, t(QStringLiteral("Auswahl")), vorDemModus);
    ASSERT_TRUE(zeile) << lauf.ausgabe().toStdString();
    const Pfad ziel = Bildschirmvideo::naechsteDatei(desktop, t(QStringLiteral("Bildschirmaufnahme")),
                                                     QStringLiteral("mp4"));
    ASSERT_NO_FATAL_FAILURE(ziehe(*zeile, bereich, QStringLiteral("ablauf-video-fadenkreuz")));

    // The island shows the running recording; meanwhile Escape is the program's, whichever window has
    // the focus, and no other program can take it.
    const auto inhalt = [](const IslandInhalt& i) { return QStringLiteral("Inhalt: ") + schluessel(i); };
    ASSERT_TRUE(lauf.meldet(inhalt(inhalt::VideoLaeuft{}), 60s)) << lauf.ausgabe().toStdString();
    EXPECT_FALSE(AndererClient(schreibtisch.display()).greife(XK_Escape, 0));
    // A few seconds on the island's clock, the border just outside the region.
    QThread::msleep(2500);
    bild(schreibtisch, QStringLiteral("ablauf-video-laeuft"));
    const QImage laeuft = schreibtisch.bildschirm();
    EXPECT_EQ(QColor(laeuft.pixel(bereich.left() - 1, bereich.center().y())), Farbe::Island::akzent.toRgb());
    EXPECT_EQ(QColor(laeuft.pixel(bereich.center().x(), bereich.bottom() + 1)),
              Farbe::Island::akzent.toRgb());
    EXPECT_TRUE(aufDemDesktop().empty());
    // The desktop cover under all windows included.
    EXPECT_EQ(inDerTaskleiste(), std::vector<std::string>{});

    // Escape ends it: once shrunk, the recording lies on the Desktop and the island says so.
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(lauf.meldet(inhalt(inhalt::VideoFertig{Videoergebnis{ziel}}), 120s))
        << lauf.ausgabe().toStdString();
    bild(schreibtisch, QStringLiteral("ablauf-video-fertig"));
    EXPECT_EQ(aufDemDesktop(), std::vector<Pfad>{ziel});
    const auto probe = ffprobe(ziel, true);
    const auto bilder = stroeme(probe, "video");
    ASSERT_EQ(bilder.size(), 1u);
    EXPECT_EQ(QSize(bilder[0]["width"].get<int>(), bilder[0]["height"].get<int>()), QSize(162, 102));
    EXPECT_GT(std::stoi(bilder[0]["nb_read_frames"].get<std::string>()), 0);
    EXPECT_TRUE(stroeme(probe, "audio").empty());
    // What it shows is the region: inside the colour window's red block.
    const Pfad einzelbild = ordner / "einzelbild.png";
    ASSERT_TRUE(ffmpeg({QStringLiteral("-i"), pfadText(ziel), QStringLiteral("-frames:v"),
                        QStringLiteral("1"), pfadText(einzelbild)}));
    const QColor mitte = QImage(pfadText(einzelbild)).pixelColor(81, 51);
    EXPECT_TRUE(mitte.red() > 230 && mitte.green() < 30 && mitte.blue() < 30) << mitte.name().toStdString();
    // The recording's end gives Escape back.
    EXPECT_TRUE(AndererClient(schreibtisch.display()).greife(XK_Escape, 0));
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

} // namespace
} // namespace zorvik
