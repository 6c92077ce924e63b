#include "Bedeutungsfixtures.hpp"

#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"
#include "Kodierfixtures.hpp"
#include "Testordner.hpp"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <lcms2.h>
#include <zlib.h>

#include <cmath>
#include <memory>

namespace zorvik::test::bedeutung {

namespace {

void schreibe(const Pfad& ziel, const QByteArray& d) {
    QFile f(QString::fromStdString(ziel.string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(d), d.size());
}

QByteArray be(std::uint32_t v, int bytes) {
    QByteArray d;
    for (int i = bytes - 1; i >= 0; --i)
        d.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    return d;
}

QByteArray le(std::uint64_t v, int bytes) {
    QByteArray d;
    for (int i = 0; i < bytes; ++i)
        d.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    return d;
}

template <typename T> QByteArray leZahl(T wert) {
    QByteArray d(sizeof(T), '\0');
    std::memcpy(d.data(), &wert, sizeof(T));
    return d;
}

QByteArray xmpPaket(const QByteArray& beschreibung) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
           beschreibung + "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

QByteArray xmpSegment(const QByteArray& beschreibung) {
    return segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + xmpPaket(beschreibung));
}

// The values of an XMP tag as exiftool reads them (numbers as numbers), one for each item of a list.
QStringList xmpWerte(const Pfad& datei, const char* tag) {
    const QByteArray aus = fuehreAus(QStringLiteral("exiftool"),
                                     {QStringLiteral("-n"), QStringLiteral("-a"), QStringLiteral("-s3"),
                                      QStringLiteral("-") + QLatin1String(tag), pfadText(datei)});
    return QString::fromUtf8(aus).split(u'\n', Qt::SkipEmptyParts);
}

QByteArray pngChunkNeu(const char* art, const QByteArray& inhalt) {
    const QByteArray typUndDaten = QByteArray(art, 4) + inhalt;
    const auto crc = static_cast<std::uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(typUndDaten.constData()), static_cast<uInt>(typUndDaten.size())));
    return be(static_cast<std::uint32_t>(inhalt.size()), 4) + typUndDaten + be(crc, 4);
}

// Display P3: its primaries and D65 white, in the units of cHRM.
constexpr double p3[8] = {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};

} // namespace

namespace {

// A second's film of a phone, stating where it was taken as `ort` says.
QByteArray telefonfilm(const Pfad& ordner, Filmort ort) {
    const Pfad mp4 = ordner / "telefonfilm.mp4";
    std::filesystem::create_directories(ordner);
    QStringList argumente{"-f",   "lavfi",   "-i",       "testsrc2=s=320x240:r=15:d=1",
                          "-c:v", "libx264", "-pix_fmt", "yuv420p"};
    // The muxer writes a location as "loci" into an MP4 and as "©xyz" into a QuickTime film.
    if (ort != Filmort::keiner)
        argumente << "-metadata"
                  << "location=+47.3769+008.5417/";
    if (ort == Filmort::xyz)
        argumente << "-f"
                  << "mov";
    EXPECT_TRUE(ffmpeg(argumente << pfadText(mp4)));
    const QByteArray daten = liesDatei(mp4);
    std::filesystem::remove(mp4);
    return daten;
}

// The XMP description of a motion photo: the film's offset, and the directory with an item for each of
// `vorFilm` (semantic, length) between the primary and the film.
QByteArray bewegtXmp(std::int64_t film, const std::vector<std::pair<QByteArray, std::int64_t>>& vorFilm = {},
                     const QByteArray& primaerMime = "image/jpeg", int primaerPolster = 0) {
    const QByteArray n = QByteArray::number(qint64(film));
    QByteArray dazwischen;
    for (const auto& [semantik, laenge] : vorFilm)
        dazwischen += "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" "
                      "Item:Semantic=\"" +
                      semantik + "\" Item:Length=\"" + QByteArray::number(qint64(laenge)) + "\"/></rdf:li>";
    return "<rdf:Description rdf:about=\"\" xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
        "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" GCamera:MotionPhoto=\"1\" "
        "GCamera:MotionPhotoVersion=\"1\" GCamera:MicroVideo=\"1\" GCamera:MicroVideoVersion=\"1\" "
        "GCamera:MicroVideoOffset=\"" +
        n +
        "\"><Container:Directory><rdf:Seq>"
        "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"" + primaerMime + "\" "
        "Item:Semantic=\"Primary\" "
        "Item:Length=\"0\" Item:Padding=\"" + QByteArray::number(primaerPolster) + "\"/></rdf:li>" +
        dazwischen +
        "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"video/mp4\" "
        "Item:Semantic=\"MotionPhoto\" Item:Length=\"" +
        n + "\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description>";
}

} // namespace

