/*
 * Follows a gain map, the auxiliary image that brightens an HDR photo, from a HEIC file into a
 * JPEG. The first test reads the map from the HEIC, the second takes the conversion through an
 * intermediate JPEG, a fresh encoding, the grafting and the metadata transfer, and the last covers
 * unreadable input and an unwritable target. The steps depend on each other's output files, so
 * their order matters.
 */
#include "Bildfixtures.hpp"
#include "Bildweg/JPEGKodierer.hpp"
#include "Bild/JPEG.hpp"
#include "Bild/Metadaten.hpp"
#include "Testordner.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include "Fehlertext.hpp"

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {
QString q(const Pfad& p) {
    return QString::fromStdString(p.string());
}

} // namespace

TEST(GainMapHeic, AuxiliaryBildGelesen) {
    Testordner ordner;
    const Pfad heic = ordner / "hdr.heic";
    // The map has half the size of the 64x48 picture, so a reader returning the main image would
    // be noticed.
    heicMitGainMap(heic, srgbProfil(), 64, 48, 32, 24);
    ASSERT_TRUE(JPEG::hatGainMap(heic));
    const auto karte = JPEG::gainMap(heic, JPEG::GainMapArt::hdr);
    ASSERT_TRUE(karte);
    EXPECT_EQ(karte->breite, 32);
    EXPECT_EQ(karte->hoehe, 24);
    // The map is found only as the kind it was stored as; asking for the other kind gives nothing.
    EXPECT_FALSE(JPEG::gainMap(heic, JPEG::GainMapArt::iso));
    EXPECT_EQ(JPEG::iccProfil(heic), srgbProfil());

    const Pfad ohne = ordner / "ohne.heic";
    fuehreAus("vips",
              {"copy", q(ordner.schreibe("a.jpg", jpegMitQualitaet(90, true, false, 32, 32))), q(ohne)});
    EXPECT_FALSE(JPEG::hatGainMap(ohne));
}

// The conversion of an HDR HEIC to JPEG, step by step as the image pipeline takes it.
TEST(GainMapHeic, UmwandlungBehaeltGainMap) {
    Testordner ordner;
    const Pfad heic = ordner / "hdr.heic";
    heicMitGainMap(heic, srgbProfil(), 64, 48, 32, 24);
    fuehreAus("exiftool", {"-q", "-overwrite_original", "-EXIF:Copyright=Zorvik Test",
                           "-EXIF:GPSLatitude=47.37", "-GPSLatitudeRef=N", q(heic)});
    ASSERT_TRUE(JPEG::hatGainMap(heic)) << "exiftool kept the auxiliary image";

    const Pfad zwischen = ordner / "zwischen.jpg";
    JPEG::schreibeMitGainMap(heic, zwischen);
    EXPECT_TRUE(JPEG::hatGainMap(zwischen));
    EXPECT_EQ(JPEG::iccProfil(zwischen), srgbProfil());
    EXPECT_EQ(JPEG::gainMap(zwischen, JPEG::GainMapArt::hdr)->breite, 32);
    const QByteArray mpf = fuehreAus("exiftool", {"-s3", "-MPF:NumberOfImages", q(zwischen)});
    // Two images are indexed: the picture and its map.
    EXPECT_EQ(mpf.trimmed(), "2");

    // Encoding drops the map, so the next step takes it from the intermediate JPEG and puts it
    // behind the new picture.
    const Pfad cjpegli =
        JPEG::encodiere(zwischen, ordner.pfad(), std::nullopt, QStringLiteral("1x1"), srgbProfil());
    EXPECT_FALSE(JPEG::hatGainMap(cjpegli));
    const Pfad zusammen = ordner / "zusammen.jpg";
    JPEG::haengeGainMapAn(zwischen, cjpegli, zusammen);
    const Pfad fertig = ordner / "fertig.jpg";
    Metadaten::uebertrage(heic, zusammen, fertig, true, false);

    EXPECT_TRUE(JPEG::gainMapAusHEICErhalten(heic, zwischen, fertig));
    EXPECT_EQ(fuehreAus("exiftool", {"-s3", "-IFD0:Copyright", q(fertig)}).trimmed(), "Zorvik Test");
    EXPECT_EQ(Metadaten::positionen(fertig, "x"), QStringList());

    // Without the grafted gain map, or with another ICC profile, the result does not count.
    EXPECT_FALSE(JPEG::gainMapAusHEICErhalten(heic, zwischen, cjpegli));
    // This changes `fertig` in place, so the positive checks have to come before it.
    JPEG::setzeProfil("anderes Profil", fertig);
    EXPECT_FALSE(JPEG::gainMapAusHEICErhalten(heic, zwischen, fertig));
    EXPECT_FALSE(JPEG::gainMapAusHEICErhalten(ordner / "fehlt.heic", zwischen, fertig));
}

TEST(GainMapHeic, Fehler) {
    Testordner ordner;
    EXPECT_EQ(metadatenText(
                  [&] { JPEG::schreibeMitGainMap(ordner.schreibe("k.heic", "kaputt"), ordner / "z.jpg"); }),
              "Gain Map nicht lesbar");
    const Pfad heic = ordner / "hdr.heic";
    heicMitGainMap(heic, srgbProfil(), 32, 32, 16, 16);
    // The HEIC is valid here, so the failure can only come from the missing target folder.
    EXPECT_EQ(metadatenText([&] { JPEG::schreibeMitGainMap(heic, ordner / "fehlt" / "z.jpg"); }),
              "Gain Map nicht geschrieben");
}
