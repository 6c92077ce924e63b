#include "Sitzung/Waechter.hpp"

#include "Tausch/Dateien.hpp"
#include "Sitzung/Aufgabe.hpp"
#include "Shell/Sprache.hpp"
#include "Werkzeug/Arbeiter.hpp"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace zorvik {

namespace {

// The automation's own log (QT_LOGGING_RULES="zorvik.automatik.debug=true"): where each file's way ends.
Q_LOGGING_CATEGORY(waechterProtokoll, "zorvik.automatik", QtInfoMsg)

constexpr std::uint32_t ordnerMaske = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB |
                                      IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The parent only tells when the watched folder's name comes or goes.
constexpr std::uint32_t elternMaske = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

constexpr std::array<const char*, 3> bildEndungen{"jpg", "jpeg", "png"};
constexpr std::array<const char*, 2> videoEndungen{"mov", "mp4"};

// File-system steps leave the main thread on a pool of their own: a stat that hangs on a dead network mount
// then holds up neither the interface nor the lanes' work. The application waits for it when it goes.
QThreadPool& dateipool() {
    static QThreadPool& pool = Arbeiter::eigenerPool(4);
    return pool;
}

// Runs `arbeit` on the pool and hands its value to `weiter` on the main thread, unless `bei` is gone.
template <class R> void abseits(QObject* bei, std::function<R()> arbeit, std::function<void(R)> weiter) {
    QPointer<QObject> ziel(bei);
    dateipool().start([ziel, arbeit, weiter] { Hintergrund::liefere<R>(ziel, weiter, arbeit()); });
}

bool endungIn(const Pfad& pfad, const auto& endungen) {
    QString endung = QString::fromStdString(pfad.extension().native()).toLower();
    if (endung.startsWith(u'.'))
        endung.remove(0, 1);
    return std::any_of(endungen.begin(), endungen.end(),
                       [&](const char* e) { return endung == QLatin1String(e); });
}

bool istOrdner(const Pfad& pfad) {
    struct stat st {};
    return ::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

Waechter::Waechter(Aufbau aufbau, QObject* eltern)
    : QObject(eltern), ordner_(std::move(aufbau.ordner)), zeiten_(aufbau.zeiten),
      videos_(std::move(aufbau.videos)), ordnerStatus_(std::move(aufbau.ordnerStatus)),
      gelesen_(std::move(aufbau.gelesen)), lesefehler_(std::move(aufbau.lesefehler)),
      melde_(std::move(aufbau.melde)) {}

Waechter::~Waechter() {
    stoppe();
}

std::int64_t Waechter::grobeZeit() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool Waechter::starte() {
    if (gestartet_)
        return true;
    if (!laeuft_)
        return false;
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0)
        return false;
    // A missing or unreadable folder is no failure: the folder check and the listing report it. Only a
    // watch refused for lack of resources is.
    if (::inotify_add_watch(inotify_, ordner_.c_str(), ordnerMaske) < 0 && errno != ENOENT &&
        errno != ENOTDIR && errno != EACCES) {
        ::close(inotify_);
        inotify_ = -1;
        return false;
    }
    verbinde();
    melder_ = new QSocketNotifier(inotify_, QSocketNotifier::Read, this);
    connect(melder_, &QSocketNotifier::activated, this, &Waechter::lesbar);
    gestartet_ = true;
    pruefeOrdner();
    erfasseBestand();
    return true;
}

void Waechter::stoppe() {
    laeuft_ = false;
    beobachtet_.clear();
    buendel_.reset();
    bereit_.clear();
    delete melder_;
    melder_ = nullptr;
    if (inotify_ >= 0)
        ::close(inotify_);
    inotify_ = -1;
    wdOrdner_ = -1;
    wdEltern_ = -1;
}

// Keeps the watches on the folder now at the path (a re-created folder is a new inode) and on its parent.
void Waechter::verbinde() {
    if (inotify_ < 0)
        return;
    int wd = -1;
    if (istOrdner(ordner_))
        wd = ::inotify_add_watch(inotify_, ordner_.c_str(), ordnerMaske);
    if (wdOrdner_ >= 0 && wd != wdOrdner_)
        ::inotify_rm_watch(inotify_, wdOrdner_); // a folder moved away must not report under our path
    wdOrdner_ = wd;

    const Pfad eltern = ordner_.parent_path();
    if (eltern.empty() || eltern == ordner_)
        return;
    const int we = istOrdner(eltern) ? ::inotify_add_watch(inotify_, eltern.c_str(), elternMaske) : -1;
    if (wdEltern_ >= 0 && we != wdEltern_ && wdEltern_ != wdOrdner_)
        ::inotify_rm_watch(inotify_, wdEltern_);
    wdEltern_ = we;
}

void Waechter::lesbar() {
    alignas(inotify_event) std::array<char, 64 * 1024> puffer{};
    std::vector<Ereignis> liste;
    for (;;) {
        const ssize_t n = ::read(inotify_, puffer.data(), puffer.size());
        if (n <= 0)
            break;
        for (ssize_t i = 0; i + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(puffer.data() + i);
            Ereignis ereignis{e->wd, e->mask, {}};
            if (e->len > 0)
                ereignis.name = std::string(e->name); // padded with NULs
            liste.push_back(std::move(ereignis));
            i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    if (!liste.empty())
        ereignisse(liste);
}

void Waechter::ereignisse(const std::vector<Ereignis>& liste) {
    if (!laeuft_)
        return;
    bool wurzel = false;
    bool neuLesen = false;
    std::vector<Pfad> pfade;
    const std::string eigenerName = ordner_.filename().native();
    for (const Ereignis& e : liste) {
        if (e.maske & IN_Q_OVERFLOW) {
            // Events were dropped: the folder itself may have come or gone too.
            wurzel = true;
            neuLesen = true;
            continue;
        }
        if (e.wd >= 0 && e.wd == wdOrdner_) {
            if (e.maske & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                wurzel = true;
                neuLesen = true;
            }
            if (!e.name.empty())
                pfade.push_back(ordner_ / e.name);
        } else if (e.wd >= 0 && e.wd == wdEltern_) {
            if (e.name == eigenerName) {
                wurzel = true;
                neuLesen = true;
            }
        }
    }
    if (wurzel) {
        verbinde();
        pruefeOrdner();
    }
    if (neuLesen)
        liesNeu();
    beobachte(pfade);
}

void Waechter::liesNeu() {
    const Pfad ordner = ordner_;
    abseits<Lesung>(
        this, [ordner] { return lies(ordner); },
        [this](Lesung lesung) {
            if (!laeuft_)
                return;
            std::vector<Pfad> pfade;
            switch (lesung.art) {
            case Lesung::Art::ordnerUnlesbar:
                if (lesefehler_)
                    lesefehler_(lesung.text);
                return;
            case Lesung::Art::verschwunden:
                return;
            case Lesung::Art::lueckenhaft:
                if (lesefehler_)
                    lesefehler_(nichtLesbar(lesung.unklar.size()));
                break;
            case Lesung::Art::gelistet:
                if (lesefehler_)
                    lesefehler_(std::nullopt);
                break;
            }
            for (const auto& [pfad, stand] : lesung.eintraege)
                pfade.push_back(pfad);
            pfade.insert(pfade.end(), lesung.unklar.begin(), lesung.unklar.end());
            beobachte(pfade);
        });
}

void Waechter::erfasseBestand() {
    start_ = grobeZeit();
    const Pfad ordner = ordner_;
    abseits<Lesung>(
        this, [ordner] { return lies(ordner); },
        [this](Lesung lesung) {
            switch (lesung.art) {
            case Lesung::Art::ordnerUnlesbar:
                if (laeuft_ && lesefehler_)
                    lesefehler_(lesung.text);
                return;
            case Lesung::Art::verschwunden:
                return; // the folder check reports the absence
            case Lesung::Art::lueckenhaft:
                for (const Pfad& p : lesung.unklar)
                    unklarBeimStart_.insert(p.native());
                if (laeuft_ && lesefehler_)
                    lesefehler_(nichtLesbar(lesung.unklar.size()));
                break;
            case Lesung::Art::gelistet:
                if (laeuft_ && lesefehler_)
                    lesefehler_(std::nullopt);
                break;
            }
            if (laeuft_ && gelesen_)
                gelesen_(ordner_);
            // Files changed at or after the start are new when an event names them.
            for (const auto& [pfad, stand] : lesung.eintraege)
                if (!bekannt_.contains(pfad.native()) && stand.geaendert < start_)
                    bekannt_.emplace(pfad.native(), stand);
        });
}

Waechter::Lesung Waechter::lies(const Pfad& ordner) {
    Lesung lesung;
    const auto fehlschlag = [&] {
        Lesung f;
        if (sicherWeg(ordner)) {
            f.art = Lesung::Art::verschwunden;
        } else {
            f.art = Lesung::Art::ordnerUnlesbar;
            f.text = QStringLiteral("Ordner nicht lesbar");
        }
        return f;
    };
    DIR* verzeichnis = ::opendir(ordner.c_str());
    if (!verzeichnis)
        return fehlschlag();
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(verzeichnis);
        if (!e) {
            if (errno != 0) {
                ::closedir(verzeichnis);
                return fehlschlag();
            }
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const Pfad pfad = ordner / name;
        if (const auto stand = Stand::von(pfad))
            lesung.eintraege.emplace_back(pfad, *stand);
        else if (!sicherWeg(pfad))
            lesung.unklar.push_back(pfad);
    }
    ::closedir(verzeichnis);
    lesung.art = lesung.unklar.empty() ? Lesung::Art::gelistet : Lesung::Art::lueckenhaft;
    return lesung;
}

bool Waechter::istKandidat(const Pfad& pfad, bool videos) {
    const std::string name = pfad.filename().native();
    if (name.empty() || name.front() == '.')
        return false;
    if (!endungIn(pfad, bildEndungen) && !(videos && endungIn(pfad, videoEndungen)))
        return false;
    struct stat st {};
    if (::lstat(pfad.c_str(), &st) != 0)
        return !sicherWeg(pfad); // the settle wait decides about a file that cannot be examined now
    // A link is no regular file here: what it points to is not ours to replace.
    if (!S_ISREG(st.st_mode))
        return false;
    return !istErgebnis(pfad);
}

QString Waechter::nichtLesbar(std::size_t anzahl) {
    if (anzahl == 1)
        return QStringLiteral("1 Datei nicht lesbar");
    return t(QStringLiteral("%@ Dateien nicht lesbar"), {QString::number(anzahl)});
}

void Waechter::beobachte(const std::vector<Pfad>& pfade) {
    if (!laeuft_)
        return;
    for (const Pfad& pfad : pfade) {
        const std::string schluessel = pfad.native();
        if (beobachtet_.contains(schluessel))
            continue; // the running wait sees the change through its samples
        const std::uint64_t nummer = ++naechsteNummer_;
        beobachtet_[schluessel] = Ruhe{nummer, {}, {}};
        const bool videos = videos_ && videos_();
        abseits<bool>(
            this, [pfad, videos] { return istKandidat(pfad, videos); },
            [this, schluessel, nummer](bool kandidat) { kandidatGeprueft(schluessel, nummer, kandidat); });
    }
}

bool Waechter::aktuell(const std::string& pfad, std::uint64_t nummer) const {
    const auto it = beobachtet_.find(pfad);
    return it != beobachtet_.end() && it->second.nummer == nummer;
}

void Waechter::beende(const std::string& pfad, std::uint64_t nummer) {
    if (aktuell(pfad, nummer))
        beobachtet_.erase(pfad);
}

void Waechter::kandidatGeprueft(const std::string& pfad, std::uint64_t nummer, bool kandidat) {
    if (!aktuell(pfad, nummer))
        return;
    if (!kandidat) {
        beende(pfad, nummer);
        return;
    }
    qCDebug(waechterProtokoll).noquote() << "Datei neu:" << QString::fromStdString(pfad);
    const Pfad datei(pfad);
    abseits<std::optional<Stand>>(
        this, [datei] { return Stand::von(datei); },
        [this, pfad, nummer](std::optional<Stand> stand) { ersteProbe(pfad, nummer, stand); });
}

void Waechter::ersteProbe(const std::string& pfad, std::uint64_t nummer, const std::optional<Stand>& stand) {
    if (!aktuell(pfad, nummer))
        return;
    if (!stand) {
        unlesbar(pfad, nummer);
        return;
    }
    if (unklarBeimStart_.erase(pfad) > 0 && stand->geaendert < start_)
        bekannt_[pfad] = *stand; // it was there at the start after all
    if (const auto it = bekannt_.find(pfad); it != bekannt_.end() && it->second == *stand) {
        beende(pfad, nummer);
        return;
    }
    Ruhe& ruhe = beobachtet_[pfad];
    ruhe.beginn = std::chrono::steady_clock::now();
    ruhe.letzter = *stand;
    schlafe(pfad, nummer);
}

void Waechter::schlafe(const std::string& pfad, std::uint64_t nummer) {
    QTimer::singleShot(zeiten_.ruhe, Qt::PreciseTimer, this, [this, pfad, nummer] {
        if (!aktuell(pfad, nummer))
            return; // cancelled
        if (!laeuft_) {
            beende(pfad, nummer);
            return;
        }
        const Pfad datei(pfad);
        abseits<std::optional<Stand>>(
            this, [datei] { return Stand::von(datei); },
            [this, pfad, nummer](std::optional<Stand> stand) { probe(pfad, nummer, stand); });
    });
}

void Waechter::probe(const std::string& pfad, std::uint64_t nummer, const std::optional<Stand>& stand) {
    if (!aktuell(pfad, nummer))
        return;
    if (!stand) {
        unlesbar(pfad, nummer);
        return;
    }
    if (const auto it = bekannt_.find(pfad); it != bekannt_.end() && it->second == *stand) {
        beende(pfad, nummer); // registered meanwhile
        return;
    }
    Ruhe& ruhe = beobachtet_[pfad];
    if (!(*stand == ruhe.letzter)) {
        ruhe.letzter = *stand;
        schlafe(pfad, nummer);
        return;
    }
    if (stand->groesse <= 0 && std::chrono::steady_clock::now() - ruhe.beginn < zeiten_.leer) {
        schlafe(pfad, nummer);
        return;
    }
    bekannt_[pfad] = *stand;
    beende(pfad, nummer);
    sammle(Pfad(pfad));
}

// A candidate whose state cannot be taken goes to the session at once, which reports why.
void Waechter::unlesbar(const std::string& pfad, std::uint64_t nummer) {
    if (!laeuft_ || unklarBeimStart_.contains(pfad)) {
        beende(pfad, nummer);
        return;
    }
    const Pfad datei(pfad);
    abseits<bool>(
        this, [datei] { return sicherWeg(datei); },
        [this, pfad, nummer](bool weg) {
            if (!aktuell(pfad, nummer))
                return;
            beende(pfad, nummer);
            if (!weg && laeuft_)
                sammle(Pfad(pfad));
        });
}

void Waechter::sammle(const Pfad& datei) {
    if (!laeuft_)
        return;
    bereit_.append(datei);
    qCDebug(waechterProtokoll).noquote() << "Datei ruht:" << pfadText(datei);
    if (buendel_)
        return;
    const std::uint64_t nummer = ++naechsteNummer_;
    buendel_ = nummer;
    QTimer::singleShot(zeiten_.buendel, Qt::PreciseTimer, this, [this, nummer] {
        if (buendel_ != nummer)
            return; // cancelled
        buendel_.reset();
        if (!laeuft_)
            return;
        QList<Pfad> stapel = std::move(bereit_);
        bereit_.clear();
        std::sort(stapel.begin(), stapel.end(),
                  [](const Pfad& a, const Pfad& b) { return a.native() < b.native(); });
        qCDebug(waechterProtokoll) << "Stapel gemeldet:" << stapel.size();
        if (melde_)
            melde_(stapel);
    });
}

void Waechter::pruefeOrdner() {
    const Pfad ordner = ordner_;
    abseits<bool>(
        this, [ordner] { return istOrdner(ordner); },
        [this](bool da) {
            if (laeuft_ && ordnerStatus_)
                ordnerStatus_(da);
        });
}

void Waechter::uebergehe(const Pfad& datei) {
    using Fund = std::optional<std::pair<Pfad, Stand>>;
    abseits<Fund>(
        this,
        [datei]() -> Fund {
            const Pfad echt = echterPfad(datei);
            if (const auto stand = Stand::von(echt))
                return std::make_pair(echt, *stand);
            return std::nullopt;
        },
        [this](Fund fund) {
            if (fund)
                bekannt_[fund->first.native()] = fund->second;
        });
}

Pfad echterPfad(const Pfad& pfad) {
    if (char* echt = ::realpath(pfad.c_str(), nullptr)) {
        Pfad ergebnis(echt);
        std::free(echt);
        return ergebnis;
    }
    Pfad standard = pfad.lexically_normal();
    if (standard.has_relative_path() && !standard.has_filename())
        standard = standard.parent_path(); // no trailing slash
    return standard;
}

} // namespace zorvik
