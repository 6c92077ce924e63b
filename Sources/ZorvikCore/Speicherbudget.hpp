#pragma once

// How much memory one piece of heavy work (an image with its encoder programs, a film's decoding) may take,
// taken from the machine at the moment the work starts: what is available now, the memory limit of the
// control group the process runs in, its own address-space and data limits, less a reserve that keeps the
// desktop responsive, and never more than a quarter of the physical memory, the share a tool in the
// background may take. The figure counts this process and the programs it starts together.

#include "Zorvik.hpp"

#include <QString>

#include <cstdint>
#include <optional>

namespace zorvik::Speicherbudget {

// The process's own limits (getrlimit), none where unlimited.
struct Grenzen {
    std::optional<std::int64_t> adressraum; // RLIMIT_AS
    std::optional<std::int64_t> daten;      // RLIMIT_DATA
};

struct Budget {
    // What the work may take now, this process included.
    std::int64_t bytes = 0;
    // What it may take once other programs gave their memory back: the same bounds without the momentary
    // availability. Work that fits this but not `bytes` is worth waiting for.
    std::int64_t ruhig = 0;
    // What this process holds already (resident), part of both figures: work that adds to it fits in what
    // is left, `frei()`.
    std::int64_t eigen = 0;
    // The bound that set `bytes`, for the log: "Anteil", "verfügbar", "cgroup", "RLIMIT_AS", "RLIMIT_DATA",
    // "vorgegeben".
    QString grund;

    std::int64_t frei() const { return bytes > eigen ? bytes - eigen : 0; }
    std::int64_t freiRuhig() const { return ruhig > eigen ? ruhig - eigen : 0; }
};

// The environment variable that replaces the machine's figure with a fixed one in MB (tests); "+N" is N MB
// on top of what the process held the first time it asked, the same room whatever the process's own size
// (a sanitizer's bookkeeping).
inline constexpr const char* vorgabeVariable = "ZORVIK_SPEICHERBUDGET_MB";

// The share of the physical memory that is the most a budget ever is.
inline constexpr int anteilNenner = 4;

// What stays for the desktop and the other programs: a sixteenth of the physical memory, at least 512 MB.
std::int64_t reserve(std::int64_t physisch);

// The rule over the files below `wurzel` ("/" for the machine): proc/meminfo (MemTotal, MemAvailable),
// proc/self/status (VmRSS, which the budget includes), proc/self/cgroup with proc/self/mountinfo to find the
// memory controller of cgroup v1 (memory.limit_in_bytes, memory.usage_in_bytes, memory.stat) and v2
// (memory.max, memory.current, memory.stat) for the group and every group above it. Missing files bound
// nothing; without MemTotal the budget is 0.
Budget berechne(const Pfad& wurzel, const Grenzen& grenzen);

// The CPUs the work may use, at least one: `erlaubt` (the affinity mask's count) bounded by the CPU quota
// of the control group and every group above it (proc/self/cgroup and proc/self/mountinfo below `wurzel`,
// then cpu.max of v2 or cpu.cfs_quota_us and cpu.cfs_period_us of v1), rounded up. Threads beyond it only
// wait for each other and each costs memory of its own.
int kerne(const Pfad& wurzel, int erlaubt);

// This process's figure, read once with its affinity mask and logged.
int kerne();

// This machine now, or the figure the environment forces.
Budget jetzt();

// What this process holds in memory now (VmRSS), 0 when it cannot be read.
std::int64_t resident();

// Megabytes, rounded down, for texts and logs.
std::int64_t mb(std::int64_t bytes);

// "2048 MB (verfügbar)": a budget as the log shows it.
QString text(const Budget& budget);

} // namespace zorvik::Speicherbudget
