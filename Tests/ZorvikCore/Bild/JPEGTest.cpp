/*
 * Tests the JPEG code on the byte level: estimating quality from quantisation tables, replacing
 * ICC profiles, moving a gain map onto another JPEG, and the segment walk. Inputs are put together
 * from single segments, so each case breaks one chosen field at a known position. The same header
 * offsets recur in several tests and follow from the MPF layout built by `hdrJpeg`. Damaged input
 * has to end in an empty answer or a metadata error, not in a crash.
 */
#include "Bildfixtures.hpp"
#include "Bild/JPEG.hpp"
#include "Testordner.hpp"

#include "Fehlertext.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// Builds the body of one quantisation table. The upper half of `pqtq` gives the precision and the
// lower half the table number, so 0x11 is table 1 with 16-bit values.
QByteArray dqt(int pqtq, const JPEG::Tabelle& werte) {
    QByteArray n;
    n.append(static_cast<char>(pqtq));
    for (int v : werte) {
        // From 16 on the precision half is not zero, and each value takes two bytes with the high
        // one first. The value 300 becomes 0x01 0x2C.
        if (pqtq >= 16)
            n.append(static_cast<char>(v >> 8));
        n.append(static_cast<char>(v & 0xFF));
    }
    return n;
}

QByteArray soi() {
    return QByteArray("\xFF\xD8", 2);
}
// A scan header, two bytes of image data and the end marker. That is enough for code that walks
// the structure, though not a picture a decoder could show.
QByteArray sos() {
    return segment(0xDA, QByteArray(10, '\0')) + QByteArray("\x12\x34\xFF\xD9", 4);
}

// What `iccs` gathers from a file, kept apart from the library's own profile reader so that the
// two can be compared.
struct Iccs {
    int anzahl = 0;
    QByteArray profil;
    std::vector<int> marker; // marker bytes of all segments, in order
};

Iccs iccs(const QByteArray& d) {
    Iccs r;
    for (const auto& s : JPEG::segmente(d)) {
        r.marker.push_back(static_cast<unsigned char>(d.at(s.anfang + 1)));
        // The identifier starts after two marker bytes and two length bytes. With its 12 bytes and
        // the chunk's number and count, the profile data begin at offset 18.
        if (d.mid(s.anfang + 4, 12) == QByteArray("ICC_PROFILE\0", 12)) {
            ++r.anzahl;
            r.profil.append(d.mid(s.anfang + 18, s.ende - s.anfang - 18));
        }
    }
    return r;
}

} // namespace

// For each quality from 1 to 100 the estimate must give back exactly the number the tables were
// made with, for colour and for luma-only files.
TEST(JPEGQualitaet, LibjpegTabellenJederQualitaet) {
    for (int q = 1; q <= 100; ++q) {
        EXPECT_EQ(JPEG::schaetzeQualitaet(jpegMitQualitaet(q)), q) << "Farbe";
        EXPECT_EQ(JPEG::schaetzeQualitaet(jpegMitQualitaet(q, true, true)), q) << "nur Luma";
    }
    // Unclamped 16-bit tables (libjpeg without baseline) still land on the quality above 25.
    for (int q : {30, 50, 75})
        EXPECT_EQ(JPEG::schaetzeQualitaet(jpegMitQualitaet(q, false)), q);
}

