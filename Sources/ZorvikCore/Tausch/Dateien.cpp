/*
 * Wraps the POSIX calls with which the core reads and writes the result marker, carries metadata
 * over, moves files and flushes them to disk. Failures mostly go through wirfPosix as
 * std::system_error, while the queries about markers and devices answer with false or an empty
 * optional. A move tries a rename first; if that reports a file system boundary, it copies the
 * bytes, syncs them, carries the attributes over and only then removes the source. The functions
 * share no state, so the order of steps inside each one is what matters.
 */
#include "Tausch/Dateien.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zorvik {

// Null by default, which makes every call of hier a no-op.
haltepunkt::Funktion haltepunkt::aktiv = nullptr;

// Callers pass errno straight in, so it has to be read before another call can overwrite it. An
// error number of 0 would mean success to whoever catches the exception, hence EIO instead.
void wirfPosix(int code, const std::string& wo) {
    throw std::system_error(code ? code : EIO, std::generic_category(), wo);
}

namespace {

// Closes a descriptor on every way out.
struct Deskriptor {
    int fd = -1;
    explicit Deskriptor(int f) : fd(f) {}
    ~Deskriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor number twice, the second time perhaps one that has
    // since been reused.
    Deskriptor(const Deskriptor&) = delete;
    Deskriptor& operator=(const Deskriptor&) = delete;
};

// Asks for the needed size first, then fetches the list. The list can grow between the two calls,
// and ERANGE then starts over with a fresh size. A file system without attributes counts as an
// empty list.
std::vector<std::string> attributNamen(const Pfad& datei) {
    for (;;) {
        const ssize_t laenge = ::listxattr(datei.c_str(), nullptr, 0);
        if (laenge < 0) {
            if (errno == ENOTSUP)
                return {};
            wirfPosix(errno, "listxattr " + datei.native());
        }
        std::vector<char> puffer(static_cast<size_t>(laenge));
        const ssize_t n = ::listxattr(datei.c_str(), puffer.data(), puffer.size());
        if (n < 0) {
            if (errno == ERANGE) // grew meanwhile
                continue;
            wirfPosix(errno, "listxattr " + datei.native());
        }
        std::vector<std::string> namen;
        // The names lie end to end, each closed by a zero byte. For "user.a" and "user.b" n is 14,
        // and i goes 0, 7, 14.
        for (size_t i = 0; i < static_cast<size_t>(n);) {
            const std::string name(puffer.data() + i);
            namen.push_back(name);
            i += name.size() + 1;
        }
        return namen;
    }
}

// Any failure other than a value that grew meanwhile gives an empty optional, so an attribute
// removed after it was listed does not abort the caller.
std::optional<std::vector<char>> attributWert(const Pfad& datei, const std::string& name) {
    for (;;) {
        const ssize_t laenge = ::getxattr(datei.c_str(), name.c_str(), nullptr, 0);
        if (laenge < 0)
            return std::nullopt;
        std::vector<char> wert(static_cast<size_t>(laenge));
        const ssize_t n = ::getxattr(datei.c_str(), name.c_str(), wert.data(), wert.size());
        if (n < 0 && errno == ERANGE)
            continue;
        if (n < 0)
            return std::nullopt;
        // The value may have shrunk since its size was asked; n is what was really read.
        wert.resize(static_cast<size_t>(n));
        return wert;
    }
}

} // namespace

void markiereAlsErgebnis(const Pfad& datei, const QString& wert) {
    const QByteArray bytes = wert.toUtf8();
    // Flags 0 create the marker or replace an existing one.
    if (::setxattr(datei.c_str(), ergebnisMarke, bytes.constData(), static_cast<size_t>(bytes.size()), 0) !=
        0)
        wirfPosix(errno, "setxattr " + datei.native());
}

bool istErgebnis(const Pfad& datei) {
    // With size 0 the call only reports the value's length. An empty value gives 0, which still
    // counts as marked.
    return ::getxattr(datei.c_str(), ergebnisMarke, nullptr, 0) >= 0;
}

