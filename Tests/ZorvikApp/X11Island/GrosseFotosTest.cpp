// The photos of current phones and cameras and a full-page screenshot, handed to the real program in one
// Open call on the bus with the default settings (HEIC to JPG on): a phone JPEG of 8000×6000 at quality
// 92 turned by its EXIF, an export of 45 megapixels at quality 100 without chroma subsampling, a phone JPEG
// of 200 megapixels, a HEIC of 48 megapixels, a text page of 2880×23400 and a black PNG of 15000×15000.
// Each photo and the screenshot is replaced by a smaller file (the HEIC by a JPEG) of the same size,
// turned the same way, with its colour profile and camera data kept and its location gone; the program
// and its encoders together
// stay within the memory budget the program logged for each picture. Once with this machine's budget,
// once with a small one forced on the program, which it meets by its lean ways; there the HEIC, which
// libheif decodes whole, fits no way and is left as it was.

#include "Bild/Bildinfo.hpp"
#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"
#include "Inselhilfe.hpp"
#include "Sanitizerberichte.hpp"
#include "Speicherbudget.hpp"
#include "Prozessspeicher.hpp"

#include "../X11Panel/Leistenmenue.hpp"
#include "../X11Panel/Panelhilfe.hpp"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t mb = std::int64_t(1) << 20;

struct Foto {
    Pfad datei;
    Pfad ergebnis;     // where the smaller file lies
    bool foto;         // a photo or the screenshot: it must shrink
    bool ganz = false; // decoded whole
};

// Made once per build and copied for each run (the 200-megapixel JPEG alone takes a minute to make): the
// pictures of `nummern` in this table.
std::vector<Foto> grosseFotos(const Pfad& eingang, const std::vector<int>& nummern) {
    using namespace bildweg;
    const struct {
        const char* vorrat;
        const char* name;
        const char* ergebnis;
        bool foto, ganz;
        std::function<void(const Pfad&)> mache;
    } tabelle[] = {
        {"telefon-8000x6000-q92.jpg", "telefon.jpg", "telefon.jpg", true, false,
         [](const Pfad& z) { kamerafoto(z, 8000, 6000, 92, false, false, 6); }},
        {"export-8192x5464-q100.jpg", "export.jpg", "export.jpg", true, false,
         [](const Pfad& z) { kamerafoto(z, 8192, 5464, 100, true, true, 1); }},
        {"telefon-16320x12240-q92.jpg", "riesig.jpg", "riesig.jpg", true, false,
         [](const Pfad& z) { kamerafoto(z, 16320, 12240, 92, false, false, 1); }},
        {"telefon-8064x6048.heic", "handy.heic", "handy.jpg", true, true,
         [](const Pfad& z) { kameraHeic(z, 8064, 6048, 1); }},
        {"seite-2880x23400.png", "seite.png", "seite.png", true, false,
         [](const Pfad& z) { textseite(z, 2880, 23400); }},
        {"schwarz-15000.png", "schwarz.png", "schwarz.png", false, false,
         [](const Pfad& z) { schwarzesPNG(z, 15000, 15000, 3, false); }},
    };
    std::vector<Foto> fotos;
    for (const int n : nummern) {
        const auto& t = tabelle[n];
        fotos.push_back(
            {ausVorrat(t.vorrat, eingang / t.name, t.mache), eingang / t.ergebnis, t.foto, t.ganz});
    }
    return fotos;
}

// The budgets the program logged, by file.
std::map<QString, std::int64_t> budgets(const QString& ausgabe) {
    std::map<QString, std::int64_t> liste;
    static const QRegularExpression zeile(QStringLiteral("Speicherbudget für (.+): (\\d+) MB \\("));
    for (auto it = zeile.globalMatch(ausgabe); it.hasNext();) {
        const auto m = it.next();
        liste[m.captured(1)] = m.captured(2).toLongLong() * mb;
    }
    return liste;
}

QString exifWert(const Pfad& datei, const char* tag) {
    return QString::fromUtf8(
               fuehreAus(QStringLiteral("exiftool"),
                         {QStringLiteral("-s3"), QStringLiteral("-") + QLatin1String(tag), pfadText(datei)}))
        .trimmed();
}

