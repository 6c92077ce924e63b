#include "Bildweg/Ersetze.hpp"

#include "Bedeutungsfixtures.hpp"
#include "Bildfixtures.hpp"
#include "Bild/Bildinfo.hpp"
#include "Bildwegfixtures.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Bild/JPEG.hpp"
#include "Bildweg/JPEGKodierer.hpp"
#include "Werkzeug/Kodierer.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Video/Kisten.hpp"
#include "Testordner.hpp"
#include "Videofixtures.hpp"
#include "Bildweg/PNG.hpp"
#include "Speicherbudget.hpp"
#include "Lauf.hpp"
#include "Wildfixtures.hpp"
#include "Heutefixtures.hpp"
#include "Mpffixtures.hpp"
#include "Gruende.hpp"

#include <QFile>

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

Ergebnis belassen(const Ersetzung& r) {
    const auto* b = std::get_if<ersetzung::Belassen>(&r);
    EXPECT_TRUE(b) << "nicht belassen";
    return b ? b->ergebnis : Ergebnis(ergebnis::NurOrt{});
}

std::vector<QString> ortImFilm(const QByteArray& film) {
    return Video::ortsangaben(
        std::span(reinterpret_cast<const std::uint8_t*>(film.constData()), std::size_t(film.size())));
}

QString metadatenFehler(const std::function<void()>& tue) {
    try {
        tue();
    } catch (const ZorvikFehler& f) {
        return f.text();
    }
    return QStringLiteral("kein Fehler");
}

} // namespace

TEST(Ersetze, UrteilUeberDieGroesse) {
    const struct {
        std::int64_t vorher, nachher;
        std::optional<Ergebnis> urteil;
    } faelle[] = {
        {100000, 99000, std::nullopt},
        {100000, 99001, ergebnis::KaumKleiner{100000, 99001}},
        {100000, 100000, ergebnis::NichtKleiner{100000}},
        {100000, 250000, ergebnis::NichtKleiner{100000}},
        {50000, 10, std::nullopt},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(bewerte(f.vorher, f.nachher), f.urteil) << f.vorher << " → " << f.nachher;
}

TEST(Ersetze, JPEGStufeUndArgumente) {
    using A = Eingabeart;
    const auto deckel = [](A art, std::optional<int> q) -> QString {
        const auto s = jpegStufe(art, q);
        if (std::holds_alternative<Ergebnis>(s))
            return QStringLiteral("belassen");
        const auto a = JPEG::cjpegliArgumente("e", "a", std::get<std::optional<int>>(s), "2x2");
        return a[2] + QLatin1Char(' ') + a[3];
    };
    EXPECT_EQ(jpegStufe(A::vollGross, 89),
              (std::variant<std::optional<int>, Ergebnis>(Ergebnis(ergebnis::SchonKomprimiert{89}))));
    EXPECT_EQ(jpegStufe(A::vollGross, std::nullopt),
              (std::variant<std::optional<int>, Ergebnis>(
                  Ergebnis(ergebnis::Unveraendert{QStringLiteral("Keine JPEG-Tabelle gefunden")}))));
    EXPECT_EQ(deckel(A::vollGross, 90), "-d 1.0");
    EXPECT_EQ(deckel(A::vollGross, 100), "-d 1.0");
    EXPECT_EQ(deckel(A::halbiert, 89), "-q 89");
    EXPECT_EQ(deckel(A::halbiert, 40), "-q 40");
    EXPECT_EQ(deckel(A::halbiert, 90), "-d 1.0");
    EXPECT_EQ(deckel(A::halbiert, std::nullopt), "-d 1.0");
    EXPECT_EQ(deckel(A::begrenzt, 30), "-d 1.0");
    EXPECT_EQ(deckel(A::begrenzt, std::nullopt), "-d 1.0");
}

TEST(Ersetze, MindestgroesseOhneEinzigesProgramm) {
    Lauf lauf;
    const Pfad klein = bildweg::pngMitGroesse(lauf.ordner / "bilder" / "klein.png", 49999);
    ASSERT_EQ(std::filesystem::file_size(klein), 49999u);
    const Pfad exif = kleinesJpegMitKaputtemExif(lauf.ordner / "bilder" / "exif.jpg");
    const QByteArray jpeg = liesDatei(bildweg::fotoJPEG(lauf.ordner / "bilder" / "kopf.jpg", 64, 48, 90));
    const Pfad kopf = lauf.ordner / "bilder" / "kopf.jpg";
    QFile f(pfadText(kopf));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(jpeg.left(40));
    f.close();
    {
        // Any encoder started now would be killed at once and fail the call.
        Kodierer::ZeitlimitBindung sofort(0s);
        EXPECT_EQ(belassen(lauf.ersetze(klein)), Ergebnis(ergebnis::ZuKlein{49999}));
        // Also when its metadata cannot be read for the location-only path, or not even its header.
        for (const Pfad& d : {exif, kopf})
            EXPECT_EQ(belassen(lauf.ersetze(d)),
                      Ergebnis(ergebnis::ZuKlein{std::int64_t(std::filesystem::file_size(d))}))
                << d.filename();
    }
    const Pfad genug = bildweg::pngMitGroesse(lauf.ordner / "bilder" / "genug.png", 50000);
    const Ersetzung r = lauf.ersetze(genug);
    ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(r)) << belassen(r).index();
    EXPECT_EQ(std::get<ersetzung::Ersetzt>(r).vorher, 50000);
    EXPECT_LT(std::filesystem::file_size(genug), 50000u);
    lauf.nichtsZurueck(lauf.ordner / "bilder");
}

