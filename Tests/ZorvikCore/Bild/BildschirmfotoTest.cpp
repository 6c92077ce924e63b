/*
 * Checks how screenshots are told from other pictures, how pictures are scaled and written as PNG,
 * and how cut-off files are noticed. Each test builds its inputs in a `Testordner` of its own, so
 * no files pass from one test to the next. Test pictures come from the vips command line or from
 * the shared JPEG builders. Results are read back with `vipsheader` and `exiftool` instead of the
 * code under test, so an error shared by writing and reading would still show.
 */
#include "Bild/Bilddaten.hpp"
#include "Bildfixtures.hpp"
#include "Bild/Bildschirmfoto.hpp"
#include "Bild/JPEG.hpp"
#include "Testordner.hpp"

#include "Fehlertext.hpp"

#include <gtest/gtest.h>

#pragma push_macro("signals")
#undef signals
#include <vips/vips.h>
#pragma pop_macro("signals")

#include <sys/xattr.h>

using namespace zorvik;
using namespace zorvik::test;

namespace {

QString q(const Pfad& p) {
    return QString::fromStdString(p.string());
}

// Property lists as the system's own writers produce them (binary "bplist00" and XML).
QByteArray plist(const char* wert, bool binaer)
{
    // The binary form is one object, a one-entry offset table and a 32-byte trailer. The table's
    // entry is 8, because the object follows the 8-byte magic. The trailer ends with the table's
    // own position: 9 after a one-byte Boolean, 10 after the two-byte integer.
    if (binaer) {
        // A value other than "True" or "False" becomes the integer 1 here whatever its text, which
        // gives a valid list that holds no Boolean.
        const QByteArray objekt = QByteArray(wert) == "True"    ? QByteArray("09")
                                  : QByteArray(wert) == "False" ? QByteArray("08")
                                                                : QByteArray("1001");
        return QByteArray::fromHex("62706c6973743030" + objekt + "08" + QByteArray(12, '0') + "0101" +
                                   QByteArray(14, '0') + "01" + QByteArray(30, '0') +
                                   (objekt.size() == 2 ? "09" : "0a"));
    }
    // In XML the same fallback yields a string element, so "ja" is well formed but not a Boolean.
    const QByteArray inhalt = QByteArray(wert) == "True"    ? QByteArray("<true/>")
                              : QByteArray(wert) == "False" ? QByteArray("<false/>")
                                                            : "<string>" + QByteArray(wert) + "</string>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n" +
           inhalt + "\n</plist>\n";
}

// Trimmed because the tool ends its output with a newline, which would break comparisons such as
// the one with "1440".
QString kopfwert(const Pfad& bild, const char* feld) {
    return QString::fromUtf8(fuehreAus("vipsheader", {"-f", feld, q(bild)})).trimmed();
}

// libvips keeps resolution in pixels per millimetre, hence 25.4 for the inch: 5.669 per millimetre
// is 144 dpi.
double dpi(const Pfad& bild) {
    return kopfwert(bild, "xres").toDouble() * 25.4;
}


// A PNG with `dpi` in its pHYs chunk, written by vips.
Pfad pngMitDpi(const Testordner& ordner, const std::string& name, double wert, int breite = 32,
               int hoehe = 20) {
    // The pixels go into vips's own format first and get their resolution in the copy. The suffix
    // of `name` picks the output format, so "300.jpg" becomes a JPEG.
    const Pfad v = ordner / (name + ".v");
    vipsBild(v, breite, hoehe);
    const Pfad p = ordner / name;
    fuehreAus("vips", {"copy", q(v), q(p), "--xres", QString::number(wert / 25.4, 'g', 10), "--yres",
                       QString::number(wert / 25.4, 'g', 10)});
    return p;
}

} // namespace

