/*
 * Tests moving metadata from an original onto a newly encoded picture, with the position taken out
 * or kept. Most tests make an original rich in location data, run `Metadaten::uebertrage` with a
 * candidate, and inspect the result in two ways: through the app's own list of positions and
 * through exiftool, which does not share its tables. Comparing the scan data shows that the pixels
 * are the candidate's and stay as encoded. The later tests build maker segments, extended XMP and
 * PNG chunks by hand, where the position hides in less usual places.
 */
#include "Bedeutungsfixtures.hpp"
#include "Bildfixtures.hpp"
#include "Bildweg/JPEGKodierer.hpp"
#include "Bild/JPEG.hpp"
#include "Bild/Metadaten.hpp"
#include "Testordner.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Fehlertext.hpp"

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

// Location fields stand next to harmless ones in the same schemas, so removing a whole schema
// would be noticed: `Headline` beside `City`, `FlightYawDegree` beside the drone's coordinates,
// `Name` inside the structure that also holds a latitude. `GPSFrobnicate` checks that the name's
// beginning counts and not just a list of known names.
const char* const ortsXmp = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"
    xmlns:Iptc4xmpCore="http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"
    xmlns:Iptc4xmpExt="http://iptc.org/std/Iptc4xmpExt/2008-02-29/"
    xmlns:drone-dji="http://www.dji.com/drone-dji/1.0/"
    xmlns:zt="http://zorvik.test/ns/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    exif:GPSLatitude="47,22.2N" exif:GPSLongitude="8,32.4E" exif:GPSFrobnicate="x"
    photoshop:City="Zuerich" photoshop:Headline="Titel"
    Iptc4xmpCore:Location="Altstadt" Iptc4xmpCore:CountryCode="CH"
    drone-dji:GpsLatitude="47.37" drone-dji:GpsLongitude="8.54" drone-dji:GpsLongtitude="8.54"
    drone-dji:AbsoluteAltitude="+400.1" drone-dji:RelativeAltitude="+30.2" drone-dji:FlightYawDegree="12.5">
   <Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li rdf:parseType="Resource"><Iptc4xmpExt:City>Zuerich</Iptc4xmpExt:City></rdf:li></rdf:Bag></Iptc4xmpExt:LocationCreated>
   <zt:Spot rdf:parseType="Resource"><zt:Name>Brunnen</zt:Name><exif:GPSLatitude>47,22.2N</exif:GPSLatitude></zt:Spot>
   <dc:rights><rdf:Alt><rdf:li xml:lang="x-default">Zorvik Test</rdf:li></rdf:Alt></dc:rights>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

QString q(const Pfad& p) {
    return QString::fromStdString(p.string());
}

// A photo with location in EXIF GPS, XMP (EXIF schema, Photoshop, IPTC Core and Extension, a drone
// maker's schema, nested in another schema) and IPTC, next to dates, copyright and an ICC profile.
Pfad ortsfoto(const Testordner& ordner, const std::string& name = "orig.jpg") {
    const Pfad bild = ordner / name;
    vipsBild(bild, 64, 48, "[Q=95]");
    const Pfad xmp = ordner.schreibe("ort.xmp", ortsXmp);
    // The profile stays in the folder as "srgb.icc", and `PngKandidat` reads it from there after
    // calling this function.
    const Pfad icc = ordner.schreibe("srgb.icc", srgbProfil());
    // The XMP and the profile are loaded as whole blocks, and the EXIF and IPTC fields are set one
    // by one in the same call.
    fuehreAus("exiftool",
              {"-q", "-overwrite_original", "-xmp<=" + q(xmp), "-icc_profile<=" + q(icc),
               "-EXIF:GPSLatitude=47.37", "-GPSLatitudeRef=N", "-GPSLongitude=8.54", "-GPSLongitudeRef=E",
               "-GPSAltitude=400", "-EXIF:DateTimeOriginal=2024:05:01 12:34:56",
               "-EXIF:Copyright=Zorvik Test", "-IPTC:City=Zuerich", "-IPTC:Sub-location=Altstadt",
               "-IPTC:Province-State=ZH", "-IPTC:Country-PrimaryLocationCode=CHE",
               "-IPTC:Country-PrimaryLocationName=Schweiz", "-IPTC:Keywords=Ferien", q(bild)});
    return bild;
}

