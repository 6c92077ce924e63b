/*
 * Reads and writes integers in either byte order inside a QByteArray, and loads and stores files
 * through POSIX calls. The reading functions share one loop, lies, whose flag decides whether a
 * file over the limit is an error or is cut off. Failures of the system calls become
 * std::system_error carrying errno and the path; only liesDateiWennLesbar turns them into an empty
 * optional.
 */
#include "Bild/Bytes.hpp"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace zorvik::bytes {

namespace {
// Names the file, by its own bytes: a name need not be valid UTF-8.
[[noreturn]] void wirfErrno(const Pfad& pfad) {
    // Code 0 would mean success, so a failure without errno is reported as EIO.
    const int e = errno > 0 ? errno : EIO;
    throw std::system_error(e, std::generic_category(), pfad.string());
}
} // namespace

// The bytes are held unsigned before shifting, so a top byte of 0x80 or more does not reach a sign
// bit. 00 00 01 02 gives 258 in big endian and 33619968 in little endian.
std::uint32_t lies32(const QByteArray& d, std::int64_t p, bool grossEndian) {
    const std::uint32_t a = u8(d, p), b = u8(d, p + 1), c = u8(d, p + 2), e = u8(d, p + 3);
    return grossEndian ? (a << 24) | (b << 16) | (c << 8) | e : (e << 24) | (c << 16) | (b << 8) | a;
}

int lies16(const QByteArray& d, std::int64_t p, bool grossEndian) {
    return grossEndian ? (u8(d, p) << 8) | u8(d, p + 1) : (u8(d, p + 1) << 8) | u8(d, p);
}

// Overwrites four bytes in place and does not grow the array: p to p + 3 must already exist.
void setze32(QByteArray& d, std::int64_t p, std::uint32_t wert, bool grossEndian) {
    for (int i = 0; i < 4; ++i) {
        const int verschiebung = grossEndian ? 24 - 8 * i : 8 * i;
        d.data()[p + i] = static_cast<char>((wert >> verschiebung) & 0xFF);
    }
}

void haengeBe16An(QByteArray& d, int wert) {
    d.append(static_cast<char>((wert >> 8) & 0xFF)).append(static_cast<char>(wert & 0xFF));
}

void haengeBe32An(QByteArray& d, std::uint32_t wert) {
    // High half first: 0x01020304 is appended as 0x0102, then 0x0304.
    haengeBe16An(d, static_cast<int>(wert >> 16));
    haengeBe16An(d, static_cast<int>(wert & 0xFFFF));
}

// Compares only inside the window from von up to but not including bis; a window outside the data
// or shorter than kennung gives false.
bool beginntMit(const QByteArray& d, std::int64_t von, std::int64_t bis, const QByteArray& kennung) {
    if (von < 0 || bis > d.size() || bis - von < kennung.size())
        return false;
    return std::equal(kennung.begin(), kennung.end(), d.constData() + von);
}

namespace {

// Reads from `fd` into one buffer sized by the file's stated length, so that the bytes are held once and
// not in a grown copy; at most `hoechstens`, and with `ganz` a file longer than that is refused.
QByteArray lies(const Pfad& pfad, std::int64_t hoechstens, bool ganz) {
    const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        wirfErrno(pfad);
    // close may change errno, so the code is passed in by value and restored before throwing.
    const auto scheitere = [&](int e) {
        ::close(fd);
        errno = e;
        wirfErrno(pfad);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        scheitere(errno);
    // Refuses by the stated size before memory is reserved for the content.
    if (ganz && info.st_size > hoechstens)
        scheitere(EFBIG);
    QByteArray inhalt;
    inhalt.reserve(qsizetype(std::min<std::int64_t>(std::max<std::int64_t>(info.st_size, 0), hoechstens)));
    char puffer[65536];
    // One byte past the limit tells a file that grew beyond it while being read.
    const std::int64_t ziel =
        ganz && hoechstens < std::numeric_limits<std::int64_t>::max() ? hoechstens + 1 : hoechstens;
    // The stated size only guides the reservation; reading goes on to the end of the file or ziel.
    // With ganz and a limit of 10, ziel is 11, and an eleventh byte leads to EFBIG below.
    while (inhalt.size() < ziel) {
        const ssize_t n = ::read(
            fd, puffer,
            static_cast<size_t>(std::min<std::int64_t>(std::int64_t(sizeof puffer), ziel - inhalt.size())));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            scheitere(errno);
        }
        if (n == 0)
            break;
        inhalt.append(puffer, static_cast<qsizetype>(n));
    }
    if (ganz && inhalt.size() > hoechstens)
        scheitere(EFBIG);
    ::close(fd);
    return inhalt;
}

} // namespace

QByteArray liesDatei(const Pfad& pfad, std::int64_t hoechstens) {
    return lies(pfad, hoechstens, true);
}

// An empty file yields an empty array, not none.
std::optional<QByteArray> liesDateiWennLesbar(const Pfad& pfad) {
    try {
        return liesDatei(pfad);
    } catch (const std::system_error&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// A shorter file is returned whole, and a longer one is cut at hoechstens without an error.
QByteArray liesAnfang(const Pfad& pfad, qsizetype hoechstens) {
    return lies(pfad, hoechstens, false);
}

// With nurNeu an existing file makes open fail with EEXIST; otherwise its content is truncated
// first.
void schreibeDatei(const Pfad& pfad, const QByteArray& inhalt, bool nurNeu) {
    const int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (nurNeu ? O_EXCL : O_TRUNC), 0644);
    if (fd < 0)
        wirfErrno(pfad);
    qsizetype p = 0;
    while (p < inhalt.size()) {
        const ssize_t n = ::write(fd, inhalt.constData() + p, static_cast<size_t>(inhalt.size() - p));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            ::close(fd);
            errno = e;
            wirfErrno(pfad);
        }
        // write may accept fewer bytes than offered, so the loop continues from where it stopped.
        p += n;
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(fd) != 0)
        wirfErrno(pfad);
}

} // namespace zorvik::bytes
