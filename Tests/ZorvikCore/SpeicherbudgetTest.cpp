#include "Speicherbudget.hpp"
#include "Testordner.hpp"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace zorvik;
using namespace zorvik::test;

namespace {

constexpr std::int64_t mb = std::int64_t(1) << 20;
constexpr std::int64_t gb = std::int64_t(1) << 30;

QByteArray kb(std::int64_t bytes) {
    return QByteArray::number(bytes / 1024) + " kB";
}

// A machine as its kernel files show it, below a folder of the test.
struct Maschine {
    std::int64_t physisch = 16 * gb;
    std::optional<std::int64_t> verfuegbar = 12 * gb;
    std::int64_t eigen = 200 * mb;             // VmRSS
    std::int64_t adressraum = 1 * gb;          // VmSize
    QByteArray cgroup;                         // proc/self/cgroup
    QByteArray mountinfo;                      // proc/self/mountinfo
    std::map<std::string, QByteArray> dateien; // further files, by path below the root
};

void lege(const Testordner& ordner, const Maschine& m) {
    QByteArray meminfo = "MemTotal:       " + kb(m.physisch) + "\nMemFree:         1000 kB\n";
    if (m.verfuegbar)
        meminfo += "MemAvailable:   " + kb(*m.verfuegbar) + "\n";
    ordner.schreibe("proc/meminfo", meminfo + "Buffers:          100 kB\n");
    ordner.schreibe("proc/self/status", "Name:\tzorvik\nVmPeak:\t" + kb(m.adressraum) + "\nVmSize:\t" +
                                            kb(m.adressraum) + "\nVmHWM:\t" + kb(m.eigen) + "\nVmRSS:\t" +
                                            kb(m.eigen) + "\n");
    ordner.schreibe("proc/self/cgroup", m.cgroup);
    ordner.schreibe("proc/self/mountinfo", m.mountinfo);
    for (const auto& [pfad, inhalt] : m.dateien)
        ordner.schreibe(pfad, inhalt);
}

const QByteArray v1Mounts = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                            "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
                            "37 32 0:34 / /sys/fs/cgroup/pids rw,relatime - cgroup cgroup rw,pids\n";
const QByteArray v1Gruppe = "5:pids:/\n4:memory:/dienst/zorvik\n0::/\n";
const QByteArray v2Mounts = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                            "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
const QByteArray v2Gruppe = "0::/user.slice/app.slice/zorvik.scope\n";
const QByteArray v1OhneGrenze = "9223372036854771712\n";

} // namespace