QJsonObject tags(const Pfad& bild) {
    const QByteArray json = fuehreAus("exiftool", {"-j", "-a", "-G1", q(bild)});
    return QJsonDocument::fromJson(json).array().at(0).toObject();
}

QStringList ortsTags(const QJsonObject& t) {
    QStringList gefunden;
    for (const QString& k : t.keys()) {
        // The names are matched broadly and without the app's tables, so a gap in those tables
        // can't hide itself here. Values that exiftool derives from others count too, as they
        // appear only when a position is left in the file.
        const bool ort = k.startsWith("GPS:") || k.startsWith("Composite:GPS") || k.contains("GPS") ||
                         k.contains("Gps") || k.contains("Altitude") || k.startsWith("IPTC:City") ||
                         k.startsWith("IPTC:Sub-location") || k.startsWith("IPTC:Province") ||
                         k.startsWith("IPTC:Country") || k == "XMP-photoshop:City" ||
                         k.startsWith("XMP-iptcCore:Location") || k == "XMP-iptcCore:CountryCode" ||
                         k.startsWith("XMP-iptcExt:Location");
        if (ort)
            gefunden << k;
    }
    return gefunden;
}

// The entropy-coded data: everything from the first scan on.
QByteArray scan(const QByteArray& jpeg) {
    const auto segs = JPEG::segmente(jpeg);
    // The segment list ends in front of the first scan, so the end of its last entry is where the
    // scan starts. Without segments the result is empty.
    return segs.empty() ? QByteArray() : jpeg.mid(segs.back().ende);
}

// The app's encoder run at quality 80, its output moved to `ziel`.
Pfad cjpegli(const Pfad& quelle, const Pfad& ziel) {
    // The working folder is named after the target and lies beside it, so several calls in one
    // test folder stay apart and the rename stays on one file system.
    const Pfad arbeit = ziel.parent_path() / (ziel.stem().string() + "-arbeit");
    std::filesystem::create_directories(arbeit);
    std::filesystem::rename(JPEG::encodiere(quelle, arbeit, 80), ziel);
    return ziel;
}

} // namespace

TEST(Metadaten, OrtEntferntRestBleibt) {
    Testordner ordner;
    const Pfad original = ortsfoto(ordner);
    // A candidate that carries the original's metadata, location included (as an encoder that copies APPn
    // segments writes it): the transfer must not let it through.
    const Pfad kandidat = cjpegli(original, ordner / "cjpegli.jpg");
    fuehreAus("exiftool",
              {"-q", "-overwrite_original", "-TagsFromFile", q(original), "-all:all", q(kandidat)});
    // Makes sure that the candidate really carries a position. Without it the checks below would
    // pass even if the transfer removed nothing.
    ASSERT_FALSE(ortsTags(tags(kandidat)).isEmpty());

    const Pfad fertig = ordner / "fertig.jpg";
    // The fourth argument asks for the position to be removed. The fifth says whether the picture
    // was scaled, which is covered in `SkaliertOhneAufloesungAufrecht`.
    Metadaten::uebertrage(original, kandidat, fertig, true, false);

    const QJsonObject t = tags(fertig);
    EXPECT_EQ(ortsTags(t), QStringList());
    EXPECT_EQ(t["ExifIFD:DateTimeOriginal"].toString(), "2024:05:01 12:34:56");
    EXPECT_EQ(t["IFD0:Copyright"].toString(), "Zorvik Test");
    EXPECT_EQ(t["XMP-dc:Rights"].toString(), "Zorvik Test");
    EXPECT_EQ(t["IPTC:Keywords"].toString(), "Ferien");
    EXPECT_EQ(t["XMP-photoshop:Headline"].toString(), "Titel");
    // The drone schema keeps what is not location; a foreign structure keeps its other fields.
    EXPECT_EQ(t["XMP-drone-dji:FlightYawDegree"].toDouble(), 12.5);
    // exiftool joins the structure's name and the field's name, so `Name` inside `Spot` appears as
    // "SpotName".
    EXPECT_EQ(t["XMP-zt:SpotName"].toString(), "Brunnen");
    EXPECT_EQ(JPEG::iccProfil(fertig), srgbProfil());
    // The transfer touches the metadata alone: the image data must be the candidate's byte for
    // byte, without another encoding.
    EXPECT_EQ(scan(liesDatei(fertig)), scan(liesDatei(kandidat)));
    EXPECT_EQ(Metadaten::positionen(fertig, "x"), QStringList());
}

