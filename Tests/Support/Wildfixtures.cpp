/*
 * Produces files at the edge of what a reader must cope with: tiny movies, a compressed movie
 * header, PNGs with huge or false chunks, damaged JPEGs, and cut or altered copies of good files.
 * Movies come from ffmpeg and JPEGs from the picture fixtures; some are then loaded, patched as
 * bytes and written back whole, while PNGs are built chunk by chunk. Streams that inflate to a
 * great size are put together from repeated compressed pieces, so the large form does not have to
 * exist in memory. Most functions take the target path and return it.
 */
#include "Wildfixtures.hpp"

#include "Bildwegfixtures.hpp"
#include "Videofixtures.hpp"

#include <QFile>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace zorvik::test {

namespace {

// Opening with WriteOnly alone empties an existing file, so a patched version may be shorter than
// the one it replaces. The folder must exist already.
void schreibe(const Pfad& ziel, const QByteArray& d) {
    QFile f(QString::fromStdString(ziel.string()));
    if (!f.open(QIODevice::WriteOnly) || f.write(d) != d.size())
        throw std::runtime_error("nicht geschrieben: " + ziel.string());
}

QByteArray be32(std::uint32_t wert) {
    QByteArray b(4, '\0');
    qToBigEndian(wert, b.data());
    return b;
}

// A PNG chunk: length, type, data, checksum. The length counts the data alone while the checksum
// covers type and data, so an empty "IEND" is 12 bytes long.
QByteArray chunk(const char* typ, const QByteArray& daten) {
    const QByteArray rumpf = QByteArray(typ, 4) + daten;
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : rumpf) {
        crc ^= static_cast<std::uint8_t>(c);
        // `0 - (crc & 1)` is all ones when the lowest bit is set and 0 otherwise, so the
        // polynomial is applied without a branch.
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    crc ^= 0xFFFFFFFF;
    return be32(static_cast<std::uint32_t>(daten.size())) + rumpf + be32(crc);
}

// One movie of `breite` × `hoehe` made from a picture of at least 16 × 16, which every encoder takes; the
// stream's cropping window brings it down to the size asked.
Pfad film(const Pfad& ziel, bool hevc, int breite, int hoehe, const QStringList& extra = {},
          bool zehnBit = false, const char* quelle = "color=white:") {
    const int kodiertB = std::max(16, breite);
    const int kodiertH = std::max(16, hoehe);
    // With 4:2:0 colour the cropping window moves in steps of two pixels, so an odd width or
    // height needs 4:4:4.
    const bool gerade = breite % 2 == 0 && hoehe % 2 == 0;
    const QString format =
        QString(gerade ? "yuv420p" : "yuv444p") + (zehnBit ? QStringLiteral("10le") : QString());
    QStringList a{"-f",       "lavfi",
                  "-i",       QStringLiteral("%1size=%2x%3:rate=10").arg(quelle).arg(kodiertB).arg(kodiertH),
                  "-t",       "0.3",
                  "-pix_fmt", format};
    if (hevc)
        a << "-c:v"
          << "libx265"
          << "-x265-params"
          << "log-level=error"
          << "-tag:v"
          << "hvc1";
    else
        a << "-c:v"
          << "libx264";
    // The filter rewrites the stream's header without encoding again. A 1 × 1 film is encoded at
    // 16 × 16 and then loses 15 columns and 15 rows.
    a << "-bsf:v"
      << QStringLiteral("%1_metadata=crop_right=%2:crop_bottom=%3")
             .arg(hevc ? "hevc" : "h264")
             .arg(kodiertB - breite)
             .arg(kodiertH - hoehe);
    a << extra;
    std::filesystem::create_directories(ziel.parent_path());
    return ffmpeg(a, ziel);
}

// The colours go to the encoder as options, and "+write_colr" has the muxer store them in the
// container as well.
QStringList farben(const char* transfer) {
    return {"-color_primaries", "bt2020",   "-color_trc", transfer,
            "-colorspace",      "bt2020nc", "-movflags",  "+write_colr"};
}

// Raw deflate data of `daten` that ends on a full flush: byte-aligned and independent of what came before,
// so copies of it can follow each other in one stream.
QByteArray deflateStueck(const QByteArray& daten) {
    z_stream z{};
    // Negative window bits mean raw deflate without header or checksum, which zlibWiederholt adds
    // once for the whole stream.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The 64 extra bytes leave room for the flush marker.
    QByteArray aus(qsizetype(deflateBound(&z, uLong(daten.size())) + 64), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(daten.constData()));
    z.avail_in = uInt(daten.size());
    z.next_out = reinterpret_cast<Bytef*>(aus.data());
    z.avail_out = uInt(aus.size());
    const int r = deflate(&z, Z_FULL_FLUSH);
    // Releases the state before the check, so that the throw below does not leak it. The counters
    // in `z` stay readable.
    deflateEnd(&z);
    // Z_OK is the right answer here, not Z_STREAM_END, since the stream is flushed but not
    // finished.
    if (r != Z_OK || z.avail_in != 0)
        throw std::runtime_error("deflate");
    aus.resize(aus.size() - qsizetype(z.avail_out));
    return aus;
}

// A zlib stream of `vorne` followed by `anzahl` copies of `stueck`, made without ever holding them inflated.
QByteArray zlibWiederholt(const QByteArray& vorne, const QByteArray& stueck, std::uint64_t anzahl) {
    QByteArray z("\x78\xDA", 2);
    z += deflateStueck(vorne);
    const QByteArray teil = deflateStueck(stueck);
    // The checksum covers the uncompressed data. That of one piece is computed once and then
    // combined by length, so no copy has to be read again. `anzahl` = 0 leaves just `vorne`.
    uLong pruef = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(vorne.constData()),
                          uInt(vorne.size()));
    const uLong teilPruef = adler32(adler32(0, nullptr, 0),
                                    reinterpret_cast<const Bytef*>(stueck.constData()), uInt(stueck.size()));
    z.reserve(z.size() + qsizetype(anzahl) * teil.size() + 8);
    for (std::uint64_t i = 0; i < anzahl; ++i) {
        z += teil;
        pruef = adler32_combine(pruef, teilPruef, z_off_t(stueck.size()));
    }
    z += QByteArray("\x03\x00", 2); // the last block: fixed codes, nothing but its end
    return z + be32(std::uint32_t(pruef));
}