std::optional<QString> ergebnisMarkeWert(const Pfad& datei) {
    const ssize_t laenge = ::getxattr(datei.c_str(), ergebnisMarke, nullptr, 0);
    if (laenge < 0)
        return std::nullopt;
    QByteArray puffer(static_cast<qsizetype>(laenge), '\0');
    const ssize_t n = ::getxattr(datei.c_str(), ergebnisMarke, puffer.data(), static_cast<size_t>(laenge));
    // A different length means the marker changed between the two calls, so no half-read value is
    // returned.
    if (n != laenge)
        return std::nullopt;
    return QString::fromUtf8(puffer);
}

bool ohneMarke(const Pfad& datei) {
    // A missing marker fails too, but with ENODATA; only ENOTSUP speaks about the file system.
    // errno is meaningful here because the left side has already established the failure.
    return ::getxattr(datei.c_str(), ergebnisMarke, nullptr, 0) < 0 && errno == ENOTSUP;
}

std::int64_t groesse(const Pfad& datei) {
    struct stat st {};
    if (::stat(datei.c_str(), &st) != 0)
        wirfPosix(errno, "stat " + datei.native());
    return static_cast<std::int64_t>(st.st_size);
}

// Taken by value because the loop shortens it: if /a/b/c and /a/b are missing, the answer is the
// device of /a.
std::optional<dev_t> geraet(Pfad pfad) {
    for (;;) {
        struct stat st {};
        if (::stat(pfad.c_str(), &st) == 0)
            return st.st_dev;
        // Errors other than ENOENT end the search. So does a path with nothing left to strip, such
        // as "/" or the empty path that a missing relative name shortens to; otherwise the loop
        // would never finish.
        if (errno != ENOENT || !pfad.has_relative_path())
            return std::nullopt;
        pfad = pfad.parent_path();
    }
}

