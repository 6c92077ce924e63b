#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bild/Bildinfo.hpp"
#include "Bild/Bytes.hpp"
#include "Bildwegfixtures.hpp"
#include "Fehlertext.hpp"
#include "Kleinlaufwerk.hpp"
#include "Lauf.hpp"
#include "Sanitizerberichte.hpp"
#include "Speicherbudget.hpp"
#include "Testordner.hpp"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

namespace {

constexpr std::int64_t mb = std::int64_t(1) << 20;

struct Ausgang {
    QString zeile;
    std::int64_t selbst = 0; // bytes
    std::int64_t kinder = 0;
    std::int64_t budget = 0; // as the pipeline logged it
    QString weg;
};

// Shrinks the file in a process of its own, as the session does; `budgetMB` forces the memory budget.
Ausgang verkleinereAllein(const Pfad& datei, const Pfad& ordner, std::optional<int> kante,
                          std::optional<int> budgetMB) {
    QProcess p;
    p.setProgram(pfadText(testprogramm("bild_speicher")));
    QStringList argumente{pfadText(datei), pfadText(ordner)};
    if (kante)
        argumente << QString::number(*kante);
    p.setArguments(argumente);
    QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
    if (budgetMB)
        umgebung.insert(QString::fromLatin1(Speicherbudget::vorgabeVariable), QString::number(*budgetMB));
    p.setProcessEnvironment(umgebung);
    p.start();
    EXPECT_TRUE(p.waitForFinished(600000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QStringList zeilen = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    Ausgang a;
    if (zeilen.size() < 3)
        return a;
    a.zeile = zeilen[0];
    const QStringList speicher = zeilen[1].split(QLatin1Char(' '));
    if (speicher.size() == 3) {
        a.selbst = speicher[1].toLongLong() * 1024;
        a.kinder = speicher[2].toLongLong() * 1024;
    }
    const QRegularExpressionMatch budget =
        QRegularExpression(QStringLiteral(": (\\d+) MB \\(.*Weg (\\w+)")).match(zeilen[2]);
    if (budget.hasMatch()) {
        a.budget = budget.captured(1).toLongLong() * mb;
        a.weg = budget.captured(2);
    }
    return a;
}

} // namespace

// Images within the pixel ceiling whose full encoders would take gigabytes, on this machine's budget and
// on a small one forced on the pipeline: the process and its encoder programs stay within the budget the
// pipeline computed, and each file is shrunk correctly or, where no way can make it smaller, left with
// the reason. A small budget takes the lean ways; only a PNG libpng will not decode stays for its size.
// Under the sanitizers the process carries their bookkeeping besides (shadow memory, the quarantine of
// freed blocks), which the budget cannot know of: the small budget is raised by it, and so is the bound.
TEST(GrosseBilder, BleibenImBudgetUndWerdenVerkleinertOderMitGrundBelassen) {
    Testordner ordner;
    const Pfad bilder = ordner / "bilder";
    std::filesystem::create_directories(bilder);
    const std::int64_t zugabe = unterSanitizern ? 768 * mb : 0;
    const int klein = 300 + int(zugabe / mb);
    const Pfad riesig = bildweg::schwarzesPNG(bilder / "15000.png", 15000, 15000, 3, false);
    std::filesystem::copy_file(riesig, bilder / "15000-begrenzt.png");
    std::filesystem::copy_file(riesig, bilder / "15000-klein.png");
    const Pfad foto = bildweg::kamerafoto(bilder / "8000.jpg", 8000, 6000, 92, false, false, 6);
    const Pfad seite = bildweg::textseite(bilder / "seite.png", 2880, 23400);
    std::filesystem::copy_file(foto, bilder / "8000-voll.jpg");
    std::filesystem::copy_file(seite, bilder / "seite-voll.png");
    const QString grund = QStringLiteral("belassen ") + Bildinfo::speicherGrund;
    const QString ersetzt = QStringLiteral("ersetzt ");
    const struct {
        Pfad datei;
        std::optional<int> kante;
        std::optional<int> budget; // MB, none: the machine's
        QString erwartet;          // the outcome line's start
        QString weg;               // the way the small budget takes (not checked under the sanitizers)
    } faelle[] = {
        {riesig, std::nullopt, std::nullopt, ersetzt, {}},
        {bilder / "15000-begrenzt.png", 2560, std::nullopt, ersetzt, {}},
        {bildweg::hohesPNG(bilder / "1x200000000.png"), std::nullopt, std::nullopt, grund, {}},
        {bilder / "8000-voll.jpg", std::nullopt, std::nullopt, ersetzt, {}},
        {bilder / "seite-voll.png", std::nullopt, std::nullopt, ersetzt, {}},
        // The lean lossless PNG cannot pack black pixels tighter than libvips did: not smaller.
        {bilder / "15000-klein.png", std::nullopt, klein, QStringLiteral("belassen #"),
         QStringLiteral("strom")},
        {foto, std::nullopt, klein, ersetzt, QStringLiteral("strom")},
        {seite, std::nullopt, klein, ersetzt, QStringLiteral("strom")},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.datei.filename().string());
        const QByteArray vorher = liesDatei(f.datei);
        const auto kopf = Bildinfo::lies(vorher);
        ASSERT_TRUE(kopf);
        const Ausgang a =
            verkleinereAllein(f.datei, ordner / ("lauf-" + f.datei.stem().string()), f.kante, f.budget);
        EXPECT_TRUE(a.zeile.startsWith(f.erwartet)) << a.zeile.toStdString();
        EXPECT_GT(a.selbst, 0);
        if (f.erwartet != grund) {
            ASSERT_GT(a.budget, 0);
            if (f.budget) {
                EXPECT_EQ(a.budget, *f.budget * mb);
            }
            EXPECT_LE(a.selbst + a.kinder, a.budget + zugabe)
                << (a.selbst >> 20) << " MB + " << (a.kinder >> 20) << " MB, Budget " << (a.budget >> 20);
            if (!f.weg.isEmpty() && !unterSanitizern) {
                EXPECT_EQ(a.weg, f.weg);
            }
        }
        if (a.zeile.startsWith(QLatin1String("belassen"))) {
            EXPECT_EQ(liesDatei(f.datei), vorher);
            continue;
        }
        // Smaller, the same size as stored, turned the same way, the colour profile kept.
        EXPECT_LT(std::filesystem::file_size(f.datei), std::uintmax_t(vorher.size()));
        const auto nachher = Bildinfo::lies(f.datei);
        ASSERT_TRUE(nachher);
        const std::pair<int, int> masse =
            f.kante ? std::pair(*f.kante, *f.kante) : std::pair(kopf->breite, kopf->hoehe);
        EXPECT_EQ(bildweg::masse(f.datei), masse);
        EXPECT_EQ(nachher->ausrichtung, kopf->ausrichtung);
        EXPECT_EQ(nachher->icc, kopf->icc);
        if (kopf->lader == QLatin1String("jpeg")) {
            EXPECT_TRUE(Bildinfo::dekodiere(f.datei));
            EXPECT_EQ(bildweg::gpsTags(f.datei), QStringList());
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

// A volume that cannot hold the candidate and the finished file beside the photo: the photo stays as it
// was with the reason, and the work folder is gone again.
TEST(GrosseBilder, ZuWenigPlatzFuerDieArbeitLaesstDasBildMitGrund) {
    Lauf lauf;
    const Pfad foto = bildweg::fotoJPEG(lauf.ordner / "foto.jpg", 2400, 1600, 97, true);
    const std::uintmax_t groesse = std::filesystem::file_size(foto);
    Kleinlaufwerk laufwerk(lauf.ordner / "klein", groesse * 2);
    if (!laufwerk.da())
        GTEST_SKIP() << laufwerk.grund().toStdString();
    const Pfad datei = lauf.ordner / "klein" / "foto.jpg";
    std::filesystem::copy_file(foto, datei);
    const Ersetzung r = lauf.ersetze(datei, false);
    const auto* b = std::get_if<ersetzung::Belassen>(&r);
    ASSERT_TRUE(b) << r.index();
    EXPECT_EQ(b->ergebnis, Ergebnis(ergebnis::Unveraendert{QStringLiteral("Zu wenig Platz auf dem Laufwerk")}));
    EXPECT_EQ(liesDatei(datei), liesDatei(foto));
    lauf.nichtsZurueck(lauf.ordner / "klein");
}
