#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bild/Bildinfo.hpp"
#include "Bild/Bytes.hpp"
#include "Bildwegfixtures.hpp"
#include "Fehlertext.hpp"
#include "Testordner.hpp"

#include <QProcess>

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

namespace {

struct Ausgang {
    QString zeile;
    std::int64_t selbst = 0; // KB
    std::int64_t kinder = 0;
};

Ausgang verkleinereAllein(const Pfad& datei, const Pfad& ordner, std::optional<int> kante) {
    QProcess p;
    p.setProgram(pfadText(testprogramm("bild_speicher")));
    QStringList argumente{pfadText(datei), pfadText(ordner)};
    if (kante)
        argumente << QString::number(*kante);
    p.setArguments(argumente);
    p.start();
    EXPECT_TRUE(p.waitForFinished(300000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QStringList zeilen = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    Ausgang a;
    if (zeilen.size() < 2)
        return a;
    a.zeile = zeilen[0];
    const QStringList speicher = zeilen[1].split(QLatin1Char(' '));
    if (speicher.size() == 3) {
        a.selbst = speicher[1].toLongLong();
        a.kinder = speicher[2].toLongLong();
    }
    return a;
}

} // namespace

// Images within the pixel ceiling whose shrinking would take gigabytes: the process and its encoder
// programs stay under 512 MB together, and each file is either shrunk correctly or left as it was with
// the reason. Where the size limit scales a PNG, its rows are read as they come and the big picture is
// shrunk; the ordinary photo and screenshot are shrunk as always.
TEST(GrosseBilder, BleibenUnter512MBUndWerdenVerkleinertOderMitGrundBelassen) {
    Testordner ordner;
    const Pfad bilder = ordner / "bilder";
    std::filesystem::create_directories(bilder);
    const Pfad riesig = bildweg::schwarzesPNG(bilder / "15000.png", 15000, 15000, 3, false);
    std::filesystem::copy_file(riesig, bilder / "15000-begrenzt.png");
    const QString grund = Bildinfo::speicherGrund;
    const struct {
        Pfad datei;
        std::optional<int> kante;
        QString erwartet;           // the outcome line's start
        std::pair<int, int> masse;  // of the result, when shrunk
    } faelle[] = {
        {riesig, std::nullopt, QStringLiteral("belassen ") + grund, {}},
        {bilder / "15000-begrenzt.png", 2560, QStringLiteral("ersetzt "), {2560, 2560}},
        {bildweg::schwarzesPNG(bilder / "16000-rgba16.png", 16000, 16000, 4, true), std::nullopt,
         QStringLiteral("belassen ") + grund, {}},
        {bildweg::hohesPNG(bilder / "1x200000000.png"), std::nullopt, QStringLiteral("belassen ") + grund, {}},
        {bildweg::fotoJPEG(bilder / "foto.jpg", 4000, 3000, 97, true), std::nullopt, QStringLiteral("ersetzt "),
         {4000, 3000}},
        {bildweg::bildschirmPNG(bilder / "5k.png", 5120, 2880), std::nullopt, QStringLiteral("ersetzt "),
         {5120, 2880}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.datei.filename().string());
        const QByteArray vorher = liesDatei(f.datei);
        const Ausgang a = verkleinereAllein(f.datei, ordner / ("lauf-" + f.datei.stem().string()), f.kante);
        EXPECT_TRUE(a.zeile.startsWith(f.erwartet)) << a.zeile.toStdString();
        EXPECT_GT(a.selbst, 0);
        EXPECT_LT(a.selbst + a.kinder, 512 * 1024) << a.selbst << " KB + " << a.kinder << " KB";
        if (f.erwartet.startsWith(QLatin1String("belassen"))) {
            EXPECT_EQ(liesDatei(f.datei), vorher);
        } else {
            EXPECT_LT(std::filesystem::file_size(f.datei), std::uintmax_t(vorher.size()));
            EXPECT_EQ(bildweg::masse(f.datei), f.masse);
        }
    }
}

// What the budget is computed from, read from the header alone: bands, bytes per sample, and whether
// libvips reads the pixels row by row.
TEST(GrosseBilder, KopfNenntBaenderTiefeUndLeseart) {
    Testordner ordner;
    Bildinfo::bereite();
    const Pfad grau = bildweg::schwarzesPNG(ordner / "grau.png", 64, 48, 1, false);
    const Pfad rgba16 = bildweg::schwarzesPNG(ordner / "rgba16.png", 64, 48, 4, true);
    VipsImage* bild = vips_image_new_from_file(grau.c_str(), nullptr);
    ASSERT_TRUE(bild);
    EXPECT_EQ(vips_pngsave(bild, (ordner / "verschachtelt.png").c_str(), "interlace", TRUE, nullptr), 0);
    g_object_unref(bild);
    const Pfad foto = bildweg::fotoJPEG(ordner / "foto.jpg", 64, 48, 90);
    bild = vips_image_new_from_file(foto.c_str(), nullptr);
    ASSERT_TRUE(bild);
    EXPECT_EQ(vips_jpegsave(bild, (ordner / "progressiv.jpg").c_str(), "interlace", TRUE, nullptr), 0);
    g_object_unref(bild);
    const struct {
        Pfad datei;
        int baender, tiefe;
        bool zeilenweise;
    } faelle[] = {
        {grau, 1, 1, true},
        {rgba16, 4, 2, true},
        {ordner / "verschachtelt.png", 1, 1, false},
        {foto, 3, 1, true},
        {ordner / "progressiv.jpg", 3, 1, false},
        {bildweg::webp(ordner / "a.webp", 64, 48, true), 4, 1, false},
        {bildweg::heif(ordner / "a.heic", 64, 48), 3, 1, false},
    };
    for (const auto& f : faelle) {
        const auto info = Bildinfo::lies(f.datei);
        ASSERT_TRUE(info) << f.datei;
        EXPECT_EQ(info->baender, f.baender) << f.datei;
        EXPECT_EQ(info->tiefe, f.tiefe) << f.datei;
        EXPECT_EQ(info->zeilenweise, f.zeilenweise) << f.datei;
        EXPECT_EQ(Bildinfo::pixelBytes(*info), std::int64_t(64) * 48 * f.baender * f.tiefe) << f.datei;
    }
    // The PNG libpng will not decode is described from its IHDR, so that its size is the reason.
    const auto hohes = Bildinfo::lies(bildweg::hohesPNG(ordner / "hoch.png"));
    ASSERT_TRUE(hohes);
    EXPECT_TRUE(hohes->ueberDecoderGrenze);
    EXPECT_EQ(hohes->hoehe, 200'000'000);
    EXPECT_FALSE(Bildinfo::ganzLesbar(*hohes));
    EXPECT_FALSE(Bildinfo::dekodiere(ordner / "hoch.png"));
}