TEST(JPEGQualitaet, TabellenLeser) {
    // Quality 100 reduces all table values to 1, so a table of ones must be read as 100.
    JPEG::Tabelle einsen{};
    einsen.fill(1);
    const auto q75 = JPEG::ijgTabelle(JPEG::standardLuma(), 75);
    const auto c75 = JPEG::ijgTabelle(JPEG::standardChroma(), 75);
    struct Fall {
        const char* name;
        QByteArray daten;
        std::optional<int> qualitaet;
    };
    // Only table 0 gives an estimate: table 1 alone yields nothing. A length field counts its own
    // two bytes, so a value below 2 is impossible and the walk ends there, before the good table
    // that follows.
    const Fall faelle[] = {
        {"alles Einsen", soi() + segment(0xDB, dqt(0, einsen) + dqt(1, einsen)) + sos(), 100},
        {"nur Tabelle 1", soi() + segment(0xDB, dqt(1, q75)) + sos(), std::nullopt},
        {"kein DQT", soi() + segment(0xE0, "JFIF") + sos(), std::nullopt},
        {"16 Bit", soi() + segment(0xDB, dqt(0x10, q75) + dqt(0x11, c75)) + sos(), 75},
        // A table running past its segment drops the rest of that segment only.
        {"zu lang", soi() + segment(0xDB, dqt(0, q75)) + segment(0xDB, dqt(1, einsen).left(40)) + sos(), 75},
        {"Füllbytes, RST und TEM",
         soi() + QByteArray("\xFF\xFF\xFF\xD3\xFF\x01", 6) + segment(0xDB, dqt(0, q75)) + sos(), 75},
        // Tables after the first scan do not count.
        {"nach dem Scan", soi() + segment(0xDB, dqt(0, q75)) + sos() + segment(0xDB, dqt(0, einsen)), 75},
        {"Länge unter 2", soi() + QByteArray("\xFF\xDB\x00\x01", 4) + segment(0xDB, dqt(0, q75)),
         std::nullopt},
        {"kein JPEG", QByteArray("\x89PNG\r\n\x1a\n") + segment(0xDB, dqt(0, q75)), std::nullopt},
        {"leer", QByteArray(), std::nullopt},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(JPEG::schaetzeQualitaet(f.daten), f.qualitaet) << f.name;
}

// The standard tables are held in zigzag order, so position 2 means natural index 8, while the
// last position is 63 in both orders.
TEST(JPEGQualitaet, StandardtabellenInZickzack) {
    EXPECT_EQ(JPEG::zickzack()[2], 8);
    EXPECT_EQ(JPEG::zickzack()[63], 63);
    EXPECT_EQ(JPEG::standardLuma()[0], 16);
    EXPECT_EQ(JPEG::standardLuma()[2], 12); // natural index 8: second row, first column
    EXPECT_EQ(JPEG::standardChroma()[63], 99);
    // Quality 1 scales by 50, and 16 * 50 = 800 is capped at 255. At quality 100 the scale is 0
    // and the result is raised to 1, as a divisor of 0 is not allowed.
    EXPECT_EQ(JPEG::ijgTabelle(JPEG::standardLuma(), 1)[0], 255);
    EXPECT_EQ(JPEG::ijgTabelle(JPEG::standardLuma(), 100)[0], 1);
}

TEST(JPEGProfil, ChunksAnDerGrenze) {
    Testordner ordner;
    const QByteArray jfif = jpegMitQualitaet(80);
    // A segment's length field holds at most 65535. Less its own 2 bytes, the 12-byte identifier
    // and the 2 bytes for number and count, 65519 bytes of profile fit into one chunk. The sizes
    // lie at and just past that limit.
    for (const qsizetype groesse :
         {qsizetype(0), qsizetype(1), qsizetype(65519), qsizetype(65520), qsizetype(3 * 65519 + 7)}) {
        // The pattern repeats after 256 bytes, and 65519 is not a multiple of 256. Neighbouring
        // chunks thus start differently, and swapped chunks would be noticed.
        QByteArray profil(groesse, '\0');
        for (qsizetype i = 0; i < groesse; ++i)
            profil[i] = static_cast<char>(i * 31 + 7);
        // The file had a three-chunk profile already: only the new chunks remain.
        const QByteArray alt =
            iccSegment("alt-1", 1, 3) + iccSegment("alt-2", 2, 3) + iccSegment("alt-3", 3, 3);
        const Pfad datei = ordner.schreibe("p.jpg", mitSegmenten(jfif, alt));
        JPEG::setzeProfil(profil, datei);
        const QByteArray d = liesDatei(datei);
        const Iccs r = iccs(d);
        // Division rounded up: 0 bytes need no chunk, 65519 need one, 65520 need two, and 3 *
        // 65519 + 7 need four.
        EXPECT_EQ(r.anzahl, (groesse + 65518) / 65519) << groesse;
        EXPECT_EQ(r.profil, profil) << groesse;
        // An empty profile just removes the old chunks. No profile segment is left then, so its
        // place can't be checked.
        if (groesse > 0) {
            EXPECT_EQ(JPEG::iccProfilAusJPEG(d), profil) << groesse;
            EXPECT_EQ(r.marker[0], 0xE0);
            EXPECT_EQ(r.marker[1], 0xE2);
        }
        // The picture itself is untouched.
        EXPECT_TRUE(d.endsWith(jfif.mid(jfif.indexOf("\xFF\xDB"))));
    }
}

TEST(JPEGProfil, PlatzNachJfifOderSoi) {
    Testordner ordner;
    const QByteArray exif = segment(0xE1, QByteArray("Exif\0\0", 6) + "MM");
    // The JFIF segment is 18 bytes long and starts behind the two bytes of SOI. The next line
    // makes sure that the cut was right and a quantisation table follows.
    const QByteArray ohneApp0 = jpegMitQualitaet(80).remove(2, 18);
    ASSERT_EQ(static_cast<unsigned char>(ohneApp0[3]), 0xDB);
    const Pfad mitExif = ordner.schreibe("exif.jpg", soi() + exif + ohneApp0.mid(2));
    JPEG::setzeProfil("profil", mitExif);
    const Iccs r = iccs(liesDatei(mitExif));
    // Without a JFIF segment the profile goes directly behind SOI and in front of the EXIF
    // segment.
    ASSERT_GE(r.marker.size(), 2u);
    EXPECT_EQ(r.marker[0], 0xE2);
    EXPECT_EQ(r.marker[1], 0xE1);

    EXPECT_EQ(metadatenText([&] { JPEG::setzeProfil("p", ordner.schreibe("leer.jpg", soi() + sos())); }),
              "JPEG ohne Segmente");
    // More chunks than one byte can count are refused, the file left alone.
    const Pfad gross = ordner.schreibe("gross.jpg", jpegMitQualitaet(80));
    // The chunk count is a single byte, so 255 is the highest possible, and this profile would
    // need 256.
    EXPECT_EQ(metadatenText([&] { JPEG::setzeProfil(QByteArray(256 * 65519, 'x'), gross); }),
              QStringLiteral("ICC-Profil zu gross"));
    EXPECT_EQ(liesDatei(gross), jpegMitQualitaet(80));
}

TEST(JPEGGainMap, AnhaengenInBeidenByteFolgen) {
    Testordner ordner;
    const QByteArray icc = srgbProfil();
    // `gross` picks the byte order of the MPF index, high byte first when true. The grafting has
    // to write its numbers in the order the original uses.
    for (const bool gross : {false, true}) {
        const HdrJpeg hdr = hdrJpeg(gross, icc);
        const Pfad original = ordner.schreibe("hdr.jpg", hdr.daten);
        ASSERT_TRUE(JPEG::hatGainMap(original));
        EXPECT_EQ(JPEG::gainMap(original, JPEG::GainMapArt::iso)->daten, hdr.karte);
        EXPECT_EQ(JPEG::gainMap(original, JPEG::GainMapArt::iso)->breite, 8);
        EXPECT_FALSE(JPEG::gainMap(original, JPEG::GainMapArt::hdr));

        // The re-encoded base carries the ICC profile (as the encoder copies it) and EXIF of its own.
        const QByteArray exif = segment(0xE1, QByteArray("Exif\0\0basis", 11));
        // The new base has a size and quality of its own, so a result that carried over the
        // original's picture bytes would not pass for it.
        const QByteArray basisBytes =
            mitSegmenten(jpegMitQualitaet(60, true, false, 24, 16), iccSegment(icc) + exif);
        const Pfad basis = ordner.schreibe("basis.jpg", basisBytes);
        const Pfad nach = ordner / "zusammen.jpg";
        JPEG::haengeGainMapAn(original, basis, nach);
        const QByteArray d = liesDatei(nach);

        // The base's own APPn stay in front, then the ISO segment, then the MPF segment, then the picture.
        const qsizetype z = basisBytes.indexOf("\xFF\xDB");
        EXPECT_EQ(d.left(z), basisBytes.left(z));
        EXPECT_EQ(d.mid(z, hdr.isoPrimaer.size()), hdr.isoPrimaer);
        // The MPF header follows the marker, the length and the four identifier bytes, thus 8
        // bytes into the segment. Image offsets in the index count from this header and not from
        // the start of the file.
        const qsizetype mpf = z + hdr.isoPrimaer.size();
        EXPECT_EQ(d.mid(mpf + 4, 4), QByteArray("MPF\0", 4));
        const qsizetype kopf = mpf + 8;
        // Reads four bytes in the file's own order. For 00 00 01 2C with the high byte first the
        // shifts are 24, 16, 8 and 0, which gives 300.
        const auto lies32 = [&](qsizetype p) {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v |= std::uint32_t(static_cast<unsigned char>(d[p + i])) << (gross ? 24 - 8 * i : 8 * i);
            return v;
        };
        // The image list starts 50 bytes behind the header: 8 for the header itself, 2 for the
        // entry count, three entries of 12, and 4 for the link to the next directory. Each image
        // then takes 16 bytes, with its size at +4 and its offset at +8.
        const qsizetype eintraege = kopf + 50;
        const std::uint32_t primaerLaenge = lies32(eintraege + 4);
        // The map is the last thing in the file, so the primary image's size is the file size less
        // the map. It has to include the segments that were just inserted.
        EXPECT_EQ(primaerLaenge, static_cast<std::uint32_t>(d.size() - hdr.karte.size()));
        EXPECT_EQ(lies32(eintraege + 16 + 4), static_cast<std::uint32_t>(hdr.karte.size()));
        // The second image's offset counts from `kopf`, so it is added to `kopf` to get a position
        // in the file.
        const qsizetype karte = kopf + lies32(eintraege + 16 + 8);
        EXPECT_EQ(d.mid(karte, 2), QByteArray("\xFF\xD8", 2));
        EXPECT_EQ(d.mid(karte), hdr.karte);
        // The stated primary size must end exactly on an end marker, not somewhere inside the
        // picture or the map.
        EXPECT_EQ(d.mid(primaerLaenge - 2, 2), QByteArray("\xFF\xD9", 2));

        EXPECT_TRUE(JPEG::gainMapErhalten(original, nach));
        // A result without the original's ICC profile has not kept what the HDR photo needs.
        const Pfad ohneIcc = ordner.schreibe("basis-ohne.jpg", mitSegmenten(jpegMitQualitaet(60), exif));
        // Overwrites the result of the first grafting, which is why that one is checked before.
        JPEG::haengeGainMapAn(original, ohneIcc, nach);
        EXPECT_FALSE(JPEG::gainMapErhalten(original, nach));
    }
    // An HDR photo without an embedded ICC profile fails the check even with its gain map kept.
    const Pfad ohneProfil = ordner.schreibe("ohne.jpg", hdrJpeg(true, {}).daten);
    const Pfad basis = ordner.schreibe("b.jpg", jpegMitQualitaet(60));
    JPEG::haengeGainMapAn(ohneProfil, basis, ordner / "z.jpg");
    EXPECT_FALSE(JPEG::gainMapErhalten(ohneProfil, ordner / "z.jpg"));
    EXPECT_FALSE(JPEG::hatGainMap(basis));
    EXPECT_FALSE(JPEG::gainMapErhalten(ordner / "fehlt.jpg", basis));
}

TEST(JPEGGainMap, KaputteIndizesWerdenAbgelehnt) {
    Testordner ordner;
    const Pfad basis = ordner.schreibe("basis.jpg", jpegMitQualitaet(60));
    const HdrJpeg hdr = hdrJpeg(true);
    // The search finds the identifier, which stands behind the marker and the length, so the
    // segment begins four bytes earlier.
    const qsizetype mpf = hdr.daten.indexOf(QByteArray("MPF\0", 4)) - 4;
    const qsizetype kopf = mpf + 8;
    // Replaces as many bytes as it is given, so all later positions stay valid and just the chosen
    // field is wrong.
    const auto veraendert = [&](qsizetype stelle, const QByteArray& neu) {
        QByteArray d = hdr.daten;
        d.replace(stelle, neu.size(), neu);
        return d;
    };
    struct Fall {
        const char* name;
        QByteArray original;
        QByteArray basis;
    };
    const QByteArray basisBytes = jpegMitQualitaet(60);
    // Offsets from `kopf`: +4 points to the directory, +8 holds its entry count, and +34 is the
    // third entry (8 + 2 + 2 * 12), which leads to the image list. Its count is in bytes, so 0x10
    // leaves room for one image of 16 bytes and none for the map. The list itself starts at +50,
    // and +66 is the map's entry.
    const Fall faelle[] = {
        {"ein Bild", veraendert(kopf + 8 + 2 + 24 + 4, QByteArray("\0\0\0\x10", 4)), basisBytes},
        {"Grösse 0", veraendert(kopf + 50 + 16 + 4, QByteArray("\0\0\0\0", 4)), basisBytes},
        {"Bild hinter dem Ende", veraendert(kopf + 50 + 16 + 8, QByteArray("\xFF\xFF\xFF\xF0", 4)),
         basisBytes},
        {"Grösse über 4 GiB-Grenze", veraendert(kopf + 50 + 16 + 4, QByteArray("\xFF\xFF\xFF\xFF", 4)),
         basisBytes},
        {"IFD weit draussen", veraendert(kopf + 4, QByteArray("\xFF\xFF\xFF\xF8", 4)), basisBytes},
        {"Eintragsliste draussen", veraendert(kopf + 8 + 2 + 24 + 8, QByteArray("\xFF\xFF\xFF\xF0", 4)),
         basisBytes},
        {"keine Einträge", veraendert(kopf + 8, QByteArray("\0\0", 2)), basisBytes},
        {"kein B002", veraendert(kopf + 8 + 2 + 24, QByteArray("\xB0\x09", 2)), basisBytes},
        {"kein MPF", veraendert(mpf + 4, "XPF"), basisBytes},
        {"Basis nur APPn", hdr.daten, soi() + segment(0xE0, "JFIF") + segment(0xE1, "Exif")},
        {"Original ohne Segmente", soi() + sos(), basisBytes},
    };
    for (const Fall& f : faelle) {
        const Pfad o = ordner.schreibe("o.jpg", f.original);
        const Pfad b = ordner.schreibe("b.jpg", f.basis);
        EXPECT_EQ(metadatenText([&] { JPEG::haengeGainMapAn(o, b, ordner / "n.jpg"); }),
                  QString::fromUtf8("Gain Map nicht anhängbar"))
            << f.name;
    }
    // A file that can't be opened gives a system error, unlike one that opens but has a damaged
    // index.
    EXPECT_THROW(JPEG::haengeGainMapAn(ordner / "fehlt.jpg", basis, ordner / "n.jpg"), std::system_error);
}

// Every prefix and many corrupted copies of the HDR photo: each reader answers or refuses, never reads
// outside the bytes (this test runs under AddressSanitizer too).
TEST(JPEGGainMap, AbgeschnitteneUndVerdorbeneDateien) {
    Testordner ordner;
    const Pfad basis = ordner.schreibe("basis.jpg", jpegMitQualitaet(60));
    const QByteArray ganz = hdrJpeg(false, srgbProfil()).daten;
    const auto pruefe = [&](const QByteArray& d) {
        // Detached copies, so a read past the end lands outside the heap block.
        const QByteArray genau(d.constData(), d.size());
        // The answers of these readers don't matter here. What counts is that they return at all,
        // without leaving the buffer.
        JPEG::segmente(genau);
        JPEG::schaetzeQualitaet(genau);
        JPEG::iccProfilAusJPEG(genau);
        const Pfad o = ordner.schreibe("o.jpg", genau);
        JPEG::hatGainMap(o);
        // Refusing with a metadata error is fine, and so is succeeding, as some changes do no
        // harm. An exception of another type leaves the lambda and fails the test.
        try {
            JPEG::haengeGainMapAn(o, basis, ordner / "n.jpg");
        } catch (const ZorvikFehler& f) {
            EXPECT_TRUE(f.ist<ZorvikFehler::Metadaten>());
        }
    };
    // Includes the full length, so the undamaged file goes through the same path as its prefixes.
    for (qsizetype n = 0; n <= ganz.size(); ++n)
        pruefe(ganz.left(n));
    // The fixed seed makes each run try the same damaged files, so a failure can be repeated.
    std::mt19937 zufall(12);
    // Changes stay in front of the first quantisation table, where the profile and the MPF index
    // lie. Hits in the image data would hardly touch the code that reads lengths and offsets.
    const qsizetype kopfBereich = ganz.indexOf(QByteArray("\xFF\xDB", 2));
    for (int i = 0; i < 3000; ++i) {
        QByteArray d = ganz;
        for (int k = 0; k < 3; ++k)
            d[static_cast<qsizetype>(zufall() % static_cast<unsigned>(kopfBereich))] =
                static_cast<char>(zufall());
        pruefe(d);
    }
}

TEST(JPEGGainMap, VeralteteSegmenteEntfernen) {
    Testordner ordner;
    const HdrJpeg hdr = hdrJpeg(true, srgbProfil());
    // What the encoder makes of an HDR photo: its APPn copied, the gain-map image itself gone.
    const Pfad kopie = ordner.schreibe("cjpegli.jpg", hdr.daten.left(hdr.daten.size() - hdr.karte.size()));
    // Such leftovers would point to an image that no longer exists, so both the index and the ISO
    // segment have to go. The ICC profile shares their marker type and must stay, which is why
    // removal by marker alone would be wrong.
    JPEG::entferneGainMapSegmente(kopie);
    const QByteArray d = liesDatei(kopie);
    EXPECT_EQ(d.indexOf("MPF"), -1);
    EXPECT_EQ(d.indexOf("urn:iso:std:iso:ts:21496:-1"), -1);
    EXPECT_EQ(JPEG::iccProfilAusJPEG(d), srgbProfil());
    const QByteArray primaer = hdr.daten.left(hdr.daten.size() - hdr.karte.size());
    // From the first quantisation table on, the bytes are compared one by one to show that the
    // removal ends before the picture.
    EXPECT_EQ(d.mid(d.indexOf("\xFF\xDB")), primaer.mid(primaer.indexOf("\xFF\xDB")));
}

// The one walk every reader and writer uses, as the standard reads a JPEG: fill bytes before any marker,
// markers without a length, stray bytes as decoders step over them, and whatever follows the image.
TEST(JPEGGang, WieDerStandardLiest) {
    // One byte for precision and number plus 64 values, so the segment holds exactly one table of
    // 8-bit values.
    const QByteArray dqtSeg = segment(0xDB, QByteArray(65, '\x01'));
    const QByteArray app0 = segment(0xE0, "JFIF");
    const QByteArray fuell(64, '\xFF');
    // A scan with a stuffed 0xFF 0x00 and a restart marker in its data, then a second scan, then EOI.
    const QByteArray scans = segment(0xDA, QByteArray(10, '\0')) +
                             QByteArray("\x12\xFF\x00\x34\xFF\xD0\x56", 7) + fuell +
                             segment(0xC4, QByteArray(20, '\x02')) + segment(0xDA, QByteArray(10, '\0')) +
                             QByteArray("\x78\xFF\xD9", 3);
    // With `ende` false no scans are appended, and the walk must stop at the faulty segment after
    // reporting those in front of it.
    struct Fall {
        const char* name;
        QByteArray kopf; // everything in front of the first scan
        std::vector<int> marker;
        QByteArray danach = {}; // behind the image
        bool ende = true;
    };
    const Fall faelle[] = {
        {"schlicht", soi() + app0 + dqtSeg, {0xE0, 0xDB}},
        {"Füllbytes vor DQT", soi() + app0 + fuell + dqtSeg, {0xE0, 0xDB}},
        {"Füllbytes vor SOS", soi() + app0 + dqtSeg + fuell, {0xE0, 0xDB}},
        {"Füllbytes vor dem ersten Segment", soi() + fuell + app0 + dqtSeg, {0xE0, 0xDB}},
        {"RST und TEM ohne Länge",
         soi() + QByteArray("\xFF\xD3\xFF\xFF\x01", 5) + dqtSeg,
         {0xD3, 0x01, 0xDB}},
        {"Streubytes zwischen Segmenten",
         soi() + app0 + QByteArray("\x00\x17\xFF\x00", 4) + dqtSeg,
         {0xE0, 0xDB}},
        {"Daten hinter dem Bild", soi() + app0 + dqtSeg, {0xE0, 0xDB}, QByteArray(4096, '\x5A') + soi()},
        {"Länge unter 2", soi() + app0 + QByteArray("\xFF\xDB\x00\x01", 4) + dqtSeg, {0xE0}, {}, false},
        {"Segment über das Ende", soi() + app0 + QByteArray("\xFF\xDB\x7F\xFF", 4), {0xE0}, {}, false},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const QByteArray d = f.kopf + (f.ende ? scans : QByteArray()) + f.danach;
        const JPEG::Gang g = JPEG::gang(d);
        std::vector<int> marker;
        for (const auto& s : g.segmente) {
            // Each segment starts at the 0xFF directly in front of its marker byte; fill bytes
            // before that are not part of it.
            EXPECT_EQ(uchar(d[qsizetype(s.anfang)]), 0xFF);
            marker.push_back(JPEG::marker(d, s));
        }
        EXPECT_EQ(marker, f.marker);
        EXPECT_EQ(g.scan.has_value(), f.ende);
        if (!f.ende) {
            EXPECT_FALSE(JPEG::bildEnde(d));
            continue;
        }
        // In the case with fill bytes before SOS, `kopf` ends with 64 of them, so the position
        // must lie behind them, on the scan's own marker.
        EXPECT_EQ(*g.scan, std::int64_t(f.kopf.size()));
        // The end lies just behind the end marker of the last scan. Bytes that follow the image
        // don't move it, even when they contain another SOI.
        EXPECT_EQ(JPEG::bildEnde(d), std::int64_t(f.kopf.size() + scans.size()));
        // The tables behind fill bytes are read, and the picture's bytes do not depend on them.
        EXPECT_EQ(JPEG::quantisierungstabellen(d).size(), 1u);
        // The case has a spare 0xFF in front of the 0x01 marker. It is dropped, so four of the
        // five bytes remain.
        const QByteArray ohneLaenge =
            f.marker.front() == 0xD3 ? QByteArray("\xFF\xD3\xFF\x01", 4) : QByteArray();
        // SOI, APPn segments, fill bytes and stray bytes in front of the scans are left out. The
        // scans are taken over as they stand, with the fill bytes inside them, and so is what
        // comes behind the image.
        EXPECT_EQ(JPEG::bilddaten(d), ohneLaenge + dqtSeg + scans + f.danach);
    }
    // A cut-off scan and a second SOI have no end.
    EXPECT_FALSE(JPEG::bildEnde(soi() + dqtSeg + scans.left(scans.size() - 2)));
    EXPECT_FALSE(JPEG::bildEnde(soi() + soi() + dqtSeg + scans));
}