void uebernehmeAttribute(const Pfad& von, const Pfad& auf) {
    struct stat st {};
    if (::stat(von.c_str(), &st) != 0)
        wirfPosix(errno, "stat " + von.native());

    // Owner first: chown clears the set-id bits, chmod afterwards restores them where allowed.
    if (::chown(auf.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
        wirfPosix(errno, "chown " + auf.native());

    // Attributes before the mode: setting one needs write access, which a read-only source's mode takes.
    for (const std::string& name : attributNamen(von)) {
        const auto wert = attributWert(von, name);
        if (!wert)
            continue;
        if (::setxattr(auf.c_str(), name.c_str(), wert->data(), wert->size(), 0) != 0) {
            // Only the user namespace is ours to carry, and only where the target's file system has one;
            // ACLs and the rest follow where the system lets us.
            if (name.rfind("user.", 0) == 0 && errno != ENOTSUP)
                wirfPosix(errno, "setxattr " + auf.native());
        }
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    if (::chmod(auf.c_str(), st.st_mode & 07777) != 0)
        wirfPosix(errno, "chmod " + auf.native());

    // Access time first, then modification time, the order utimensat expects. The copy's own
    // writes have already changed the target's times, so they are set after the content is
    // complete.
    const struct timespec zeiten[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, auf.c_str(), zeiten, 0) != 0)
        wirfPosix(errno, "utimensat " + auf.native());
}

void synchronisiereOrdner(const Pfad& ordner) {
    Deskriptor d(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd < 0) {
        // A folder we may write to but not list cannot be opened for syncing; the rename itself stands.
        if (errno == EACCES || errno == EPERM)
            return;
        wirfPosix(errno, "open " + ordner.native());
    }
    // Some file systems cannot sync folders at all (EINVAL); there is nothing more to make durable there.
    if (::fsync(d.fd) != 0 && errno != EINVAL)
        wirfPosix(errno, "fsync " + ordner.native());
}

void synchronisiereDatei(const Pfad& datei) {
    Deskriptor d(::open(datei.c_str(), O_RDONLY | O_CLOEXEC));
    if (d.fd < 0)
        wirfPosix(errno, "open " + datei.native());
    if (::fsync(d.fd) != 0)
        wirfPosix(errno, "fsync " + datei.native());
}

namespace {

// Fallback of verschiebe for two file systems. Once the target has been created, any failure
// removes it again and the source stays as it was.
void kopiereExklusiv(const Pfad& von, const Pfad& nach) {
    Deskriptor quelle(::open(von.c_str(), O_RDONLY | O_CLOEXEC));
    if (quelle.fd < 0)
        wirfPosix(errno, "open " + von.native());
    struct stat st {};
    if (::fstat(quelle.fd, &st) != 0)
        wirfPosix(errno, "fstat " + von.native());
    // Folders, pipes and devices are not copied; the caller gets EXDEV, the same code the rename
    // reported.
    if (!S_ISREG(st.st_mode))
        wirfPosix(EXDEV, "rename " + von.native());
    // O_EXCL makes an existing target fail with EEXIST. This stands before the try block so that
    // the unlink there cannot hit a file this call did not create. Mode 0600 keeps the content
    // private until the source's mode is carried over.
    Deskriptor ziel(::open(nach.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (ziel.fd < 0)
        wirfPosix(errno, "open " + nach.native());
    try {
        std::vector<char> puffer(1 << 20);
        for (;;) {
            const ssize_t n = ::read(quelle.fd, puffer.data(), puffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                wirfPosix(errno, "read " + von.native());
            if (n == 0)
                break;
            // write may take less than offered: if 4096 of 1048576 bytes go out, the next round
            // starts at offset 4096 with 1044480 left.
            for (ssize_t geschrieben = 0; geschrieben < n;) {
                const ssize_t w =
                    ::write(ziel.fd, puffer.data() + geschrieben, static_cast<size_t>(n - geschrieben));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    wirfPosix(errno, "write " + nach.native());
                geschrieben += w;
            }
        }
        // The content must be on disk before the caller removes the source, or a power cut could
        // lose both.
        if (::fsync(ziel.fd) != 0)
            wirfPosix(errno, "fsync " + nach.native());
        uebernehmeAttribute(von, nach);
    } catch (...) {
        ::unlink(nach.c_str());
        throw;
    }
}

} // namespace

void verschiebe(const Pfad& von, const Pfad& nach) {
    if (::renameat2(AT_FDCWD, von.c_str(), AT_FDCWD, nach.c_str(), RENAME_NOREPLACE) == 0)
        return;
    // Kept because later calls overwrite errno.
    const int code = errno;
    if (code == EINVAL || code == ENOTSUP) {
        struct stat st {};
        if (::lstat(nach.c_str(), &st) == 0)
            wirfPosix(EEXIST, "rename " + nach.native());
        if (errno != ENOENT)
            wirfPosix(errno, "lstat " + nach.native());
        if (::rename(von.c_str(), nach.c_str()) != 0)
            wirfPosix(errno, "rename " + von.native());
        return;
    }
    // Only a file system boundary justifies copying; everything else, an existing target included,
    // is reported as it is.
    if (code != EXDEV)
        wirfPosix(code, "rename " + von.native());
    kopiereExklusiv(von, nach);
    // If the source cannot be removed, the copy goes again, so that the failed move does not leave
    // the file in two places. The error is saved first, since the second unlink may change errno.
    if (::unlink(von.c_str()) != 0) {
        const int e = errno;
        ::unlink(nach.c_str());
        wirfPosix(e, "unlink " + von.native());
    }
}

} // namespace zorvik

namespace zorvik {

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: a space turns into
// %20, "ü" into %C3%BC. Slashes stay, and a literal percent sign becomes %25.
std::string uriPfad(const Pfad& pfad) {
    static const char* hex = "0123456789ABCDEF";
    std::string aus;
    // Unsigned, because a negative char would be invalid for isalnum and would give a negative
    // index into hex.
    for (unsigned char c : pfad.native()) {
        if (std::isalnum(c) ||
            std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
            aus += static_cast<char>(c);
        } else {
            aus += '%';
            aus += hex[c >> 4];
            aus += hex[c & 15];
        }
    }
    return aus;
}

// Neither syncs nor closes fd; both remain with the caller, also after an exception, when part of
// the text may already be written. An empty text writes nothing.
void schreibeAlles(int fd, std::string_view text, const Pfad& wo) {
    for (size_t geschrieben = 0; geschrieben < text.size();) {
        const ssize_t n = ::write(fd, text.data() + geschrieben, text.size() - geschrieben);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            wirfPosix(errno, "write " + wo.native());
        geschrieben += static_cast<size_t>(n);
    }
}

} // namespace zorvik
