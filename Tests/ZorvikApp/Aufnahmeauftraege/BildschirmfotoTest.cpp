// Screenshots the app takes itself: names, free variants, the clipboard target, failures and discarding.

#include "Aufnahmeaufbau.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Shell/Sprache.hpp"

#include <QImage>
#include <QPainter>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::Aufnahmeaufbau;
using test::warte;

QImage bildschirm() {
    QImage bild(480, 300, QImage::Format_RGB32);
    bild.fill(QColor(240, 240, 240));
    QPainter maler(&bild);
    maler.fillRect(20, 20, 200, 120, QColor(30, 90, 200));
    maler.drawText(40, 200, QStringLiteral("Zorvik"));
    return bild;
}

TEST(Bildschirmfoto, NamenMitUhrzeitUndFreienVariantenAufDemSchreibtisch) {
    for (const char* sprache : {"de", "en"}) {
        Aufnahmeaufbau a{QString::fromLatin1(sprache)};
        auto sitzung = a.sitzung();
        const std::string basis = std::string(sprache) == "de" ? "Zorvik Auswahl 2025-03-07 um 14.05.09"
                                                               : "Zorvik Selection 2025-03-07 at 14.05.09";
        for (const std::string zusatz : {"", " 2", " 3"}) {
            const QUuid id = sitzung->beginneAufnahme(Aufnahmeart::auswahl);
            EXPECT_TRUE(sitzung->aufnahmeLaeuft());
            const Pfad erwartet = a.schreibtisch / (basis + zusatz + ".png");
            ASSERT_TRUE(sitzung->eintrag(id));
            EXPECT_EQ(sitzung->eintrag(id)->datei, erwartet);
            ASSERT_TRUE(warte(sitzung->schliesseAufnahmeAb(id, bildschirm(), 1.0)));

            const auto e = sitzung->eintrag(id);
            ASSERT_TRUE(e);
            ASSERT_TRUE(std::holds_alternative<zustand::Aufgenommen>(e->zustand)) << e->zeile().toStdString();
            EXPECT_EQ(e->ergebnis, erwartet);
            EXPECT_FALSE(e->hinweis);
            EXPECT_FALSE(e->png);
            EXPECT_EQ(ergebnisMarkeWert(erwartet), QStringLiteral("1"));
            EXPECT_EQ(std::get<zustand::Aufgenommen>(e->zustand).nachher,
                      std::int64_t(fs::file_size(erwartet)));
        }
        EXPECT_FALSE(sitzung->aufnahmeLaeuft());
        EXPECT_EQ(sitzung->heute().fertig, 3);
        EXPECT_EQ(a.alle<meldung::Fertig>().size(), 3u);
    }
}

TEST(Bildschirmfoto, InDieZwischenablageOhneZurueckbleibendeDatei) {
    Aufnahmeaufbau a;
    a.ablage.einstellungen->setze(QStringLiteral("aufnahmeZiel"), QStringLiteral("zwischenablage"));
    std::vector<Sitzung::Zwischenablage> geschrieben;
    auto sitzung = a.sitzung({}, {}, [&](const Sitzung::Zwischenablage& z) {
        geschrieben.push_back(z);
        return true;
    });

    const QUuid id = sitzung->beginneAufnahme(Aufnahmeart::fenster);
    const Pfad ausgabe = sitzung->eintrag(id)->datei;
    EXPECT_EQ(ausgabe.parent_path().parent_path(), cacheOrdner());
    EXPECT_EQ((fs::status(ausgabe.parent_path()).permissions() & fs::perms::all), fs::perms::owner_all);
    ASSERT_TRUE(warte(sitzung->schliesseAufnahmeAb(id, bildschirm(), 1.0)));

    EXPECT_FALSE(fs::exists(ausgabe.parent_path()));
    EXPECT_TRUE(fs::is_empty(a.schreibtisch));
    ASSERT_EQ(geschrieben.size(), 1u);
    EXPECT_EQ(geschrieben[0].typ, QStringLiteral("image/png"));
    EXPECT_FALSE(geschrieben[0].datei);
    const auto e = sitzung->eintrag(id);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->ergebnis);
    EXPECT_EQ(e->png, geschrieben[0].daten);
    EXPECT_EQ(e->hinweis, QStringLiteral("in der Zwischenablage"));
    EXPECT_TRUE(e->zeile().endsWith(QString::fromUtf8(" · in der Zwischenablage")));
}