Pfad bewegtfoto(const Pfad& ziel, int qualitaet, QByteArray* film, Filmort ort) {
    const QByteArray filmDaten = telefonfilm(ziel.parent_path(), ort);
    bildweg::fotoJPEG(ziel, 1600, 1200, qualitaet);
    schreibe(ziel, mitSegmenten(liesDatei(ziel), xmpSegment(bewegtXmp(filmDaten.size()))) + filmDaten);
    if (film)
        *film = filmDaten;
    return ziel;
}

Pfad hdrBewegtfoto(const Pfad& ziel, QByteArray* film, QByteArray* karte) {
    const QByteArray filmDaten = telefonfilm(ziel.parent_path(), Filmort::keiner);
    // The gain map is made first: the primary's XMP states its length.
    const HdrJpeg probe = hdrJpeg(false, srgbProfil());
    bildweg::fotoJPEG(ziel, 1600, 1200, 95);
    bildweg::setzeGPS(ziel);
    const QByteArray primaer =
        mitSegmenten(liesDatei(ziel), xmpSegment(bewegtXmp(filmDaten.size(), {{"GainMap", probe.karte.size()}})));
    const HdrJpeg hdr = hdrJpeg(primaer, false, srgbProfil());
    EXPECT_EQ(hdr.karte, probe.karte);
    schreibe(ziel, hdr.daten + filmDaten);
    if (film)
        *film = filmDaten;
    if (karte)
        *karte = hdr.karte;
    return ziel;
}

Pfad heicBewegtfoto(const Pfad& ziel, QByteArray* film, Filmort ort, bool xmpStimmt) {
    const QByteArray filmDaten = telefonfilm(ziel.parent_path(), ort);
    // In a HEIC the film sits in a top-level "mpvd" box; the primary's padding covers the box header. Some
    // phones count the box header into the film's length instead.
    const QByteArray xmp = xmpStimmt ? bewegtXmp(filmDaten.size(), {}, "image/heic", 8)
                                     : bewegtXmp(filmDaten.size() + 8, {}, "image/heic", 0);
    bildweg::kameraHeic(ziel, 1600, 1200, 1, xmpPaket(xmp));
    schreibe(ziel, liesDatei(ziel) + be(std::uint32_t(filmDaten.size() + 8), 4) + "mpvd" + filmDaten);
    if (film)
        *film = filmDaten;
    return ziel;
}

QByteArray filmNachXmp(const Pfad& datei, bool verzeichnis) {
    const QByteArray d = liesDatei(datei);
    std::int64_t laenge = 0;
    if (verzeichnis) {
        // The items behind the primary follow it to the file's end.
        const QStringList laengen = xmpWerte(datei, "XMP-Container:DirectoryItemLength");
        for (qsizetype i = 1; i < laengen.size(); ++i)
            laenge += laengen[i].toLongLong();
    } else {
        laenge = xmpWerte(datei, "XMP-GCamera:MicroVideoOffset").value(0).toLongLong();
    }
    if (laenge <= 0 || laenge >= d.size())
        return {};
    return d.right(laenge);
}

