// The real program, with its default settings, gets in one Open call on the bus the files today's phones,
// cameras and tools write: the newest iPhones' HEICs, an animated AVIF, a film with sound only, an action
// camera's film with GPS telemetry, pictures under another format's extension and an old QuickTime film
// whose last frame is short. Each is read for what it is: no position is left anywhere, a picture stays what
// it was with its pixels, an animation stays one, a mismatched file is left for the user to rename, and a
// re-encoded film keeps its length.

#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"
#include "Heutefixtures.hpp"
#include "Kodierfixtures.hpp"
#include "Uebergabe.hpp"

#include "Bild/Bildinfo.hpp"
#include "Bild/HeifFassung.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

// The line the list shows for the file, as the program logs it when the file is done; empty before.
// The largest difference of any sample between the two decoded pictures; 256 when they differ in size or
// one does not decode.
int groessterUnterschied(const QByteArray& a, const QByteArray& b) {
    const Bildinfo::Bild x = Bildinfo::dekodiere(a);
    const Bildinfo::Bild y = Bildinfo::dekodiere(b);
    if (!x || !y || Bildinfo::breite(x.get()) != Bildinfo::breite(y.get()) ||
        Bildinfo::hoehe(x.get()) != Bildinfo::hoehe(y.get()) ||
        vips_image_get_bands(x.get()) != vips_image_get_bands(y.get()))
        return 256;
    VipsImage* differenz = nullptr;
    double groesste = 256;
    if (vips_subtract(x.get(), y.get(), &differenz, nullptr) == 0) {
        VipsImage* betrag = nullptr;
        if (vips_abs(differenz, &betrag, nullptr) == 0) {
            vips_max(betrag, &groesste, nullptr);
            g_object_unref(betrag);
        }
        g_object_unref(differenz);
    }
    return int(groesste);
}

// The film's length in seconds, as ffprobe reads its container.
double laenge(const Pfad& film) {
    return std::stod(ffprobe(film)["format"].value("duration", std::string("0")));
}

int bilderImFilm(const Pfad& film) {
    const auto video = stroeme(ffprobe(film, true), "video");
    return video.empty() ? 0 : std::stoi(video.front()["nb_read_frames"].get<std::string>());
}

} // namespace

