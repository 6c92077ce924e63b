#pragma once

// A fresh private work folder for one operation, on the same file system as the file it works for, so that
// finished files move into place by rename. Removed with everything in it when the operation ends.

#include "Zorvik.hpp"

namespace zorvik {

// $XDG_CACHE_HOME (or ~/.cache) + the bundle identifier: on disk, private to the user.
Pfad cacheOrdner();
// The same folder, created (mode 0700) when missing. Throws std::system_error.
Pfad legeCacheOrdner();

class Ersatzordner {
public:
    // A folder (mode 0700) below cacheOrdner() when that lies on the same file system as `fuer` (a file or
    // a folder), else a hidden ".zorvik-" + UUID folder beside `fuer`. Throws std::system_error.
    explicit Ersatzordner(const Pfad& fuer);
    ~Ersatzordner();
    Ersatzordner(const Ersatzordner&) = delete;
    Ersatzordner& operator=(const Ersatzordner&) = delete;

    const Pfad& pfad() const { return pfad_; }
    Pfad operator/(const char* name) const { return pfad_ / name; }
    Pfad operator/(const std::string& name) const { return pfad_ / name; }

private:
    Pfad pfad_;
};

} // namespace zorvik
