/*
 * Runs encoder programs by bare name under a time limit kept per thread, and gives input files a
 * path that survives the conversion to text and back.
 */
#include "Werkzeug/Kodierer.hpp"

#include "Werkzeug/Werkzeug.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace zorvik::Kodierer {

namespace {
thread_local std::chrono::duration<double> gebunden = standardZeitlimit;
} // namespace

std::chrono::duration<double> zeitlimit() {
    return gebunden;
}

ZeitlimitBindung::ZeitlimitBindung(std::chrono::duration<double> limit) : vorher_(gebunden) {
    gebunden = limit;
}
ZeitlimitBindung::~ZeitlimitBindung() {
    gebunden = vorher_;
}

Pfad alsArgument(const Pfad& datei, const Pfad& arbeit) {
    // An invalid byte is replaced in decoding, so the round trip yields other bytes.
    if (pfadText(datei).toStdString() == datei.native())
        return datei;
    // A leftover "eingabe" would make both the link and the copy fail, so each call replaces the
    // previous one.
    const Pfad ersatz = arbeit / "eingabe";
    ::unlink(ersatz.c_str());
    // Hard links cannot cross file systems; then the content is copied.
    if (::linkat(AT_FDCWD, datei.c_str(), AT_FDCWD, ersatz.c_str(), AT_SYMLINK_FOLLOW) != 0)
        std::filesystem::copy_file(datei, ersatz);
    return ersatz;
}

std::int32_t starte(const QString& name, const std::vector<QString>& argumente,
                    const std::set<std::int32_t>& erlaubt) {
    return Werkzeug::starte(Werkzeug::url(name), argumente, erlaubt, gebunden);
}

} // namespace zorvik::Kodierer