TEST(Metadaten, PositionenInDerReihenfolge) {
    Testordner ordner;
    const Pfad original = ortsfoto(ordner);
    const QStringList liste = Metadaten::positionen(original, "Datei nicht lesbar");
    // Six entries come from EXIF and IPTC and have a fixed place at the front. At least one more
    // has to come from XMP, where only presence is checked and not the order.
    ASSERT_GE(liste.size(), 7);
    EXPECT_EQ(liste.mid(0, 6),
              (QStringList{"GPS", "IPTC City", "IPTC SubLocation", "IPTC Province/State",
                           "IPTC Country/PrimaryLocationCode", "IPTC Country/PrimaryLocationName"}));
    for (const char* pfad :
         {"exif:GPSLatitude", "exif:GPSFrobnicate", "photoshop:City", "Iptc4xmpCore:Location",
          "Iptc4xmpCore:CountryCode", "Iptc4xmpExt:LocationCreated", "drone-dji:GpsLatitude",
          "drone-dji:GpsLongitude", "drone-dji:GpsLongtitude", "drone-dji:AbsoluteAltitude",
          "drone-dji:RelativeAltitude", "zt:Spot/exif:GPSLatitude"})
        EXPECT_TRUE(liste.contains(pfad)) << pfad << ": " << liste.join(", ").toStdString();
    EXPECT_FALSE(liste.contains("drone-dji:FlightYawDegree"));

    // The first 27 characters are the message up to and including "GPS, ". The comma shows that
    // further positions follow, and their order is left open.
    EXPECT_EQ(metadatenText([&] { Metadaten::pruefeOhnePosition(original); }).left(27),
              "Position im Ergebnis: GPS, ");
    const Pfad kaputt = ordner.schreibe("kaputt.jpg", "kein Bild");
    // The caller supplies the text for an unreadable file, while `pruefeOhnePosition` has a text
    // of its own.
    EXPECT_EQ(metadatenText([&] { Metadaten::positionen(kaputt, "Datei nicht lesbar"); }),
              "Datei nicht lesbar");
    EXPECT_EQ(metadatenText([&] { Metadaten::pruefeOhnePosition(kaputt); }), "Ergebnis nicht lesbar");
}

TEST(Metadaten, OhnePositionEntfernenBleibtAlles) {
    Testordner ordner;
    const Pfad original = ortsfoto(ordner);
    const Pfad kandidat = ordner.schreibe("kandidat.jpg", jpegMitQualitaet(70, true, false, 64, 48));
    // With removal turned off the candidate gains the original's positions, so both lists must
    // agree in content and order.
    Metadaten::uebertrage(original, kandidat, ordner / "fertig.jpg", false, false);
    EXPECT_EQ(Metadaten::positionen(ordner / "fertig.jpg", "x"), Metadaten::positionen(original, "x"));
    EXPECT_EQ(scan(liesDatei(ordner / "fertig.jpg")), scan(liesDatei(kandidat)));
}