// A Boolean in the file's extended attribute beats the file name in both directions, in either
// plist form. In all other cases the name decides, whatever its case.
TEST(Bildschirmfoto, AttributVorName) {
    Testordner ordner;
    struct Fall {
        std::optional<QByteArray> attribut;
        std::string name;
        bool erwartet;
    };
    // An absent attribute (`std::nullopt`) and an empty one (`QByteArray()`) are separate cases,
    // since the empty one is really set on the file with length 0.
    const Fall faelle[] = {
        {plist("False", true), "Screenshot 2024-05-01.png", false},
        {plist("False", false), "BILDSCHIRMFOTO.png", false},
        {plist("True", true), "urlaub.png", true},
        {plist("True", false), "urlaub2.png", true},
        {std::nullopt, "Bildschirmfoto vom 2024-05-01 12-00-00.png", true},
        {std::nullopt, "SCREENSHOT.PNG", true},
        {std::nullopt, "urlaub3.png", false},
        // Anything but a Boolean leaves the name to decide.
        {plist("ja", false), "screenshot-a.png", true},
        {plist("1", true), "foto-a.png", false},
        {QByteArray("kein plist"), "Screenshot-b.png", true},
        {QByteArray(), "screenshot-c.png", true},
        {QByteArray("bplist00\x09", 9), "foto-b.png", false},
        // A trailer pointing far outside the bytes is no Boolean.
        {plist("True", true).left(34) + QByteArray(8, '\xFF'), "foto-c.png", false},
    };
    for (const Fall& f : faelle) {
        const Pfad datei = ordner.schreibe(f.name, "x");
        if (f.attribut) {
            // The length is passed explicitly because the binary lists contain zero bytes. Where
            // the attribute can't be set, the test stops here, as the later results would mean
            // nothing.
            ASSERT_EQ(::setxattr(datei.c_str(), Bildschirmfoto::attribut, f.attribut->constData(),
                                 static_cast<size_t>(f.attribut->size()), 0),
                      0);
        }
        EXPECT_EQ(Bildschirmfoto::erkenne(datei), f.erwartet) << f.name;
    }
}

// The limit lies between 143.9 and 144 dpi. PNG stores whole pixels per metre, so 144 dpi
// (5669.29) is kept as 5669 and reads back as 143.99. A strict comparison with 144 would therefore
// fail on the first case.
TEST(Bildschirmfoto, Retina) {
    Testordner ordner;
    EXPECT_TRUE(Bildschirmfoto::istRetina(pngMitDpi(ordner, "144.png", 144)));
    EXPECT_FALSE(Bildschirmfoto::istRetina(pngMitDpi(ordner, "143.9.png", 143.9)));
    EXPECT_TRUE(Bildschirmfoto::istRetina(pngMitDpi(ordner, "300.jpg", 300)));
    EXPECT_FALSE(Bildschirmfoto::istRetina(pngMitDpi(ordner, "72.png", 72)));
    // Without a pHYs chunk there is no resolution to speak of.
    QByteArray ohne = liesDatei(pngMitDpi(ordner, "ohne.png", 144));
    // The index is that of the chunk's type field; its length field sits four bytes earlier.
    const qsizetype phys = ohne.indexOf("pHYs");
    ASSERT_GT(phys, 0);
    // Removes the whole chunk: 4 bytes of length, 4 of type, 9 of data and 4 of checksum. Leaving
    // any of them behind would shift the chunks after it and damage the PNG.
    ohne.remove(phys - 4, 4 + 4 + 9 + 4);
    EXPECT_FALSE(Bildschirmfoto::istRetina(ordner.schreibe("ohne-phys.png", ohne)));
    // Unreadable and missing files answer false instead of throwing.
    EXPECT_FALSE(Bildschirmfoto::istRetina(ordner.schreibe("kaputt.png", "kein Bild")));
    EXPECT_FALSE(Bildschirmfoto::istRetina(ordner / "fehlt.png"));
}

TEST(Bildschirmfoto, LaengsteKante) {
    Testordner ordner;
    EXPECT_EQ(Bildschirmfoto::laengsteKante(pngMitDpi(ordner, "a.png", 72, 30, 20)), 30);
    EXPECT_EQ(Bildschirmfoto::laengsteKante(pngMitDpi(ordner, "b.png", 72, 20, 31)), 31);
    EXPECT_EQ(Bildschirmfoto::laengsteKante(ordner.schreibe("kaputt.png", "kein Bild")), std::nullopt);
}

