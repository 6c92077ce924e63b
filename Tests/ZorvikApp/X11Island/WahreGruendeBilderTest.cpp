// The real program, with its default settings, gets in one Open call pictures its image road cannot take
// the usual way: a 16-bit PNG with a row pngquant refuses ("bad adaptive filter value") that libvips reads
// only with that error, a 100-frame AVIF sequence, and a motion photo whose film was cut off, with a
// position. Each stays untouched with a reason that says why, and where the location stays, that it does;
// none fails as an encoder or metadata error with a retry that cannot help.

#include "Bedeutungsfixtures.hpp"
#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"
#include "Heutefixtures.hpp"
#include "Uebergabe.hpp"

#include "Bild/Bildinfo.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <csignal>
#include <filesystem>
#include <map>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

// pngquant's exit code on the file.
int pngquantSagt(const Pfad& png, const Pfad& ziel) {
    QProcess p;
    p.start(QStringLiteral("pngquant"),
            {QStringLiteral("--output"), pfadText(ziel), QStringLiteral("--"), pfadText(png)});
    EXPECT_TRUE(p.waitForFinished(120000));
    return p.exitCode();
}

} // namespace

TEST(IslandSchreibtisch, BilderBehaltenIhrenWahrenGrund) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    Testschreibtisch schreibtisch(wahl);
    const Pfad e = std::filesystem::canonical(ordner.pfad()) / "eingang";
    std::filesystem::create_directories(e);

    const Pfad png = bildweg::png16MitFilterfehler(e / "tief.png", 400, 300);
    const Pfad folge = heute::avifFolge(e / "folge.avif", 100);
    // A motion photo with a position whose film lost its end: its XMP names more film than there is.
    const Pfad bewegt = bedeutung::bewegtfoto(e / "bewegt.jpg", 80);
    bildweg::setzeGPS(bewegt);
    std::filesystem::resize_file(bewegt, std::filesystem::file_size(bewegt) - 1000);

    // The fixtures say what they should.
    ASSERT_EQ(pngquantSagt(png, ordner.pfad() / "q.png"), 25);
    ASSERT_FALSE(Bildinfo::dekodiere(png));
    ASSERT_GE(std::filesystem::file_size(png), std::uintmax_t(50000));
    ASSERT_FALSE(ortsangaben(bewegt).isEmpty());

    const std::vector<Pfad> dateien{png, folge, bewegt};
    std::map<Pfad, QByteArray> vorher;
    for (const Pfad& d : dateien)
        vorher[d] = liesDatei(d);

    auto umgebung = schreibtisch.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.sitzung.debug=true"));
    rundgangGesehen(umgebung);
    Zorviklauf lauf(umgebung);
    ASSERT_TRUE(jedeDateiFertig(lauf, schreibtisch, QStringLiteral("gruende"), dateien));

    for (const Pfad& d : dateien) {
        SCOPED_TRACE(d.filename().string() + ": " + zeile(lauf, d).toStdString());
        EXPECT_EQ(grundImProtokoll(lauf, d), QString());
    }
    EXPECT_EQ(liesDatei(png), vorher[png]);
    EXPECT_EQ(zeile(lauf, png), QString::fromUtf8("PNG-Daten beschädigt"));
    EXPECT_EQ(liesDatei(folge), vorher[folge]);
    EXPECT_EQ(zeile(lauf, folge), QStringLiteral("Datei mit mehreren Bildern"));
    EXPECT_EQ(liesDatei(bewegt), vorher[bewegt]);
    EXPECT_EQ(zeile(lauf, bewegt), QStringLiteral("Film des Bewegtfotos fehlt, Ort bleibt in der Datei"));

    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}
