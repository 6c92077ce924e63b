/*
 * Keeps the list of file swaps as a JSON array on disk and lets several threads and processes
 * change it. Every change reads the whole list, alters it in memory and replaces the file by
 * rename, all inside gesperrt, which takes a mutex and then a lock on a side file. Text that does
 * not decode throws JournalUnlesbar before anything is written, so a damaged journal is not
 * overwritten by a change; sichereUnlesbares can set a copy of it aside. Separate lock files,
 * chosen by the swap's id, let a thread own one swap while it works on it.
 */
#include "Dateien.hpp"
#include "Tausch.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cctype>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {

using Json = nlohmann::ordered_json;

namespace {

// Tausch::zeit counts seconds from the start of 2001 in UTC: 11323 days of 86400 seconds after the
// Unix epoch.
constexpr std::int64_t sekundenBis2001 = 978307200;

// Joins seconds and nanoseconds into one count: 1 s and 500 ns give 1,000,000,500. On overflow the
// sign of the seconds picks the limit, so 10^10 seconds become the largest value instead of
// wrapping into a negative one.
std::int64_t saettigend(std::int64_t sekunden, std::int64_t nanos) {
    std::int64_t produkt = 0;
    std::int64_t summe = 0;
    if (__builtin_mul_overflow(sekunden, std::int64_t{1'000'000'000}, &produkt) ||
        __builtin_add_overflow(produkt, nanos, &summe))
        return sekunden < 0 ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
    return summe;
}

// Upper case without braces makes 36 characters, the length tauschAus insists on when reading.
QString idText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// Follows symbolic links, so it describes their target. Any failure of stat gives none, a lack of
// access as much as a missing file.
std::optional<Stand> Stand::von(const Pfad& datei) {
    struct stat st {};
    if (::stat(datei.c_str(), &st) != 0)
        return std::nullopt;
    // Times outside what nanoseconds in 64 bits can hold (before 1677, after 2262) are clamped.
    return Stand{static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
                 saettigend(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

// These texts are the file format: tauschAus compares against the same four, so both places must
// change together.
const char* Tausch::rohwert(Phase phase) {
    switch (phase) {
    case Phase::vorbereitet:
        return "vorbereitet";
    case Phase::getauscht:
        return "getauscht";
    case Phase::fertig:
        return "fertig";
    case Phase::rueckgaengig:
        return "rueckgaengig";
    }
    return "";
}

// Millisecond precision: 978307201500 ms after the Unix epoch become 1.5.
double Tausch::zeitVon(const QDateTime& moment) {
    return static_cast<double>(moment.toMSecsSinceEpoch()) / 1000.0 - static_cast<double>(sekundenBis2001);
}

// Rounds instead of cutting off, because a binary fraction may lie just below the millisecond it
// stands for.
QDateTime Tausch::zeitpunkt(double zeit) {
    return QDateTime::fromMSecsSinceEpoch(
        std::llround((zeit + static_cast<double>(sekundenBis2001)) * 1000.0), Qt::UTC);
}

// --- URLs --------------------------------------------------------------------------------------------------

std::string dateiUrl(const Pfad& pfad) { return "file://" + uriPfad(pfad); }

Pfad pfadAusUrl(std::string_view url) {
    constexpr std::string_view schema = "file://";
    if (url.substr(0, schema.size()) != schema)
        throw JournalUnlesbar("Journal unlesbar: keine Datei-URL: " + std::string(url));
    std::string_view rest = url.substr(schema.size());
    if (rest.substr(0, 9) == "localhost")
        rest.remove_prefix(9);
    // Also catches other hosts, and names that merely begin with "localhost": "localhostx/a"
    // leaves "x/a", which has no leading slash.
    if (rest.empty() || rest.front() != '/')
        throw JournalUnlesbar("Journal unlesbar: keine absolute Datei-URL: " + std::string(url));
    const auto wert = [&](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string pfad;
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        // In a path these two characters have to be escaped (%3F, %23); bare, they would begin a
        // query or an anchor.
        if (c == '?' || c == '#')
            throw JournalUnlesbar("Journal unlesbar: Datei-URL mit Anfrage oder Anker: " + std::string(url));
        if (c != '%') {
            pfad += c;
            continue;
        }
        // The length test comes first, so that an escape cut off at the end, such as "%4", is not
        // read beyond the text.
        if (i + 2 >= rest.size() || wert(rest[i + 1]) < 0 || wert(rest[i + 2]) < 0)
            throw JournalUnlesbar("Journal unlesbar: kaputte Escape-Folge: " + std::string(url));
        // Works on bytes, not characters: "%C3" gives 12 * 16 + 3 = 195, and a UTF-8 sequence
        // builds up from several escapes.
        pfad += static_cast<char>(wert(rest[i + 1]) * 16 + wert(rest[i + 2]));
        i += 2;
    }
    // "%00" decodes to a null byte, at which system calls would end the path and so reach a
    // different file.
    if (pfad.find('\0') != std::string::npos)
        throw JournalUnlesbar("Journal unlesbar: Nullbyte im Pfad: " + std::string(url));
    return pfad;
}

// --- Encoding ----------------------------------------------------------------------------------------------

namespace {

Json standJson(const Stand& s) {
    Json j = Json::object();
    j["inode"] = s.inode;
    j["groesse"] = s.groesse;
    j["geaendert"] = s.geaendert;
    return j;
}

// Optional fields are left out when unset, which feld reads back as absent. Keys appear in the
// order written here, since Json is the ordered variant. A new field needs its counterpart in
// tauschAus, or it is lost at the next rewrite of the list.
Json tauschJson(const Tausch& t) {
    Json j = Json::object();
    j["id"] = idText(t.id).toStdString();
    j["phase"] = Tausch::rohwert(t.phase);
    j["original"] = dateiUrl(t.original);
    j["ergebnis"] = dateiUrl(t.ergebnis);
    j["zwischen"] = dateiUrl(t.zwischen);
    j["originalStand"] = standJson(t.originalStand);
    if (t.ergebnisStand)
        j["ergebnisStand"] = standJson(*t.ergebnisStand);
    if (t.imPapierkorb)
        j["imPapierkorb"] = dateiUrl(*t.imPapierkorb);
    if (t.verschiebenNach)
        j["verschiebenNach"] = dateiUrl(*t.verschiebenNach);
    j["vorher"] = t.vorher;
    j["nachher"] = t.nachher;
    j["zeit"] = t.zeit;
    if (t.marke)
        j["marke"] = t.marke->toStdString();
    if (t.nurOrt)
        j["nurOrt"] = *t.nurOrt;
    if (t.besitzer)
        j["besitzer"] = t.besitzer->toStdString();
    return j;
}

[[noreturn]] void unlesbar(const std::string& schluessel, const std::string& warum) {
    throw JournalUnlesbar("Journal unlesbar: \"" + schluessel + "\" " + warum);
}

// Treats a null value like a missing key. With `pflicht` it throws instead of returning null,
// which is why callers dereference such results unchecked. The pointer leads into `objekt` and
// lives no longer than it.
const Json* feld(const Json& objekt, const char* schluessel, bool pflicht) {
    const auto it = objekt.find(schluessel);
    if (it == objekt.end() || it->is_null()) {
        if (pflicht)
            unlesbar(schluessel, "fehlt");
        return nullptr;
    }
    return &*it;
}

std::string text(const Json& j, const char* schluessel) {
    if (!j.is_string())
        unlesbar(schluessel, "ist kein Text");
    return j.get<std::string>();
}

// The parser stores numbers without a minus sign as unsigned, so that case is tested first.
// 9223372036854775808 is one too many for the signed type and is refused rather than turned
// negative.
std::int64_t ganzzahl(const Json& j, const char* schluessel) {
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            unlesbar(schluessel, "ist zu gross");
        return static_cast<std::int64_t>(u);
    }
    if (!j.is_number_integer())
        unlesbar(schluessel, "ist keine ganze Zahl");
    return j.get<std::int64_t>();
}

Stand standAus(const Json& j, const char* schluessel) {
    if (!j.is_object())
        unlesbar(schluessel, "ist kein Objekt");
    Stand s;
    // Inodes use the full unsigned range, so ganzzahl would refuse the upper half of it.
    const Json& inode = *feld(j, "inode", true);
    if (inode.is_number_unsigned())
        s.inode = inode.get<std::uint64_t>();
    else if (inode.is_number_integer() && inode.get<std::int64_t>() >= 0)
        s.inode = static_cast<std::uint64_t>(inode.get<std::int64_t>());
    else
        unlesbar("inode", "ist keine natürliche Zahl");
    s.groesse = ganzzahl(*feld(j, "groesse", true), "groesse");
    s.geaendert = ganzzahl(*feld(j, "geaendert", true), "geaendert");
    return s;
}

// Builds one swap from its JSON object. The first missing required field, wrong type or unknown
// phase throws, so a caller never gets a half-filled Tausch.
Tausch tauschAus(const Json& j) {
    if (!j.is_object())
        throw JournalUnlesbar("Journal unlesbar: Eintrag ist kein Objekt");
    Tausch t;
    const std::string id = text(*feld(j, "id", true), "id");
    t.id = QUuid::fromString(QString::fromStdString(id));
    // QUuid also accepts a text in braces; the length test leaves just the 36-character form. A
    // text it cannot parse comes back as the null id.
    if (id.size() != 36 || t.id.isNull())
        unlesbar("id", "ist keine UUID");
    const std::string phase = text(*feld(j, "phase", true), "phase");
    if (phase == "vorbereitet")
        t.phase = Tausch::Phase::vorbereitet;
    else if (phase == "getauscht")
        t.phase = Tausch::Phase::getauscht;
    else if (phase == "fertig")
        t.phase = Tausch::Phase::fertig;
    else if (phase == "rueckgaengig")
        t.phase = Tausch::Phase::rueckgaengig;
    else
        unlesbar("phase", "hat den unbekannten Wert " + phase);
    t.original = pfadAusUrl(text(*feld(j, "original", true), "original"));
    t.ergebnis = pfadAusUrl(text(*feld(j, "ergebnis", true), "ergebnis"));
    t.zwischen = pfadAusUrl(text(*feld(j, "zwischen", true), "zwischen"));
    t.originalStand = standAus(*feld(j, "originalStand", true), "originalStand");
    if (const Json* s = feld(j, "ergebnisStand", false))
        t.ergebnisStand = standAus(*s, "ergebnisStand");
    if (const Json* p = feld(j, "imPapierkorb", false))
        t.imPapierkorb = pfadAusUrl(text(*p, "imPapierkorb"));
    if (const Json* p = feld(j, "verschiebenNach", false))
        t.verschiebenNach = pfadAusUrl(text(*p, "verschiebenNach"));
    t.vorher = ganzzahl(*feld(j, "vorher", true), "vorher");
    t.nachher = ganzzahl(*feld(j, "nachher", true), "nachher");
    // Accepts whole numbers as well as fractions, both of which convert to double.
    const Json& zeit = *feld(j, "zeit", true);
    if (!zeit.is_number())
        unlesbar("zeit", "ist keine Zahl");
    t.zeit = zeit.get<double>();
    if (const Json* m = feld(j, "marke", false))
        t.marke = QString::fromStdString(text(*m, "marke"));
    // Unset and false stay distinct: an entry without this key leaves the optional empty.
    if (const Json* n = feld(j, "nurOrt", false)) {
        if (!n->is_boolean())
            unlesbar("nurOrt", "ist kein Wahrheitswert");
        t.nurOrt = n->get<bool>();
    }
    if (const Json* b = feld(j, "besitzer", false))
        t.besitzer = QString::fromStdString(text(*b, "besitzer"));
    return t;
}

} // namespace

std::string journalText(const std::vector<Tausch>& liste) {
    Json array = Json::array();
    for (const Tausch& t : liste)
        array.push_back(tauschJson(t));
    return array.dump();
}

// One bad entry makes the whole text unreadable. Skipping it would drop it from the file for good
// at the next write. An empty text is a parse error too, not an empty list, which is written "[]".
std::vector<Tausch> liesJournalText(std::string_view text) {
    Json j;
    try {
        j = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw JournalUnlesbar(std::string("Journal unlesbar: ") + e.what());
    }
    if (!j.is_array())
        throw JournalUnlesbar("Journal unlesbar: keine Liste");
    std::vector<Tausch> liste;
    liste.reserve(j.size());
    for (const Json& eintrag : j)
        liste.push_back(tauschAus(eintrag));
    return liste;
}

// --- Journal
// ------------------------------------------------------------------------------------------------

namespace {

// Owns a file descriptor and closes it on every way out of the scope, which also releases a flock
// held through it. Copying is ruled out because the second copy would close a number that may
// already belong to another file.
struct Datei {
    int fd = -1;
    explicit Datei(int f) : fd(f) {}
    ~Datei() {
        if (fd >= 0)
            ::close(fd);
    }
    Datei(const Datei&) = delete;
    Datei& operator=(const Datei&) = delete;
};

// O_CLOEXEC matters for the lock: a program started meanwhile would otherwise inherit the
// descriptor and keep the lock after this process has closed its own.
int oeffneSperre(const Pfad& datei) {
    const int fd = ::open(datei.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        wirfPosix(errno, "open " + datei.native());
    return fd;
}

// Waits without a time limit until the other holder lets go; a signal merely restarts the wait.
void sperreExklusiv(int fd, const Pfad& datei) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            wirfPosix(errno, "flock " + datei.native());
    }
}

std::string liesAlles(const Pfad& datei) {
    Datei d(::open(datei.c_str(), O_RDONLY | O_CLOEXEC));
    if (d.fd < 0)
        wirfPosix(errno, "open " + datei.native());
    std::string inhalt;
    char puffer[65536];
    for (;;) {
        // A read may return less than asked for, so the loop runs until 0 marks the end of the
        // file.
        const ssize_t n = ::read(d.fd, puffer, sizeof puffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            wirfPosix(errno, "read " + datei.native());
        if (n == 0)
            return inhalt;
        inhalt.append(puffer, static_cast<size_t>(n));
    }
}


// Which shard lock files this thread holds.
thread_local std::set<std::string> besitzDiesesFadens;

} // namespace

Journal::Journal(Pfad ort, int hoechstens, QString besitzer)
    : ort_(std::move(ort)), hoechstens_(hoechstens), besitzer_(std::move(besitzer)) {}

// Takes XDG_DATA_HOME only when absolute, else ~/.local/share, with "/" standing in for a missing
// HOME.
Pfad Journal::standardOrt(const QString& kennung) {
    Pfad daten;
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d == '/') {
        daten = d;
    } else {
        const char* home = std::getenv("HOME");
        daten = Pfad(home && *home ? home : "/") / ".local/share";
    }
    return daten / kennung.toStdString() / "journal.json";
}

QString Journal::prozessName() {
    return QString::fromLocal8Bit(program_invocation_short_name);
}

Journal Journal::standard(const QString& kennung) {
    return Journal(standardOrt(kennung), 1000, prozessName());
}

// A file of its own, because speichere replaces the journal by rename: a lock on the journal
// itself would stay with the old file while others lock the new one.
Pfad Journal::sperrdatei() const {
    return Pfad(ort_.native() + ".sperre");
}

// The first byte of the id picks one of 256 lock files; an id starting with 3F leads to
// ".journal.json.vorgang-3f" beside a "journal.json". Ids that share this byte share the lock, so
// work on them takes turns.
Pfad Journal::shardDatei(const QUuid& id) const {
    const auto erstes = static_cast<unsigned char>(id.toRfc4122().at(0));
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", erstes);
    return ort_.parent_path() / ("." + ort_.filename().native() + ".vorgang-" + hex);
}

// Exempts these swaps from the trimming in schreibe until gibFrei. The set lives in memory, so it
// binds just this Journal object, and has its own mutex, so that no caller waits for disk work
// here.
void Journal::schuetze(const std::vector<QUuid>& ids) {
    std::lock_guard lock(schutzSperre_);
    geschuetzt_.insert(ids.begin(), ids.end());
}

void Journal::gibFrei(const QUuid& id) {
    std::lock_guard lock(schutzSperre_);
    geschuetzt_.erase(id);
}

// Runs `arbeit` with the journal locked: the mutex parts the threads using this object, the file
// lock parts processes and other Journal objects. `arbeit` must not call a method that locks
// again, since a second descriptor would wait forever for the lock held by the first.
template <class F> auto Journal::gesperrt(F&& arbeit) -> decltype(arbeit()) {
    std::lock_guard lock(sperre_);
    std::filesystem::create_directories(ort_.parent_path());
    const Pfad sperre = sperrdatei();
    Datei d(oeffneSperre(sperre));
    sperreExklusiv(d.fd, sperre);
    // Closing the descriptor releases the advisory lock, also when the work throws.
    return arbeit();
}

// Expects the lock to be held. A missing journal is an empty list, but one that cannot be reached
// throws: taken as empty, it would be replaced by a nearly empty list at the next write.
std::vector<Tausch> Journal::liesListe() const {
    switch (befund(ort_)) {
    case Befund::vorhanden:
        return liesJournalText(liesAlles(ort_));
    case Befund::weg:
        return {};
    case Befund::unzugaenglich:
        break;
    }
    throw ZorvikFehler(ZorvikFehler::NichtErreichbar{ort_});
}

void Journal::speichere(const std::vector<Tausch>& liste) const {
    const Pfad ordner = ort_.parent_path();
    std::filesystem::create_directories(ordner);
    const std::string text = journalText(liste);
    // The temporary file lies in the journal's own folder, so that the rename stays within one
    // file system and replaces the journal in one step. mkostemp writes the final name into this
    // string.
    std::string vorlage = (ordner / ("." + ort_.filename().native() + ".XXXXXX")).native();
    const int fd = ::mkostemp(vorlage.data(), O_CLOEXEC);
    if (fd < 0)
        wirfPosix(errno, "mkostemp " + vorlage);
    const Pfad temp = vorlage;
    try {
        Datei d(fd);
        schreibeAlles(d.fd, text, temp);
        // Content on disk before the name points at it, the rename on disk before anyone relies on it.
        if (::fsync(d.fd) != 0)
            wirfPosix(errno, "fsync " + temp.native());
        haltepunkt::hier("journal-vor-umbenennen");
        if (::rename(temp.c_str(), ort_.c_str()) != 0)
            wirfPosix(errno, "rename " + temp.native());
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    synchronisiereOrdner(ordner);
}

std::vector<Tausch> Journal::alle() {
    return gesperrt([&] { return liesListe(); });
}

// Replaces the entry of the same id, or adds it, at the end of the list, then trims finished swaps
// beyond `hoechstens_`. Swaps in other phases are neither counted nor dropped. The entry just
// written may itself be dropped when it is finished and unprotected, for instance with a limit of
// 0.
void Journal::schreibe(const Tausch& tausch) {
    gesperrt([&] {
        std::vector<Tausch> liste = liesListe();
        std::erase_if(liste, [&](const Tausch& t) { return t.id == tausch.id; });
        liste.push_back(tausch);

        std::vector<size_t> fertige;
        for (size_t i = 0; i < liste.size(); ++i)
            if (liste[i].phase == Tausch::Phase::fertig)
                fertige.push_back(i);
        if (fertige.size() > static_cast<size_t>(std::max(hoechstens_, 0))) {
            std::set<QUuid> schutz;
            {
                std::lock_guard lock(schutzSperre_);
                schutz = geschuetzt_;
            }
            std::vector<size_t> kandidaten;
            for (size_t i : fertige) {
                const Tausch& t = liste[i];
                // Entries of another owner stay, whatever their age; those without an owner may be
                // dropped by anyone.
                if (!schutz.contains(t.id) && (!t.besitzer || *t.besitzer == besitzer_))
                    kandidaten.push_back(i);
            }
            // Oldest first; at equal times the entry further up in the list goes first.
            std::stable_sort(kandidaten.begin(), kandidaten.end(),
                             [&](size_t a, size_t b) { return liste[a].zeit < liste[b].zeit; });
            // With a limit of 1000 and 1003 finished swaps, 3 are too many; if just 2 may be
            // dropped, 1001 remain, so the limit can be exceeded.
            const size_t zuviel = fertige.size() - static_cast<size_t>(std::max(hoechstens_, 0));
            kandidaten.resize(std::min(zuviel, kandidaten.size()));
            // Marks first and moves afterwards, as erasing one by one would shift the indices
            // still to come.
            std::vector<bool> weg(liste.size(), false);
            for (size_t i : kandidaten)
                weg[i] = true;
            std::vector<Tausch> bleibt;
            for (size_t i = 0; i < liste.size(); ++i)
                if (!weg[i])
                    bleibt.push_back(std::move(liste[i]));
            liste = std::move(bleibt);
        }
        speichere(liste);
    });
}

// The callback works on the entry while the journal is locked, so it must not call back into the
// journal. If it throws, nothing is saved.
void Journal::aendere(const QUuid& id, const std::function<void(Tausch&)>& aenderung) {
    gesperrt([&] {
        std::vector<Tausch> liste = liesListe();
        const auto it = std::find_if(liste.begin(), liste.end(), [&](const Tausch& t) { return t.id == id; });
        if (it == liste.end())
            throw ZorvikFehler(ZorvikFehler::KeinTausch{});
        aenderung(*it);
        speichere(liste);
    });
}

// An unknown id is no error; the list is then written back with the same entries.
void Journal::entferne(const QUuid& id) {
    gesperrt([&] {
        std::vector<Tausch> liste = liesListe();
        std::erase_if(liste, [&](const Tausch& t) { return t.id == id; });
        speichere(liste);
    });
}

// Copies the journal's bytes without parsing them and leaves the journal where it is. The result
// is the path of the copy.
Pfad Journal::sichereUnlesbares(const QDateTime& jetzt) {
    return gesperrt([&] {
        const std::string inhalt = liesAlles(ort_);
        const Pfad ordner = ort_.parent_path();
        const std::string praefix = ort_.filename().native() + ".unlesbar-";
        // An earlier copy with the same content is returned as it is, so repeated calls on one
        // damaged journal do not pile up copies.
        for (const auto& eintrag : std::filesystem::directory_iterator(ordner)) {
            if (eintrag.path().filename().native().rfind(praefix, 0) != 0)
                continue;
            try {
                if (liesAlles(eintrag.path()) == inhalt)
                    return eintrag.path();
            } catch (const std::system_error&) {
                // an unreadable copy proves nothing; look on
            }
        }
        const Pfad kopie =
            ordner /
            (praefix + jetzt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")).toStdString());
        // O_EXCL keeps an existing file: the name is exact to the second, and a copy of other
        // content under that name makes the call fail instead of being overwritten.
        Datei d(::open(kopie.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (d.fd < 0)
            wirfPosix(errno, "open " + kopie.native());
        try {
            schreibeAlles(d.fd, inhalt, kopie);
            if (::fsync(d.fd) != 0)
                wirfPosix(errno, "fsync " + kopie.native());
        } catch (...) {
            ::unlink(kopie.c_str());
            throw;
        }
        synchronisiereOrdner(ordner);
        return kopie;
    });
}

// Runs `arbeit` while this thread owns the lock file for `id`. The journal's own lock is not held
// meanwhile, so `arbeit` may read and change the journal.
void Journal::besitzeIntern(const QUuid& id, const std::function<void()>& arbeit) {
    const Pfad shard = shardDatei(id);
    // A nested call for the same lock file runs straight through: flock on a new descriptor would
    // wait for the lock this thread already holds.
    if (besitzDiesesFadens.contains(shard.native())) {
        arbeit();
        return;
    }
    std::filesystem::create_directories(ort_.parent_path());
    Datei d(oeffneSperre(shard));
    sperreExklusiv(d.fd, shard);
    // Noted once the lock is held and erased before `d` releases it, also on an exception; a stale
    // note would let later work run without a lock.
    besitzDiesesFadens.insert(shard.native());
    try {
        arbeit();
    } catch (...) {
        besitzDiesesFadens.erase(shard.native());
        throw;
    }
    besitzDiesesFadens.erase(shard.native());
}

} // namespace zorvik
