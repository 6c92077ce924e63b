/*
 * Builds test images, as bytes or as files. JPEG streams come from libjpeg, and an HDR JPEG gets
 * an index written field by field, whose sizes and offsets are patched in once the primary is
 * complete. A HEIC is written by libheif, read back and retyped in place without changing its
 * length. External programs run through fuehreAus, which sends vips calls through a detour that
 * lets heif-enc encode HEIC and AVIF targets. Failures surface as gtest expectations, so these
 * functions belong inside a running test.
 */
#include "Bildfixtures.hpp"

#include "Testordner.hpp"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <lcms2.h>
#include <vector>

namespace zorvik::test {

namespace {
void be16(QByteArray& d, int v) {
    d.append(static_cast<char>((v >> 8) & 0xFF)).append(static_cast<char>(v & 0xFF));
}
// With `gross` the shifts run 24, 16, 8, 0, otherwise 0, 8, 16, 24: 0x2A becomes 00 00 00 2A or 2A
// 00 00 00.
void zahl32(QByteArray& d, std::uint32_t v, bool gross) {
    for (int i = 0; i < 4; ++i)
        d.append(static_cast<char>((v >> (gross ? 24 - 8 * i : 8 * i)) & 0xFF));
}
void zahl16(QByteArray& d, int v, bool gross) {
    if (gross)
        be16(d, v);
    else
        d.append(static_cast<char>(v & 0xFF)).append(static_cast<char>((v >> 8) & 0xFF));
}
// Overwrites four bytes that must already exist at `p`. The length stays the same, so offsets
// computed earlier remain valid.
void setze32(QByteArray& d, qsizetype p, std::uint32_t v, bool gross) {
    QByteArray b;
    zahl32(b, v, gross);
    d.replace(p, 4, b);
}
} // namespace

QByteArray jpegMitQualitaet(int qualitaet, bool grundlinie, bool grau, int breite, int hoehe) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr fehler{};
    cinfo.err = jpeg_std_error(&fehler);
    jpeg_create_compress(&cinfo);
    // A null buffer of size 0 makes libjpeg allocate and grow the memory itself; it then belongs
    // to the caller.
    unsigned char* puffer = nullptr;
    unsigned long groesse = 0;
    jpeg_mem_dest(&cinfo, &puffer, &groesse);
    cinfo.image_width = static_cast<JDIMENSION>(breite);
    cinfo.image_height = static_cast<JDIMENSION>(hoehe);
    cinfo.input_components = grau ? 1 : 3;
    cinfo.in_color_space = grau ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. They also load tables
    // of their own, so the quality has to follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, qualitaet, grundlinie ? TRUE : FALSE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> zeile(static_cast<std::size_t>(breite * cinfo.input_components));
    while (cinfo.next_scanline < cinfo.image_height) {
        // Sample i of row y is (7i + 13y) mod 256: i = 40 in row 2 gives 306, stored as 50.
        for (std::size_t i = 0; i < zeile.size(); ++i)
            zeile[i] = static_cast<unsigned char>((i * 7 + cinfo.next_scanline * 13) & 0xFF);
        JSAMPROW z = zeile.data();
        jpeg_write_scanlines(&cinfo, &z, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray aus(reinterpret_cast<const char*>(puffer), static_cast<qsizetype>(groesse));
    // jpeg_destroy_compress leaves the output buffer alone, and `aus` holds its own copy by now.
    std::free(puffer);
    return aus;
}

// The length field counts its own two bytes: a payload of 32 bytes is announced as 34. Sixteen
// bits therefore leave room for 65533 bytes of payload.
QByteArray segment(int marker, const QByteArray& nutzlast) {
    QByteArray s;
    s.append('\xFF').append(static_cast<char>(marker));
    be16(s, static_cast<int>(nutzlast.size() + 2));
    s.append(nutzlast);
    return s;
}

// Position 2 lies right behind the SOI. An APP0's length is counted from byte 4, so a usual JFIF
// header of length 16 puts the insertion point at 20.
QByteArray mitSegmenten(const QByteArray& jpeg, const QByteArray& segmente, bool nachApp0) {
    qsizetype stelle = 2;
    if (nachApp0 && static_cast<unsigned char>(jpeg[3]) == 0xE0)
        stelle = 4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
    QByteArray aus = jpeg;
    aus.insert(stelle, segmente);
    return aus;
}

QByteArray iccSegment(const QByteArray& profil, int nummer, int anzahl) {
    // The 12 bytes include the terminating zero. With the two counters behind it, 14 bytes of the
    // payload are taken before the profile starts.
    QByteArray n("ICC_PROFILE\0", 12);
    n.append(static_cast<char>(nummer)).append(static_cast<char>(anzahl)).append(profil);
    return segment(0xE2, n);
}

HdrJpeg hdrJpeg(bool gross, const QByteArray& icc) {
    // For grey and RGB input libjpeg writes a JFIF APP0 by default, which the overload below needs
    // in order to find its insertion point.
    return hdrJpeg(jpegMitQualitaet(92, true, false, 24, 16), gross, icc);
}

// The index is inserted with zeros in place of sizes and offset and patched afterwards, because
// the primary's size includes the index itself. Inserting anything else into `primaer` after the
// patches would make them wrong.
HdrJpeg hdrJpeg(QByteArray primaer, bool gross, const QByteArray& icc) {
    HdrJpeg h;
    QByteArray isoNutz("urn:iso:std:iso:ts:21496:-1\0", 28);
    h.isoPrimaer = segment(0xE2, isoNutz + QByteArray("\0\0\0\0", 4));
    h.karte = mitSegmenten(jpegMitQualitaet(80, true, true, 8, 8),
                           segment(0xE2, isoNutz + QByteArray("karten-metadaten")), false);

    // MPF payload: "MPF\0", TIFF header, IFD with version, count and entry array, then two entries.
    QByteArray mpf("MPF\0", 4);
    // Offsets inside the index count from the byte-order mark, not from the "MPF" signature or the
    // start of the file.
    const qsizetype kopf = mpf.size();
    mpf.append(gross ? "MM" : "II");
    zahl16(mpf, 0x2A, gross);
    zahl32(mpf, 8, gross);
    zahl16(mpf, 3, gross);
    zahl16(mpf, 0xB000, gross), zahl16(mpf, 7, gross), zahl32(mpf, 4, gross), mpf.append("0100");
    zahl16(mpf, 0xB001, gross), zahl16(mpf, 4, gross), zahl32(mpf, 1, gross), zahl32(mpf, 2, gross);
    // Two entries of 16 bytes make 32. They start at 50: 8 bytes of header, 2 of entry count,
    // three directory entries of 12 and 4 for the next-directory offset.
    zahl16(mpf, 0xB002, gross), zahl16(mpf, 7, gross), zahl32(mpf, 32, gross), zahl32(mpf, 50, gross);
    zahl32(mpf, 0, gross);
    const qsizetype eintraege = mpf.size();
    mpf.append(QByteArray(32, '\0'));
    setze32(mpf, eintraege, 0x20030000, gross);
    QByteArray app2;
    if (!icc.isEmpty())
        app2.append(iccSegment(icc));
    app2.append(h.isoPrimaer);
    // Remembered relative to `app2`, since the absolute position depends on where the primary's
    // APP0 ends.
    const qsizetype mpfSegmentStelle = app2.size();
    app2.append(segment(0xE2, mpf));
    const qsizetype app0Ende =
        4 + ((static_cast<unsigned char>(primaer[4]) << 8) | static_cast<unsigned char>(primaer[5]));
    primaer.insert(app0Ende, app2);
    // The 4 skips marker and length. With an APP0 ending at 20 and a 10-byte `icc`, the ICC
    // segment takes 28 bytes and the ISO segment 36, so the header lies at 20 + 64 + 4 + 4 = 92.
    const qsizetype kopfImFile = app0Ende + mpfSegmentStelle + 4 + kopf;
    const qsizetype eintraegeImFile = app0Ende + mpfSegmentStelle + 4 + eintraege;
    // The first entry's offset field stays zero, because the primary starts the file.
    setze32(primaer, eintraegeImFile + 4, static_cast<std::uint32_t>(primaer.size()), gross);
    setze32(primaer, eintraegeImFile + 16 + 4, static_cast<std::uint32_t>(h.karte.size()), gross);
    // The gain map starts where the primary ends, counted from the index's header: with the header
    // at 92, that is the primary's size minus 92.
    setze32(primaer, eintraegeImFile + 16 + 8, static_cast<std::uint32_t>(primaer.size() - kopfImFile),
            gross);
    h.daten = primaer + h.karte;
    return h;
}

namespace {
// The caller releases the image. Different `saat` values shift the pattern, so primary and gain
// map differ in content.
heif_image* heifBild(int breite, int hoehe, bool grau, int saat) {
    heif_image* bild = nullptr;
    EXPECT_EQ(heif_image_create(breite, hoehe, grau ? heif_colorspace_monochrome : heif_colorspace_RGB,
                                grau ? heif_chroma_monochrome : heif_chroma_interleaved_RGB, &bild)
                  .code,
              heif_error_Ok);
    const heif_channel kanal = grau ? heif_channel_Y : heif_channel_interleaved;
    heif_image_add_plane(bild, kanal, breite, hoehe, 8);
    int schritt = 0;
    std::uint8_t* p = heif_image_get_plane(bild, kanal, &schritt);
    const int komponenten = grau ? 1 : 3;
    // Rows are addressed through `schritt`, since libheif may pad a row beyond its pixels.
    for (int y = 0; y < hoehe; ++y)
        for (int x = 0; x < breite * komponenten; ++x)
            p[y * schritt + x] = static_cast<std::uint8_t>((x * 5 + y * 3 + saat) & 0xFF);
    return bild;
}
} // namespace

void heicMitGainMap(const Pfad& ziel, const QByteArray& icc, int breite, int hoehe, int kBreite, int kHoehe) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* kodierer = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &kodierer).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(kodierer, 80);

