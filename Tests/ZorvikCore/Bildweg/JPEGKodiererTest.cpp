#include "Bildweg/JPEGKodierer.hpp"

#include "Bildfixtures.hpp"
#include "Bild/Bildinfo.hpp"
#include "Bildwegfixtures.hpp"
#include "Bild/JPEG.hpp"
#include "Testordner.hpp"

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

TEST(JPEGKodierer, ArgumenteVollUndGedeckelt) {
    EXPECT_EQ(JPEG::cjpegArgumente("/a/b.jpg", "/w/cjpegli.jpg", std::nullopt, "2x2"),
              (std::vector<QString>{"-quality", "90", "-sample", "2x2", "-fastcrush", "-notrellis-dc",
                                    "-outfile", "/w/cjpegli.jpg", "/a/b.jpg"}));
    EXPECT_EQ(JPEG::cjpegArgumente("/w/klein.png", "/w/cjpegli.jpg", 89, "1x1"),
              (std::vector<QString>{"-quality", "89", "-sample", "1x1", "-fastcrush", "-notrellis-dc",
                                    "-outfile", "/w/cjpegli.jpg", "/w/klein.png"}));
}

TEST(JPEGKodierer, UnterabtastungDerQuelleBleibt) {
    Testordner ordner;
    const auto von = [](const Pfad& p) { return JPEG::unterabtastung(liesDatei(p)); };
    EXPECT_EQ(von(bildweg::fotoJPEG(ordner / "420.jpg", 64, 48, 95)), "2x2");
    EXPECT_EQ(von(bildweg::fotoJPEG(ordner / "444.jpg", 64, 48, 95, true)), "1x1");
    EXPECT_EQ(JPEG::unterabtastung(jpegMitQualitaet(90, true, true)), "1x1");
    EXPECT_EQ(von(bildweg::bildschirmPNG(ordner / "s.png", 200, 100)), "2x2");
    EXPECT_EQ(JPEG::unterabtastung(QByteArray("\xFF\xD8\xFF", 3)), "2x2");
}

TEST(JPEGKodierer, KandidatOhneAlteGainMapAberMitProfil) {
    Testordner ordner;
    // A JPEG carrying an MPF index and an ISO gain-map segment: cjpeg would copy both into its output, where
    // they point at images that are not there.
    const HdrJpeg hdr = hdrJpeg(false);
    const Pfad quelle = ordner.schreibe("hdr.jpg", hdr.daten);
    std::filesystem::create_directories(ordner / "a");
    const Pfad k = JPEG::encodiere(quelle, ordner / "a", std::nullopt);
    EXPECT_EQ(k, ordner / "a" / "cjpegli.jpg");
    const QByteArray aus = liesDatei(k);
    EXPECT_FALSE(aus.contains(QByteArray("MPF\0", 4)));
    EXPECT_FALSE(aus.contains("urn:iso:std:iso:ts:21496:-1"));
    EXPECT_EQ(JPEG::iccProfilAusJPEG(aus), JPEG::iccProfilAusJPEG(hdr.daten));

    // A PNG's profile reaches the JPEG although cjpeg drops it.
    const Pfad png = bildweg::bildschirmPNG(ordner / "s.png", 300, 200);
    fuehreAus("vips", {"icc_transform", pfadText(png), pfadText(ordner / "p3.png"), "p3"});
    const QByteArray p3 = Bildinfo::lies(ordner / "p3.png")->icc;
    ASSERT_FALSE(p3.isEmpty());
    std::filesystem::create_directories(ordner / "b");
    const Pfad k2 = JPEG::encodiere(ordner / "p3.png", ordner / "b", std::nullopt);
    EXPECT_EQ(JPEG::iccProfilAusJPEG(liesDatei(k2)), p3);
    EXPECT_EQ(bildweg::masse(k2), std::make_pair(300, 200));
}