TEST(Bildschirmfoto, GescheitertOderVerworfenVerschwindetDerEintrag) {
    Aufnahmeaufbau a;
    auto sitzung = a.sitzung([](const QImage&, double, bool, const Pfad& ziel) -> Sitzung::Groessen {
        throw std::system_error(EEXIST, std::generic_category(), ziel.native());
    });
    const QUuid id = sitzung->beginneAufnahme(Aufnahmeart::auswahl);
    ASSERT_TRUE(warte(sitzung->schliesseAufnahmeAb(id, bildschirm(), 2.0)));
    EXPECT_FALSE(sitzung->eintrag(id));
    EXPECT_EQ(a.hinweise(), std::vector<QString>{QStringLiteral("Aufnahme nicht gesichert")});
    EXPECT_EQ(a.alle<meldung::Hinweis>().back().hinweis.unter, QStringLiteral("AUFNAHME"));
    ASSERT_EQ(a.protokoll.size(), 1u);
    EXPECT_TRUE(a.protokoll[0].startsWith(QStringLiteral("Aufnahme nicht gesichert: ")))
        << a.protokoll[0].toStdString();
    EXPECT_EQ(sitzung->heute().fertig, 0);
    EXPECT_FALSE(sitzung->aufnahmeLaeuft());

    // Cancelled selection: the entry goes and the overlay's running line ends; a late image saves nothing.
    const QUuid zweite = sitzung->beginneAufnahme(Aufnahmeart::auswahl);
    sitzung->verwirfAufnahme(zweite);
    EXPECT_FALSE(sitzung->eintrag(zweite));
    EXPECT_TRUE(std::holds_alternative<meldung::Ende>(a.meldungen.back()));
    ASSERT_TRUE(warte(sitzung->schliesseAufnahmeAb(zweite, bildschirm(), 1.0)));
    EXPECT_TRUE(fs::is_empty(a.schreibtisch));
    EXPECT_FALSE(sitzung->aufnahmeLaeuft());
}

// The Desktop cannot take the still: read-only, or a file lies where the folder should be made. The still
// is kept in the app's data folder, counted, and the note says why and where, with the way to it.
TEST(Bildschirmfoto, OhneBeschreibbarenSchreibtischBleibtEsImDatenordner) {
    for (const bool nurLesbar : {true, false}) {
        SCOPED_TRACE(nurLesbar ? "nur lesbar" : "nicht anlegbar");
        Aufnahmeaufbau a;
        if (!a.sperreSchreibtisch(nurLesbar))
            continue;
        auto sitzung = a.sitzung();
        const QUuid id = sitzung->beginneAufnahme(Aufnahmeart::auswahl);
        ASSERT_TRUE(warte(sitzung->schliesseAufnahmeAb(id, bildschirm(), 2.0)));

        const auto e = sitzung->eintrag(id);
        ASSERT_TRUE(e) << (a.protokoll.empty() ? "" : a.protokoll.back().toStdString());
        ASSERT_TRUE(std::holds_alternative<zustand::Aufgenommen>(e->zustand));
        ASSERT_TRUE(e->ergebnis);
        const Pfad behalten = *e->ergebnis;
        EXPECT_EQ(e->datei, behalten);
        EXPECT_EQ(behalten.parent_path(), a.ablage.journalOrt.parent_path() / "bildschirmfotos");
        EXPECT_EQ(behalten.filename(), Pfad("Zorvik Auswahl 2025-03-07 um 14.05.09.png"));
        EXPECT_EQ(QImage(pfadText(behalten)).size(), QSize(240, 150)) << "the whole still, halved";
        EXPECT_TRUE(e->zeile().endsWith(QStringLiteral(" · Schreibtisch nicht beschreibbar")));
        EXPECT_EQ(sitzung->heute().fertig, 1);
        if (nurLesbar) {
            EXPECT_TRUE(fs::is_empty(a.schreibtisch));
        }

        ASSERT_EQ(a.alle<meldung::Hinweis>().size(), 1u);
        EXPECT_TRUE(a.alle<meldung::Fertig>().empty());
        const Hinweis h = a.alle<meldung::Hinweis>().back().hinweis;
        EXPECT_EQ(h.text, QStringLiteral("Aufnahme behalten in ") + pfadText(behalten.parent_path()));
        EXPECT_EQ(h.unter, QStringLiteral("Schreibtisch nicht beschreibbar: ~/Desktop"));
        ASSERT_TRUE(h.knopf);
        EXPECT_EQ(h.knopf->titel, QStringLiteral("Im Ordner zeigen"));
        EXPECT_EQ(h.knopf->ziel, QUrl::fromLocalFile(pfadText(behalten.parent_path())));
        ASSERT_EQ(a.protokoll.size(), 1u);
        EXPECT_TRUE(a.protokoll[0].startsWith(
            QStringLiteral("Bildschirmfoto nicht auf den Schreibtisch gelegt, bleibt unter ") +
            pfadText(behalten)))
            << a.protokoll[0].toStdString();
        EXPECT_FALSE(sitzung->aufnahmeLaeuft());
    }
}

} // namespace
} // namespace zorvik
