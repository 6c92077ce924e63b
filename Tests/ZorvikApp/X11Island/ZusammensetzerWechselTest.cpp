// The real program started before the compositor, as at login: during a recording the compositor comes
// and goes, and all along the island's canvas beside the drawn pill shows the window below it, never a
// black box; after Stop nothing of the island stays on the screen. On KWin, which keeps its compositing
// selection while it suspends compositing, the island follows KWin's own word.

#include "Frist.hpp"
#include "Inselhilfe.hpp"
#include "Island/IslandInhalt.hpp"
#include "Kit/Segmente.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include "../X11Panel/Panelhilfe.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <filesystem>
#include <optional>
#include <vector>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const QSize schirm(1280, 800);

// Points of the island's canvas that lie on the window below it, away from the drawn shape if one is given.
std::vector<QPoint> aufDemFenster(const QRect& leinwand, const QRect& darunter,
                                  std::optional<QRect> form = std::nullopt) {
    std::vector<QPoint> punkte;
    const QRect auf = darunter.adjusted(4, 4, -4, -4);
    for (int y = leinwand.top() + 2; y < leinwand.bottom(); y += 12)
        for (int x = leinwand.left() + 2; x < leinwand.right(); x += 12)
            if (auf.contains(x, y) && !(form && form->adjusted(-6, -6, 6, 6).contains(x, y)))
                punkte.emplace_back(x, y);
    return punkte;
}

// The points whose pixel differs from the picture taken before the island came; empty when none does.
QString abweichungen(const QImage& jetzt, const QImage& vorher, const std::vector<QPoint>& punkte) {
    QStringList liste;
    for (const QPoint& p : punkte)
        if (jetzt.pixel(p) != vorher.pixel(p))
            liste << QStringLiteral("%1,%2: %3 statt %4")
                         .arg(p.x())
                         .arg(p.y())
                         .arg(QColor(jetzt.pixel(p)).name(), QColor(vorher.pixel(p)).name());
    return liste.mid(0, 8).join(QStringLiteral("; ")) +
           (liste.size() > 8 ? QStringLiteral(" (%1 in all)").arg(liste.size()) : QString());
}

// The window below is told to draw itself anew (an exposure from the server, as when a window over it goes).
void zeichneNeu(const QString& anzeige, quint32 fenster) {
    xcb_connection_t* c = xcb_connect(anzeige.toLatin1().constData(), nullptr);
    if (!xcb_connection_has_error(c)) {
        xcb_clear_area(c, 1, fenster, 0, 0, 0, 0);
        xcb_flush(c);
    }
    xcb_disconnect(c);
}

// The real program recording a region, its island's pill at rest over a window of flat colours: what the
// screen showed before the island came, where the window, the island's canvas and the pill lie, and where
// the recording's log begins.
struct Aufnahmeinsel {
    Aufnahmeinsel(const Testschreibtisch& schreibtisch, QPoint farbOrt)
        : schreibtisch(schreibtisch), farben(schreibtisch, farbOrt) {}

