/*
 * Builds small films with ffmpeg, patches some at box level, and checks how their dynamic range is
 * classified and how conversions are judged. A format description read from a film feeds the
 * classification of transfer, matrix and Dolby Vision; the result for a source film is then
 * handed, with source and converted film, to the check that accepts or refuses the conversion.
 * Other tests cover log markers, refused files and the picture comparison. Each test that needs
 * files owns its folder, so names must be unique only within one test.
 */
#include "Video/Dynamik.hpp"
#include "Video/Video.hpp"

#include "Testordner.hpp"
#include "Videofixtures.hpp"
#include "Wildfixtures.hpp"

#include <QFile>

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;
using Video::Dynamik;

namespace {

// Leads to the HEVC sample entry, so it fits only films tagged hvc1. The last element names the
// entry itself, which receives the Dolby box or the new name.
const std::vector<std::string> eintragHvc1{"moov", "trak", "mdia", "minf", "stbl", "stsd", "hvc1"};

// The order matters: tonemap works on linear light, so the transfer is undone first, and
// floating-point RGB keeps values above nominal white until they are compressed. Only then come
// the BT.709 curve, matrix and limited range in 8 bits.
const QString tonabbildung =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
const QStringList tags709{"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"};

// copy_file throws when the target exists, so a name can be used only once per folder.
Pfad kopie(const Testordner& ordner, const Pfad& quelle, const std::string& name) {
    std::filesystem::copy_file(quelle, ordner / name);
    return ordner / name;
}

// Turns a plain HEVC film into one that declares Dolby Vision, leaving the source usable for other
// cases. The configuration goes in before the renaming, because the path still looks for hvc1 and
// would find nothing afterwards.
Pfad dolbyKopie(const Testordner& ordner, const Pfad& quelle, const std::string& name, int profil,
                int kompatibel, bool alsDvh1) {
    const Pfad p = kopie(ordner, quelle, name);
    fuegeEin(p, eintragHvc1, dolbyKonfiguration(profil, kompatibel));
    if (alsDvh1)
        benenneUm(p, eintragHvc1, "dvh1");
    return p;
}

// Throws when there is no video track, so a broken fixture ends the test with the file's name
// instead of dereferencing an empty optional.
Video::Formatbeschreibung format(const Pfad& p) {
    const auto f = Video::videoformat(p);
    if (!f)
        throw std::runtime_error("keine Videospur in " + p.native());
    return *f;
}

} // namespace

TEST(Dynamik, HlgPqDolbyVisionUndSdrAuseinander) {
    Testordner ordner;
    const Pfad sdr = sdrFilm(ordner, "sdr.mp4", mitTon());
    const Pfad hlg = hdrFilm(ordner, "hlg.mp4", "arib-std-b67");
    const Pfad pq = hdrFilm(ordner, "pq.mp4", "smpte2084");
    // No colour options are given here, but the hvc1 tag is, since dolbyKopie later needs that
    // entry in this film.
    const Pfad ohneFarben =
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x72", "-t", "0.2", "-c:v", "libx265", "-x265-params",
                "log-level=error", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1"},
               ordner / "ohne.mp4");

    struct Fall {
        const char* name;
        Pfad datei;
        std::optional<Dynamik> dynamik;
        bool log;
    };
    const std::string b2020 = "bt2020nc";
    // The checks after the loop pick entries 1 and 7 by index, so new cases belong at the end.
    const std::vector<Fall> faelle{
        {"SDR H.264", sdr, std::nullopt, false},
        {"SDR mit Titelbild", mitTitelbild(ordner, sdr, "titel.mp4"), std::nullopt, false},
        {"HLG", hlg, Dynamik{"arib-std-b67", b2020, false}, false},
        {"PQ", pq, Dynamik{"smpte2084", b2020, false}, false},
        {"HEVC ohne Farbangaben", ohneFarben, std::nullopt, false},
        {"Dolby Vision 8.1 in einer Kopie von PQ", dolbyKopie(ordner, pq, "dv81.mp4", 8, 1, false),
         Dynamik{"smpte2084", b2020, true}, false},
        {"Dolby Vision 8.4 in einer Kopie von HLG", dolbyKopie(ordner, hlg, "dv84.mp4", 8, 4, false),
         Dynamik{"arib-std-b67", b2020, true}, false},
        // Without a declared transfer Dolby Vision means PQ; profile 5 cannot be shown right here.
        {"dvh1 Profil 5 ohne Farbangaben", dolbyKopie(ordner, ohneFarben, "dv5.mp4", 5, 0, true),
         Dynamik{"smpte2084", std::nullopt, true}, true},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        const auto f = format(fall.datei);
        EXPECT_EQ(Video::dynamik(f), fall.dynamik);
        // With no dynamic range expected, the left side is already false and the optional is not
        // dereferenced.
        EXPECT_EQ(Video::istDolbyVision(fall.datei), fall.dynamik && fall.dynamik->dolbyVision);
        EXPECT_EQ(Video::logImFormat(f), fall.log);
    }
    EXPECT_EQ(format(faelle[1].datei).untertyp, Video::fourcc("avc1")); // the movie's track, not the cover
    EXPECT_EQ(format(faelle[7].datei).untertyp, Video::fourcc("dvh1"));

    // A missing file and one that is no film both answer false; this query does not throw.
    EXPECT_FALSE(Video::istDolbyVision(ordner / "fehlt.mp4"));
    EXPECT_FALSE(Video::istDolbyVision(ordner.schreibe("kaputt.mp4", "kein Film")));
}