Pfad mitFfmpeg(const Pfad& ziel, const QStringList& argumente) {
    std::filesystem::create_directories(ziel.parent_path());
    return ffmpeg(argumente, ziel);
}

} // namespace

Pfad komprimierterFilm(const Pfad& ziel, std::uint64_t fuellung) {
    // The uncompressed film lies beside the target under its own extension and is deleted once it
    // has been read.
    const Pfad roh = mitFfmpeg(Pfad(ziel).replace_extension(".roh.mov"),
                               {"-f", "lavfi", "-i", "testsrc2=size=128x72:rate=25", "-t", "1", "-crf", "8",
                                "-pix_fmt", "yuv420p", "-c:v", "libx264"});
    const QByteArray b = liesDatei(roh);
    std::filesystem::remove(roh);
    const Fundstelle moov = finde(b, {"moov"});
    const QByteArray inhalt = b.mid(moov.ort + 8, moov.groesse - 8);
    constexpr std::uint64_t mb = 1 << 20;
    // Rounds up to whole MiB: a `fuellung` of 1500000 gives 2 pieces and a "free" box of 8 +
    // 2097152 bytes. 0 gives no such box.
    const std::uint64_t stuecke = (fuellung + mb - 1) / mb;
    const std::uint64_t frei = fuellung > 0 ? 8 + stuecke * mb : 0;
    // The size of the header once inflated. It goes into 32-bit fields here and in "cmvd", so the
    // filling must stay below 4 GiB.
    const std::uint64_t innen = 8 + std::uint64_t(inhalt.size()) + frei;
    // Only the head of the "free" box is written here; its zeros are the repeated pieces that
    // follow.
    QByteArray vorne = be32(std::uint32_t(innen)) + "moov" + inhalt;
    if (frei > 0)
        vorne += be32(std::uint32_t(frei)) + "free";
    const QByteArray cmvd = be32(std::uint32_t(innen)) + zlibWiederholt(vorne, QByteArray(mb, '\0'), stuecke);
    const QByteArray kopf = box("moov", box("cmov", box("dcom", "zlib") + box("cmvd", cmvd)));
    // ffmpeg puts the movie header behind the media data unless told otherwise, so a header of
    // another length does not move the samples.
    schreibe(ziel, b.left(moov.ort) + kopf + b.mid(moov.ort + moov.groesse));
    return ziel;
}

