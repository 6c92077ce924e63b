// The real program, with its default settings, gets in one Open call on the bus films whose time, views
// and maker data a re-encode must keep: old QuickTime films on several time scales whose short last frame
// the sample table or the edit list states, phone films at
// 60 and 59.94 fps whose frames come unevenly and one at 120 fps, a spatial film with a second view, a film
// with a phone's slow-motion data behind it (whole, or bound to its place in the file), and a Dolby Vision
// film over an SDR picture. Each keeps its length and frames, its trailer, or stays as it is with a reason.

#include "Heutefixtures.hpp"
#include "Kodierfixtures.hpp"
#include "Uebergabe.hpp"
#include "Videofixtures.hpp"

#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

double laenge(const Pfad& film) {
    return std::stod(ffprobe(film)["format"].value("duration", std::string("0")));
}

int bilderImFilm(const Pfad& film) {
    const auto video = stroeme(ffprobe(film, true), "video");
    return video.empty() ? 0 : std::stoi(video.front()["nb_read_frames"].get<std::string>());
}

Pfad mitAnhang(const Pfad& film, const QByteArray& anhang) {
    QFile datei(pfadText(film));
    if (!datei.open(QIODevice::Append) || datei.write(anhang) != anhang.size())
        throw std::runtime_error("kann nicht anhängen");
    return film;
}

} // namespace

