#include "Wildfixtures.hpp"

#include "Bildwegfixtures.hpp"
#include "Videofixtures.hpp"

#include <QFile>
#include <QtEndian>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace zorvik::test {

namespace {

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

QByteArray chunk(const char* typ, const QByteArray& daten) {
    const QByteArray rumpf = QByteArray(typ, 4) + daten;
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : rumpf) {
        crc ^= static_cast<std::uint8_t>(c);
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
    a << "-bsf:v"
      << QStringLiteral("%1_metadata=crop_right=%2:crop_bottom=%3")
             .arg(hevc ? "hevc" : "h264")
             .arg(kodiertB - breite)
             .arg(kodiertH - hoehe);
    a << extra;
    std::filesystem::create_directories(ziel.parent_path());
    return ffmpeg(a, ziel);
}

QStringList farben(const char* transfer) {
    return {"-color_primaries", "bt2020",   "-color_trc", transfer,
            "-colorspace",      "bt2020nc", "-movflags",  "+write_colr"};
}

} // namespace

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

Pfad luegenderPNG(const Pfad& ziel, const char* typ, std::uint32_t laenge, qsizetype fuellung) {
    QByteArray ihdr = be32(1) + be32(1);
    ihdr.append(char(8)).append(char(2)).append(3, '\0');
    const QByteArray pixel("\0\xFF\0\0", 4);
    const QByteArray gepackt = qCompress(pixel).mid(4); // zlib stream without Qt's length prefix
    QByteArray d("\x89PNG\r\n\x1A\n", 8);
    d += chunk("IHDR", ihdr);
    if (fuellung > 0)
        d += chunk("tEXt", "Comment" + QByteArray(1, '\0') + QByteArray(fuellung, 'x'));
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

std::vector<Pfad> abgeschnitteneDateien(const Pfad& o) {
    std::vector<Pfad> dateien;
    for (const Pfad& gut : guteVorlagen(o / "vorlagen")) {
        const QByteArray d = liesDatei(gut);
        const std::string name = gut.filename().string();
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

std::vector<QByteArray> mutanten(const QByteArray& gut, qsizetype kopf) {
    const qsizetype n = gut.size();
    std::set<qsizetype> laengen;
    for (qsizetype l = 1; l < std::min<qsizetype>(n, 96); l += 5)
        laengen.insert(l);
    for (int i = 1; i < 12; ++i)
        laengen.insert(n * i / 12);
    std::vector<QByteArray> liste;
    for (const qsizetype l : laengen)
        liste.push_back(gut.left(l));
    for (qsizetype p = kopf; p < std::min<qsizetype>(n, kopf + 320); p += 13) {
        QByteArray d = gut;
        d[p] = char(d[p] ^ (p % 2 ? 0xFF : 0x7F));
        liste.push_back(d);
    }
    return liste;
}

std::int64_t hoechsterSpeicher() {
    rusage selbst{}, kinder{};
    getrusage(RUSAGE_SELF, &selbst);
    getrusage(RUSAGE_CHILDREN, &kinder);
    return (std::int64_t(selbst.ru_maxrss) + kinder.ru_maxrss) * 1024;
}

} // namespace zorvik::test