TEST(Ersetze, SchonKomprimiertUndNurOrt) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    const Pfad q89 = bildweg::fotoJPEG(bilder / "q89.jpg", 1200, 900, 89);
    ASSERT_GE(std::filesystem::file_size(q89), 50000u);
    {
        Kodierer::ZeitlimitBindung sofort(0s);
        EXPECT_EQ(belassen(lauf.ersetze(q89)), Ergebnis(ergebnis::SchonKomprimiert{89}));
    }

    // The same refusal with location tags becomes a location-only replacement, the picture untouched.
    bildweg::setzeGPS(q89);
    const QByteArray vorher = liesDatei(q89);
    EXPECT_EQ(belassen(lauf.ersetze(q89, false)), Ergebnis(ergebnis::SchonKomprimiert{89}));
    const Ersetzung r = lauf.ersetze(q89);
    ASSERT_TRUE(std::holds_alternative<ersetzung::OrtEntfernt>(r));
    EXPECT_EQ(liesDatei(std::get<ersetzung::OrtEntfernt>(r).imPapierkorb), vorher);
    EXPECT_EQ(bildweg::gpsTags(q89), QStringList());
    EXPECT_TRUE(fuehreAus("exiftool", {"-s3", "-Copyright", pfadText(q89)}).contains("Tarnivelle Test"));
    EXPECT_TRUE(istErgebnis(q89));
    EXPECT_EQ(JPEG::schaetzeQualitaet(liesDatei(q89)), 89);
    lauf.nichtsZurueck(bilder);
}

TEST(Ersetze, NichtKleinerWirdMitOrtZuNurOrt) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    // Noise, already through both PNG encoders: a second pass wins nothing.
    std::filesystem::create_directories(bilder / "vorab");
    fuehreAus("vips", {"gaussnoise", pfadText(bilder / "r.v"), "400", "300", "--sigma", "60"});
    fuehreAus("vips", {"cast", pfadText(bilder / "r.v"), pfadText(bilder / "roh.png"), "uchar"});
    const Pfad png = bilder / "rauschen.png";
    std::filesystem::rename(PNG::kandidat(bilder / "roh.png", bilder / "vorab", false), png);
    ASSERT_GE(std::filesystem::file_size(png), 50000u);
    const std::int64_t vorher = static_cast<std::int64_t>(std::filesystem::file_size(png));
    const Ergebnis e = belassen(lauf.ersetze(png));
    EXPECT_TRUE(e == Ergebnis(ergebnis::NichtKleiner{vorher}) ||
                std::holds_alternative<ergebnis::KaumKleiner>(e))
        << e.index();

    bildweg::setzeGPS(png);
    ASSERT_FALSE(bildweg::gpsTags(png).isEmpty());
    EXPECT_TRUE(std::holds_alternative<ersetzung::OrtEntfernt>(lauf.ersetze(png)));
    EXPECT_EQ(bildweg::gpsTags(png), QStringList());
    lauf.nichtsZurueck(bilder);
}

TEST(Ersetze, VollGrossAb90UndHalbiertMitDeckel) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    const Pfad q95 = bildweg::fotoJPEG(bilder / "q95.jpg", 1600, 1200, 95);
    const Ersetzung r = lauf.ersetze(q95);
    ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(r));
    EXPECT_EQ(bildweg::masse(q95), std::make_pair(1600, 1200));

    // A Retina JPEG at quality 89 is halved instead of being left alone.
    const Pfad retina = bildweg::fotoJPEG(bilder / "retina.jpg", 1601, 1200, 89);
    fuehreAus("exiftool", {"-q", "-overwrite_original", "-XResolution=144", "-YResolution=144",
                           "-ResolutionUnit=inches", "-JFIF:XResolution=144", "-JFIF:YResolution=144",
                           "-JFIF:ResolutionUnit=inches", pfadText(retina)});
    const Ersetzung h = lauf.ersetze(retina, true, true);
    ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(h)) << belassen(h).index();
    EXPECT_EQ(bildweg::masse(retina), std::make_pair(800, 600));
    lauf.nichtsZurueck(bilder);
}

// A transparent WebP that no way fits stays as it was with the memory reason, and nothing lies at either
// new name; once memory is there, its one decode names the result and fills it: a PNG under ".png".
TEST(Ersetze, UmwandlungOhneSpeicherBehaeltIhrenGrundUndMitSpeicherIhrenNamen) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    const Pfad webp = bildweg::webp(bilder / "klar.webp", 640, 480, true);
    const QByteArray original = liesDatei(webp);
    qputenv(Speicherbudget::vorgabeVariable, "1");
    const Ersetzung knapp = lauf.ersetze(webp, false, false, std::nullopt, false);
    qunsetenv(Speicherbudget::vorgabeVariable);
    EXPECT_EQ(belassen(knapp), Ergebnis(ergebnis::Unveraendert{Bildinfo::speicherGrund}));
    EXPECT_EQ(liesDatei(webp), original);
    EXPECT_FALSE(std::filesystem::exists(bilder / "klar.png"));
    EXPECT_FALSE(std::filesystem::exists(bilder / "klar.jpg"));

    const Ersetzung r = lauf.ersetze(webp, false, false, std::nullopt, false);
    ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(r)) << r.index();
    EXPECT_EQ(std::get<ersetzung::Ersetzt>(r).ergebnis, bilder / "klar.png");
    EXPECT_FALSE(std::filesystem::exists(bilder / "klar.jpg"));
    const auto png = Bildinfo::lies(bilder / "klar.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->lader, QStringLiteral("png"));
    EXPECT_TRUE(png->alpha);
    lauf.nichtsZurueck(bilder);
}

