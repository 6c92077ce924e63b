// The real program shrinks, with its default settings, files whose meaning lies outside their pixels, handed
// over in one Open call on the bus: what each file says survives; misnamed pictures are left as they are.

#include "Bedeutungsfixtures.hpp"
#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"
#include "Uebergabe.hpp"
#include "Kodierfixtures.hpp"
#include "Sanitizerberichte.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

QString exiftool(const Pfad& datei, const QStringList& argumente) {
    return QString::fromUtf8(fuehreAus(QStringLiteral("exiftool"), argumente + QStringList{pfadText(datei)}));
}

// Every position exiftool shows, wherever the file keeps it: embedded films included.
QString positionen(const Pfad& datei) {
    QStringList zeilen;
    for (const QString& z :
         exiftool(datei, {"-ee", "-n", "-a", "-G1", "-s", "-gps:all", "-xmp:all", "-location:all"})
             .split(u'\n'))
        if (z.contains(QLatin1String("GPSLatitude")) || z.contains(QLatin1String("GPSLongitude")) ||
            z.contains(QLatin1String("GPSPosition")) || z.contains(QLatin1String("GPSCoordinates")) ||
            z.contains(QLatin1String("LocationInformation")) || z.contains(QLatin1String("City")))
            zeilen << z.simplified();
    return zeilen.join(u'\n');
}

QString kameradaten(const Pfad& datei) {
    return exiftool(datei, {"-s", "-Make", "-Model", "-ModifyDate"});
}

Pfad abgelegt(const QByteArray& film, const Pfad& ablage) {
    QFile f(pfadText(ablage));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(film);
    return ablage;
}

// The film plays: ffmpeg decodes all of it without an error, and it has its video.
void spielt(const QByteArray& film, const Pfad& ablage) {
    ASSERT_FALSE(film.isEmpty());
    abgelegt(film, ablage);
    EXPECT_FALSE(stroeme(ffprobe(ablage), "video").empty());
    EXPECT_TRUE(ffmpeg({"-xerror", "-i", pfadText(ablage), "-f", "null", "-"}));
}

int groessterUnterschied(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return 256;
    int groesster = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* za = a.constScanLine(y);
        const uchar* zb = b.constScanLine(y);
        for (int x = 0; x < 3 * a.width(); ++x)
            groesster = std::max(groesster, std::abs(int(za[x]) - int(zb[x])));
    }
    return groesster;
}

} // namespace

