#pragma once

#include "Zorvik.hpp"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace zorvik::test {

// A memory control group of its own below this process's, with a limit, for programs started into it:
// there the budget follows what the group's processes hold, as on a machine where other programs hold
// memory. None where this user may not make one.
class Speichergruppe {
public:
    explicit Speichergruppe(std::int64_t grenze) {
        std::ifstream gruppen("/proc/self/cgroup");
        std::string zeile, v1, v2;
        bool hatV2 = false;
        while (std::getline(gruppen, zeile)) {
            const auto a = zeile.find(':'), b = zeile.find(':', a + 1);
            if (b == std::string::npos)
                continue;
            const QStringList controller = QString::fromStdString(zeile.substr(a + 1, b - a - 1)).split(u',');
            if (controller.contains(QStringLiteral("memory")))
                v1 = zeile.substr(b + 1);
            else if (zeile.rfind("0::", 0) == 0) {
                hatV2 = true;
                v2 = zeile.substr(b + 1);
            }
        }
        std::ifstream einhaengungen("/proc/self/mountinfo");
        Pfad ober;
        bool istV2 = false;
        while (ober.empty() && std::getline(einhaengungen, zeile)) {
            const QStringList teile = QString::fromStdString(zeile).split(u' ');
            const qsizetype trenner = teile.indexOf(QStringLiteral("-"));
            if (trenner < 5 || teile.size() < trenner + 4)
                continue;
            const bool speicherV1 = teile[trenner + 1] == QLatin1String("cgroup") &&
                                    teile[trenner + 3].split(u',').contains(QStringLiteral("memory"));
            const bool einsV2 = teile[trenner + 1] == QLatin1String("cgroup2") && hatV2 && v1.empty();
            if (!(speicherV1 && !v1.empty()) && !einsV2)
                continue;
            std::string pfad = speicherV1 ? v1 : v2;
            const std::string wurzel = teile[3].toStdString();
            if (wurzel != "/" && pfad.rfind(wurzel, 0) == 0)
                pfad = pfad.substr(wurzel.size());
            ober = Pfad(teile[4].toStdString()) / Pfad(pfad).relative_path();
            istV2 = einsV2;
        }
        if (ober.empty()) {
            grund_ = QStringLiteral("no memory control group");
            return;
        }
        ordner_ = ober / ("zorvik-test-" + std::to_string(::getpid()));
        std::error_code fehler;
        if (!std::filesystem::create_directory(ordner_, fehler)) {
            grund_ = QStringLiteral("cannot make a memory group below ") + pfadText(ober);
            ordner_.clear();
            return;
        }
        v2_ = istV2;
        // Memory pushed out to swap is not counted against the group: what its programs hold stays in.
        if (istV2)
            std::ofstream(ordner_ / "memory.swap.max") << 0 << std::flush;
        if (!begrenze(grenze)) {
            grund_ = QStringLiteral("cannot limit the memory group");
            return;
        }
        da_ = true;
    }
    ~Speichergruppe() {
        if (!ordner_.empty())
            ::rmdir(ordner_.c_str());
    }
    Speichergruppe(const Speichergruppe&) = delete;
    Speichergruppe& operator=(const Speichergruppe&) = delete;

    bool da() const { return da_; }
    const QString& grund() const { return grund_; }

    // Sets the group's limit anew; false when the group would not take it.
    bool begrenze(std::int64_t grenze) const {
        std::ofstream limit(ordner_ / (v2_ ? "memory.max" : "memory.limit_in_bytes"));
        limit << grenze << std::flush;
        return bool(limit);
    }
    // What the group's processes hold now.
    std::int64_t belegt() const {
        std::ifstream zahl(ordner_ / (v2_ ? "memory.current" : "memory.usage_in_bytes"));
        std::int64_t bytes = 0;
        zahl >> bytes;
        return bytes;
    }
    // A script in `ordner` that runs `programm` inside the group with the arguments it is given, for those
    // that start a program by its path alone.
    Pfad huelle(const Pfad& programm, const Pfad& ordner) const {
        const Pfad skript = ordner / ("in-gruppe-" + programm.filename().string());
        std::ofstream(skript) << "#!/bin/sh\necho $$ > '" << (ordner_ / "cgroup.procs").string()
                              << "' && exec '" << programm.string() << "' \"$@\"\n";
        std::filesystem::permissions(skript, std::filesystem::perms::owner_all);
        return skript;
    }

    // Starts the program inside the group, from its first instruction on.
    void starte(QProcess& p, const Pfad& programm, const QStringList& argumente) const {
        p.setProgram(QStringLiteral("/bin/sh"));
        p.setArguments(QStringList{QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\" && exec \"$@\""),
                                   pfadText(ordner_ / "cgroup.procs"), pfadText(programm)}
                       << argumente);
        p.start();
    }

private:
    Pfad ordner_;
    QString grund_;
    bool da_ = false;
    bool v2_ = false;
};

} // namespace zorvik::test