    heif_image* primaer = heifBild(breite, hoehe, false, 0);
    heif_image_set_raw_color_profile(primaer, "prof", icc.constData(), static_cast<size_t>(icc.size()));
    heif_image_handle* primaerHandle = nullptr;
    ASSERT_EQ(heif_context_encode_image(ctx, primaer, kodierer, nullptr, &primaerHandle).code, heif_error_Ok);

    // The text makes the box findable, and its 64 bytes reserve the room that the auxC content
    // needs later. It is no valid profile, and it is gone from the finished file.
    const QByteArray platzhalter = QByteArray("ZORVIK-PLATZHALTER-FUER-AUXC").leftJustified(64, '-');
    heif_image* karte = heifBild(kBreite, kHoehe, true, 17);
    heif_image_set_raw_color_profile(karte, "prof", platzhalter.constData(),
                                     static_cast<size_t>(platzhalter.size()));
    heif_image_handle* karteHandle = nullptr;
    ASSERT_EQ(heif_context_encode_image(ctx, karte, kodierer, nullptr, &karteHandle).code, heif_error_Ok);
    ASSERT_EQ(heif_context_assign_thumbnail(ctx, primaerHandle, karteHandle).code, heif_error_Ok);
    heif_context_set_primary_image(ctx, primaerHandle);
    ASSERT_EQ(heif_context_write_to_file(ctx, ziel.c_str()).code, heif_error_Ok);
    heif_image_handle_release(karteHandle);
    heif_image_handle_release(primaerHandle);
    heif_image_release(karte);
    heif_image_release(primaer);
    heif_encoder_release(kodierer);
    heif_context_free(ctx);

