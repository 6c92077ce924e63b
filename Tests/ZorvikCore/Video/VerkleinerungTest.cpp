/*
 * Checks the replacement of a movie by a smaller version from planning to undo. The first tests
 * cover the arithmetic without files; the others run `ersetzeVideo` on generated movies through
 * `shrink`, which works on a copy in a folder of its own with a Trash folder and a journal. The
 * outcome is a variant: replaced, location erased only, or left with a reason; unreadable movies
 * and cancelled jobs end in exceptions. After a swap the tests undo it and compare bytes, and
 * after a refusal they check that the film is unchanged and nothing is left behind. Job state such
 * as the work folder and the reason for staying is read from `Videosteuerung`.
 */
#include "Video/Verkleinerung.hpp"

#include "Tausch/Dateien.hpp"
#include "Kodierfixtures.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Telemetriefixtures.hpp"
#include "Testordner.hpp"
#include "Video/Dynamik.hpp"
#include "Video/Kisten.hpp"
#include "Video/Videosteuerung.hpp"
#include "Videofixtures.hpp"
#include "Wildfixtures.hpp"

#include "Video/Libav.hpp"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvik {
// Readable outcomes in failure messages.
namespace ergebnis {
// googletest looks up `PrintTo` by the argument's type, so these functions must stand in the
// namespace of the types they print.
void PrintTo(const Unveraendert& u, std::ostream* os) {
    *os << "Unveraendert(" << u.grund.toStdString() << ")";
}
void PrintTo(const NichtKleiner& n, std::ostream* os) {
    *os << "NichtKleiner(" << n.vorher << ")";
}
void PrintTo(const KaumKleiner& k, std::ostream* os) {
    *os << "KaumKleiner(" << k.vorher << ", " << k.nachher << ")";
}
} // namespace ergebnis
namespace ersetzung {
// Prints the nested outcome through googletest again, which leads back to the functions above, so
// a failure shows the reason and not raw bytes.
void PrintTo(const Belassen& b, std::ostream* os) {
    *os << "Belassen(" << ::testing::PrintToString(b.ergebnis) << ")";
}
} // namespace ersetzung
} // namespace zorvik

namespace zorvik::test {
namespace {

namespace fs = std::filesystem;
using bildkodierung::Datenrate;
using bildkodierung::Qualitaet;

// ---- Planning and verdicts, without any file ----

TEST(VerkleinerungPlanung, PresetRequestsNamesAndSizeVerdicts) {
    using V = VideoVoreinstellung;
    using Q = VideoQualitaet;
    // The presets map to a fixed codec and quality. The target size yields nothing here, because
    // its data rate depends on the film's length and the wanted bytes.
    struct Fall {
        V voreinstellung;
        Q qualitaet;
        std::optional<Bildkodierung> erwartet;
    };
    for (const auto& f : std::vector<Fall>{
             {V::teilen, Q::hoechste, Qualitaet{Bildcodec::h264, 0.7}},
             {V::teilen, Q::kleiner, Qualitaet{Bildcodec::h264, 0.6}},
             {V::klein, Q::hoechste, Qualitaet{Bildcodec::hevc, 0.75}},
             {V::klein, Q::kleiner, Qualitaet{Bildcodec::hevc, 0.6}},
             {V::zielgroesse, Q::kleiner, std::nullopt},
             {V::zielgroesse, Q::hoechste, std::nullopt},
         })
        EXPECT_EQ(Video::kodierungFuer(f.voreinstellung, f.qualitaet), f.erwartet)
            << rohwert(f.voreinstellung).toStdString() << "/" << rohwert(f.qualitaet).toStdString();

    struct Urteil {
        std::int64_t vorher, nachher;
        std::optional<Ergebnis> erwartet;
    };
    // A result has to save at least 1 %: of 1,000,000 bytes, 990,001 is still too large. Equal or
    // larger results are reported with the old size alone. The pair around 5 TB misses the limit
    // by one byte, which 32-bit or rounded arithmetic would not notice.
    for (const auto& u : std::vector<Urteil>{
             {1'000'000, 1'000'000, ergebnis::NichtKleiner{1'000'000}},
             {1'000'000, 1'500'000, ergebnis::NichtKleiner{1'000'000}},
             {1'000'000, 999'999, ergebnis::KaumKleiner{1'000'000, 999'999}},
             {1'000'000, 990'001, ergebnis::KaumKleiner{1'000'000, 990'001}},
             {1'000'000, 990'000, std::nullopt}, // exactly 1 % smaller is swapped in
             {1'000'000, 10, std::nullopt},
             {5'000'000'000'000, 4'950'000'000'001,
              ergebnis::KaumKleiner{5'000'000'000'000, 4'950'000'000'001}},
         })
        EXPECT_EQ(Video::groessenUrteil(u.vorher, u.nachher), u.erwartet) << u.vorher << " → " << u.nachher;

