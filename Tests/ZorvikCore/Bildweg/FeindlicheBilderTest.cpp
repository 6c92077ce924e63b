#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bildweg/Aufnahme.hpp"
#include "Bild/Bildinfo.hpp"
#include "Bildwegfixtures.hpp"
#include "Bild/Bytes.hpp"
#include "Tausch/Dateien.hpp"
#include "Fehlertext.hpp"
#include "Lauf.hpp"
#include "Prozessspeicher.hpp"
#include "Bild/Metadaten.hpp"
#include "Bild/Bildschirmfoto.hpp"
#include "Bild/Bilddaten.hpp"
#include "Bildweg/Formate.hpp"
#include "Video/Video.hpp"
#include "Sanitizerberichte.hpp"
#include "Wildfixtures.hpp"

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// A real photo whose frame header then declares 60000 × 60000 pixels: a few hundred KB that decode to 10 GB.
Pfad jpegBombe(const Pfad& ziel) {
    QByteArray d = liesDatei(bildweg::fotoJPEG(ziel, 1200, 900, 97));
    for (qsizetype p = 2; p + 9 < d.size();) {
        const int marker = bytes::u8(d, p + 1);
        if (marker >= 0xC0 && marker <= 0xC2) {
            for (const qsizetype feld : {p + 5, p + 7}) {
                d[feld] = char(60000 >> 8);
                d[feld + 1] = char(60000 & 0xFF);
            }
            bytes::schreibeDatei(ziel, d);
            return ziel;
        }
        p += 2 + bytes::be16(d, p + 2);
    }
    ADD_FAILURE() << "kein Bildkopf";
    return ziel;
}

} // namespace

// Files that declare far more pixels than their bytes can hold are left alone from their header, before any
// decoder or encoder sees them: on every road, with their reason, and without the memory their pixels would
// take.
TEST(FeindlicheBilder, BombenBleibenMitGrundUndOhneSpeicherhunger) {
    const Prozessspeicher speicher;
    Lauf lauf;
    const Pfad ordner = lauf.ordner / "bilder";
    std::filesystem::create_directories(ordner);
    const struct {
        Pfad datei;
        const char* ablage; // the clipboard type, none where the clipboard carries no such bytes
    } bomben[] = {
        {jpegBombe(ordner / "jpeg.jpg"), "jpg"},
        {bildweg::leeresWebP(ordner / "webp.webp", 16383, 16383), nullptr},
        {bildweg::luegendesPNG(ordner / "png.png", 65536, 65536), "png"},
    };
    const Ergebnis zuGross = ergebnis::Unveraendert{Bildinfo::bombenGrund};
    for (const auto& b : bomben) {
        SCOPED_TRACE(b.datei.filename().string());
        const QByteArray vorher = liesDatei(b.datei);
        ASSERT_LT(vorher.size(), 1 << 20);
        const auto info = Bildinfo::lies(b.datei);
        ASSERT_TRUE(info);
        EXPECT_TRUE(Bildinfo::bombe(*info, vorher.size())) << info->breite << "×" << info->hoehe;
        EXPECT_FALSE(Bildinfo::dekodiere(b.datei));

        const Ersetzung r = lauf.ersetze(b.datei, true, false, std::nullopt, true);
        ASSERT_TRUE(std::holds_alternative<ersetzung::Belassen>(r)) << r.index();
        EXPECT_EQ(std::get<ersetzung::Belassen>(r).ergebnis, zuGross);
        EXPECT_EQ(liesDatei(b.datei), vorher);
        if (b.ablage) {
            EXPECT_EQ(Bilddaten::verkleinere(vorher, b.ablage, true, false, std::nullopt, false),
                      Bilddaten::Ausgang(Bilddaten::ausgang::Belassen{zuGross}));
        }
    }
    // A real picture of 400 megapixels, packed as tightly as deflate packs, holds what it claims: its size
    // is the budget's to weigh.
    const Pfad echt = bildweg::schwarzesPNG(ordner / "schwarz.png", 20000, 20000, 1);
    const auto info = Bildinfo::lies(echt);
    ASSERT_TRUE(info);
    EXPECT_FALSE(Bildinfo::bombe(*info, std::int64_t(std::filesystem::file_size(echt))));
    EXPECT_LT(speicher.spitzeBytes(), std::int64_t(1) << 30);
    EXPECT_TRUE(lauf.journal.alle().empty());
    std::filesystem::remove(echt);
    lauf.nichtsZurueck(ordner);
}