TEST(IslandSchreibtisch, FilmeBehaltenZeitAnsichtenUndHerstellerdaten) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    Testschreibtisch schreibtisch(wahl);
    const Pfad e = std::filesystem::canonical(ordner.pfad()) / "eingang";
    std::filesystem::create_directories(e);
    const auto in = [&](const std::string& name) { return "eingang/" + name; };

    // Films whose length must stay within one frame (the shortest frame here lasts 0.09 s).
    const std::vector<Pfad> zeitfilme{
        filmMitKurzemSchluss(ordner, in("alt-600.mov"), "mjpeg", 600),
        filmMitKurzemSchluss(ordner, in("alt-2997.mov"), "h263", 2997),
        filmMitKurzemSchluss(ordner, in("alt-90000.mov"), "mjpeg", 90000),
        filmMitSchnittende(ordner, in("alt-schnitt-2997.mov"), "h263", 2997),
        filmMitSchnittende(ordner, in("alt-schnitt-600.mov"), "mjpeg", 600),
        filmMitKopfende(ordner, in("alt-kopf-ton-2997.mov"), 2997, true),
    };
    const Pfad zeitlupe = zeitlupenFilm(ordner, in("zeitlupe.mp4"));
    // Frames at the cap and above it: all kept, or every second.
    const Pfad sechzig = zitternderFilm(ordner, in("sechzig.mp4"), 60, 0.0005, 90);
    const Pfad ntsc = zitternderFilm(ordner, in("ntsc.mp4"), 60000.0 / 1001, 0.0005, 90);
    const Pfad schnell = zitternderFilm(ordner, in("schnell.mp4"), 120, 0, 90);
    const Pfad raum = raumFilm(ordner, in("raum.mov"), true);
    // A phone's slow-motion data behind the film: it moves along as it is. Bound to its place by an
    // absolute offset ("QDIO"), it cannot: that film stays.
    const QByteArray sef = samsungDaten("SlowMotion_Data", QByteArray::fromHex("0100000020000000e8030000"));
    const Pfad zeitlupeSef = mitAnhang(zitternderFilm(ordner, in("zeitlupe-sef.mp4"), 30, 0, 30), sef);
    const Pfad gebunden = mitAnhang(zitternderFilm(ordner, in("gebunden.mp4"), 30, 0, 30),
                                    sef + QByteArray("QDIO", 4) + QByteArray(16, '\0') +
                                        QByteArray::fromHex("14000000") + "QDIOBS");
    // Dolby Vision profile 9: an H.264 picture in BT.709 SDR under the Dolby layer, its colours untagged.
    const Pfad dolby = zitternderFilm(ordner, in("dolby9.mp4"), 30, 0, 30);
    fuegeEin(dolby, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1"}, dolbyKonfiguration(9, 2));

    // The fixtures say what they should.
    std::map<Pfad, double> dauerVorher;
    std::map<Pfad, int> bilderVorher;
    for (const Pfad& d : zeitfilme) {
        dauerVorher[d] = laenge(d);
        bilderVorher[d] = bilderImFilm(d);
    }
    for (const Pfad& d : zeitfilme)
        ASSERT_NEAR(dauerVorher[d], heute::altFilmDauer, 0.001) << d.filename();
    ASSERT_NEAR(laenge(zeitlupe), zeitlupenDauer, 0.001);
    for (const Pfad& d : {sechzig, ntsc, schnell})
        ASSERT_EQ(bilderImFilm(d), 90) << d.filename();
    ASSERT_TRUE(liesDatei(raum).contains("lhvC"));
    ASSERT_TRUE(liesDatei(zeitlupeSef).endsWith(sef));
    ASSERT_TRUE(liesDatei(dolby).contains("dvvC"));

    std::vector<Pfad> dateien = zeitfilme;
    for (const Pfad& d : {zeitlupe, sechzig, ntsc, schnell, raum, zeitlupeSef, gebunden, dolby})
        dateien.push_back(d);
    std::map<Pfad, QByteArray> vorher;
    for (const Pfad& d : dateien)
        vorher[d] = liesDatei(d);

    auto umgebung = schreibtisch.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.sitzung.debug=true"));
    rundgangGesehen(umgebung);
    Zorviklauf lauf(umgebung);
    ASSERT_TRUE(jedeDateiFertig(lauf, schreibtisch, QStringLiteral("filme"), dateien));

    // Re-encoded, every frame kept, the length within one frame.
    for (const Pfad& d : zeitfilme) {
        SCOPED_TRACE(d.filename().string() + ": " + zeile(lauf, d).toStdString());
        EXPECT_NE(liesDatei(d), vorher[d]);
        EXPECT_EQ(bilderImFilm(d), bilderVorher[d]);
        EXPECT_NEAR(laenge(d), dauerVorher[d], 0.02);
    }
    // A slow film's edit list ends it 0.026 s into its last frame; its frames (1/12 s) are the bound.
    {
        SCOPED_TRACE(zeile(lauf, zeitlupe).toStdString());
        EXPECT_NE(liesDatei(zeitlupe), vorher[zeitlupe]);
        EXPECT_EQ(bilderImFilm(zeitlupe), 7);
        EXPECT_NEAR(laenge(zeitlupe), zeitlupenDauer, 0.02);
    }

    // Uneven 60 and 59.94 fps films lose no frame; a 120 fps film every second one.
    for (const auto& [d, bilder] :
         std::vector<std::pair<Pfad, int>>{{sechzig, 90}, {ntsc, 90}, {schnell, 45}}) {
        SCOPED_TRACE(d.filename().string() + ": " + zeile(lauf, d).toStdString());
        EXPECT_NE(liesDatei(d), vorher[d]);
        EXPECT_EQ(bilderImFilm(d), bilder);
        EXPECT_NEAR(laenge(d), 90 / (d == schnell ? 120.0 : d == ntsc ? 60000.0 / 1001 : 60.0), 0.02);
    }

    // The spatial film stays whole, with its reason.
    EXPECT_EQ(liesDatei(raum), vorher[raum]);
    EXPECT_EQ(zeile(lauf, raum), QStringLiteral("Zweite Ansicht ginge verloren"));

    // The slow-motion data ends the shrunk film byte for byte; bound to its place, it keeps the film.
    {
        SCOPED_TRACE(zeile(lauf, zeitlupeSef).toStdString());
        const QByteArray nachher = liesDatei(zeitlupeSef);
        EXPECT_LT(nachher.size(), vorher[zeitlupeSef].size());
        EXPECT_TRUE(nachher.endsWith(sef));
        EXPECT_EQ(bilderImFilm(zeitlupeSef), 30);
    }
    EXPECT_EQ(liesDatei(gebunden), vorher[gebunden]);
    EXPECT_EQ(zeile(lauf, gebunden), QStringLiteral("Herstellerdaten gingen verloren"));

    // Dolby Vision over SDR is shrunk as the SDR film it is, not refused by the colour conversion.
    {
        SCOPED_TRACE(zeile(lauf, dolby).toStdString());
        EXPECT_EQ(grundImProtokoll(lauf, dolby), QString());
        EXPECT_LT(liesDatei(dolby).size(), vorher[dolby].size());
        EXPECT_EQ(bilderImFilm(dolby), 30);
    }

    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}
