#include "Bildweg/JPEGKodierer.hpp"

#include "Bildfixtures.hpp"
#include "Bild/Bildinfo.hpp"
#include "Bildwegfixtures.hpp"
#include "Bild/JPEG.hpp"
#include "Testordner.hpp"

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

// What the encoder writes: the source's chroma subsampling, and quantisation that gets coarser as the cap
// goes down from the uncapped, visually lossless distance; a cap of 90 or more is never asked for.
TEST(JPEGKodierer, DeckelUndUnterabtastungStehenImErgebnis) {
    Testordner ordner;
    const struct {
        Pfad quelle;
        QString sample;
    } quellen[] = {
        {bildweg::fotoJPEG(ordner / "420.jpg", 640, 480, 97), "2x2"},
        {bildweg::fotoJPEG(ordner / "444.jpg", 640, 480, 97, true), "1x1"},
        {bildweg::bildschirmPNG(ordner / "s.png", 640, 480), "2x2"},
    };
    int n = 0;
    for (const auto& q : quellen) {
        SCOPED_TRACE(q.quelle.filename().string());
        // The luma table's sum by cap: larger steps, coarser picture.
        long vorher = 0;
        for (const std::optional<int> deckel :
             {std::optional<int>(), std::optional<int>(80), std::optional<int>(60), std::optional<int>(40)}) {
            SCOPED_TRACE(deckel.value_or(0));
            const Pfad arbeit = ordner / std::to_string(n++);
            std::filesystem::create_directories(arbeit);
            const QByteArray aus = liesDatei(JPEG::encodiere(q.quelle, arbeit, deckel));
            EXPECT_EQ(JPEG::unterabtastung(aus), q.sample);
            const auto tabellen = JPEG::quantisierungstabellen(aus);
            ASSERT_TRUE(tabellen.count(0));
            long summe = 0;
            for (const auto stufe : tabellen.at(0))
                summe += stufe;
            EXPECT_GT(summe, vorher);
            vorher = summe;
        }
    }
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
    // A JPEG carrying an MPF index and an ISO gain-map segment: an encoder that copied both into its output
    // would leave them pointing at images that are not there.
    const HdrJpeg hdr = hdrJpeg(false);
    const Pfad quelle = ordner.schreibe("hdr.jpg", hdr.daten);
    std::filesystem::create_directories(ordner / "a");
    const Pfad k = JPEG::encodiere(quelle, ordner / "a", std::nullopt);
    EXPECT_EQ(k, ordner / "a" / "cjpegli.jpg");
    const QByteArray aus = liesDatei(k);
    EXPECT_FALSE(aus.contains(QByteArray("MPF\0", 4)));
    EXPECT_FALSE(aus.contains("urn:iso:std:iso:ts:21496:-1"));
    EXPECT_EQ(JPEG::iccProfilAusJPEG(aus), JPEG::iccProfilAusJPEG(hdr.daten));

    // A PNG's profile reaches the JPEG as the PNG holds it.
    const Pfad png = bildweg::bildschirmPNG(ordner / "s.png", 300, 200);
    fuehreAus("vips", {"icc_transform", pfadText(png), pfadText(ordner / "p3.png"), "p3"});
    const QByteArray p3 = Bildinfo::lies(ordner / "p3.png")->icc;
    ASSERT_FALSE(p3.isEmpty());
    std::filesystem::create_directories(ordner / "b");
    const Pfad k2 = JPEG::encodiere(ordner / "p3.png", ordner / "b", std::nullopt);
    EXPECT_EQ(JPEG::iccProfilAusJPEG(liesDatei(k2)), p3);
    EXPECT_EQ(bildweg::masse(k2), std::make_pair(300, 200));
}