TEST(Metadaten, NurOrtAufDemOriginal) {
    // The location-only rewrite: from the original, onto the original.
    Testordner ordner;
    const Pfad original = ortsfoto(ordner);
    // The same file serves as source and candidate, and the result goes to a third path, so the
    // original can still be compared afterwards.
    Metadaten::uebertrage(original, original, ordner / "ohne-position.jpg", true, false);
    EXPECT_EQ(ortsTags(tags(ordner / "ohne-position.jpg")), QStringList());
    EXPECT_EQ(scan(liesDatei(ordner / "ohne-position.jpg")), scan(liesDatei(original)));
}

TEST(Metadaten, SkaliertOhneAufloesungAufrecht) {
    Testordner ordner;
    const Pfad original = ortsfoto(ordner);
    fuehreAus("exiftool", {"-q", "-overwrite_original", "-IFD0:Orientation#=6", "-XMP-tiff:Orientation#=6",
                           "-XMP-tiff:XResolution=300", "-XMP-exif:PixelXDimension=64", q(original)});
    // 64x48 with orientation 6 is seen as 48x64, and half of that is 24x32. The candidate is thus
    // already upright as well as smaller.
    const Pfad kandidat = ordner.schreibe("kandidat.jpg", jpegMitQualitaet(70, true, false, 24, 32));
    Metadaten::uebertrage(original, kandidat, ordner / "fertig.jpg", true, true);
    const QJsonObject t = tags(ordner / "fertig.jpg");
    // These fields describe the size and resolution of the original, which no longer fit the
    // scaled picture, so they are dropped from EXIF and XMP.
    for (const char* weg :
         {"IFD0:XResolution", "IFD0:YResolution", "IFD0:ResolutionUnit", "ExifIFD:ExifImageWidth",
          "ExifIFD:ExifImageHeight", "XMP-tiff:XResolution", "XMP-exif:PixelXDimension"})
        EXPECT_FALSE(t.contains(weg)) << weg;
    // The pixels have been turned already. Keeping the 6 in either place would make viewers turn
    // them again.
    EXPECT_EQ(t["IFD0:Orientation"].toString(), "Horizontal (normal)");
    EXPECT_EQ(t["XMP-tiff:Orientation"].toString(), "Horizontal (normal)");
    EXPECT_EQ(t["ExifIFD:DateTimeOriginal"].toString(), "2024:05:01 12:34:56");
}

TEST(Metadaten, OriginalOhneMetadaten) {
    Testordner ordner;
    const Pfad leer = ordner.schreibe("leer.jpg", jpegMitQualitaet(90, true, false, 32, 32));
    // A candidate that came with location of its own ends up with the original's (empty) tree.
    const Pfad kandidat = cjpegli(ortsfoto(ordner), ordner / "kandidat.jpg");
    Metadaten::uebertrage(leer, kandidat, ordner / "fertig.jpg", true, false);
    const QJsonObject t = tags(ordner / "fertig.jpg");
    EXPECT_EQ(ortsTags(t), QStringList());
    EXPECT_FALSE(t.contains("IFD0:Copyright"));
    // The candidate's ICC profile is the picture's own and stays.
    EXPECT_EQ(JPEG::iccProfil(ordner / "fertig.jpg"), srgbProfil());
}

TEST(Metadaten, PngKandidat) {
    Testordner ordner;
    const Pfad original = ortsfoto(ordner);
    const Pfad png = ordner / "kandidat.png";
    vipsBild(png, 64, 48, "[strip]");
    // `[strip]` left the PNG without metadata. The profile added here is therefore the candidate's
    // own and can be told from one taken over.
    fuehreAus("exiftool", {"-q", "-overwrite_original", "-icc_profile<=" + q(ordner / "srgb.icc"), q(png)});
    Metadaten::uebertrage(original, png, ordner / "fertig.png", true, false);
    const QJsonObject t = tags(ordner / "fertig.png");
    EXPECT_EQ(ortsTags(t), QStringList());
    EXPECT_EQ(t["ExifIFD:DateTimeOriginal"].toString(), "2024:05:01 12:34:56");
    EXPECT_EQ(t["XMP-dc:Rights"].toString(), "Zorvik Test");
    EXPECT_TRUE(t.contains("ICC_Profile:ProfileDescription")) << "the candidate's own profile stays";

    // Nothing but an upright orientation: the candidate stays exactly as the encoder wrote it.
    const Pfad leer = ordner.schreibe("leer.jpg", jpegMitQualitaet(90, true, false, 32, 32));
    Metadaten::uebertrage(leer, png, ordner / "vorgaben.png", true, true);
    EXPECT_EQ(liesDatei(ordner / "vorgaben.png"), liesDatei(png));
}

