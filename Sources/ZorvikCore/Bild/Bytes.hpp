#pragma once

// Bounds-checked reading of image bytes and whole-file I/O for the byte-level image code.

#include "Zorvik.hpp"

#include <QByteArray>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace zorvik::bytes {

// Callers check the bounds; these only read.
inline int u8(const QByteArray& d, std::int64_t p) {
    return static_cast<std::uint8_t>(d.constData()[p]);
}
inline int be16(const QByteArray& d, std::int64_t p) {
    return (u8(d, p) << 8) | u8(d, p + 1);
}
std::uint32_t lies32(const QByteArray& d, std::int64_t p, bool grossEndian);
int lies16(const QByteArray& d, std::int64_t p, bool grossEndian);
void setze32(QByteArray& d, std::int64_t p, std::uint32_t wert, bool grossEndian);
void haengeBe16An(QByteArray& d, int wert);
void haengeBe32An(QByteArray& d, std::uint32_t wert);

// Whether d[von, bis) begins with `kennung`.
bool beginntMit(const QByteArray& d, std::int64_t von, std::int64_t bis, const QByteArray& kennung);

// The one reader of a whole file: read, not mapped (a mapping of a file another program truncates meanwhile
// ends the process with SIGBUS), into one buffer of the file's size. A file larger than `hoechstens`, or
// one that grows past it while being read, is refused with EFBIG. Failures are thrown as the POSIX error
// naming the file.
QByteArray liesDatei(const Pfad& pfad, std::int64_t hoechstens = std::numeric_limits<std::int64_t>::max());
// The same, where an unreadable file (or one too large to hold) simply has no bytes to offer.
std::optional<QByteArray> liesDateiWennLesbar(const Pfad& pfad);
// At most the first `hoechstens` bytes.
QByteArray liesAnfang(const Pfad& pfad, qsizetype hoechstens);
// A plain (non-atomic) write; failures are thrown as the POSIX error naming the file.
void schreibeDatei(const Pfad& pfad, const QByteArray& inhalt,
                   bool nurNeu = false); // nurNeu: never replace a file

} // namespace zorvik::bytes