TEST(IslandSchreibtisch, HeutigeDateienWerdenGelesenWieSieSind) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    Testschreibtisch schreibtisch(wahl);
    const Pfad e = std::filesystem::canonical(ordner.pfad()) / "eingang";
    std::filesystem::create_directories(e);

    // An iPhone portrait of iOS 18: a dozen auxiliary images beside the picture, a position in its EXIF.
    const Pfad portrait = heute::portraitHeic(e / "portrait.heic", 12);
    // An iPhone 15's photo (brand `tmap`, a gain map as a derived image), with a position added.
    const Pfad tmap = e / "tmap.heic";
    std::filesystem::copy_file(mitgeliefert("tmap-iphone.heic"), tmap);
    // A checkout may be read-only; a user's photo is not.
    std::filesystem::permissions(tmap, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    bildweg::setzeGPS(tmap);
    const Pfad folge = heute::avifFolge(e / "folge.avif", 4);
    const Pfad ton = heute::nurTon(e / "ton.mp4");
    const Pfad gopro = heute::goproFilm(e / "gopro.mp4");
    const Pfad gifAlsPng = e / "bewegt.png";
    std::filesystem::rename(heute::gif(e / "bewegt.gif"), gifAlsPng);
    const Pfad avifAlsHeic = e / "avif.heic";
    std::filesystem::rename(heute::avifBild(e / "avif.avif"), avifAlsHeic);
    const Pfad alt = heute::altFilm(e / "alt.mov");

    // The fixtures say what they should.
    for (const Pfad& d : {portrait, tmap, ton, gopro})
        ASSERT_NE(ortsangaben(d), QString()) << d.filename();
    ASSERT_TRUE(liesDatei(gopro).contains("gpmd"));
    ASSERT_EQ(bilderImFilm(folge), 4);
    ASSERT_TRUE(stroeme(ffprobe(ton), "video").empty());
    ASSERT_EQ(liesDatei(avifAlsHeic).mid(8, 4), "avif");
    ASSERT_TRUE(liesDatei(gifAlsPng).startsWith("GIF8"));
    ASSERT_NEAR(laenge(alt), heute::altFilmDauer, 0.001);

    const std::vector<Pfad> dateien{portrait, tmap, folge, ton, gopro, gifAlsPng, avifAlsHeic, alt};
    std::map<Pfad, QByteArray> vorher;
    for (const Pfad& d : dateien)
        vorher[d] = liesDatei(d);

    auto umgebung = schreibtisch.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.sitzung.debug=true"));
    rundgangGesehen(umgebung);
    Zorviklauf lauf(umgebung);
    // Done: every file has its line, and the program has been idle for two seconds since.
    ASSERT_TRUE(jedeDateiFertig(lauf, schreibtisch, QStringLiteral("heute"), dateien));

    // The start log names the HEIF library the program reads with.
    EXPECT_TRUE(lauf.ausgabe().contains(QStringLiteral("libheif ") + Bildinfo::heifFassung()))
        << lauf.ausgabe().left(3000).toStdString();

    // Nothing failed.
    for (const Pfad& d : dateien) {
        SCOPED_TRACE(d.filename().string() + ": " + zeile(lauf, d).toStdString());
        EXPECT_EQ(grundImProtokoll(lauf, d), QString());
    }

    // No position left in any file that held one.
    for (const Pfad& d : {portrait, tmap, ton, gopro}) {
        SCOPED_TRACE(d.filename().string() + ": " + zeile(lauf, d).toStdString());
        EXPECT_NE(liesDatei(d), vorher[d]);
        EXPECT_EQ(ortsangaben(d), QString());
    }

    // The HEICs are still HEICs under their brand, with the same pixels.
    for (const Pfad& d : {portrait, tmap}) {
        SCOPED_TRACE(d.filename().string() + ": " + zeile(lauf, d).toStdString());
        const QByteArray nachher = liesDatei(d);
        EXPECT_EQ(nachher.mid(8, 4), "heic");
        EXPECT_EQ(nachher.size(), vorher[d].size());
        EXPECT_EQ(groessterUnterschied(nachher, vorher[d]), 0);
    }

    // The animation stays one, untouched, with its reason.
    EXPECT_EQ(liesDatei(folge), vorher[folge]);
    EXPECT_EQ(bilderImFilm(folge), 4);
    EXPECT_EQ(zeile(lauf, folge), QStringLiteral("Datei mit mehreren Bildern"));

    // The film without a picture: its sound as it was, its position gone, and the line says both.
    EXPECT_EQ(zeile(lauf, ton), QString::fromUtf8("Ort entfernt, sonst unverändert · Keine Videospur"));
    EXPECT_TRUE(stroeme(ffprobe(ton), "video").empty());
    ASSERT_EQ(stroeme(ffprobe(ton), "audio").size(), 1u);
    EXPECT_NEAR(laenge(ton), 1.0, 0.05);
    EXPECT_TRUE(ffmpeg({"-xerror", "-i", pfadText(ton), "-f", "null", "-"}));

    // The action camera's film keeps its telemetry track, without the fixes.
    EXPECT_TRUE(liesDatei(gopro).contains("gpmd"));
    EXPECT_TRUE(ffmpeg({"-xerror", "-i", pfadText(gopro), "-map", "0:v", "-map", "0:a", "-f", "null", "-"}));

    // Pictures under another format's extension: left for the user to rename.
    for (const Pfad& d : {gifAlsPng, avifAlsHeic}) {
        SCOPED_TRACE(d.filename().string());
        EXPECT_EQ(liesDatei(d), vorher[d]);
        EXPECT_EQ(zeile(lauf, d), QStringLiteral("Dateiendung passt nicht zum Inhalt"));
    }

    // The old film, re-encoded, keeps its length: its short last frame neither grows to a frame step nor
    // shrinks to a tick.
    EXPECT_NE(liesDatei(alt), vorher[alt]) << zeile(lauf, alt).toStdString();
    EXPECT_EQ(bilderImFilm(alt), 18);
    EXPECT_NEAR(laenge(alt), heute::altFilmDauer, 0.02) << zeile(lauf, alt).toStdString();

    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}
