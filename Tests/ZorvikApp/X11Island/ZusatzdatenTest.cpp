// The real program shrinks, with its default settings and in one Open call, pictures that carry more than
// one image or say how they are turned: a portrait's depth image in extended XMP, an HDR photo's gain map
// behind a camera maker's own segment, a PNG turned by its eXIf chunk. Each keeps all of it; no position is
// left where the file had one.

#include "Bedeutungsfixtures.hpp"
#include "Bildfixtures.hpp"
#include "Uebergabe.hpp"
#include "Sanitizerberichte.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

QByteArray exiftool(const Pfad& datei, const QStringList& argumente) {
    return fuehreAus(QStringLiteral("exiftool"), argumente + QStringList{pfadText(datei)});
}

// The depth image as a reader of extended XMP puts it together: none when a chunk or the GUID is amiss.
QByteArray tiefeIn(const Pfad& datei) {
    return exiftool(datei, {"-b", "-XMP-GDepth:DepthImage"});
}

// Every latitude or longitude exiftool finds, extended XMP included.
QString orte(const Pfad& datei) {
    return QString::fromUtf8(exiftool(datei, {"-a", "-G1", "-s", "-n", "-GPSLatitude", "-GPSLongitude",
                                              "-XMP:GPSLatitude", "-XMP:GPSLongitude"}))
        .trimmed();
}

// How libvips shows a PNG: its size and the turn it applies.
QString wieVipsZeigt(const Pfad& png) {
    QStringList felder;
    for (const char* feld : {"width", "height", "orientation"})
        felder << QString::fromUtf8(fuehreAus(QStringLiteral("vipsheader"), {"-f", feld, pfadText(png)}))
                      .trimmed();
    return felder.join(u' ');
}

} // namespace

TEST(IslandSchreibtisch, TiefenbildGainMapUndDrehungUeberstehen) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    Testschreibtisch schreibtisch(wahl);
    const Pfad e = std::filesystem::canonical(ordner.pfad()) / "eingang";
    std::filesystem::create_directories(e);

    struct Fall {
        Pfad datei;
        bool ort = false; // the original states a position
        QByteArray tiefe; // its depth image, when it has one
        std::function<void(const Pfad&)> pruefe;
    };
    QByteArray tiefe;
    QByteArray tiefeOrt;
    QByteArray tiefeOrtFein;
    QByteArray tiefeMpf;
    QByteArray karte;
    QByteArray block;
    const Pfad gedreht = bedeutung::pngMitAusrichtung(e / "gedreht.png", 800, 600, 6);
    const QString gedrehtVorher = wieVipsZeigt(gedreht);
    std::vector<Fall> faelle{
        // Re-encoded; without a position.
        {bedeutung::tiefenfoto(e / "tiefe.jpg", 95, false, &tiefe), false, tiefe, {}},
        // Saved finely: re-encoded, and the position goes from EXIF and from the depth image's unit.
        {bedeutung::tiefenfoto(e / "tiefe-ort-fein.jpg", 95, true, &tiefeOrtFein), true, tiefeOrtFein, {}},
        // Saved coarsely already: only the position goes.
        {bedeutung::tiefenfoto(e / "tiefe-ort.jpg", 80, true, &tiefeOrt), true, tiefeOrt, {}},
        // The maker's segment and the depth image's unit lie between the MPF index and the images it
        // points at; the position goes from in front of them.
        {bedeutung::mpfMitHerstellerblock(e / "hdr.jpg", 80, &karte, &block, &tiefeMpf), true, tiefeMpf,
         [&](const Pfad& d) {
             const std::vector<QByteArray> bilder = bedeutung::mpfBilder(d);
             ASSERT_EQ(bilder.size(), 1u);
             EXPECT_TRUE(bilder[0] == karte);
             EXPECT_FALSE(QImage::fromData(bilder[0], "JPEG").isNull());
             EXPECT_TRUE(liesDatei(d).contains(block));
         }},
        // libvips and browsers turn it by its eXIf chunk, before and after.
        {gedreht,
         false,
         {},
         [&](const Pfad& d) {
             EXPECT_EQ(wieVipsZeigt(d), gedrehtVorher);
             EXPECT_FALSE(bedeutung::pngChunk(d, "eXIf").isEmpty());
             EXPECT_EQ(QString::fromUtf8(exiftool(d, {"-s3", "-Make"})).trimmed(),
                       QStringLiteral("Kamerabau"));
         }},
    };

    // The fixtures say what they should.
    ASSERT_EQ(gedrehtVorher, QStringLiteral("800 600 6"));
    std::map<Pfad, QByteArray> vorher;
    std::vector<Pfad> dateien;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.datei.filename().string());
        if (!f.tiefe.isEmpty()) {
            ASSERT_TRUE(tiefeIn(f.datei) == f.tiefe);
        }
        ASSERT_EQ(orte(f.datei).isEmpty(), !f.ort) << orte(f.datei).toStdString();
        vorher[f.datei] = liesDatei(f.datei);
        dateien.push_back(f.datei);
    }
    ASSERT_EQ(bedeutung::mpfBilder(e / "hdr.jpg"), std::vector<QByteArray>{karte});

    Zorviklauf lauf(mitProtokoll(schreibtisch));
    ASSERT_TRUE(
        verarbeiteUeberBus(lauf, schreibtisch, QStringLiteral("zusatzdaten"), dateien, dateien, vorher));

    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.datei.filename().string());
        if (!f.tiefe.isEmpty()) {
            EXPECT_TRUE(tiefeIn(f.datei) == f.tiefe);
            EXPECT_EQ(QString::fromUtf8(exiftool(f.datei, {"-s3", "-XMP-GDepth:Mime"})).trimmed(),
                      QStringLiteral("image/png"));
        }
        EXPECT_EQ(orte(f.datei), QString());
        if (f.pruefe)
            f.pruefe(f.datei);
    }
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}