TEST(Metadaten, GainMapUeberstehtDenNachzug) {
    Testordner ordner;
    const HdrJpeg hdr = hdrJpeg(false, srgbProfil());
    const Pfad original = ordner.schreibe("hdr.jpg", hdr.daten);
    fuehreAus("exiftool", {"-q", "-overwrite_original", "-EXIF:GPSLatitude=47.37", "-GPSLatitudeRef=N",
                           "-EXIF:Copyright=Zorvik Test", q(original)});
    const Pfad basis = cjpegli(original, ordner / "cjpegli.jpg");
    // The encoder has copied the segments that describe the gain map but not the map. They must be
    // gone before grafting, or the file would hold an outdated index next to the new one.
    JPEG::entferneGainMapSegmente(basis);
    JPEG::haengeGainMapAn(original, basis, ordner / "gainmap.jpg");
    Metadaten::uebertrage(original, ordner / "gainmap.jpg", ordner / "fertig.jpg", true, false);
    EXPECT_TRUE(JPEG::gainMapErhalten(original, ordner / "fertig.jpg"));
    EXPECT_EQ(tags(ordner / "fertig.jpg")["IFD0:Copyright"].toString(), "Zorvik Test");
    // The primary image's size in the index follows the rewritten metadata.
    const QByteArray d = liesDatei(ordner / "fertig.jpg");
    // The map lies directly behind the primary image, so the stated length must equal the position
    // where the map begins. The transfer changes the size of the segments in front, which makes
    // the old number wrong.
    EXPECT_EQ(tags(ordner / "fertig.jpg")["MPImage1:MPImageLength"].toInt(), d.lastIndexOf(hdr.karte));
}

TEST(Metadaten, Fehler) {
    Testordner ordner;
    const Pfad kaputt = ordner.schreibe("kaputt.jpg", "kein Bild");
    const Pfad bild = ordner.schreibe("bild.jpg", jpegMitQualitaet(80));
    // Source and candidate are unreadable in turn, and a missing candidate follows. All three give
    // the same message.
    EXPECT_EQ(metadatenText([&] { Metadaten::uebertrage(kaputt, bild, ordner / "n.jpg", true, false); }),
              "Datei nicht lesbar");
    EXPECT_EQ(metadatenText([&] { Metadaten::uebertrage(bild, kaputt, ordner / "n.jpg", true, false); }),
              "Datei nicht lesbar");
    EXPECT_EQ(metadatenText(
                  [&] { Metadaten::uebertrage(bild, ordner / "fehlt.jpg", ordner / "n.jpg", true, false); }),
              "Datei nicht lesbar");
}

