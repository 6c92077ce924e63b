#include "Kit/Vorschau.hpp"

#include "Bildwegfixtures.hpp"
#include "KitHilfe.hpp"
#include "Kitfixtures.hpp"
#include "Prozessspeicher.hpp"
#include "Sanitizerberichte.hpp"
#include "Speicherbudget.hpp"
#include "Testordner.hpp"
#include "Videofixtures.hpp"
#include "Wildfixtures.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QPainter>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

namespace zorvik {
namespace {

std::optional<QImage> ladeUndWarte(const Pfad& datei) {
    QObject kontext;
    QEventLoop schleife;
    std::optional<QImage> ergebnis;
    Vorschaubilder::lade(datei, &kontext, [&](std::optional<QImage> bild) {
        ergebnis = std::move(bild);
        schleife.quit();
    });
    schleife.exec();
    return ergebnis;
}

QColor mitte(const QImage& bild) {
    return bild.pixelColor(bild.width() / 2, bild.height() / 2);
}

class VorschauTest : public ::testing::Test {
protected:
    void SetUp() override {
        Vorschaubilder::leere();
        Vorschaubilder::setzeWerkzeuge({});
    }
    void TearDown() override {
        Vorschaubilder::leere();
        Vorschaubilder::setzeWerkzeuge({});
    }
    test::Testordner ordner;
};

TEST_F(VorschauTest, VerdraengtDenAmLaengstenGespeichertenEintrag) {
    std::vector<Pfad> dateien;
    for (int i = 0; i < 202; ++i)
        dateien.push_back(test::schreibeBild(ordner / ("b" + std::to_string(i) + ".png"), 8, 8));
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(ladeUndWarte(dateien[std::size_t(i)]));
    ASSERT_EQ(Vorschaubilder::reihenfolge().size(), 200u);

    // Reading and cache hits do not refresh an entry: it is ordered by its last store.
    ASSERT_TRUE(Vorschaubilder::gespeichert(dateien[0]));
    ASSERT_TRUE(ladeUndWarte(dateien[1]));
    EXPECT_EQ(Vorschaubilder::reihenfolge().front(), dateien[0]);

    ASSERT_TRUE(ladeUndWarte(dateien[200]));
    EXPECT_FALSE(Vorschaubilder::gespeichert(dateien[0])) << "the 201st store evicts the oldest";
    EXPECT_TRUE(Vorschaubilder::gespeichert(dateien[1]));
    EXPECT_EQ(Vorschaubilder::reihenfolge().size(), 200u);

    // Storing a known file again moves it to the end and does not grow the list.
    test::schreibeBild(dateien[1], 9, 9);
    ASSERT_TRUE(ladeUndWarte(dateien[1]));
    EXPECT_EQ(Vorschaubilder::reihenfolge().back(), dateien[1]);
    EXPECT_EQ(Vorschaubilder::reihenfolge().size(), 200u);
    ASSERT_TRUE(ladeUndWarte(dateien[201]));
    EXPECT_FALSE(Vorschaubilder::gespeichert(dateien[2]));
    EXPECT_TRUE(Vorschaubilder::gespeichert(dateien[1]));
}

// At rest only the newest pictures of files stay; one made from memory cannot be made again and stays too.
TEST_F(VorschauTest, InRuheBleibenDieNeuestenUndDieAusDemSpeicher) {
    QImage ablage(8, 8, QImage::Format_RGB32);
    ablage.fill(Qt::red);
    Vorschaubilder::merkeBild(ordner / "Ablage.png", ablage);
    std::vector<Pfad> erwartet{ordner / "Ablage.png"};
    const std::size_t anzahl = Vorschaubilder::inRuhe + 4;
    for (std::size_t i = 0; i < anzahl; ++i) {
        const Pfad datei = test::schreibeBild(ordner / ("r" + std::to_string(i) + ".png"), 8, 8);
        ASSERT_TRUE(ladeUndWarte(datei));
        if (i >= anzahl - Vorschaubilder::inRuhe)
            erwartet.push_back(datei);
    }
    ASSERT_EQ(Vorschaubilder::reihenfolge().size(), anzahl + 1) << "all stay while pictures are stored";
    ASSERT_TRUE(
        test::warteBis([] { return Vorschaubilder::reihenfolge().size() <= Vorschaubilder::inRuhe + 1; },
                       Vorschaubilder::ruheMs * 3));
    EXPECT_EQ(Vorschaubilder::reihenfolge(), erwartet);
    EXPECT_EQ(Vorschaubilder::gespeichert(ordner / "Ablage.png")->pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(VorschauTest, ErsetzteDateiBekommtEinNeuesBild) {
    const Pfad datei = test::schreibeBild(ordner / "foto.png", 120, 80, Qt::red);
    const auto rot = ladeUndWarte(datei);
    ASSERT_TRUE(rot);
    EXPECT_GT(mitte(*rot).red(), mitte(*rot).blue());

    // A smaller version takes the file's place under a new inode.
    const Pfad neu = test::schreibeBild(ordner / "neu.png", 60, 40, Qt::blue);
    std::filesystem::rename(neu, datei);
    EXPECT_GT(mitte(*Vorschaubilder::gespeichert(datei)).red(), 100) << "the old picture until the next load";
    const auto blau = ladeUndWarte(datei);
    ASSERT_TRUE(blau);
    EXPECT_GT(mitte(*blau).blue(), mitte(*blau).red());
    EXPECT_GT(mitte(*Vorschaubilder::gespeichert(datei)).blue(), 100);
}

// The result of a swap shows the original's picture: it takes the original's thumbnail, unless that was
// made of the file as it was before. Red stands for the original, blue for a result decoded anew.
TEST_F(VorschauTest, EinTauschUebernimmtDasBildDesOriginals) {
    const auto stand = [](const Pfad& p) { return *dateistand(p); };
    struct Fall {
        const char* name;
        const char* ergebnis; // where the result lies
        bool veraltet;        // the stored picture shows an earlier state of the original
        bool rotErwartet;
    };
    for (const Fall& f :
         {Fall{"in place", "foto.png", false, true}, Fall{"another format", "foto.jpg", false, true},
          Fall{"stale thumbnail", "foto.png", true, false}}) {
        SCOPED_TRACE(f.name);
        Vorschaubilder::leere();
        const Pfad original = test::schreibeBild(ordner / "foto.png", 120, 80, Qt::red);
        ASSERT_TRUE(ladeUndWarte(original));
        if (f.veraltet)
            test::schreibeBild(ordner / "foto.png", 100, 80, Qt::red);
        const Dateistand alt = stand(original);
        const Pfad ergebnis = ordner / f.ergebnis;
        std::filesystem::rename(test::schreibeBild(ordner / "neu.png", 60, 40, Qt::blue), ergebnis);
        Vorschaubilder::folgt(original, alt, ergebnis, stand(ergebnis));
        const auto bild = ladeUndWarte(ergebnis);
        ASSERT_TRUE(bild);
        EXPECT_EQ(mitte(*bild).red() > mitte(*bild).blue(), f.rotErwartet);
    }
}

TEST_F(VorschauTest, DecoderMachenBilderUndScheiternOhneAbsturz) {
    struct Fall {
        const char* name;
        Pfad datei;
        bool bild;
    };
    const Fall faelle[] = {
        {"JPEG", test::schreibeBild(ordner / "a.jpg"), true},
        {"PNG", test::schreibeBild(ordner / "b.PNG"), true},
        {"MP4", test::schreibeVideo(ordner / "c.mp4"), true},
        {"MOV", test::schreibeVideo(ordner / "d.mov"), true},
        {"PDF", test::schreibePDF(ordner / "e.pdf"), true},
        {"HEIC", test::bildweg::heif(ordner / "i.heic", 64, 48), true},
        {"AVIF", test::bildweg::heif(ordner / "j.avif", 64, 48), true},
        {"BMP",
         test::ffmpeg({"-f", "lavfi", "-i", "color=red:size=16x16", "-frames:v", "1"}, ordner / "k.bmp"),
         false},
        {"PDF als PNG", ordner.schreibe("l.png", test::liesDatei(ordner / "e.pdf")), false},
        {"kaputtes JPEG", test::schreibeMuell(ordner / "f.jpg"), false},
        {"kaputtes MP4", test::schreibeMuell(ordner / "g.mp4"), false},
        {"kaputtes PDF", test::schreibeMuell(ordner / "h.pdf"), false},
        {"fehlende Datei", ordner / "weg.png", false},
        {"Ordner", ordner.pfad(), false},
    };
    const int seite = Vorschaubilder::pixelgroesse();
    for (const Fall& f : faelle) {
        const auto bild = ladeUndWarte(f.datei);
        EXPECT_EQ(bild.has_value(), f.bild) << f.name;
        if (bild && f.bild) {
            EXPECT_EQ(bild->size(), QSize(seite, seite)) << f.name;
        }
        EXPECT_EQ(Vorschaubilder::gespeichert(f.datei).has_value(), f.bild) << f.name;
    }
}

// A clip of 64 x 32 with a red left and a blue right half, whose track header asks the player to turn it
// by `grad` clockwise (the display matrix a phone writes for a portrait clip).
Pfad gedrehterFilm(const test::Testordner& ordner, int grad) {
    const Pfad film = test::ffmpeg({"-f", "lavfi", "-i", "color=red:size=32x32:duration=0.5", "-f", "lavfi",
                                    "-i", "color=blue:size=32x32:duration=0.5", "-filter_complex", "hstack",
                                    "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                   ordner / ("gedreht" + std::to_string(grad) + ".mp4"));
    // cos and sin of the counter-clockwise angle -grad, in 16.16 fixed point.
    const int cosinus = grad == 180 ? -65536 : 0;
    const int sinus = grad == 90 ? -65536 : grad == 270 ? 65536 : 0;
    const qint32 matrix[9] = {cosinus, -sinus, 0, sinus, cosinus, 0, 0, 0, 1 << 30};
    QByteArray bytes = test::liesDatei(film);
    const auto tkhd = test::finde(bytes, {"moov", "trak", "tkhd"});
    EXPECT_EQ(bytes[tkhd.ort + 8], 0); // version 0: the matrix follows 40 bytes of the header's body
    for (int i = 0; i < 9; ++i)
        qToBigEndian(matrix[i], bytes.data() + tkhd.ort + 48 + 4 * i);
    QFile datei(pfadText(film));
    EXPECT_TRUE(datei.open(QIODevice::WriteOnly | QIODevice::Truncate));
    datei.write(bytes);
    return film;
}

bool naheAn(const QColor& ist, Qt::GlobalColor soll) {
    const QColor s(soll);
    return std::abs(ist.red() - s.red()) < 60 && std::abs(ist.green() - s.green()) < 60 &&
           std::abs(ist.blue() - s.blue()) < 60;
}

TEST_F(VorschauTest, VideoWirdNachSeinerAnzeigematrixGedreht) {
    struct Fall {
        int grad;
        // Colours at the middle of the upright picture's quarters: top left, top right, bottom left,
        // bottom right.
        Qt::GlobalColor viertel[4];
    };
    // Turned a quarter clockwise, the left half ends up on top.
    const Fall faelle[] = {
        {0, {Qt::red, Qt::blue, Qt::red, Qt::blue}},
        {90, {Qt::red, Qt::red, Qt::blue, Qt::blue}},
        {180, {Qt::blue, Qt::red, Qt::blue, Qt::red}},
        {270, {Qt::blue, Qt::blue, Qt::red, Qt::red}},
    };
    const QPoint mitten[4] = {{8, 8}, {24, 8}, {8, 24}, {24, 24}};
    QImage reihe(4 * 40, 40, QImage::Format_RGBA8888);
    reihe.fill(Qt::white);
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.grad);
        const QImage bild = erzeugeVorschau(gedrehterFilm(ordner, f.grad), 32);
        QPainter(&reihe).drawImage(QPoint(int(&f - faelle) * 40 + 4, 4), bild);
        ASSERT_EQ(bild.size(), QSize(32, 32));
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(naheAn(bild.pixelColor(mitten[i]), f.viertel[i]))
                << i << ": " << bild.pixelColor(mitten[i]).name().toStdString();
    }
    const QString bilder = QCoreApplication::applicationDirPath() + QStringLiteral("/kit-bilder");
    QDir().mkpath(bilder);
    EXPECT_TRUE(reihe.save(bilder + QStringLiteral("/vorschau-drehung.png")));
}

TEST_F(VorschauTest, NurDerNeuesteAbrufEinerUnveraendertenDateiSpeichert) {
    const Pfad datei = test::schreibeBild(ordner / "x.png", 40, 40);
    std::binary_semaphore weiter{0};
    std::atomic<int> aufrufe{0};
    std::atomic<bool> ersterLaeuft{false};
    Vorschaubilder::Werkzeuge werkzeuge;
    werkzeuge.erzeuge = [&](const Pfad& p, int pixel) {
        if (aufrufe.fetch_add(1) == 0) {
            ersterLaeuft = true;
            weiter.acquire(); // the older request is still being made
            QImage alt(pixel, pixel, QImage::Format_RGB32);
            alt.fill(Qt::red);
            return alt;
        }
        return erzeugeVorschau(p, pixel);
    };
    Vorschaubilder::setzeWerkzeuge(werkzeuge);

    QObject kontext;
    std::optional<QImage> aelteres;
    bool aelteresFertig = false;
    Vorschaubilder::lade(datei, &kontext, [&](std::optional<QImage> bild) {
        aelteres = std::move(bild);
        aelteresFertig = true;
    });
    ASSERT_TRUE(test::warteBis([&] { return ersterLaeuft.load(); }));
    const auto neueres = ladeUndWarte(datei);
    ASSERT_TRUE(neueres);
    weiter.release();
    ASSERT_TRUE(test::warteBis([&] { return aelteresFertig; }));
    ASSERT_TRUE(aelteres);
    EXPECT_EQ(mitte(*aelteres), QColor(Qt::red)) << "the caller still gets its picture";
    EXPECT_EQ(mitte(*Vorschaubilder::gespeichert(datei)), mitte(*neueres))
        << "but only the newer one is kept";
}

TEST_F(VorschauTest, WaehrendDesErzeugensGeaenderteDateiWirdNichtGespeichert) {
    const Pfad datei = test::schreibeBild(ordner / "y.png", 40, 40);
    std::binary_semaphore weiter{0};
    std::atomic<bool> laeuft{false};
    Vorschaubilder::Werkzeuge werkzeuge;
    werkzeuge.erzeuge = [&](const Pfad& p, int pixel) {
        laeuft = true;
        weiter.acquire();
        return erzeugeVorschau(p, pixel);
    };
    Vorschaubilder::setzeWerkzeuge(werkzeuge);
    QObject kontext;
    bool fertig = false;
    std::optional<QImage> bild;
    Vorschaubilder::lade(datei, &kontext, [&](std::optional<QImage> b) {
        bild = std::move(b);
        fertig = true;
    });
    ASSERT_TRUE(test::warteBis([&] { return laeuft.load(); }));
    test::schreibeBild(datei, 50, 30);
    weiter.release();
    ASSERT_TRUE(test::warteBis([&] { return fertig; }));
    EXPECT_TRUE(bild);
    EXPECT_FALSE(Vorschaubilder::gespeichert(datei));
}

TEST_F(VorschauTest, AntwortAnEinenVerschwundenenEmpfaengerFaelltWeg) {
    const Pfad datei = test::schreibeBild(ordner / "z.png", 40, 40);
    bool gerufen = false;
    {
        QObject kurzlebig;
        Vorschaubilder::lade(datei, &kurzlebig, [&](std::optional<QImage>) { gerufen = true; });
    }
    ASSERT_TRUE(test::warteBis([&] { return Vorschaubilder::gespeichert(datei).has_value(); }));
    EXPECT_FALSE(gerufen);
    // The cache itself still works for the next caller.
    EXPECT_TRUE(ladeUndWarte(datei));
}

TEST(Vorschau, FormatmarkeAusDerEndung) {
    const std::pair<const char*, std::optional<QString>> faelle[] = {
        {"/a/bild.jpeg", QStringLiteral("JPG")},
        {"/a/bild.JPEG", QStringLiteral("JPG")},
        {"/a/bild.JpEg", QStringLiteral("JPG")},
        {"/a/bild.jpg", QStringLiteral("JPG")},
        {"/a/film.mov", QStringLiteral("MOV")},
        {"/a/seite.pdf", QStringLiteral("PDF")},
        {"/a/ohne", std::nullopt},
        {"/a/.versteckt", std::nullopt},
    };
    for (const auto& [pfad, marke] : faelle)
        EXPECT_EQ(Vorschau::marke(pfad), marke) << pfad;
}

TEST(Vorschau, ZeigtGespeichertesSofortUndLaedtNach) {
    test::setzeErscheinung(false);
    test::Testordner ordner;
    Vorschaubilder::leere();
    const Pfad datei = test::schreibeBild(ordner / "s.png", 60, 60, Qt::green);
    ASSERT_TRUE(ladeUndWarte(datei));
    Vorschau ansicht(datei, 44, 8, false);
    // Before its own load returns, the first frame already shows the cached picture.
    EXPECT_FALSE(ansicht.bild());
    EXPECT_GT(ansicht.grab().toImage().pixelColor(22, 22).green(), 150);
    bool geladen = false;
    QObject::connect(&ansicht, &Vorschau::geladen, [&] { geladen = true; });
    ASSERT_TRUE(test::warteBis([&] { return geladen; }));
    EXPECT_TRUE(ansicht.bild());
    Vorschaubilder::leere();
}

} // namespace
} // namespace zorvik

namespace zorvik {

// Thumbnails of images within the pixel ceiling that would take gigabytes, by the memory budget: a PNG is
// shrunk while its rows are read and shows its picture even on a small budget; a WebP, which its decoder
// holds whole, shows none on a small budget when it is larger (250 megapixels), and its picture on this
// machine's budget at 121 megapixels. The
// process stays within the budget above what it held at rest (under the sanitizers, with their
// bookkeeping besides, counted once; the small budget counts from the resting process, so it leaves the
// same room with them).
TEST(Vorschau, GrosseBilderBleibenImSpeicherbudget) {
    const test::Prozessspeicher speicher;
    test::Testordner ordner;
    const Pfad png = test::bildweg::schwarzesPNG(ordner / "15000.png", 15000, 15000, 3);
    // As large as a real picture's file: in a few dozen bytes it would claim more than its bytes can hold.
    const Pfad webp = test::bildweg::leeresWebP(ordner / "11000.webp", 11000, 11000, 1 << 20);
    const Pfad riesig = test::bildweg::leeresWebP(ordner / "15800.webp", 15800, 15800);
    const std::int64_t zugabe = std::int64_t(test::unterSanitizern ? 1024 : 0) << 20;
    const std::int64_t klein = std::int64_t(300) << 20;
    const std::int64_t ruhe = Speicherbudget::jetzt().eigen;

    ::setenv(Speicherbudget::vorgabeVariable, "+300", 1);
    const QImage bild = erzeugeVorschau(png, 44);
    const bool webpKlein = erzeugeVorschau(riesig, 44).isNull();
    ::unsetenv(Speicherbudget::vorgabeVariable);
    ASSERT_FALSE(bild.isNull());
    EXPECT_EQ(bild.size(), QSize(44, 44));
    EXPECT_EQ(mitte(bild), QColor(Qt::black));
    EXPECT_TRUE(webpKlein);
    EXPECT_LT(speicher.spitzeBytes(), ruhe + klein + zugabe);

    const Speicherbudget::Budget budget = Speicherbudget::jetzt();
    if (std::int64_t(11000) * 11000 * 4 * 2 > budget.frei())
        GTEST_SKIP() << "this machine's budget holds no 121-megapixel picture: " << budget.frei();
    EXPECT_FALSE(erzeugeVorschau(webp, 44).isNull());
    EXPECT_LE(speicher.spitzeBytes(), budget.bytes + zugabe);
}

} // namespace zorvik