    // The candidate has a fixed name but keeps the original's extension, including its upper case,
    // and the finished film takes the original's path.
    EXPECT_EQ(Video::kandidatName("/a/Ferien.MOV"), "zorvik.MOV");
    EXPECT_EQ(Video::kandidatName("/a/b.mp4"), "zorvik.mp4");
    EXPECT_EQ(Video::ziel("/a/Ferien.MOV"), Pfad("/a/Ferien.MOV"));
}

TEST(VerkleinerungPlanung, TargetSizePassesEndWhenMetCorrectOtherwiseGiveUpAfterThree) {
    struct Fall {
        int durchgang;
        std::int64_t rate, ziel, ist;
        std::optional<std::int64_t> erwartet;
    };
    // No value means that no further pass is needed. After a miss the next rate is cut down to
    // whole bits: 900,000 × 10,000,000 ÷ 10,000,001 × 0.9 = 809,999.9 becomes 809,999. In the
    // 120,000 row the formula gives 1,080, which is raised to 100,000.
    for (const auto& f : std::vector<Fall>{
             {1, 1'200'000, 10'000'000, 9'000'000, std::nullopt},
             {1, 1'200'000, 10'000'000, 10'000'000, std::nullopt}, // landing on the target meets it
             {1, 1'200'000, 10'000'000, 12'000'000, 900'000},      // rate × target ÷ actual × 0.9
             {2, 900'000, 10'000'000, 10'000'001, 809'999},
             {2, 120'000, 10'000, 1'000'000, 100'000}, // never below the lowest rate
             {3, 900'000, 10'000'000, 9'999'999, std::nullopt},
         })
        EXPECT_EQ(Video::naechsterDurchgang(f.durchgang, f.rate, f.ziel, f.ist), f.erwartet)
            << "pass " << f.durchgang << ": " << f.ist << " for " << f.ziel;

    try {
        // One byte over the target is still a miss, and after the third pass it ends in an
        // exception instead of another rate.
        Video::naechsterDurchgang(3, 900'000, 10'000'000, 10'000'001);
        ADD_FAILURE() << "the third pass that misses must end the shrink";
    } catch (const ZorvikFehler& f) {
        EXPECT_TRUE(f.ist<ZorvikFehler::ZielgroesseNichtErreicht>());
        EXPECT_EQ(f.text(), QStringLiteral("Zielgrösse auch nach 3 Durchgängen nicht erreicht"));
    }
}

// ---- Whole shrinks on movies made at test time ----

// The folders and files a shrink may touch, for one case: the movie, the Trash folder and the journal.
struct Platz {
    Pfad ordner;
    Pfad papierkorbOrdner;
    // Held by pointer because the Trash and the journal can be built only once the case's folder
    // is known.
    std::unique_ptr<OrdnerPapierkorb> papierkorb;
    std::unique_ptr<Journal> journal;
    Pfad film;
    // The film's bytes as they were before the job, which refusals and undo are measured against.
    QByteArray original;
    // Identifies the job: the swap records it in the journal, the result's mark carries it, and
    // undo finds its entry by it.
    QUuid id = QUuid::createUuid();

    // Lists what is left of the work folders, which lie directly beside the film under names
    // beginning with `.zorvik-`; `rfind` at position 0 tests for that beginning. It looks at the
    // disk and not at what the job reports.
    std::vector<Pfad> arbeitsordner() const {
        std::vector<Pfad> r;
        for (const auto& e : fs::directory_iterator(ordner))
            if (e.path().filename().string().rfind(".zorvik-", 0) == 0)
                r.push_back(e.path());
        return r;
    }
    bool papierkorbLeer() const { return fs::is_empty(papierkorbOrdner); }
};

// Shares one folder across the suite: finished clips in `clips`, and beside them a numbered folder
// for each case, so that no case sees another's leftovers.
class Ersetze : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ordner_ = std::make_unique<Testordner>();
        fs::create_directories(ordner_->pfad() / "clips");
    }
    static void TearDownTestSuite() { ordner_.reset(); }

    static Pfad clip(Clip art) { return macheClip(ordner_->pfad() / "clips", art); }

    // Made once per suite with the ffmpeg program, like the other clips.
    static Pfad eigenerClip(const std::string& name, const QStringList& argumente) {
        const Pfad ziel = ordner_->pfad() / "clips" / name;
        // An existing file is taken as it is, whatever the arguments. Two clips with different
        // arguments therefore need different names, as with `zwei-ort.mov` and `zwei-ort-2.mov`.
        if (!fs::exists(ziel))
            ffmpeg(argumente, ziel);
        return ziel;
    }

    // A fresh copy of the movie in a folder of its own, with a Trash folder and a journal beside it.
    static Platz platz(const Pfad& quelle) {
        static int nummer = 0;
        Platz p;
        // The counter lives as long as the test program, so the folders become `fall-1`, `fall-2`
        // and so on across tests and loops.
        p.ordner = ordner_->pfad() / ("fall-" + std::to_string(++nummer));
        p.papierkorbOrdner = p.ordner / "Papierkorb";
        fs::create_directories(p.papierkorbOrdner);
        p.papierkorb = std::make_unique<OrdnerPapierkorb>(p.papierkorbOrdner);
        p.journal = std::make_unique<Journal>(p.ordner / "journal.json", 1000, QStringLiteral("test"));
        p.film = p.ordner / quelle.filename();
        // The job replaces its film in place, so it gets a copy and the clip stays usable for
        // later cases.
        fs::copy_file(quelle, p.film);
        p.original = liesDatei(p.film);
        return p;
    }

    // Starts a job at the highest quality with the case's Trash, journal and id. Removing the
    // location is on by default, so a film that can't be shrunk but has a location ends as
    // `OrtEntfernt` and not as `Belassen`; tests that want the plain refusal switch it off.
    static Ersetzung shrink(Platz& p, VideoVoreinstellung v, std::int64_t zielBytes = 0,
                            bool positionEntfernen = true, Videosteuerung* steuerung = nullptr,
                            const Fortschrittsmeldung& fortschritt = {}) {
        return ersetzeVideo(p.film, v, VideoQualitaet::hoechste, zielBytes, positionEntfernen, p.id,
                            *p.papierkorb, *p.journal, steuerung, fortschritt);
    }

    // The original in the Trash unchanged, no work folder left, and undo bringing it back byte for byte.
    static void pruefeTauschUndRueckgaengig(Platz& p, const Pfad& imPapierkorb) {
        EXPECT_EQ(imPapierkorb.parent_path(), p.papierkorbOrdner);
        EXPECT_EQ(liesDatei(imPapierkorb), p.original);
        EXPECT_TRUE(p.arbeitsordner().empty());
        // The mark holds the job's id in upper case and without braces; the comparison has to
        // build exactly that form.
        EXPECT_EQ(ergebnisMarkeWert(p.film), p.id.toString(QUuid::WithoutBraces).toUpper());
        // Undo changes the disk, so it comes last: the checks on the Trash and on the mark need
        // the state right after the swap.
        stelleWiederHer(p.id, *p.journal, *p.papierkorb);
        EXPECT_EQ(liesDatei(p.film), p.original);
        // The mark sits on the result, so it must be gone once the original is back.
        EXPECT_FALSE(istErgebnis(p.film));
    }

    // ffprobe writes durations and frame counts as strings but sizes as numbers; both are
    // accepted. A missing field gives -1, which no real duration or count matches.
    static double zahl(const nlohmann::json& j, const char* feld) {
        if (!j.contains(feld))
            return -1;
        return j[feld].is_string() ? std::stod(j[feld].get<std::string>()) : j[feld].get<double>();
    }

    // Every tag exiftool reads, numbers as numbers.
    static QString exiftoolText(const Pfad& datei) {
        QProcess p;
        // `-ee` makes exiftool descend into the timed samples, where a camera's GPS telemetry
        // lies; without it, location left in there would go unseen.
        p.start(QStringLiteral("exiftool"), {"-a", "-G1", "-s", "-n", "-ee", pfadText(datei)});
        EXPECT_TRUE(p.waitForFinished(60000));
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // A track without tags and one without a language entry both count as `und`, the code for an
    // undetermined language.
    static std::string sprache(const nlohmann::json& strom) {
        return strom.contains("tags") ? strom["tags"].value("language", "und") : "und";
    }

    static inline std::unique_ptr<Testordner> ordner_;
};

TEST_F(Ersetze, PresetsShrinkInPlaceKeepSoundAndFollowTheirCodecColourRateAndSize) {
    using V = VideoVoreinstellung;
    // 1080 × 2400: the longest edge is the height, which the presets bring down to 1920.
    const Pfad hoch = eigenerClip("hoch.mp4", {"-f", "lavfi", "-i", "testsrc2=s=1080x2400:r=30:d=0.2", "-c:v",
                                               "libx264", "-crf", "12", "-pix_fmt", "yuv420p"});
    struct Fall {
        Pfad quelle;
        V voreinstellung;
        // With 50 and an original of 400,000 bytes the target is 200,000. The presets carry 0 and
        // get no size limit.
        std::int64_t zielAnteil; // percent of the original, for the target size
        std::string codec, pixel, transfer;
        int breite, hoehe;
        // Used both as upper and as lower bound for the frame count, so it states the rate
        // expected and not merely a ceiling.
        double hoechstensBilder; // per second
        bool ton;
    };
    // Each row names the clip, the request and what ffprobe must find. HLG and PQ sources stay
    // 10-bit in HEVC, and HLG becomes BT.709 in H.264. The target size keeps 120 frames per second
    // where the sharing preset halves them.
    const std::vector<Fall> faelle{
        {clip(Clip::sdrMitTon), V::teilen, 0, "h264", "yuv420p", "", 320, 180, 30, true},
        {clip(Clip::sdrMitTon), V::klein, 0, "hevc", "yuv420p", "", 320, 180, 30, true},
        {clip(Clip::sdrMitTon), V::zielgroesse, 50, "h264", "yuv420p", "", 320, 180, 30, true},
        {clip(Clip::hlgHevc), V::klein, 0, "hevc", "yuv420p10le", "arib-std-b67", 320, 180, 30, true},
        {clip(Clip::pqHevc), V::klein, 0, "hevc", "yuv420p10le", "smpte2084", 320, 180, 30, false},
        {clip(Clip::hlgHevc), V::teilen, 0, "h264", "yuv420p", "bt709", 320, 180, 30, true},
        {clip(Clip::hlgHevc), V::zielgroesse, 60, "hevc", "yuv420p10le", "arib-std-b67", 320, 180, 30, true},
        {clip(Clip::bildrate120), V::teilen, 0, "h264", "yuv420p", "", 320, 180, 60, false},
        {clip(Clip::bildrate120), V::zielgroesse, 50, "h264", "yuv420p", "", 320, 180, 120, false},
        {hoch, V::klein, 0, "hevc", "yuv420p", "", 864, 1920, 30, false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.quelle.filename().string() + " " + rohwert(f.voreinstellung).toStdString());
        Platz p = platz(f.quelle);
        const auto vorher = ffprobe(p.film);
        const std::int64_t ziel = static_cast<std::int64_t>(p.original.size()) * f.zielAnteil / 100;
        const Ersetzung e = shrink(p, f.voreinstellung, ziel);
        const auto* ersetzt = std::get_if<ersetzung::Ersetzt>(&e);
        // Stops the test if the film was not replaced, as the lines below read through this
        // pointer.
        ASSERT_NE(ersetzt, nullptr) << e.index();
        EXPECT_EQ(ersetzt->vorher, p.original.size());
        // The reported size must be that of the file now in place, not an estimate or the size of
        // some earlier stage.
        EXPECT_EQ(ersetzt->nachher, groesse(p.film));
        EXPECT_LT(ersetzt->nachher, ersetzt->vorher);
        if (f.zielAnteil > 0) {
            EXPECT_LE(ersetzt->nachher, ziel);
        }

        const auto nachher = ffprobe(p.film);
        const auto bild = stroeme(nachher, "video");
        ASSERT_EQ(bild.size(), 1u);
        EXPECT_EQ(bild[0].value("codec_name", ""), f.codec);
        if (f.codec == "hevc") {
            EXPECT_EQ(bild[0].value("codec_tag_string", ""), "hvc1");
        }
        EXPECT_EQ(bild[0].value("pix_fmt", ""), f.pixel);
        // An empty transfer means that the row makes no statement about colour, as with the SDR
        // sources.
        if (!f.transfer.empty()) {
            EXPECT_EQ(bild[0].value("color_transfer", ""), f.transfer);
            EXPECT_EQ(bild[0].value("color_primaries", ""), f.transfer == "bt709" ? "bt709" : "bt2020");
            if (f.transfer != "bt709") {
                EXPECT_EQ(bild[0].value("profile", ""), "Main 10");
            }
        }
        EXPECT_EQ(bild[0].value("width", 0), f.breite);
        EXPECT_EQ(bild[0].value("height", 0), f.hoehe);
        const double dauer = zahl(vorher["format"], "duration");
        EXPECT_NEAR(zahl(nachher["format"], "duration"), dauer, 0.05);
        const double bilder = zahl(bild[0], "nb_frames");
        // For 2 s at 30 frames per second this allows 58 to 61 frames, leaving room for rounding
        // at the film's ends.
        EXPECT_LE(bilder, f.hoechstensBilder * dauer + 1);
        EXPECT_GE(bilder, f.hoechstensBilder * dauer - 2);

        const auto tonVorher = stroeme(vorher, "audio");
        const auto ton = stroeme(nachher, "audio");
        // Equal counts are asserted first because the loop uses one index for both lists.
        ASSERT_EQ(ton.size(), tonVorher.size());
        EXPECT_EQ(ton.size(), f.ton ? 1u : 0u);
        for (std::size_t i = 0; i < ton.size(); ++i) {
            EXPECT_EQ(ton[i].value("codec_name", ""), tonVorher[i].value("codec_name", ""));
            EXPECT_EQ(sprache(ton[i]), sprache(tonVorher[i]));
            EXPECT_NEAR(zahl(ton[i], "duration"), zahl(tonVorher[i], "duration"), 0.03);
            // The two defaults differ on purpose: if ffprobe gave no frame count for either track,
            // "" and "-" would fail to match instead of passing unnoticed.
            EXPECT_EQ(ton[i].value("nb_frames", ""), tonVorher[i].value("nb_frames", "-"));
        }
        pruefeTauschUndRueckgaengig(p, ersetzt->imPapierkorb);
    }
}

TEST_F(Ersetze, LocationItemsLeaveWithTheShrinkOnlyWhenAsked) {
    for (const bool positionEntfernen : {true, false}) {
        SCOPED_TRACE(positionEntfernen);
        Platz p = platz(clip(Clip::sdrMitOrt));
        // Makes sure that the clip has a location to lose; otherwise the run that removes it would
        // prove nothing.
        ASSERT_FALSE(Video::ortsangaben(p.film).empty());
        const Ersetzung e = shrink(p, VideoVoreinstellung::teilen, 0, positionEntfernen);
        const auto* ersetzt = std::get_if<ersetzung::Ersetzt>(&e);
        ASSERT_NE(ersetzt, nullptr);
        EXPECT_EQ(Video::ortsangaben(p.film).empty(), positionEntfernen);
        const auto tags = ffprobe(p.film)["format"]["tags"];
        // Runs both ways: the key must be gone when asked for and still there when not.
        EXPECT_EQ(tags.contains("com.apple.quicktime.location.ISO6709"), !positionEntfernen);
        // Camera make and title show that only the location goes, not the rest of the metadata.
        EXPECT_EQ(tags.value("com.apple.quicktime.make", ""), "Zorvik");
        EXPECT_EQ(tags.value("title", ""), "Zorvik Probe");
        pruefeTauschUndRueckgaengig(p, ersetzt->imPapierkorb);
    }
}

TEST_F(Ersetze, MovieThatCannotBeShrunkLosesItsLocationAloneInPlace) {
    // Two mapped pictures give two video tracks, which rule out a re-encode. `use_metadata_tags`
    // lets ffmpeg's muxer write the custom keys into the movie's own key list.
    const Pfad zwei = eigenerClip(
        "zwei-ort.mov", {"-f",        "lavfi",
                         "-i",        "testsrc2=s=160x90:r=30:d=1",
                         "-f",        "lavfi",
                         "-i",        "testsrc2=s=96x54:r=30:d=1",
                         "-map",      "0",
                         "-map",      "1",
                         "-c:v",      "libx264",
                         "-metadata", "location=+47.3769+008.5417/",
                         "-metadata", "com.apple.quicktime.location.ISO6709=+47.3769+008.5417+408.000/",
                         "-metadata", "com.apple.quicktime.make=Zorvik",
                         "-movflags", "use_metadata_tags"});
    Platz p = platz(zwei);
    ASSERT_FALSE(Video::ortsangaben(p.film).empty());
    const Ersetzung e = shrink(p, VideoVoreinstellung::klein);
    const auto* ort = std::get_if<ersetzung::OrtEntfernt>(&e);
    ASSERT_NE(ort, nullptr) << e.index();
    EXPECT_TRUE(Video::ortsangaben(p.film).empty());
    // Erased in place: every byte of the media stays where it was.
    EXPECT_EQ(groesse(p.film), p.original.size());
    const auto probe = ffprobe(p.film);
    EXPECT_EQ(stroeme(probe, "video").size(), 2u);
    EXPECT_EQ(probe["format"]["tags"].value("com.apple.quicktime.make", ""), "Zorvik");
    // Even a swap that removes only the location is a journalled job of its own, marked by
    // `nurOrt`, and can be undone like a shrink.
    ASSERT_EQ(p.journal->alle().size(), 1u);
    EXPECT_EQ(p.journal->alle()[0].nurOrt, std::optional<bool>(true));
    pruefeTauschUndRueckgaengig(p, ort->imPapierkorb);

    // Without the setting the same movie is left as it is.
    Platz q = platz(zwei);
    // With the location off limits nothing remains to be done, so the reason that blocked the
    // shrink becomes the outcome itself.
    EXPECT_EQ(shrink(q, VideoVoreinstellung::klein, 0, false),
              Ersetzung(ersetzung::Belassen{ergebnis::Unveraendert{"Mehrere Videospuren"}}));
    EXPECT_EQ(liesDatei(q.film), q.original);
}

// A key named plainly "location" in the movie's own key list is location on both roads: erased by the
// location-only swap and left out by the re-encode, and what exiftool reads agrees with the outcome.
TEST_F(Ersetze, PlainLocationKeyGoesOnBothRoads) {
    struct Fall {
        const char* name;
        const char* crf; // 45: too coarse already to come out smaller; 10: shrinks
        bool ortAllein;
    };
    for (const Fall f : {Fall{"ort-grob.mov", "45", true}, Fall{"ort-fein.mov", "10", false}}) {
        SCOPED_TRACE(f.name);
        const Pfad quelle =
            eigenerClip(f.name, {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=1", "-c:v", "libx264",
                                 "-crf", f.crf, "-pix_fmt", "yuv420p", "-metadata",
                                 "location=+47.3769+008.5417/", "-movflags", "use_metadata_tags"});
        // Confirms that exiftool finds the position in the source, so the absence checked after
        // the job has a meaning.
        ASSERT_TRUE(exiftoolText(quelle).contains("47.3769"));
        Platz p = platz(quelle);
        const Ersetzung e = shrink(p, VideoVoreinstellung::teilen);
        if (f.ortAllein) {
            ASSERT_TRUE(std::holds_alternative<ersetzung::OrtEntfernt>(e)) << e.index();
        } else {
            ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(e)) << e.index();
        }
        EXPECT_TRUE(Video::ortsangaben(p.film).empty());
        const QString nachher = exiftoolText(p.film);
        // Searches for fewer digits than the source holds, so a position that survives rounded to
        // two places is found too.
        EXPECT_FALSE(nachher.contains("47.37")) << nachher.toStdString();
        EXPECT_FALSE(nachher.contains("8.5417")) << nachher.toStdString();
    }
}

// HLG pictures in BT.709 primaries, as broadcast cameras make them, become an SDR film in the source's
// own colours: taken for BT.2020 pictures, they came out more saturated.
TEST_F(Ersetze, HlgInBT709PrimariesKeepsItsColoursInSDR) {
    const Pfad hlg709 =
        eigenerClip("hlg709.mov", {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=0.5", "-c:v", "libx265",
                                   "-pix_fmt", "yuv420p10le", "-x265-params",
                                   "log-level=error:colorprim=bt709:transfer=arib-std-b67:colormatrix=bt709",
                                   "-color_primaries", "bt709", "-color_trc", "arib-std-b67", "-colorspace",
                                   "bt709", "-tag:v", "hvc1"});
    Platz p = platz(hlg709);
    const Ersetzung e = shrink(p, VideoVoreinstellung::teilen, 1'000'000);
    ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(e)) << e.index();
    // The middle frame of each, brought to SDR from its own colour tags.
    const auto quelle = Video::sdrBild(hlg709, 0.25);
    const auto ergebnis = Video::sdrBild(p.film, 0.25);
    ASSERT_EQ(quelle.size(), ergebnis.size());
    double summe = 0;
    std::size_t werte = 0;
    // Each pixel takes four values and the fourth is skipped, so the average covers colour alone.
    for (std::size_t i = 0; i < quelle.size(); ++i)
        if (i % 4 != 3) {
            summe += std::abs(int(quelle[i]) - int(ergebnis[i]));
            ++werte;
        }
    // Allows a mean deviation of less than 6 steps per colour value, enough for compression losses
    // but not for a shift in saturation across the picture.
    EXPECT_LT(summe / double(werte), 6.0);
}

TEST_F(Ersetze, RefusalsLeaveTheOriginalWithTheirReason) {
    const Pfad slog = eigenerClip("slog.mov", {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=0.5", "-c:v",
                                               "libx264", "-metadata", "comment=Picture profile S-Log3"});
    const Pfad logTransfer =
        eigenerClip("logtransfer.mp4", {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=0.5", "-c:v",
                                        "libx264", "-color_trc", "log316"});
    // A child box too short to be one at the end of the movie header: the track list cannot be read, while
    // the media libraries still play the movie.
    const Pfad kaputterKopf = ordner_->pfad() / "clips" / "kaputter-kopf.mov";
    if (!fs::exists(kaputterKopf)) {
        sdrFilm(*ordner_, "clips/kaputter-kopf.mov", mitTon());
        // The box states a length of 4 although its own header takes 8 bytes. The explicit 8 is
        // needed because the text begins with zero bytes, which would otherwise end it at once.
        fuegeEin(kaputterKopf, {"moov"}, QByteArray("\0\0\0\x04free", 8));
    }
    struct Fall {
        Pfad quelle;
        VideoVoreinstellung voreinstellung;
        const char* grund;
        bool positionEntfernen = true; // then the location check reads the damaged header too, and fails
    };
    for (const auto& f : std::vector<Fall>{
             {clip(Clip::zweiVideospuren), VideoVoreinstellung::teilen, "Mehrere Videospuren"},
             {clip(Clip::mitZeitcode), VideoVoreinstellung::klein, "Eine Spur ginge verloren"},
             {kaputterKopf, VideoVoreinstellung::klein, "Eine Spur ginge verloren", false},
             {slog, VideoVoreinstellung::teilen, "Farbangaben nicht belegt"},
             {logTransfer, VideoVoreinstellung::zielgroesse, "Farbangaben nicht belegt"},
         }) {
        SCOPED_TRACE(f.quelle.filename().string());
        Platz p = platz(f.quelle);
        Videosteuerung steuerung;
        const Ersetzung e = shrink(p, f.voreinstellung, 1'000'000, f.positionEntfernen, &steuerung);
        EXPECT_EQ(e, Ersetzung(ersetzung::Belassen{ergebnis::Unveraendert{QString::fromUtf8(f.grund)}}));
        EXPECT_EQ(liesDatei(p.film), p.original);
        EXPECT_TRUE(p.arbeitsordner().empty());
        // These refusals come after the work folder was made: the job control still knows its
        // path, while the disk no longer shows the folder.
        ASSERT_TRUE(steuerung.arbeitsordner().has_value());
        // The work folder is made beside the film, in the same parent folder.
        EXPECT_EQ(steuerung.arbeitsordner()->parent_path(), p.ordner);
        EXPECT_TRUE(p.papierkorbLeer());
        EXPECT_TRUE(p.journal->alle().empty());
    }
}

TEST_F(Ersetze, CoverArtAndSubtitleStayWithTheShrunkMovie) {
    Platz p = platz(clip(Clip::mitBeigaben));
    const Ersetzung e = shrink(p, VideoVoreinstellung::klein);
    const auto* ersetzt = std::get_if<ersetzung::Ersetzt>(&e);
    ASSERT_NE(ersetzt, nullptr) << ::testing::PrintToString(e);
    const auto probe = ffprobe(p.film);
    const auto bild = stroeme(probe, "video");
    // Cover art appears to ffprobe as a second video stream. It must not count as a second film
    // track, which would block the shrink, and it is recognised by `attached_pic`.
    ASSERT_EQ(bild.size(), 2u);
    EXPECT_EQ(bild[0].value("codec_name", ""), "hevc");
    EXPECT_EQ(bild[1]["disposition"].value("attached_pic", 0), 1);
    const auto text = stroeme(probe, "subtitle");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(sprache(text[0]), "eng");
    EXPECT_EQ(stroeme(probe, "audio").size(), 1u);
    pruefeTauschUndRueckgaengig(p, ersetzt->imPapierkorb);
}

// Counts the passes of a target-size shrink: each new pass reports progress from the start again.
struct Durchgangszaehler {
    std::mutex m;
    double letzter = -1;
    int durchgaenge = 0;
    void operator()(double wert) {
        // Progress arrives from whichever thread encodes, so the two fields change together under
        // the lock.
        std::lock_guard l(m);
        // A value below the previous one starts a new pass: 0.4, 0.9, 0.1 counts as two. The first
        // report counts without a predecessor.
        if (wert < letzter || durchgaenge == 0)
            ++durchgaenge;
        letzter = wert;
    }
};

TEST_F(Ersetze, TargetSizeMetAtOnceAfterACorrectionOrNever) {
    const Pfad ruhig = clip(Clip::sdrMitTon);
    // Calm at first, then noise: the encoder spends its rate early and overshoots, so the first pass misses.
    const Pfad steigend =
        eigenerClip("steigend.mov", {"-f", "lavfi", "-i",
                                     "testsrc2=s=320x180:r=30:d=2,noise=alls=80:allf=t+u:enable='gte(t,1.2)'",
                                     "-f", "lavfi", "-i", "sine=f=440:d=2", "-c:v", "libx264", "-crf", "12",
                                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k"});
    struct Fall {
        Pfad quelle;
        std::int64_t ziel;
        int durchgaenge;
        bool erreicht;
    };
    // The three rows cover a hit on the first pass, a hit after one correction, and a miss after
    // the third pass, where the film must stay.
    for (const auto& f : std::vector<Fall>{
             {ruhig, static_cast<std::int64_t>(fs::file_size(ruhig)) * 6 / 10, 1, true},
             {steigend, 300'000, 2, true},
             {ruhig, 20'000, 3, false}, // the sound alone needs about 24 kB
         }) {
        SCOPED_TRACE(f.quelle.filename().string() + " for " + std::to_string(f.ziel));
        Platz p = platz(f.quelle);
        Durchgangszaehler zaehler;
        // The counter holds a mutex and can't be copied, so the callback refers to it; the counts
        // stay readable here even when the job throws.
        const auto melde = [&](double w) { zaehler(w); };
        if (f.erreicht) {
            const Ersetzung e = shrink(p, VideoVoreinstellung::zielgroesse, f.ziel, true, nullptr, melde);
            const auto* ersetzt = std::get_if<ersetzung::Ersetzt>(&e);
            ASSERT_NE(ersetzt, nullptr) << e.index();
            EXPECT_LE(ersetzt->nachher, f.ziel);
            EXPECT_EQ(ersetzt->nachher, groesse(p.film));
        } else {
            try {
                shrink(p, VideoVoreinstellung::zielgroesse, f.ziel, true, nullptr, melde);
                ADD_FAILURE() << "a target below what the sound needs cannot be met";
            } catch (const ZorvikFehler& fehler) {
                EXPECT_TRUE(fehler.ist<ZorvikFehler::ZielgroesseNichtErreicht>());
            }
            EXPECT_EQ(liesDatei(p.film), p.original);
            EXPECT_TRUE(p.arbeitsordner().empty());
            EXPECT_TRUE(p.papierkorbLeer());
        }
        // Counted for the failing case too, which shows that giving up really took three encodes.
        EXPECT_EQ(zaehler.durchgaenge, f.durchgaenge);
    }
}

TEST_F(Ersetze, PauseResumeAndCancelFromAnotherThreadDuringTheEncode) {
    for (const bool abbrechen : {false, true}) {
        SCOPED_TRACE(abbrechen ? "cancel" : "resume");
        Platz p = platz(clip(Clip::sdrMitTon));
        // Three one-time signals set the order between the threads: the encoder announces the
        // halfway point, the test announces the pause, and the park callback announces that the
        // encoder stands still.
        std::latch halbzeit(1), pauseGefragt(1), geparkt(1);
        std::atomic<int> angehalten = 0;
        Videosteuerung steuerung([&] {
            // Only the first halt releases the latch, since counting it below zero is undefined;
            // later halts still raise the number checked at the end.
            if (++angehalten == 1)
                geparkt.count_down();
        });
        std::atomic<double> zuletzt = 0;
        std::atomic<bool> halbzeitGemeldet = false;
        // Halfway through, the encoding thread waits until the pause has been asked for from outside, so
        // that the pause surely lands inside the encode.
        const auto melde = [&](double wert) {
            zuletzt = wert;
            // The exchange lets a single report through, although many lie above one half. A
            // second one would count the latch below zero.
            if (wert >= 0.5 && !halbzeitGemeldet.exchange(true)) {
                halbzeit.count_down();
                pauseGefragt.wait();
            }
        };
        std::optional<Ersetzung> ausgang;
        // Carries the job's exception out of the thread, where it would otherwise end the program.
        std::exception_ptr fehler;
        std::thread arbeit([&] {
            try {
                ausgang = shrink(p, VideoVoreinstellung::teilen, 0, true, &steuerung, melde);
            } catch (...) {
                fehler = std::current_exception();
            }
        });
        halbzeit.wait();
        // The pause has to be set before the encoder is released. The other way round it could run
        // to the end first, and waiting for the park would never return.
        steuerung.pausiere();
        pauseGefragt.count_down();
        geparkt.wait();
        // Taken while the encoder stands still, so it is a fixed point: the resumed run has to get
        // beyond it.
        const double beimParken = zuletzt;
        EXPECT_LT(beimParken, 1.0);
        ASSERT_TRUE(steuerung.arbeitsordner().has_value());
        // While paused the work folder is still needed for resuming, and the original is untouched
        // at its place.
        EXPECT_TRUE(fs::is_directory(*steuerung.arbeitsordner()));
        EXPECT_EQ(liesDatei(p.film), p.original);
        if (abbrechen)
            steuerung.brichAb();
        else
            steuerung.setzeFort();
        arbeit.join();
        // One pause leads to one halt; resuming or cancelling must not park the encoder again.
        EXPECT_EQ(angehalten, 1);

        // The job control keeps the path after the job has ended, which makes it possible to check
        // that this very folder is gone.
        EXPECT_FALSE(fs::exists(*steuerung.arbeitsordner()));
        EXPECT_TRUE(p.arbeitsordner().empty());
        if (abbrechen) {
            ASSERT_TRUE(fehler);
            EXPECT_THROW(std::rethrow_exception(fehler), Abbruch);
            EXPECT_FALSE(ausgang.has_value());
            EXPECT_EQ(liesDatei(p.film), p.original);
            EXPECT_TRUE(p.papierkorbLeer());
            EXPECT_TRUE(p.journal->alle().empty());
        } else {
            ASSERT_FALSE(fehler);
            ASSERT_TRUE(ausgang.has_value());
            EXPECT_GT(zuletzt.load(), beimParken);
            const auto* ersetzt = std::get_if<ersetzung::Ersetzt>(&*ausgang);
            ASSERT_NE(ersetzt, nullptr);
            pruefeTauschUndRueckgaengig(p, ersetzt->imPapierkorb);
        }
    }
}

// The job control that the swap's last point before the original moves cancels, for the test below.
Videosteuerung* spaetAbzubrechen = nullptr;

TEST_F(Ersetze, CancelAfterTheCandidateIsFinishedLeavesTheOriginal) {
    const Pfad zwei = eigenerClip(
        "zwei-ort-2.mov", {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=1", "-f", "lavfi", "-i",
                           "testsrc2=s=96x54:r=30:d=1", "-map", "0", "-map", "1", "-c:v", "libx264",
                           "-metadata", "location=+47.3769+008.5417/", "-movflags", "use_metadata_tags"});
    // The shrink and the location-only swap.
    for (const Pfad& quelle : {clip(Clip::sdrMitTon), zwei}) {
        SCOPED_TRACE(quelle.filename().string());
        Platz p = platz(quelle);
        Videosteuerung steuerung;
        // The hook below captures nothing, so it reaches the job control through this pointer at
        // namespace scope. It must be set before the hook is installed.
        spaetAbzubrechen = &steuerung;
        haltepunkt::aktiv = [](const char* name) {
            // The job passes named points on its way; only `markiert` triggers the cancel, when
            // the candidate is complete but the original has not moved.
            if (std::string_view(name) == "markiert")
                spaetAbzubrechen->brichAb();
        };
        EXPECT_THROW(shrink(p, VideoVoreinstellung::teilen, 0, true, &steuerung), Abbruch);
        // The hook outlives this loop turn, but the job control it points to does not, so it is
        // taken down before anything else runs.
        haltepunkt::aktiv = nullptr;
        EXPECT_TRUE(steuerung.abgebrochen());
        EXPECT_EQ(liesDatei(p.film), p.original);
        // The cancel came once the candidate had its mark, so this makes sure that the mark did
        // not end up on the original.
        EXPECT_FALSE(istErgebnis(p.film));
        EXPECT_TRUE(p.arbeitsordner().empty());
        EXPECT_TRUE(p.papierkorbLeer());
        EXPECT_TRUE(p.journal->alle().empty());
    }
}

TEST_F(Ersetze, MissingAndCutOffFail) {
    Platz p = platz(clip(Clip::sdrMitTon));
    // Removed only after the case's folder is set up, so the film alone is missing and not its
    // surroundings.
    fs::remove(p.film);
    try {
        shrink(p, VideoVoreinstellung::teilen);
        ADD_FAILURE() << "a missing movie must fail";
    } catch (const std::system_error& f) {
        EXPECT_EQ(f.code(), std::errc::no_such_file_or_directory);
    }

    // A copy that broke off before the movie's header: told as unreadable, not as an encoder failure.
    Platz kurz = platz(clip(Clip::sdrMitTon));
    {
        const QByteArray halb = kurz.original.left(kurz.original.size() / 2);
        // The block closes and flushes the file before the test reads it back and starts the job.
        QFile f(pfadText(kurz.film));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(halb);
    }
    // The film was cut after its bytes had been recorded, so `original` no longer fits and the
    // shortened content is the measure here.
    const QByteArray abgeschnitten = liesDatei(kurz.film);
    EXPECT_THROW(shrink(kurz, VideoVoreinstellung::teilen), Video::Unlesbar);
    EXPECT_EQ(liesDatei(kurz.film), abgeschnitten);
    EXPECT_TRUE(kurz.arbeitsordner().empty());
    EXPECT_TRUE(kurz.papierkorbLeer());
}

// A film without pictures has nothing to shrink: it is left with that reason, not failed, and still loses
// its location when asked to, the position in its header as much as an action camera's GPS telemetry. A
// film whose header holds no track the libraries can load is no readable film at all.
TEST_F(Ersetze, FilmsWithoutPicturesAreLeftAndLoseTheirLocationAlone) {
    const Pfad ohneSpur = ordner_->pfad() / "clips" / "ohne-spur.mp4";
    if (!fs::exists(ohneSpur)) {
        fs::copy_file(clip(Clip::nurTon), ohneSpur);
        // Turning `trak` into `free` keeps the lengths, so nothing else in the file shifts;
        // readers skip `free` boxes and find a movie without tracks.
        benenneUm(ohneSpur, {"moov", "trak"}, "free");
    }
    const Ersetzung keineVideospur{ersetzung::Belassen{ergebnis::Unveraendert{"Keine Videospur"}}};
    // Sound without a location, with one to be removed, with one to be kept, and a film with GPS
    // telemetry. Only where a location exists and its removal is asked for is the film touched.
    const struct {
        Pfad quelle;
        bool positionEntfernen;
        bool ortEntfernt;
    } faelle[] = {
        {clip(Clip::nurTon), true, false},
        {tonfilmMitOrt(*ordner_, "clips/ton-ort.mp4"), true, true},
        {tonfilmMitOrt(*ordner_, "clips/ton-ort-bleibt.mp4"), false, false},
        {goproFilm(*ordner_, "clips/gopro.mp4"), true, true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.quelle.filename().string());
        Platz p = platz(f.quelle);
        const bool mitOrt = !Video::ortsangaben(p.film).empty();
        // Compares the program's own search with exiftool's, so a location that only one of them
        // sees shows up before the job runs.
        EXPECT_EQ(exiftoolText(p.film).contains(QStringLiteral("GPSLatitude")), mitOrt);
        const Ersetzung e = shrink(p, VideoVoreinstellung::klein, 0, f.positionEntfernen);
        EXPECT_TRUE(p.arbeitsordner().empty());
        if (!f.ortEntfernt) {
            EXPECT_EQ(e, keineVideospur);
            EXPECT_EQ(liesDatei(p.film), p.original);
            EXPECT_TRUE(p.papierkorbLeer());
            continue;
        }
        const auto* ort = std::get_if<ersetzung::OrtEntfernt>(&e);
        ASSERT_NE(ort, nullptr) << ::testing::PrintToString(e);
        EXPECT_TRUE(Video::ortsangaben(p.film).empty());
        const QString exif = exiftoolText(p.film);
        EXPECT_FALSE(exif.contains(QStringLiteral("GPS"))) << exif.toStdString();
        // An unchanged length fits erasing in place, where no box moves and offsets into the media
        // stay valid.
        EXPECT_EQ(groesse(p.film), p.original.size());
        EXPECT_EQ(stroeme(ffprobe(p.film), "audio").size(), 1u);
        pruefeTauschUndRueckgaengig(p, ort->imPapierkorb);
    }

    Platz leer = platz(ohneSpur);
    try {
        // Removal of the location is on here as well, yet a film without tracks is reported as
        // unreadable instead of being left with a reason.
        shrink(leer, VideoVoreinstellung::klein);
        ADD_FAILURE() << "a film without any track must be unreadable";
    } catch (const Video::Unlesbar& u) {
        EXPECT_STREQ(u.what(), "Video nicht lesbar");
    }
    EXPECT_EQ(liesDatei(leer.film), leer.original);
    EXPECT_TRUE(leer.arbeitsordner().empty());
}

// Whatever keeps a film from being re-encoded, its location goes alone: the telemetry of a fragmented film
// (sound only, or with a picture) and of a camera's film with timecode and a further data track, and the
// job records why the rest stayed. A film whose location cannot be erased (a timed-metadata track declaring
// a position, a telemetry fragment that does not hold together) stays byte for byte, and the job records
// that its location stays.
TEST_F(Ersetze, FilmsLeftAsTheyAreLoseTheirLocationAloneOrSayItStays) {
    // With these flags ffmpeg writes a header without samples and puts them into fragments behind
    // it, so the telemetry must be found there and not through the usual sample tables.
    const QStringList fragmente{"frag_keyframe", "empty_moov"};
    const auto telemetriefilm = [&](const std::string& name, telemetrie::Wunsch w) {
        const Pfad ziel = ordner_->pfad() / "clips" / name;
        return fs::exists(ziel) ? ziel : telemetrie::film(ziel, w);
    };
    telemetrie::Wunsch nurTon;
    nurTon.bild = false;
    nurTon.ort = true;
    nurTon.movflags = fragmente;
    telemetrie::Wunsch mitBild;
    mitBild.movflags = fragmente + QStringList{"default_base_moof"};
    telemetrie::Wunsch kamera;
    kamera.zeitcode = true;
    kamera.weitereDaten = true;
    kamera.ort = true;
    const Ergebnis keineVideospur = ergebnis::Unveraendert{"Keine Videospur"};
    const Ergebnis spurVerloren = ergebnis::Unveraendert{"Eine Spur ginge verloren"};
    const struct {
        Pfad quelle;
        Ergebnis sonst;
    } entfernt[] = {
        {telemetriefilm("tel-ton.mp4", nurTon), keineVideospur},
        {telemetriefilm("tel-bild.mp4", mitBild), spurVerloren},
        {telemetriefilm("tel-kamera.mp4", kamera), spurVerloren},
    };
    for (const auto& f : entfernt) {
        SCOPED_TRACE(f.quelle.filename().string());
        Platz p = platz(f.quelle);
        // Proves that the source carries GPS samples with content, as the count must drop to 0
        // after the job.
        ASSERT_GT(telemetrie::gpsMitDaten(telemetrie::probenLautFFmpeg(p.film)), 0);
        Videosteuerung steuerung;
        const Ersetzung e = shrink(p, VideoVoreinstellung::teilen, 0, true, &steuerung);
        const auto* ort = std::get_if<ersetzung::OrtEntfernt>(&e);
        ASSERT_NE(ort, nullptr) << ::testing::PrintToString(e);
        // The outcome says only that the location went; why the film was not shrunk as well is
        // kept in the job control.
        EXPECT_EQ(steuerung.sonstBelassen(), std::optional(f.sonst));
        EXPECT_FALSE(steuerung.ortBleibt());
        EXPECT_EQ(telemetrie::gpsMitDaten(telemetrie::probenLautFFmpeg(p.film)), 0);
        const QString exif = exiftoolText(p.film);
        EXPECT_FALSE(exif.contains(QStringLiteral("GPS"))) << exif.toStdString();
        EXPECT_EQ(groesse(p.film), p.original.size());
        pruefeTauschUndRueckgaengig(p, ort->imPapierkorb);
    }

    // A timed-metadata track that declares a position in its sample entry: nothing can take it out.
    const Pfad zeitlich = ordner_->pfad() / "clips" / "zeitlich-ort.mov";
    if (!fs::exists(zeitlich)) {
        fs::copy_file(clip(Clip::sdrMitTon), zeitlich);
        // A key declaration consists of its namespace, `mdta`, followed by the key's name, here
        // the QuickTime location.
        const QByteArray keyd = box("keyd", QByteArray("mdta") + "com.apple.quicktime.location.ISO6709");
        // A sample entry begins with six reserved bytes and a data reference index of 1. Inside
        // `keys` the box type is not text but the key's number, 1, hence the four raw bytes.
        const QByteArray mebx = box("mebx", QByteArray(6, 0) + QByteArray("\0\1", 2) +
                                                box("keys", box(std::string_view("\0\0\0\1", 4), keyd)));
        // Four bytes of version and flags, then an entry count of 1.
        const QByteArray stsd = box("stsd", QByteArray("\0\0\0\0\0\0\0\1", 8) + mebx);
        // The handler type `meta` follows eight zero bytes; after it come twelve reserved ones and
        // an empty name, 13 in all.
        const QByteArray hdlr = box("hdlr", QByteArray(8, 0) + "meta" + QByteArray(13, 0));
        fuegeEin(zeitlich, {"moov"}, box("trak", box("mdia", hdlr + box("minf", box("stbl", stsd)))));
    }
    for (const Pfad& quelle : {zeitlich}) {
        SCOPED_TRACE(quelle.filename().string());
        Platz p = platz(quelle);
        ASSERT_FALSE(Video::ortsangaben(p.film).empty());
        Videosteuerung steuerung;
        const Ersetzung e = shrink(p, VideoVoreinstellung::teilen, 0, true, &steuerung);
        ASSERT_TRUE(std::holds_alternative<ersetzung::Belassen>(e)) << ::testing::PrintToString(e);
        // The film keeps its location against the wish, and the job control has to say so, because
        // the outcome alone reads like an ordinary refusal.
        EXPECT_TRUE(steuerung.ortBleibt());
        // Empty, as the reason for the refusal is already in the outcome; the field is filled only
        // beside a removed location.
        EXPECT_EQ(steuerung.sonstBelassen(), std::nullopt);
        EXPECT_EQ(liesDatei(p.film), p.original);
        EXPECT_TRUE(p.papierkorbLeer());
        EXPECT_TRUE(p.arbeitsordner().empty());
    }
}

// A re-encoded film runs as long as its source: an old QuickTime film's short last frame keeps its length,
// whether its sample table, its edit list or only its headers state it, with or without sound; a slow film
// with reordered frames ends where its edit list does; and frame times that are irregular but never repeat
// are no reason to refuse.
TEST_F(Ersetze, ReEncodedFilmsKeepTheirLength) {
    const struct {
        Pfad quelle;
        // The length that ffprobe must report for the source; -1 skips that check, leaving only
        // the comparison between source and result.
        double dauer;
    } faelle[] = {
        {filmMitKurzemSchluss(*ordner_, "clips/alt-h263.mov", "h263"), 5.757},
        {filmMitKurzemSchluss(*ordner_, "clips/alt-jpeg.mov", "mjpeg"), 5.757},
        {filmMitKurzemSchluss(*ordner_, "clips/alt-600.mov", "mjpeg", 600), 5.757},
        {filmMitKurzemSchluss(*ordner_, "clips/alt-2997.mov", "h263", 2997), 5.757},
        {filmMitKurzemSchluss(*ordner_, "clips/alt-90000.mov", "mjpeg", 90000), 5.757},
        {filmMitSchnittende(*ordner_, "clips/alt-schnitt-2997.mov", "h263", 2997), 5.757},
        {filmMitSchnittende(*ordner_, "clips/alt-schnitt-30000.mov", "mjpeg", 30000), 5.757},
        {filmMitKopfende(*ordner_, "clips/alt-kopf-2997.mov", 2997, false), 5.757},
        {filmMitKopfende(*ordner_, "clips/alt-kopf-ton-2997.mov", 2997, true), 5.757},
        {filmMitKopfende(*ordner_, "clips/alt-kopf-ton-90000.mov", 90000, true), 5.757},
        {filmMitKurzemSchlussVomMuxer(*ordner_, "clips/alt-muxer-600.mov", 600), 5.757},
        {filmMitKurzemSchlussVomMuxer(*ordner_, "clips/alt-muxer-2997.mov", 2997), 5.757},
        {filmMitKurzemSchlussVomMuxer(*ordner_, "clips/alt-muxer-90000.mov", 90000), 5.757},
        {zeitlupenFilm(*ordner_, "clips/zeitlupe.mp4"), zeitlupenDauer},
        {unregelmaessigerFilm(*ordner_, "clips/unregelmaessig.mp4"), -1},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.quelle.filename().string());
        const double vorher = std::stod(ffprobe(f.quelle)["format"]["duration"].get<std::string>());
        if (f.dauer > 0) {
            // Tests the generated source first: if ffprobe did not see the short last frame, the
            // comparison after the job would measure something else.
            ASSERT_NEAR(vorher, f.dauer, 0.001);
        }
        Platz p = platz(f.quelle);
        const Ersetzung e = shrink(p, VideoVoreinstellung::teilen, 0, false);
        ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(e)) << ::testing::PrintToString(e);
        const auto probe = ffprobe(p.film, true);
        const double nachher = std::stod(probe["format"]["duration"].get<std::string>());
        // Closer than the shortest frame of the source.
        EXPECT_NEAR(nachher, vorher, 0.02);
        const auto bild = stroeme(probe, "video");
        ASSERT_EQ(bild.size(), 1u);
        // The length alone could be right with a frame dropped or doubled, so the counted frames
        // must agree as well.
        EXPECT_EQ(bild[0].value("nb_read_frames", ""),
                  stroeme(ffprobe(f.quelle, true), "video")[0].value("nb_read_frames", ""));
    }
}

// What a re-encode cannot write leaves the film as it is, with its reason: a second view, stereo and
// projection boxes, a maker's trailer bound to its place. A maker's trailer that counts from its own
// directory moves behind the shrunk film byte for byte, and stays where it is on the location-only road.
TEST_F(Ersetze, SpatialFilmsStayMakerTrailersMoveAlong) {
    const QByteArray sef = samsungDaten("SlowMotion_Data", QByteArray::fromHex("0100000020000000e8030000"));
    const auto mit = [&](const Pfad& film, const std::string& name, const QByteArray& anhang) {
        const Pfad ziel = ordner_->pfad() / "clips" / name;
        // Copies afresh over an older file, because the trailer is appended and would otherwise be
        // there twice.
        fs::copy_file(film, ziel, fs::copy_options::overwrite_existing);
        QFile datei(pfadText(ziel));
        EXPECT_TRUE(datei.open(QIODevice::Append));
        datei.write(anhang);
        return ziel;
    };
    const Pfad film = sdrFilm(*ordner_, "clips/anhang-quelle.mp4", mitExtra({"-qp", "0"}));
    // Five stray bytes lie between the film and the trailer. The result is expected to end in the
    // trailer alone, so they are not asked for.
    const Pfad nackt = mit(film, "anhang-nackt.mp4", QByteArray(5, 'x') + sef);
    const Pfad inBox = mit(film, "anhang-box.mp4", box("sefd", sef));
    // The same trailer with further data behind it no longer stands at the end of the file, and
    // the film is refused instead of being moved with it.
    const Pfad gebunden = mit(film, "anhang-gebunden.mp4", sef + QByteArray(24, '\0') + "QDIOBS");
    // The directory claims a block before the file's start.
    QByteArray kaputt = sef;
    // Overwrites a byte 16 places before the end of the file, in a copy, so that the intact
    // trailer stays available to the other cases.
    kaputt[kaputt.size() - 32 + 16] = char(0x7f);
    const Pfad zerbrochen = mit(film, "anhang-zerbrochen.mp4", kaputt);

    const auto belassen = [](const char* grund) {
        return Ersetzung{ersetzung::Belassen{ergebnis::Unveraendert{QString::fromUtf8(grund)}}};
    };
    const struct {
        Pfad quelle;
        std::optional<Ersetzung> erwartet; // none: shrunk, its trailer behind it
        QByteArray ende;
    } faelle[] = {
        {raumFilm(*ordner_, "clips/raum-zwei.mov", true), belassen("Zweite Ansicht ginge verloren"), {}},
        {raumFilm(*ordner_, "clips/raum-stereo.mov", false), belassen("Raumangaben gingen verloren"), {}},
        {gebunden, belassen("Herstellerdaten gingen verloren"), {}},
        {zerbrochen, belassen("Herstellerdaten gingen verloren"), {}},
        {nackt, std::nullopt, sef},
        {inBox, std::nullopt, box("sefd", sef)},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.quelle.filename().string());
        Platz p = platz(f.quelle);
        const Ersetzung e = shrink(p, VideoVoreinstellung::teilen);
        EXPECT_TRUE(p.arbeitsordner().empty());
        if (f.erwartet) {
            EXPECT_EQ(e, *f.erwartet);
            EXPECT_EQ(liesDatei(p.film), p.original);
            continue;
        }
        const auto* ersetzt = std::get_if<ersetzung::Ersetzt>(&e);
        ASSERT_NE(ersetzt, nullptr) << ::testing::PrintToString(e);
        const QByteArray nachher = liesDatei(p.film);
        EXPECT_TRUE(nachher.endsWith(f.ende));
        // The reported size must include the trailer, since it is part of the file that takes the
        // original's place.
        EXPECT_EQ(ersetzt->nachher, nachher.size());
        // The frames are really decoded, so a trailer that disturbs reading the shrunk film would
        // show.
        EXPECT_EQ(stroeme(ffprobe(p.film, true), "video")[0].value("nb_read_frames", ""), "30");
        pruefeTauschUndRueckgaengig(p, ersetzt->imPapierkorb);
    }

    // A sound-only film loses its location in place; its trailer stays behind it.
    Platz ton = platz(mit(tonfilmMitOrt(*ordner_, "clips/ton-anhang-quelle.mp4"), "ton-anhang.mp4", sef));
    const Ersetzung e = shrink(ton, VideoVoreinstellung::teilen);
    ASSERT_TRUE(std::holds_alternative<ersetzung::OrtEntfernt>(e)) << ::testing::PrintToString(e);
    EXPECT_TRUE(Video::ortsangaben(ton.film).empty());
    // On this road nothing is rewritten behind the film: same length, same ending.
    EXPECT_EQ(liesDatei(ton.film).size(), ton.original.size());
    EXPECT_TRUE(liesDatei(ton.film).endsWith(sef));
}

// A port on the loopback that takes connections without answering; whoever dials it is seen.
class Lauscher {
public:
    // The address starts zeroed, so the port is 0 and the system picks a free one; `getsockname`
    // then tells which. `SOCK_CLOEXEC` keeps the socket out of the ffmpeg and ffprobe processes
    // that the tests start.
    Lauscher() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in adresse{};
        adresse.sin_family = AF_INET;
        adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t laenge = sizeof adresse;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&adresse), laenge) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&adresse), &laenge) != 0)
            throw std::runtime_error("kein Lauscher");
        port_ = ntohs(adresse.sin_port);
    }
    ~Lauscher() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    Lauscher(const Lauscher&) = delete;
    Lauscher& operator=(const Lauscher&) = delete;

    std::string adresse(const std::string& weg) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + weg;
    }
    // A connection waits in the backlog until accepted, so any dial so far shows here.
    bool angerufen() const {
        // A listening socket becomes readable once a connection waits. The 200 ms leave time for a
        // dial that is still under way.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 200) > 0;
    }

