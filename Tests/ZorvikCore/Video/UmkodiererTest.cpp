/*
 * Exercises the picture encoder on two levels: first the plain calculations (output size, frame
 * thinning, CRF, bit rates) on tables of numbers, then `schreibeBild` on generated clips. The
 * encoding tests write into one folder shared by the suite, probe the result with ffprobe and
 * compare its streams with expected values. A request travels as a `Bildkodierung`, holding either
 * a quality with its codec or a data rate, and the two follow different rules for size and frame
 * rate. The last test pauses an encode running on a second thread and then resumes or cancels it
 * through its `Videosteuerung`.
 */
#include "Video/Umkodierer.hpp"
#include "Video/Videosteuerung.hpp"
#include "Video/Zielplanung.hpp"

#include "Kodierfixtures.hpp"
#include "Testordner.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace zorvik::test {
namespace {

using bildkodierung::Datenrate;
using bildkodierung::Qualitaet;

// A job nobody pauses or cancels.
Videosteuerung laufend;

// Describes the HLG clip's colours to the encoder. Cases that need another matrix change a copy of
// it.
const Video::Dynamik hlg{"arib-std-b67", "bt2020nc", false};

// A quality request limits the longest edge to 1920 and rounds odd sides up: 2160 × 3840 halves to
// 1080 × 1920, and 1000 × 563 becomes 1000 × 564. Tiny sources end at 2 × 2. A data rate only
// drops the fraction, 1279.9 × 719.2 to 1279 × 719, so its sides may still be odd here.
TEST(Zielmasse, PresetsFitAndEvenBitRateKeepsNaturalSize) {
    struct Fall {
        double w, h;
        Bildkodierung k;
        Bildmasse erwartet;
    };
    const Qualitaet q{Bildcodec::h264, 0.7};
    const Fall faelle[] = {
        {3840, 2160, q, {1920, 1080}},
        {1000, 563, q, {1000, 564}},
        {1920, 1080, q, {1920, 1080}},
        {1080, 1920, q, {1080, 1920}},
        {2160, 3840, q, {1080, 1920}},
        {1, 1, q, {2, 2}},
        {0.5, 0.5, q, {2, 2}},
        {321, 181, q, {322, 182}},
        {1279.9, 719.2, Datenrate{500000}, {1279, 719}},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(zielmasse(f.w, f.h, f.k), f.erwartet) << f.w << "x" << f.h;
}

// Frame times as films bring them: `rate` frames per second from a start that is no multiple of anything,
// each frame up to `zittern` seconds early or late (a fixed pseudo-random walk, the same every run).
std::vector<double> bildzeiten(double rate, int anzahl, double zittern, double beginn = 0.0371) {
    std::vector<double> t;
    std::uint32_t z = 12345;
    for (int i = 0; i < anzahl; ++i) {
        // Unsigned 32-bit arithmetic wraps by definition, so the overflow here is intended and
        // gives the same sequence on any platform.
        z = z * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 lie from 0 to just below 1; doubling and subtracting 1
        // spreads them from -1 to just below 1, so no frame moves further than `zittern`.
        const double abweichung = (double(z >> 8) / double(1u << 24) * 2 - 1) * zittern;
        t.push_back(beginn + i / rate + abweichung);
    }
    return t;
}

// Feeds one `Bilddrossel` the times in film order, since whether a frame is kept depends on those
// before it. Returning indices instead of times lets callers count the kept frames and also look
// up where they lay in the film.
std::vector<int> behaltene(const std::vector<double>& zeiten, double hoechst = Video::hoechstBildrate) {
    Bilddrossel drossel(hoechst);
    std::vector<int> index;
    for (std::size_t i = 0; i < zeiten.size(); ++i)
        if (drossel.behalte(zeiten[i]))
            index.push_back(int(i));
    return index;
}

TEST(Bilddrossel, FilmsUpToTheCapKeepEveryFrameFasterOnesOnePerStep) {
    // Alternating early and late by the full half millisecond: every second gap is 15.67 ms.
    std::vector<double> wechselnd;
    // Even frames come 0.5 ms late and odd ones 0.5 ms early, so the remaining gaps are 17.67 ms.
    // Demanding a full 16.67 ms since the last kept frame would drop the early ones, yet all 600
    // have to stay.
    for (int i = 0; i < 600; ++i)
        wechselnd.push_back(i / 60.0 + (i % 2 ? -0.0005 : 0.0005));
    const struct {
        const char* name;
        std::vector<double> zeiten;
        double hoechst;
        int erwartet;
        int spiel = 0; // a frame lying on the last half step may take one more step
    } faelle[] = {
        {"60 fps, alternating 0.5 ms", wechselnd, 60, 600},
        {"60 fps, 0.5 ms jitter", bildzeiten(60, 3000, 0.0005), 60, 3000},
        // Long enough for the 59.94 frames to drift across the grid's half step and back.
        {"59.94 fps, 0.5 ms jitter", bildzeiten(60000.0 / 1001, 3000, 0.0005), 60, 3000},
        {"30 fps, 0.5 ms jitter", bildzeiten(30, 300, 0.0005), 60, 300},
        {"120 fps", bildzeiten(120, 1200, 0), 60, 600, 1},
        {"120 fps, 0.5 ms jitter", bildzeiten(120, 1200, 0.0005), 60, 600, 1},
        {"240 fps", bildzeiten(240, 2400, 0), 60, 600, 1},
        {"119.88 fps, 0.5 ms jitter", bildzeiten(120000.0 / 1001, 2400, 0.0005), 60, 1200, 2},
        {"120 fps, no cap", bildzeiten(120, 1200, 0.0005), 0, 1200},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        const auto index = behaltene(f.zeiten, f.hoechst);
        // With `spiel` at 0 the count must match exactly; the faster films are allowed one or two
        // frames either way.
        EXPECT_NEAR(int(index.size()), f.erwartet, f.spiel);
        // A cap of 0 stands for no limit, so the check per second has nothing to hold against.
        if (f.hoechst <= 0)
            continue;
        // Never more than the cap over any second of the film.
        for (std::size_t a = 0, b = 0; b < index.size(); ++b) {
            // Moves the window's start until it lies less than a second before frame b; a can't
            // pass b, as the distance is then 0. The limit is 61 because jitter can squeeze one
            // more in: a first frame 0.5 ms late and a sixty-first 0.5 ms early are only 0.999 s
            // apart.
            while (f.zeiten[index[b]] - f.zeiten[index[a]] >= 1.0)
                ++a;
            ASSERT_LE(b - a + 1, 61u) << f.zeiten[index[b]];
        }
    }
    // Of a film at exactly twice the cap the first frame and every second after it are the ones kept.
    const auto doppelt = behaltene(bildzeiten(120, 9, 0, 0));
    // The frames lie 8.33 ms apart and a step of the cap is 16.67 ms, so frames 0, 2, 4, 6 and 8
    // fall on the steps and the odd ones halfway between.
    EXPECT_EQ(doppelt, (std::vector<int>{0, 2, 4, 6, 8}));
}

TEST(Bilddrossel, SlowMotionBurstInAFilmIsThinnedWhileTheRestStaysWhole) {
    // One second at 30 fps, half a second at 240, one more second at 30.
    std::vector<double> zeiten;
    for (int i = 0; i < 30; ++i)
        zeiten.push_back(i / 30.0);
    for (int i = 0; i < 120; ++i)
        zeiten.push_back(1.0 + i / 240.0);
    for (int i = 0; i < 30; ++i)
        zeiten.push_back(1.5 + i / 30.0);
    const auto index = behaltene(zeiten);
    // Counts kept frames by their film time, with the end excluded, so a frame at exactly 1.0 s
    // belongs to the burst and not to the second before it as well.
    const auto inBereich = [&](double von, double bis) {
        return std::count_if(index.begin(), index.end(),
                             [&](int i) { return zeiten[i] >= von && zeiten[i] < bis; });
    };
    EXPECT_EQ(inBereich(0, 1), 30);
    // Half a second at the cap of 60 has room for 30 frames, so about one in four of the burst's
    // 120 survives.
    EXPECT_NEAR(double(inBereich(1, 1.5)), 30, 1);
    // The first frame after the burst may share its step with the burst's last one.
    EXPECT_NEAR(double(inBereich(1.5, 3)), 30, 1);
}

TEST(Crf, TableAnchorsPresetsAndFallsWithQuality) {
    // CRF falls as quality rises. Between table entries the value is interpolated: 0.65 lies
    // midway between 0.6 (26) and 0.7 (23) and gives 24.5.
    EXPECT_DOUBLE_EQ(crfFuer(Bildcodec::h264, 0.7), 23);
    EXPECT_DOUBLE_EQ(crfFuer(Bildcodec::h264, 0.6), 26);
    EXPECT_DOUBLE_EQ(crfFuer(Bildcodec::hevc, 0.75), 26);
    EXPECT_DOUBLE_EQ(crfFuer(Bildcodec::hevc, 0.6), 29);
    EXPECT_DOUBLE_EQ(crfFuer(Bildcodec::h264, 0.65), 24.5);
    // Out-of-range qualities clamp instead of producing factors the encoder refuses.
    EXPECT_DOUBLE_EQ(crfFuer(Bildcodec::h264, -3), 40);
    EXPECT_DOUBLE_EQ(crfFuer(Bildcodec::h264, 7), 14);
    // NaN compares false with any bound, so an ordinary range check can let it slip through; it
    // has to end as a usable factor all the same.
    EXPECT_DOUBLE_EQ(crfFuer(Bildcodec::hevc, std::nan("")), 44);
    // Strictly lower at each hundredth: a flat stretch in the table, where a better quality
    // changes nothing, fails as well as a rising one.
    for (const auto c : {Bildcodec::h264, Bildcodec::hevc})
        for (double q = 0.01; q <= 1.0; q += 0.01)
            EXPECT_LT(crfFuer(c, q), crfFuer(c, q - 0.01)) << q;
}

TEST(Zielplanung, RatesOfFirstPassAndCorrection) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Plan {
        std::int64_t ziel;
        double dauer;
        std::int64_t uebrige;
        std::int64_t erwartet;
    };
    // The rate is bytes × 8 ÷ seconds × 0.9, less the other tracks: 10,000,000 × 8 ÷ 60 × 0.9 =
    // 1,200,000, and 128,000 for sound leaves 1,072,000. Results below 100,000 are raised to it,
    // and so are unusable targets or durations. The last row shows that the upper limit of 2^31 -
    // 1 applies before the subtraction, and the row with -5 that a negative share counts as none.
    const Plan plaene[] = {
        {10'000'000, 60, 0, 1'200'000},
        {10'000'000, 60, 128'000, 1'072'000},
        {10'000'000, 60, 1'100'000, 100'000}, // the other tracks leave next to nothing
        {10'000'000, 60, 5'000'000, 100'000},
        {10'000'000, 60, -5, 1'200'000},
        {0, 60, 0, 100'000},
        {-1, 60, 0, 100'000},
        {1'000'000, 0, 0, 100'000},
        {1'000'000, -2, 0, 100'000},
        {1'000'000, inf, 0, 100'000},
        {1'000'000, std::nan(""), 0, 100'000},
        {std::numeric_limits<std::int64_t>::max(), 1e-9, 0, 2'147'483'647},
        {std::numeric_limits<std::int64_t>::max(), 1e-9, 47, 2'147'483'600},
    };
    for (const auto& p : plaene)
        EXPECT_EQ(Video::datenrate(p.ziel, p.dauer, p.uebrige), p.erwartet)
            << p.ziel << " / " << p.dauer << " - " << p.uebrige;

    struct Korrektur {
        std::int64_t rate, ziel, ist, erwartet;
    };
    // A correction scales by target ÷ actual × 0.9: 1,200,000 × 10 ÷ 12 × 0.9 = 900,000. With an
    // actual size or target of 0 there is no ratio to form, so the rate stays, though the lower
    // limit still lifts 50,000 to 100,000.
    const Korrektur korrekturen[] = {
        {1'200'000, 10'000'000, 12'000'000, 900'000},
        {1'200'000, 10'000'000, 0, 1'200'000},
        {50'000, 10'000'000, 0, 100'000},
        {1'200'000, 0, 5, 1'200'000},
        {150'000, 1'000, 1'000'000, 100'000},
        {2'000'000'000, 1'000'000'000'000, 1, 2'147'483'647},
    };
    for (const auto& k : korrekturen)
        EXPECT_EQ(Video::korrigiert(k.rate, k.ziel, k.ist), k.erwartet)
            << k.rate << " " << k.ziel << " " << k.ist;

    // Converting a double outside the integer's range is undefined behaviour in C++, so infinities
    // and NaN need a defined result before the cast. Ordinary values lose their fraction.
    EXPECT_EQ(Video::ganzeRate(inf), 2'147'483'647);
    EXPECT_EQ(Video::ganzeRate(-inf), 0);
    EXPECT_EQ(Video::ganzeRate(std::nan("")), 0);
    EXPECT_EQ(Video::ganzeRate(128'000.9), 128'000);
}

// Holds one temporary folder for the whole suite. Clips and outputs share it, so an output needs a
// name that no other case uses.
class Umkodierer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ordner_ = std::make_unique<Testordner>(); }
    static void TearDownTestSuite() { ordner_.reset(); }
    static Pfad clip(Clip art) { return macheClip(ordner_->pfad(), art); }
    static Pfad ziel(const std::string& name) { return *ordner_ / name; }

    static inline std::unique_ptr<Testordner> ordner_;
};

TEST_F(Umkodierer, SdrPresetWritesOneVideoTrackWithEveryFrameAndRisingProgress) {
    const Pfad nach = ziel("teilen.mov");
    std::vector<double> fortschritt;
    schreibeBild(clip(Clip::sdrMitTon), Qualitaet{Bildcodec::h264, 0.7}, std::nullopt, nach, laufend,
                 [&](double f) { fortschritt.push_back(f); });

    // Passing true goes with reading `nb_read_frames`, which ffprobe fills in only when it counts
    // the frames. It reports that count as a string, while width and height are numbers.
    const auto probe = ffprobe(nach, true);
    ASSERT_EQ(probe["streams"].size(), 1u);
    const auto& v = probe["streams"][0];
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["pix_fmt"], "yuv420p");
    EXPECT_EQ(v["width"], 320);
    EXPECT_EQ(v["height"], 180);
    EXPECT_EQ(v["nb_read_frames"], "60");
    EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 2.0, 0.05);

    // One report per written frame: 60 for the 2 s clip at 30 frames per second. Sorted and ending
    // above 0.95 means that progress neither jumps back nor stops short.
    ASSERT_EQ(fortschritt.size(), 60u);
    EXPECT_TRUE(std::is_sorted(fortschritt.begin(), fortschritt.end()));
    EXPECT_GE(fortschritt.front(), 0.0);
    EXPECT_GT(fortschritt.back(), 0.95);
    EXPECT_LE(fortschritt.back(), 1.0);
}

TEST_F(Umkodierer, PresetsCapFrameRateAndLongestEdgeBitRateKeepsBoth) {
    struct Fall {
        Clip clip;
        Bildkodierung k;
        const char* name;
        const char* bilder;
        int breite, hoehe;
    };
    // The same clip goes through both kinds of request. The preset halves 120 frames to 60 and
    // scales 2560 × 1440 by 0.75 to 1920 × 1080; the data rate leaves both untouched.
    const Fall faelle[] = {
        {Clip::bildrate120, Qualitaet{Bildcodec::h264, 0.7}, "schnell-teilen.mov", "60", 320, 180},
        {Clip::bildrate120, Datenrate{400'000}, "schnell-ziel.mov", "120", 320, 180},
        {Clip::gross, Qualitaet{Bildcodec::h264, 0.6}, "gross-teilen.mov", "6", 1920, 1080},
        {Clip::gross, Datenrate{2'000'000}, "gross-ziel.mov", "6", 2560, 1440},
    };
    for (const auto& f : faelle) {
        const Pfad nach = ziel(f.name);
        schreibeBild(clip(f.clip), f.k, std::nullopt, nach, laufend, [](double) {});
        const auto v = ffprobe(nach, true)["streams"][0];
        EXPECT_EQ(v["nb_read_frames"], f.bilder) << f.name;
        EXPECT_EQ(v["width"], f.breite) << f.name;
        EXPECT_EQ(v["height"], f.hoehe) << f.name;
    }
}

TEST_F(Umkodierer, HdrIsKeptByHevcAndConvertedByH264) {
    struct Fall {
        Bildkodierung k;
        std::optional<std::string> matrix;
        const char *name, *codec, *pix, *primaries, *transfer, *space;
    };
    const Fall faelle[] = {
        {Qualitaet{Bildcodec::hevc, 0.75}, "bt2020nc", "klein.mov", "hevc", "yuv420p10le", "bt2020",
         "arib-std-b67", "bt2020nc"},
        // A source without a declared matrix gets BT.2020's.
        {Qualitaet{Bildcodec::hevc, 0.6}, std::nullopt, "klein-ohne-matrix.mov", "hevc", "yuv420p10le",
         "bt2020", "arib-std-b67", "bt2020nc"},
        // Target-size encodes of HDR sources take HEVC.
        {Datenrate{300'000}, "bt2020nc", "ziel-hdr.mov", "hevc", "yuv420p10le", "bt2020", "arib-std-b67",
         "bt2020nc"},
        {Qualitaet{Bildcodec::h264, 0.7}, "bt2020nc", "teilen-sdr.mov", "h264", "yuv420p", "bt709", "bt709",
         "bt709"},
    };
    for (const auto& f : faelle) {
        const Pfad nach = ziel(f.name);
        Video::Dynamik d = hlg;
        d.matrix = f.matrix;
        schreibeBild(clip(Clip::hlgHevc), f.k, d, nach, laufend, [](double) {});
        const auto probe = ffprobe(nach, true);
        ASSERT_EQ(probe["streams"].size(), 1u) << f.name;
        const auto& v = probe["streams"][0];
        EXPECT_EQ(v["codec_name"], f.codec) << f.name;
        EXPECT_EQ(v["pix_fmt"], f.pix) << f.name;
        EXPECT_EQ(v["color_primaries"], f.primaries) << f.name;
        EXPECT_EQ(v["color_transfer"], f.transfer) << f.name;
        EXPECT_EQ(v["color_space"], f.space) << f.name;
        EXPECT_EQ(v["nb_read_frames"], "30") << f.name;
        // HEVC in a QuickTime file can be tagged `hev1` or `hvc1`, and Apple's players expect the
        // latter. Main 10 is the profile that carries the 10-bit samples.
        if (std::string(f.codec) == "hevc") {
            EXPECT_EQ(v["codec_tag_string"], "hvc1") << f.name;
            EXPECT_EQ(v["profile"], "Main 10") << f.name;
        }
    }
}

TEST_F(Umkodierer, Hdr10MasteringDisplayAndLightLevelAreCarriedOver) {
    const Pfad nach = ziel("pq-klein.mov");
    schreibeBild(clip(Clip::pqHevc), Qualitaet{Bildcodec::hevc, 0.75},
                 Video::Dynamik{"smpte2084", "bt2020nc", false}, nach, laufend, [](double) {});
    // Decodes just the start of the file, as the read interval ends after one packet; the HDR side
    // data already hangs on the first frame.
    const auto erstesBild = [](const Pfad& datei) {
        QProcess p;
        p.start("ffprobe",
                {"-v", "error", "-of", "json", "-show_frames", "-read_intervals", "%+#1", pfadText(datei)});
        p.waitForFinished();
        return nlohmann::json::parse(p.readAllStandardOutput().toStdString())["frames"][0];
    };
    const auto nachher = erstesBild(nach);
    EXPECT_EQ(nachher["color_transfer"], "smpte2084");
    nlohmann::json gefunden = nlohmann::json::array();
    // This entry is free text that encoders such as x265 put into the stream about themselves. It
    // differs between source and result, so it is dropped on both sides before comparing.
    for (const auto& d : nachher.value("side_data_list", nlohmann::json::array()))
        if (d["side_data_type"] != "H.26[45] User Data Unregistered SEI message")
            gefunden.push_back(d);
    const auto vorher = erstesBild(clip(Clip::pqHevc));
    nlohmann::json erwartet = nlohmann::json::array();
    for (const auto& d : vorher["side_data_list"])
        if (d["side_data_type"] != "H.26[45] User Data Unregistered SEI message")
            erwartet.push_back(d);
    // Without this check two empty lists would compare equal and the test would pass on a source
    // that carries no HDR10 data.
    ASSERT_EQ(erwartet.size(), 2u);
    EXPECT_EQ(gefunden, erwartet);
}

TEST_F(Umkodierer, OddSizesArePaddedToEven) {
    for (const Bildkodierung k :
         {Bildkodierung{Datenrate{300'000}}, Bildkodierung{Qualitaet{Bildcodec::hevc, 0.75}}}) {
        // The variant's index, 0 or 1, keeps the two outputs apart in the shared folder.
        const Pfad nach = ziel("ungerade-" + std::to_string(k.index()) + ".mov");
        schreibeBild(clip(Clip::ungerade), k, std::nullopt, nach, laufend, [](double) {});
        const auto v = ffprobe(nach, true)["streams"][0];
        EXPECT_EQ(v["width"], 322);
        EXPECT_EQ(v["height"], 182);
        // 4:2:0 stores one chroma sample per 2 × 2 pixels, which is why the sides must be even for
        // a data rate too, although `zielmasse` leaves them as they are.
        EXPECT_EQ(v["pix_fmt"], "yuv420p");
        EXPECT_EQ(v["nb_read_frames"], "30");
    }
}

TEST_F(Umkodierer, TurnedTrackKeepsItsSizeAndTransform) {
    const Pfad nach = ziel("gedreht.mov");
    schreibeBild(clip(Clip::gedreht), Qualitaet{Bildcodec::h264, 0.7}, std::nullopt, nach, laufend,
                 [](double) {});
    const auto v = ffprobe(nach)["streams"][0];
    // The picture stays stored lying down; the turn lives only in the track's transform, so
    // swapped sides here would mean it had been applied twice.
    EXPECT_EQ(v["width"], 320);
    EXPECT_EQ(v["height"], 180);
    // Reading a missing key from a const nlohmann::json is undefined, so its presence is asserted
    // first.
    ASSERT_TRUE(v.contains("side_data_list"));
    EXPECT_EQ(v["side_data_list"][0]["rotation"], -90);
}

TEST_F(Umkodierer, MovieWithoutVideoFails) {
    try {
        schreibeBild(clip(Clip::nurTon), Datenrate{300'000}, std::nullopt, ziel("nichts.mov"), laufend,
                     [](double) {});
        FAIL() << "no error";
    } catch (const ZorvikFehler& f) {
        EXPECT_EQ(f, ZorvikFehler(ZorvikFehler::WerkzeugFehler{"libavformat", -1, "keine Videospur"}));
    }
}

TEST_F(Umkodierer, PauseHoldsBetweenFramesResumeFinishesCancelEnds) {
    for (const bool abbrechen : {false, true}) {
        const Pfad nach = ziel(abbrechen ? "abgebrochen.mov" : "fortgesetzt.mov");
        std::mutex m;
        std::condition_variable geparkt;
        bool steht = false;
        // The callback runs when the encoding thread parks. It takes m itself, so it must not be
        // called from within `pausiere()`, which the progress callback below invokes with m held.
        Videosteuerung halt([&] {
            std::lock_guard l(m);
            steht = true;
            geparkt.notify_all();
        });
        std::condition_variable cv;
        int meldungen = 0;
        // An exception leaving a thread's function ends the program, so the worker stores it here
        // for the test to examine after joining.
        std::exception_ptr fehler;
        std::thread arbeit([&] {
            try {
                schreibeBild(clip(Clip::sdrMitTon), Qualitaet{Bildcodec::h264, 0.7}, std::nullopt, nach, halt,
                             [&](double) {
                                 std::lock_guard l(m);
                                 if (++meldungen == 10)
                                     halt.pausiere();
                                 cv.notify_all();
                             });
            } catch (...) {
                fehler = std::current_exception();
            }
        });
        int beimParken = 0;
        {
            std::unique_lock l(m);
            geparkt.wait(l, [&] { return steht; });
            beimParken = meldungen;
        }
        // The pause is requested during the tenth report, so exactly ten means that the encoder
        // stopped before the next frame.
        EXPECT_EQ(beimParken, 10);
        if (abbrechen)
            halt.brichAb();
        else
            halt.setzeFort();
        // After the join the worker no longer writes `fehler` or `meldungen`, so both can be read
        // without the lock.
        arbeit.join();
        if (abbrechen) {
            // Rethrowing an empty exception pointer is undefined, so the test stops here if the
            // cancelled encode ended without one.
            ASSERT_TRUE(fehler);
            EXPECT_THROW(std::rethrow_exception(fehler), Abbruch);
            EXPECT_EQ(meldungen, 10);
        } else {
            EXPECT_FALSE(fehler);
            EXPECT_EQ(meldungen, 60);
            EXPECT_EQ(ffprobe(nach, true)["streams"][0]["nb_read_frames"], "60");
        }
    }
}

} // namespace
} // namespace zorvik::test