// Each bound of the machine in turn sets the budget, which counts the process's own resident memory: a
// quarter of the physical memory at most, what is available less the desktop's reserve, the room the
// cgroup limits leave on every level (v1 and v2, the dropable file cache counted as free), and the
// process's address-space and data limits. `ruhig` is the same without what other programs hold now.
TEST(Speicherbudget, JedeGrenzeDerMaschineBestimmtDasBudget) {
    Maschine ruhig;
    Maschine knapp;
    knapp.verfuegbar = 2 * gb;
    Maschine leer;
    leer.verfuegbar = 300 * mb;
    Maschine klein;
    klein.physisch = 2 * gb;
    klein.verfuegbar = 1536 * mb;

    Maschine v1;
    v1.cgroup = v1Gruppe;
    v1.mountinfo = v1Mounts;
    v1.dateien["sys/fs/cgroup/memory/dienst/zorvik/memory.limit_in_bytes"] = "2147483648\n";
    v1.dateien["sys/fs/cgroup/memory/dienst/zorvik/memory.usage_in_bytes"] = "1610612736\n";
    v1.dateien["sys/fs/cgroup/memory/dienst/zorvik/memory.stat"] =
        "cache 300000000\ninactive_file 1\ntotal_inactive_file 209715200\n";
    v1.dateien["sys/fs/cgroup/memory/memory.limit_in_bytes"] = v1OhneGrenze;

    // The group itself is free; the one above binds.
    Maschine v1Oben = v1;
    v1Oben.dateien["sys/fs/cgroup/memory/dienst/zorvik/memory.limit_in_bytes"] = v1OhneGrenze;
    v1Oben.dateien["sys/fs/cgroup/memory/dienst/memory.limit_in_bytes"] = "1073741824\n";
    v1Oben.dateien["sys/fs/cgroup/memory/dienst/memory.usage_in_bytes"] = "536870912\n";

    Maschine v2;
    v2.cgroup = v2Gruppe;
    v2.mountinfo = v2Mounts;
    v2.dateien["sys/fs/cgroup/user.slice/app.slice/zorvik.scope/memory.max"] = "max\n";
    v2.dateien["sys/fs/cgroup/user.slice/app.slice/zorvik.scope/memory.current"] = "100000000\n";
    v2.dateien["sys/fs/cgroup/user.slice/app.slice/memory.max"] = "3221225472\n";
    v2.dateien["sys/fs/cgroup/user.slice/app.slice/memory.current"] = "1073741824\n";
    v2.dateien["sys/fs/cgroup/user.slice/app.slice/memory.stat"] = "anon 1\nfile 2\ninactive_file 0\n";

    // A container sees its own group as the hierarchy's root.
    Maschine behaelter;
    behaelter.cgroup = "0::/\n";
    behaelter.mountinfo = "30 22 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n";
    behaelter.dateien["sys/fs/cgroup/memory.max"] = "1073741824\n";
    behaelter.dateien["sys/fs/cgroup/memory.current"] = "322122547\n";

    Maschine unbekannt;
    unbekannt.physisch = 0;
    unbekannt.verfuegbar.reset();

    const struct {
        const char* name;
        Maschine maschine;
        Speicherbudget::Grenzen grenzen;
        std::int64_t bytes, ruhig;
        const char* grund;
    } faelle[] = {
        {"ruhige Maschine", ruhig, {}, 4 * gb, 4 * gb, "Anteil"},
        {"wenig verfügbar", knapp, {}, 200 * mb + 2 * gb - 1 * gb, 4 * gb, "verfügbar"},
        {"weniger als die Reserve", leer, {}, 0, 4 * gb, "verfügbar"},
        {"kleine Maschine", klein, {}, 512 * mb, 512 * mb, "Anteil"},
        {"cgroup v1", v1, {}, 200 * mb + 2 * gb - 1536 * mb + 200 * mb, 2 * gb, "cgroup"},
        {"cgroup v1 darüber", v1Oben, {}, 200 * mb + 512 * mb, 1 * gb, "cgroup"},
        {"cgroup v2", v2, {}, 200 * mb + 2 * gb, 3 * gb, "cgroup"},
        {"cgroup v2 im Behälter", behaelter, {}, 200 * mb + 1 * gb - 322122547, 1 * gb, "cgroup"},
        {"RLIMIT_AS",
         ruhig,
         {3 * gb, std::nullopt},
         3 * gb - 1 * gb + 200 * mb,
         3 * gb - 1 * gb + 200 * mb,
         "RLIMIT_AS"},
        {"RLIMIT_DATA", ruhig, {std::nullopt, 1 * gb}, 1 * gb, 1 * gb, "RLIMIT_DATA"},
        {"ohne meminfo", unbekannt, {}, 0, 0, "Anteil"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Testordner ordner(false);
        lege(ordner, f.maschine);
        const Speicherbudget::Budget b = Speicherbudget::berechne(ordner.pfad(), f.grenzen);
        EXPECT_EQ(b.bytes, f.bytes);
        EXPECT_EQ(b.ruhig, f.ruhig);
        EXPECT_EQ(b.grund, QString::fromUtf8(f.grund));
        EXPECT_LE(b.bytes, b.ruhig);
        EXPECT_EQ(b.eigen, f.maschine.eigen);
        EXPECT_EQ(b.frei(), std::max<std::int64_t>(0, f.bytes - f.maschine.eigen));
    }
}

// The machine this test runs on gives a budget within a quarter of its memory; the environment's figure
// replaces it, whatever the machine has.
TEST(Speicherbudget, MaschineOderVorgabe) {
    const Speicherbudget::Budget echt = Speicherbudget::jetzt();
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
    const std::int64_t physisch = meminfo.readLine().mid(9).trimmed().split(' ').value(0).toLongLong() * 1024;
    EXPECT_GT(echt.bytes, 0);
    EXPECT_LE(echt.bytes, physisch / 4);

    ::setenv(Speicherbudget::vorgabeVariable, "300", 1);
    const Speicherbudget::Budget vorgabe = Speicherbudget::jetzt();
    ::unsetenv(Speicherbudget::vorgabeVariable);
    EXPECT_EQ(vorgabe.bytes, 300 * mb);
    EXPECT_EQ(vorgabe.ruhig, 300 * mb);
    EXPECT_EQ(Speicherbudget::text(vorgabe), QStringLiteral("300 MB (vorgegeben)"));
    // Less now than at rest, as while other programs hold memory.
    ::setenv(Speicherbudget::vorgabeVariable, "300/500", 1);
    const Speicherbudget::Budget knapp = Speicherbudget::jetzt();
    ::unsetenv(Speicherbudget::vorgabeVariable);
    EXPECT_EQ(knapp.bytes, 300 * mb);
    EXPECT_EQ(knapp.ruhig, 500 * mb);
}

// The CPUs the work may use: the affinity mask's count, bounded by the tightest CPU quota of the group and
// the groups above it, rounded up; a group without a quota, or no group at all, leaves the mask's count.
TEST(Speicherbudget, KerneAusMaskeUndKontingent) {
    const QByteArray v1CpuMounts =
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "35 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
        "36 32 0:34 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
        "37 32 0:35 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n";
    const QByteArray v1CpuGruppe = "6:cpuset:/\n5:cpu,cpuacct:/dienst/zorvik\n4:memory:/\n0::/\n";
    const std::string v1Ordner = "sys/fs/cgroup/cpu,cpuacct/dienst/zorvik/";
    const std::string v2Ordner = "sys/fs/cgroup/user.slice/app.slice/zorvik.scope/";

    const auto v2 = [&](QByteArray hier, QByteArray darueber) {
        Maschine m;
        m.cgroup = v2Gruppe;
        m.mountinfo = v2Mounts;
        if (!hier.isEmpty())
            m.dateien[v2Ordner + "cpu.max"] = hier;
        if (!darueber.isEmpty())
            m.dateien["sys/fs/cgroup/user.slice/app.slice/cpu.max"] = darueber;
        return m;
    };
    const auto v1 = [&](QByteArray quote, QByteArray periode) {
        Maschine m;
        m.cgroup = v1CpuGruppe;
        m.mountinfo = v1CpuMounts;
        m.dateien[v1Ordner + "cpu.cfs_quota_us"] = quote;
        m.dateien[v1Ordner + "cpu.cfs_period_us"] = periode;
        m.dateien["sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us"] = "-1\n";
        m.dateien["sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us"] = "100000\n";
        return m;
    };
    Maschine behaelter;
    behaelter.cgroup = "0::/\n";
    behaelter.mountinfo = "30 22 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n";
    behaelter.dateien["sys/fs/cgroup/cpu.max"] = "200000 100000\n";
    // Blanks, tabs and backslashes in a mount point or root come escaped in mountinfo (\040, \011, \134),
    // never in proc/self/cgroup.
    Maschine blank;
    blank.cgroup = "0::/dienst 1/zorvik\n";
    blank.mountinfo = "30 22 0:26 / /sys/fs/c\\040group rw - cgroup2 cgroup2 rw\n";
    blank.dateien["sys/fs/c group/dienst 1/zorvik/cpu.max"] = "200000 100000\n";
    Maschine wurzelMitZeichen;
    wurzelMitZeichen.cgroup = "0::/a b\tc\\d/innen\n";
    wurzelMitZeichen.mountinfo = "30 22 0:26 /a\\040b\\011c\\134d /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n";
    wurzelMitZeichen.dateien["sys/fs/cgroup/innen/cpu.max"] = "100000 100000\n";

    const struct {
        const char* name;
        Maschine maschine;
        int erlaubt;
        int kerne;
    } faelle[] = {
        {"ohne Gruppe", Maschine{}, 8, 8},
        {"Maske von 2", Maschine{}, 2, 2},
        {"unbekannte Maske", Maschine{}, 0, 1},
        {"v2 zwei CPUs", v2("200000 100000\n", ""), 8, 2},
        {"v2 anderthalb aufgerundet", v2("150000 100000\n", ""), 8, 2},
        {"v2 ein Zwanzigstel", v2("5000 100000\n", ""), 8, 1},
        {"v2 ohne Kontingent", v2("max 100000\n", ""), 8, 8},
        {"v2 darüber enger", v2("400000 100000\n", "100000 100000\n"), 8, 1},
        {"v2 Maske enger", v2("400000 100000\n", ""), 2, 2},
        {"v2 kaputt", v2("zwei\n", ""), 8, 8},
        {"v2 im Behälter", behaelter, 8, 2},
        {"v2 Einhängepunkt mit Blank", blank, 8, 2},
        {"v2 Wurzel mit Blank, Tab und Backslash", wurzelMitZeichen, 8, 1},
        {"v1 drei CPUs", v1("300000\n", "100000\n"), 8, 3},
        {"v1 ohne Kontingent", v1("-1\n", "100000\n"), 8, 8},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Testordner ordner(false);
        lege(ordner, f.maschine);
        EXPECT_EQ(Speicherbudget::kerne(ordner.pfad(), f.erlaubt), f.kerne);
    }
}