    // Chosen with `erscheinung` unless that is empty; the test stops at its first failure here.
    void starte(const QRect& bereich, const QString& erscheinung = {}) {
        Einstellungen einstellungen(bundleKennung());
        einstellungen.setze(QLatin1String(Rohwerte<Aufnahmemodus>::schluessel),
                            rohwert(Aufnahmemodus::video));
        einstellungen.setze(QLatin1String(Rohwerte<Videoformat>::schluessel), rohwert(Videoformat::video));
        einstellungen.setze(QLatin1String(Rohwerte<Aufnahmeton>::schluessel), rohwert(Aufnahmeton::kein));
        if (!erscheinung.isEmpty())
            einstellungen.setze(QStringLiteral("erscheinungsbild"), erscheinung);
        auto umgebung = mitProtokoll(schreibtisch);
        umgebung.insert(QStringLiteral("QT_LOGGING_RULES"),
                        QStringLiteral("zorvik.menueleiste.debug=true\nzorvik.island.debug=true"));

        QElapsedTimer uhr;
        uhr.start();
        while (!(farbfenster = farben.gezeigt(vorher = schreibtisch.bildschirm())) &&
               uhr.elapsed() < grosszuegig(30s).count())
            QThread::msleep(100);
        ASSERT_NE(farbfenster, 0u);
        farbRahmen = schreibtisch.lage(farbfenster);

        lauf.emplace(umgebung);
        ASSERT_TRUE(klickeAufnahmezeile(*lauf, schreibtisch, QStringLiteral("Auswahl")))
            << lauf->ausgabe().toStdString();
        ASSERT_TRUE(lauf->warteBis([&] { return fadenkreuzOffen(schreibtisch, lauf->pid(), schirm); }, 30s));
        QThread::msleep(700); // the crosshair freezes the screen once it is up
        ab = lauf->ausgabe().size();
        zieheBereich(schreibtisch, bereich);
        ASSERT_TRUE(lauf->warteBis(
            [&] { return lauf->ausgabe().mid(ab).contains(QStringLiteral("Inhalt: video-laeuft")); }, 60s))
            << lauf->ausgabe().toStdString();

        // The pill once its shape has come to rest.
        std::optional<quint32> island;
        std::optional<std::vector<QRect>> form, vorige;
        ASSERT_TRUE(lauf->warteBis(
            [&] {
                island = islandFenster(schreibtisch);
                form = island ? eingabeform(schreibtisch.display(), *island) : std::nullopt;
                const bool ruhig = form && vorige && *form == *vorige && form->size() == 1;
                vorige = form;
                QThread::msleep(300);
                return ruhig;
            },
            30s))
            << lauf->ausgabe().toStdString();
        leinwand = schreibtisch.lage(*island);
        pille = form->front().translated(leinwand.topLeft());
    }

    const Testschreibtisch& schreibtisch;
    Farbfenster farben;
    QImage vorher;
    quint32 farbfenster = 0;
    QRect farbRahmen;
    std::optional<Zorviklauf> lauf;
    qsizetype ab = 0;
    QRect leinwand;
    QRect pille;
};

class ZusammensetzerWechsel : public testing::TestWithParam<const char*> {
protected:
    Testordner ordner;
    Testschreibtisch schreibtisch{[] {
        Testschreibtisch::Wahl wahl;
        wahl.groesse = schirm;
        wahl.leiste = true;
        return wahl;
    }()};

    void bild(const QImage& bild, const QString& name) const {
        bild.save(bilderOrdner() +
                  QStringLiteral("/zusammensetzer-%1-%2.png").arg(QString::fromLatin1(GetParam()), name));
    }
};

