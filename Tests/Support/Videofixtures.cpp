#include "Videofixtures.hpp"

#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace zorvik::test {

namespace {

std::uint32_t be32(const QByteArray& b, qsizetype ort) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + ort);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void setze32(QByteArray& b, qsizetype ort, std::uint32_t wert) {
    for (int i = 0; i < 4; ++i)
        b[ort + i] = char(wert >> (24 - 8 * i));
}

QByteArray groesse32(std::uint32_t wert) {
    QByteArray b(4, 0);
    setze32(b, 0, wert);
    return b;
}

// Where the child boxes of a box start, for the containers the fixtures reach into.
qsizetype kinderAb(const QByteArray& b, qsizetype ort) {
    const QByteArray art = b.mid(ort + 4, 4);
    if (art == "meta")
        return b.mid(ort + 12, 4) == "hdlr" ? ort + 8 : ort + 12;
    if (art == "stsd")
        return ort + 16;
    if (art == "avc1" || art == "hvc1" || art == "hev1" || art == "dvh1")
        return ort + 86;
    if (art == "mp4a")
        return ort + 36;
    return ort + 8;
}

QByteArray liesAlles(const Pfad& pfad) {
    return liesDatei(pfad);
}

void schreibeAlles(const Pfad& pfad, const QByteArray& bytes) {
    QFile datei(pfadText(pfad));
    if (!datei.open(QIODevice::WriteOnly | QIODevice::Truncate) || datei.write(bytes) != bytes.size())
        throw std::runtime_error("kann nicht schreiben: " + pfad.native());
}

// The chain of boxes from the top level down to the end of `weg`.
std::vector<Fundstelle> kette(const QByteArray& b, const std::vector<std::string>& weg) {
    std::vector<Fundstelle> gefunden;
    qsizetype von = 0;
    qsizetype bis = b.size();
    for (const std::string& schritt : weg) {
        const auto raute = schritt.find('#');
        const std::string art = schritt.substr(0, raute);
        int noch = raute == std::string::npos ? 1 : std::stoi(schritt.substr(raute + 1));
        bool da = false;
        for (qsizetype p = von; bis - p >= 8;) {
            const qsizetype g = be32(b, p);
            if (g < 8 || g > bis - p)
                throw std::runtime_error("kaputte Box beim Suchen von " + schritt);
            if (b.mid(p + 4, 4) == QByteArray::fromStdString(art) && --noch == 0) {
                gefunden.push_back({p, g});
                von = kinderAb(b, p);
                bis = p + g;
                da = true;
                break;
            }
            p += g;
        }
        if (!da)
            throw std::runtime_error("Box nicht gefunden: " + schritt);
    }
    return gefunden;
}

} // namespace

Pfad ffmpeg(const QStringList& argumente, const Pfad& ziel) {
    QProcess prozess;
    QStringList alle{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    alle << argumente << pfadText(ziel);
    prozess.start(QStringLiteral("ffmpeg"), alle);
    if (!prozess.waitForFinished(120000) || prozess.exitStatus() != QProcess::NormalExit ||
        prozess.exitCode() != 0)
        throw std::runtime_error("ffmpeg: " + prozess.readAllStandardError().toStdString());
    return ziel;
}

QString ffprobeTags(const Pfad& datei) {
    QProcess prozess;
    prozess.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format_tags:stream_tags",
                                              "-of", "compact", pfadText(datei)});
    if (!prozess.waitForFinished(60000) || prozess.exitCode() != 0)
        throw std::runtime_error("ffprobe: " + prozess.readAllStandardError().toStdString());
    return QString::fromUtf8(prozess.readAllStandardOutput());
}

Pfad sdrFilm(const Testordner& ordner, const std::string& name, const Filmwunsch& w) {
    const QString groesse = QString("%1x%2").arg(w.breite).arg(w.hoehe);
    QStringList a{"-f", "lavfi", "-i", QString("testsrc2=size=%1:rate=%2").arg(groesse).arg(w.bildrate)};
    if (w.ton)
        a << "-f"
          << "lavfi"
          << "-i"
          << "sine=frequency=440:sample_rate=44100";
    a << "-t" << QString::number(w.dauer) << "-c:v"
      << "libx264"
      << "-pix_fmt"
      << "yuv420p";
    if (w.ton)
        a << "-c:a"
          << "aac";
    a << w.extra;
    return ffmpeg(a, ordner / name);
}

Pfad hdrFilm(const Testordner& ordner, const std::string& name, const std::string& transfer,
             const std::string& tag, int bittiefe) {
    const QString t = QString::fromStdString(transfer);
    return ffmpeg({"-f",
                   "lavfi",
                   "-i",
                   "testsrc2=size=128x72:rate=30",
                   "-t",
                   "0.5",
                   "-c:v",
                   "libx265",
                   "-pix_fmt",
                   bittiefe == 10 ? "yuv420p10le" : "yuv420p",
                   "-x265-params",
                   "log-level=error:colorprim=bt2020:colormatrix=bt2020nc:transfer=" + t,
                   "-color_primaries",
                   "bt2020",
                   "-color_trc",
                   t,
                   "-colorspace",
                   "bt2020nc",
                   "-tag:v",
                   QString::fromStdString(tag)},
                  ordner / name);
}

Pfad mitTitelbild(const Testordner& ordner, const Pfad& film, const std::string& name) {
    const Pfad bild =
        ffmpeg({"-f", "lavfi", "-i", "color=red:size=32x32", "-frames:v", "1"}, ordner / "titel.png");
    return ffmpeg({"-i", pfadText(film), "-i", pfadText(bild), "-map", "0", "-map", "1", "-c", "copy",
                   "-disposition:v:1", "attached_pic"},
                  ordner / name);
}

QByteArray box(std::string_view art, const QByteArray& inhalt) {
    return groesse32(std::uint32_t(8 + inhalt.size())) + QByteArray(art.data(), qsizetype(art.size())) +
           inhalt;
}

Fundstelle finde(const QByteArray& datei, const std::vector<std::string>& weg) {
    return kette(datei, weg).back();
}

void fuegeEin(const Pfad& datei, const std::vector<std::string>& weg, const QByteArray& neu) {
    QByteArray b = liesAlles(datei);
    const auto glieder = kette(b, weg);
    if (glieder.front().ort + glieder.front().groesse != b.size())
        throw std::runtime_error("der Filmkopf ist nicht die letzte Box");
    const Fundstelle& innen = glieder.back();
    b.insert(innen.ort + innen.groesse, neu);
    for (const Fundstelle& g : glieder) {
        if (be32(b, g.ort) == 1)
            throw std::runtime_error("64-Bit-Grösse auf dem Weg");
        setze32(b, g.ort, std::uint32_t(g.groesse + neu.size()));
    }
    schreibeAlles(datei, b);
}

void benenneUm(const Pfad& datei, const std::vector<std::string>& weg, std::string_view art) {
    QByteArray b = liesAlles(datei);
    const Fundstelle f = finde(b, weg);
    b.replace(f.ort + 4, 4, QByteArray(art.data(), 4));
    schreibeAlles(datei, b);
}

QByteArray dolbyKonfiguration(int profil, int kompatibel) {
    const int stufe = 6;
    QByteArray inhalt(24, 0);
    inhalt[0] = 1; // version 1.0
    inhalt[2] = char(profil << 1 | stufe >> 5);
    inhalt[3] = char((stufe & 31) << 3 | 1 << 2 | 1); // RPU and base layer present
    inhalt[4] = char(kompatibel << 4);
    return box(profil > 7 ? "dvvC" : "dvcC", inhalt);
}

} // namespace zorvik::test