// Holds one row and its compressed copies in memory, not the picture. `tiefe` is 8 or 16.
Pfad einfarbigerPNG(const Pfad& ziel, int breite, int hoehe, int tiefe, bool alpha) {
    const int kanaele = alpha ? 4 : 3;
    QByteArray ihdr = be32(std::uint32_t(breite)) + be32(std::uint32_t(hoehe));
    ihdr.append(char(tiefe)).append(char(alpha ? 6 : 2)).append(3, '\0');
    // Two bytes for each of four channels. A depth of 8 takes the first byte of each pair; the
    // last channel, alpha, is fully opaque.
    const QByteArray farbe = QByteArray("\x40\x41\x80\x81\xC0\xC1\xFF\xFF", 8);
    // Without a filter a row does not depend on the one above it, so the same bytes serve for each
    // row.
    QByteArray zeile(1, '\0'); // no filter
    zeile.reserve(1 + qsizetype(breite) * kanaele * tiefe / 8);
    for (int x = 0; x < breite; ++x)
        for (int k = 0; k < kanaele; ++k)
            zeile += tiefe == 16 ? farbe.mid(2 * k, 2) : farbe.mid(2 * k, 1);
    QByteArray d("\x89PNG\r\n\x1A\n", 8);
    d += chunk("IHDR", ihdr) + chunk("IDAT", zlibWiederholt({}, zeile, std::uint64_t(hoehe))) +
         chunk("IEND", {});
    std::filesystem::create_directories(ziel.parent_path());
    schreibe(ziel, d);
    return ziel;
}

Pfad geschwaetzigerPNG(const Pfad& ziel, int anzahl) {
    QByteArray ihdr = be32(8) + be32(8);
    ihdr.append(char(8)).append(char(2)).append(3, '\0');
    QByteArray d("\x89PNG\r\n\x1A\n", 8);
    d += chunk("IHDR", ihdr);
    // The length is given because the text holds a zero between key and value. One such chunk is
    // 15 bytes, so a million of them make a file of about 15 MB.
    const QByteArray text = chunk("tEXt", QByteArray("k\0v", 3)); // the same key and text, the same CRC
    d.reserve(d.size() + qsizetype(anzahl) * text.size() + 256);
    for (int i = 0; i < anzahl; ++i)
        d += text;
    d += chunk("IDAT", qCompress(QByteArray(8 * 25, '\x7F')).mid(4)) + chunk("IEND", {});
    std::filesystem::create_directories(ziel.parent_path());
    schreibe(ziel, d);
    return ziel;
}

// The muxer encrypts the samples, while the boxes describing the tracks stay readable. "-t" is
// needed because both sources run without end.
Pfad verschluesselterFilm(const Pfad& ziel) {
    return mitFfmpeg(ziel, {"-f",
                            "lavfi",
                            "-i",
                            "testsrc2=size=320x240:rate=25",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:sample_rate=48000",
                            "-t",
                            "2",
                            "-pix_fmt",
                            "yuv420p",
                            "-c:v",
                            "libx264",
                            "-crf",
                            "10",
                            "-c:a",
                            "aac",
                            "-encryption_scheme",
                            "cenc-aes-ctr",
                            "-encryption_key",
                            "00112233445566778899aabbccddeeff",
                            "-encryption_kid",
                            "112233445566778899aabbccddeeff00"});
}