// A thermal camera's own GPS record is emptied and its thermal data stay; a block that states more
// positions than any camera writes, or claims records of any length, ends with the result refused or clean,
// never with a position in it.
TEST(Metadaten, FlirGpsGehtWaermeBleibt) {
    Testordner ordner;
    const struct {
        const char* name;
        int eintraege;
        std::uint32_t laenge;
        // Empty where the transfer should succeed, otherwise the message it should stop with.
        QString erwartet;
    } faelle[] = {
        {"eins.jpg", 1, 0x68, QString()},
        {"riesig.jpg", 1, 0xFFFFFFF0u, QString()},
        {"viele.jpg", 40, 0x68, QStringLiteral("Position im Ergebnis: FLIR GPS")},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        const Pfad bild = ordner.schreibe(
            f.name, mitSegmenten(jpegMitQualitaet(95), bedeutung::flirSegment(f.eintraege, f.laenge)));
        // The list names the kind of record once, however many entries the block holds.
        EXPECT_EQ(Metadaten::positionen(bild, QStringLiteral("unlesbar")),
                  QStringList{QStringLiteral("FLIR GPS")});
        const Pfad nach = ordner / (std::string("ohne-") + f.name);
        EXPECT_EQ(metadatenText([&] { Metadaten::uebertrage(bild, bild, nach, true, false); }),
                  f.erwartet.isEmpty() ? QStringLiteral("kein Fehler") : f.erwartet);
        if (f.erwartet.isEmpty()) {
            const QString sicht =
                QString::fromUtf8(fuehreAus("exiftool", {"-a", "-G1", "-s", "-n", "-gps:all", q(nach)}));
            EXPECT_FALSE(sicht.contains(QLatin1String("GPSLatitude"))) << sicht.toStdString();
            // This run of 64 equal bytes has to survive, which shows that the block was emptied in
            // part and not thrown out whole.
            EXPECT_TRUE(liesDatei(nach).contains(QByteArray(0x40, '\x5A')));
        }
    }
}

// Maker segments are read by their layout: an action camera's GPS entries are overwritten (zero samples
// under a key readers skip) and its other telemetry stays, a content-credentials box stating a position goes
// with all its segments, and a segment of unknown layout stays whatever bytes it holds.
TEST(Metadaten, HerstellerbloeckeNachIhremAufbau) {
    Testordner ordner;
    // Builds one telemetry entry: a four-letter key, a type, the size of one sample, a 16-bit
    // count with the high byte first, then the data padded to a multiple of four. The 6 bytes of
    // `accl` get 2 more; the 40 of `gps` get none, thanks to the outer `% 4`.
    const auto klv = [](const char* schluessel, char typ, int groesse, int anzahl, const QByteArray& daten) {
        QByteArray d =
            QByteArray(schluessel, 4) + typ + char(groesse) + char(anzahl >> 8) + char(anzahl & 0xFF);
        return d + daten + QByteArray((4 - daten.size() % 4) % 4, '\0');
    };
    // Two samples of 20 bytes, matching the size and count given for the GPS5 entry below.
    const QByteArray gps = QByteArray::fromHex(
        "02d2a3f6005132b1000001f4000003e80000001402d2a3f7005132b2000001f5000003e900000015");
    const QByteArray accl("\x01\x02\x03\x04\x05\x06", 6);
    const QByteArray strom = klv("STNM", 'c', 1, 5, "GPS 5") + klv("GPS5", 'l', 20, 2, gps);
    // A containing entry has sample size 1, so its count is simply the length in bytes of what it
    // holds, headers and padding included.
    const QByteArray inhalt = klv("STRM", '\0', 1, int(strom.size()), strom) + klv("ACCL", 's', 6, 1, accl);
    const QByteArray gopro =
        segment(0xE6, QByteArray("GoPro\0", 6) + klv("DEVC", '\0', 1, int(inhalt.size()), inhalt));
    // The header names the box in two bytes and the packet in four. Packets with the same box
    // number belong together and are read as one.
    const auto jumbf = [](int kiste, int paket, const QByteArray& daten) {
        return segment(0xEB,
                       QByteArray("JP") + char(0) + char(kiste) + QByteArray(3, '\0') + char(paket) + daten);
    };
    // The field name is cut between the two packets, "exif:GPSLat" and "itude", so no single
    // segment contains it whole. It is found only once the packets of box 1 are joined.
    const QByteArray mitOrt = jumbf(1, 1, "....jumb c2pa stds.exif {\"exif:GPSLat") +
                              jumbf(1, 2, "....jumb itude\": \"47,22.2N\"}");
    const QByteArray ohneOrt = jumbf(2, 1, "....jumb c2pa.actions created");
    // The text contains "GPS", but the segment's layout is not one the code knows, so it is
    // neither reported nor changed.
    const QByteArray fremd = segment(0xE4, QByteArray("Kamerabau\0GPS-Modul 2", 21));
    const Pfad bild = ordner.schreibe("hersteller.jpg",
                                      mitSegmenten(jpegMitQualitaet(95), gopro + mitOrt + ohneOrt + fremd));
    // Box 1 spans two segments and is listed once.
    EXPECT_EQ(Metadaten::positionen(bild, QStringLiteral("unlesbar")),
              (QStringList{QStringLiteral("GoPro GPS"), QStringLiteral("APP11 JUMBF")}));

    const Pfad nach = ordner / "ohne.jpg";
    EXPECT_EQ(metadatenText([&] { Metadaten::uebertrage(bild, bild, nach, true, false); }),
              QStringLiteral("kein Fehler"));
    const QByteArray d = liesDatei(nach);
    // The expected block has the same length as before: samples zeroed, key replaced, everything
    // else unchanged. The sizes in the enclosing entries therefore still hold.
    QByteArray goproOhne = gopro;
    goproOhne.replace(gopro.indexOf(gps), gps.size(), QByteArray(gps.size(), '\0'));
    // The search can't hit the stream's title, which is written "GPS 5" with a space.
    goproOhne.replace(goproOhne.indexOf("GPS5"), 4, "FREE");
    EXPECT_TRUE(d.contains(goproOhne));
    // Both halves of the box have to go. The first line looks for the start of packet 1 and the
    // next for the text of packet 2.
    EXPECT_FALSE(d.contains(mitOrt.left(20)));
    EXPECT_FALSE(d.contains("itude\": \"47"));
    EXPECT_TRUE(d.contains(ohneOrt));
    EXPECT_TRUE(d.contains(fremd));
    EXPECT_EQ(scan(d), scan(liesDatei(bild)));
}

