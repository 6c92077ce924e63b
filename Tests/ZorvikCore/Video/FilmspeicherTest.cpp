// A film's decoding and encoding stay within the need the re-encoder's plan logs and within its budget: the
// program that shrinks it, with the programs it starts, peaks above its resting figure by no more than the
// plan's need, for an 8K film and an AV1 film.

#include "Testordner.hpp"
#include "Videofixtures.hpp"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik::test {
namespace {

namespace fs = std::filesystem;

// A sanitizer keeps shadow memory, red zones and a quarantine of freed blocks beside what the program
// holds: the work's peak may pass its need by what its own allocations cost in shadow and red zones. The
// budget is forced on top of what the program holds at rest, so the sanitizer's own bookkeeping leaves it
// the same room. The quarantine is kept small, so that freed pictures do not stay resident.
#if defined(__SANITIZE_ADDRESS__)
constexpr int sanitizerMb = 320;
#else
constexpr int sanitizerMb = 0;
#endif

// What the shrinking program reported: its outcome, its peak with its children's, the budget it logged.
struct Lauf {
    QString ausgang;
    std::int64_t spitze = 0;  // bytes
    std::int64_t ruhe = 0;    // bytes the program held before the film
    std::int64_t budget = -1; // bytes, -1 when none was logged
    std::int64_t bedarf = -1; // bytes the plan counted, -1 when none was logged
    QString zeile;
};

Lauf schrumpfe(const Pfad& film, const Pfad& ordner, const char* voreinstellung, int budgetMb) {
    QProcess p;
    auto umgebung = QProcessEnvironment::systemEnvironment();
    umgebung.insert(QStringLiteral("ZORVIK_SPEICHERBUDGET_MB"),
                    QStringLiteral("+") + QString::number(budgetMb));
    if (sanitizerMb > 0)
        umgebung.insert(QStringLiteral("ASAN_OPTIONS"), umgebung.value(QStringLiteral("ASAN_OPTIONS")) +
                                                            QStringLiteral(":quarantine_size_mb=16"));
    p.setProcessEnvironment(umgebung);
    p.start(pfadText(testprogramm("film_speicher")),
            {pfadText(film), pfadText(ordner), QString::fromLatin1(voreinstellung)});
    EXPECT_TRUE(p.waitForFinished(600'000)) << "the shrink did not end";
    const QStringList zeilen = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    Lauf lauf;
    if (zeilen.size() < 3)
        return lauf;
    lauf.ausgang = zeilen[0];
    const QStringList speicher = zeilen[1].split(QLatin1Char(' '));
    if (speicher.size() == 4) {
        lauf.spitze = (speicher[1].toLongLong() + speicher[2].toLongLong()) * 1024;
        lauf.ruhe = speicher[3].toLongLong() * 1024;
    }
    lauf.zeile = zeilen[2];
    const auto treffer =
        QRegularExpression(QStringLiteral("Budget (\\d+) MB.*Bedarf (\\d+) MB")).match(lauf.zeile);
    if (treffer.hasMatch()) {
        lauf.budget = treffer.captured(1).toLongLong() << 20;
        lauf.bedarf = treffer.captured(2).toLongLong() << 20;
    }
    return lauf;
}

TEST(Filmspeicher, EightKAndAv1FilmsStayWithinTheLoggedBudget) {
    const Testordner ordner;
    const Pfad achtK = ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=7680x4320:r=30", "-frames:v", "3", "-c:v",
                               "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                              ordner.pfad() / "achtk.mp4");
    const Pfad av1 = ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-frames:v", "5", "-c:v",
                             "libaom-av1", "-cpu-used", "8", "-row-mt", "1", "-pix_fmt", "yuv420p"},
                            ordner.pfad() / "av1.mp4");
    // Below what such films took before: the budget must shape the work.
    constexpr int budgetMb = 600;
    constexpr std::int64_t zugabe = std::int64_t(sanitizerMb) << 20;
    struct Fall {
        Pfad film;
        const char* voreinstellung;
        const char* ausgang; // how the first line starts
    };
    int nummer = 0;
    for (const auto& f : std::vector<Fall>{
             {achtK, "teilen", "ersetzt"},
             {av1, "klein", "ersetzt"},
             // Encoded at its full size, the 8K film needs more than the budget with a single thread.
             {achtK, "zielgroesse", "belassen Video zu gross zum Verkleinern"},
         }) {
        SCOPED_TRACE(f.film.filename().string() + " " + f.voreinstellung);
        const Pfad platz = ordner.pfad() / ("fall-" + std::to_string(++nummer));
        fs::create_directories(platz);
        const Pfad kopie = platz / f.film.filename();
        fs::copy_file(f.film, kopie);
        const Lauf lauf = schrumpfe(kopie, platz, f.voreinstellung, budgetMb);
        EXPECT_TRUE(lauf.ausgang.startsWith(QLatin1String(f.ausgang))) << lauf.ausgang.toStdString();
        ASSERT_GE(lauf.budget, std::int64_t(budgetMb) << 20) << lauf.zeile.toStdString();
        ASSERT_GT(lauf.bedarf, 0) << lauf.zeile.toStdString();
        EXPECT_GT(lauf.spitze, 0);
        EXPECT_LE(lauf.spitze, lauf.budget + zugabe)
            << lauf.spitze / (1 << 20) << " MB at " << lauf.zeile.toStdString();
        if (QString(f.ausgang).startsWith(QLatin1String("ersetzt"))) {
            EXPECT_LE(lauf.spitze - lauf.ruhe, lauf.bedarf + zugabe)
                << (lauf.spitze - lauf.ruhe) / (1 << 20) << " MB above " << lauf.ruhe / (1 << 20)
                << " MB at rest, " << lauf.zeile.toStdString();
        }
    }
}

} // namespace
} // namespace zorvik::test