TEST(Bildschirmfoto, HalbierenUndBegrenzen) {
    Testordner ordner;
    const Pfad schirm = pngMitDpi(ordner, "schirm.png", 144, 2880, 1800);
    // Half of 2880 is 1440, so the factor is 0.5, which makes 900 of the height 1800. The
    // resolution shrinks with the pixels, from 144 to 72 dpi, so the picture keeps its printed
    // size.
    Bildschirmfoto::skaliere(schirm, ordner / "halb.png", *Bildschirmfoto::laengsteKante(schirm) / 2, false);
    EXPECT_EQ(kopfwert(ordner / "halb.png", "width"), "1440");
    EXPECT_EQ(kopfwert(ordner / "halb.png", "height"), "900");
    EXPECT_NEAR(dpi(ordner / "halb.png"), 72.0, 0.1);

    const Pfad foto = ordner / "foto.jpg";
    vipsBild(foto, 3000, 2001, "[Q=80]");
    Bildschirmfoto::skaliere(foto, ordner / "grenze.png", 2560, true);
    EXPECT_EQ(kopfwert(ordner / "grenze.png", "width"), "2560");
    EXPECT_EQ(kopfwert(ordner / "grenze.png", "height"), "1708"); // 1707.52 rounded up
    Bildschirmfoto::skaliere(foto, ordner / "ohne.png", 2560, false);
    EXPECT_EQ(kopfwert(ordner / "ohne.png", "width"), "2560");
    // Only an upper bound holds for this height, so 1707 passes as well as 1708.
    EXPECT_LE(kopfwert(ordner / "ohne.png", "height").toInt(), 1708);
}

TEST(Bildschirmfoto, AufrechtUndOhneGeerbteMetadaten) {
    Testordner ordner;
    const Pfad foto = ordner / "gedreht.jpg";
    vipsBild(foto, 40, 20, "[Q=90]");
    // Orientation 6 asks viewers for a quarter turn, so the stored 40x20 is seen as 20x40. The `#`
    // makes exiftool take the 6 as the raw number.
    fuehreAus("exiftool", {"-q", "-overwrite_original", "-IFD0:Orientation#=6", "-EXIF:GPSLatitude=47.3",
                           "-GPSLatitudeRef=N", "-XMP-dc:Rights=x",
                           "-icc_profile<=" + q(ordner.schreibe("p.icc", srgbProfil())), q(foto)});
    // The limit of 20 applies to the longer side, and the turn is carried out in the pixels: 20x40
    // becomes 10x20. That is why the orientation tag has to go, as a viewer would otherwise turn
    // the picture twice.
    Bildschirmfoto::skaliere(foto, ordner / "klein.png", 20, true);
    EXPECT_EQ(kopfwert(ordner / "klein.png", "width"), "10");
    EXPECT_EQ(kopfwert(ordner / "klein.png", "height"), "20");
    const QString tags =
        QString::fromUtf8(fuehreAus("exiftool", {"-a", "-G1", "-s", q(ordner / "klein.png")}));
    EXPECT_FALSE(tags.contains("GPS")) << tags.toStdString();
    EXPECT_FALSE(tags.contains("Rights")) << tags.toStdString();
    EXPECT_FALSE(tags.contains("Orientation")) << tags.toStdString();
    EXPECT_TRUE(tags.contains("ICC_Profile")) << tags.toStdString();
}

TEST(Bildschirmfoto, Fehler) {
    Testordner ordner;
    const Pfad kaputt = ordner.schreibe("kaputt.png", "kein Bild");
    EXPECT_EQ(metadatenText([&] { Bildschirmfoto::skaliere(kaputt, ordner / "a.png", 10, false); }),
              "Bild nicht lesbar");
    const Pfad gut = pngMitDpi(ordner, "gut.png", 72);
    // The target's folder does not exist, which makes the writing fail while the source is
    // readable.
    EXPECT_EQ(metadatenText([&] { Bildschirmfoto::skaliere(gut, ordner / "fehlt" / "a.png", 10, false); }),
              "verkleinertes Bild nicht geschrieben");
}

