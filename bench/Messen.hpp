#pragma once

// What the video benchmarks share: running the ffmpeg program, wall-clock and processor time.

#include <QProcess>
#include <QStringList>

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

} // namespace zorvik::bench
