// The real program with a large batch of small photos under a soft limit of open files well below one per
// file: every file shrinks, "Alle rückgängig" in the summary brings every original back byte for byte, the
// program lives on, and its threads and open files stay few whatever the size of the batch. Right after the
// last file is back, the program still ends cleanly on SIGTERM: its main thread is not buried under the
// batch's updates. The batch is 1,200 files under the desktop's usual limit of 1,024 open files; under the
// sanitizers, which run everything several times slower, 300 under 256. ZORVIK_STAPEL and
// ZORVIK_DATEIGRENZE choose others.

#include "Bildweg/Formate.hpp"
#include "Bildwegfixtures.hpp"
#include "Inselhilfe.hpp"
#include "Sanitizerberichte.hpp"
#include "Sitzung/Waechter.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

// The most threads and open descriptors a process had while it was watched, sampled every few milliseconds.
class Spitzen {
public:
    explicit Spitzen(qint64 pid)
        : faden_([this, pid] {
              while (!ende_) {
                  const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
                  offen_ = std::max(
                      offen_.load(),
                      int(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()));
                  const QDir aufgaben(QStringLiteral("/proc/%1/task").arg(pid));
                  faeden_ = std::max(faeden_.load(),
                                     int(aufgaben.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()));
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~Spitzen() {
        ende_ = true;
        faden_.join();
    }
    int faeden() const { return faeden_; }
    int offen() const { return offen_; }

private:
    std::atomic<bool> ende_{false};
    std::atomic<int> faeden_{0};
    std::atomic<int> offen_{0};
    std::thread faden_;
};

// Sets the soft limit of open files that children started meanwhile inherit; the old one comes back after.
class Dateigrenze {
public:
    explicit Dateigrenze(rlim_t weich) {
        ::getrlimit(RLIMIT_NOFILE, &alt_);
        rlimit neu = alt_;
        neu.rlim_cur = std::min(weich, alt_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &neu);
    }
    ~Dateigrenze() { ::setrlimit(RLIMIT_NOFILE, &alt_); }

private:
    rlimit alt_{};
};

} // namespace

TEST(IslandSchreibtisch, AlleRueckgaengigEinesGrossenStapelsUnterDerDateigrenze) {
    const int anzahl = qEnvironmentVariableIntValue("ZORVIK_STAPEL") > 0
                           ? qEnvironmentVariableIntValue("ZORVIK_STAPEL")
                           : (unterSanitizern ? 300 : 1200);
    const int grenzwert = qEnvironmentVariableIntValue("ZORVIK_DATEIGRENZE") > 0
                              ? qEnvironmentVariableIntValue("ZORVIK_DATEIGRENZE")
                              : (unterSanitizern ? 256 : 1024);
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    Testschreibtisch schreibtisch(wahl);
    const Pfad bilder = echterPfad(ordner / "bilder");
    std::filesystem::create_directories(bilder);
    // Just above the size below which files are left alone.
    const Pfad vorlage = bildweg::fotoJPEG(ordner / "vorlage.jpg", 400, 300, 98);
    const QByteArray original = liesDatei(vorlage);
    ASSERT_GE(original.size(), mindestGroesse);
    QStringList dateien;
    for (int i = 0; i < anzahl; ++i) {
        const Pfad datei = bilder / ("Foto " + std::to_string(i) + ".jpg");
        std::filesystem::copy_file(vorlage, datei);
        dateien << pfadText(datei);
    }
    const auto zaehle = [&](const std::function<bool(const QByteArray&)>& wie) {
        int n = 0;
        for (const QString& d : dateien)
            n += wie(liesDatei(Pfad(d.toStdString()))) ? 1 : 0;
        return n;
    };
    const auto kleiner = [&](const QByteArray& b) { return !b.isEmpty() && b.size() < original.size(); };
    const auto gleich = [&](const QByteArray& b) { return b == original; };

    // Handed over on the command line, as a file manager's "Open with" does.
    std::optional<Zorviklauf> lauf;
    {
        const Dateigrenze grenze{static_cast<rlim_t>(grenzwert)};
        lauf.emplace(mitProtokoll(schreibtisch), dateien);
    }
    const Spitzen spitzen(lauf->pid());
    std::optional<QPoint> knopf;
    ASSERT_TRUE(lauf->warteBis(
        [&] {
            knopf = knopfOrt(lauf->ausgabe(), QStringLiteral("Alle rückgängig"));
            return knopf && zaehle(kleiner) == anzahl;
        },
        unterSanitizern ? 7200s : 3600s))
        << zaehle(kleiner) << " smaller\n"
        << lauf->ausgabe().right(4000).toStdString();
    const int nachVerkleinern = spitzen.offen();
    const int faedenNachVerkleinern = spitzen.faeden();
    schreibtisch.xdotool({QStringLiteral("mousemove"), QString::number(knopf->x()),
                          QString::number(knopf->y()), QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(lauf->warteBis([&] { return zaehle(gleich) == anzahl; }, unterSanitizern ? 3600s : 1800s))
        << zaehle(gleich) << " back\n"
        << lauf->ausgabe().right(4000).toStdString();
    EXPECT_TRUE(lauf->laeuft()) << lauf->ausgabe().right(4000).toStdString();
    std::printf("%d Dateien unter %d: Spitzen %d Fäden, %d offene Dateien (beim Verkleinern %d, %d)\n",
                anzahl, grenzwert, spitzen.faeden(), spitzen.offen(), faedenNachVerkleinern, nachVerkleinern);
    // A few pools of a few threads each, whatever the batch: far below one thread per file.
    EXPECT_LT(spitzen.faeden(), 120);
    EXPECT_LT(spitzen.offen(), grenzwert / 2);
    EXPECT_TRUE(lauf->beende(SIGTERM)) << lauf->ausgabe().right(4000).toStdString();
}
