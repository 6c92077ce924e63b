#pragma once

// Small files whose newest content is all that matters (the gamma ramps to give back), written on a thread
// of their own: the caller never waits for the disk, and a stalled disk holds up no window.

#include "Zorvik.hpp"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace zorvik {

class Dateischreiber {
public:
    static Dateischreiber& geteilt();

    Dateischreiber() = default;
    // Writes what still waits.
    ~Dateischreiber();
    Dateischreiber(const Dateischreiber&) = delete;
    Dateischreiber& operator=(const Dateischreiber&) = delete;

    // What `datei` is to hold from now on (none: it goes); a content not written yet gives way to it.
    // `danach` runs on the writer's thread once this content, or a newer one that gave it way, has been
    // tried (true: it is on disk), for work that may only go on once the file holds it.
    void lege(const Pfad& datei, std::optional<QByteArray> inhalt, std::function<void(bool)> danach = {});
    // Until everything asked for so far has been tried, until `bis` at the latest; true when all of it is
    // on disk. For the quit and for worker threads.
    bool leere(std::chrono::steady_clock::time_point bis = std::chrono::steady_clock::time_point::max());
    // A content asked for is still being written (a disk that stalls it).
    bool schreibtNoch();

private:
    void laufe();

    std::mutex sperre_;
    std::condition_variable wecker_;
    std::map<Pfad, std::optional<QByteArray>> wartend_;
    std::multimap<Pfad, std::function<void(bool)>> danach_;
    std::uint64_t verlangt_ = 0;
    std::uint64_t versucht_ = 0;
    bool alleGeschrieben_ = true;
    bool ende_ = false;
    std::thread faden_;
};

} // namespace zorvik
