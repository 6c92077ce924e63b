// Screenshots the app takes itself: names, free variants, the clipboard target, failures and discarding.

#include "Aufnahmeaufbau.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Shell/Sprache.hpp"

#include <QImage>
#include <QPainter>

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

} // namespace
} // namespace zorvik
