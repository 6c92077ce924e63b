#include "Tausch/Dateien.hpp"
#include "Tausch/Tausch.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cctype>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::int64_t sekundenBis2001 = 978307200;

std::int64_t saettigend(std::int64_t sekunden, std::int64_t nanos) {
    std::int64_t produkt = 0;
    std::int64_t summe = 0;
    if (__builtin_mul_overflow(sekunden, std::int64_t{1'000'000'000}, &produkt) ||
        __builtin_add_overflow(produkt, nanos, &summe))
        return sekunden < 0 ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
    return summe;
}

QString idText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

std::optional<Stand> Stand::von(const Pfad& datei) {
    struct stat st {};
    if (::stat(datei.c_str(), &st) != 0)
        return std::nullopt;
    // Times outside what nanoseconds in 64 bits can hold (before 1677, after 2262) are clamped.
    return Stand{static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
                 saettigend(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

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

double Tausch::zeitVon(const QDateTime& moment) {
    return static_cast<double>(moment.toMSecsSinceEpoch()) / 1000.0 - static_cast<double>(sekundenBis2001);
}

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
        if (c == '?' || c == '#')
            throw JournalUnlesbar("Journal unlesbar: Datei-URL mit Anfrage oder Anker: " + std::string(url));
        if (c != '%') {
            pfad += c;
            continue;
        }
        if (i + 2 >= rest.size() || wert(rest[i + 1]) < 0 || wert(rest[i + 2]) < 0)
            throw JournalUnlesbar("Journal unlesbar: kaputte Escape-Folge: " + std::string(url));
        pfad += static_cast<char>(wert(rest[i + 1]) * 16 + wert(rest[i + 2]));
        i += 2;
    }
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
    if (t.beiseite)
        j["beiseite"] = true;
    return j;
}

[[noreturn]] void unlesbar(const std::string& schluessel, const std::string& warum) {
    throw JournalUnlesbar("Journal unlesbar: \"" + schluessel + "\" " + warum);
}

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

Tausch tauschAus(const Json& j) {
    if (!j.is_object())
        throw JournalUnlesbar("Journal unlesbar: Eintrag ist kein Objekt");
    Tausch t;
    const std::string id = text(*feld(j, "id", true), "id");
    t.id = QUuid::fromString(QString::fromStdString(id));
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
    const Json& zeit = *feld(j, "zeit", true);
    if (!zeit.is_number())
        unlesbar("zeit", "ist keine Zahl");
    t.zeit = zeit.get<double>();
    if (const Json* m = feld(j, "marke", false))
        t.marke = QString::fromStdString(text(*m, "marke"));
    if (const Json* n = feld(j, "nurOrt", false)) {
        if (!n->is_boolean())
            unlesbar("nurOrt", "ist kein Wahrheitswert");
        t.nurOrt = n->get<bool>();
    }
    if (const Json* b = feld(j, "besitzer", false))
        t.besitzer = QString::fromStdString(text(*b, "besitzer"));
    // Only true is ever written; any other value counts as absent.
    if (const Json* b = feld(j, "beiseite", false); b && b->is_boolean() && b->get<bool>())
        t.beiseite = true;
    return t;
}

} // namespace

namespace {

std::string tauschText(const Tausch& t) {
    return tauschJson(t).dump();
}

// The record's bytes for the file, after proving that the reader gives back exactly this record: a record
// the reader refused would make the whole journal unreadable, and every later swap with it.
std::string speicherbarerText(const Tausch& t) {
    std::string text;
    try {
        text = tauschText(t);
        if (tauschAus(Json::parse(text)) == t)
            return text;
    } catch (const std::exception& e) {
        throw TauschUnspeicherbar("Tausch " + idText(t.id).toStdString() + " nicht speicherbar: " + e.what());
    }
    throw TauschUnspeicherbar("Tausch " + idText(t.id).toStdString() + " liest sich anders zurück: " + text);
}

} // namespace

std::string journalText(const std::vector<Tausch>& liste) {
    std::string text = "[";
    for (const Tausch& t : liste) {
        if (text.size() > 1)
            text += ',';
        text += tauschText(t);
    }
    return text + "]";
}

std::vector<Tausch> liesJournalText(std::string_view text) {
    // The JSON reader takes a NUL byte for the end of its input: whatever follows would go unseen and be
    // lost with the next write. JSON text never holds one.
    if (text.find('\0') != std::string_view::npos)
        throw JournalUnlesbar("Journal unlesbar: Nullbyte im Text");
    Json j;
    try {
        // Strict: anything but white space after the array is an error.
        j = Json::parse(text.begin(), text.end(), nullptr, true);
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

int oeffneSperre(const Pfad& datei) {
    const int fd = ::open(datei.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        wirfPosix(errno, "open " + datei.native());
    return fd;
}

void sperreExklusiv(int fd, const Pfad& datei) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            wirfPosix(errno, "flock " + datei.native());
    }
}

std::string liesAlles(int fd, const Pfad& datei) {
    std::string inhalt;
    char puffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, puffer, sizeof puffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            wirfPosix(errno, "read " + datei.native());
        if (n == 0)
            return inhalt;
        inhalt.append(puffer, static_cast<size_t>(n));
    }
}

// Opens without waiting for a writer, as a FIFO would have us do, and takes only a regular file.
int oeffneZumLesen(const Pfad& datei) {
    const int fd = ::open(datei.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        wirfPosix(errno, "open " + datei.native());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        wirfPosix(code, "fstat " + datei.native());
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw JournalUnlesbar("Journal unlesbar: keine gewöhnliche Datei: " + datei.native());
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string liesAlles(const Pfad& datei) {
    Datei d(oeffneZumLesen(datei));
    return liesAlles(d.fd, datei);
}

// The name mkostemp gives a write's temporary: "." + the journal's name + "." + six letters or digits.
bool istTemporaeres(const std::string& name, const std::string& journalName) {
    const std::string praefix = "." + journalName + ".";
    if (name.size() != praefix.size() + 6 || name.rfind(praefix, 0) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(praefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

bool gleicheDatei(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

struct UuidHash {
    size_t operator()(const QUuid& id) const { return qHash(id); }
};

// Closes descriptors on a thread of its own. The last descriptor of a replaced journal file frees its blocks
// and cached pages, which for a long journal costs about as much as writing it: that need not hold up the
// swap that replaced it.
class Nachlass {
public:
    static void schliesse(int fd) {
        static Nachlass* const nachlass = new Nachlass; // lives as long as the process
        {
            std::lock_guard lock(nachlass->sperre_);
            nachlass->offen_.push_back(fd);
        }
        nachlass->bereit_.notify_one();
    }

private:
    Nachlass() {
        std::thread([this] {
            for (;;) {
                std::vector<int> jetzt;
                {
                    std::unique_lock lock(sperre_);
                    bereit_.wait(lock, [this] { return !offen_.empty(); });
                    jetzt.swap(offen_);
                }
                for (const int fd : jetzt)
                    ::close(fd);
            }
        }).detach();
    }

    std::mutex sperre_;
    std::condition_variable bereit_;
    std::vector<int> offen_;
};

// Which shard lock files this thread holds.
thread_local std::set<std::string> besitzDiesesFadens;

} // namespace

struct Journal::Abbild {
    std::vector<Tausch> liste;
    // Each record's bytes in the file; empty until a write needs them (a record's text is never empty).
    std::vector<std::string> texte;
    // The file as last read or written, held open: while its inode is in use, no other file can get its
    // number, so equal identity below proves that nobody has replaced the file since.
    int fd = -1;
    struct stat kennung {};
    std::unordered_map<QUuid, size_t, UuidHash> stelle; // first place of each id; empty when stale

    Abbild() = default;
    Abbild(const Abbild&) = delete;
    Abbild& operator=(const Abbild&) = delete;
    ~Abbild() {
        if (fd >= 0)
            ::close(fd);
    }

    void haenge(const Tausch& t, std::string text) {
        liste.push_back(t);
        texte.push_back(std::move(text));
        stelle.clear();
    }
    // Keeps only the records for which `bleibt` holds; returns how many went.
    template <class P> size_t behalte(P&& bleibt) {
        size_t ziel = 0;
        for (size_t i = 0; i < liste.size(); ++i) {
            if (!bleibt(i))
                continue;
            if (ziel != i) {
                liste[ziel] = std::move(liste[i]);
                texte[ziel] = std::move(texte[i]);
            }
            ++ziel;
        }
        const size_t weg = liste.size() - ziel;
        liste.resize(ziel);
        texte.resize(ziel);
        if (weg)
            stelle.clear();
        return weg;
    }
    std::optional<size_t> finde(const QUuid& id) {
        if (stelle.empty() && !liste.empty()) {
            stelle.reserve(liste.size());
            for (size_t i = 0; i < liste.size(); ++i)
                stelle.emplace(liste[i].id, i);
        }
        const auto it = stelle.find(id);
        if (it == stelle.end())
            return std::nullopt;
        return it->second;
    }
};

Journal::Journal(Pfad ort, int hoechstens, QString besitzer)
    : ort_(std::move(ort)), hoechstens_(hoechstens), besitzer_(std::move(besitzer)) {}

Journal::~Journal() = default;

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

Pfad Journal::sperrdatei() const {
    return Pfad(ort_.native() + ".sperre");
}

Pfad Journal::shardDatei(const QUuid& id) const {
    const auto erstes = static_cast<unsigned char>(id.toRfc4122().at(0));
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", erstes);
    return ort_.parent_path() / ("." + ort_.filename().native() + ".vorgang-" + hex);
}

void Journal::schuetze(const std::vector<QUuid>& ids) {
    std::lock_guard lock(schutzSperre_);
    geschuetzt_.insert(ids.begin(), ids.end());
}

void Journal::gibFrei(const QUuid& id) {
    std::lock_guard lock(schutzSperre_);
    geschuetzt_.erase(id);
}

template <class F> auto Journal::gesperrt(F&& arbeit) -> decltype(arbeit()) {
    std::lock_guard lock(sperre_);
    std::filesystem::create_directories(ort_.parent_path());
    const Pfad sperre = sperrdatei();
    Datei d(oeffneSperre(sperre));
    sperreExklusiv(d.fd, sperre);
    // Closing the descriptor releases the advisory lock, also when the work throws.
    return arbeit();
}

Journal::Abbild& Journal::liesListe() {
    switch (befund(ort_)) {
    case Befund::vorhanden:
        break;
    case Befund::weg:
        abbild_ = std::make_unique<Abbild>();
        return *abbild_;
    case Befund::unzugaenglich:
        throw ZorvikFehler(ZorvikFehler::NichtErreichbar{ort_});
    }
    struct stat st {};
    if (abbild_ && abbild_->fd >= 0 && ::stat(ort_.c_str(), &st) == 0 && gleicheDatei(st, abbild_->kennung))
        return *abbild_;
    abbild_.reset();
    auto neu = std::make_unique<Abbild>();
    neu->fd = oeffneZumLesen(ort_);
    if (::fstat(neu->fd, &neu->kennung) != 0)
        wirfPosix(errno, "fstat " + ort_.native());
    neu->liste = liesJournalText(liesAlles(neu->fd, ort_));
    neu->texte.resize(neu->liste.size());
    abbild_ = std::move(neu);
    return *abbild_;
}

void Journal::speichere(Abbild& abbild) {
    const Pfad ordner = ort_.parent_path();
    std::filesystem::create_directories(ordner);
    size_t laenge = 2;
    for (size_t i = 0; i < abbild.liste.size(); ++i) {
        if (abbild.texte[i].empty())
            abbild.texte[i] = tauschText(abbild.liste[i]);
        laenge += abbild.texte[i].size() + 1;
    }
    std::string text;
    text.reserve(laenge);
    text += '[';
    for (size_t i = 0; i < abbild.texte.size(); ++i) {
        if (i)
            text += ',';
        text += abbild.texte[i];
    }
    text += ']';
    std::string vorlage = (ordner / ("." + ort_.filename().native() + ".XXXXXX")).native();
    const int fd = ::mkostemp(vorlage.data(), O_CLOEXEC);
    if (fd < 0)
        wirfPosix(errno, "mkostemp " + vorlage);
    const Pfad temp = vorlage;
    Datei d(fd);
    try {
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
    // The rename changed the file's status time: its identity is taken now.
    if (::fstat(d.fd, &abbild.kennung) != 0)
        wirfPosix(errno, "fstat " + ort_.native());
    if (abbild.fd >= 0)
        Nachlass::schliesse(abbild.fd);
    abbild.fd = std::exchange(d.fd, -1);
}

template <class F> void Journal::aendereUndSpeichere(F&& aenderung) {
    Abbild& abbild = liesListe();
    try {
        if (aenderung(abbild))
            speichere(abbild);
    } catch (...) {
        abbild_.reset();
        throw;
    }
}

std::vector<Tausch> Journal::alle() {
    return gesperrt([&] { return liesListe().liste; });
}

std::optional<Tausch> Journal::finde(const QUuid& id) {
    return gesperrt([&]() -> std::optional<Tausch> {
        Abbild& abbild = liesListe();
        if (const auto i = abbild.finde(id))
            return abbild.liste[*i];
        return std::nullopt;
    });
}

void Journal::schreibe(const Tausch& tausch) {
    std::string text = speicherbarerText(tausch);
    gesperrt([&] {
        aendereUndSpeichere([&](Abbild& abbild) {
            std::vector<Tausch>& liste = abbild.liste;
            abbild.behalte([&](size_t i) { return liste[i].id != tausch.id; });
            abbild.haenge(tausch, std::move(text));

            const size_t grenze = static_cast<size_t>(std::max(hoechstens_, 0));
            std::vector<size_t> fertige;
            for (size_t i = 0; i < liste.size(); ++i)
                if (liste[i].phase == Tausch::Phase::fertig)
                    fertige.push_back(i);
            if (fertige.size() <= grenze)
                return true;
            std::set<QUuid> schutz;
            {
                std::lock_guard lock(schutzSperre_);
                schutz = geschuetzt_;
            }
            std::vector<size_t> kandidaten;
            for (size_t i : fertige) {
                const Tausch& t = liste[i];
                if (!schutz.contains(t.id) && (!t.besitzer || *t.besitzer == besitzer_))
                    kandidaten.push_back(i);
            }
            std::stable_sort(kandidaten.begin(), kandidaten.end(),
                             [&](size_t a, size_t b) { return liste[a].zeit < liste[b].zeit; });
            kandidaten.resize(std::min(fertige.size() - grenze, kandidaten.size()));
            std::vector<bool> weg(liste.size(), false);
            for (size_t i : kandidaten)
                weg[i] = true;
            abbild.behalte([&](size_t i) { return !weg[i]; });
            return true;
        });
    });
}

void Journal::aendere(const QUuid& id, const std::function<void(Tausch&)>& aenderung) {
    gesperrt([&] {
        aendereUndSpeichere([&](Abbild& abbild) {
            const auto i = abbild.finde(id);
            if (!i)
                throw ZorvikFehler(ZorvikFehler::KeinTausch{});
            Tausch geaendert = abbild.liste[*i];
            aenderung(geaendert);
            abbild.texte[*i] = speicherbarerText(geaendert);
            abbild.liste[*i] = std::move(geaendert);
            abbild.stelle.clear();
            return true;
        });
    });
}

void Journal::entferne(const QUuid& id) {
    gesperrt([&] {
        aendereUndSpeichere([&](Abbild& abbild) {
            abbild.behalte([&](size_t i) { return abbild.liste[i].id != id; });
            return true;
        });
    });
}

void Journal::entferneUnveraenderte(const std::vector<Tausch>& liste) {
    if (liste.empty())
        return;
    std::unordered_map<QUuid, const Tausch*, UuidHash> gesehen;
    for (const Tausch& t : liste)
        gesehen.emplace(t.id, &t);
    gesperrt([&] {
        aendereUndSpeichere([&](Abbild& abbild) {
            return abbild.behalte([&](size_t i) {
                const auto it = gesehen.find(abbild.liste[i].id);
                return it == gesehen.end() || !(*it->second == abbild.liste[i]);
            }) > 0;
        });
    });
}

Pfad Journal::sichereUnlesbares(const QDateTime& jetzt) {
    return gesperrt([&] {
        const Pfad ordner = ort_.parent_path();
        const std::string praefix = ort_.filename().native() + ".unlesbar-";
        const Pfad name =
            ordner /
            (praefix + jetzt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")).toStdString());
        struct stat st {};
        if (::lstat(ort_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            // Nothing to copy from, and in the way of the next write: it goes aside whole.
            verschiebeExklusiv(ort_, name);
            abbild_.reset();
            synchronisiereOrdner(ordner);
            return name;
        }
        const std::string inhalt = liesAlles(ort_);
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
        const Pfad& kopie = name;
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

void Journal::raeumeTemporaereAuf() {
    gesperrt([&] {
        liesListe();
        const Pfad ordner = ort_.parent_path();
        const std::string journalName = ort_.filename().native();
        std::error_code fehler;
        bool entfernt = false;
        for (std::filesystem::directory_iterator it(ordner, fehler), ende; !fehler && it != ende;
             it.increment(fehler)) {
            if (!istTemporaeres(it->path().filename().native(), journalName))
                continue;
            std::error_code egal;
            if (it->is_regular_file(egal) && !it->is_symlink(egal))
                entfernt |= std::filesystem::remove(it->path(), egal);
        }
        if (entfernt)
            synchronisiereOrdner(ordner);
    });
}

void Journal::besitzeIntern(const QUuid& id, const std::function<void()>& arbeit) {
    const Pfad shard = shardDatei(id);
    if (besitzDiesesFadens.contains(shard.native())) {
        arbeit();
        return;
    }
    std::filesystem::create_directories(ort_.parent_path());
    Datei d(oeffneSperre(shard));
    sperreExklusiv(d.fd, shard);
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
