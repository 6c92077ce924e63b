#include "Tausch/Ersatzordner.hpp"

#include "Tausch/Dateien.hpp"
#include "Tausch/Tausch.hpp"

#include <QByteArray>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zorvik {

namespace {

namespace fs = std::filesystem;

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
    if (ordner.has_parent_path() && ordner.parent_path() != ordner)
        legePrivat(ordner.parent_path());
    if (::mkdir(ordner.c_str(), 0700) != 0 && errno != EEXIST)
        wirf(ordner);
}

std::string uuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

bool istUuidText(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool strich = i == 8 || i == 13 || i == 18 || i == 23;
        if (strich ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

Pfad cacheArbeit() {
    return cacheOrdner() / "arbeit";
}

// A name only our work folders carry: ".zorvik-" + upper-case UUID beside a file, the bare UUID in the cache.
bool traegtArbeitsnamen(const Pfad& ordner) {
    const std::string name = ordner.filename().string();
    if (ordner.parent_path() == cacheArbeit())
        return istUuidText(name);
    return name.starts_with(".zorvik-") && istUuidText(name.substr(8));
}

// --- Who made a folder: this boot, this process id and that process's start time (a reused id has another).

const std::string& bootKennung() {
    static const std::string kennung = [] {
        std::ifstream f("/proc/sys/kernel/random/boot_id");
        std::string s;
        std::getline(f, s);
        return s;
    }();
    return kennung;
}

std::optional<unsigned long long> startzeit(long pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(f, text))
        return std::nullopt;
    // The name in parentheses may hold anything; the fields after its last ")" start with the state, and the
    // start time is the 20th of them.
    const auto klammer = text.rfind(')');
    if (klammer == std::string::npos)
        return std::nullopt;
    std::istringstream felder(text.substr(klammer + 1));
    std::string feld;
    for (int i = 0; i < 20; ++i)
        if (!(felder >> feld))
            return std::nullopt;
    try {
        return std::stoull(feld);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct Vermerk {
    std::string boot;
    long pid = 0;
    unsigned long long start = 0;
    Pfad ordner;
};

Vermerk eigenerVermerk(const Pfad& ordner) {
    const long pid = ::getpid();
    return {bootKennung(), pid, startzeit(pid).value_or(0), ordner};
}

std::string zeile(const Vermerk& v) {
    // Escaped, so that a path holding a line break or a space stays one field of one line.
    const QByteArray pfad = QByteArray::fromStdString(v.ordner.native()).toPercentEncoding("/");
    return v.boot + ' ' + std::to_string(v.pid) + ' ' + std::to_string(v.start) + ' ' + pfad.toStdString();
}

std::optional<Vermerk> vermerkAus(const std::string& text) {
    std::istringstream felder(text);
    Vermerk v;
    std::string pfad;
    if (!(felder >> v.boot >> v.pid >> v.start >> pfad))
        return std::nullopt;
    v.ordner = QByteArray::fromPercentEncoding(QByteArray::fromStdString(pfad)).toStdString();
    if (!v.ordner.is_absolute())
        return std::nullopt;
    return v;
}

bool lebt(const Vermerk& v) {
    return v.boot == bootKennung() && startzeit(v.pid) == v.start;
}

// --- The list, changed only under its lock.

class Sperre {
public:
    Sperre() {
        const Pfad liste = arbeitsordnerListe();
        legePrivat(liste.parent_path());
        const Pfad datei = liste.string() + ".sperre";
        fd_ = ::open(datei.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            wirf(datei);
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int e = errno;
                ::close(fd_);
                errno = e;
                wirf(datei);
            }
        }
    }
    ~Sperre() { ::close(fd_); }
    Sperre(const Sperre&) = delete;
    Sperre& operator=(const Sperre&) = delete;

private:
    int fd_ = -1;
};

std::vector<std::string> liesZeilen() {
    std::vector<std::string> zeilen;
    std::ifstream f(arbeitsordnerListe());
    for (std::string z; std::getline(f, z);)
        if (!z.empty())
            zeilen.push_back(z);
    return zeilen;
}

void schreibeDauerhaft(const Pfad& datei, int flags, const std::string& text) {
    const int fd = ::open(datei.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
    if (fd < 0)
        wirf(datei);
    try {
        schreibeAlles(fd, text, datei);
        if (::fsync(fd) != 0)
            wirf(datei);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        wirf(datei);
}

void schreibeZeilen(const std::vector<std::string>& zeilen) {
    const Pfad liste = arbeitsordnerListe();
    std::string text;
    for (const std::string& z : zeilen)
        text += z + '\n';
    const Pfad neu = liste.string() + ".neu";
    schreibeDauerhaft(neu, O_TRUNC, text);
    if (::rename(neu.c_str(), liste.c_str()) != 0)
        wirf(liste);
    synchronisiereOrdner(liste.parent_path());
}

// On disk before the folder exists: a crash right after making it leaves a folder the list names.
void vermerke(const Pfad& ordner) {
    const Sperre sperre;
    const Pfad liste = arbeitsordnerListe();
    schreibeDauerhaft(liste, O_APPEND, zeile(eigenerVermerk(ordner)) + '\n');
    synchronisiereOrdner(liste.parent_path());
}

void streiche(const Pfad& ordner) {
    const Sperre sperre;
    const std::string eigene = zeile(eigenerVermerk(ordner));
    std::vector<std::string> zeilen = liesZeilen();
    const auto weg = std::remove(zeilen.begin(), zeilen.end(), eigene);
    if (weg == zeilen.end())
        return;
    zeilen.erase(weg, zeilen.end());
    schreibeZeilen(zeilen);
}

// --- Folders in the cache: held by a shared lock on the folder itself, which a crash or a kill releases.

// Opens the folder and takes the lock that says it is in use; -1 with errno set when either fails.
int halte(const Pfad& ordner) {
    const int fd = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    while (::flock(fd, LOCK_SH) != 0) {
        if (errno != EINTR) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
    }
    return fd;
}

// Whether some process, this one included, holds the folder now.
bool inGebrauch(const Pfad& ordner) {
    const int fd = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    const bool belegt = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return belegt;
}

// Removes a folder we made, never through a link; false when it could not be removed.
bool entferne(const Pfad& ordner) {
    std::error_code fehler;
    const auto status = fs::symlink_status(ordner, fehler);
    if (fehler || !fs::exists(status))
        return !fehler || fehler == std::errc::no_such_file_or_directory;
    if (!fs::is_directory(status))
        return false;
    fs::remove_all(ordner, fehler);
    return !fehler;
}

} // namespace

Pfad cacheOrdner() {
    Pfad basis;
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

Pfad cacheArbeitsordner() {
    return cacheArbeit();
}

Pfad arbeitsordnerListe() {
    return Journal::standardOrt(bundleKennung()).parent_path() / "arbeitsordner";
}

Ersatzordner::Ersatzordner(const Pfad& fuer) {
    const Pfad absolut = fs::absolute(fuer);
    struct stat st {};
    const Pfad ort =
        ::stat(absolut.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? absolut : absolut.parent_path();
    const Pfad cache = cacheArbeit();
    const auto hier = geraet(ort);
    if (hier && geraet(cache) == hier) {
        legePrivat(cache);
        pfad_ = cache / uuidText();
    } else {
        pfad_ = ort / (".zorvik-" + uuidText());
    }
    lege();
}

Ersatzordner::Ersatzordner(ImCache) {
    const Pfad cache = cacheArbeit();
    legePrivat(cache);
    pfad_ = cache / uuidText();
    lege();
}

Ersatzordner::Ersatzordner(const Pfad& in, Darin) {
    const Pfad ort = fs::absolute(in).lexically_normal();
    const Pfad cache = cacheArbeit();
    if (ort == cache || ort == cache / "") {
        legePrivat(cache);
        pfad_ = cache / uuidText();
    } else {
        fs::create_directories(ort);
        pfad_ = ort / (".zorvik-" + uuidText());
    }
    lege();
}

Ersatzordner::Ersatzordner(const Pfad& fuer, Daneben) {
    pfad_ = fs::absolute(fuer).parent_path() / (".zorvik-" + uuidText());
    lege();
}

void Ersatzordner::lege() {
    if (pfad_.parent_path() == cacheArbeit()) {
        // Made and locked under the list's lock, which the clean-up of a starting process takes as well:
        // it never sees the folder made but not yet held.
        const Sperre sperre;
        if (::mkdir(pfad_.c_str(), 0700) != 0)
            wirf(pfad_);
        halt_ = halte(pfad_);
        if (halt_ < 0) {
            const int e = errno;
            ::rmdir(pfad_.c_str());
            errno = e;
            wirf(pfad_);
        }
        return;
    }
    vermerke(pfad_);
    if (::mkdir(pfad_.c_str(), 0700) != 0) {
        const int e = errno;
        try {
            streiche(pfad_);
        } catch (const std::exception&) {
        }
        errno = e;
        wirf(pfad_);
    }
}

Ersatzordner::~Ersatzordner() {
    std::error_code fehler;
    fs::remove_all(pfad_, fehler);
    // A folder in the cache that could not go is left to the next start, once no lock holds it.
    if (halt_ >= 0) {
        ::close(halt_);
        return;
    }
    // A folder that could not go stays listed, for the next start.
    if (fehler && fs::exists(fs::symlink_status(pfad_, fehler)))
        return;
    try {
        streiche(pfad_);
    } catch (const std::exception&) {
    }
}

std::vector<Pfad> raeumeArbeitsordnerAuf() {
    std::vector<Pfad> entfernt;
    try {
        const Sperre sperre;
        std::vector<std::string> bleiben;
        std::set<Pfad> gehalten;
        for (const std::string& z : liesZeilen()) {
            const auto v = vermerkAus(z);
            if (!v)
                continue;
            std::error_code fehler;
            // A folder on a volume that is not there now waits for it.
            if (lebt(*v) || !fs::is_directory(v->ordner.parent_path(), fehler)) {
                bleiben.push_back(z);
                gehalten.insert(v->ordner);
                continue;
            }
            // A line naming anything but a work folder is none of ours: it goes, the path stays untouched.
            if (!traegtArbeitsnamen(v->ordner))
                continue;
            const bool da = fs::exists(fs::symlink_status(v->ordner, fehler));
            if (!entferne(v->ordner)) {
                bleiben.push_back(z);
                continue;
            }
            if (da)
                entfernt.push_back(v->ordner);
        }
        // The cache is ours alone: whatever no running process holds there is left over.
        std::error_code fehler;
        for (fs::directory_iterator it(cacheArbeit(), fehler), ende; !fehler && it != ende;
             it.increment(fehler)) {
            if (gehalten.contains(it->path()) || inGebrauch(it->path()))
                continue;
            if (entferne(it->path()))
                entfernt.push_back(it->path());
        }
        schreibeZeilen(bleiben);
    } catch (const std::exception&) {
    }
    return entfernt;
}

} // namespace zorvik