TEST(Ersetze, UmwandlungenMitRichtigerEndung) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    const struct {
        Pfad datei;
        const char* ziel;
        bool heic;
    } faelle[] = {
        {bildweg::heif(bilder / "foto.heic", 320, 240), "foto.jpg", true},
        {bildweg::webp(bilder / "klar.webp", 320, 240, true), "klar.png", false},
        {bildweg::webp(bilder / "voll.webp", 320, 240, false), "voll.jpg", false},
        {bildweg::heif(bilder / "bild.avif", 320, 240), "bild.jpg", false},
        {bildweg::heif(bilder / "durch.avif", 320, 240, true), "durch.png", false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.ziel);
        const QByteArray original = liesDatei(f.datei);
        const Pfad ziel = bilder / f.ziel;
        const Ersetzung r = lauf.ersetze(f.datei, true, false, std::nullopt, f.heic);
        ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(r)) << f.datei;
        const auto& e = std::get<ersetzung::Ersetzt>(r);
        EXPECT_EQ(e.ergebnis, ziel);
        EXPECT_FALSE(std::filesystem::exists(f.datei));
        EXPECT_EQ(liesDatei(e.imPapierkorb), original);
        EXPECT_EQ(e.nachher, static_cast<std::int64_t>(std::filesystem::file_size(ziel)));
        EXPECT_EQ(bildweg::masse(ziel), std::make_pair(320, 240)) << f.ziel;
        EXPECT_TRUE(istErgebnis(ziel));
        EXPECT_EQ(Bildinfo::lies(ziel)->alpha, QString(f.ziel).endsWith(".png"));
    }
    lauf.nichtsZurueck(bilder);
}

TEST(Ersetze, HdrAvifBleibtMitOrt) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    const Ergebnis bleibt = ergebnis::Unveraendert{QStringLiteral("AVIF mit HDR bleibt AVIF")};
    for (const bool pq : {true, false}) {
        const Pfad avif = bildweg::hdrAvif(bilder / (pq ? "pq.avif" : "hlg.avif"), 64, 48, pq);
        ASSERT_TRUE(Bildinfo::lies(avif)->hdr);
        bildweg::setzeGPS(avif);
        const QByteArray vorher = liesDatei(avif);
        // WebP and AVIF never take the location-only road.
        EXPECT_EQ(belassen(lauf.ersetze(avif)), bleibt);
        EXPECT_EQ(liesDatei(avif), vorher);
    }
    lauf.nichtsZurueck(bilder);
}

TEST(Ersetze, HeicOhneUmwandlungBleibt) {
    Lauf lauf;
    const Pfad heic = bildweg::heif(lauf.ordner / "bilder" / "foto.heic", 320, 240);
    EXPECT_EQ(belassen(lauf.ersetze(heic)),
              Ergebnis(ergebnis::Unveraendert{QStringLiteral("HEIC bleibt HEIC")}));
    lauf.nichtsZurueck(lauf.ordner / "bilder");
}

TEST(Ersetze, UmgewandeltOhneOrtUndAufrecht) {
    Lauf lauf;
    // A HEIC with GPS whose EXIF asks for a quarter turn: the JPEG carries neither the position nor an
    // orientation that would turn the already upright pixels again.
    const Pfad heic = bildweg::heif(lauf.ordner / "bilder" / "quer.heic", 320, 240);
    bildweg::setzeGPS(heic);
    fuehreAus("exiftool", {"-q", "-overwrite_original", "-Orientation#=6", pfadText(heic)});
    ASSERT_TRUE(
        std::holds_alternative<ersetzung::Ersetzt>(lauf.ersetze(heic, true, false, std::nullopt, true)));
    const Pfad jpg = lauf.ordner / "bilder" / "quer.jpg";
    EXPECT_EQ(bildweg::gpsTags(jpg), QStringList());
    EXPECT_EQ(bildweg::masse(jpg), std::make_pair(320, 240));
    const QByteArray ausrichtung =
        fuehreAus("exiftool", {"-n", "-s3", "-Orientation", pfadText(jpg)}).trimmed();
    EXPECT_TRUE(ausrichtung.isEmpty() || ausrichtung == "1") << ausrichtung.toStdString();
    lauf.nichtsZurueck(lauf.ordner / "bilder");
}

// A HEIC whose boxes hold together but whose picture does not decode here: converting it fails, yet its
// location goes as from any HEIC that stays one, in place, and everything else stays as it was.
TEST(Ersetze, HeicOhneLesbaresBildVerliertDenOrtTrotzdem) {
    Lauf lauf;
    const Pfad heic = bildweg::kameraHeic(lauf.ordner / "bilder" / "foto.heic", 128, 96, 1);
    QByteArray d = liesDatei(heic);
    // Its picture item named as a codec no decoder here takes (VVC): every box as it was.
    const Fundstelle meta = finde(d, {"meta"});
    ASSERT_GT(meta.groesse, 0);
    for (qsizetype i = d.indexOf("hvc1", meta.ort); i >= 0 && i < meta.ort + meta.groesse;
         i = d.indexOf("hvc1", i))
        d.replace(i, 4, "vvc1");
    QFile f(pfadText(heic));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(d);
    f.close();
    ASSERT_FALSE(Bildinfo::dekodiere(d));
    ASSERT_NE(bildweg::gpsTags(heic), QStringList());

    ASSERT_TRUE(
        std::holds_alternative<ersetzung::OrtEntfernt>(lauf.ersetze(heic, true, false, std::nullopt, true)));
    const QByteArray nachher = liesDatei(heic);
    EXPECT_EQ(bildweg::gpsTags(heic), QStringList());
    EXPECT_EQ(nachher.size(), d.size());
    // Edited in place: the boxes as they were, only the position's bytes cleared.
    EXPECT_EQ(nachher.left(nachher.indexOf("mdat")), d.left(d.indexOf("mdat")));
    EXPECT_FALSE(std::filesystem::exists(lauf.ordner / "bilder" / "foto.jpg"));

    // Without a position to take out, the picture's own error stands.
    const Pfad ohne = lauf.ordner.schreibe("bilder/ohne.heic", nachher);
    EXPECT_EQ(metadatenFehler([&] { lauf.ersetze(ohne, true, false, std::nullopt, true); }),
              QStringLiteral("Metadaten-Nachzug fehlgeschlagen: Bild nicht lesbar"));
    EXPECT_EQ(liesDatei(ohne), nachher);
}