private:
    int fd_;
    int port_ = 0;
};

// Whatever a file named .mp4 or .mov is inside, only the QuickTime demuxer reads it, and only it: no
// playlist, script or other container reaches a demuxer of its own, is re-encoded or dials out.
TEST_F(Ersetze, OnlyQuickTimeMoviesAreReadAndNothingElseIsOpened) {
    const Lauscher lauscher;
    const Pfad fremd = ordner_->pfad() / "fremd";
    fs::create_directories(fremd);
    // A genuine movie as the bait: the playlists and scripts point to it, so a reader that
    // followed them would succeed and be noticed.
    const Pfad mp4 = sdrFilm(*ordner_, "fremd/ziel.mp4");
    const Pfad ts = fremd / "ziel.ts";
    // Copied without re-encoding into another container, so only the wrapping differs from a movie
    // that would be accepted.
    ffmpeg({"-i", pfadText(mp4), "-c", "copy", "-f", "mpegts"}, ts);
    const Pfad mkv = fremd / "ziel.mkv";
    ffmpeg({"-i", pfadText(mp4), "-c", "copy", "-f", "matroska"}, mkv);
    const auto playlist = [](const std::string& eintrag) {
        return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n" +
               eintrag + "\n#EXT-X-ENDLIST\n";
    };
    struct Fall {
        const char* name;
        QByteArray inhalt;
    };
    // The local entries would open a second file, the network ones would dial the listener, and
    // the last two are real films in a foreign container.
    const std::vector<Fall> faelle{
        {"hls-lokal", QByteArray::fromStdString(playlist(ts.native()))},
        {"hls-lokal-mp4", QByteArray::fromStdString(playlist(mp4.native()))},
        {"hls-netz", QByteArray::fromStdString(playlist(lauscher.adresse("teil.ts")))},
        {"ffconcat", QByteArray::fromStdString("ffconcat version 1.0\nfile '" + mp4.native() + "'\n")},
        {"ffconcat-netz",
         QByteArray::fromStdString("ffconcat version 1.0\nfile '" + lauscher.adresse("teil.mp4") + "'\n")},
        {"mpegts", liesDatei(ts)},
        {"matroska", liesDatei(mkv)},
    };
    for (const auto& f : faelle) {
        for (const char* endung : {".mp4", ".mov"}) {
            SCOPED_TRACE(std::string(f.name) + endung);
            const Pfad quelle = fremd / (std::string(f.name) + endung);
            QFile datei(pfadText(quelle));
            ASSERT_TRUE(datei.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(datei.write(f.inhalt), f.inhalt.size());
            // Closed explicitly, because the content has to be on disk before the libraries open
            // the file a few lines below.
            datei.close();
            // Tried directly as well as through the whole job: the opening function reports its
            // own error, while the job turns the film down as unreadable.
            EXPECT_THROW(libav::oeffne(quelle), ZorvikFehler);

            Platz p = platz(quelle);
            Videosteuerung steuerung;
            try {
                shrink(p, VideoVoreinstellung::teilen, 0, true, &steuerung);
                ADD_FAILURE() << "only QuickTime movies are read";
            } catch (const Video::Unlesbar& u) {
                EXPECT_STREQ(u.what(), "Video nicht lesbar");
            }
            EXPECT_EQ(liesDatei(p.film), p.original);
            EXPECT_FALSE(steuerung.arbeitsordner().has_value()); // nothing was encoded
            EXPECT_TRUE(p.papierkorbLeer());
        }
    }
    // Asked once after all the cases, which is enough because a waiting connection does not
    // disappear.
    EXPECT_FALSE(lauscher.angerufen());

    // A playlist put in the film's place after the check: the demuxer still reads the film that was checked.
    const Pfad getauscht = fremd / "getauscht.mp4";
    fs::copy_file(mp4, getauscht);
    // Written by the loop above and moved away by the rename below, so this part has to come after
    // the loop.
    const Pfad hls = fremd / "hls-lokal.mp4";
    // The callback replaces the file under its name. An open file keeps its content when another
    // takes its path, so the demuxer must go on with what is already open instead of opening the
    // path again.
    const auto ein = libav::oeffne(getauscht, Behaelter::Ende::ganz, [&] { fs::rename(hls, getauscht); });
    // FFmpeg gives this demuxer a list of names that starts with `mov,`; the comparison needs only
    // that beginning.
    EXPECT_EQ(std::string_view(ein->iformat->name).substr(0, 4), "mov,");
    const int bild = libav::ersteBildspur(ein.get());
    ASSERT_GE(bild, 0);
    EXPECT_EQ(ein->streams[bild]->codecpar->width, 128);
    EXPECT_EQ(ein->nb_streams, 1u);

    // Real movies of both kinds still shrink.
    for (const char* name : {"echt.mp4", "echt.mov"}) {
        SCOPED_TRACE(name);
        Platz p = platz(sdrFilm(*ordner_, std::string("fremd/") + name,
                                mitExtra({"-c:v", "libx264", "-crf", "10", "-preset", "ultrafast"})));
        const Ersetzung e = shrink(p, VideoVoreinstellung::teilen);
        ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(e)) << ::testing::PrintToString(e);
    }
}

