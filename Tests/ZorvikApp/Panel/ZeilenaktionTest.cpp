// The compression tab's row buttons pressed while the session works: a row removed by its own button
// outlives the click, a finished row whose button changes its state keeps that button through the click,
// and a video's buttons keep their clicks while its progress moves.

#include "Fenster/Fenster.hpp"
#include "Fenster/Liste.hpp"
#include "Shell/Sprache.hpp"

#include "../Sitzung/Reihenaufbau.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using namespace test;

Zeile* zeileFuer(const Liste& liste, const Pfad& datei) {
    for (Zeile* z : liste.zeilen())
        if (z->eintrag().datei == datei)
            return z;
    return nullptr;
}

QAbstractButton* knopf(const Zeile& zeile, const QString& titel) {
    for (QAbstractButton* k : zeile.knoepfe())
        if (k->accessibleName() == t(titel))
            return k;
    return nullptr;
}

// Clicks the row's "Entfernen" and checks that the row lived through its own signal and went after it.
void entferneUeberDieZeile(Liste& liste, const Sitzung& s, const Pfad& datei) {
    const QPointer<Zeile> zeile = zeileFuer(liste, datei);
    ASSERT_TRUE(zeile) << datei;
    QAbstractButton* entfernen = knopf(*zeile, QStringLiteral("Entfernen"));
    ASSERT_TRUE(entfernen) << datei;
    entfernen->click();
    EXPECT_FALSE(nachDatei(s, datei)) << datei;
    EXPECT_TRUE(zeile) << "deleted inside its own signal: " << datei;
    // The list follows on the next turn of the event loop.
    QCoreApplication::processEvents();
    EXPECT_FALSE(zeileFuer(liste, datei)) << datei;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(zeile) << datei;
}

// The tab over a session whose work stops at gates: the first file runs while the others wait.
struct Gehaltene {
    Reihenaufbau a;
    Tore tore;
    std::unique_ptr<Sitzung> s;
    std::unique_ptr<Kompressionsreiter> reiter;

    Gehaltene() {
        a.ersetze = [this](const Sitzung::Bildarbeit& w) -> Ersetzung {
            const auto name = w.datei.filename().string();
            tore.beginne(name);
            tore.warte(name);
            return ersetzung::Belassen{ergebnis::NichtKleiner{64}};
        };
        s = a.bereiteSitzung();
        reiter = std::make_unique<Kompressionsreiter>(*s);
        reiter->show();
    }
    Liste& liste() const { return *reiter->liste(); }
};

TEST(Zeilenaktion, EntfernenMittenImStapelUndAlsLetzterWartender) {
    Gehaltene g;
    const Pfad erstes = g.a.datei("erstes.png");
    const Pfad zweites = g.a.datei("zweites.png");
    const Pfad drittes = g.a.datei("drittes.png");
    const Pfad letztes = g.a.datei("letztes.png");
    g.s->lege({erstes, zweites, drittes, letztes}, true);
    ASSERT_TRUE(warteBis([&] { return g.tore.hatBegonnen("erstes.png"); }));
    QCoreApplication::processEvents();

    // Mid-batch: the next in the queue and one behind it.
    ASSERT_NO_FATAL_FAILURE(entferneUeberDieZeile(g.liste(), *g.s, zweites));
    ASSERT_NO_FATAL_FAILURE(entferneUeberDieZeile(g.liste(), *g.s, drittes));
    ASSERT_TRUE(g.s->stapel());
    EXPECT_EQ(g.s->stapel()->gesamt, 2);

    // The first finishes; the last one, now running, and a new one behind it: removing that ends the
    // batch's waiting part while a finished entry stands in the list.
    g.tore.oeffne("erstes.png");
    ASSERT_TRUE(warteBis([&] { return g.tore.hatBegonnen("letztes.png"); }));
    const Pfad dahinter = g.a.datei("dahinter.png");
    g.s->lege({dahinter}, true);
    QCoreApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(entferneUeberDieZeile(g.liste(), *g.s, dahinter));
    g.tore.oeffneAlle();
    ASSERT_TRUE(warteBis([&] { return ruhig(*g.s); }));
    EXPECT_EQ(g.tore.begonnen(), (std::vector<std::string>{"erstes.png", "letztes.png"}));
    EXPECT_EQ(g.liste().zeilen().size(), 2);
}

