// The real program gets batches of media as users find them in one Open call on the bus: movies down to
// one pixel from both encoders, PNGs whose chunks claim a gigabyte, cut-off and empty files of every
// format; and hostile films and pictures: a compressed movie header that inflates to a gigabyte, encrypted
// and timeless films, huge legal PNGs and one of half a million text chunks. It lives on, it and its
// encoders stay small, it is idle again soon, and every file is either left as it was, refused with its
// reason, or correctly smaller.

#include "../X11Panel/Leistenmenue.hpp"
#include "../X11Panel/Panelhilfe.hpp"
#include "Bild/Bildinfo.hpp"
#include "Bildweg/Formate.hpp"
#include "Frist.hpp"
#include "Inselhilfe.hpp"
#include "Kodierfixtures.hpp"
#include "Sanitizerberichte.hpp"
#include "Speicherbudget.hpp"
#include "Prozessspeicher.hpp"
#include "Video/Video.hpp"
#include "Wildfixtures.hpp"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

// Hands `dateien` to the running program in one Open call and waits until it is idle: every file of
// `gruende` has its log line, no encoder runs, and the program has used no CPU for two seconds. It must have
// stayed alive, with itself and its children under 512 MB (sampled); the wait for quiet only bounds a hang:
// the large pictures are shrunk, which takes the time a busy machine gives it.
void stapel(const Testschreibtisch& schreibtisch, Zorviklauf& lauf, const std::vector<Pfad>& dateien,
            const std::map<Pfad, QString>& gruende, const QString& bildname) {
    const Prozessspeicher spitze(lauf.pid());
    ASSERT_TRUE(lauf.warteBis([&] { return oeffneUeberBus(schreibtisch, QStringLiteral("wild"), dateien); }))
        << lauf.ausgabe().toStdString();
    QElapsedTimer uhr;
    uhr.start();
    const bool ruhig = warteAufRuhe(
        lauf,
        [&] {
            return std::all_of(gruende.begin(), gruende.end(),
                               [&](const auto& g) { return !grundImProtokoll(lauf, g.first).isEmpty(); });
        },
        unterSanitizern ? 600s : 300s);
    const qint64 dauer = uhr.elapsed() - (ruhig ? 2000 : 0);
    // Memory first: a batch that is still busy is told by its size as well.
    const std::int64_t grenze = (unterSanitizern ? 2048 : 512) * (std::int64_t(1) << 20);
    EXPECT_LT(spitze.gesamtBytes(), grenze);
    EXPECT_LT(spitze.selbstKb() * std::int64_t(1024), grenze);
    ASSERT_TRUE(ruhig) << lauf.ausgabe().right(6000).toStdString();
    ASSERT_TRUE(lauf.laeuft()) << lauf.ausgabe().right(6000).toStdString();
    std::printf("%zu Dateien: ruhig nach %lld ms, höchstens %lld MB\n", dateien.size(), dauer,
                static_cast<long long>(spitze.gesamtBytes() >> 20));
    ASSERT_TRUE(schreibtisch.bildschirm().save(bilderOrdner() + QStringLiteral("/") + bildname));
    for (const auto& [d, grund] : gruende) {
        SCOPED_TRACE(d.filename().string());
        EXPECT_TRUE(grundImProtokoll(lauf, d).endsWith(grund)) << grundImProtokoll(lauf, d).toStdString();
    }
}

// Unchanged, or a correct smaller file at the result's place (converted ones under their new extension).
// True when it changed.
bool unveraendertOderKleiner(const Pfad& d, const QByteArray& vorher) {
    if (std::filesystem::exists(d) && liesDatei(d) == vorher)
        return false;
    Pfad ergebnis = d;
    for (const char* neu : {".jpg", ".png"})
        if (!std::filesystem::exists(ergebnis))
            ergebnis = Pfad(d).replace_extension(neu);
    EXPECT_TRUE(std::filesystem::exists(ergebnis)) << pfadText(d).toStdString();
    if (!std::filesystem::exists(ergebnis))
        return true;
    EXPECT_LT(std::filesystem::file_size(ergebnis), std::uint64_t(vorher.size()));
    if (Video::endungen().count(endung(d)))
        EXPECT_FALSE(stroeme(ffprobe(ergebnis), "video").empty());
    else
        EXPECT_TRUE(Bildinfo::dekodiere(ergebnis));
    return true;
}

std::map<Pfad, QByteArray> inhalte(const std::vector<Pfad>& dateien) {
    std::map<Pfad, QByteArray> vorher;
    for (const Pfad& d : dateien)
        vorher[d] = liesDatei(d);
    return vorher;
}

} // namespace