// A short film keeps every one of its frames beside tracks that run longer or start later; a film whose
// frames cannot all be kept, or whose extra track cannot, is left as it is.
TEST_F(Ersetze, ShortFilmsWithExtraTracksKeepEveryFrame) {
    const Pfad text = ordner_->pfad() / "clips" / "lang.srt";
    {
        QFile f(pfadText(text));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1\n00:00:00,000 --> 00:00:02,000\nHallo\n");
    }
    // The picture source has no end of its own; `-frames:v 5` stops it after 5 ÷ 30 = 0.17 s,
    // while sound or text goes on to 2 s.
    const QStringList bild{"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30"};
    const QStringList ton{"-f", "lavfi", "-i", "sine=d=2"};
    // Five frames, the other track two seconds.
    const QStringList fuenf{"-frames:v", "5",    "-t", "2",        "-c:v",
                            "libx264",   "-crf", "4",  "-pix_fmt", "yuv420p"};
    const Pfad mitTon = eigenerClip("fuenf-ton.mp4", bild + ton + fuenf + QStringList{"-c:a", "aac"});
    // The same frames all at one time: sound and header still give the film its length.
    const Pfad zeitgleich = ordner_->pfad() / "clips" / "fuenf-zeitgleich.mp4";
    {
        QByteArray b = liesDatei(mitTon);
        // In the `stts` box, 8 bytes of header and 4 of version and flags come before the entry
        // count at 12. Entries start at 16, each with a frame count and a duration of four bytes,
        // so entry i has its duration at 16 + 8i + 4. Zero there puts the frames at one and the
        // same time.
        const auto stts = finde(b, {"moov", "trak", "mdia", "minf", "stbl", "stts"});
        const auto be32 = [&](qsizetype o) {
            // Goes through `uint8_t` first, because char may be signed and a byte from 0x80 up
            // would then fill the upper bits with ones.
            return std::uint32_t(std::uint8_t(b[o])) << 24 | std::uint32_t(std::uint8_t(b[o + 1])) << 16 |
                   std::uint32_t(std::uint8_t(b[o + 2])) << 8 | std::uint8_t(b[o + 3]);
        };
        for (std::uint32_t i = 0; i < be32(stts.ort + 12); ++i)
            b.replace(stts.ort + 16 + 8 * i + 4, 4, QByteArray(4, '\0'));
        QFile f(pfadText(zeitgleich));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b);
    }
    struct Fall {
        Pfad quelle;
        const char* grund; // null: shrunk
    };
    for (const auto& f : std::vector<Fall>{
             {mitTon, nullptr},
             {eigenerClip("fuenf-text.mp4",
                          bild + QStringList{"-i", pfadText(text)} + fuenf + QStringList{"-c:s", "mov_text"}),
              nullptr},
             {eigenerClip("fuenf-spaet.mp4",
                          bild + QStringList{"-itsoffset", "0.5"} + ton + fuenf + QStringList{"-c:a", "aac"}),
              nullptr},
             {eigenerClip("fuenf-zeitcode.mov", bild + fuenf + QStringList{"-timecode", "01:00:00:00"}),
              "Eine Spur ginge verloren"},
             {zeitgleich, "Dauer nicht belegt"},
         }) {
        SCOPED_TRACE(f.quelle.filename().string());
        const auto vorher = stroeme(ffprobe(f.quelle), "video");
        ASSERT_EQ(vorher.size(), 1u);
        // The source must really hold five frames, as the same number is demanded of the result.
        ASSERT_EQ(vorher[0].value("nb_frames", ""), "5");
        // Both presets run, as they use different encoders and either could lose frames at the
        // film's end.
        for (const auto v : {VideoVoreinstellung::teilen, VideoVoreinstellung::klein}) {
            Platz p = platz(f.quelle);
            // Location removal is off, so a refused film stays byte for byte and its reason is the
            // whole outcome.
            const Ersetzung e = shrink(p, v, 0, false);
            if (f.grund) {
                EXPECT_EQ(e,
                          Ersetzung(ersetzung::Belassen{ergebnis::Unveraendert{QString::fromUtf8(f.grund)}}));
                EXPECT_EQ(liesDatei(p.film), p.original);
                continue;
            }
            ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(e)) << ::testing::PrintToString(e);
            const auto nachher = stroeme(ffprobe(p.film, true), "video");
            ASSERT_EQ(nachher.size(), 1u);
            // Counted by reading and not taken from the header, which could name frames that can't
            // be decoded.
            EXPECT_EQ(nachher[0].value("nb_read_frames", ""), "5");
        }
    }
}