Pfad filmOhneZeitskala(const Pfad& ziel) {
    mitFfmpeg(ziel, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "50", "-pix_fmt",
                     "yuv420p", "-c:v", "libx264", "-crf", "10"});
    QByteArray b = liesDatei(ziel);
    const auto nulle = [&](const std::vector<std::string>& weg) {
        const Fundstelle f = finde(b, weg);
        // Version 1 stores its two times in 8 bytes each and version 0 in 4, so the time scale
        // lies 4 + 16 = 20 or 4 + 8 = 12 bytes into the content. Overwriting it in place changes
        // no size.
        const qsizetype stelle = f.ort + 8 + (b[f.ort + 8] == 1 ? 20 : 12); // behind version, flags, times
        b.replace(stelle, 4, QByteArray(4, '\0'));
    };
    nulle({"moov", "mvhd"});
    nulle({"moov", "trak", "mdia", "mdhd"});
    schreibe(ziel, b);
    return ziel;
}

Pfad jpegMitStreubytes(const Pfad& ziel) {
    QByteArray d = liesDatei(bildweg::fotoJPEG(ziel, 800, 600, 95));
    // Goes directly before the start-of-scan marker. Outside the compressed picture data FF 00 is
    // no marker, so a reader has to skip it to reach the scan.
    d.insert(d.indexOf(QByteArray("\xFF\xDA", 2)), QByteArray("\xFF\x00", 2));
    schreibe(ziel, d);
    return ziel;
}

Pfad kleinesJpegMitKaputtemExif(const Pfad& ziel) {
    QByteArray d = liesDatei(bildweg::fotoJPEG(ziel, 64, 48, 90));
    // A TIFF header of no known byte order: the metadata library gives up on the whole file.
    const QByteArray exif = QByteArray("Exif\0\0XX*\0\x08\0\0\0", 14) + QByteArray(20, '\0');
    QByteArray app1("\xFF\xE1", 2);
    // The segment's length counts its own two bytes but not the marker: 34 bytes of content give
    // 36.
    app1.append(char((exif.size() + 2) >> 8)).append(char((exif.size() + 2) & 0xFF));
    // Position 2 is right behind the start-of-image marker, where Exif data is expected.
    d.insert(2, app1 + exif);
    schreibe(ziel, d);
    return ziel;
}

// The extension picks the container, so both codecs occur in MP4 and in MOV. The "hlg" film in
// H.264 stays at 8 bits, while the HEVC films with HDR colours pass `true` for 10.
std::vector<Pfad> winzigeFilme(const Pfad& o) {
    const QStringList gedreht{"-metadata:s:v", "rotate=90"};
    return {
        film(o / "h264-1x1.mp4", false, 1, 1),
        film(o / "h264-2x2.mp4", false, 2, 2),
        film(o / "h264-3x3.mov", false, 3, 3),
        film(o / "h264-1x1000.mp4", false, 1, 1000),
        film(o / "h264-2x2-gedreht.mov", false, 2, 2, gedreht),
        film(o / "h264-2x2-hlg.mp4", false, 2, 2, farben("arib-std-b67")),
        film(o / "hevc-1x1.mov", true, 1, 1),
        film(o / "hevc-2x2.mp4", true, 2, 2),
        film(o / "hevc-3x3.mp4", true, 3, 3),
        film(o / "hevc-1x1000.mov", true, 1, 1000),
        film(o / "hevc-3x3-gedreht.mp4", true, 3, 3, {"-metadata:s:v", "rotate=270"}),
        film(o / "hevc-2x2-hlg.mov", true, 2, 2, farben("arib-std-b67"), true),
        film(o / "hevc-1x1-hdr10.mp4", true, 1, 1, farben("smpte2084"), true),
        film(o / "hevc-3x3-hdr10.mov", true, 3, 3, farben("smpte2084"), true),
    };
}

