// Time and size of the whole in-place shrink of one clip by each preset (checks, re-encode, mux, result
// checks and the journaled swap) against the ffmpeg program doing the encode and the copy of the other
// tracks in one run with the same codec settings, on the same clip.

#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Video/Libav.hpp"
#include "Video/Verkleinerung.hpp"
#include "Video/Zielplanung.hpp"

#include "Messen.hpp"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace zorvik;
using namespace zorvik::bench;
namespace fs = std::filesystem;


// The video rate the target-size shrink plans for its first pass: the target less what the sound needs.
std::int64_t ersteRate(const Pfad& film, std::int64_t zielBytes) {
    const auto ein = libav::oeffne(film);
    std::int64_t ton = 0;
    for (unsigned i = 0; i < ein->nb_streams; ++i)
        if (ein->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            ton += ein->streams[i]->codecpar->bit_rate;
    return Video::datenrate(zielBytes, static_cast<double>(ein->duration) / AV_TIME_BASE, ton);
}

} // namespace

int main(int, char** argv) {
    const Pfad ordner =
        fs::absolute(Pfad(argv[0]).parent_path()) / ("video-verkleinerung-" + std::to_string(::getpid()));
    fs::create_directories(ordner / "Papierkorb");
    const Pfad quelle = ordner / "quelle.mov";
    // 1440p so that both presets scale down to 1080p; a high-quality source, as a camera would write it.
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=2560x1440:r=30:d=4", "-f", "lavfi", "-i", "sine=d=4",
                 "-c:v", "libx264", "-crf", "14", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                 pfadText(quelle)}))
        return 1;
    const OrdnerPapierkorb papierkorb(ordner / "Papierkorb");
    Journal journal(ordner / "journal.json", 1000, QStringLiteral("bench"));

    struct Preset {
        const char* name;
        VideoVoreinstellung voreinstellung;
        QStringList ffmpegVideo;
    };
    // The target size: a third of the source, which one pass meets on this calm clip.
    const std::int64_t ziel = static_cast<std::int64_t>(fs::file_size(quelle) / 3);
    const std::int64_t rate = ersteRate(quelle, ziel);
    const QStringList skaliert{"-vf", "scale=1920:1080:flags=bicubic"};
    const Preset presets[] = {
        {"teilen (H.264)", VideoVoreinstellung::teilen,
         skaliert + QStringList{"-c:v", "libx264", "-crf", QString::number(crfFuer(Bildcodec::h264, 0.7))}},
        {"klein (HEVC)", VideoVoreinstellung::klein,
         skaliert + QStringList{"-c:v", "libx265", "-crf", QString::number(crfFuer(Bildcodec::hevc, 0.75)),
                                "-x265-params", "log-level=error", "-tag:v", "hvc1"}},
        {"zielgroesse", VideoVoreinstellung::zielgroesse, {"-c:v", "libx264", "-b:v", QString::number(rate)}},
    };
    const int runden = 3;

    std::printf("%-16s %9s %9s %9s %9s %10s %10s %7s %7s %7s %5s\n", "preset", "zorvik s", "ffmpeg s",
                "zorv cpu", "ffm cpu", "zorvik KB", "ffmpeg KB", "Zeit", "CPU", "Grösse", "Läufe");
    for (const auto& p : presets) {
        Messung eigen, fremd;
        int laeufe = 0;
        for (int r = 0; r < runden; ++r) {
            const Pfad film = ordner / "film.mov";
            fs::remove(film);
            fs::copy_file(quelle, film);
            // Each pass of the encoder reports its progress from the start again.
            double letzter = 1;
            laeufe = 0;
            const auto zaehle = [&](double wert) {
                if (wert < letzter)
                    ++laeufe;
                letzter = wert;
            };
            auto beginn = Uhr::now();
            double cpu = rechenzeit(RUSAGE_SELF);
            const Ersetzung e = ersetzeVideo(film, p.voreinstellung, VideoQualitaet::hoechste, ziel, true,
                                             QUuid::createUuid(), papierkorb, journal, nullptr, zaehle);
            eigen.sekunden = std::min(eigen.sekunden, sekundenSeit(beginn));
            eigen.rechnen = std::min(eigen.rechnen, rechenzeit(RUSAGE_SELF) - cpu);
            if (!std::holds_alternative<ersetzung::Ersetzt>(e)) {
                std::fprintf(stderr, "%s: the clip was left as it was\n", p.name);
                return 1;
            }
            eigen.bytes = fs::file_size(film);

            if (!ffmpegLauf(pfadText(quelle), pfadText(ordner / "ffmpeg.mov"), p.ffmpegVideo, fremd))
                return 1;
        }
        std::printf("%-16s %9.2f %9.2f %9.2f %9.2f %10.1f %10.1f %7.3f %7.3f %7.3f %5d\n", p.name,
                    eigen.sekunden, fremd.sekunden, eigen.rechnen, fremd.rechnen, eigen.bytes / 1000.0,
                    fremd.bytes / 1000.0, eigen.sekunden / fremd.sekunden, eigen.rechnen / fremd.rechnen,
                    static_cast<double>(eigen.bytes) / static_cast<double>(fremd.bytes), laeufe);
    }
    std::printf(
        "Zeit (wall clock), CPU (processor time) and Grösse: zorvik divided by ffmpeg, best of %d runs "
        "each; Läufe: encoding passes of the shrink (one ffmpeg run each)\n",
        runden);
    fs::remove_all(ordner);
    return 0;
}