// A failed entry's "Erneut" puts it back in the queue: the row gets other buttons from inside the click.
TEST(Zeilenaktion, ErneutAufEinerFertigenZeileUeberlebtDenKlick) {
    Reihenaufbau a;
    std::atomic<int> versuche = 0;
    a.ersetze = [&](const Sitzung::Bildarbeit&) -> Ersetzung {
        if (++versuche == 1)
            throw std::system_error(EIO, std::generic_category());
        return ersetzung::Belassen{ergebnis::NichtKleiner{64}};
    };
    auto s = a.bereiteSitzung();
    Kompressionsreiter reiter(*s);
    reiter.show();
    const Pfad kaputt = a.datei("kaputt.png");
    s->lege({kaputt}, true);
    ASSERT_TRUE(warteBis([&] {
        const auto e = nachDatei(*s, kaputt);
        return e && std::holds_alternative<zustand::Fehler>(e->zustand) && ruhig(*s);
    }));
    QCoreApplication::processEvents();

    const QPointer<Zeile> zeile = zeileFuer(*reiter.liste(), kaputt);
    ASSERT_TRUE(zeile);
    const QPointer<QAbstractButton> erneut = knopf(*zeile, QStringLiteral("Erneut"));
    ASSERT_TRUE(erneut);
    erneut->click();
    EXPECT_TRUE(erneut) << "deleted inside its own signal";
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(versuche, 2);
    // The same row, now without the button it no longer offers.
    ASSERT_TRUE(zeile);
    EXPECT_EQ(zeileFuer(*reiter.liste(), kaputt), zeile.data());
    EXPECT_FALSE(erneut);
    EXPECT_FALSE(knopf(*zeile, QStringLiteral("Erneut")));
}

// A video row at work: each press on Pause while the progress moves on before the release arrives.
TEST(Zeilenaktion, PauseKlicksKommenAnWaehrendDerFortschrittLaeuft) {
    Eintrag film = Eintrag::neu("/tmp/film.mp4", zustand::Laeuft{});
    film.fortschritt = 0.01;
    Zeile zeile(film);
    zeile.resize(Fenster::breite - 16, Liste::zeilenhoehe);
    zeile.show();
    std::vector<Zeilenaktion> angekommen;
    QObject::connect(&zeile, &Zeile::aktion, [&](Zeilenaktion aktion, QUuid id) {
        EXPECT_EQ(id, film.id);
        angekommen.push_back(aktion);
    });
    for (int i = 0; i < 12; ++i) {
        const QPointer<QAbstractButton> pause = knopf(zeile, QStringLiteral("Pausieren"));
        ASSERT_TRUE(pause) << i;
        QTest::mousePress(pause, Qt::LeftButton);
        film.fortschritt = 0.02 + i * 0.05;
        zeile.setze(film);
        ASSERT_TRUE(pause) << "the pressed button was replaced at step " << i;
        QTest::mouseRelease(pause, Qt::LeftButton);
    }
    EXPECT_EQ(angekommen, std::vector<Zeilenaktion>(12, Zeilenaktion::pausieren));
    // The progress and status still follow.
    EXPECT_EQ(zeile.eintrag().fortschritt, film.fortschritt);

    // A new state brings its own buttons.
    film.zustand = zustand::Pausiert{};
    zeile.setze(film);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(knopf(zeile, QStringLiteral("Fortsetzen")));
    EXPECT_FALSE(knopf(zeile, QStringLiteral("Pausieren")));
    EXPECT_EQ(zeile.knoepfe().size(), 2);
}

} // namespace
} // namespace zorvik