TEST_P(ZusammensetzerWechsel, NebenDerPilleZeigtSichWasDarunterLiegt) {
    ASSERT_FALSE(schreibtisch.zusammensetzerLaeuft());
    fs::create_directories(ordner / "home/Desktop");
    // A window of flat colours at the top centre, where the island's canvas will lie over it.
    Aufnahmeinsel a(schreibtisch, QPoint(440, 0));
    ASSERT_NO_FATAL_FAILURE(a.starte(QRect(60, 420, 240, 160), QString::fromLatin1(GetParam())));
    Zorviklauf& lauf = *a.lauf;
    const QImage& vorher = a.vorher;
    const QRect& leinwand = a.leinwand;
    const QRect& pille = a.pille;
    const QRect& farbRahmen = a.farbRahmen;
    const qsizetype ab = a.ab;
    const auto punkte = aufDemFenster(leinwand, farbRahmen, pille);
    ASSERT_GE(punkte.size(), 100u);
    const QPoint inDerPille(pille.center().x(), pille.top() + 3);

    // Without a compositor, with one that came after the program, and after it went again.
    const auto pruefe = [&](const QString& name) {
        QImage jetzt;
        lauf.warteBis(
            [&] {
                jetzt = schreibtisch.bildschirm();
                return abweichungen(jetzt, vorher, punkte).isEmpty();
            },
            30s);
        bild(jetzt, name);
        EXPECT_EQ(abweichungen(jetzt, vorher, punkte).toStdString(), "") << name.toStdString();
        EXPECT_LT(QColor(jetzt.pixel(inDerPille)).lightness(), 60) << name.toStdString();
    };
    pruefe(QStringLiteral("ohne"));
    schreibtisch.starteZusammensetzer();
    pruefe(QStringLiteral("gekommen"));
    schreibtisch.beendeZusammensetzer();
    pruefe(QStringLiteral("gegangen"));
    schreibtisch.starteZusammensetzer();
    pruefe(QStringLiteral("wieder"));

    // Stop: the result shows, then goes, and nothing of the island is left over the window.
    const auto stopp = knopfOrt(lauf.ausgabe().mid(ab), t(QStringLiteral("Stopp")));
    ASSERT_TRUE(stopp) << lauf.ausgabe().toStdString();
    schreibtisch.beendeZusammensetzer();
    const qsizetype vorDemStopp = lauf.ausgabe().size();
    klick(schreibtisch, *stopp);
    ASSERT_TRUE(lauf.warteBis(
        [&] { return lauf.ausgabe().mid(vorDemStopp).contains(QStringLiteral("Zeigt: video-/")); }, 120s))
        << lauf.ausgabe().toStdString();
    schreibtisch.xdotool({QStringLiteral("mousemove"), QStringLiteral("1200"), QStringLiteral("600")});
    bild(schreibtisch.bildschirm(), QStringLiteral("ergebnis"));
    const auto ganzerRahmen = aufDemFenster(leinwand, farbRahmen);
    QImage danach;
    EXPECT_TRUE(lauf.warteBis(
        [&] {
            danach = schreibtisch.bildschirm();
            return abweichungen(danach, vorher, ganzerRahmen).isEmpty();
        },
        60s))
        << abweichungen(danach, vorher, ganzerRahmen).toStdString();
    bild(danach, QStringLiteral("danach"));
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Erscheinung, ZusammensetzerWechsel, testing::Values("hell", "dunkel"),
                         [](const auto& info) { return std::string(info.param); });

