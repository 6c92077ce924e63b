#include "Speicherbudget.hpp"

#include "Einhaengetabelle.hpp"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QLoggingCategory>

#include <sched.h>
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(speicherProtokoll)

namespace zorvik::Speicherbudget {

namespace {

constexpr std::int64_t mib = std::int64_t(1) << 20;
// cgroup v1 writes "no limit" as the largest page-aligned 64-bit number; anything above this is none.
constexpr std::int64_t keineGrenze = std::int64_t(1) << 60;

QByteArray lies(const Pfad& datei) {
    QFile f(pfadText(datei));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Small files of the kernel; a few kB is all any of them holds that counts here. Read in pieces: a
    // single read of the cap would allocate (and fault in) a megabyte on every budget query.
    QByteArray text;
    char stueck[4096];
    while (text.size() < (1 << 20)) {
        const qint64 n = f.read(stueck, sizeof stueck);
        if (n <= 0)
            break;
        text.append(stueck, n);
    }
    return text;
}

// A "Name:   1234 kB" line of meminfo or status, in bytes.
std::optional<std::int64_t> kbWert(const QByteArray& text, const QByteArray& name) {
    for (const QByteArray& zeile : text.split('\n')) {
        if (!zeile.startsWith(name) || zeile.size() <= name.size() || zeile[name.size()] != ':')
            continue;
        bool ok = false;
        const std::int64_t kb = zeile.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong(&ok);
        if (ok && kb >= 0)
            return kb * 1024;
    }
    return std::nullopt;
}

// A file holding one number ("max" and the v1 "no limit" give none).
std::optional<std::int64_t> zahl(const Pfad& datei) {
    bool ok = false;
    const std::int64_t n = lies(datei).trimmed().toLongLong(&ok);
    if (!ok || n < 0 || n >= keineGrenze)
        return std::nullopt;
    return n;
}

// A "name 1234" line of memory.stat.
std::int64_t statWert(const Pfad& datei, const QByteArray& name) {
    for (const QByteArray& zeile : lies(datei).split('\n')) {
        const QList<QByteArray> teile = zeile.trimmed().split(' ');
        if (teile.size() == 2 && teile[0] == name)
            return std::max<std::int64_t>(0, teile[1].toLongLong());
    }
    return 0;
}

// `a` / `relativ` without the trailing separator an empty `relativ` would leave.
Pfad darunter(const Pfad& a, const Pfad& relativ) {
    return (relativ.empty() ? a : a / relativ).lexically_normal();
}

struct Gruppe {
    Pfad einhaengung; // where the hierarchy is mounted
    Pfad ordner;      // the group's folder in it
    bool v2 = false;
};

// The folder of this process's group for `controller` ("memory", "cpu"): the v1 controller when one is
// mounted, else the v2 hierarchy. The path in proc/self/cgroup counts from the hierarchy's root, which the
// mount may show from deeper down (a container sees its own group as the root).
std::optional<Gruppe> eigeneGruppe(const Pfad& wurzel, const QByteArray& controller) {
    QByteArray v1Pfad, v2Pfad;
    bool v1 = false, v2 = false;
    for (const QByteArray& zeile : lies(wurzel / "proc/self/cgroup").split('\n')) {
        const qsizetype a = zeile.indexOf(':');
        const qsizetype b = a < 0 ? -1 : zeile.indexOf(':', a + 1);
        if (b < 0)
            continue;
        if (zeile.mid(a + 1, b - a - 1).split(',').contains(controller)) {
            v1 = true;
            v1Pfad = zeile.mid(b + 1).trimmed();
        } else if (zeile.startsWith("0::")) {
            v2 = true;
            v2Pfad = zeile.mid(b + 1).trimmed();
        }
    }
    // mountinfo: id parent major:minor root mountpoint options … - fstype source superoptions
    for (const bool sucheV1 : {true, false}) {
        if ((sucheV1 && !v1) || (!sucheV1 && !v2))
            continue;
        for (const QByteArray& zeile : lies(wurzel / "proc/self/mountinfo").split('\n')) {
            const qsizetype trenner = zeile.indexOf(" - ");
            if (trenner < 0)
                continue;
            const QList<QByteArray> vorn = zeile.left(trenner).split(' ');
            const QList<QByteArray> hinten = zeile.mid(trenner + 3).split(' ');
            if (vorn.size() < 5 || hinten.size() < 3)
                continue;
            const bool passt =
                sucheV1 ? hinten[0] == "cgroup" && hinten[2].trimmed().split(',').contains(controller)
                        : hinten[0] == "cgroup2";
            if (!passt)
                continue;
            // Root and mount point carry the kernel's escapes (a blank is \040); proc/self/cgroup does not.
            const QByteArray wurzelImBaum = Einhaengetabelle::pfad(vorn[3]);
            QByteArray pfad = sucheV1 ? v1Pfad : v2Pfad;
            if (wurzelImBaum != "/" && pfad.startsWith(wurzelImBaum))
                pfad = pfad.mid(wurzelImBaum.size());
            const Pfad einhaengung =
                darunter(wurzel, Pfad(Einhaengetabelle::pfad(vorn[4]).toStdString()).relative_path());
            return Gruppe{einhaengung, darunter(einhaengung, Pfad(pfad.toStdString()).relative_path()),
                          !sucheV1};
        }
    }
    return std::nullopt;
}

// This process's group as eigeneGruppe finds it below `wurzel`; for the machine itself found once and kept
// while its folder stands: the mount table and the process's place in the hierarchy do not change under a
// running program in any way that matters here, and reading them again on every query costs more than all
// the limits together.
std::optional<Gruppe> gruppeVon(const Pfad& wurzel, const QByteArray& controller) {
    if (wurzel != Pfad("/"))
        return eigeneGruppe(wurzel, controller);
    static std::mutex sperre;
    static std::map<QByteArray, std::optional<Gruppe>> gefunden;
    const std::lock_guard halt(sperre);
    const auto it = gefunden.find(controller);
    if (it != gefunden.end() && (!it->second || ::access(it->second->ordner.c_str(), F_OK) == 0))
        return it->second;
    return gefunden[controller] = eigeneGruppe(wurzel, controller);
}

// The room the memory limits of the group and of every group above it leave: each limit less what its
// group uses, the file cache it can drop counted as free. Also the tightest limit itself.
struct Gruppenraum {
    std::optional<std::int64_t> frei;
    std::optional<std::int64_t> grenze;
};

Gruppenraum gruppenraum(const Pfad& wurzel) {
    Gruppenraum raum;
    const auto gruppe = gruppeVon(wurzel, "memory");
    if (!gruppe)
        return raum;
    // From the group up to the hierarchy's root, whose limits bind every group below.
    for (Pfad ordner = gruppe->ordner;; ordner = ordner.parent_path()) {
        const auto grenze = zahl(ordner / (gruppe->v2 ? "memory.max" : "memory.limit_in_bytes"));
        if (grenze) {
            const std::int64_t belegt =
                zahl(ordner / (gruppe->v2 ? "memory.current" : "memory.usage_in_bytes")).value_or(0);
            const std::int64_t cache =
                statWert(ordner / "memory.stat", gruppe->v2 ? "inactive_file" : "total_inactive_file");
            const std::int64_t frei = std::max<std::int64_t>(0, *grenze - belegt + std::min(cache, belegt));
            raum.frei = std::min(raum.frei.value_or(frei), frei);
            raum.grenze = std::min(raum.grenze.value_or(*grenze), *grenze);
        }
        if (ordner == gruppe->einhaengung || ordner.parent_path() == ordner ||
            !ordner.string().starts_with(gruppe->einhaengung.string()))
            break;
    }
    return raum;
}

// The CPUs the quota of the group and of every group above it grants, rounded up: cpu.max ("quota
// period", "max" for none) in v2, cpu.cfs_quota_us over cpu.cfs_period_us (-1 for none) in v1.
std::optional<int> kontingent(const Pfad& wurzel) {
    const auto gruppe = eigeneGruppe(wurzel, "cpu");
    if (!gruppe)
        return std::nullopt;
    std::optional<int> kerne;
    for (Pfad ordner = gruppe->ordner;; ordner = ordner.parent_path()) {
        std::optional<std::int64_t> quote, periode;
        if (gruppe->v2) {
            const QList<QByteArray> teile = lies(ordner / "cpu.max").simplified().split(' ');
            bool okQ = false, okP = false;
            const std::int64_t q = teile.value(0).toLongLong(&okQ);
            const std::int64_t p = teile.value(1).toLongLong(&okP);
            if (teile.size() == 2 && okQ && okP) {
                quote = q;
                periode = p;
            }
        } else {
            quote = zahl(ordner / "cpu.cfs_quota_us");
            periode = zahl(ordner / "cpu.cfs_period_us");
        }
        if (quote && periode && *quote > 0 && *periode > 0) {
            const auto k =
                static_cast<int>(std::min<std::int64_t>((*quote + *periode - 1) / *periode, 1 << 16));
            kerne = std::min(kerne.value_or(k), k);
        }
        if (ordner == gruppe->einhaengung || ordner.parent_path() == ordner ||
            !ordner.string().starts_with(gruppe->einhaengung.string()))
            break;
    }
    return kerne;
}

int affinitaet() {
    cpu_set_t menge;
    CPU_ZERO(&menge);
    if (::sched_getaffinity(0, sizeof menge, &menge) != 0)
        return 0;
    return CPU_COUNT(&menge);
}

std::optional<std::int64_t> grenzeVon(int resource) {
    rlimit r{};
    if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY ||
        r.rlim_cur >= rlim_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return std::int64_t(r.rlim_cur);
}

struct Schranke {
    std::int64_t bytes;
    QString grund;
};

} // namespace

std::int64_t reserve(std::int64_t physisch) {
    return std::max<std::int64_t>(512 * mib, physisch / 16);
}

Budget berechne(const Pfad& wurzel, const Grenzen& grenzen) {
    const QByteArray meminfo = lies(wurzel / "proc/meminfo");
    const QByteArray status = lies(wurzel / "proc/self/status");
    const std::int64_t physisch = kbWert(meminfo, "MemTotal").value_or(0);
    // What this process holds already counts to the budget: the bounds below say what may come on top.
    const std::int64_t eigen = kbWert(status, "VmRSS").value_or(0);
    const std::int64_t adressraumBelegt = kbWert(status, "VmSize").value_or(0);

    std::vector<Schranke> dauernd{{physisch / anteilNenner, QStringLiteral("Anteil")}};
    std::vector<Schranke> jetzt;
    if (const auto verfuegbar = kbWert(meminfo, "MemAvailable"))
        jetzt.push_back({eigen + *verfuegbar - reserve(physisch), QString::fromUtf8("verfügbar")});
    const Gruppenraum gruppe = gruppenraum(wurzel);
    if (gruppe.grenze)
        dauernd.push_back({*gruppe.grenze, QStringLiteral("cgroup")});
    if (gruppe.frei)
        jetzt.push_back({eigen + *gruppe.frei, QStringLiteral("cgroup")});
    // The address space left, and what of the process is resident already; the programs it starts have
    // limits of their own.
    if (grenzen.adressraum)
        dauernd.push_back({*grenzen.adressraum - adressraumBelegt + eigen, QStringLiteral("RLIMIT_AS")});
    if (grenzen.daten)
        dauernd.push_back({*grenzen.daten, QStringLiteral("RLIMIT_DATA")});

    const auto kleinste = [](const std::vector<Schranke>& liste) {
        return *std::min_element(liste.begin(), liste.end(),
                                 [](const Schranke& a, const Schranke& b) { return a.bytes < b.bytes; });
    };
    const Schranke ruhig = kleinste(dauernd);
    std::vector<Schranke> alle = dauernd;
    alle.insert(alle.end(), jetzt.begin(), jetzt.end());
    const Schranke bestimmend = kleinste(alle);
    Budget b;
    b.ruhig = std::max<std::int64_t>(0, ruhig.bytes);
    b.bytes = std::max<std::int64_t>(0, bestimmend.bytes);
    b.grund = bestimmend.grund;
    b.eigen = eigen;
    return b;
}

int kerne(const Pfad& wurzel, int erlaubt) {
    int k = std::max(1, erlaubt);
    if (const auto quote = kontingent(wurzel))
        k = std::min(k, *quote);
    return std::max(1, k);
}

int kerne() {
    // Neither changes under a running program in any way that matters here; the log names the figure once.
    static const int anzahl = [] {
        const int erlaubt = affinitaet();
        const int k = kerne(
            Pfad("/"),
            erlaubt > 0 ? erlaubt : static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
        qCInfo(speicherProtokoll).noquote() << QStringLiteral("CPUs für die Arbeit: %1").arg(k);
        return k;
    }();
    return anzahl;
}

Budget jetzt() {
    const QByteArray text = qgetenv(vorgabeVariable).trimmed();
    // "N", or "N/M" with M the figure at rest, as while other programs hold memory for now.
    const QList<QByteArray> teile = text.split('/');
    bool ok = false;
    const int vorgabe = teile.front().toInt(&ok);
    bool okRuhig = true;
    const int ruhig = teile.size() == 2 ? teile.back().toInt(&okRuhig) : vorgabe;
    if (ok && vorgabe > 0 && okRuhig && ruhig >= vorgabe && teile.size() <= 2) {
        const std::int64_t eigen = kbWert(lies(Pfad("/proc/self/status")), "VmRSS").value_or(0);
        // "+N": on top of what the process held the first time it asked.
        static const std::int64_t basis = eigen;
        const std::int64_t dazu = text.startsWith('+') ? basis : 0;
        return Budget{std::int64_t(vorgabe) * mib + dazu, std::int64_t(ruhig) * mib + dazu, eigen,
                      QStringLiteral("vorgegeben")};
    }
    return berechne(Pfad("/"), Grenzen{grenzeVon(RLIMIT_AS), grenzeVon(RLIMIT_DATA)});
}

std::int64_t resident() {
    return kbWert(lies(Pfad("/proc/self/status")), "VmRSS").value_or(0);
}

std::int64_t mb(std::int64_t bytes) {
    return bytes / mib;
}

QString text(const Budget& budget) {
    return QStringLiteral("%1 MB (%2)").arg(mb(budget.bytes)).arg(budget.grund);
}

} // namespace zorvik::Speicherbudget