// The analysis opens films only through the checked opener: what it refuses never reaches the demuxer or a
// decoder, however the analysis is asked.
TEST(Dynamik, FeindlicheFilmeErreichenDieAnalyseNicht) {
    Testordner ordner;
    for (const Pfad& film :
         {komprimierterFilm(ordner / "aufgeblasen.mov", 1ull << 30),
          verschluesselterFilm(ordner / "verschluesselt.mp4"), filmOhneZeitskala(ordner / "zeitlos.mp4")}) {
        SCOPED_TRACE(film.filename().string());
        EXPECT_THROW(Video::videoformat(film), ZorvikFehler);
        EXPECT_THROW(Video::sdrBild(film, 0.5), ZorvikFehler);
        // The same refusal that makes the two calls above throw comes back here as a plain false.
        EXPECT_FALSE(Video::istDolbyVision(film));
    }
}

TEST(Dynamik, FormatbeschreibungenOhneDatei) {
    using F = Video::Formatbeschreibung;
    F hvc1;
    hvc1.untertyp = Video::fourcc("hvc1");
    F dvvC = hvc1;
    // The profile sits in the upper seven bits of the third byte, so 8 is stored as 16; the
    // compatibility id sits in the upper half of the fifth, so 1 is stored as 16 too.
    dvvC.atome["dvvC"] = {1, 0, 8 << 1, 0, 1 << 4};
    EXPECT_EQ(Video::dynamik(dvvC), (Dynamik{"smpte2084", std::nullopt, true}));
    EXPECT_FALSE(Video::logImFormat(dvvC));

    F bt709 = hvc1;
    bt709.transfer = "bt709";
    EXPECT_EQ(Video::dynamik(bt709), std::nullopt);
    EXPECT_EQ(Video::dynamik(hvc1), std::nullopt);

    // Both ffmpeg's transfer names and camera spellings in mixed case must count as log.
    for (const char* log : {"log100", "log316", "S-Log3", "Apple LOG"}) {
        F f = hvc1;
        f.transfer = log;
        EXPECT_TRUE(Video::logImFormat(f)) << log;
    }
    EXPECT_FALSE(Video::logImFormat(bt709));
}

TEST(Dynamik, LogMarkenImFilmkopfNichtImMdat) {
    Testordner ordner;
    EXPECT_FALSE(Video::meldetLog(sdrFilm(ordner, "rein.mov")));
    EXPECT_TRUE(Video::meldetLog(
        sdrFilm(ordner, "kommentar.mov", mitExtra({"-metadata", "comment=gedreht in S-LOG3"}))));

    const Pfad uuid = sdrFilm(ordner, "uuid.mp4");
    {
        // The inner scope closes the file, so the appended box is on disk before meldetLog reads
        // it.
        QFile f(pfadText(uuid));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(box("uuid", QByteArray(16, '\x11') + "Profil: aPPLE lOG"));
    }
    EXPECT_TRUE(Video::meldetLog(uuid));

    const Pfad imMdat = sdrFilm(ordner, "mdat.mp4");
    QByteArray b = liesDatei(imMdat);
    const Fundstelle mdat = finde(b, {"mdat"});
    // Six bytes replace six, so no box size or offset shifts. The marker lands 40 bytes after the
    // start of mdat, past its header and among the media data, where it must not count.
    b.replace(mdat.ort + 40, 6, "S-Log3");
    ordner.schreibe("mdat.mp4", b);
    EXPECT_FALSE(Video::meldetLog(imMdat));
}

TEST(Dynamik, HdrBelegtWennBehalten) {
    Testordner ordner;
    const Pfad hlg = hdrFilm(ordner, "hlg.mp4", "arib-std-b67");
    const Dynamik quelle = *Video::dynamik(format(hlg));
    struct Fall {
        const char* name;
        Pfad ergebnis;
        bool belegt;
    };
    // The first entry shows that a matching result passes; the next ones break the tag, the bit
    // depth, the transfer or the codec.
    const std::vector<Fall> faelle{
        {"HLG Main 10 als hvc1", hdrFilm(ordner, "gut.mp4", "arib-std-b67"), true},
        {"hev1 statt hvc1", hdrFilm(ordner, "hev1.mp4", "arib-std-b67", "hev1"), false},
        {"Main statt Main 10", hdrFilm(ordner, "main.mp4", "arib-std-b67", "hvc1", 8), false},
        {"PQ statt HLG", hdrFilm(ordner, "pq.mp4", "smpte2084"), false},
        {"H.264 SDR", sdrFilm(ordner, "sdr.mp4", mitExtra(tags709)), false},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        EXPECT_EQ(Video::hdrBelegt(quelle, hlg, fall.ergebnis, false), fall.belegt);
    }
    // A matrix declared by the source must reappear in the result, so bt2020c is refused. Once the
    // source declares none, the same file passes.
    Dynamik andereMatrix = quelle;
    andereMatrix.matrix = "bt2020c";
    EXPECT_FALSE(Video::hdrBelegt(andereMatrix, hlg, faelle[0].ergebnis, false));
    andereMatrix.matrix.reset();
    EXPECT_TRUE(Video::hdrBelegt(andereMatrix, hlg, faelle[0].ergebnis, false));
}

