#include "Bild/Bildinfo.hpp"

#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"
#include "Bildweg/JPEGKodierer.hpp"
#include "PDFfixtures.hpp"
#include "Testordner.hpp"
#include "Videofixtures.hpp"

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

TEST(Bildinfo, AnzahlDerBilderJeFormat) {
    Testordner ordner;
    const struct {
        Pfad datei;
        int anzahl;
        const char* lader;
    } faelle[] = {
        {bildweg::fotoJPEG(ordner / "a.jpg", 64, 48, 90), 1, "jpeg"},
        {bildweg::bildschirmPNG(ordner / "a.png", 200, 120), 1, "png"},
        {bildweg::apng(ordner / "b.png"), 2, "png"},
        {bildweg::webp(ordner / "a.webp", 64, 48, false), 1, "webp"},
        {bildweg::heif(ordner / "a.heic", 64, 48), 1, "heif"},
        {bildweg::heif(ordner / "a.avif", 64, 48), 1, "heif"},
    };
    for (const auto& f : faelle) {
        const auto info = Bildinfo::lies(f.datei);
        ASSERT_TRUE(info) << f.datei;
        EXPECT_EQ(info->anzahl, f.anzahl) << f.datei;
        EXPECT_EQ(info->lader, QString::fromLatin1(f.lader)) << f.datei;
    }
    EXPECT_TRUE(Bildinfo::lies(ordner / "a.avif")->avif);
    EXPECT_FALSE(Bildinfo::lies(ordner / "a.heic")->avif);

    // Two frames of an animated WebP.
    fuehreAus("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=2", "-frames:v", "2",
                         "-loop", "0", "-c:v", "libwebp_anim", pfadText(ordner / "zwei.webp")});
    EXPECT_EQ(Bildinfo::lies(ordner / "zwei.webp")->anzahl, 2);
}

TEST(Bildinfo, KeinBildIstKeinBild) {
    Testordner ordner;
    EXPECT_FALSE(Bildinfo::lies(ordner.schreibe("leer.png", {})));
    EXPECT_FALSE(Bildinfo::lies(ordner.schreibe("text.jpg", "kein Bild, nur Text")));
    EXPECT_FALSE(Bildinfo::lies(ordner / "fehlt.png"));
    EXPECT_FALSE(Bildinfo::dekodiere(ordner / "fehlt.png"));
}

// HEIF comes through a loader module of libvips; formats the app does not handle reach no decoder, also
// under one of its names.
TEST(Bildinfo, NurDieFormateDerAppWerdenDekodiert) {
    Testordner ordner;
    const struct {
        Pfad datei;
        int breite; // 0: no picture
    } faelle[] = {
        {bildweg::heif(ordner / "a.heic", 64, 48), 64},
        {bildweg::heif(ordner / "a.avif", 64, 48), 64},
        {bildweg::heif(ordner / "eins.heic", 1, 1), 1},
        {bildweg::heif(ordner / "zwei.avif", 2, 2), 2},
        {ffmpeg({"-f", "lavfi", "-i", "color=red:size=16x16", "-frames:v", "1"}, ordner / "rot.bmp"), 0},
        {ordner.schreibe("bmp.png", liesDatei(ordner / "rot.bmp")), 0},
        {ordner.schreibe("pdf.png", baueMinimalPDF({})), 0},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(Bildinfo::lies(f.datei).has_value(), f.breite > 0) << f.datei;
        const Bildinfo::Bild bild = Bildinfo::dekodiere(f.datei);
        EXPECT_EQ(bild != nullptr, f.breite > 0) << f.datei;
        if (bild) {
            EXPECT_EQ(Bildinfo::breite(bild.get()), f.breite) << f.datei;
        }
    }
}

TEST(Bildinfo, TransparenzNurBeiDurchsichtigenPixeln) {
    Testordner ordner;
    const auto transparent = [](const Pfad& p) {
        return Bildinfo::hatTransparenz(Bildinfo::dekodiere(p).get());
    };
    EXPECT_TRUE(transparent(bildweg::webp(ordner / "t.webp", 64, 48, true)));
    EXPECT_FALSE(transparent(bildweg::webp(ordner / "o.webp", 64, 48, false)));
    EXPECT_TRUE(transparent(bildweg::heif(ordner / "t.avif", 64, 48, true)));
    // An alpha channel that is opaque everywhere is no transparency.
    fuehreAus("vips", {"bandjoin_const", pfadText(ordner / "o.webp"), pfadText(ordner / "voll.png"), "255"});
    EXPECT_TRUE(Bildinfo::lies(ordner / "voll.png")->alpha);
    EXPECT_FALSE(transparent(ordner / "voll.png"));
    EXPECT_TRUE(Bildinfo::hatTransparenz(nullptr));
}

TEST(Bildinfo, HeifDrehungWirdNurEinmalAngewandt) {
    Testordner ordner;
    // A HEIC whose EXIF says "turn by 90°": libheif's pixels are what the file shows, the EXIF must not turn
    // them again.
    const Pfad heic = bildweg::heif(ordner / "quer.heic", 80, 40);
    fuehreAus("exiftool", {"-q", "-overwrite_original", "-Orientation#=6", pfadText(heic)});
    EXPECT_EQ(Bildinfo::lies(heic)->ausrichtung, 6);
    Bildinfo::Bild bild = Bildinfo::dekodiere(heic);
    ASSERT_TRUE(bild);
    EXPECT_EQ(Bildinfo::breite(bild.get()), 80);
    EXPECT_EQ(Bildinfo::hoehe(bild.get()), 40);

    // A JPEG's EXIF orientation is applied by the decoder.
    const Pfad jpeg = bildweg::fotoJPEG(ordner / "quer.jpg", 80, 40, 90);
    fuehreAus("exiftool", {"-q", "-overwrite_original", "-Orientation#=6", pfadText(jpeg)});
    EXPECT_EQ(Bildinfo::lies(jpeg)->ausrichtung, 6);
    bild = Bildinfo::dekodiere(jpeg);
    ASSERT_TRUE(bild);
    EXPECT_EQ(Bildinfo::breite(bild.get()), 40);
    EXPECT_EQ(Bildinfo::hoehe(bild.get()), 80);
}

TEST(Bildinfo, AbgeschnitteneDateienWerdenNurGelesen) {
    Testordner ordner;
    // Every prefix of real files: the readers of counts, orientation and chroma stay inside the bytes.
    const QByteArray apng = liesDatei(bildweg::apng(ordner / "a.png"));
    const Pfad heic = bildweg::heif(ordner / "q.heic", 64, 48);
    fuehreAus("exiftool", {"-q", "-overwrite_original", "-Orientation#=6", pfadText(heic)});
    const QByteArray heif = liesDatei(heic);
    const QByteArray jpeg = liesDatei(bildweg::fotoJPEG(ordner / "f.jpg", 64, 48, 90));
    for (qsizetype n = 0; n < apng.size(); n += 7)
        EXPECT_GE(Bildinfo::pngBilder(apng.left(n)), 1);
    for (qsizetype n = 0; n < heif.size(); n += 11)
        Bildinfo::lies(heif.left(n));
    for (qsizetype n = 0; n < std::min<qsizetype>(jpeg.size(), 2000); ++n)
        JPEG::unterabtastung(jpeg.left(n));
    EXPECT_EQ(Bildinfo::lies(heif)->ausrichtung, 6);
}