// An iPhone 15's HEIC of iOS 18 (a grid picture, its gain map an auxiliary image beside a `tmap` derived
// image, its EXIF described for both) becomes a JPEG of the same picture that keeps the gain map.
TEST(Ersetze, TmapHeicWirdJPEGMitGainMap) {
    Lauf lauf;
    const Pfad heic = lauf.ordner.pfad() / "bilder" / "tmap.heic";
    std::filesystem::create_directories(heic.parent_path());
    std::filesystem::copy_file(mitgeliefert("tmap-iphone.heic"), heic);
    std::filesystem::permissions(heic, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    bildweg::setzeGPS(heic);
    ASSERT_TRUE(JPEG::gainMaps(liesDatei(heic)).vorhanden());
    const Bildinfo::Bild vorher = Bildinfo::dekodiere(heic);
    ASSERT_TRUE(vorher);

    ASSERT_TRUE(
        std::holds_alternative<ersetzung::Ersetzt>(lauf.ersetze(heic, true, false, std::nullopt, true)));
    const Pfad jpg = lauf.ordner.pfad() / "bilder" / "tmap.jpg";
    const Bildinfo::Bild nachher = Bildinfo::dekodiere(jpg);
    ASSERT_TRUE(nachher);
    EXPECT_EQ(std::make_pair(Bildinfo::breite(nachher.get()), Bildinfo::hoehe(nachher.get())),
              std::make_pair(Bildinfo::breite(vorher.get()), Bildinfo::hoehe(vorher.get())));
    EXPECT_TRUE(JPEG::gainMaps(liesDatei(jpg)).vorhanden());
    EXPECT_EQ(bildweg::gpsTags(jpg), QStringList());
}

TEST(Ersetze, VorhandenesZielWirdNichtAngefasst) {
    Lauf lauf;
    const Pfad heic = bildweg::heif(lauf.ordner / "bilder" / "foto.heic", 320, 240);
    const Pfad jpg = lauf.ordner.schreibe("bilder/foto.jpg", "schon da");
    const QByteArray vorher = liesDatei(heic);
    try {
        lauf.ersetze(heic, true, false, std::nullopt, true);
        ADD_FAILURE() << "kein Fehler";
    } catch (const ZorvikFehler& f) {
        EXPECT_EQ(f, ZorvikFehler(ZorvikFehler::ZielExistiert{jpg}));
    }
    EXPECT_EQ(liesDatei(jpg), "schon da");
    EXPECT_EQ(liesDatei(heic), vorher);
    EXPECT_TRUE(lauf.journal.alle().empty());
    EXPECT_EQ(bildweg::inhalt(lauf.ordner / "korb"), QStringList());
    lauf.nichtsZurueck(lauf.ordner / "bilder");
}

TEST(Ersetze, MehrereBilderVorJederGroessenpruefung) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    const Pfad apng = bildweg::apng(bilder / "zwei.png");
    fuehreAus("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=2", "-frames:v", "2",
                         "-loop", "0", "-c:v", "libwebp_anim", pfadText(bilder / "zwei.webp")});
    // An AVIF animation shows libheif one still beside its track: converting that would drop the rest.
    const Pfad folge = heute::avifFolge(bilder / "folge.avif", 4);
    const Ergebnis mehrere = ergebnis::Unveraendert{QStringLiteral("Datei mit mehreren Bildern")};
    Kodierer::ZeitlimitBindung sofort(0s);
    EXPECT_EQ(belassen(lauf.ersetze(apng)), mehrere);
    EXPECT_EQ(belassen(lauf.ersetze(bilder / "zwei.webp")), mehrere);
    EXPECT_EQ(belassen(lauf.ersetze(folge)), mehrere);
    lauf.nichtsZurueck(bilder);
}

TEST(Ersetze, ZeitueberschreitungLaesstNichtsZurueck) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    const Pfad png = bildweg::bildschirmPNG(bilder / "gross.png", 2880, 1800, 144);
    const QByteArray vorher = liesDatei(png);
    Kodierer::ZeitlimitBindung sofort(0s);
    EXPECT_EQ(metadatenFehler([&] { lauf.ersetze(png); }),
              "pngquant endete mit Exit-Code 9: nach 0.0 seconds abgebrochen");
    EXPECT_EQ(liesDatei(png), vorher);
    EXPECT_TRUE(lauf.journal.alle().empty());
    lauf.nichtsZurueck(bilder);
}