TEST(Bilddaten, SchreibePNGMitDpi) {
    Testordner ordner;
    const Pfad quelle = ordner / "q.jpg";
    vipsBild(quelle, 16, 12, "[Q=90]");
    fuehreAus("exiftool",
              {"-q", "-overwrite_original", "-EXIF:GPSLatitude=47.3", "-GPSLatitudeRef=N", q(quelle)});
    // libvips has to be initialised before the direct call into it below.
    Bilddaten::vipsStarten();
    VipsImage* bild = vips_image_new_from_file(quelle.c_str(), nullptr);
    ASSERT_NE(bild, nullptr);
    schreibePNG(bild, ordner / "a.png", 144);
    EXPECT_NEAR(dpi(ordner / "a.png"), 144.0, 0.1);
    EXPECT_TRUE(Bildschirmfoto::istRetina(ordner / "a.png"));
    EXPECT_FALSE(QString::fromUtf8(fuehreAus("exiftool", {"-a", "-s", q(ordner / "a.png")})).contains("GPS"));
    EXPECT_EQ(metadatenText([&] { schreibePNG(bild, ordner / "fehlt" / "a.png", 72); }),
              "PNG nicht anlegbar");
    // The reference from `vips_image_new_from_file` belongs to the test. It is needed for both
    // `schreibePNG` calls, so it is released only after the second.
    g_object_unref(bild);
}

TEST(Bilddaten, Vollstaendig) {
    Testordner ordner;
    const QByteArray png = liesDatei(pngMitDpi(ordner, "a.png", 72));
    const QByteArray jpeg = jpegMitQualitaet(80);
    // A PNG signature followed by a chunk that claims 0xFFFFFFF0 bytes. Adding that to a position
    // must neither overflow nor lead past the 46 bytes present.
    QByteArray riesenChunk = png.left(8) + QByteArray("\xFF\xFF\xFF\xF0IHDR", 8) + QByteArray(30, '\0');
    struct Fall {
        const char* name;
        QByteArray daten;
        QString endung;
        bool erwartet;
    };
    // The 12 bytes cut from "PNG ohne IEND" are the whole closing chunk, which has no data. The
    // HEIC row shows that a format without a check of its own counts as complete.
    const Fall faelle[] = {
        {"PNG ganz", png, "png", true},
        {"PNG Endung gross", png, "PNG", true},
        {"PNG ohne IEND", png.left(png.size() - 12), "png", false},
        {"PNG 19 Bytes", png.left(19), "png", false},
        {"PNG riesige Chunk-Länge", riesenChunk, "png", false},
        {"JPEG ganz", jpeg, "jpg", true},
        {"JPEG jpeg", jpeg, "jpeg", true},
        {"JPEG vor FFD9 abgeschnitten", jpeg.left(jpeg.size() - 2), "jpg", false},
        {"JPEG halb", jpeg.left(jpeg.size() / 2), "jpg", false},
        {"JPEG ohne SOI", jpeg.mid(2), "jpg", false},
        {"JPEG 3 Bytes", jpeg.left(3), "jpg", false},
        {"HEIC", QByteArray("irgendwas"), "heic", true},
    };
    // The bytes are copied into a block of their own, so that reading past the end does not land
    // in a longer array that `left` might share.
    for (const Fall& f : faelle)
        EXPECT_EQ(Bilddaten::vollstaendig(QByteArray(f.daten.constData(), f.daten.size()), f.endung),
                  f.erwartet)
            << f.name;
    // The loops stop one short of the full size, so every proper prefix is tried, the empty one
    // included, and all must be refused.
    for (qsizetype n = 0; n < jpeg.size(); ++n)
        EXPECT_FALSE(Bilddaten::vollstaendig(QByteArray(jpeg.constData(), n), "jpg")) << n;
    for (qsizetype n = 0; n < png.size(); ++n)
        EXPECT_FALSE(Bilddaten::vollstaendig(QByteArray(png.constData(), n), "png")) << n;
}
