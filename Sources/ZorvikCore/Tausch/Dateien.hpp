#pragma once

// Small file helpers of the core: the result marker, sizes, metadata carry-over and the moves that never
// replace an existing file.

#include "Zorvik.hpp"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zorvik {

// The extended attribute that marks Zorvik's own output files. Its value is the swap's id (upper-case UUID)
// on a file that replaced an original, "1" on a screenshot or recording Zorvik saved itself.
inline constexpr const char* ergebnisMarke = "user.ch.tarnivelle.zorvik.ergebnis";

// Sets the marker (following links). Throws std::system_error with errno.
void markiereAlsErgebnis(const Pfad& datei, const QString& wert);
// True when the marker exists, whatever its value (also empty).
bool istErgebnis(const Pfad& datei);
// The marker's value, invalid UTF-8 replaced; none when absent or unreadable.
std::optional<QString> ergebnisMarkeWert(const Pfad& datei);
// True where the file's file system holds no user attributes at all (FAT, exFAT, some tmpfs and network
// shares), so that no marker can be set on it or read from it.
bool ohneMarke(const Pfad& datei);

// Size in bytes (links followed). Throws std::system_error when the file cannot be examined.
std::int64_t groesse(const Pfad& datei);

// The device a path lies on, also for a path that does not exist yet: that of its nearest existing
// ancestor. None when a path on the way cannot be examined.
std::optional<dev_t> geraet(Pfad pfad);

// Carries the source's mode, owner and group (where allowed), extended attributes (user.*, and the ACL where
// the file system takes it) and access and modification times onto the target; the content stays.
void uebernehmeAttribute(const Pfad& von, const Pfad& auf);

// Throws std::system_error for the POSIX code (EIO when the code is 0).
[[noreturn]] void wirfPosix(int code, const std::string& wo);

// A move that never replaces an existing target: an exclusive rename, and across file systems an exclusive
// copy (content synced, metadata carried over) followed by removing the source.
void verschiebe(const Pfad& von, const Pfad& nach);

// Makes a completed rename or creation in the folder survive a power cut.
void synchronisiereOrdner(const Pfad& ordner);

// Writes all of `text` to `fd`, retrying short writes; a failure is thrown naming `wo`.
void schreibeAlles(int fd, std::string_view text, const Pfad& wo);

// A path's bytes escaped as a URI path (unreserved and sub-delimiter characters stay as they are).
std::string uriPfad(const Pfad& pfad);
// Flushes a file's content to the disk.
void synchronisiereDatei(const Pfad& datei);

// Named points inside the swap, the undo and the journal write. Nothing happens there unless a test program
// sets `aktiv` (to end the process at a chosen point and prove that recovery copes); the app never does.
namespace haltepunkt {
using Funktion = void (*)(const char* name);
extern Funktion aktiv;
inline void hier(const char* name) {
    if (aktiv)
        aktiv(name);
}
} // namespace haltepunkt

} // namespace zorvik