TEST(Dynamik, HdrBelegtWennZuSdrGewandelt) {
    Testordner ordner;
    for (const char* transfer : {"arib-std-b67", "smpte2084"}) {
        SCOPED_TRACE(transfer);
        const Pfad hdr = hdrFilm(ordner, std::string(transfer) + ".mp4", transfer);
        const Dynamik quelle = *Video::dynamik(format(hdr));
        // The transfer is part of the file name, so the two rounds do not write over each other's
        // results.
        const auto wandle = [&](const std::string& name, const QString& filter, const QStringList& tags) {
            return ffmpeg(QStringList{"-i", pfadText(hdr), "-vf", filter, "-c:v", "libx264"} + tags,
                          ordner / (std::string(transfer) + name));
        };
        EXPECT_TRUE(Video::hdrBelegt(quelle, hdr, wandle("gut.mp4", tonabbildung, tags709), true));
        // The tags are right and only the picture is inverted, so this fails only if the pictures
        // themselves are compared.
        EXPECT_FALSE(
            Video::hdrBelegt(quelle, hdr, wandle("negativ.mp4", tonabbildung + ",negate", tags709), true));
        // Here the picture is tone-mapped as in the good case, but the declared colours are not
        // BT.709.
        EXPECT_FALSE(Video::hdrBelegt(
            quelle, hdr,
            wandle("601.mp4", tonabbildung,
                   {"-color_primaries", "bt470bg", "-color_trc", "smpte170m", "-colorspace", "smpte170m"}),
            true));
        EXPECT_FALSE(Video::hdrBelegt(quelle, hdr, hdr, true)); // still HEVC HDR
    }
}

TEST(Dynamik, SdrNaheVergleichtBildAusDerMitte) {
    Testordner ordner;
    Filmwunsch w;
    w.breite = 160;
    w.hoehe = 120;
    const Pfad quer = sdrFilm(ordner, "quer.mp4", w);
    // Only the frame rate differs, which must not matter when both films are compared at their
    // middle.
    w.bildrate = 120;
    EXPECT_TRUE(Video::sdrNahe(quer, sdrFilm(ordner, "schnell.mp4", w)));
    w.bildrate = 30;
    w.hoehe = 90;
    EXPECT_FALSE(Video::sdrNahe(quer, sdrFilm(ordner, "flach.mp4", w))); // other aspect ratio

    // A quarter-turn in the display matrix (the muxer writes "rotate=90" as 90° counter-clockwise) is
    // compared as shown.
    const Pfad hoch =
        ffmpeg({"-i", pfadText(quer), "-vf", "transpose=cclock", "-c:v", "libx264"}, ordner / "hoch.mp4");
    // The stream is copied, so the coded picture stays 160x120 and only the matrix turns it to
    // 120x160.
    const Pfad gedreht =
        ffmpeg({"-i", pfadText(quer), "-c", "copy", "-metadata:s:v:0", "rotate=90"}, ordner / "gedreht.mp4");
    EXPECT_TRUE(Video::sdrNahe(hoch, gedreht));
    EXPECT_FALSE(Video::sdrNahe(quer, gedreht));
}

TEST(Dynamik, BilderNaheBeiHoechstens12ProFarbkanal) {
    // Two rows of 160 pixels with four bytes each, 1280 bytes in all.
    const std::vector<std::uint8_t> schwarz(160 * 2 * 4, 0);
    const auto mit = [&](std::uint8_t farbe, std::uint8_t vierter) {
        auto b = schwarz;
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = i % 4 == 3 ? vierter : farbe;
        return b;
    };
    // The limit is inclusive: a difference of 12 passes and 13 does not.
    EXPECT_TRUE(Video::bilderNahe(schwarz, mit(12, 0)));
    EXPECT_FALSE(Video::bilderNahe(schwarz, mit(13, 0)));
    EXPECT_TRUE(Video::bilderNahe(schwarz, mit(0, 255))); // the unused byte carries no colour
    auto gemischt = mit(0, 0);                            // one channel 36 off, the other two equal: mean 12
    for (std::size_t i = 0; i < gemischt.size(); i += 4)
        gemischt[i] = 36;
    EXPECT_TRUE(Video::bilderNahe(schwarz, gemischt));
    // Both are black, but 1280 bytes against 1920 means different sizes, which is never near. Two
    // empty pictures are refused as well, since they prove nothing.
    EXPECT_FALSE(Video::bilderNahe(schwarz, std::vector<std::uint8_t>(160 * 3 * 4, 0)));
    EXPECT_FALSE(Video::bilderNahe({}, {}));
}
