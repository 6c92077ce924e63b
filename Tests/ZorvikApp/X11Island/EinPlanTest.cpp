// Pictures whose name, ways and checks come from one reading of the file, handed to the real program in one
// Open call on the bus (HEIC to JPG on): a transparent WebP of 8000×8000, a HEIC of 48 megapixels with a
// gain map, a JPEG of 20000×14000 (280 megapixels), a PNG of 25200×33300 (840 megapixels) and a PNG whose
// header claims 65536×65536 pixels in a few KB. Once on this machine's budget, once on a small one forced on
// the program: the large pictures shrink either way, at their size; a converted picture lies under the name
// its content has (the transparent WebP as PNG, never PNG bytes under ".jpg"), or is left as it was for want
// of memory; the lying PNG is left alone before any way is planned for it. Then the large JPEG with a 4K
// film on the small budget, which the film lane works on while the image lane does: each is shrunk, or left
// as it was when the memory account had no share for it. The program and its encoders together, sampled,
// stay within the budget it logged.

#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bild/Bildinfo.hpp"
#include "Bild/JPEG.hpp"
#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"
#include "Frist.hpp"
#include "Inselhilfe.hpp"
#include "Sanitizerberichte.hpp"
#include "Prozessspeicher.hpp"
#include "Speicherbudget.hpp"
#include "Speichergruppe.hpp"
#include "Videofixtures.hpp"

#include "../X11Panel/Leistenmenue.hpp"
#include "../X11Panel/Panelhilfe.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t mb = std::int64_t(1) << 20;

// A grey PNG of 840 megapixels whose pattern deflates to about 18 MB at the fastest setting and to a third
// of that at the strongest: written row by row by libvips.
void musterPNG(const Pfad& ziel) {
    Bildinfo::bereite();
    VipsImage* xy = nullptr;
    ASSERT_EQ(vips_xyz(&xy, 25200, 33300, nullptr), 0);
    VipsImage* bloecke = nullptr;
    ASSERT_EQ(vips_rshift_const1(xy, &bloecke, 3, nullptr), 0);
    g_object_unref(xy);
    VipsImage *x = nullptr, *y = nullptr;
    ASSERT_EQ(vips_extract_band(bloecke, &x, 0, nullptr), 0);
    ASSERT_EQ(vips_extract_band(bloecke, &y, 1, nullptr), 0);
    g_object_unref(bloecke);
    VipsImage* muster = nullptr;
    ASSERT_EQ(vips_eorimage(x, y, &muster, nullptr), 0);
    g_object_unref(x);
    g_object_unref(y);
    VipsImage* byte = nullptr;
    ASSERT_EQ(vips_andimage_const1(muster, &byte, 255, nullptr), 0);
    g_object_unref(muster);
    VipsImage* grau = nullptr;
    ASSERT_EQ(vips_cast_uchar(byte, &grau, nullptr), 0);
    g_object_unref(byte);
    EXPECT_EQ(
        vips_pngsave(grau, ziel.c_str(), "compression", 1, "filter", VIPS_FOREIGN_PNG_FILTER_NONE, nullptr),
        0);
    g_object_unref(grau);
}

struct Bild {
    Pfad datei;
    Pfad ergebnis; // where the smaller file lies
    bool umwandlung = false;
};

struct Bilder {
    Bild webp, heic, jpeg, png, luege;
};

// Made once per build and copied for each run.
Bild durchsichtigesWebP(const Pfad& eingang) {
    return {bildweg::ausVorrat("durchsichtig-8000.webp", eingang / "durchsichtig.webp",
                               [](const Pfad& z) { bildweg::webp(z, 8000, 8000, true); }),
            eingang / "durchsichtig.png", true};
}

Bilder bilder(const Pfad& eingang) {
    using namespace bildweg;
    Bilder b;
    b.webp = durchsichtigesWebP(eingang);
    b.heic = {ausVorrat("gainmap-8064x6048.heic", eingang / "hdr.heic",
                        [](const Pfad& z) { heicMitGainMap(z, p3Profil(), 8064, 6048, 2016, 1512); }),
              eingang / "hdr.jpg", true};
    b.jpeg = {ausVorrat("foto-20000x14000-q92.jpg", eingang / "riesig.jpg",
                        [](const Pfad& z) { kamerafoto(z, 20000, 14000, 92, false, false, 1); }),
              eingang / "riesig.jpg"};
    b.png = {ausVorrat("muster-25200x33300.png", eingang / "muster.png", musterPNG), eingang / "muster.png"};
    b.luege = {luegendesPNG(eingang / "luege.png", 65536, 65536), eingang / "luege.png"};
    return b;
}