QByteArray flirSegment(int gpsEintraege, std::uint32_t gpsLaenge) {
    // The FFF block: a big-endian header and record directory; the GPS record's own fields little-endian.
    QByteArray gps = le(1, 4) + QByteArray("\x02\x02\x00\x00", 4) + QByteArray("N\0E\0", 4) +
                     QByteArray(4, '\0') + leZahl(48.8583) + leZahl(2.2945) + leZahl(35.0f);
    gps.append(QByteArray(0x68 - gps.size(), '\0'));
    const QByteArray waerme(0x40, '\x5A'); // another record: the thermal data stay
    const std::uint32_t anzahl = std::uint32_t(gpsEintraege) + 1;
    const std::uint32_t daten = 0x40 + anzahl * 0x20;
    QByteArray fff = QByteArray("FFF\0", 4) + QByteArray("Waermebild\0\0\0\0\0\0", 16) + be(100, 4) +
                     be(0x40, 4) + be(anzahl, 4);
    fff.append(QByteArray(0x40 - fff.size(), '\0'));
    fff += be(0x01, 2) + be(1, 2) + be(0x64, 4) + be(1, 4) + be(daten, 4) +
           be(std::uint32_t(waerme.size()), 4) + QByteArray(12, '\0');
    for (int i = 0; i < gpsEintraege; ++i)
        fff += be(0x2B, 2) + be(1, 2) + be(0x64, 4) + be(1, 4) + be(daten + std::uint32_t(waerme.size()), 4) +
               be(gpsLaenge, 4) + QByteArray(12, '\0');
    fff += waerme + gps;
    return segment(0xE1, QByteArray("FLIR\0\x01\x00\x00", 8) + fff);
}

Pfad fotoMitFlirGps(const Pfad& ziel) {
    bildweg::fotoJPEG(ziel, 1600, 1200, 95);
    bildweg::setzeGPS(ziel);
    fuehreAus(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                           QStringLiteral("-XMP-exif:GPSLatitude=48.8583"),
                                           QStringLiteral("-XMP-exif:GPSLongitude=2.2945"),
                                           QStringLiteral("-XMP-photoshop:City=Paris"), pfadText(ziel)});
    schreibe(ziel, mitSegmenten(liesDatei(ziel), flirSegment()));
    return ziel;
}

Pfad fotoMitKaputtemEintrag(const Pfad& ziel) {
    bildweg::fotoJPEG(ziel, 1600, 1200, 95);
    // Big-endian TIFF: IFD0 at 8 with five entries, then a GPS IFD (whose removal makes the EXIF be
    // written anew), then the values.
    const std::vector<std::pair<int, QByteArray>> texte{{0x010F, QByteArray("Kamerabau\0", 10)},
                                                        {0x0110, QByteArray("K1 Pro\0", 7)},
                                                        {0x0132, QByteArray("2024:05:06 07:08:09\0", 20)}};
    const std::uint32_t eintraege = 5;
    const std::uint32_t gpsIfd = 8 + 2 + eintraege * 12 + 4;
    const std::uint32_t breite = gpsIfd + 2 + 2 * 12 + 4;
    std::uint32_t ort = breite + 24;
    QByteArray ifd = be(eintraege, 2);
    QByteArray daten;
    for (const auto& [tag, text] : texte) {
        ifd += be(std::uint32_t(tag), 2) + be(2, 2) + be(std::uint32_t(text.size()), 4) + be(ort, 4);
        daten += text;
        ort += std::uint32_t(text.size());
    }
    ifd += be(0x8825, 2) + be(4, 2) + be(1, 4) + be(gpsIfd, 4);
    // NewSubfileType with type 0, which TIFF does not define, out of tag order.
    ifd += be(0x00FE, 2) + be(0, 2) + be(1, 4) + be(1, 4);
    ifd += be(0, 4);
    QByteArray gps = be(2, 2) + be(1, 2) + be(2, 2) + be(2, 4) + QByteArray("N\0\0\0", 4) + be(2, 2) +
                     be(5, 2) + be(3, 4) + be(breite, 4) + be(0, 4);
    gps += be(47, 4) + be(1, 4) + be(22, 4) + be(1, 4) + be(3685, 4) + be(100, 4);
    const QByteArray tiff = QByteArray("MM\0*", 4) + be(8, 4) + ifd + gps + daten;
    schreibe(ziel, mitSegmenten(liesDatei(ziel), segment(0xE1, QByteArray("Exif\0\0", 6) + tiff)));
    return ziel;
}

