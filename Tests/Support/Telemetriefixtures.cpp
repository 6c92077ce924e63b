/*
 * Builds test films with ffmpeg and reads their telemetry back by a second way. film() writes the
 * raw samples to files beside the target, hands them to ffmpeg as data inputs with generated sound
 * and picture, and removes them again. probenLautFFmpeg() pulls the samples out of a finished
 * film, and the two counting functions pass such bytes to lauf(), each with its own callback.
 */
#include "Telemetriefixtures.hpp"

#include "Kodierfixtures.hpp"
#include "Videofixtures.hpp"

#include <QFile>
#include <QProcess>

#include <filesystem>
#include <stdexcept>

namespace zorvik::test::telemetrie {

namespace {

// Walks a run of GPMF entries: key, type, size of one item, item count, data padded to four bytes; type 0
// nests. `tu` sees every entry that is not a nest.
template <typename Tun> void lauf(const QByteArray& d, qsizetype von, qsizetype bis, int tiefe, Tun& tu) {
    // Unsigned, so that a size byte above 127 does not turn into a negative length.
    const auto* b = reinterpret_cast<const unsigned char*>(d.constData());
    for (qsizetype p = von; bis - p >= 8;) {
        // The item count is big-endian: item size 4 with count bytes 1 and 2 gives 4 * 258 = 1032
        // bytes.
        const qsizetype laenge = qsizetype(b[p + 5]) * (qsizetype(b[p + 6]) << 8 | b[p + 7]);
        // A length that reaches past its run ends this level; the caller's level goes on behind
        // the nest.
        if (laenge > bis - p - 8)
            return;
        if (b[p + 4] == 0) {
            // The depth limit bounds the recursion on damaged bytes; a deeper nest is stepped over
            // uncounted.
            if (tiefe < 8)
                lauf(d, p + 8, p + 8 + laenge, tiefe + 1, tu);
        } else {
            tu(d.mid(p, 4), d.mid(p + 8, laenge));
        }
        // The padding is not part of the length: 5 bytes of data take up 8, so the next entry
        // begins 16 bytes on.
        p += 8 + ((laenge + 3) & ~qsizetype(3));
    }
}

} // namespace

Pfad film(const Pfad& ziel, const Wunsch& w) {
    std::filesystem::create_directories(ziel.parent_path());
    QByteArray gpmf;
    for (int i = 0; i < w.proben; ++i)
        gpmf += gpmfProbe(i);
    const Pfad roh = Pfad(ziel).replace_extension(".gpmf");
    const Pfad weitere = Pfad(ziel).replace_extension(".fdsc");
    for (const auto& [pfad, inhalt] : {std::pair{roh, gpmf}, std::pair{weitere, QByteArray(96, 'K')}}) {
        QFile f(pfadText(pfad));
        if (!f.open(QIODevice::WriteOnly) || f.write(inhalt) != inhalt.size())
            throw std::runtime_error("Rohdaten nicht geschrieben");
    }
    // Four samples give 2.5 s: the last one covers 1.5 s to 2 s, so sound and picture outlast the
    // telemetry.
    const double dauer = 0.5 * w.proben + 0.5;
    QStringList a;
    if (w.bild)
        a << "-f"
          << "lavfi"
          << "-i" << QString("testsrc=size=96x64:rate=10:duration=%1").arg(dauer);
    a << "-f"
      << "lavfi"
      << "-i" << QString("sine=frequency=440:sample_rate=8000:duration=%1").arg(dauer);
    // One packet per GPMF sample, half a second apart.
    a << "-raw_packet_size" << QString::number(gpmfProbe(0).size()) << "-f"
      << "data"
      << "-i" << pfadText(roh);
    if (w.weitereDaten)
        a << "-raw_packet_size"
          << "96"
          << "-f"
          << "data"
          << "-i" << pfadText(weitere);
    // Sound and telemetry are there in every film. Each input is mapped by hand because ffmpeg
    // does not pick data streams of its own accord.
    const int eingaenge = (w.bild ? 1 : 0) + 2 + (w.weitereDaten ? 1 : 0);
    for (int i = 0; i < eingaenge; ++i)
        a << "-map" << QString::number(i);
    if (w.bild)
        a << "-c:v"
          << "libx264"
          << "-preset"
          << "ultrafast"
          << "-pix_fmt"
          << "yuv420p"
          << "-g"
          << "10";
    // The data is copied byte for byte; setts gives packet N the time N * 0.5 s, so the fourth one
    // (N = 3) starts at 1.5 s.
    a << "-c:a"
      << "aac"
      << "-b:a"
      << "16k"
      << "-c:d"
      << "copy"
      << "-tag:d:0"
      << "gpmd"
      << "-bsf:d:0"
      << "setts=ts=N*0.5/TB:duration=0.5/TB";
    if (w.weitereDaten)
        a << "-tag:d:1"
          << "fdsc"
          << "-bsf:d:1"
          << "setts=ts=N/TB:duration=1/TB";
    if (w.zeitcode)
        a << "-timecode"
          << "01:00:00:00";
    if (w.ort)
        a << "-metadata"
          << "location=+47.3769+008.5417/";
    if (!w.movflags.isEmpty())
        a << "-movflags" << w.movflags.join(u'+');
    a << "-brand"
      << "mp41"
      << "-f"
      << "mov";
    ffmpeg(a, ziel);
    std::filesystem::remove(roh);
    std::filesystem::remove(weitere);
    return ziel;
}

QByteArray probenLautFFmpeg(const Pfad& film) {
    const auto daten = stroeme(ffprobe(film), "data");
    for (const auto& s : daten) {
        if (s.value("codec_tag_string", std::string()) != "gpmd")
            continue;
        QProcess p;
        p.start(QStringLiteral("ffmpeg"),
                {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", pfadText(film), "-map",
                 QStringLiteral("0:%1").arg(s.value("index", 0)), "-c", "copy", "-f", "data", "-"});
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            throw std::runtime_error("ffmpeg: " + p.readAllStandardError().toStdString());
        return p.readAllStandardOutput();
    }
    return {};
}

int gpsMitDaten(const QByteArray& gpmf) {
    int zahl = 0;
    auto tu = [&](const QByteArray& schluessel, const QByteArray& daten) {
        // Empty data does not count either: zero null bytes equal a size of zero.
        if (schluessel.startsWith("GPS") && daten.count('\0') != daten.size())
            ++zahl;
    };
    lauf(gpmf, 0, gpmf.size(), 0, tu);
    return zahl;
}

int eintraege(const QByteArray& gpmf) {
    int zahl = 0;
    auto tu = [&](const QByteArray&, const QByteArray&) { ++zahl; };
    lauf(gpmf, 0, gpmf.size(), 0, tu);
    return zahl;
}

} // namespace zorvik::test::telemetrie