// The budget lines the program logged, by file: the budget and the way ("Weg strom", "kein Weg").
struct Planzeile {
    std::int64_t budget = 0;
    QString weg;
};
std::map<QString, Planzeile> planzeilen(const QString& ausgabe) {
    std::map<QString, Planzeile> liste;
    static const QRegularExpression zeile(
        QStringLiteral("Speicherbudget für (.+): (\\d+) MB \\([^\\n]*; (Weg \\w+|kein Weg)"));
    for (auto it = zeile.globalMatch(ausgabe); it.hasNext();) {
        const auto m = it.next();
        liste[m.captured(1)] = {m.captured(2).toLongLong() * mb, m.captured(3)};
    }
    return liste;
}

void einPlan(std::optional<int> budgetMB, const QString& bildname, bool mitFilm = false) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    Testschreibtisch schreibtisch(wahl);
    const Pfad eingang = std::filesystem::canonical(ordner.pfad()) / "eingang";
    std::filesystem::create_directories(eingang);
    const Bilder b = bilder(eingang);
    const std::vector<const Bild*> alle =
        mitFilm ? std::vector<const Bild*>{&b.jpeg}
                : std::vector<const Bild*>{&b.webp, &b.heic, &b.jpeg, &b.png, &b.luege};
    const auto dabei = [&](const Bild& f) { return std::find(alle.begin(), alle.end(), &f) != alle.end(); };
    // A 4K film beside the photo: the film lane and the image lane then share the account.
    std::optional<Pfad> film;
    if (mitFilm)
        film = bildweg::ausVorrat("film-3840x2160-2s.mp4", eingang / "film.mp4", [](const Pfad& z) {
            ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=30", "-t", "2", "-c:v", "libx264", "-preset",
                    "ultrafast", "-crf", "16", "-pix_fmt", "yuv420p"},
                   z);
        });
    std::map<Pfad, QByteArray> vorher;
    std::map<Pfad, Bildinfo::Info> koepfe;
    std::vector<Pfad> dateien;
    for (const Bild* f : alle) {
        dateien.push_back(f->datei);
        vorher[f->datei] = liesDatei(f->datei);
        const auto kopf = Bildinfo::lies(vorher[f->datei]);
        ASSERT_TRUE(kopf) << f->datei;
        koepfe[f->datei] = *kopf;
    }
    if (film) {
        dateien.push_back(*film);
        vorher[*film] = liesDatei(*film);
    }

    auto umgebung = mitProtokoll(schreibtisch);
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"),
                    QStringLiteral("zorvik.speicher.debug=true\nzorvik.sitzung.debug=true"));
    // Under the sanitizers the program carries their shadow memory and quarantine besides, which its
    // budget cannot know of: a forced budget is raised by it. A film's encoder threads each keep a cache of
    // the sanitizer's allocator besides.
    const std::int64_t zugabe = unterSanitizern ? (mitFilm ? 1536 : 1024) * mb : 0;
    if (budgetMB)
        umgebung.insert(QString::fromLatin1(Speicherbudget::vorgabeVariable),
                        QString::number(*budgetMB + zugabe / mb));
    setzeVorDemStart(umgebung, {{QStringLiteral("heicZuJPG"), true}});
    Zorviklauf lauf(umgebung);
    const Prozessspeicher spitze(lauf.pid());
    // A connection name of its own: Qt keeps a named connection for the process, and the desktop of a run
    // before this one is gone.
    ASSERT_TRUE(lauf.warteBis([&] {
        return oeffneUeberBus(schreibtisch, QStringLiteral("plan-") + bildname, dateien);
    })) << lauf.ausgabe().toStdString();
    // Done when the program has ended its work on every file and has been idle for two seconds.
    const bool fertig = warteAufRuhe(
        lauf, [&] { return alleFertig(lauf, dateien); }, unterSanitizern ? 1200s : 900s);
    ASSERT_TRUE(fertig) << lauf.ausgabe().right(6000).toStdString();
    ASSERT_TRUE(schreibtisch.bildschirm().save(bilderOrdner() + QStringLiteral("/") + bildname));
    const auto plaene = planzeilen(lauf.ausgabe());
    const auto plan = [&](const Bild& f) {
        const auto it = plaene.find(pfadText(f.datei));
        return it == plaene.end() ? Planzeile{} : it->second;
    };
    std::int64_t hoechstes = 0;
    for (const auto& [datei, z] : plaene) {
        hoechstes = std::max(hoechstes, z.budget);
        if (budgetMB) {
            EXPECT_EQ(z.budget, *budgetMB * mb + zugabe) << datei.toStdString();
        }
    }
    // A forced budget holds the sanitizers' bookkeeping already: nothing is added to it a second time.
    EXPECT_LE(spitze.gesamtBytes(), hoechstes + (budgetMB ? 0 : zugabe))
        << (spitze.gesamtBytes() >> 20) << " MB, Budget " << (hoechstes >> 20) << " MB";

    // The lying PNG never got as far as a plan, and it is as it was.
    if (dabei(b.luege)) {
        EXPECT_EQ(plaene.count(pfadText(b.luege.datei)), 0u);
        EXPECT_EQ(liesDatei(b.luege.datei), vorher[b.luege.datei]);
    }

    // The transparent WebP: a PNG under ".png", or left as it was for want of memory. Never a ".jpg".
    if (dabei(b.webp)) {
        SCOPED_TRACE("webp");
        EXPECT_FALSE(std::filesystem::exists(Pfad(b.webp.datei).replace_extension(".jpg")));
        if (plan(b.webp).weg == QStringLiteral("kein Weg")) {
            EXPECT_TRUE(budgetMB);
            EXPECT_EQ(liesDatei(b.webp.datei), vorher[b.webp.datei]);
            EXPECT_FALSE(std::filesystem::exists(b.webp.ergebnis));
        } else {
            EXPECT_FALSE(std::filesystem::exists(b.webp.datei));
            const auto png = Bildinfo::lies(b.webp.ergebnis);
            ASSERT_TRUE(png) << lauf.ausgabe().right(4000).toStdString();
            EXPECT_EQ(png->lader, QStringLiteral("png"));
            EXPECT_TRUE(png->alpha);
            EXPECT_EQ(bildweg::masse(b.webp.ergebnis), std::pair(8000, 8000));
        }
    }
    // The HEIC with its gain map becomes a JPEG that keeps it, on a budget that holds its full way;
    // a small one leaves it with its reason.
    if (dabei(b.heic)) {
        SCOPED_TRACE("heic");
        if (budgetMB) {
            EXPECT_EQ(plan(b.heic).weg, QStringLiteral("kein Weg"));
            EXPECT_EQ(liesDatei(b.heic.datei), vorher[b.heic.datei]);
        } else {
            EXPECT_EQ(plan(b.heic).weg, QStringLiteral("Weg voll"));
            EXPECT_FALSE(std::filesystem::exists(b.heic.datei));
            EXPECT_EQ(bildweg::masse(b.heic.ergebnis), std::pair(8064, 6048));
            EXPECT_TRUE(JPEG::hatGainMap(liesDatei(b.heic.ergebnis)));
        }
    }
    // The large JPEG and PNG shrink on any budget, at their size and in their format. Beside the film, whose
    // share may hold the account, the JPEG may be left as it was instead, with its plan saying so.
    for (const Bild* f : {&b.jpeg, &b.png}) {
        if (!dabei(*f))
            continue;
        SCOPED_TRACE(f->datei.filename().string());
        if (film && plan(*f).weg == QStringLiteral("kein Weg")) {
            EXPECT_EQ(liesDatei(f->datei), vorher[f->datei]);
            continue;
        }
        EXPECT_NE(plan(*f).weg, QStringLiteral("kein Weg"));
        if (budgetMB && !unterSanitizern) {
            EXPECT_EQ(plan(*f).weg, QStringLiteral("Weg strom"));
        }
        ASSERT_TRUE(std::filesystem::exists(f->ergebnis));
        EXPECT_LT(std::filesystem::file_size(f->ergebnis), std::uintmax_t(vorher[f->datei].size()));
        const auto nachher = Bildinfo::lies(f->ergebnis);
        ASSERT_TRUE(nachher);
        EXPECT_EQ(nachher->lader, koepfe[f->datei].lader);
        EXPECT_EQ(bildweg::masse(f->ergebnis), std::pair(koepfe[f->datei].breite, koepfe[f->datei].hoehe));
    }
    // The film beside them: shrunk into a smaller film of its size, or left as it was when its lane got no
    // share of the account.
    if (film) {
        SCOPED_TRACE("film");
        const bool geteilt = QRegularExpression(QStringLiteral("Konto: Film nimmt \\d+ Bytes für ") +
                                                QRegularExpression::escape(pfadText(*film)))
                                 .match(lauf.ausgabe())
                                 .hasMatch();
        if (liesDatei(*film) == vorher[*film]) {
            EXPECT_FALSE(geteilt) << lauf.ausgabe().right(4000).toStdString();
        } else {
            EXPECT_TRUE(geteilt);
            EXPECT_LT(std::filesystem::file_size(*film), std::uintmax_t(vorher[*film].size()));
            EXPECT_FALSE(ffprobeTags(*film).isEmpty());
        }
    }
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}

} // namespace