// Apart from one chunk the file is a sound PNG of one red pixel. `fuellung` puts that many bytes
// of text before the chunk in question, so its position can be chosen.
Pfad luegenderPNG(const Pfad& ziel, const char* typ, std::uint32_t laenge, qsizetype fuellung) {
    QByteArray ihdr = be32(1) + be32(1);
    ihdr.append(char(8)).append(char(2)).append(3, '\0');
    const QByteArray pixel("\0\xFF\0\0", 4);
    const QByteArray gepackt = qCompress(pixel).mid(4); // zlib stream without Qt's length prefix
    QByteArray d("\x89PNG\r\n\x1A\n", 8);
    d += chunk("IHDR", ihdr);
    if (fuellung > 0)
        d += chunk("tEXt", "Comment" + QByteArray(1, '\0') + QByteArray(fuellung, 'x'));
    // Length and type only, with neither data nor checksum behind them. A reader that believes a
    // `laenge` of 8 takes the next chunk's length and type for the data.
    d += be32(laenge) + QByteArray(typ, 4);
    d += chunk("IDAT", gepackt) + chunk("IEND", {});
    std::filesystem::create_directories(ziel.parent_path());
    schreibe(ziel, d);
    return ziel;
}

std::vector<Pfad> guteVorlagen(const Pfad& o) {
    std::filesystem::create_directories(o);
    return {
        bildweg::bildschirmPNG(o / "bild.png", 96, 64),
        bildweg::fotoJPEG(o / "foto.jpg", 96, 64, 95),
        bildweg::heif(o / "heic.heic", 96, 64),
        bildweg::webp(o / "webp.webp", 96, 64, true),
        bildweg::heif(o / "avif.avif", 96, 64),
        film(o / "h264.mp4", false, 64, 36, {}, false, "testsrc2="),
        film(o / "hevc.mov", true, 64, 36, {}, false, "testsrc2="),
    };
}

// The templates go into a subfolder and are not part of the result. The prefix stands before the
// name, so the extension still claims the original format.
std::vector<Pfad> abgeschnitteneDateien(const Pfad& o) {
    std::vector<Pfad> dateien;
    for (const Pfad& gut : guteVorlagen(o / "vorlagen")) {
        const QByteArray d = liesDatei(gut);
        const std::string name = gut.filename().string();
        // A file of 1000 bytes is cut to 0, 19, 500 and 997. The head is limited to one byte less
        // than the file, so a very small template is shortened too.
        for (const auto& [vorsilbe, laenge] : {std::pair<const char*, qsizetype>{"leer-", 0},
                                               {"kopf-", std::min<qsizetype>(d.size() - 1, 19)},
                                               {"haelfte-", d.size() / 2},
                                               {"fast-", d.size() - 3}}) {
            dateien.push_back(o / (vorsilbe + name));
            schreibe(dateien.back(), d.left(laenge));
        }
    }
    return dateien;
}

// Returns the cut versions first, shortest to longest, then the ones with a changed byte; the
// latter keep the full length. The result depends on the input alone, so a failure can be
// repeated.
std::vector<QByteArray> mutanten(const QByteArray& gut, qsizetype kopf) {
    const qsizetype n = gut.size();
    // A set, because for small files the close steps and the twelfths can meet. With 1200 bytes
    // these are 1, 6, … 91 and 100, 200, … 1100: 30 lengths.
    std::set<qsizetype> laengen;
    for (qsizetype l = 1; l < std::min<qsizetype>(n, 96); l += 5)
        laengen.insert(l);
    for (int i = 1; i < 12; ++i)
        laengen.insert(n * i / 12);
    std::vector<QByteArray> liste;
    for (const qsizetype l : laengen)
        liste.push_back(gut.left(l));
    // At most 25 positions, 13 apart from `kopf` on; none if `kopf` lies at or beyond the end.
    for (qsizetype p = kopf; p < std::min<qsizetype>(n, kopf + 320); p += 13) {
        QByteArray d = gut;
        // Neither mask is zero, so the byte does change. Odd positions have all bits flipped, even
        // ones keep the highest.
        d[p] = char(d[p] ^ (p % 2 ? 0xFF : 0x7F));
        liste.push_back(d);
    }
    return liste;
}

} // namespace zorvik::test
