#include "Bildfixtures.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <lcms2.h>
#include <vector>

namespace zorvik::test {

namespace {
void be16(QByteArray& d, int v) { d.append(static_cast<char>((v >> 8) & 0xFF)).append(static_cast<char>(v & 0xFF)); }
void zahl32(QByteArray& d, std::uint32_t v, bool gross)
{
    for (int i = 0; i < 4; ++i)
        d.append(static_cast<char>((v >> (gross ? 24 - 8 * i : 8 * i)) & 0xFF));
}
void zahl16(QByteArray& d, int v, bool gross)
{
    if (gross)
        be16(d, v);
    else
        d.append(static_cast<char>(v & 0xFF)).append(static_cast<char>((v >> 8) & 0xFF));
}
void setze32(QByteArray& d, qsizetype p, std::uint32_t v, bool gross)
{
    QByteArray b;
    zahl32(b, v, gross);
    d.replace(p, 4, b);
}
} // namespace

QByteArray jpegMitQualitaet(int qualitaet, bool grundlinie, bool grau, int breite, int hoehe)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr fehler{};
    cinfo.err = jpeg_std_error(&fehler);
    jpeg_create_compress(&cinfo);
    unsigned char* puffer = nullptr;
    unsigned long groesse = 0;
    jpeg_mem_dest(&cinfo, &puffer, &groesse);
    cinfo.image_width = static_cast<JDIMENSION>(breite);
    cinfo.image_height = static_cast<JDIMENSION>(hoehe);
    cinfo.input_components = grau ? 1 : 3;
    cinfo.in_color_space = grau ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, qualitaet, grundlinie ? TRUE : FALSE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> zeile(static_cast<std::size_t>(breite * cinfo.input_components));
    while (cinfo.next_scanline < cinfo.image_height) {
        for (std::size_t i = 0; i < zeile.size(); ++i)
            zeile[i] = static_cast<unsigned char>((i * 7 + cinfo.next_scanline * 13) & 0xFF);
        JSAMPROW z = zeile.data();
        jpeg_write_scanlines(&cinfo, &z, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray aus(reinterpret_cast<const char*>(puffer), static_cast<qsizetype>(groesse));
    std::free(puffer);
    return aus;
}

QByteArray segment(int marker, const QByteArray& nutzlast)
{
    QByteArray s;
    s.append('\xFF').append(static_cast<char>(marker));
    be16(s, static_cast<int>(nutzlast.size() + 2));
    s.append(nutzlast);
    return s;
}

QByteArray mitSegmenten(const QByteArray& jpeg, const QByteArray& segmente, bool nachApp0)
{
    qsizetype stelle = 2;
    if (nachApp0 && static_cast<unsigned char>(jpeg[3]) == 0xE0)
        stelle = 4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
    QByteArray aus = jpeg;
    aus.insert(stelle, segmente);
    return aus;
}

QByteArray iccSegment(const QByteArray& profil, int nummer, int anzahl)
{
    QByteArray n("ICC_PROFILE\0", 12);
    n.append(static_cast<char>(nummer)).append(static_cast<char>(anzahl)).append(profil);
    return segment(0xE2, n);
}

HdrJpeg hdrJpeg(bool gross, const QByteArray& icc)
{
    HdrJpeg h;
    QByteArray isoNutz("urn:iso:std:iso:ts:21496:-1\0", 28);
    h.isoPrimaer = segment(0xE2, isoNutz + QByteArray("\0\0\0\0", 4));
    h.karte = mitSegmenten(jpegMitQualitaet(80, true, true, 8, 8),
                           segment(0xE2, isoNutz + QByteArray("karten-metadaten")), false);

    // MPF payload: "MPF\0", TIFF header, IFD with version, count and entry array, then two entries.
    QByteArray mpf("MPF\0", 4);
    const qsizetype kopf = mpf.size();
    mpf.append(gross ? "MM" : "II");
    zahl16(mpf, 0x2A, gross);
    zahl32(mpf, 8, gross);
    zahl16(mpf, 3, gross);
    zahl16(mpf, 0xB000, gross), zahl16(mpf, 7, gross), zahl32(mpf, 4, gross), mpf.append("0100");
    zahl16(mpf, 0xB001, gross), zahl16(mpf, 4, gross), zahl32(mpf, 1, gross), zahl32(mpf, 2, gross);
    zahl16(mpf, 0xB002, gross), zahl16(mpf, 7, gross), zahl32(mpf, 32, gross), zahl32(mpf, 50, gross);
    zahl32(mpf, 0, gross);
    const qsizetype eintraege = mpf.size();
    mpf.append(QByteArray(32, '\0'));
    setze32(mpf, eintraege, 0x20030000, gross);
    QByteArray app2;
    if (!icc.isEmpty())
        app2.append(iccSegment(icc));
    app2.append(h.isoPrimaer);
    const qsizetype mpfSegmentStelle = app2.size();
    app2.append(segment(0xE2, mpf));
    QByteArray primaer = jpegMitQualitaet(92, true, false, 24, 16);
    const qsizetype app0Ende = 4 + ((static_cast<unsigned char>(primaer[4]) << 8) | static_cast<unsigned char>(primaer[5]));
    primaer.insert(app0Ende, app2);
    const qsizetype kopfImFile = app0Ende + mpfSegmentStelle + 4 + kopf;
    const qsizetype eintraegeImFile = app0Ende + mpfSegmentStelle + 4 + eintraege;
    setze32(primaer, eintraegeImFile + 4, static_cast<std::uint32_t>(primaer.size()), gross);
    setze32(primaer, eintraegeImFile + 16 + 4, static_cast<std::uint32_t>(h.karte.size()), gross);
    setze32(primaer, eintraegeImFile + 16 + 8, static_cast<std::uint32_t>(primaer.size() - kopfImFile), gross);
    h.daten = primaer + h.karte;
    return h;
}

QByteArray srgbProfil()
{
    // lcms stamps the creation time into the header: made once, the bytes stay the same for the run.
    static const QByteArray profil = [] {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    QByteArray d(static_cast<qsizetype>(n), '\0');
    cmsSaveProfileToMem(p, d.data(), &n);
    cmsCloseProfile(p);
    return d;
    }();
    return profil;
}

QByteArray fuehreAus(const QString& programm, const QStringList& argumente)
{
    QProcess p;
    p.start(programm, argumente);
    EXPECT_TRUE(p.waitForFinished(120000)) << programm.toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << programm.toStdString() << " " << argumente.join(' ').toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

void vipsBild(const Pfad& ziel, int breite, int hoehe, const QString& optionen)
{
    // A colourful gradient: x and y ramps and their sum as three bands.
    const QString z = QString::fromStdString(ziel.string());
    const QString a = QString::fromStdString((ziel.parent_path() / (ziel.filename().string() + ".x.v")).string());
    const QString b = QString::fromStdString((ziel.parent_path() / (ziel.filename().string() + ".y.v")).string());
    fuehreAus("vips", {"xyz", a, QString::number(breite), QString::number(hoehe)});
    fuehreAus("vips", {"bandjoin_const", a, b, "128"});
    fuehreAus("vips", {"linear", b, a, "1 0.7 0", "10 20 0", "--uchar"});
    fuehreAus("vips", {"copy", a, z + optionen});
    std::filesystem::remove(a.toStdString());
    std::filesystem::remove(b.toStdString());
}

} // namespace zorvik::test