TEST(IslandSchreibtisch, EinPlanJeBildImBudgetDerMaschine) {
    einPlan(std::nullopt, QStringLiteral("ein-plan.png"));
}

// 330 MB: the lean ways of the large pictures with the plan's margin on top, far below any full way.
TEST(IslandSchreibtisch, EinPlanJeBildImKleinenBudget) {
    einPlan(330, QStringLiteral("ein-plan-klein.png"));
}

TEST(IslandSchreibtisch, EinPlanFuerBildUndFilmZugleichImKleinenBudget) {
    einPlan(330, QStringLiteral("ein-plan-film.png"), true);
}

// The program runs in a memory group where another program holds what the transparent WebP's full way
// needs: the picture waits, the other program gives its memory back during the wait, and the picture
// takes its full way after all, into a PNG under ".png" at its size.
TEST(IslandSchreibtisch, DurchsichtigesWebPWartetBisEinAndererSpeicherFreigibt) {
    Testordner ordner;
    Speichergruppe gruppe(std::int64_t(64) << 30);
    if (!gruppe.da())
        GTEST_SKIP() << gruppe.grund().toStdString();
    Testschreibtisch schreibtisch;
    const Pfad eingang = std::filesystem::canonical(ordner.pfad()) / "eingang";
    std::filesystem::create_directories(eingang);
    const Bild webp = durchsichtigesWebP(eingang);
    auto umgebung = mitProtokoll(schreibtisch);
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"),
                    QStringLiteral("zorvik.speicher.debug=true\nzorvik.sitzung.debug=true"));
    // Else the sanitizer's quarantine grows the program inside the group while it waits, into the air left
    // beside the other program.
    kleineQuarantaene(umgebung);
    Zorviklauf lauf(umgebung, {}, {}, gruppe.huelle(zorvikProgramm(), ordner.pfad()));
    // Up on the bus, then at rest: what the group holds then is the program's own.
    ASSERT_TRUE(lauf.warteBis([&] {
        return QDBusConnection::connectToBus(schreibtisch.busAdresse(), QStringLiteral("warten-start"))
            .interface()
            ->isServiceRegistered(bundleKennung())
            .value();
    })) << lauf.ausgabe().toStdString();
    ASSERT_TRUE(warteAufRuhe(
        lauf, [] { return true; }, 120s))
        << lauf.ausgabe().toStdString();

    // Room for the full way at rest, the sanitizers' bookkeeping and some air; the other program then
    // takes all but the air.
    const std::int64_t luft = (unterSanitizern ? 500 : 300) * mb;
    const std::int64_t ruhe = gruppe.belegt();
    ASSERT_TRUE(gruppe.begrenze(ruhe + 880 * mb + (unterSanitizern ? 1024 * mb : 0) + luft));
    QProcess halter;
    gruppe.starte(halter, testprogramm("halte_speicher"), {});
    const auto antwort = [&](const QByteArray& wort) {
        QElapsedTimer uhr;
        uhr.start();
        while (!halter.canReadLine() && uhr.elapsed() < grosszuegig(60s).count())
            halter.waitForReadyRead(500);
        return halter.readLine().trimmed() == wort;
    };
    const std::int64_t gehalten = (ruhe + 880 * mb + (unterSanitizern ? 1024 * mb : 0)) - gruppe.belegt();
    halter.write("nimm " + QByteArray::number(gehalten / mb) + "\n");
    ASSERT_TRUE(antwort("genommen"));

    const QString warten = QStringLiteral("Konto: Bild wartet auf Speicher für ") + pfadText(webp.datei);
    ASSERT_TRUE(lauf.warteBis([&] {
        return oeffneUeberBus(schreibtisch, QStringLiteral("warten"), {webp.datei});
    })) << lauf.ausgabe().toStdString();
    ASSERT_TRUE(lauf.meldet(warten)) << lauf.ausgabe().right(4000).toStdString();
    halter.write("gib\n");
    ASSERT_TRUE(antwort("gegeben"));
    ASSERT_TRUE(warteAufRuhe(
        lauf, [&] { return alleFertig(lauf, {webp.datei}); }, unterSanitizern ? 900s : 600s))
        << lauf.ausgabe().right(4000).toStdString();
    halter.closeWriteChannel();
    halter.waitForFinished(int(grosszuegig(30s).count()));

    EXPECT_EQ(lauf.ausgabe().count(warten), 1);
    EXPECT_EQ(planzeilen(lauf.ausgabe())[pfadText(webp.datei)].weg, QStringLiteral("Weg voll"))
        << lauf.ausgabe().right(4000).toStdString();
    EXPECT_FALSE(std::filesystem::exists(webp.datei));
    EXPECT_FALSE(std::filesystem::exists(Pfad(webp.datei).replace_extension(".jpg")));
    const auto png = Bildinfo::lies(webp.ergebnis);
    ASSERT_TRUE(png) << lauf.ausgabe().right(4000).toStdString();
    EXPECT_EQ(png->lader, QStringLiteral("png"));
    EXPECT_TRUE(png->alpha);
    EXPECT_EQ(bildweg::masse(webp.ergebnis), std::pair(8000, 8000));
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}
