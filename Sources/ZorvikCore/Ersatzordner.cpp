/*
 * Picks, creates and finally removes a private work folder on the file system of the file it
 * serves. The constructor compares device numbers first, since a rename cannot cross file systems,
 * and creates the cache path just when it is going to use it. Failures surface as
 * std::system_error built from errno.
 */
#include "Ersatzordner.hpp"

#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

namespace zorvik {

namespace {

// Reads errno, so it must follow the failed call directly; EIO stands in for 0, which would mean
// success.
[[noreturn]] void wirf(const Pfad& pfad) {
    throw std::system_error(errno ? errno : EIO, std::generic_category(), pfad.string());
}

// Creates the folder and its missing parents, each private to the user.
void legePrivat(const Pfad& ordner) {
    struct stat st {};
    if (::stat(ordner.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            wirf(ordner);
        }
        return;
    }
    // Parents come first, as mkdir creates one level. The root is its own parent, which ends the
    // recursion.
    if (ordner.has_parent_path() && ordner.parent_path() != ordner)
        legePrivat(ordner.parent_path());
    // EEXIST is accepted because another process may create the folder between stat and mkdir.
    if (::mkdir(ordner.c_str(), 0700) != 0 && errno != EEXIST)
        wirf(ordner);
}

// The device of the path or of its nearest existing parent.
std::optional<dev_t> geraet(Pfad pfad) {
    for (;;) {
        struct stat st {};
        if (::stat(pfad.c_str(), &st) == 0)
            return st.st_dev;
        if (!pfad.has_parent_path() || pfad.parent_path() == pfad)
            return std::nullopt;
        pfad = pfad.parent_path();
    }
}

std::string uuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

} // namespace

Pfad cacheOrdner() {
    Pfad basis;
    // A relative XDG_CACHE_HOME is passed over, as it would depend on the current directory.
    if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/')
        basis = c;
    else if (const char* h = std::getenv("HOME"); h && *h)
        basis = Pfad(h) / ".cache";
    else
        basis = "/var/tmp";
    return basis / bundleKennung().toStdString();
}

Pfad legeCacheOrdner() {
    const Pfad ordner = cacheOrdner();
    legePrivat(ordner);
    return ordner;
}

Ersatzordner::Ersatzordner(const Pfad& fuer) {
    const Pfad absolut = std::filesystem::absolute(fuer);
    struct stat st {};
    const Pfad ort =
        ::stat(absolut.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? absolut : absolut.parent_path();
    const Pfad cache = cacheOrdner() / "arbeit";
    // The cache folder may not exist yet; geraet then answers for the nearest parent that does,
    // where it would be created.
    const auto hier = geraet(ort);
    if (hier && geraet(cache) == hier) {
        legePrivat(cache);
        pfad_ = cache / uuidText();
    } else {
        pfad_ = ort / (".zorvik-" + uuidText());
    }
    if (::mkdir(pfad_.c_str(), 0700) != 0)
        wirf(pfad_);
}

Ersatzordner::~Ersatzordner() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code fehler;
    std::filesystem::remove_all(pfad_, fehler);
}

} // namespace zorvik
