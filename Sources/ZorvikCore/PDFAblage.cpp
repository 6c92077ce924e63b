/*
 * Stores finished PDF bytes as a new file beside a reference file, or in the desktop folder when
 * that fails. Each candidate name is tried by creating the file exclusively, so the create itself
 * is the test for a free name and no existing file is overwritten. A taken name leads to the next
 * number, any other failure to the next folder.
 */
#include "PDFAblage.hpp"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zorvik {

namespace {

enum class Versuch { geschrieben, vergeben, gescheitert };

// Creates the file exclusively and writes all bytes. A file this call created is never left behind
// half-written: any failure after the create removes it again.
Versuch schreibeExklusiv(const Pfad& ziel, const QByteArray& bytes) {
    const int fd = ::open(ziel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? Versuch::vergeben : Versuch::gescheitert;
    const char* daten = bytes.constData();
    qsizetype rest = bytes.size();
    bool gut = true;
    while (rest > 0) {
        const ssize_t n = ::write(fd, daten, static_cast<std::size_t>(rest));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            gut = false;
            break;
        }
        daten += n;
        rest -= n;
    }
    // A full disk may only show up at the sync or the close, so both count towards success.
    if (gut && ::fsync(fd) != 0)
        gut = false;
    if (::close(fd) != 0)
        gut = false;
    if (!gut) {
        ::unlink(ziel.c_str());
        return Versuch::gescheitert;
    }
    return Versuch::geschrieben;
}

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

} // namespace

std::optional<PDFAblageplatz> legeAb(const QByteArray& bytes, const Pfad& bezug, const Pfad& schreibtisch,
                                     const QString& zusatz) {
    // The inner call makes a bare "a.pdf" absolute first; its parent path would otherwise be
    // empty.
    const Pfad eigener = standardisiert(standardisiert(bezug).parent_path());
    std::vector<Pfad> ordner{eigener};
    if (const Pfad tisch = standardisiert(schreibtisch); tisch != eigener)
        ordner.push_back(tisch);

    const QString stamm = QFile::decodeName(QByteArray::fromStdString(bezug.stem().native())) + " " + zusatz;
    for (const Pfad& o : ordner) {
        for (int n = 1; n <= 999; ++n) {
            // For "a.pdf" and the suffix "x" the names run "a x.pdf", "a x 2.pdf", up to "a x
            // 999.pdf".
            const QString name = n == 1 ? stamm + ".pdf" : stamm + " " + QString::number(n) + ".pdf";
            const Pfad ziel = o / alsPfad(name);
            const Versuch v = schreibeExklusiv(ziel, bytes);
            if (v == Versuch::geschrieben)
                return PDFAblageplatz{ziel, o != eigener};
            // Another number would hardly help against, say, a read-only folder.
            if (v == Versuch::gescheitert)
                break;
        }
    }
    return std::nullopt;
}

} // namespace zorvik
