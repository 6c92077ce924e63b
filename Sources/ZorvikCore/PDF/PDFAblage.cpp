#include "PDF/PDFAblage.hpp"

#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Tausch/Tausch.hpp"

#include <QFile>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

namespace zorvik {

namespace {

Pfad standardisiert(const Pfad& ordner) {
    std::error_code fehler;
    Pfad p = std::filesystem::absolute(ordner, fehler).lexically_normal();
    if (fehler)
        p = ordner.lexically_normal();
    // "/a/b/" and "/a/b" name the same folder.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path())
        p = p.parent_path();
    return p;
}

Pfad alsPfad(const QString& name) {
    return Pfad(QFile::encodeName(name).toStdString());
}

// Writes all bytes to a new file in the work folder and flushes them to the disk; false on any failure.
bool schreibeTeil(const Pfad& teil, const QByteArray& bytes) {
    const int fd = ::open(teil.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const char* daten = bytes.constData();
    qsizetype rest = bytes.size();
    bool gut = true;
    while (rest > 0) {
        const ssize_t n = ::write(fd, daten, static_cast<std::size_t>(std::min<qsizetype>(rest, 1 << 20)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            gut = false;
            break;
        }
        daten += n;
        rest -= n;
        if (rest > 0)
            haltepunkt::hier("pdf-teil-halb");
    }
    if (gut && ::fsync(fd) != 0)
        gut = false;
    if (::close(fd) != 0)
        gut = false;
    return gut;
}

enum class Versuch { abgelegt, andererOrdner, anderesGeraet };

// The whole file is written and synced in a private work folder on the target's file system first, then
// renamed to the first free name exclusively: a crash leaves either nothing under a user's name or the
// whole file, and the work folder goes at the next start.
Versuch legeIn(const Pfad& ordner, bool daneben, const QByteArray& bytes, const QString& stamm, Pfad& ziel) {
    std::optional<Ersatzordner> arbeit;
    try {
        if (daneben)
            arbeit.emplace(ordner / "x", Ersatzordner::Daneben{});
        else
            arbeit.emplace(ordner);
    } catch (const std::exception&) {
        return Versuch::andererOrdner;
    }
    const Pfad teil = *arbeit / "ergebnis.pdf";
    if (!schreibeTeil(teil, bytes))
        return Versuch::andererOrdner;
    haltepunkt::hier("pdf-teil-geschrieben");
    for (int n = 1; n <= 999; ++n) {
        const QString name = n == 1 ? stamm + ".pdf" : stamm + " " + QString::number(n) + ".pdf";
        ziel = ordner / alsPfad(name);
        try {
            verschiebeExklusiv(teil, ziel);
        } catch (const std::system_error& e) {
            if (e.code().value() == EEXIST)
                continue;
            // A bind mount shares the device yet refuses the rename: the folder beside the target takes it.
            return e.code().value() == EXDEV && !daneben ? Versuch::anderesGeraet : Versuch::andererOrdner;
        }
        haltepunkt::hier("pdf-abgelegt");
        try {
            synchronisiereOrdner(ordner);
        } catch (const std::exception&) {
        }
        return Versuch::abgelegt;
    }
    return Versuch::andererOrdner;
}

} // namespace

std::optional<PDFAblageplatz> legeAb(const QByteArray& bytes, const Pfad& bezug, const Pfad& schreibtisch,
                                     const QString& zusatz) {
    const Pfad eigener = standardisiert(standardisiert(bezug).parent_path());
    std::vector<Pfad> ordner{eigener};
    if (const Pfad tisch = standardisiert(schreibtisch); tisch != eigener)
        ordner.push_back(tisch);

    const QString stamm = QFile::decodeName(QByteArray::fromStdString(bezug.stem().native())) + " " + zusatz;
    for (const Pfad& o : ordner) {
        Pfad ziel;
        Versuch v = legeIn(o, false, bytes, stamm, ziel);
        if (v == Versuch::anderesGeraet)
            v = legeIn(o, true, bytes, stamm, ziel);
        if (v == Versuch::abgelegt)
            return PDFAblageplatz{ziel, o != eigener};
    }
    return std::nullopt;
}

} // namespace zorvik
