// Time and size of shrinking one clip by each preset (re-encode, then mux with the other tracks) against
// the ffmpeg program doing the same in one run with the same codec settings, on the same clip.

#include "Video/Muxer.hpp"
#include "Video/Umkodierer.hpp"
#include "Video/Videosteuerung.hpp"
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


} // namespace

int main(int, char** argv) {
    Videosteuerung laufend;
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
        Bildkodierung kodierung;
        QStringList ffmpegVideo;
    };
    // One pass of the target-size preset, planned for a third of the source's size.
    const auto rate =
        Video::datenrate(static_cast<std::int64_t>(std::filesystem::file_size(quelle) / 3), 4.0, 0);
    const QStringList skaliert{"-vf", "scale=1920:1080:flags=bicubic"};
    const Preset presets[] = {
        {"teilen (H.264)", bildkodierung::Qualitaet{Bildcodec::h264, 0.7},
         skaliert + QStringList{"-c:v", "libx264", "-crf", QString::number(crfFuer(Bildcodec::h264, 0.7))}},
        {"klein (HEVC)", bildkodierung::Qualitaet{Bildcodec::hevc, 0.75},
         skaliert + QStringList{"-c:v", "libx265", "-crf", QString::number(crfFuer(Bildcodec::hevc, 0.75)),
                                "-x265-params", "log-level=error", "-tag:v", "hvc1"}},
        {"zielgroesse", bildkodierung::Datenrate{rate}, {"-c:v", "libx264", "-b:v", QString::number(rate)}},
    };
    const int runden = 3;

    std::printf("%-16s %9s %9s %9s %9s %10s %10s %7s %7s %7s\n", "preset", "zorvik s", "ffmpeg s", "zorv cpu",
                "ffm cpu", "zorvik KB", "ffmpeg KB", "Zeit", "CPU", "Grösse");
    for (const auto& p : presets) {
        Messung eigen, fremd;
        for (int r = 0; r < runden; ++r) {
            const Pfad bild = ordner / "bild.mov";
            const Pfad nach = ordner / "zorvik.mov";
            std::filesystem::remove(bild);
            std::filesystem::remove(nach);
            auto beginn = Uhr::now();
            double cpu = rechenzeit(RUSAGE_SELF);
            schreibeBild(quelle, p.kodierung, std::nullopt, bild, laufend, [](double) {});
            fuegeZusammen(bild, uebrigeSpuren(quelle), quelle, nach, Dateityp::quicktime, true, [] {});
            eigen.sekunden = std::min(eigen.sekunden, sekundenSeit(beginn));
            eigen.rechnen = std::min(eigen.rechnen, rechenzeit(RUSAGE_SELF) - cpu);
            eigen.bytes = std::filesystem::file_size(nach);

            if (!ffmpegLauf(pfadText(quelle), pfadText(ordner / "ffmpeg.mov"), p.ffmpegVideo, fremd))
                return 1;
        }
        std::printf("%-16s %9.2f %9.2f %9.2f %9.2f %10.1f %10.1f %7.3f %7.3f %7.3f\n", p.name, eigen.sekunden,
                    fremd.sekunden, eigen.rechnen, fremd.rechnen, eigen.bytes / 1000.0, fremd.bytes / 1000.0,
                    eigen.sekunden / fremd.sekunden, eigen.rechnen / fremd.rechnen,
                    static_cast<double>(eigen.bytes) / static_cast<double>(fremd.bytes));
    }
    std::printf(
        "Zeit (wall clock), CPU (processor time) and Grösse: zorvik divided by ffmpeg, best of %d runs "
        "each; on a busy machine the CPU ratio is the steadier one\n",
        runden);
    std::filesystem::remove_all(ordner);
    return 0;
}