// `budgetMB`: the budget forced on the program; none: the machine's. `nummern`: which of grosseFotos.
void grosserStapel(std::optional<int> budgetMB, const QString& bildname, const std::vector<int>& nummern) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    Testschreibtisch schreibtisch(wahl);
    const Pfad eingang = std::filesystem::canonical(ordner.pfad()) / "eingang";
    const std::vector<Foto> fotos = grosseFotos(eingang, nummern);
    std::vector<Pfad> dateien;
    std::map<Pfad, QByteArray> vorher;
    std::map<Pfad, Bildinfo::Info> koepfe;
    for (const Foto& f : fotos) {
        dateien.push_back(f.datei);
        vorher[f.datei] = liesDatei(f.datei);
        const auto kopf = Bildinfo::lies(vorher[f.datei]);
        ASSERT_TRUE(kopf) << f.datei;
        koepfe[f.datei] = *kopf;
    }

    auto umgebung = mitProtokoll(schreibtisch);
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"),
                    QStringLiteral("zorvik.speicher.debug=true\nzorvik.sitzung.debug=true"));
    // Under the sanitizers the program carries their shadow memory and quarantine besides, which its
    // budget cannot know of: the bound below is raised by it. A forced budget counts from what the program
    // holds at rest, so it leaves the same room, and the same ways, with them, as long as the rest does
    // not grow by a large quarantine as the work goes on.
    const std::int64_t zugabe = unterSanitizern ? 1024 * mb : 0;
    kleineQuarantaene(umgebung);
    if (budgetMB)
        umgebung.insert(QString::fromLatin1(Speicherbudget::vorgabeVariable),
                        QStringLiteral("+") + QString::number(*budgetMB));
    setzeVorDemStart(umgebung, {{QStringLiteral("heicZuJPG"), true}});
    Zorviklauf lauf(umgebung);
    const Prozessspeicher spitze(lauf.pid());
    ASSERT_TRUE(lauf.warteBis([&] { return oeffneUeberBus(schreibtisch, QStringLiteral("gross"), dateien); }))
        << lauf.ausgabe().toStdString();
    // Done when the program has ended its work on every picture and has been idle for two seconds.
    const bool fertig = warteAufRuhe(
        lauf, [&] { return alleFertig(lauf, dateien); }, unterSanitizern ? 780s : 600s);
    ASSERT_TRUE(fertig) << lauf.ausgabe().right(6000).toStdString();
    ASSERT_TRUE(schreibtisch.bildschirm().save(bilderOrdner() + QStringLiteral("/") + bildname));

    const std::map<QString, std::int64_t> budget = budgets(lauf.ausgabe());
    std::int64_t hoechstes = 0;
    for (const auto& [datei, bytes] : budget) {
        hoechstes = std::max(hoechstes, bytes);
        if (budgetMB) {
            EXPECT_GE(bytes, *budgetMB * mb) << datei.toStdString();
            EXPECT_EQ(bytes, budget.begin()->second) << datei.toStdString();
        }
    }
    EXPECT_LE(spitze.gesamtBytes(), hoechstes + zugabe)
        << (spitze.gesamtBytes() >> 20) << " MB, Budget " << (hoechstes >> 20) << " MB";
    // The small budget takes the lean ways for the large pictures, and none fits a picture decoded whole.
    const bool klein = budgetMB.has_value();
    const auto weg = [&](const Foto& f) {
        const auto m = QRegularExpression(QRegularExpression::escape(pfadText(f.datei)) +
                                          QStringLiteral(": .*; (Weg \\w+|kein Weg)"))
                           .match(lauf.ausgabe());
        return m.captured(1);
    };
    for (const Foto& f : fotos) {
        SCOPED_TRACE(f.datei.filename().string());
        if (klein && f.ganz) {
            EXPECT_EQ(weg(f), QStringLiteral("kein Weg"));
            EXPECT_EQ(liesDatei(f.datei), vorher[f.datei]);
            continue;
        }
        EXPECT_NE(weg(f), QStringLiteral("kein Weg")) << lauf.ausgabe()
                                                             .split(u'\n')
                                                             .filter(QStringLiteral("Konto: "))
                                                             .join(u'\n')
                                                             .right(6000)
                                                             .toStdString()
                                                      << lauf.ausgabe()
                                                             .split(u'\n')
                                                             .filter(QStringLiteral("Speicherbudget für"))
                                                             .join(u'\n')
                                                             .toStdString();
        if (klein && koepfe[f.datei].breite >= 8000) {
            EXPECT_EQ(weg(f), QStringLiteral("Weg strom"));
        }
        if (!f.foto && std::filesystem::exists(f.datei) && liesDatei(f.datei) == vorher[f.datei])
            continue; // not smaller: left as it was
        ASSERT_TRUE(std::filesystem::exists(f.ergebnis)) << lauf.ausgabe().right(4000).toStdString();
        if (f.ergebnis != f.datei) {
            EXPECT_FALSE(std::filesystem::exists(f.datei));
        }
        // A conversion takes the file's place whatever its size.
        if (f.ergebnis == f.datei) {
            EXPECT_LT(std::filesystem::file_size(f.ergebnis), std::uintmax_t(vorher[f.datei].size()));
        }
        const auto nachher = Bildinfo::lies(f.ergebnis);
        ASSERT_TRUE(nachher);
        const Bildinfo::Info& kopf = koepfe[f.datei];
        EXPECT_EQ(bildweg::masse(f.ergebnis), std::pair(kopf.breite, kopf.hoehe));
        EXPECT_EQ(nachher->ausrichtung, kopf.ausrichtung);
        EXPECT_EQ(nachher->icc, kopf.icc);
        if (f.foto && kopf.lader != QLatin1String("png")) {
            EXPECT_EQ(exifWert(f.ergebnis, "Model"), QStringLiteral("Testkamera 200"));
            EXPECT_EQ(exifWert(f.ergebnis, "Copyright"), QStringLiteral("Tarnivelle Test"));
            EXPECT_EQ(bildweg::gpsTags(f.ergebnis), QStringList());
        }
    }
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}

} // namespace

// On this machine's budget the full encoders take minutes for these pictures: the batch is split in two.
TEST(IslandSchreibtisch, GrosseJPEGsImBudgetDerMaschine) {
    grosserStapel(std::nullopt, QStringLiteral("grosse-jpegs.png"), {0, 1, 2});
}

TEST(IslandSchreibtisch, HeicUndGrossePNGsImBudgetDerMaschine) {
    grosserStapel(std::nullopt, QStringLiteral("heic-und-grosse-pngs.png"), {3, 4, 5});
}

TEST(IslandSchreibtisch, GrosseFotosImKleinenBudget) {
    grosserStapel(300, QStringLiteral("grosse-fotos-klein.png"), {0, 1, 2, 3, 4, 5});
}