// Films that would reach the encoders as noise or with misread times are refused before any work, with the
// reason shown; a compressed header of a real size is no such film.
TEST_F(Ersetze, EncryptedTimelessAndInflatingFilmsFailBeforeAnyWork) {
    struct Fall {
        Pfad quelle;
        const char* grund;
    };
    const Pfad wild = ordner_->pfad() / "wild";
    // An encrypted film, one without a time scale and one whose compressed header claims 2^30
    // bytes, 1 GiB, once unpacked. They must be turned down before a work folder exists.
    for (const auto& f : std::vector<Fall>{
             {verschluesselterFilm(wild / "cenc.mp4"), "Video ist verschlüsselt"},
             {filmOhneZeitskala(wild / "zeitlos.mp4"), "Video nicht lesbar"},
             {komprimierterFilm(wild / "cmov-gb.mov", 1ull << 30), "Video nicht lesbar"},
         }) {
        SCOPED_TRACE(f.quelle.filename().string());
        for (const auto v : {VideoVoreinstellung::teilen, VideoVoreinstellung::klein}) {
            Platz p = platz(f.quelle);
            Videosteuerung steuerung;
            try {
                shrink(p, v, 0, true, &steuerung);
                ADD_FAILURE() << "refused films must fail";
            } catch (const Video::Unlesbar& u) {
                // The text is what the user gets to see, and encryption is named separately from a
                // film that can't be read.
                EXPECT_STREQ(u.what(), f.grund);
            }
            EXPECT_EQ(liesDatei(p.film), p.original);
            EXPECT_FALSE(steuerung.arbeitsordner().has_value()); // no work folder was made
            EXPECT_TRUE(p.papierkorbLeer());
            EXPECT_TRUE(p.journal->alle().empty());
        }
    }

    // A time scale of 1 is legal, but stretches the film's 2 s to 7 hours: the encoder cannot keep that
    // length, and a film of another length never takes the original's place.
    const Pfad gedehnt = wild / "gedehnt.mp4";
    {
        QByteArray b = liesDatei(filmOhneZeitskala(gedehnt));
        for (const auto& weg :
             std::vector<std::vector<std::string>>{{"moov", "mvhd"}, {"moov", "trak", "mdia", "mdhd"}})
            b[finde(b, weg).ort + 8 + 15] = 1; // the last byte of the time scale
        QFile f(pfadText(gedehnt));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b);
    }
    Platz lang = platz(gedehnt);
    // Unlike the film without a time scale, this one is readable and so is left with a reason
    // instead of failing with an exception.
    EXPECT_EQ(shrink(lang, VideoVoreinstellung::teilen, 0, false),
              Ersetzung(ersetzung::Belassen{ergebnis::Unveraendert{QStringLiteral("Dauer nicht belegt")}}));
    EXPECT_EQ(liesDatei(lang.film), lang.original);
    EXPECT_TRUE(lang.papierkorbLeer());

    // The counterpart to the inflated header: the same kind of compression with an honest size has
    // to pass through shrink and undo like an ordinary film.
    Platz klein = platz(komprimierterFilm(wild / "cmov.mov"));
    const Ersetzung e = shrink(klein, VideoVoreinstellung::teilen);
    ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(e)) << ::testing::PrintToString(e);
    EXPECT_FALSE(stroeme(ffprobe(klein.film), "video").empty());
    pruefeTauschUndRueckgaengig(klein, std::get<ersetzung::Ersetzt>(e).imPapierkorb);
}

} // namespace
} // namespace zorvik::test