Pfad pngMitFarbbeschreibung(const Pfad& ziel) {
    QImage bild(900, 700, QImage::Format_RGB888);
    QRandomGenerator zufall(71);
    for (int y = 0; y < bild.height(); ++y) {
        uchar* z = bild.scanLine(y);
        for (int x = 0; x < bild.width(); ++x) {
            const quint32 farbe = zufall.bounded(64u);
            z[3 * x] = uchar(40 + (farbe & 3) * 60);
            z[3 * x + 1] = uchar(30 + ((farbe >> 2) & 3) * 65);
            z[3 * x + 2] = uchar(20 + ((farbe >> 4) & 3) * 70);
        }
    }
    std::filesystem::create_directories(ziel.parent_path());
    EXPECT_TRUE(bild.save(QString::fromStdString(ziel.string()), "PNG"));
    QByteArray chrm;
    for (const double w : p3)
        chrm += be(std::uint32_t(std::lround(w * 100000)), 4);
    // cICP: Display P3 primaries (12), the sRGB transfer (13), RGB (0), full range.
    const QByteArray farbe = pngChunkNeu("cICP", QByteArray("\x0C\x0D\x00\x01", 4)) +
                             pngChunkNeu("cHRM", chrm) + pngChunkNeu("gAMA", be(45455, 4));
    QByteArray d = liesDatei(ziel);
    d.insert(8 + 25, farbe); // behind the signature and IHDR
    schreibe(ziel, d);
    return ziel;
}

QByteArray pngChunk(const Pfad& png, const char* art) {
    const QByteArray d = liesDatei(png);
    QByteArray gefunden;
    for (qsizetype p = 8; p + 12 <= d.size();) {
        const qsizetype laenge = qsizetype(quint8(d[p])) << 24 | qsizetype(quint8(d[p + 1])) << 16 |
                                 qsizetype(quint8(d[p + 2])) << 8 | qsizetype(quint8(d[p + 3]));
        const QByteArray typ = d.mid(p + 4, 4);
        if (typ == "IDAT")
            break;
        if (typ == art)
            gefunden += d.mid(p, laenge + 12);
        p += laenge + 12;
    }
    return gefunden;
}

QImage wieGezeigt(const Pfad& png) {
    QImage bild(QString::fromStdString(png.string()));
    bild = bild.convertToFormat(QImage::Format_RGB888);
    const QByteArray icc = pngChunk(png, "iCCP");
    const QByteArray chrm = pngChunk(png, "cHRM");
    const QByteArray gama = pngChunk(png, "gAMA");
    const auto zahl = [](const QByteArray& c, int i) {
        const auto u = [&](int k) { return std::uint32_t(quint8(c[8 + 4 * i + k])); };
        return double(u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3)) / 100000.0;
    };
    cmsHPROFILE von = nullptr;
    if (!icc.isEmpty()) {
        const QByteArray inhalt = icc.mid(8, icc.size() - 12);
        const qsizetype null = inhalt.indexOf('\0');
        const QByteArray profil = qUncompress(be(std::uint32_t(1) << 24, 4) + inhalt.mid(null + 2));
        von = cmsOpenProfileFromMem(profil.constData(), cmsUInt32Number(profil.size()));
    } else if (chrm.size() == 44 && gama.size() == 16) {
        const cmsCIExyY weiss{zahl(chrm, 0), zahl(chrm, 1), 1.0};
        const cmsCIExyYTRIPLE primaer{{zahl(chrm, 2), zahl(chrm, 3), 1.0},
                                      {zahl(chrm, 4), zahl(chrm, 5), 1.0},
                                      {zahl(chrm, 6), zahl(chrm, 7), 1.0}};
        cmsToneCurve* kurve = cmsBuildGamma(nullptr, 1.0 / zahl(gama, 0));
        cmsToneCurve* kurven[3] = {kurve, kurve, kurve};
        von = cmsCreateRGBProfile(&weiss, &primaer, kurven);
        cmsFreeToneCurve(kurve);
    }
    if (!von)
        return bild; // sRGB, stated or assumed
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(von, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    for (int y = 0; y < bild.height(); ++y)
        cmsDoTransform(t, bild.scanLine(y), bild.scanLine(y), cmsUInt32Number(bild.width()));
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(von);
    return bild;
}