TEST(Ersetze, KaputteEingabenLassenDasOriginal) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    const QByteArray jpeg = liesDatei(bildweg::fotoJPEG(bilder / "ganz.jpg", 1200, 900, 95));
    const QByteArray png = liesDatei(bildweg::bildschirmPNG(bilder / "ganz.png", 1440, 900));
    const QByteArray heic = liesDatei(bildweg::heif(bilder / "ganz.heic", 640, 480));
    const QByteArray avif = liesDatei(heute::avifBild(bilder / "ganz.avif"));
    const QByteArray gif = liesDatei(heute::gif(bilder / "ganz.gif"));
    const QByteArray film = liesDatei(heute::nurTon(bilder / "ganz.mp4"));
    const Ergebnis falscheEndung =
        ergebnis::Unveraendert{QStringLiteral("Dateiendung passt nicht zum Inhalt")};
    const QString nichtLesbar = QStringLiteral("Metadaten-Nachzug fehlgeschlagen: Bild nicht lesbar");

    const struct {
        const char* name;
        QByteArray inhalt;
        bool heicZuJPG;
        std::variant<Ergebnis, QString> erwartet;
    } faelle[] = {
        {"halb.jpg", jpeg.left(jpeg.size() * 2 / 3), false, nichtLesbar},
        {"halb.png", png.left(png.size() * 2 / 3), false, nichtLesbar},
        {"kaputt.heic", heic.left(heic.size() / 2), true, nichtLesbar},
        // Refused by its decoder, a file goes no further, even where it would be left as it is.
        {"halb2.heic", heic.left(heic.size() / 2), false, nichtLesbar},
        // A picture under another format's extension is named as such.
        {"png-als.jpg", png, false,
         Ergebnis(ergebnis::Unveraendert{QStringLiteral("Dateiendung passt nicht zum Inhalt")})},
        {"jpeg-als.png", jpeg, false,
         Ergebnis(ergebnis::Unveraendert{QStringLiteral("Dateiendung passt nicht zum Inhalt")})},
        // Formats the road does not take, and the two of the HEIF container, are told apart too.
        {"gif-als.png", gif, false, falscheEndung},
        {"avif-als.heic", avif, true, falscheEndung},
        {"heic-als.avif", heic, false, falscheEndung},
        {"film-als.jpg", film, false, falscheEndung},
        {"leer.png", {}, false, Ergebnis(ergebnis::ZuKlein{0})}, // below the floor, read or not
        {"leer.webp", {}, false, nichtLesbar},
    };
    for (const auto& f : faelle) {
        const Pfad datei = lauf.ordner.schreibe(std::string("bilder/kaputt/") + f.name, f.inhalt);
        if (const auto* text = std::get_if<QString>(&f.erwartet))
            EXPECT_EQ(metadatenFehler([&] { lauf.ersetze(datei, true, false, std::nullopt, f.heicZuJPG); }),
                      *text)
                << f.name;
        else
            EXPECT_EQ(belassen(lauf.ersetze(datei, true, false, std::nullopt, f.heicZuJPG)),
                      std::get<Ergebnis>(f.erwartet))
                << f.name;
        EXPECT_EQ(liesDatei(datei), f.inhalt) << f.name;
    }

    // A 1×1 image is too small to re-encode, and converts like any other.
    fuehreAus("vips", {"black", pfadText(bilder / "eins.png"), "1", "1", "--bands", "3"});
    EXPECT_EQ(belassen(lauf.ersetze(bilder / "eins.png")),
              Ergebnis(ergebnis::ZuKlein{std::int64_t(std::filesystem::file_size(bilder / "eins.png"))}));
    fuehreAus("vips", {"black", pfadText(bilder / "eins.webp"), "1", "1", "--bands", "3"});
    EXPECT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(lauf.ersetze(bilder / "eins.webp")));
    EXPECT_EQ(bildweg::masse(bilder / "eins.jpg"), std::make_pair(1, 1));

    try {
        lauf.ersetze(bilder / "fehlt.png");
        ADD_FAILURE() << "kein Fehler";
    } catch (const std::system_error& f) {
        EXPECT_EQ(f.code(), std::errc::no_such_file_or_directory);
    }
    lauf.nichtsZurueck(bilder);
    lauf.nichtsZurueck(bilder / "kaputt");
}

// A motion photo whose film is not where its XMP says (cut off, or pointing into the picture) is left as it
// is with that reason, location removal included: a new picture would claim a film it cannot carry. Its
// reason says that its position stays.
TEST(Ersetze, BewegtfotoOhneSeinenFilmBleibt) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    bildweg::setzeGPS(bedeutung::bewegtfoto(bilder / "ganz.jpg", 95));
    const QByteArray mitOrt = liesDatei(bilder / "ganz.jpg");
    for (const auto& [name, inhalt] :
         {std::pair<const char*, QByteArray>{"abgeschnitten.jpg", mitOrt.left(mitOrt.size() - 4000)},
          {"verschoben.jpg", mitOrt + QByteArray(100, '\0')}}) {
        const Pfad datei = lauf.ordner.schreibe(std::string("bilder/") + name, inhalt);
        EXPECT_EQ(belassen(lauf.ersetze(datei)),
                  Ergebnis(ergebnis::Unveraendert{QString::fromUtf8(Grund::filmFehltOrtBleibt)}))
            << name;
        EXPECT_EQ(liesDatei(datei), inhalt) << name;
    }
}

