#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bild/Bildinfo.hpp"
#include "Bild/Bytes.hpp"
#include "Bildwegfixtures.hpp"
#include "Fehlertext.hpp"
#include "Frist.hpp"
#include "Kleinlaufwerk.hpp"
#include "Lauf.hpp"
#include "Sanitizerberichte.hpp"
#include "Speicherbudget.hpp"
#include "Speichergruppe.hpp"
#include "Testordner.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t mb = std::int64_t(1) << 20;

struct Ausgang {
    QString zeile;
    std::int64_t selbst = 0; // bytes
    std::int64_t kinder = 0;
    std::int64_t spitze = 0; // the sampled peak of the process with its programs
    std::int64_t budget = 0; // as the pipeline logged it
    std::int64_t ruhe = 0;   // what the process held when the way was chosen
    std::int64_t bedarf = 0; // the need the plan logged for its way
    QString weg;
};

// Shrinks the file in a process of its own, as the session does; `budgetMB` forces the memory budget that
// many MB above what the process holds at rest; `programm` is the helper (a copy with encoders of its own).
Ausgang verkleinereAllein(const Pfad& datei, const Pfad& ordner, std::optional<int> kante,
                          std::optional<int> budgetMB, const Pfad& programm = testprogramm("bild_speicher")) {
    QProcess p;
    p.setProgram(pfadText(programm));
    QStringList argumente{pfadText(datei), pfadText(ordner)};
    if (kante)
        argumente << QString::number(*kante);
    p.setArguments(argumente);
    QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
    if (budgetMB)
        umgebung.insert(QString::fromLatin1(Speicherbudget::vorgabeVariable),
                        QStringLiteral("+") + QString::number(*budgetMB));
    p.setProcessEnvironment(umgebung);
    p.start();
    EXPECT_TRUE(p.waitForFinished(600000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QStringList zeilen = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    Ausgang a;
    if (zeilen.size() < 4)
        return a;
    a.zeile = zeilen[0];
    const QStringList speicher = zeilen[1].split(QLatin1Char(' '));
    if (speicher.size() == 3) {
        a.selbst = speicher[1].toLongLong() * 1024;
        a.kinder = speicher[2].toLongLong() * 1024;
    }
    const QRegularExpressionMatch budget =
        QRegularExpression(
            QStringLiteral(": (\\d+) MB \\(.*davon belegt (\\d+) MB.*Weg (\\w+), Bedarf (\\d+) MB"))
            .match(zeilen[2]);
    if (budget.hasMatch()) {
        a.budget = budget.captured(1).toLongLong() * mb;
        a.ruhe = budget.captured(2).toLongLong() * mb;
        a.weg = budget.captured(3);
        a.bedarf = budget.captured(4).toLongLong() * mb;
    }
    a.spitze = zeilen[3].section(QLatin1Char(' '), 1).toLongLong() * 1024;
    return a;
}

// The next line of the program's output that starts with `anfang`, every line read on the way in
// `gelesen`; empty when none came within the tests' bound.
QString zeileMit(QProcess& p, const QString& anfang, QStringList& gelesen) {
    const auto bis = std::chrono::steady_clock::now() + grosszuegig(300s);
    while (std::chrono::steady_clock::now() < bis) {
        while (p.canReadLine()) {
            const QString zeile = QString::fromUtf8(p.readLine()).trimmed();
            gelesen << zeile;
            if (zeile.startsWith(anfang))
                return zeile;
        }
        if (p.state() == QProcess::NotRunning)
            return {};
        p.waitForReadyRead(1000);
    }
    return {};
}

} // namespace

// Images within the pixel ceiling whose full encoders would take gigabytes, on this machine's budget and
// on a small one forced on the pipeline: the process and its encoder programs stay within the need the
// plan logged for the way it took, and each file is shrunk correctly or, where no way can make it smaller,
// left with the reason; the logged need is the plan's own, its measured factors with the margin on top
// (Speicherbedarf::mitSpielraum), so a peak above it is the plan's fault. A small budget takes the lean
// ways; only a PNG libpng will not decode stays for its size. The peak counted is the largest of the
// sampled sum of the process and its programs, the process's own peak (the kernel's) and its resting
// figure with the largest program's own peak (sampled: the kernel's figure for children carries this
// process's peak, see bild_speicher), above what the process held when it chose the way. Under the
// sanitizers the process carries their bookkeeping besides (shadow memory, the quarantine of freed
// blocks), which the plan cannot know of: the bound is raised by that once. The forced budget counts from
// the resting process, so the ways are the same with and without them.
TEST(GrosseBilder, BleibenImBudgetUndWerdenVerkleinertOderMitGrundBelassen) {
    Testordner ordner;
    const Pfad bilder = ordner / "bilder";
    std::filesystem::create_directories(bilder);
    const std::int64_t zugabe = unterSanitizern ? 768 * mb : 0;
    // Two megabytes of rounding in the logged figures.
    constexpr std::int64_t rundung = 2 * mb;
    const int klein = 220;
    const Pfad riesig = bildweg::schwarzesPNG(bilder / "15000.png", 15000, 15000, 3, false);
    std::filesystem::copy_file(riesig, bilder / "15000-begrenzt.png");
    std::filesystem::copy_file(riesig, bilder / "15000-klein.png");
    const Pfad foto = bildweg::kamerafoto(bilder / "8000.jpg", 8000, 6000, 92, false, false, 6);
    const Pfad seite = bildweg::textseite(bilder / "seite.png", 2880, 23400);
    // pngquant's costliest pictures: just below the size up to which it keeps the picture as floats, and
    // above it.
    const Pfad rauschen = bildweg::rauschPNG(bilder / "rauschen-4mp.png", 2048, 2048);
    const Pfad rauschen6 = bildweg::rauschPNG(bilder / "rauschen-6mp.png", 3000, 2000);
    std::filesystem::copy_file(foto, bilder / "8000-voll.jpg");
    std::filesystem::copy_file(seite, bilder / "seite-voll.png");
    const QString grund = QStringLiteral("belassen ") + Bildinfo::speicherGrund;
    const QString ersetzt = QStringLiteral("ersetzt ");
    const struct {
        Pfad datei;
        std::optional<int> kante;
        std::optional<int> budget; // MB above the resting process, none: the machine's
        QString erwartet;          // the outcome line's start
        QString weg;               // the way the small budget takes
    } faelle[] = {
        {riesig, std::nullopt, std::nullopt, ersetzt, {}},
        {bilder / "15000-begrenzt.png", 2560, std::nullopt, ersetzt, {}},
        {bildweg::hohesPNG(bilder / "1x200000000.png"), std::nullopt, std::nullopt, grund, {}},
        {bilder / "8000-voll.jpg", std::nullopt, std::nullopt, ersetzt, {}},
        {bilder / "seite-voll.png", std::nullopt, std::nullopt, ersetzt, {}},
        {rauschen, std::nullopt, std::nullopt, ersetzt, {}},
        {rauschen6, std::nullopt, std::nullopt, ersetzt, {}},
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
            ASSERT_GT(a.bedarf, 0) << a.zeile.toStdString();
            const std::int64_t spitze = std::max({a.spitze, a.selbst, a.ruhe + a.kinder}) - a.ruhe;
            EXPECT_LE(spitze, a.bedarf + rundung + zugabe)
                << (spitze >> 20) << " MB above the resting " << (a.ruhe >> 20) << " MB, need "
                << (a.bedarf >> 20) << " MB, way " << a.weg.toStdString() << " (sampled " << (a.spitze >> 20)
                << " MB, process " << (a.selbst >> 20) << " MB, largest program " << (a.kinder >> 20)
                << " MB)";
            EXPECT_LE(a.bedarf, a.budget - a.ruhe + rundung);
            if (!f.weg.isEmpty()) {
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
// An encoder that asks for more than its way was given ends at the way's address-space limit: the image
// gives that way up and takes the next leaner one, and is shrunk.
TEST(GrosseBilder, ProgrammUeberDerGrenzeSeinesWegsGibtIhnAufUndDasBildNimmtDenNaechsten) {
    Testordner ordner;
    const Pfad wurzel = ordner / "installiert";
    std::filesystem::create_directories(wurzel / "bin");
    std::filesystem::create_directories(wurzel / "lib/zorvik/bin");
    // A copy of the helper finds the encoders beside its own prefix: there cjpegli asks for a terabyte.
    std::error_code fehler;
    std::filesystem::create_hard_link(testprogramm("bild_speicher"), wurzel / "bin/bild_speicher", fehler);
    if (fehler)
        std::filesystem::copy_file(testprogramm("bild_speicher"), wurzel / "bin/bild_speicher");
    for (const auto& e : std::filesystem::directory_iterator(Werkzeug::binOrdner()))
        std::filesystem::create_symlink(
            e.path().filename() == "cjpegli" ? testprogramm("fake_cjpegli_verschlingt") : e.path(),
            wurzel / "lib/zorvik/bin" / e.path().filename());
    const Pfad foto = bildweg::fotoJPEG(ordner / "foto.jpg", 2400, 1600, 97);
    const QByteArray vorher = liesDatei(foto);
    std::filesystem::create_directories(ordner / "lauf");

    const Ausgang a =
        verkleinereAllein(foto, ordner / "lauf", std::nullopt, std::nullopt, wurzel / "bin/bild_speicher");
    EXPECT_TRUE(a.zeile.startsWith(QLatin1String("ersetzt"))) << a.zeile.toStdString();
    EXPECT_EQ(a.weg, QStringLiteral("strom"));
    EXPECT_LT(std::filesystem::file_size(foto), std::uintmax_t(vorher.size()));
    EXPECT_EQ(bildweg::masse(foto), std::pair(2400, 1600));
}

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
    EXPECT_EQ(b->ergebnis,
              Ergebnis(ergebnis::Unveraendert{QStringLiteral("Zu wenig Platz auf dem Laufwerk")}));
    EXPECT_EQ(liesDatei(datei), liesDatei(foto));
    lauf.nichtsZurueck(lauf.ordner / "klein");
}

// Another program holds memory, so that the best way of a page screenshot does not fit now but would fit
// at rest: the first image of the batch waits; the other program gives its memory back during the wait and
// the image takes the best way. The other program takes the memory again: the second image of the batch
// does not wait again and takes a leaner way (or, where none fits, is left with the reason).
TEST(GrosseBilder, WartetEinmalImStapelAufSpeicherDenEinAndererHaelt) {
    Testordner ordner;
    Speichergruppe gruppe(2048 * mb);
    if (!gruppe.da())
        GTEST_SKIP() << gruppe.grund().toStdString();
    const Pfad eins = bildweg::textseite(ordner / "eins.png", 2880, 12000);
    const Pfad zwei = ordner / "zwei.png";
    std::filesystem::copy_file(eins, zwei);
    QStringList gelesen;

    QProcess halter;
    gruppe.starte(halter, testprogramm("halte_speicher"), {});
    const auto halte = [&](bool nimm) {
        halter.write(nimm ? "nimm 1700\n" : "gib\n");
        return !zeileMit(halter, nimm ? QStringLiteral("genommen") : QStringLiteral("gegeben"), gelesen)
                    .isEmpty();
    };
    ASSERT_TRUE(halte(true));

    QProcess stapel;
    gruppe.starte(stapel, testprogramm("bild_stapel"),
                  {pfadText(ordner / "lauf"), pfadText(eins), pfadText(zwei)});
    ASSERT_FALSE(zeileMit(stapel, QStringLiteral("bereit 1"), gelesen).isEmpty())
        << stapel.readAllStandardError().toStdString();
    stapel.write("\n");
    ASSERT_FALSE(
        zeileMit(stapel, QStringLiteral("log Konto: Bild wartet auf Speicher für ") + pfadText(eins), gelesen)
            .isEmpty())
        << gelesen.join(u'\n').toStdString();
    ASSERT_TRUE(halte(false));
    EXPECT_TRUE(zeileMit(stapel, QStringLiteral("bereit 2"), gelesen).size() > 0);
    ASSERT_TRUE(halte(true));
    stapel.write("\n");
    stapel.closeWriteChannel();
    ASSERT_TRUE(stapel.waitForFinished(int(grosszuegig(300s).count())));
    while (stapel.canReadLine())
        gelesen << QString::fromUtf8(stapel.readLine()).trimmed();
    halter.closeWriteChannel();
    halter.waitForFinished(int(grosszuegig(60s).count()));

    const QString alles = gelesen.join(u'\n');
    const auto weg = [&](const Pfad& datei) {
        return QRegularExpression(QRegularExpression::escape(pfadText(datei)) +
                                  QStringLiteral(": .*; (Weg \\w+|kein Weg)"))
            .match(alles)
            .captured(1);
    };
    EXPECT_EQ(gelesen.filter(QStringLiteral("wartet auf Speicher")).size(), 1) << alles.toStdString();
    EXPECT_EQ(weg(eins), QStringLiteral("Weg voll")) << alles.toStdString();
    EXPECT_NE(weg(zwei), QStringLiteral("Weg voll")) << alles.toStdString();
    const QStringList ausgaenge =
        gelesen.filter(QRegularExpression(QStringLiteral("^(ersetzt|belassen|fehler)")));
    ASSERT_EQ(ausgaenge.size(), 2) << alles.toStdString();
    EXPECT_TRUE(ausgaenge[0].startsWith(QLatin1String("ersetzt"))) << alles.toStdString();
    if (weg(zwei) == QLatin1String("kein Weg")) {
        EXPECT_EQ(ausgaenge[1], QStringLiteral("belassen ") + Bildinfo::speicherGrund);
    } else {
        EXPECT_TRUE(ausgaenge[1].startsWith(QLatin1String("ersetzt"))) << alles.toStdString();
    }
}
