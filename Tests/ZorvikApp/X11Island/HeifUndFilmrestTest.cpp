// The real program, in an English session with its default settings, gets in one Open call on the bus what
// players and viewers read but the container checks used to refuse: a phone's HEIC motion photo whose film
// lies in its film box while its XMP's lengths lead nowhere, HEIF files of other brands, and a film with
// stray bytes behind its last box. Each one changes as a readable file of its kind, without its location,
// and its original waits in the Trash.

#include "Bedeutungsfixtures.hpp"
#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"
#include "Uebergabe.hpp"
#include "Kodierfixtures.hpp"
#include "Sanitizerberichte.hpp"
#include "Videofixtures.hpp"

#include <QDirIterator>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

// The film in a HEIC's top-level "mpvd" box.
QByteArray filmkiste(const QByteArray& heic) {
    const Fundstelle kiste = finde(heic, {"mpvd"});
    return kiste.groesse > 8 ? heic.mid(kiste.ort + 8, kiste.groesse - 8) : QByteArray();
}

// The film plays: ffmpeg decodes all of it without an error, and it has its video.
void spielt(const Pfad& film) {
    EXPECT_FALSE(stroeme(ffprobe(film), "video").empty()) << film.filename();
    EXPECT_TRUE(ffmpeg({"-xerror", "-i", pfadText(film), "-f", "null", "-"})) << film.filename();
}

// The files in the Trash of the program's session, by their bytes.
std::set<QByteArray> imPapierkorb(const Testschreibtisch& schreibtisch) {
    std::set<QByteArray> inhalte;
    QDirIterator it(schreibtisch.umgebung().value(QStringLiteral("XDG_DATA_HOME")) +
                        QStringLiteral("/Trash/files"),
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        inhalte.insert(liesDatei(it.next().toStdString()));
    return inhalte;
}

} // namespace

TEST(IslandSchreibtisch, HeifBewegtfotoFremdeMarkenUndFilmMitRest) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    wahl.leiste = true; // the tray icon opens the list at the end
    Testschreibtisch schreibtisch(wahl);
    const Pfad e = std::filesystem::canonical(ordner.pfad()) / "eingang";

    // The motion photo: GPS in its EXIF, a film that states where it was taken, XMP lengths that count the
    // film box's header in.
    QByteArray film;
    const Pfad bewegt = bedeutung::heicBewegtfoto(e / "bewegt.heic", &film, bedeutung::Filmort::loci, false);
    // A phone's HEIC under the brands other writers give it.
    std::map<Pfad, QByteArray> marken;
    for (const char* marke : {"mif1", "msf1"}) {
        const Pfad d = bildweg::kameraHeic(e / (std::string(marke) + ".heic"), 800, 600, 1, {});
        QByteArray b = liesDatei(d);
        b.replace(8, 4, QByteArray(marke, 4));
        QFile f(pfadText(d));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b);
        marken[d] = QByteArray(marke, 4);
    }
    // A film with where it was taken, its header last, then 100 stray bytes.
    const Pfad rest =
        sdrFilm(ordner, "eingang/rest.mp4", mitTon({"-metadata", "location=+47.3769+008.5417/"}));
    const QByteArray streu(100, '\xEE');
    {
        QFile f(pfadText(rest));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(streu);
    }

    // The fixtures say what they should.
    ASSERT_NE(bedeutung::filmNachXmp(bewegt, false), film);
    ASSERT_EQ(filmkiste(liesDatei(bewegt)), film);
    ASSERT_NE(ortsangaben(ordner.schreibe("film-vorher.mp4", film)), QString());
    std::vector<Pfad> dateien{bewegt, rest};
    for (const auto& [d, marke] : marken) {
        ASSERT_EQ(liesDatei(d).mid(8, 4), marke);
        dateien.push_back(d);
    }
    std::map<Pfad, QByteArray> vorher;
    for (const Pfad& d : dateien) {
        vorher[d] = liesDatei(d);
        ASSERT_NE(ortsangaben(d), QString()) << d.filename();
    }

    auto umgebung = mitProtokoll(schreibtisch);
    umgebung.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en_US"));
    Zorviklauf lauf(umgebung);
    ASSERT_TRUE(verarbeiteUeberBus(lauf, schreibtisch, QStringLiteral("heif-und-filmrest"), dateien, dateien,
                                   vorher));

    // The motion photo: still a HEIC of its size, with its film in its box, which plays and like the picture
    // no longer says where it was taken.
    const QByteArray bewegtNachher = liesDatei(bewegt);
    EXPECT_EQ(bildweg::masse(bewegt), std::make_pair(1600, 1200));
    EXPECT_EQ(bildweg::gpsTags(bewegt), QStringList());
    const QByteArray filmNachher = filmkiste(bewegtNachher);
    EXPECT_EQ(filmNachher.size(), film.size());
    const Pfad filmDatei = ordner.schreibe("film-nachher.mp4", filmNachher);
    spielt(filmDatei);
    EXPECT_EQ(ortsangaben(filmDatei), QString());
    EXPECT_EQ(ortsangaben(bewegt), QString());

    // The other brands: the same picture under the same brand, without a location.
    for (const auto& [d, marke] : marken) {
        SCOPED_TRACE(d.filename().string());
        EXPECT_EQ(liesDatei(d).mid(8, 4), marke);
        EXPECT_EQ(bildweg::masse(d), std::make_pair(800, 600));
        EXPECT_EQ(ortsangaben(d), QString());
    }

    // The film: it plays, says nowhere where it was taken, and the stray bytes are gone with the rest.
    spielt(rest);
    EXPECT_EQ(ortsangaben(rest), QString());
    EXPECT_FALSE(liesDatei(rest).endsWith(streu));

    // Nothing of the originals is lost: each waits in the Trash as it was.
    const std::set<QByteArray> korb = imPapierkorb(schreibtisch);
    for (const Pfad& d : dateien)
        EXPECT_TRUE(korb.contains(vorher[d])) << d.filename();

    // The list as the user sees it, in English.
    listeAlsBild(schreibtisch, lauf, QStringLiteral("heif-und-filmrest-liste"));
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}