    QByteArray d = liesDatei(ziel);
    // The thumbnail reference becomes an auxiliary one (same size)…
    const qsizetype thmb = d.indexOf("thmb");
    // Exactly one hit is required; a second one could be chance bytes in the image data, and
    // patching the wrong place would damage the file.
    ASSERT_GT(thmb, 0);
    ASSERT_EQ(d.indexOf("thmb", thmb + 1), -1);
    d.replace(thmb, 4, "auxl");
    // libheif 1.15 writes this reference from the master to the thumbnail; an auxiliary image refers to
    // its master, so the gain map is "from" and the primary item (pitm) "to", whatever order was written.
    const qsizetype pitm = d.indexOf("pitm");
    ASSERT_GT(pitm, 0);
    // Four bytes of type and four of version and flags precede the two-byte item number.
    const QByteArray primaerId = d.mid(pitm + 8, 2);
    // Behind the type follow the "from" item, the count and the "to" item, two bytes each. Both
    // numbers are copied before the replacements below overwrite them.
    const QByteArray a = d.mid(thmb + 4, 2), b = d.mid(thmb + 8, 2);
    ASSERT_EQ(d.mid(thmb + 6, 2), QByteArray("\0\x01", 2));
    ASSERT_TRUE(a == primaerId || b == primaerId);
    d.replace(thmb + 4, 2, a == primaerId ? b : a);
    d.replace(thmb + 8, 2, primaerId);
    // …and the placeholder colour box an auxC box naming the gain-map type, padded with a zero subtype.
    const qsizetype marke = d.indexOf(platzhalter);
    ASSERT_GT(marke, 12);
    // Size, "colr" and "prof" take four bytes each in front of the placeholder.
    const qsizetype box = marke - 12;
    ASSERT_EQ(d.mid(box + 4, 8), QByteArray("colrprof"));
    const qsizetype ende =
        box + ((static_cast<unsigned char>(d[box]) << 24) | (static_cast<unsigned char>(d[box + 1]) << 16) |
               (static_cast<unsigned char>(d[box + 2]) << 8) | static_cast<unsigned char>(d[box + 3]));
    QByteArray auxC("auxC\0\0\0\0urn:com:apple:photo:2020:aux:hdrgainmap\0", 48);
    // The new content fills the old box exactly, so the sizes of the enclosing boxes and the
    // offsets to the image data still hold. For a box of 76 bytes, 72 follow the size field: 48 of
    // content and 24 zeros.
    auxC = auxC.leftJustified(ende - box - 4, '\0');
    d.replace(box + 4, auxC.size(), auxC);
    std::ofstream aus(ziel, std::ios::binary | std::ios::trunc);
    aus.write(d.constData(), d.size());
}

