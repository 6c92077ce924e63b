// Time and size of the whole in-place shrink of one clip by each preset (checks, re-encode, mux, result
// checks and the journaled swap) against the ffmpeg program doing the encode and the copy of the other
// tracks in one run with the same codec settings, on the same clip.

#include "Papierkorb.hpp"
#include "Tausch.hpp"
#include "Video/Verkleinerung.hpp"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace zorvik;
using Uhr = std::chrono::steady_clock;
namespace fs = std::filesystem;

bool ffmpeg(const QStringList& argumente) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y", "-nostdin"} + argumente);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg: %s\n", p.readAllStandardError().constData());
        return false;
    }
    return true;
}

double sekundenSeit(Uhr::time_point beginn) {
    return std::chrono::duration<double>(Uhr::now() - beginn).count();
}

struct Messung {
    double sekunden = 1e300;
    std::uintmax_t bytes = 0;
};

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
    const Preset presets[] = {
        {"teilen (H.264)",
         VideoVoreinstellung::teilen,
         {"-c:v", "libx264", "-crf", QString::number(crfFuer(Bildcodec::h264, 0.7))}},
        {"klein (HEVC)",
         VideoVoreinstellung::klein,
         {"-c:v", "libx265", "-crf", QString::number(crfFuer(Bildcodec::hevc, 0.75)), "-x265-params",
          "log-level=error", "-tag:v", "hvc1"}},
    };
    const int runden = 2;

    std::printf("%-16s %12s %12s %12s %12s %8s %8s\n", "preset", "zorvik s", "ffmpeg s", "zorvik KB",
                "ffmpeg KB", "Zeit", "Grösse");
    for (const auto& p : presets) {
        Messung eigen, fremd;
        for (int r = 0; r < runden; ++r) {
            const Pfad film = ordner / "film.mov";
            fs::remove(film);
            fs::copy_file(quelle, film);
            auto beginn = Uhr::now();
            const Ersetzung e = ersetzeVideo(film, p.voreinstellung, VideoQualitaet::hoechste, 0, true,
                                             QUuid::createUuid(), papierkorb, journal);
            eigen.sekunden = std::min(eigen.sekunden, sekundenSeit(beginn));
            if (!std::holds_alternative<ersetzung::Ersetzt>(e)) {
                std::fprintf(stderr, "%s: the clip was left as it was\n", p.name);
                return 1;
            }
            eigen.bytes = fs::file_size(film);

            const Pfad aus = ordner / "ffmpeg.mov";
            beginn = Uhr::now();
            if (!ffmpeg(QStringList{"-i", pfadText(quelle), "-map", "0", "-c", "copy", "-vf",
                                    "scale=1920:1080:flags=bicubic", "-pix_fmt", "yuv420p"} +
                        p.ffmpegVideo + QStringList{pfadText(aus)}))
                return 1;
            fremd.sekunden = std::min(fremd.sekunden, sekundenSeit(beginn));
            fremd.bytes = fs::file_size(aus);
        }
        std::printf("%-16s %12.2f %12.2f %12.1f %12.1f %8.3f %8.3f\n", p.name, eigen.sekunden, fremd.sekunden,
                    eigen.bytes / 1000.0, fremd.bytes / 1000.0, eigen.sekunden / fremd.sekunden,
                    static_cast<double>(eigen.bytes) / static_cast<double>(fremd.bytes));
    }
    std::printf("Zeit and Grösse: zorvik divided by ffmpeg (best of %d runs each)\n", runden);
    fs::remove_all(ordner);
    return 0;
}
