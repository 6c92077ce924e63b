/*
 * Exercises the step that joins a newly encoded video track with the sound, subtitles, cover art,
 * chapters and metadata of the original. The tests share one folder, where clips and encoded
 * pictures land, so a picture made for one test can serve the next. A usual run encodes the
 * picture, lists the original's other tracks, joins them and reads the result back with ffprobe.
 * Other tests ask beforehand whether the tracks fit the file type, or check how a failure or a
 * cancellation leaves the call.
 */
#include "Video/Muxer.hpp"
#include "Video/Videosteuerung.hpp"

#include "Kodierfixtures.hpp"
#include "Testordner.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace zorvik::test {
namespace {

using bildkodierung::Qualitaet;

// A job nobody pauses or cancels.
Videosteuerung laufend;

TEST(Ortsangabe, LocationKeysAndOnlyThose) {
    // A language suffix, a further part after a dot and capital letters all still count as a
    // position.
    for (const char* k : {"location", "location-eng", "com.apple.quicktime.location.ISO6709",
                          "com.apple.quicktime.location.accuracy.horizontal", "LOCATION"})
        EXPECT_TRUE(istOrtsangabe(k)) << k;
    // "locationx" marks the border: the word has to end there or go on with a separator, so a
    // plain prefix comparison would be wrong. The empty key is no position either.
    for (const char* k :
         {"title", "com.apple.quicktime.make", "creation_time", "com.apple.quicktime.locationx", ""})
        EXPECT_FALSE(istOrtsangabe(k)) << k;
    EXPECT_EQ(dateitypFuer("/a/b.MOV"), Dateityp::quicktime);
    EXPECT_EQ(dateitypFuer("/a/b.mp4"), Dateityp::mpeg4);
}

// Holds the folder for the whole suite. File names given to ziel() must therefore differ between
// tests unless sharing a file is intended.
class Muxer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ordner_ = std::make_unique<Testordner>(); }
    static void TearDownTestSuite() { ordner_.reset(); }
    static Pfad clip(Clip art) { return macheClip(ordner_->pfad(), art); }
    // Gives a path and creates nothing.
    static Pfad ziel(const std::string& name) { return *ordner_ / name; }
    // The re-encoded video track of a clip, made once per clip and codec.
    static Pfad bild(Clip art, Bildcodec codec = Bildcodec::h264) {
        const Pfad quelle = clip(art);
        // The file name is the key of the cache and holds just clip and codec. Another quality or
        // dynamic range needs a file of its own, as in the HLG test, or it would get the picture
        // made here.
        const Pfad nach =
            ziel(quelle.stem().string() + (codec == Bildcodec::hevc ? "-hevc" : "") + "-bild.mov");
        if (!std::filesystem::exists(nach))
            schreibeBild(quelle, Qualitaet{codec, 0.7}, std::nullopt, nach, laufend, [](double) {});
        return nach;
    }

    // Set from SetUpTestSuite to TearDownTestSuite; clip(), ziel() and bild() dereference it
    // without asking.
    static inline std::unique_ptr<Testordner> ordner_;
};

TEST_F(Muxer, NewVideoFirstThenSoundUntouchedWithLanguageAndMovieMetadata) {
    const Pfad original = clip(Clip::sdrMitOrt);
    // The second argument makes ffprobe count the frames it reads, which the comparisons of
    // nb_read_frames depend on.
    const auto vorher = ffprobe(original, true);
    for (const bool ohneOrt : {true, false}) {
        const Pfad nach = ziel(ohneOrt ? "ohne-ort.mov" : "mit-ort.mov");
        // The picture comes from the first file, while the listed tracks and the movie metadata
        // come from the original.
        fuegeZusammen(bild(Clip::sdrMitOrt), uebrigeSpuren(original), original, nach, Dateityp::quicktime,
                      ohneOrt, [] {});
        const auto probe = ffprobe(nach, true);
        ASSERT_EQ(probe["streams"].size(), 2u);
        const auto& v = probe["streams"][0];
        const auto& a = probe["streams"][1];
        EXPECT_EQ(v["codec_type"], "video");
        EXPECT_EQ(v["nb_read_frames"], "60");
        EXPECT_EQ(a["codec_type"], "audio");
        EXPECT_EQ(a["codec_name"], "aac");
        EXPECT_EQ(a["tags"]["language"], "ger");
        const auto& va = vorher["streams"][1];
        // Equal frame count, duration and bit rate show that the sound was copied, not encoded
        // again.
        EXPECT_EQ(a["nb_read_frames"], va["nb_read_frames"]);
        EXPECT_EQ(a["duration"], va["duration"]);
        EXPECT_EQ(a["bit_rate"], va["bit_rate"]);
        // The whole film may differ by up to 0.05 seconds, since the picture is new; the sound
        // above must match exactly.
        EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()),
                    std::stod(vorher["format"]["duration"].get<std::string>()), 0.05);

        const auto& tags = probe["format"]["tags"];
        EXPECT_EQ(tags["title"], "Zorvik Probe");
        EXPECT_EQ(tags["com.apple.quicktime.make"], "Zorvik");
        // One line covers both runs: the keys must be missing when `ohneOrt` is true and present
        // when it is false. Title and make stay in either case.
        for (const char* k : {"location", "location-eng", "com.apple.quicktime.location.ISO6709"})
            EXPECT_EQ(tags.contains(k), !ohneOrt) << k;
    }
}