// A portrait's depth image in extended XMP reaches every result whole, whether the candidate holds its
// chunks or not; where the position goes, the unit is written anew under its new GUID, which the main XMP
// names. Segments that come or go in front of an HDR photo's gain map leave its index pointing at it.
TEST(Metadaten, ErweitertesXmpAlsEinheit) {
    Testordner ordner;
    // Filled by the first case below and compared in all four, so the photos are expected to hold
    // the same depth image.
    QByteArray tiefe;
    QByteArray karte;
    const struct {
        Pfad original;
        bool ort;
        bool ohneStuecke; // the candidate comes without the original's chunks
    } faelle[] = {
        {bedeutung::tiefenfoto(ordner / "tiefe.jpg", 95, false, &tiefe), false, true},
        {bedeutung::tiefenfoto(ordner / "tiefe-ort.jpg", 95, true), true, false},
        {bedeutung::tiefenfoto(ordner / "tiefe-ort-neu.jpg", 95, true), true, true},
        {bedeutung::mpfMitHerstellerblock(ordner / "hdr.jpg", 80, &karte, nullptr, nullptr), true, false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.original.filename().string());
        // The position inside the extension has an entry name of its own, apart from one in the
        // main XMP.
        EXPECT_EQ(Metadaten::positionen(f.original, QStringLiteral("unlesbar"))
                      .contains(QStringLiteral("XMP-Erweiterung exif:GPSLatitude")),
                  f.ort);
        // With its chunks the candidate is simply the original. Otherwise it is encoded anew and
        // then cleared of all metadata, so the depth image can come only from the original.
        const Pfad kandidat = f.ohneStuecke ? cjpegli(f.original, ordner / "kandidat.jpg") : f.original;
        if (f.ohneStuecke)
            fuehreAus("exiftool", {"-q", "-overwrite_original", "-all=", q(kandidat)});
        const Pfad nach = ordner / ("fertig-" + f.original.filename().string());
        // `f.ort` also serves as the order to remove the position, so the one photo without a
        // position goes through with removal turned off.
        EXPECT_EQ(metadatenText([&] { Metadaten::uebertrage(f.original, kandidat, nach, f.ort, false); }),
                  QStringLiteral("kein Fehler"));
        EXPECT_TRUE(fuehreAus("exiftool", {"-b", "-XMP-GDepth:DepthImage", q(nach)}) == tiefe);
        const QJsonObject t = tags(nach);
        EXPECT_EQ(ortsTags(t), QStringList());
        // exiftool adds a warning when it finds the structure of a file damaged, for instance by
        // extension chunks that don't fit together.
        EXPECT_FALSE(t.contains("ExifTool:Warning")) << t["ExifTool:Warning"].toString().toStdString();
        if (f.original.filename() == "hdr.jpg") {
            // The images are fetched through the index, so an offset that had not moved with the
            // segments would give other bytes than the map.
            EXPECT_EQ(bedeutung::mpfBilder(nach), std::vector<QByteArray>{karte});
        }
    }
}

