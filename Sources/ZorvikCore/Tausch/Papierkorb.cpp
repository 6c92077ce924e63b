#include "Tausch/Papierkorb.hpp"

#include "Tausch/Dateien.hpp"

#include <QDateTime>
#include <QUuid>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {

void Papierkorb::holeZurueck(const Pfad& imPapierkorb, const Pfad& nach) const {
    verschiebe(imPapierkorb, nach);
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

Pfad SystemPapierkorb::wirf(const Pfad& eingabe) const {
    const Pfad datei = absolut(eingabe);
    const auto dateien = ordner(datei);
    if (!dateien)
        wirfPosix(ENOENT, "Papierkorb für " + datei.native());
    const Pfad korb = dateien->parent_path();
    const Pfad info = korb / "info";
    if (korb.parent_path().filename() != ".Trash") // the shared "$topdir/.Trash" is the admin's to create
        std::filesystem::create_directories(korb.parent_path());
    legeOrdner(korb);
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
        // The info file comes first and is created exclusively: it reserves the name.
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
        if (::renameat2(AT_FDCWD, datei.c_str(), AT_FDCWD, ziel.c_str(), RENAME_NOREPLACE) != 0) {
            const int code = errno;
            ::unlink(infodatei.c_str());
            if (code == EEXIST) // a file without info: leave it, take the next name
                continue;
            wirfPosix(code, "rename " + datei.native());
        }
        synchronisiereOrdner(*dateien);
        synchronisiereOrdner(datei.parent_path());
        return ziel;
    }
}

void SystemPapierkorb::holeZurueck(const Pfad& imPapierkorb, const Pfad& nach) const {
    verschiebe(imPapierkorb, nach);
    synchronisiereOrdner(absolut(nach).parent_path());
    const Pfad dateien = absolut(imPapierkorb).parent_path();
    if (dateien.filename() == "files")
        ::unlink(
            (dateien.parent_path() / "info" / (imPapierkorb.filename().native() + ".trashinfo")).c_str());
}

Pfad OrdnerPapierkorb::wirf(const Pfad& datei) const {
    const Pfad ziel = ordner_ / (QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() +
                                 "-" + datei.filename().native());
    verschiebe(datei, ziel);
    return ziel;
}

} // namespace zorvik