namespace {

// The profile's bytes; closes it.
QByteArray profilBytes(cmsHPROFILE p) {
    // The first call, without a buffer, asks for the size alone; the second one fills the array.
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    QByteArray d(static_cast<qsizetype>(n), '\0');
    cmsSaveProfileToMem(p, d.data(), &n);
    cmsCloseProfile(p);
    return d;
}

} // namespace

// lcms stamps the creation time into the header: each profile is made once, its bytes stay for the run.
QByteArray srgbProfil() {
    static const QByteArray profil = profilBytes(cmsCreate_sRGBProfile());
    return profil;
}

QByteArray p3Profil() {
    static const QByteArray profil = [] {
        const cmsCIExyYTRIPLE primaer{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
        const cmsCIExyY weiss{0.3127, 0.3290, 1.0};
        // Type 4 is a power curve above the last value and a straight line below it. At 0.04045
        // both parts give about 0.00313, so they meet without a step.
        const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        cmsToneCurve* k = cmsBuildParametricToneCurve(nullptr, 4, p);
        // The three channels share one curve, hence the single free once the profile has been
        // created.
        cmsToneCurve* kurven[3] = {k, k, k};
        cmsHPROFILE profil = cmsCreateRGBProfile(&weiss, &primaer, kurven);
        cmsFreeToneCurve(k);
        return profilBytes(profil);
    }();
    return profil;
}

namespace {

QByteArray fuehreAusSo(const QString& programm, const QStringList& argumente);

// libvips' own HEIF saver hands libheif a writer result without a text, which the libheif we build on
// refuses. A vips call that would write a HEIC or AVIF writes a PNG instead, and heif-enc (from libheif's
// own tools) encodes it with the quality, codec and losslessness the vips options asked for.
QByteArray vipsMitHeif(const QStringList& argumente) {
    // Group 1 is the path and group 4 the text in the brackets: "a.heic[Q=90]" gives "a.heic" and
    // "Q=90".
    static const QRegularExpression heifZiel(QStringLiteral(R"(^(.*\.(heic|heif|avif))(\[(.*)\])?$)"),
                                             QRegularExpression::CaseInsensitiveOption);
    QStringList neu = argumente;
    QString ziel, zwischen;
    QStringList optionen;
    for (QString& a : neu) {
        // A HEIC or AVIF that already exists counts as an input and is passed on unchanged. The
        // first one that does not exist is the target.
        const auto treffer = heifZiel.match(a);
        if (!treffer.hasMatch() || QFile::exists(treffer.captured(1)))
            continue;
        ziel = treffer.captured(1);
        zwischen = ziel + QStringLiteral(".zwischen.png");
        optionen = treffer.captured(4).split(u',', Qt::SkipEmptyParts);
        a = zwischen;
        break;
    }
    if (ziel.isEmpty())
        return fuehreAusSo(QStringLiteral("vips"), argumente);
    const QByteArray aus = fuehreAusSo(QStringLiteral("vips"), neu);
    // The quality must stay in second place, because the loop below overwrites enc[1].
    QStringList enc{QStringLiteral("-q"), QStringLiteral("50")};
    if (ziel.endsWith(QLatin1String(".avif"), Qt::CaseInsensitive))
        enc << QStringLiteral("-A");
    for (const QString& o : optionen) {
        // A bare "lossless" has an empty value and so switches losslessness on, while
        // "lossless=false" does not.
        const QString wort = o.section(u'=', 0, 0).trimmed().toLower();
        const QString wert = o.section(u'=', 1).trimmed().toLower();
        if (wort == QLatin1String("q"))
            enc[1] = wert;
        else if (wort == QLatin1String("lossless") && wert != QLatin1String("false"))
            enc << QStringLiteral("-L");
        else if (wort == QLatin1String("compression") && wert == QLatin1String("av1"))
            enc << QStringLiteral("-A");
    }
    enc << QStringLiteral("--no-thumb-alpha") << zwischen << QStringLiteral("-o") << ziel;
    fuehreAusSo(QStringLiteral("heif-enc"), enc);
    QFile::remove(zwischen);
    // Callers get what vips printed; the output of heif-enc is dropped.
    return aus;
}

QByteArray fuehreAusSo(const QString& programm, const QStringList& argumente) {
    QProcess p;
    p.start(programm, argumente);
    // The limit is two minutes. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value.
    EXPECT_TRUE(p.waitForFinished(120000)) << programm.toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << programm.toStdString() << " " << argumente.join(' ').toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

} // namespace

QByteArray fuehreAus(const QString& programm, const QStringList& argumente) {
    if (programm == QLatin1String("vips"))
        return vipsMitHeif(argumente);
    return fuehreAusSo(programm, argumente);
}

QString ortsangaben(const Pfad& datei) {
    const QString aus = QString::fromUtf8(fuehreAus(
        QStringLiteral("exiftool"), {"-ee", "-n", "-a", "-G1", "-s", "-gps:all", "-xmp:all", "-location:all",
                                     "-UserData:all", QString::fromStdString(datei.string())}));
    // The request also returns XMP and user data without a position, so the lines are filtered by
    // tag name.
    QStringList zeilen;
    for (const QString& z : aus.split(u'\n'))
        if (z.contains(QLatin1String("GPSLatitude")) || z.contains(QLatin1String("GPSLongitude")) ||
            z.contains(QLatin1String("GPSCoordinates")) || z.contains(QLatin1String("LocationInformation")))
            zeilen << z.simplified();
    return zeilen.join(u'\n');
}

void vipsBild(const Pfad& ziel, int breite, int hoehe, const QString& optionen) {
    // A colourful gradient: x and y ramps and their sum as three bands.
    const QString z = QString::fromStdString(ziel.string());
    // Both intermediates carry the target's full name, so calls for different targets in one
    // folder do not collide.
    const QString a =
        QString::fromStdString((ziel.parent_path() / (ziel.filename().string() + ".x.v")).string());
    const QString b =
        QString::fromStdString((ziel.parent_path() / (ziel.filename().string() + ".y.v")).string());
    fuehreAus("vips", {"xyz", a, QString::number(breite), QString::number(hoehe)});
    fuehreAus("vips", {"bandjoin_const", a, b, "128"});
    // At x = 100, y = 100 the bands become 110, 90 and 0; values above 255 are clipped.
    fuehreAus("vips", {"linear", b, a, "1 0.7 0", "10 20 0", "--uchar"});
    // Format and options take effect in this last call, which is also the one that gets rerouted
    // for a HEIC or AVIF target.
    fuehreAus("vips", {"copy", a, z + optionen});
    std::filesystem::remove(a.toStdString());
    std::filesystem::remove(b.toStdString());
}

} // namespace zorvik::test