TEST(IslandSchreibtisch, WasDieDateiBedeutetUebersteht) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    wahl.leiste = true; // the tray icon opens the list at the end
    Testschreibtisch schreibtisch(wahl);
    const Pfad e = std::filesystem::canonical(ordner.pfad()) / "eingang";

    QByteArray film;
    QByteArray filmNurOrt;
    // Both films state where they were taken, the one as an MP4, the other as a QuickTime film.
    const Pfad bewegt = bedeutung::bewegtfoto(e / "bewegt.jpg", 95, &film, bedeutung::Filmort::loci);
    // Saved finely already: only its location goes.
    const Pfad bewegtOrt =
        bedeutung::bewegtfoto(e / "bewegt-ort.jpg", 80, &filmNurOrt, bedeutung::Filmort::xyz);
    bildweg::setzeGPS(bewegtOrt);
    const Pfad waerme = bedeutung::fotoMitFlirGps(e / "waerme.jpg");
    const Pfad kamera = bedeutung::fotoMitKaputtemEintrag(e / "kamera.jpg");
    const Pfad p3 = bedeutung::pngMitFarbbeschreibung(e / "p3.png");
    const Pfad jpegAlsPng = e / "foto.png";
    std::filesystem::rename(bildweg::fotoJPEG(e / "foto.jpg", 1600, 1200, 95), jpegAlsPng);
    const Pfad webpAlsJpg = e / "webp.jpg";
    std::filesystem::rename(bildweg::webp(e / "webp.webp", 1600, 1200, false), webpAlsJpg);
    const Pfad heicAlsJpg = e / "heic.jpg";
    std::filesystem::rename(bildweg::heif(e / "heic.heic", 1600, 1200), heicAlsJpg);

    // The fixtures say what they should.
    for (const Pfad& d : {bewegt, bewegtOrt})
        for (const bool verzeichnis : {false, true})
            ASSERT_EQ(bedeutung::filmNachXmp(d, verzeichnis), d == bewegt ? film : filmNurOrt);
    for (const QByteArray& f : {film, filmNurOrt})
        ASSERT_NE(positionen(abgelegt(f, ordner.pfad() / "film-vorher.mp4")), QString());
    ASSERT_TRUE(positionen(waerme).contains(QLatin1String("[FLIR]")));
    const QString kameraVorher = kameradaten(kamera);
    ASSERT_TRUE(kameraVorher.contains(QLatin1String("Kamerabau")) &&
                kameraVorher.contains(QLatin1String("K1 Pro")) &&
                kameraVorher.contains(QLatin1String("2024:05:06 07:08:09")))
        << kameraVorher.toStdString();
    const QImage p3Vorher = bedeutung::wieGezeigt(p3);
    const QByteArray p3Farbe =
        bedeutung::pngChunk(p3, "cICP") + bedeutung::pngChunk(p3, "cHRM") + bedeutung::pngChunk(p3, "gAMA");

    // Replaced: they change. Misnamed: skipped with their reason (the list shows it), never an error.
    const std::vector<Pfad> ersetzt{bewegt, bewegtOrt, waerme, kamera, p3};
    const std::vector<Pfad> falschBenannt{jpegAlsPng, webpAlsJpg, heicAlsJpg};
    std::map<Pfad, QByteArray> vorher;
    std::vector<Pfad> dateien;
    for (const auto& liste : {ersetzt, falschBenannt})
        for (const Pfad& d : liste) {
            vorher[d] = liesDatei(d);
            dateien.push_back(d);
        }

    Zorviklauf lauf(mitProtokoll(schreibtisch));
    // Done: every replaced file changed, and the program has been idle for two seconds since.
    ASSERT_TRUE(
        verarbeiteUeberBus(lauf, schreibtisch, QStringLiteral("bedeutung"), dateien, ersetzt, vorher));
    for (const Pfad& d : falschBenannt)
        EXPECT_TRUE(liesDatei(d) == vorher[d]) << d.filename();

    // The motion photos: re-encoded or only without location, their film follows the picture where both
    // kinds of XMP say, plays, and no longer says where it was taken.
    EXPECT_LT(liesDatei(bewegt).size(), vorher[bewegt].size());
    for (const Pfad& d : {bewegt, bewegtOrt}) {
        for (const bool verzeichnis : {false, true}) {
            SCOPED_TRACE(d.filename().string() + (verzeichnis ? " Verzeichnis" : " Abstand"));
            const QByteArray gefunden = bedeutung::filmNachXmp(d, verzeichnis);
            EXPECT_EQ(gefunden.size(), (d == bewegt ? film : filmNurOrt).size());
            spielt(gefunden, ordner.pfad() / "film.mp4");
            EXPECT_EQ(positionen(ordner.pfad() / "film.mp4"), QString());
        }
        EXPECT_EQ(positionen(d), QString()) << d.filename();
    }
    // No position left anywhere, the thermal camera's own record included.
    EXPECT_EQ(positionen(waerme), QString());
    // Make, model and date read as they did, the position gone.
    EXPECT_EQ(kameradaten(kamera), kameraVorher);
    EXPECT_EQ(positionen(kamera), QString());
    // The PNG keeps its colour description and looks as it did.
    EXPECT_TRUE(bedeutung::pngChunk(p3, "cICP") + bedeutung::pngChunk(p3, "cHRM") +
                    bedeutung::pngChunk(p3, "gAMA") ==
                p3Farbe);
    EXPECT_LE(groessterUnterschied(bedeutung::wieGezeigt(p3), p3Vorher), 2);

    // The list as the user sees it, with the reason of the misnamed files.
    listeAlsBild(schreibtisch, lauf, QStringLiteral("bedeutung-liste"));
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}