namespace {

const QByteArray erweiterungsKennung("http://ns.adobe.com/xmp/extension/\0", 35);

// Extended XMP segments as a phone cuts them: `stueck` bytes of the packet in each.
QByteArray erweiterungsSegmente(const QByteArray& xmp, const QByteArray& guid, qsizetype stueck) {
    QByteArray aus;
    for (qsizetype versatz = 0; versatz < xmp.size(); versatz += stueck)
        aus += segment(0xE1, erweiterungsKennung + guid + be(std::uint32_t(xmp.size()), 4) +
                                 be(std::uint32_t(versatz), 4) + xmp.mid(versatz, stueck));
    return aus;
}

} // namespace

QByteArray tiefenbild() {
    QImage bild(400, 280, QImage::Format_Grayscale8);
    QRandomGenerator zufall(75);
    for (int y = 0; y < bild.height(); ++y)
        for (int x = 0; x < bild.width(); ++x)
            bild.scanLine(y)[x] = static_cast<uchar>(zufall.bounded(256));
    QByteArray png;
    QBuffer puffer(&png);
    puffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(bild.save(&puffer, "PNG"));
    // Readers stop at IEND: the bytes behind it make the base64 text end in "GPS".
    png.append(QByteArray((3 - png.size() % 3) % 3, '\0'));
    return png + QByteArray::fromBase64("GPSG");
}

QByteArray tiefenSegmente(const QByteArray& tiefe, bool ort) {
    const QByteArray depthNs = "xmlns:GDepth=\"http://ns.google.com/photos/1.0/depthmap/\" ";
    const QByteArray erweitert =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" " +
        depthNs +
        (ort ? QByteArray("xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"47,22.614N\" "
                          "exif:GPSLongitude=\"8,32.502E\" ")
             : QByteArray()) +
        "GDepth:Data=\"" + tiefe.toBase64() + "\"/></rdf:RDF></x:xmpmeta>";
    const QByteArray guid = QCryptographicHash::hash(erweitert, QCryptographicHash::Md5).toHex().toUpper();
    const QByteArray haupt =
        xmpSegment("<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" " +
                   depthNs + "xmpNote:HasExtendedXMP=\"" + guid +
                   "\" GDepth:Format=\"RangeInverse\" GDepth:Near=\"0.5\" GDepth:Far=\"4.5\" "
                   "GDepth:Mime=\"image/png\"/>");
    return haupt + erweiterungsSegmente(erweitert, guid, 65000);
}

Pfad tiefenfoto(const Pfad& ziel, int qualitaet, bool ort, QByteArray* tiefe) {
    bildweg::fotoJPEG(ziel, 1600, 1200, qualitaet);
    if (ort)
        bildweg::setzeGPS(ziel);
    const QByteArray bild = tiefenbild();
    const QByteArray segmente = tiefenSegmente(bild, ort);
    // The chunk that a search for "GPS" in maker segments took for one.
    EXPECT_TRUE(segmente.mid(segmente.lastIndexOf(erweiterungsKennung)).contains("GPS"));
    schreibe(ziel, mitSegmenten(liesDatei(ziel), segmente));
    if (tiefe)
        *tiefe = bild;
    return ziel;
}

Pfad mpfMitHerstellerblock(const Pfad& ziel, int qualitaet, QByteArray* karte, QByteArray* block,
                           QByteArray* tiefe) {
    bildweg::fotoJPEG(ziel, 1600, 1200, qualitaet);
    bildweg::setzeGPS(ziel);
    const HdrJpeg hdr = hdrJpeg(liesDatei(ziel), false, srgbProfil());
    QByteArray d = hdr.daten;
    const QByteArray bild = tiefenbild();
    const QByteArray app4 =
        segment(0xE4, QByteArray("Kamerabau\0", 10) + "Objektiv 24-70, GPS-Modul aus, Serie 0815");
    const QByteArray dahinter = app4 + tiefenSegmente(bild, true);
    // hdrJpeg's index: little-endian, its entries 50 bytes behind the header, which is 8 bytes into the
    // segment; what goes in behind the segment moves the primary's end and the gain map.
    const qsizetype mpf = d.indexOf(QByteArray("MPF\0", 4)) - 4;
    const qsizetype kopf = mpf + 8;
    const qsizetype mpfEnde = mpf + 2 + ((uchar(d[mpf + 2]) << 8) | uchar(d[mpf + 3]));
    d.insert(mpfEnde, dahinter);
    const auto verschiebe = [&](qsizetype stelle) {
        std::uint32_t wert = 0;
        for (int i = 3; i >= 0; --i)
            wert = (wert << 8) | uchar(d[stelle + i]);
        d.replace(stelle, 4, le(wert + std::uint32_t(dahinter.size()), 4));
    };
    verschiebe(kopf + 50 + 4);
    verschiebe(kopf + 50 + 16 + 8);
    schreibe(ziel, d);
    if (karte)
        *karte = hdr.karte;
    if (block)
        *block = app4;
    if (tiefe)
        *tiefe = bild;
    return ziel;
}