// A HEIC whose first box claims 2 GB: libheif refuses it, and nothing else is asked to read it (exiv2 would
// take it for a QuickTime movie and spin for minutes). The image after it goes through as usual.
TEST(FeindlicheBilder, AbgelehntesHeicGehtNichtWeiterUndDasNaechsteBildKommtDran) {
    Lauf lauf;
    const Pfad ordner = lauf.ordner / "bilder";
    QByteArray heic = liesDatei(bildweg::heif(ordner / "gut.heic", 640, 480));
    heic.replace(0, 4, QByteArray("\x7F\xFF\xFF\xFF", 4));
    const Pfad feindlich = lauf.ordner.schreibe("bilder/feindlich.heic", heic);
    EXPECT_FALSE(Bildinfo::lies(feindlich));

    for (const bool heicZuJPG : {false, true})
        EXPECT_EQ(metadatenText([&] { lauf.ersetze(feindlich, true, false, std::nullopt, heicZuJPG); }),
                  "Bild nicht lesbar")
            << heicZuJPG;
    EXPECT_EQ(metadatenText([&] { Metadaten::positionen(feindlich, QStringLiteral("unlesbar")); }),
              "unlesbar");
    EXPECT_EQ(liesDatei(feindlich), heic);

    const Pfad bildschirm = bildweg::bildschirmPNG(ordner / "Bildschirmfoto.png", 1440, 900);
    EXPECT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(lauf.ersetze(bildschirm)));
    lauf.nichtsZurueck(ordner);
}

// PNGs whose chunks claim a gigabyte that is not there, and files of every format that end early, are
// refused from their headers by every reader of the road, with the reason the list shows: no decoder gets
// to allocate what a header claims, and the original stays as it was.
TEST(FeindlicheBilder, LuegendeUndAbgeschnitteneDateienSindNichtLesbarOhneSpeicherhunger) {
    const Prozessspeicher speicher;
    Lauf lauf;
    struct Fall {
        Pfad datei;
        bool kopfKaputt; // refused from the header alone; else the data is cut and any reader may notice
    };
    std::vector<Fall> faelle;
    // Large enough to be worth a shrink: below the floor a PNG or JPEG is left as too small unread.
    for (const char* typ : luegendeBloecke)
        faelle.push_back({luegenderPNG(lauf.ordner / "bilder" / (std::string("luegt-") + typ + ".png"), typ,
                                       1'000'000'000, mindestGroesse),
                          true});
    for (const Pfad& d : abgeschnitteneDateien(lauf.ordner / "bilder"))
        if (!Video::endungen().count(endung(d))) {
            const std::string name = d.filename().string();
            faelle.push_back(
                {d, name.starts_with("leer-") || name.starts_with("kopf-") || d.extension() != ".jpg"});
        }
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.datei.filename().string());
        const QByteArray vorher = liesDatei(f.datei);
        const QString grund = metadatenText([&] {
            const Ersetzung r = lauf.ersetze(f.datei, true, false, std::nullopt, true);
            EXPECT_TRUE(std::holds_alternative<ersetzung::Belassen>(r)) << r.index();
        });
        EXPECT_EQ(liesDatei(f.datei), vorher);
        if (!f.kopfKaputt)
            continue;
        const bool klein = std::filesystem::file_size(f.datei) < std::uintmax_t(mindestGroesse) &&
                           (f.datei.extension() == ".png" || f.datei.extension() == ".jpg");
        EXPECT_EQ(grund, klein ? "kein Fehler" : "Bild nicht lesbar");
        EXPECT_FALSE(Bildinfo::lies(f.datei));
        EXPECT_FALSE(Bildinfo::dekodiere(f.datei));
        EXPECT_FALSE(Bildschirmfoto::istRetina(f.datei));
        EXPECT_EQ(metadatenText([&] { Metadaten::positionen(f.datei, QStringLiteral("unlesbar")); }),
                  "unlesbar");
        if (f.datei.extension() == ".png") {
            EXPECT_EQ(metadatenText([&] {
                          Bilddaten::verkleinere(vorher, QStringLiteral("png"), true, false, std::nullopt,
                                                 false);
                      }),
                      "Bild nicht lesbar");
        }
    }
    EXPECT_LT(speicher.spitzeBytes(), std::int64_t(unterSanitizern ? 2048 : 512) << 20);
    EXPECT_TRUE(lauf.journal.alle().empty());
    lauf.nichtsZurueck(lauf.ordner / "bilder");
}