// A motion photo's film loses its position with the picture's, keeping its size so the XMP still finds it;
// with location removal off it stays as it was. A film whose header cannot be read through leaves the file.
TEST(Ersetze, BewegtfotoFilmOhneOrt) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    for (const bool position : {true, false}) {
        SCOPED_TRACE(position ? "ohne Ort" : "mit Ort");
        QByteArray film;
        const Pfad datei = bedeutung::bewegtfoto(bilder / (position ? "ohne-ort.jpg" : "mit-ort.jpg"), 95,
                                                 &film, bedeutung::Filmort::loci);
        ASSERT_EQ(ortImFilm(film), std::vector<QString>{QStringLiteral("udta/loci")});
        ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(lauf.ersetze(datei, position)));
        for (const bool verzeichnis : {false, true}) {
            const QByteArray neu = bedeutung::filmNachXmp(datei, verzeichnis);
            if (position) {
                EXPECT_EQ(neu.size(), film.size());
                EXPECT_EQ(ortImFilm(neu), std::vector<QString>{});
            } else {
                EXPECT_TRUE(neu == film);
            }
        }
    }

    // The location box claims more than its parent holds: the eraser stops short of it.
    QByteArray kaputt =
        liesDatei(bedeutung::bewegtfoto(bilder / "ganz.jpg", 95, nullptr, bedeutung::Filmort::loci));
    const qsizetype loci = kaputt.lastIndexOf("loci");
    ASSERT_GT(loci, 4);
    kaputt.replace(loci - 4, 4, QByteArray("\x00\x10\x00\x00", 4));
    const Pfad datei = lauf.ordner.schreibe("bilder/kaputt.jpg", kaputt);
    EXPECT_EQ(metadatenFehler([&] { lauf.ersetze(datei); }),
              QStringLiteral("Metadaten-Nachzug fehlgeschlagen: Film des Bewegtfotos nicht lesbar"));
    EXPECT_EQ(liesDatei(datei), kaputt);
}

// A phone's HDR motion photo with its location shrinks and loses the location, keeping its gain map and its
// film: they follow the new picture in the directory's order, each where the XMP's lengths and the MPF
// index say.
TEST(Ersetze, HdrBewegtfotoBehaeltGainMapUndFilm) {
    Lauf lauf;
    QByteArray film;
    QByteArray karte;
    const Pfad datei = bedeutung::hdrBewegtfoto(lauf.ordner / "bilder" / "pxl.jpg", &film, &karte);
    const QByteArray vorher = liesDatei(datei);
    ASSERT_FALSE(bildweg::gpsTags(datei).isEmpty());
    ASSERT_TRUE(JPEG::hatGainMap(vorher));
    ASSERT_EQ(bedeutung::filmNachXmp(datei, true), karte + film);

    const Ersetzung r = lauf.ersetze(datei);
    ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(r)) << belassen(r).index();
    const QByteArray nachher = liesDatei(datei);
    EXPECT_LT(nachher.size(), vorher.size());
    EXPECT_TRUE(JPEG::gainMapErhalten(vorher, datei));
    EXPECT_TRUE(bedeutung::filmNachXmp(datei, false) == film);
    EXPECT_TRUE(bedeutung::filmNachXmp(datei, true) == karte + film);
    EXPECT_EQ(bildweg::gpsTags(datei), QStringList());
}

// A phone's HEIC motion photo loses its location and keeps its film, in its film box when it stays a HEIC;
// turned into a JPEG it carries the film behind the new picture, found by both kinds of XMP. The film box
// says where the film is, also where the XMP's lengths lead to no film; the film loses its location too.
TEST(Ersetze, HeicBewegtfotoWirdJPEGMitFilm) {
    for (const bool xmpStimmt : {true, false}) {
        SCOPED_TRACE(xmpStimmt ? "XMP stimmt" : "XMP zählt den Kistenkopf mit");
        Lauf lauf;
        QByteArray film;
        const Pfad heic = bedeutung::heicBewegtfoto(lauf.ordner / "bilder" / "pxl.heic", &film,
                                                    bedeutung::Filmort::loci, xmpStimmt);
        ASSERT_FALSE(bildweg::gpsTags(heic).isEmpty());
        ASSERT_EQ(bedeutung::filmNachXmp(heic, false) == film, xmpStimmt);
        // The film as it should come out: its location box a free box of zeros.
        QByteArray ohneOrt = film;
        const Fundstelle loci = finde(film, {"moov", "udta", "loci"});
        ASSERT_GT(loci.groesse, 8);
        ohneOrt.replace(loci.ort + 4, loci.groesse - 4, "free" + QByteArray(loci.groesse - 8, '\0'));
        const Pfad bleibt = lauf.ordner / "bilder" / "bleibt.heic";
        std::filesystem::copy_file(heic, bleibt);
        const QByteArray vorher = liesDatei(bleibt);

        const Ersetzung nurOrtErgebnis = lauf.ersetze(bleibt);
        ASSERT_TRUE(std::holds_alternative<ersetzung::OrtEntfernt>(nurOrtErgebnis))
            << belassen(nurOrtErgebnis).index();
        const QByteArray nurOrt = liesDatei(bleibt);
        EXPECT_EQ(nurOrt.size(), vorher.size());
        EXPECT_TRUE(nurOrt.endsWith("mpvd" + ohneOrt));
        EXPECT_EQ(bildweg::gpsTags(bleibt), QStringList());
        EXPECT_EQ(bildweg::masse(bleibt), std::make_pair(1600, 1200));

        const Ersetzung r = lauf.ersetze(heic, true, false, std::nullopt, true);
        ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(r)) << belassen(r).index();
        const Pfad jpg = lauf.ordner / "bilder" / "pxl.jpg";
        ASSERT_TRUE(std::filesystem::exists(jpg));
        EXPECT_EQ(bildweg::masse(jpg), std::make_pair(1600, 1200));
        EXPECT_TRUE(bedeutung::filmNachXmp(jpg, false) == ohneOrt);
        EXPECT_TRUE(bedeutung::filmNachXmp(jpg, true) == ohneOrt);
        // The directory describes the JPEG: its picture, then the film right behind it.
        const auto werte = [&](const char* tag) {
            return fuehreAus("exiftool",
                             {"-n", "-a", "-s3", QStringLiteral("-XMP-Container:") + tag, pfadText(jpg)})
                .trimmed();
        };
        EXPECT_EQ(werte("DirectoryItemMime"), "image/jpeg\nvideo/mp4");
        EXPECT_EQ(werte("DirectoryItemPadding"), "0");
        EXPECT_EQ(bildweg::gpsTags(jpg), QStringList());
    }
}