TEST_F(Muxer, CoverArtIsNoVideoTrack) {
    EXPECT_EQ(bildspuren(clip(Clip::zweiVideospuren)).size(), 2u);
    // ffprobe lists the cover as a video stream too, yet only stream 0 counts as picture here.
    EXPECT_EQ(bildspuren(clip(Clip::mitBeigaben)), std::vector<int>{0});
    EXPECT_TRUE(bildspuren(clip(Clip::nurTon)).empty());
}

TEST_F(Muxer, SubtitleAndCoverArtPassIntoMpeg4) {
    const Pfad original = clip(Clip::mitBeigaben);
    const Pfad nach = ziel("beigaben-neu.mp4");
    const auto spuren = uebrigeSpuren(original);
    // Sound, subtitle and cover remain once the picture is taken out.
    ASSERT_EQ(spuren.size(), 3u);
    ASSERT_TRUE(uebernehmbar(original, spuren, Dateityp::mpeg4));
    fuegeZusammen(bild(Clip::mitBeigaben), spuren, original, nach, Dateityp::mpeg4, true, [] {});
    const auto probe = ffprobe(nach);
    const auto video = stroeme(probe, "video");
    // The new picture comes first and the cover second; the attached_pic flag tells them apart and
    // has to survive the copy, or players could show the cover as a second film.
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0]["disposition"]["attached_pic"], 0);
    EXPECT_EQ(video[1]["disposition"]["attached_pic"], 1);
    EXPECT_EQ(video[1]["codec_name"], "mjpeg");
    const auto text = stroeme(probe, "subtitle");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0]["tags"]["language"], "eng");
    EXPECT_EQ(stroeme(probe, "audio").size(), 1u);
}

TEST_F(Muxer, ChaptersArriveInBothFileTypes) {
    const Pfad original = clip(Clip::mitKapiteln);
    const auto spuren = uebrigeSpuren(original);
    for (const auto typ : {Dateityp::quicktime, Dateityp::mpeg4}) {
        ASSERT_TRUE(uebernehmbar(original, spuren, typ));
        const Pfad nach = ziel(typ == Dateityp::quicktime ? "kapitel-neu.mov" : "kapitel-neu.mp4");
        fuegeZusammen(bild(Clip::mitKapiteln), spuren, original, nach, typ, true, [] {});
        // Chapters need an ffprobe option of their own. If the process fails, its empty output
        // makes the JSON parser throw, so the test cannot pass by accident.
        QProcess p;
        p.start("ffprobe", {"-v", "error", "-of", "json", "-show_chapters", pfadText(nach)});
        p.waitForFinished();
        const auto kapitel = nlohmann::json::parse(p.readAllStandardOutput().toStdString())["chapters"];
        ASSERT_EQ(kapitel.size(), 2u);
        EXPECT_EQ(kapitel[0]["tags"]["title"], "Eins");
        EXPECT_EQ(kapitel[1]["end_time"], "2.000000");
        // The chapters must not cost the sound its track or add another one.
        EXPECT_EQ(stroeme(ffprobe(nach), "audio").size(), 1u);
    }
}

