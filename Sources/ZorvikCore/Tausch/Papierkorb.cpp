#include "Tausch/Papierkorb.hpp"

#include "Tausch/Dateien.hpp"

#include <QDateTime>
#include <QUuid>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {

void Papierkorb::holeZurueck(const Pfad& imPapierkorb, const Pfad& nach) const {
    verschiebe(imPapierkorb, nach);
}

std::optional<Pfad> Papierkorb::verlinke(const Pfad&) const {
    return std::nullopt;
}

void Papierkorb::vergiss(const Pfad& imPapierkorb) const {
    if (::unlink(imPapierkorb.c_str()) != 0 && errno != ENOENT)
        wirfPosix(errno, "unlink " + imPapierkorb.native());
}

namespace {

Pfad datenOrdner() {
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d == '/')
        return d;
    const char* home = std::getenv("HOME");
    return Pfad(home && *home ? home : "/") / ".local/share";
}

Pfad absolut(const Pfad& p) {
    return (p.is_absolute() ? p : std::filesystem::current_path() / p).lexically_normal();
}

// The mount point holding `ordner` (an existing folder): the highest ancestor on the same device.
std::optional<Pfad> wurzel(Pfad ordner) {
    struct stat st {};
    if (::stat(ordner.c_str(), &st) != 0)
        return std::nullopt;
    while (ordner.has_relative_path()) {
        const Pfad oben = ordner.parent_path();
        struct stat o {};
        if (::stat(oben.c_str(), &o) != 0 || o.st_dev != st.st_dev)
            break;
        ordner = oben;
    }
    return ordner;
}