// The original is read once at the start; a change after that read, while the encoders run, must still
// stop the swap and leave the changed file as it is.
TEST(Ersetze, AenderungNachDemLesenStopptDenTausch) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    const struct {
        Pfad datei;
        bool neueDatei; // false: new bytes written into it; true: a new file of the same size and time
    } faelle[] = {
        {bildweg::bildschirmPNG(bilder / "neu-beschrieben.png", 1440, 900), false},
        {bildweg::fotoJPEG(bilder / "ausgetauscht.jpg", 1200, 900, 95), true},
    };
    for (const auto& f : faelle) {
        const QByteArray vorher = liesDatei(f.datei);
        QByteArray anders = vorher;
        anders[anders.size() / 2] = static_cast<char>(anders[anders.size() / 2] ^ 0x5A);
        const auto aendere = [&] {
            if (!f.neueDatei) {
                lauf.ordner.schreibe(std::filesystem::relative(f.datei, lauf.ordner.pfad()).string(),
                                     anders + "dazu");
                return;
            }
            const Pfad neu = bilder / "neu.tmp";
            lauf.ordner.schreibe(std::filesystem::relative(neu, lauf.ordner.pfad()).string(), anders);
            std::filesystem::last_write_time(neu, std::filesystem::last_write_time(f.datei));
            std::filesystem::rename(neu, f.datei);
        };
        const QByteArray erwartet = f.neueDatei ? anders : anders + "dazu";
        try {
            zorvik::ersetze(f.datei, true, false, std::nullopt, false, QUuid::createUuid(), lauf.korb,
                            lauf.journal, aendere);
            ADD_FAILURE() << f.datei << ": kein Fehler";
        } catch (const ZorvikFehler& fehler) {
            EXPECT_TRUE(std::holds_alternative<ZorvikFehler::DateiGeaendert>(fehler.fall()))
                << fehler.text().toStdString();
        }
        EXPECT_EQ(liesDatei(f.datei), erwartet) << f.datei;
        EXPECT_EQ(bildweg::inhalt(lauf.ordner / "korb"), QStringList()) << f.datei;
    }
    EXPECT_TRUE(lauf.journal.alle().empty());
    lauf.nichtsZurueck(bilder);
}

TEST(Ersetze, GrossbuchstabenEndungBleibt) {
    Lauf lauf;
    const Pfad png = bildweg::bildschirmPNG(lauf.ordner / "bilder" / "BILD.PNG", 1440, 900);
    EXPECT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(lauf.ersetze(png)));
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_EQ(bildweg::masse(png), std::make_pair(1440, 900));
}

TEST(Ersetze, GrenzeDerLaengstenKante) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    const Pfad genau = bildweg::fotoJPEG(bilder / "genau.jpg", 1000, 667, 95);
    EXPECT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(lauf.ersetze(genau, true, false, 1000)));
    EXPECT_EQ(bildweg::masse(genau), std::make_pair(1000, 667));
    const Pfad gross = bildweg::fotoJPEG(bilder / "gross.jpg", 3000, 2001, 95);
    EXPECT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(lauf.ersetze(gross, true, false, 2560)));
    EXPECT_EQ(bildweg::masse(gross), std::make_pair(2560, 1708));
}

TEST(Ersetze, DanebenStattAnStelle) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    const Pfad png = bildweg::bildschirmPNG(bilder / "s.png", 1440, 900);
    const QByteArray vorher = liesDatei(png);
    const QString zeile = kommandozeile(png, lauf.korb, lauf.journal);
    EXPECT_TRUE(zeile.startsWith("verkleinert: " + QString::number(vorher.size()) + " → "))
        << zeile.toStdString();
    EXPECT_TRUE(zeile.endsWith("), " + pfadText(bilder / "s-zorvik.png"))) << zeile.toStdString();
    EXPECT_EQ(liesDatei(png), vorher);
    EXPECT_FALSE(istErgebnis(bilder / "s-zorvik.png"));
    // The second time the target exists.
    EXPECT_EQ(metadatenFehler([&] { verkleinere(png, true); }),
              "Ziel existiert schon: " + pfadText(bilder / "s-zorvik.png"));

    const Pfad klein = bildweg::pngMitGroesse(bilder / "k.png", 1000);
    EXPECT_EQ(kommandozeile(klein, lauf.korb, lauf.journal),
              "unter 50KB (1000 Bytes), lohnt sich nicht, unverändert");
    const Pfad q89 = bildweg::fotoJPEG(bilder / "q89.jpg", 1200, 900, 89);
    EXPECT_EQ(kommandozeile(q89, lauf.korb, lauf.journal), "schon komprimiert (Qualität 89), unverändert");
    // Only the location would change: that goes through the swap, in place.
    bildweg::setzeGPS(q89);
    EXPECT_EQ(kommandozeile(q89, lauf.korb, lauf.journal), "Ort entfernt, sonst unverändert");
    EXPECT_EQ(bildweg::gpsTags(q89), QStringList());
    EXPECT_FALSE(std::filesystem::exists(bilder / "q89-zorvik.jpg"));
    lauf.ordner.schreibe("bilder/x.gif", "GIF89a");
    EXPECT_EQ(kommandozeile(bilder / "x.gif", lauf.korb, lauf.journal),
              "Format nicht unterstützt, unverändert");
    lauf.nichtsZurueck(bilder);
}

