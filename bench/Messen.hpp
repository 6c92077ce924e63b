#pragma once

// What the benchmarks share: running the ffmpeg program, comparing pictures with it, wall-clock and
// processor time.

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <sys/resource.h>

namespace zorvik::bench {

using Uhr = std::chrono::steady_clock;

inline bool ffmpeg(const QStringList& argumente) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y", "-nostdin"} + argumente);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg: %s\n", p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// The SSIM of `b` against `a` over all planes, by ffmpeg's ssim filter; 0 when it cannot say.
inline double ssim(const QString& a, const QString& b) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-hide_banner", "-nostdin", "-i", a, "-i", b, "-lavfi", "ssim", "-f", "null", "-"});
    p.waitForFinished(-1);
    const QString text = QString::fromUtf8(p.readAllStandardError());
    const auto m = QRegularExpression(QStringLiteral("All:([0-9.]+)")).match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : 0;
}

inline double sekundenSeit(Uhr::time_point beginn) {
    return std::chrono::duration<double>(Uhr::now() - beginn).count();
}

// Processor time of this process (all its threads) or of its finished children, in seconds.
inline double rechenzeit(int wer) {
    rusage r{};
    getrusage(wer, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Messung {
    double sekunden = 1e300;
    double rechnen = 1e300;
    std::uintmax_t bytes = 0;
};

// One reference run: ffmpeg copies every track of `quelle` to `aus` and re-encodes the video with
// `videoArgumente`; the best time so far and the size land in `messung`.
inline bool ffmpegLauf(const QString& quelle, const QString& aus, const QStringList& videoArgumente,
                       Messung& messung) {
    const auto beginn = Uhr::now();
    const double cpu = rechenzeit(RUSAGE_CHILDREN);
    if (!ffmpeg(QStringList{"-i", quelle, "-map", "0", "-c", "copy", "-pix_fmt", "yuv420p"} + videoArgumente +
                QStringList{aus}))
        return false;
    messung.sekunden = std::min(messung.sekunden, sekundenSeit(beginn));
    messung.rechnen = std::min(messung.rechnen, rechenzeit(RUSAGE_CHILDREN) - cpu);
    messung.bytes = QFileInfo(aus).size();
    return true;
}

} // namespace zorvik::bench
