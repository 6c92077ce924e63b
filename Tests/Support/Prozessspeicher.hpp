#pragma once

// The memory of a process and of the programs it starts, sampled while it works. The kernel's figure for
// the children (getrusage RUSAGE_CHILDREN) cannot be used: a program started the way posix_spawn does
// shares its parent's memory until its exec, and the kernel then records the parent's peak as the child's.
// For the same reason a child that has not reached its exec yet is not summed: its resident figure is its
// parent's. Each child's own peak is read from its status (VmHWM, which starts anew at its exec) while it
// runs. Header only: the helper programs under Programs include it as well.

#include "Sanitizerberichte.hpp"

#include <QProcessEnvironment>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zorvik::test {

// A value in KB of a process's status ("VmRSS", "VmHWM"), 0 when it is gone.
inline long statusKb(long pid, const std::string& feld) {
    std::ifstream datei("/proc/" + std::to_string(pid) + "/status");
    std::string zeile;
    while (std::getline(datei, zeile))
        if (zeile.rfind(feld + ":", 0) == 0)
            return std::strtol(zeile.c_str() + feld.size() + 1, nullptr, 10);
    return 0;
}

inline std::string programmVon(long pid) {
    std::error_code fehler;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", fehler).string();
}

// The children of every thread of `pid`.
inline std::vector<long> kinderVon(long pid) {
    std::vector<long> liste;
    std::error_code fehler;
    for (const auto& faden :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", fehler)) {
        std::ifstream datei(faden.path() / "children");
        for (long kind = 0; datei >> kind;)
            liste.push_back(kind);
    }
    return liste;
}

// Every process below `pid` that runs a program of its own (it passed its exec).
inline std::vector<long> nachkommen(long pid) {
    std::vector<long> liste;
    const std::string eltern = programmVon(pid);
    for (const long kind : kinderVon(pid)) {
        if (programmVon(kind) == eltern)
            continue;
        liste.push_back(kind);
        for (const long enkel : nachkommen(kind))
            liste.push_back(enkel);
    }
    return liste;
}

// Samples every 10 ms, from its construction until it ends: the process `wurzel` and every process below it
// together (resident), and the largest own peak of a program below it.
class Prozessspeicher {
public:
    explicit Prozessspeicher(long wurzel = ::getpid())
        : wurzel_(wurzel), faden_([this] {
              while (!ende_) {
                  miss();
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~Prozessspeicher() { beende(); }
    Prozessspeicher(const Prozessspeicher&) = delete;
    Prozessspeicher& operator=(const Prozessspeicher&) = delete;

    // Stops the sampling; the figures stay.
    void beende() {
        ende_ = true;
        if (faden_.joinable())
            faden_.join();
    }
    // The largest sum sampled, in KB and in bytes.
    long gesamtKb() const { return gesamt_; }
    std::int64_t gesamtBytes() const { return std::int64_t(gesamt_) * 1024; }
    // The largest own peak of a program started below the process, in KB.
    long kinderKb() const { return kinder_; }
    // The process's own peak since its exec, in KB (getrusage's RUSAGE_SELF would carry the peak of the
    // program that started it as well, for the same reason as for the children).
    long selbstKb() const { return statusKb(wurzel_, "VmHWM"); }
    // The process's own peak and its largest child's, in bytes: a bound of both together at any time.
    std::int64_t spitzeBytes() const { return (std::int64_t(selbstKb()) + kinder_) * 1024; }

private:
    void miss() {
        long summe = statusKb(wurzel_, "VmRSS");
        for (const long kind : nachkommen(wurzel_)) {
            summe += statusKb(kind, "VmRSS");
            kinder_ = std::max(kinder_.load(), statusKb(kind, "VmHWM"));
        }
        gesamt_ = std::max(gesamt_.load(), summe);
    }

    const long wurzel_;
    std::atomic<bool> ende_{false};
    std::atomic<long> gesamt_{0};
    std::atomic<long> kinder_{0};
    std::thread faden_;
};

// Under the sanitizers a program whose memory is measured keeps a small quarantine of freed blocks: the
// default 256 MB would grow what it holds at rest while it works, and count as its own.
inline void kleineQuarantaene(QProcessEnvironment& umgebung) {
    if (unterSanitizern)
        umgebung.insert(QStringLiteral("ASAN_OPTIONS"), umgebung.value(QStringLiteral("ASAN_OPTIONS")) +
                                                            QStringLiteral(":quarantine_size_mb=16"));
}

} // namespace zorvik::test