// "$topdir/.Trash" counts only as a real folder, not a link, with the sticky bit.
bool gemeinsamerPapierkorbTaugt(const Pfad& trash) {
    struct stat st {};
    return ::lstat(trash.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

void legeOrdner(const Pfad& ordner) {
    if (::mkdir(ordner.c_str(), 0700) != 0 && errno != EEXIST)
        wirfPosix(errno, "mkdir " + ordner.native());
}


} // namespace

std::optional<Pfad> SystemPapierkorb::ordner(const Pfad& fuer) const {
    const Pfad datei = absolut(fuer);
    const Pfad heim = datenOrdner() / "Trash";
    struct stat st {};
    if (::stat(datei.parent_path().c_str(), &st) != 0)
        return std::nullopt;
    const auto heimGeraet = geraet(heim);
    if (heimGeraet && *heimGeraet == st.st_dev)
        return heim / "files";
    const auto oben = wurzel(datei.parent_path());
    if (!oben)
        return std::nullopt;
    const std::string uid = std::to_string(::getuid());
    const Pfad gemeinsam = *oben / ".Trash";
    if (gemeinsamerPapierkorbTaugt(gemeinsam)) {
        struct stat eigen {};
        const Pfad meiner = gemeinsam / uid;
        // Anyone may create names in the shared folder: "$uid" counts only as a real folder, and the errno
        // looked at is that of this lstat, never a stale one that would let a planted link through.
        const bool da = ::lstat(meiner.c_str(), &eigen) == 0;
        const bool fehlt = !da && errno == ENOENT;
        if ((da && S_ISDIR(eigen.st_mode)) || (fehlt && ::access(gemeinsam.c_str(), W_OK) == 0))
            return meiner / "files";
    }
    return *oben / (".Trash-" + uid) / "files";
}

namespace {

// Whether a hard link failed only because the file system (or the folder) keeps no second name there.
bool ohneZweitnamen(int code) {
    return code == EPERM || code == EXDEV || code == EOPNOTSUPP || code == EMLINK || code == ENOSYS ||
           code == EACCES;
}

// Lays the file into the Trash under a free name: the info file first, created exclusively (it reserves the
// name), then `lege` (a rename or a hard link) from the file to the name. None when `lege` reports the file
// system unable; every other failure is thrown.
std::optional<Pfad> legeInPapierkorb(const SystemPapierkorb& korb, const Pfad& eingabe,
                                     const std::function<int(const Pfad&, const Pfad&)>& lege) {
    const Pfad datei = absolut(eingabe);
    const auto dateien = korb.ordner(datei);
    if (!dateien)
        wirfPosix(ENOENT, "Papierkorb für " + datei.native());
    const Pfad wurzelOrdner = dateien->parent_path();
    const Pfad info = wurzelOrdner / "info";
    if (wurzelOrdner.parent_path().filename() != ".Trash") // the shared "$topdir/.Trash" is the admin's
        std::filesystem::create_directories(wurzelOrdner.parent_path());
    legeOrdner(wurzelOrdner);
    legeOrdner(*dateien);
    legeOrdner(info);

    const std::string inhalt =
        "[Trash Info]\nPath=" + uriPfad(datei) + "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + "\n";
    const std::string stamm = datei.stem().native();
    const std::string endung = datei.extension().native();
    for (int n = 1;; ++n) {
        const std::string name =
            n == 1 ? datei.filename().native() : stamm + "." + std::to_string(n) + endung;
        const Pfad infodatei = info / (name + ".trashinfo");
        const int fd = ::open(infodatei.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            wirfPosix(errno, "open " + infodatei.native());
        }
        try {
            schreibeAlles(fd, inhalt, infodatei);
            if (::fsync(fd) != 0)
                wirfPosix(errno, "fsync " + infodatei.native());
        } catch (...) {
            ::close(fd);
            ::unlink(infodatei.c_str());
            throw;
        }
        ::close(fd);
        haltepunkt::hier("papierkorb-info");
        const Pfad ziel = *dateien / name;
        if (const int code = lege(datei, ziel); code != 0) {
            ::unlink(infodatei.c_str());
            if (code == EEXIST) // a file without info: leave it, take the next name
                continue;
            if (code < 0)
                return std::nullopt;
            wirfPosix(code, "Papierkorb " + datei.native());
        }
        synchronisiereOrdner(*dateien);
        synchronisiereOrdner(datei.parent_path());
        return ziel;
    }
}

} // namespace

Pfad SystemPapierkorb::wirf(const Pfad& eingabe) const {
    return *legeInPapierkorb(*this, eingabe, [](const Pfad& datei, const Pfad& ziel) {
        return ::renameat2(AT_FDCWD, datei.c_str(), AT_FDCWD, ziel.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                                   : errno;
    });
}

std::optional<Pfad> SystemPapierkorb::verlinke(const Pfad& datei) const {
    return legeInPapierkorb(*this, datei, [](const Pfad& von, const Pfad& ziel) {
        if (::linkat(AT_FDCWD, von.c_str(), AT_FDCWD, ziel.c_str(), 0) == 0)
            return 0;
        return ohneZweitnamen(errno) ? -1 : errno;
    });
}

void SystemPapierkorb::vergiss(const Pfad& imPapierkorb) const {
    const Pfad dateien = absolut(imPapierkorb).parent_path();
    if (::unlink(imPapierkorb.c_str()) != 0 && errno != ENOENT)
        wirfPosix(errno, "unlink " + imPapierkorb.native());
    if (dateien.filename() == "files")
        ::unlink(
            (dateien.parent_path() / "info" / (imPapierkorb.filename().native() + ".trashinfo")).c_str());
    synchronisiereOrdner(dateien);
}

void SystemPapierkorb::holeZurueck(const Pfad& imPapierkorb, const Pfad& nach) const {
    verschiebe(imPapierkorb, nach);
    synchronisiereOrdner(absolut(nach).parent_path());
    const Pfad dateien = absolut(imPapierkorb).parent_path();
    if (dateien.filename() == "files")
        ::unlink(
            (dateien.parent_path() / "info" / (imPapierkorb.filename().native() + ".trashinfo")).c_str());
}

namespace {

Pfad freierName(const Pfad& ordner, const Pfad& datei) {
    return ordner / (QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + "-" +
                     datei.filename().native());
}

} // namespace

Pfad OrdnerPapierkorb::wirf(const Pfad& datei) const {
    const Pfad ziel = freierName(ordner_, datei);
    verschiebe(datei, ziel);
    return ziel;
}

std::optional<Pfad> OrdnerPapierkorb::verlinke(const Pfad& datei) const {
    const Pfad ziel = freierName(ordner_, datei);
    if (::linkat(AT_FDCWD, datei.c_str(), AT_FDCWD, ziel.c_str(), 0) == 0) {
        synchronisiereOrdner(ordner_);
        return ziel;
    }
    if (ohneZweitnamen(errno))
        return std::nullopt;
    wirfPosix(errno, "link " + datei.native());
}

} // namespace zorvik
