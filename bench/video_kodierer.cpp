// Time and size of shrinking one clip by each preset (re-encode, then mux with the other tracks) against
// the ffmpeg program doing the same in one run with the same codec settings, on the same clip.

#include "Video/Muxer.hpp"
#include "Video/Umkodierer.hpp"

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
    const Pfad ordner = std::filesystem::absolute(Pfad(argv[0]).parent_path()) /
                        ("video-kodierer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(ordner);
    const Pfad quelle = ordner / "quelle.mov";
    // 1440p so that both presets scale down to 1080p; a high-quality source, as a camera would write it.
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=2560x1440:r=30:d=4", "-f", "lavfi", "-i", "sine=d=4",
                 "-c:v", "libx264", "-crf", "14", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                 pfadText(quelle)}))
        return 1;

    struct Preset {
        const char* name;
        Bildcodec codec;
        double qualitaet;
        QStringList ffmpegVideo;
    };
    const Preset presets[] = {
        {"teilen (H.264)",
         Bildcodec::h264,
         0.7,
         {"-c:v", "libx264", "-crf", QString::number(crfFuer(Bildcodec::h264, 0.7))}},
        {"klein (HEVC)",
         Bildcodec::hevc,
         0.75,
         {"-c:v", "libx265", "-crf", QString::number(crfFuer(Bildcodec::hevc, 0.75)), "-x265-params",
          "log-level=error", "-tag:v", "hvc1"}},
    };
    const int runden = 2;

    std::printf("%-16s %12s %12s %12s %12s %8s %8s\n", "preset", "zorvik s", "ffmpeg s", "zorvik KB",
                "ffmpeg KB", "Zeit", "Grösse");
    for (const auto& p : presets) {
        Messung eigen, fremd;
        for (int r = 0; r < runden; ++r) {
            const Pfad bild = ordner / "bild.mov";
            const Pfad nach = ordner / "zorvik.mov";
            std::filesystem::remove(bild);
            std::filesystem::remove(nach);
            auto beginn = Uhr::now();
            schreibeBild(
                quelle, bildkodierung::Qualitaet{p.codec, p.qualitaet}, std::nullopt, bild, [] {},
                [](double) {});
            fuegeZusammen(bild, uebrigeSpuren(quelle), quelle, nach, Dateityp::quicktime, true, [] {});
            eigen.sekunden = std::min(eigen.sekunden, sekundenSeit(beginn));
            eigen.bytes = std::filesystem::file_size(nach);

            const Pfad aus = ordner / "ffmpeg.mov";
            beginn = Uhr::now();
            if (!ffmpeg(QStringList{"-i", pfadText(quelle), "-map", "0", "-c", "copy", "-vf",
                                    "scale=1920:1080:flags=bicubic", "-pix_fmt", "yuv420p"} +
                        p.ffmpegVideo + QStringList{pfadText(aus)}))
                return 1;
            fremd.sekunden = std::min(fremd.sekunden, sekundenSeit(beginn));
            fremd.bytes = std::filesystem::file_size(aus);
        }
        std::printf("%-16s %12.2f %12.2f %12.1f %12.1f %8.3f %8.3f\n", p.name, eigen.sekunden, fremd.sekunden,
                    eigen.bytes / 1000.0, fremd.bytes / 1000.0, eigen.sekunden / fremd.sekunden,
                    static_cast<double>(eigen.bytes) / static_cast<double>(fremd.bytes));
    }
    std::printf("Zeit and Grösse: zorvik divided by ffmpeg (best of %d runs each)\n", runden);
    std::filesystem::remove_all(ordner);
    return 0;
}