TEST_F(Muxer, PassthroughCheckRefusesWhatCannotBeWritten) {
    const Pfad beigaben = clip(Clip::mitBeigaben);
    const Pfad zeitcode = clip(Clip::mitZeitcode);
    // The same list is used for both file types below: MPEG-4 takes it, QuickTime does not because
    // of the cover. The answer thus depends on the tracks and the type together.
    const auto mitCover = uebrigeSpuren(beigaben);
    struct Fall {
        Pfad original;
        std::vector<int> spuren;
        Dateityp typ;
        bool erwartet;
        const char* was;
    };
    const Fall faelle[] = {
        {beigaben, {}, Dateityp::quicktime, true, "nothing to copy"},
        {beigaben, mitCover, Dateityp::mpeg4, true, "sound, subtitle, cover into MPEG-4"},
        {beigaben, mitCover, Dateityp::quicktime, false, "cover art into QuickTime"},
        {zeitcode, uebrigeSpuren(zeitcode), Dateityp::quicktime, false, "timecode track"},
        {clip(Clip::sdrMitTon), uebrigeSpuren(clip(Clip::sdrMitTon)), Dateityp::mpeg4, true,
         "sound into MPEG-4"},
        {clip(Clip::mitPcm), uebrigeSpuren(clip(Clip::mitPcm)), Dateityp::quicktime, true,
         "PCM into QuickTime"},
        {clip(Clip::mitPcm), uebrigeSpuren(clip(Clip::mitPcm)), Dateityp::mpeg4, false, "PCM into MPEG-4"},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(uebernehmbar(f.original, f.spuren, f.typ), f.erwartet) << f.was;
    // Nothing is written by the check.
    EXPECT_FALSE(std::filesystem::exists(ziel("beigaben.mov")));
}

TEST_F(Muxer, TrackThatCannotBeWrittenFailsWithItsId) {
    const Pfad original = clip(Clip::mitZeitcode);
    try {
        fuegeZusammen(bild(Clip::mitZeitcode), uebrigeSpuren(original), original, ziel("zeitcode-neu.mov"),
                      Dateityp::quicktime, false, [] {});
        FAIL() << "no error";
    } catch (const ZorvikFehler& f) {
        // Compares the whole error. The detail names the track that could not be written, so the
        // caller learns which one stood in the way.
        EXPECT_EQ(f, ZorvikFehler(ZorvikFehler::WerkzeugFehler{"libavformat", -1, "Spur 2"}));
    }
}

TEST_F(Muxer, HevcIsTaggedHvc1AndHdrSoundSurvivesInMpeg4) {
    const Pfad original = clip(Clip::hlgHevc);
    const Pfad neu = ziel("hlg-bild.mov");
    // Encoded here and not through bild(), which passes no dynamic range; the transfer and matrix
    // given here are what the result is checked for.
    schreibeBild(original, Qualitaet{Bildcodec::hevc, 0.75},
                 Video::Dynamik{"arib-std-b67", "bt2020nc", false}, neu, laufend, [](double) {});
    const Pfad nach = ziel("hlg-neu.mp4");
    fuegeZusammen(neu, uebrigeSpuren(original), original, nach, Dateityp::mpeg4, true, [] {});
    const auto probe = ffprobe(nach);
    ASSERT_EQ(probe["streams"].size(), 2u);
    // Apple's players expect HEVC under hvc1, so the tag must hold in an .mp4 as well.
    EXPECT_EQ(probe["streams"][0]["codec_tag_string"], "hvc1");
    EXPECT_EQ(probe["streams"][0]["color_transfer"], "arib-std-b67");
    EXPECT_EQ(probe["streams"][1]["codec_name"], "aac");
}

TEST_F(Muxer, MissingVideoAndCancellationEndTheCall) {
    const Pfad original = clip(Clip::sdrMitTon);
    try {
        // A file with sound alone stands in for the picture. The call must fail with a clear error
        // even though the list of other tracks is empty.
        fuegeZusammen(clip(Clip::nurTon), {}, original, ziel("ohne-bild.mov"), Dateityp::quicktime, false,
                      [] {});
        FAIL() << "no error";
    } catch (const ZorvikFehler& f) {
        EXPECT_EQ(f, ZorvikFehler(ZorvikFehler::WerkzeugFehler{"libavformat", -1, "keine Videospur"}));
    }

    int pakete = 0;
    EXPECT_THROW(fuegeZusammen(bild(Clip::sdrMitTon), uebrigeSpuren(original), original, ziel("abbruch.mov"),
                               Dateityp::quicktime, false,
                               [&] {
                                   // Twenty calls pass and the 21st throws.
                                   if (++pakete > 20)
                                       throw Abbruch();
                               }),
                 Abbruch);
    // No call follows the one that threw, and the exception reaches the caller as Abbruch, not
    // turned into a tool error.
    EXPECT_EQ(pakete, 21);
}

} // namespace
} // namespace zorvik::test
