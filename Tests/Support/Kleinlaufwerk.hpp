#pragma once

// A small file system of its own over a folder, for the tests of a full disk: a tmpfs of a given size,
// mounted for the object's life. Only a process that may mount (root, or a user namespace that allows
// it) gets one; the others learn why not. And folders that cannot be written.

#include "Zorvik.hpp"

#include <QString>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace zorvik::test {

class Kleinlaufwerk {
public:
    Kleinlaufwerk(const Pfad& ort, std::uintmax_t bytes) : ort_(ort) {
        std::filesystem::create_directories(ort);
        const std::string optionen = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", ort.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, optionen.c_str()) == 0)
            da_ = true;
        else
            grund_ = QStringLiteral("cannot mount a tmpfs here: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~Kleinlaufwerk() {
        if (da_)
            ::umount2(ort_.c_str(), MNT_DETACH);
    }
    Kleinlaufwerk(const Kleinlaufwerk&) = delete;
    Kleinlaufwerk& operator=(const Kleinlaufwerk&) = delete;

    bool da() const { return da_; }
    const QString& grund() const { return grund_; }
    std::uintmax_t frei() const { return std::filesystem::space(ort_).available; }
    // Writes a file until the disk is full.
    void fuelle(const Pfad& datei) const {
        std::FILE* f = std::fopen(datei.c_str(), "wb");
        if (!f)
            return;
        static const char block[4096] = {};
        while (std::fwrite(block, 1, sizeof block, f) == sizeof block) {
        }
        std::fclose(f);
    }

private:
    Pfad ort_;
    bool da_ = false;
    QString grund_;
};

// A folder nothing can be written into, for the object's life. Permissions stop no root process: for root
// an empty read-only tmpfs is mounted over it instead (where mounting is allowed; `da()` says whether).
class NurLesbar {
public:
    explicit NurLesbar(const Pfad& ort) : ort_(ort) {
        std::filesystem::create_directories(ort);
        if (::geteuid() != 0) {
            std::filesystem::permissions(ort, std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_exec);
            da_ = true;
        } else if (::mount("tmpfs", ort.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_RDONLY,
                           "size=64k,mode=0755") == 0) {
            gemountet_ = da_ = true;
        } else {
            grund_ = QStringLiteral("cannot mount a read-only tmpfs here: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    ~NurLesbar() {
        if (gemountet_)
            ::umount2(ort_.c_str(), MNT_DETACH);
        else if (da_)
            std::filesystem::permissions(ort_, std::filesystem::perms::owner_all);
    }
    NurLesbar(const NurLesbar&) = delete;
    NurLesbar& operator=(const NurLesbar&) = delete;

    bool da() const { return da_; }
    const QString& grund() const { return grund_; }

private:
    Pfad ort_;
    bool da_ = false;
    bool gemountet_ = false;
    QString grund_;
};

// A folder that keeps what it holds but takes no new file and no rename, for the object's life: for root,
// which permissions do not stop, the folder bound onto itself read-only (where mounting is allowed; `da()`
// says whether); for others its permissions.
class Schreibschutz {
public:
    explicit Schreibschutz(const Pfad& ort) : ort_(ort) {
        if (::geteuid() != 0) {
            std::filesystem::permissions(ort, std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_exec);
            da_ = true;
        } else if (::mount(ort.c_str(), ort.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            gemountet_ = true;
            da_ = ::mount(nullptr, ort.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
            if (!da_)
                grund_ = QStringLiteral("cannot remount read-only: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)));
        } else {
            grund_ = QStringLiteral("cannot bind-mount here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    ~Schreibschutz() { hebeAuf(); }
    Schreibschutz(const Schreibschutz&) = delete;
    Schreibschutz& operator=(const Schreibschutz&) = delete;

    bool da() const { return da_; }
    const QString& grund() const { return grund_; }
    // The folder takes writes again.
    void hebeAuf() {
        if (gemountet_)
            ::umount2(ort_.c_str(), MNT_DETACH);
        else if (da_)
            std::filesystem::permissions(ort_, std::filesystem::perms::owner_all);
        gemountet_ = da_ = false;
    }

private:
    Pfad ort_;
    bool da_ = false;
    bool gemountet_ = false;
    QString grund_;
};

} // namespace zorvik::test
