// File names are bytes: a name that is no valid UTF-8 (an old archive's Latin-1 "ä") is still an image the
// road must read, encode and replace, never one it reports as missing.

#include "Bildwegfixtures.hpp"
#include "Bildweg/Ersetze.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

TEST(Dateinamen, NameOhneGueltigesUtf8WirdErsetzt) {
    Testordner o;
    Journal journal(o / "journal" / "journal.json", 1000, QStringLiteral("test"));
    std::filesystem::create_directories(o / "korb");
    const OrdnerPapierkorb korb(o / "korb");
    // Once the file alone, once also its folder carries the Latin-1 byte.
    const Pfad ordner = o / "Bilder";
    const Pfad latein = o / "Fotos \xe4";
    std::filesystem::create_directories(ordner);
    std::filesystem::create_directories(latein);
    const Pfad dateien[] = {bildweg::bildschirmPNG(ordner / "Bildschirmfoto \xe4.png", 1440, 900),
                            bildweg::fotoJPEG(ordner / "Kamera \xe4.jpg", 1600, 1200, 95),
                            bildweg::fotoJPEG(latein / "Kamera.jpg", 1600, 1200, 95)};
    for (const Pfad& datei : dateien) {
        SCOPED_TRACE(pfadText(datei).toStdString());
        const auto vorher = Stand::von(datei);
        ASSERT_TRUE(vorher);
        Ersetzung r;
        try {
            r = ersetze(datei, false, false, std::nullopt, false, QUuid::createUuid(), korb, journal);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(r));
        EXPECT_EQ(Stand::von(std::get<ersetzung::Ersetzt>(r).imPapierkorb), vorher);
        EXPECT_LT(Stand::von(datei)->groesse, vorher->groesse);
    }
}
