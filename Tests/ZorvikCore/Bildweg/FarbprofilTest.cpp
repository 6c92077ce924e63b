#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bildweg/Aufnahme.hpp"
#include "Bildfixtures.hpp"
#include "Bild/Bildinfo.hpp"
#include "Bildwegfixtures.hpp"
#include "Tausch/Dateien.hpp"
#include "Lauf.hpp"
#include "Bildweg/PNG.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace zorvik;
using namespace zorvik::test;

namespace {

struct Vips {
    VipsImage* b = nullptr;
    ~Vips() {
        if (b)
            g_object_unref(b);
    }
};

// A photo-like picture whose pixel values mean Display P3 colours: above the size floor, with saturated
// colours where P3 and sRGB differ most.
Pfad p3PNG(const Pfad& ziel, const QByteArray& profil) {
    const Pfad foto = bildweg::fotoJPEG(ziel.parent_path() / "foto.jpg", 900, 700, 97);
    Vips bild, mit;
    bild.b = vips_image_new_from_file(foto.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    EXPECT_TRUE(bild.b);
    EXPECT_EQ(vips_copy(bild.b, &mit.b, nullptr), 0);
    vips_image_set_blob_copy(mit.b, VIPS_META_ICC_NAME, profil.constData(),
                             static_cast<size_t>(profil.size()));
    EXPECT_EQ(vips_pngsave(mit.b, ziel.c_str(), nullptr), 0);
    std::filesystem::remove(foto);
    return ziel;
}

// The mean difference of two pictures per channel, as their pixel values stand or after both went through
// their profiles into sRGB.
double abstand(const Pfad& a, const Pfad& b, bool farbgemanagt) {
    Vips bilder[2];
    Vips srgb[2];
    const Pfad* pfade[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        bilder[i].b = vips_image_new_from_file(pfade[i]->c_str(), nullptr);
        if (!bilder[i].b)
            return 1e9;
        if (farbgemanagt) {
            if (vips_icc_transform(bilder[i].b, &srgb[i].b, "srgb", "embedded", TRUE, "intent",
                                   VIPS_INTENT_RELATIVE, nullptr) != 0)
                return 1e9;
        } else {
            srgb[i].b = bilder[i].b;
            g_object_ref(srgb[i].b);
        }
    }
    Vips differenz, betrag;
    double mittel = 1e9;
    if (vips_subtract(srgb[0].b, srgb[1].b, &differenz.b, nullptr) != 0 ||
        vips_abs(differenz.b, &betrag.b, nullptr) != 0 || vips_avg(betrag.b, &mittel, nullptr) != 0)
        return 1e9;
    return mittel;
}

} // namespace

// Every PNG result of a wide-gamut picture carries the source's profile, byte for byte, so that the colours a
// colour-managed viewer shows differ from the original's by no more than the quantising itself.
TEST(Farbprofil, PNGErgebnisseBehaltenDasProfilDerQuelle) {
    Lauf lauf;
    const QByteArray profil = p3Profil();
    const Pfad quelle = p3PNG(lauf.ordner / "quelle.png", profil);
    ASSERT_GT(groesse(quelle), mindestGroesse);
    ASSERT_EQ(Bildinfo::lies(quelle)->icc, profil);

    const std::function<Pfad(const Pfad&)> wege[] = {
        [&](const Pfad& ordner) {
            const Pfad datei = ordner / "datei.png";
            std::filesystem::copy_file(quelle, datei);
            EXPECT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(lauf.ersetze(datei)));
            return datei;
        },
        [&](const Pfad& ordner) {
            const auto a = Bilddaten::verkleinere(liesDatei(quelle), "png", true, false, std::nullopt, false);
            const auto* k = std::get_if<Bilddaten::ausgang::Kleiner>(&a);
            EXPECT_TRUE(k);
            return lauf.ordner.schreibe(ordner.filename().string() + "/ablage.png",
                                        k ? k->daten : QByteArray());
        },
        [&](const Pfad& ordner) {
            // Scaled down first: the smaller copy carries the profile on to the encoder.
            const Pfad datei = ordner / "begrenzt.png";
            std::filesystem::copy_file(quelle, datei);
            EXPECT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(lauf.ersetze(datei, true, false, 600)));
            return datei;
        },
        [&](const Pfad& ordner) {
            const Bildinfo::Bild bild = Bildinfo::dekodiere(quelle);
            const Pfad datei = ordner / "aufnahme.png";
            bereiteAufnahmeAuf(bild.get(), 1.0, false, datei);
            return datei;
        },
    };
    int nummer = 0;
    for (const auto& weg : wege) {
        const Pfad ordner = lauf.ordner / ("weg" + std::to_string(++nummer));
        std::filesystem::create_directories(ordner);
        SCOPED_TRACE(nummer);
        const Pfad ergebnis = weg(ordner);
        ASSERT_LT(groesse(ergebnis), groesse(quelle));
        const auto info = Bildinfo::lies(ergebnis);
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->icc == profil) << "Profil fehlt oder geändert";
        // Pixel for pixel where the size stayed.
        if (bildweg::masse(ergebnis) != bildweg::masse(quelle))
            continue;
        const double quantisiert = abstand(quelle, ergebnis, false);
        EXPECT_LE(abstand(quelle, ergebnis, true), quantisiert * 1.1 + 0.5) << "quantisiert " << quantisiert;
    }
    lauf.nichtsZurueck(lauf.ordner / "weg1");
}

// The chunk goes in right behind the header only where the quantised file states no colour space itself.
TEST(Farbprofil, IccpChunkNurWoKeinFarbraumSteht) {
    Testordner ordner;
    const QByteArray profil = p3Profil();
    const QByteArray mit = liesDatei(p3PNG(ordner / "mit.png", profil));
    fuehreAus("vips", {"copy", pfadText(ordner / "mit.png"), pfadText(ordner / "ohne.png") + "[strip]"});
    const QByteArray ohne = liesDatei(ordner / "ohne.png");
    ASSERT_TRUE(Bildinfo::lies(ohne)->icc.isEmpty());

    const QByteArray neu = PNG::mitProfilVon(mit, ohne);
    EXPECT_EQ(neu.mid(37, 4), "iCCP");
    EXPECT_EQ(Bildinfo::lies(neu)->icc, profil);
    // Already stated, no source profile, or no PNG: unchanged.
    EXPECT_EQ(PNG::mitProfilVon(mit, mit), mit);
    EXPECT_EQ(PNG::mitProfilVon(ohne, ohne), ohne);
    EXPECT_EQ(PNG::mitProfilVon(mit, "kein PNG"), "kein PNG");
    EXPECT_EQ(PNG::mitProfilVon(mit.left(40), ohne), ohne);
}