TEST(IslandSchreibtisch, WildeMedienImStapelUeberDenBus) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    Testschreibtisch schreibtisch(wahl);
    const Pfad eingang = std::filesystem::canonical(ordner.pfad()) / "eingang";
    std::vector<Pfad> dateien = winzigeFilme(eingang / "filme");
    // Refused from their headers, with the reason in the list; the PNGs are large enough to be worth a
    // shrink.
    std::map<Pfad, QString> unlesbar;
    for (const char* typ : luegendeBloecke) {
        const Pfad png = luegenderPNG(eingang / (std::string("luegt-") + typ + ".png"), typ, 1'000'000'000,
                                      mindestGroesse);
        dateien.push_back(png);
        unlesbar[png] = QStringLiteral("Bild nicht lesbar");
    }
    for (const Pfad& d : abgeschnitteneDateien(eingang / "ab")) {
        dateien.push_back(d);
        const bool film = Video::endungen().count(endung(d)) > 0;
        // Empty files are skipped as such, cut-off small PNGs and JPEGs are too small to be read at all.
        if (!d.filename().string().starts_with("leer-") &&
            (film || heicEndungen().count(endung(d)) || umwandelEndungen().count(endung(d))))
            unlesbar[d] = film ? QStringLiteral("Video nicht lesbar") : QStringLiteral("Bild nicht lesbar");
    }
    const std::map<Pfad, QByteArray> vorher = inhalte(dateien);

    Zorviklauf lauf(mitProtokoll(schreibtisch));
    stapel(schreibtisch, lauf, dateien, unlesbar, QStringLiteral("wilde-medien.png"));
    for (const Pfad& d : dateien) {
        SCOPED_TRACE(d.filename().string());
        unveraendertOderKleiner(d, vorher.at(d));
    }
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}

// The second round of files from the wild, in one batch: a film whose compressed header inflates to a
// gigabyte, pictures of 225 and 256 million pixels (one of 16 bits per channel), a PNG of half a million text
// chunks, an encrypted film, a film without time scale, a JPEG with a stray FF 00 before its scan and a
// small JPEG with broken EXIF.
TEST(IslandSchreibtisch, FeindlicheFilmeUndBilderImStapel) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    wahl.leiste = true; // the tray icon opens the list at the end
    Testschreibtisch schreibtisch(wahl);
    const Pfad e = std::filesystem::canonical(ordner.pfad()) / "eingang";
    const Pfad cmov = komprimierterFilm(e / "aufgeblasen.mov", 1ull << 30);
    const Pfad cenc = verschluesselterFilm(e / "verschluesselt.mp4");
    const Pfad zeitlos = filmOhneZeitskala(e / "zeitlos.mp4");
    const Pfad texte = geschwaetzigerPNG(e / "texte.png", 500000);
    const Pfad gross = einfarbigerPNG(e / "15000.png", 15000, 15000, 8, false);
    const Pfad tief = einfarbigerPNG(e / "16000-16bit.png", 16000, 16000, 16, true);
    const Pfad streu = jpegMitStreubytes(e / "streu.jpg");
    const Pfad exif = kleinesJpegMitKaputtemExif(e / "exif.jpg");
    const std::vector<Pfad> dateien{cmov, cenc, zeitlos, texte, gross, tief, streu, exif};
    const std::map<Pfad, QString> gruende{
        {cmov, QStringLiteral("Video nicht lesbar")},
        {cenc, QString::fromUtf8("Video ist verschlüsselt")},
        {zeitlos, QStringLiteral("Video nicht lesbar")},
        {texte, QStringLiteral("Bild nicht lesbar")},
    };
    const std::map<Pfad, QByteArray> vorher = inhalte(dateien);

    // A budget of a small machine: the large pictures take the lean ways within it (the full encoders
    // would take gigabytes and minutes for them, which the large photos' test weighs). The sanitizers'
    // bookkeeping in the program comes on top.
    auto umgebung = mitProtokoll(schreibtisch);
    umgebung.insert(QString::fromLatin1(Speicherbudget::vorgabeVariable),
                    QString::number(unterSanitizern ? 300 + 1024 : 300));
    Zorviklauf lauf(umgebung);
    stapel(schreibtisch, lauf, dateien, gruende, QStringLiteral("feindliche-medien.png"));
    for (const Pfad& d : {cmov, cenc, zeitlos, texte, exif}) {
        SCOPED_TRACE(d.filename().string());
        EXPECT_TRUE(liesDatei(d) == vorher.at(d));
    }
    // Left alone as too small, quietly: no error for it.
    EXPECT_EQ(grundImProtokoll(lauf, exif), QString());
    // Decoders step over the stray bytes, and so does the header walk: the JPEG is shrunk.
    EXPECT_TRUE(unveraendertOderKleiner(streu, vorher.at(streu)));
    // The large pictures are shrunk correctly or refused; their reason shows in the list.
    for (const Pfad& d : {gross, tief}) {
        SCOPED_TRACE(d.filename().string());
        unveraendertOderKleiner(d, vorher.at(d));
    }

    // The list as the user sees it, with the reasons of the refusals.
    if (const auto symbol = leistensymbol(schreibtisch, lauf)) {
        klick(schreibtisch, symbol->center());
        if (lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }, 30s)) {
            std::this_thread::sleep_for(1s);
            ASSERT_TRUE(schreibtisch.bildschirm().save(bilderOrdner() +
                                                       QStringLiteral("/feindliche-medien-liste.png")));
        }
    }
    // The open list made its previews of the hostile files: the app is quiet again before it is asked to end,
    // so the end is the clean one.
    EXPECT_TRUE(warteAufRuhe(
        lauf, [] { return true; }, unterSanitizern ? 600s : 300s))
        << lauf.ausgabe().right(4000).toStdString();
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}