std::vector<QByteArray> mpfBilder(const Pfad& jpeg) {
    const QByteArray d = liesDatei(jpeg);
    std::vector<QByteArray> bilder;
    const qsizetype mpf = d.indexOf(QByteArray("MPF\0", 4));
    if (mpf < 0)
        return bilder;
    const qsizetype kopf = mpf + 4;
    const bool gross = d.mid(kopf, 2) == "MM";
    const auto zahl = [&](qsizetype p, int n) {
        std::uint32_t w = 0;
        for (int i = 0; i < n; ++i)
            w = gross ? (w << 8) | uchar(d[p + i]) : w | (std::uint32_t(uchar(d[p + i])) << (8 * i));
        return w;
    };
    const qsizetype ifd = kopf + zahl(kopf + 4, 4);
    for (int i = 0; i < int(zahl(ifd, 2)); ++i) {
        const qsizetype e = ifd + 2 + 12 * i;
        if (zahl(e, 2) != 0xB002)
            continue;
        const std::uint32_t anzahl = zahl(e + 4, 4) / 16;
        const qsizetype eintraege = kopf + zahl(e + 8, 4);
        for (std::uint32_t k = 1; k < anzahl; ++k)
            bilder.push_back(d.mid(kopf + zahl(eintraege + 16 * k + 8, 4), zahl(eintraege + 16 * k + 4, 4)));
    }
    return bilder;
}

Pfad pngMitAusrichtung(const Pfad& ziel, int breite, int hoehe, int ausrichtung) {
    const Pfad jpeg = Pfad(ziel).replace_extension(".foto.jpg");
    bildweg::fotoJPEG(jpeg, breite, hoehe, 95);
    fuehreAus(QStringLiteral("vips"), {QStringLiteral("copy"), pfadText(jpeg), pfadText(ziel) + "[strip]"});
    std::filesystem::remove(jpeg);
    fuehreAus(QStringLiteral("exiftool"),
              {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Make=Kamerabau"),
               QStringLiteral("-Orientation#=") + QString::number(ausrichtung), pfadText(ziel)});
    return ziel;
}

Pfad pngMitExifAlsText(const Pfad& ziel, int breite, int hoehe, int ausrichtung) {
    pngMitAusrichtung(ziel, breite, hoehe, ausrichtung);
    QByteArray d = liesDatei(ziel);
    const QByteArray chunk = pngChunk(ziel, "eXIf");
    EXPECT_FALSE(chunk.isEmpty());
    const QByteArray exif = QByteArray("Exif\0\0", 6) + chunk.mid(8, chunk.size() - 12);
    QByteArray text = "\nexif\n" + QByteArray::number(exif.size()).rightJustified(8, ' ') + "\n";
    const QByteArray hex = exif.toHex();
    for (qsizetype i = 0; i < hex.size(); i += 72)
        text += hex.mid(i, 72) + "\n";
    // qCompress puts the length in front of the zlib stream.
    d.replace(d.indexOf(chunk), chunk.size(),
              pngChunkNeu("zTXt", QByteArray("Raw profile type exif\0\0", 23) + qCompress(text).mid(4)));
    schreibe(ziel, d);
    return ziel;
}

} // namespace zorvik::test::bedeutung
