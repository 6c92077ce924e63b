#pragma once

// A fresh private work folder for one operation, on the same file system as the file it works for, so that
// finished files move into place by rename. Removed with everything in it when the operation ends; one that
// a crash left behind is removed at the next start (raeumeArbeitsordnerAuf).

#include "Zorvik.hpp"

#include <vector>

namespace zorvik {

// $XDG_CACHE_HOME (or ~/.cache) + the bundle identifier: on disk, private to the user.
Pfad cacheOrdner();
// The same folder, created (mode 0700) when missing. Throws std::system_error.
Pfad legeCacheOrdner();
// The cache's "arbeit" folder, which every start empties of what no running process holds.
Pfad cacheArbeitsordner();

// Every work folder beside a user's file is listed, with the process that made it, in this file under the
// app's data folder ($XDG_DATA_HOME/<bundle identifier>) before it is made, and leaves the list when it is
// removed. A folder in the cache's "arbeit" folder is not listed: the process holds a lock on the folder
// itself for as long as it lives, which a crash or a kill gives up without a write.
Pfad arbeitsordnerListe();

class Ersatzordner {
public:
    // A folder (mode 0700) below cacheOrdner() when that lies on the same file system as `fuer` (a file or
    // a folder), else a hidden ".zorvik-" + UUID folder beside `fuer`. Throws std::system_error.
    explicit Ersatzordner(const Pfad& fuer);
    // Always the hidden folder beside `fuer`.
    struct Daneben {};
    Ersatzordner(const Pfad& fuer, Daneben);
    // Always below the cache's "arbeit" folder, for work files that never move into a user's folder.
    struct ImCache {};
    explicit Ersatzordner(ImCache);
    // Inside the folder `in` (made with its parents when missing): a bare UUID in the cache's "arbeit"
    // folder, else a hidden ".zorvik-" + UUID folder.
    struct Darin {};
    Ersatzordner(const Pfad& in, Darin);
    ~Ersatzordner();
    Ersatzordner(const Ersatzordner&) = delete;
    Ersatzordner& operator=(const Ersatzordner&) = delete;

    const Pfad& pfad() const { return pfad_; }
    Pfad operator/(const char* name) const { return pfad_ / name; }
    Pfad operator/(const std::string& name) const { return pfad_ / name; }

private:
    void lege();

    Pfad pfad_;
    // The folder itself, opened and locked while it lives; only for a folder in the cache.
    int halt_ = -1;
};

// Removes the listed work folders whose process is gone (a crash, a kill, a quit in the middle of a file)
// and every folder in the cache's "arbeit" folder that no running process holds (lists or locks). Touches
// nothing it did not make: only listed folders with a work folder's name, and the cache's own folder. Run it
// once swaps left open are settled. Returns the folders removed; failures are skipped.
std::vector<Pfad> raeumeArbeitsordnerAuf();

} // namespace zorvik