// A further MPF image the location check cannot read fails it, whatever its bytes hold: the file stays,
// untouched, with its reason. Among them the index that points 64 bytes past its image while appended
// bytes keep that place inside the file.
TEST(Ersetze, UnlesbarerTeilHaeltDieDatei) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    std::filesystem::create_directories(bilder);
    const Pfad foto = bildweg::fotoJPEG(bilder / "foto.jpg", 640, 480, 80);
    bildweg::setzeGPS(foto);
    const QByteArray primaer = liesDatei(foto);
    const Pfad zweites = bildweg::fotoJPEG(bilder / "zweites.jpg", 320, 240, 85);
    bildweg::setzeGPS(zweites);
    const QByteArray daneben = mpf::verbund(primaer, {{liesDatei(zweites), mpf::grosseVorschau}});
    const auto versetzt = [&] {
        // The entry's offset, 64 further on: it now lands inside the image's EXIF, behind its "Exif".
        QByteArray d = daneben + QByteArray(4096, '\x5A');
        const qsizetype kopf = d.indexOf(QByteArray("MPF\0", 4)) + 4;
        const qsizetype feld = kopf + 50 + 16 + 8;
        const quint32 alt = quint32(uchar(d[feld])) | quint32(uchar(d[feld + 1])) << 8 |
                            quint32(uchar(d[feld + 2])) << 16 | quint32(uchar(d[feld + 3])) << 24;
        const quint32 neu = alt + 64;
        for (int i = 0; i < 4; ++i)
            d[feld + i] = char((neu >> (8 * i)) & 0xFF);
        return d;
    }();
    const struct {
        const char* name;
        QByteArray datei;
    } faelle[] = {
        {"stumm.jpg", mpf::verbund(primaer, {{QByteArray(4000, '\x11'), mpf::mehrfachbild}})},
        {"spur.jpg",
         mpf::verbund(primaer, {{QByteArray(1000, '\x22') + QByteArray("Exif\0\0MM GPS 48.137", 19),
                                 mpf::mehrfachbild}})},
        {"daneben.jpg", versetzt},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        const Pfad d = bilder / f.name;
        QFile datei(pfadText(d));
        ASSERT_TRUE(datei.open(QIODevice::WriteOnly));
        datei.write(f.datei);
        datei.close();
        const Ersetzung r = lauf.ersetze(d);
        EXPECT_EQ(belassen(r), Ergebnis(ergebnis::Unveraendert{QString::fromUtf8(Grund::teilUngeprueft)}));
        EXPECT_EQ(liesDatei(d), f.datei);
    }
}

// An MPF photo whose markers stand behind fill bytes, in either byte order: its location goes from both
// images, and the index still leads to the second one.
TEST(Ersetze, MpfMitFuellbytesOhneOrt) {
    Lauf lauf;
    const Pfad bilder = lauf.ordner / "bilder";
    std::filesystem::create_directories(bilder);
    const auto mitFuellung = [](QByteArray d, const char* marker) {
        d.insert(d.indexOf(QByteArray(marker, 2)), QByteArray(64, '\xFF'));
        return d;
    };
    for (const bool gross : {false, true})
        for (const char* marker : {"\xFF\xDB", "\xFF\xDA"}) {
            const std::string name =
                std::string(gross ? "mm-" : "ii-") + (marker[1] == '\xDB' ? "dqt" : "sos");
            SCOPED_TRACE(name);
            const Pfad foto = bildweg::fotoJPEG(bilder / "foto.jpg", 640, 480, 80);
            bildweg::setzeGPS(foto);
            const Pfad zweites = bildweg::fotoJPEG(bilder / "zweites.jpg", 320, 240, 85);
            bildweg::setzeGPS(zweites);
            const QByteArray teil = mitFuellung(liesDatei(zweites), marker);
            const Pfad d = lauf.ordner.schreibe(
                "bilder/" + name + ".jpg",
                mpf::verbund(mitFuellung(liesDatei(foto), marker), {{teil, mpf::grosseVorschau}}, gross) +
                    QByteArray(4096, '\x5A'));
            EXPECT_TRUE(std::holds_alternative<ersetzung::OrtEntfernt>(lauf.ersetze(d)));
            const QByteArray nachher = liesDatei(d);
            const auto teile = mpf::bilder(nachher);
            ASSERT_EQ(teile.size(), 2u);
            EXPECT_TRUE(teile[1].daten.startsWith("\xFF\xD8"));
            EXPECT_EQ(mpf::bilddaten(teile[1].daten).right(1000), teil.right(1000));
            EXPECT_EQ(bildweg::gpsTags(d), QStringList());
            EXPECT_EQ(mpf::breite(teile[1].daten, bilder / "teil.jpg"), QString());
        }
}