// A PNG's EXIF stays where viewers read it as the original had it: from an eXIf chunk into the result's
// eXIf chunk, in front of the image data, from a text chunk into a text chunk; libvips turns each as before.
TEST(Metadaten, PngExifWoDieBetrachterEsLesen) {
    Testordner ordner;
    const struct {
        Pfad original;
        bool chunk;
    } faelle[] = {
        {bedeutung::pngMitAusrichtung(ordner / "chunk.png", 64, 48, 6), true},
        {bedeutung::pngMitExifAlsText(ordner / "text.png", 64, 48, 6), false},
    };
    // Asks libvips instead of exiftool, because what counts is whether an image viewer's library
    // finds the orientation.
    const auto orientierung = [](const Pfad& png) {
        return fuehreAus("vipsheader", {"-a", q(png)}).contains("orientation: 6");
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.original.filename().string());
        const Pfad kandidat = ordner / "kandidat.png";
        // The candidate is written afresh in each round, without metadata, so what the result
        // contains was brought by the transfer.
        vipsBild(kandidat, 64, 48, "[strip]");
        const Pfad nach = ordner / ("fertig-" + f.original.filename().string());
        Metadaten::uebertrage(f.original, kandidat, nach, true, false);
        EXPECT_EQ(orientierung(nach), orientierung(f.original));
        // EXIF must be in exactly one of the two places. Written to both, it could be read twice
        // with different content after a later change to one of them.
        EXPECT_EQ(bedeutung::pngChunk(nach, "eXIf").isEmpty(), !f.chunk);
        EXPECT_EQ(liesDatei(nach).contains("Raw profile type exif"), !f.chunk);
        EXPECT_EQ(tags(nach)["IFD0:Make"].toString(), "Kamerabau");
    }
}

TEST(Metadaten, OrtsTabellen) {
    // The fixed counts make a change to a table fail here until the number is adjusted, so an
    // entry can't be lost unnoticed.
    EXPECT_EQ(Ort::gps().size(), 32u);
    EXPECT_EQ(Ort::xmp().size(), 6u);
    EXPECT_EQ(Ort::quicktime().size(), 4u);
    struct Fall {
        QString ns;
        QString name;
        bool ort;
    };
    // Schema and name decide together: a name starting with "GPS" counts in the two EXIF schemas,
    // but not under Photoshop and not without a schema. In the others only listed names count, so
    // the drone's coordinates match and its gimbal angle does not.
    const Fall faelle[] = {
        {Ort::exifNs, "GPSLatitude", true},
        {Ort::exifExNs, "GPSWhatever", true},
        {Ort::exifNs, "DateTimeOriginal", false},
        {Ort::photoshopNs, "GPSLatitude", false},
        {Ort::photoshopNs, "City", true},
        {Ort::iptcCoreNs, "CountryCode", true},
        {Ort::iptcExtNs, "LocationShown", true},
        {Ort::droneNs, "GpsLongtitude", true},
        {Ort::droneNs, "GimbalYawDegree", false},
        {"", "GPSLatitude", false},
        {Ort::exifNs, "", false},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(Metadaten::istPosition(f.ns, f.name), f.ort)
            << f.ns.toStdString() << " " << f.name.toStdString();
}