// KWin switches its compositing off and on as its shortcut does, keeping its compositing selection all the
// while: the island follows what KWin says, and its canvas beside the pill shows the window below again,
// never a black box. How long each switch took until the screen was right is printed, and the screen 0.2 s
// after each switch is saved to be looked at.
TEST(KWinZusammensetzen, DieIslandFolgtDemSchalterInBeideRichtungen) {
    Testordner ordner;
    Testschreibtisch schreibtisch{[] {
        Testschreibtisch::Wahl wahl;
        wahl.groesse = schirm;
        wahl.leiste = true;
        wahl.verwalter = Testschreibtisch::Verwalter::kwin;
        return wahl;
    }()};
    ASSERT_TRUE(schreibtisch.zusammensetzerLaeuft());
    fs::create_directories(ordner / "home/Desktop");
    // The window reaches below the island's canvas: there it shows whether KWin paints at all.
    Aufnahmeinsel a(schreibtisch, QPoint(440, 100));
    ASSERT_NO_FATAL_FAILURE(a.starte(QRect(60, 520, 240, 160)));
    Zorviklauf& lauf = *a.lauf;
    const QImage& vorher = a.vorher;
    const QRect& leinwand = a.leinwand;
    const QRect& pille = a.pille;
    const QRect& farbRahmen = a.farbRahmen;
    const quint32 farbfenster = a.farbfenster;
    const auto punkte = aufDemFenster(leinwand, farbRahmen, pille);
    ASSERT_GE(punkte.size(), 100u);
    const auto unter = aufDemFenster(QRect(farbRahmen.left(), leinwand.bottom() + 8, farbRahmen.width(),
                                           farbRahmen.bottom() - leinwand.bottom() - 8),
                                     farbRahmen);
    ASSERT_GE(unter.size(), 50u);

    // Another program on the bus that says what KWin would say is not heard.
    {
        QDBusConnection fremd =
            QDBusConnection::connectToBus(schreibtisch.busAdresse(), QStringLiteral("fremd"));
        QDBusMessage luege = QDBusMessage::createSignal(QStringLiteral("/Compositor"),
                                                        QStringLiteral("org.kde.kwin.Compositing"),
                                                        QStringLiteral("compositingToggled"));
        luege << false;
        const qsizetype vorDerLuege = lauf.ausgabe().size();
        ASSERT_TRUE(fremd.send(luege));
        EXPECT_FALSE(lauf.warteBis(
            [&] { return lauf.ausgabe().indexOf(QStringLiteral("Zusammensetzer: "), vorDerLuege) >= 0; },
            1500ms))
            << lauf.ausgabe().mid(vorDerLuege).toStdString();
        QDBusConnection::disconnectFromBus(QStringLiteral("fremd"));
    }

    for (int runde = 1; runde <= 3; ++runde) {
        for (const bool an : {false, true}) {
            const QString name = QStringLiteral("kwin-%1-%2").arg(an ? "an" : "aus").arg(runde);
            const qsizetype vorDemWechsel = lauf.ausgabe().size();
            QElapsedTimer seit;
            seit.start();
            schreibtisch.kwinSetztZusammen(an);
            // KWin's selection stays: only what KWin says tells the program.
            ASSERT_TRUE(schreibtisch.zusammensetzerLaeuft());
            const QString gehoert = QStringLiteral("Zusammensetzer: ") + (an ? "an" : "aus");
            EXPECT_TRUE(
                lauf.warteBis([&] { return lauf.ausgabe().indexOf(gehoert, vorDemWechsel) >= 0; }, 30s))
                << name.toStdString() << ": " << lauf.ausgabe().mid(vorDemWechsel).toStdString();
            QImage jetzt;
            std::optional<qint64> richtig;
            std::optional<QImage> nachZweiZehnteln;
            QString schwarzUeberGemaltem;
            lauf.warteBis(
                [&] {
                    // KWin on the software renderer repaints after a resume only what is damaged, and
                    // until then shows black: the window below draws itself anew, in one piece, so that
                    // KWin paints it and the island over it in the same frame.
                    if (an)
                        zeichneNeu(schreibtisch.display(), farbfenster);
                    jetzt = schreibtisch.bildschirm();
                    const qint64 ms = seit.elapsed();
                    if (!nachZweiZehnteln && ms >= 200)
                        nachZweiZehnteln = jetzt;
                    const QString aufDerIsland = abweichungen(jetzt, vorher, punkte);
                    const bool untenRichtig = abweichungen(jetzt, vorher, unter).isEmpty();
                    // A resumed compositor blends the island's transparent canvas at once; a frame in which
                    // KWin has painted the window below but the island's canvas over it is not see-through
                    // is the island's own fault. (Suspended, the canvas stays black until the program has
                    // heard of it and cut its window: that wait is not judged here.)
                    if (an && untenRichtig && !aufDerIsland.isEmpty() && schwarzUeberGemaltem.isEmpty())
                        schwarzUeberGemaltem = aufDerIsland;
                    if (!richtig && aufDerIsland.isEmpty() && untenRichtig)
                        richtig = ms;
                    return richtig && nachZweiZehnteln;
                },
                30s);
            EXPECT_EQ(schwarzUeberGemaltem.toStdString(), "") << name.toStdString();
            EXPECT_EQ(abweichungen(jetzt, vorher, unter).toStdString(), "")
                << name.toStdString() << ": KWin paints the window below the island wrongly too";
            EXPECT_EQ(abweichungen(jetzt, vorher, punkte).toStdString(), "") << name.toStdString();
            if (nachZweiZehnteln)
                nachZweiZehnteln->save(bilderOrdner() + QStringLiteral("/zusammensetzer-%1.png").arg(name));
            // At 0.2 s: what differs on the island's canvas, and whether KWin had painted the window below.
            std::cout << name.toStdString() << ": Bild richtig nach "
                      << (richtig ? std::to_string(*richtig) + " ms" : std::string("nie")) << "; bei 0.2 s "
                      << (nachZweiZehnteln
                              ? "auf der Island [" +
                                    abweichungen(*nachZweiZehnteln, vorher, punkte).toStdString() +
                                    "], darunter " +
                                    (abweichungen(*nachZweiZehnteln, vorher, unter).isEmpty()
                                         ? "gemalt"
                                         : "noch nicht gemalt")
                              : std::string("-"))
                      << std::endl;
        }
    }
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

} // namespace
} // namespace zorvik
