#include "Kodierfixtures.hpp"

#include <QFile>
#include <QProcess>

#include "Video/Libav.hpp"

extern "C" {
#include <libavutil/display.h>
}

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik::test {

namespace {

QString q(const Pfad& p) { return pfadText(p); }

QStringList quelle(int breite, int hoehe, int rate, double dauer) {
    return {"-f", "lavfi", "-i",
            QStringLiteral("testsrc2=s=%1x%2:r=%3:d=%4").arg(breite).arg(hoehe).arg(rate).arg(dauer)};
}

QStringList ton(double dauer) {
    return {"-f", "lavfi", "-i", QStringLiteral("sine=f=440:d=%1").arg(dauer)};
}

// High quality sources, so that a re-encode has something to save.
const QStringList h264{"-c:v", "libx264", "-crf", "12", "-pix_fmt", "yuv420p"};
const QStringList aac{"-c:a", "aac", "-b:a", "96k"};

void dreheViertel(const Pfad& von, const Pfad& nach) {
    auto ein = libav::oeffne(von);
    auto aus = libav::erzeuge(nach, "mp4");
    for (unsigned i = 0; i < ein->nb_streams; ++i) {
        AVStream* st = avformat_new_stream(aus.get(), nullptr);
        avcodec_parameters_copy(st->codecpar, ein->streams[i]->codecpar);
        st->time_base = ein->streams[i]->time_base;
        if (ein->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            auto* matrix =
                reinterpret_cast<int32_t*>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 36));
            av_display_rotation_set(matrix, 90);
        }
    }
    libav::pruefe(avformat_write_header(aus.get(), nullptr), "libavformat");
    auto p = libav::neuesPaket();
    while (av_read_frame(ein.get(), p.get()) >= 0) {
        av_packet_rescale_ts(p.get(), ein->streams[p->stream_index]->time_base,
                             aus->streams[p->stream_index]->time_base);
        av_interleaved_write_frame(aus.get(), p.get());
    }
    av_write_trailer(aus.get());
}

} // namespace

bool ffmpeg(const QStringList& argumente) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y", "-nostdin"} + argumente);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg " << argumente.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

Pfad macheClip(const Pfad& ordner, Clip art) {
    const auto name = [&]() -> std::string {
        switch (art) {
        case Clip::sdrMitTon: return "sdr.mov";
        case Clip::sdrMitOrt: return "ort.mov";
        case Clip::hlgHevc: return "hlg.mov";
        case Clip::pqHevc: return "pq.mov";
        case Clip::bildrate120: return "schnell.mp4";
        case Clip::gross: return "gross.mp4";
        case Clip::ungerade: return "ungerade.mov";
        case Clip::zweiVideospuren: return "zwei.mov";
        case Clip::mitBeigaben: return "beigaben.mp4";
        case Clip::mitZeitcode: return "zeitcode.mov";
        case Clip::nurTon: return "ton.m4a";
        case Clip::gedreht: return "gedreht.mp4";
        case Clip::mitPcm: return "pcm.mov";
        case Clip::mitKapiteln: return "kapitel.mov";
        }
        return "clip.mov";
    }();
    const Pfad ziel = ordner / name;
    if (std::filesystem::exists(ziel))
        return ziel;
    QStringList a;
    switch (art) {
    case Clip::sdrMitTon:
        a << quelle(320, 180, 30, 2) << ton(2) << h264 << aac << "-metadata:s:a:0" << "language=ger"
          << "-metadata" << "title=Zorvik Probe";
        break;
    case Clip::sdrMitOrt:
        a << quelle(320, 180, 30, 2) << ton(2) << h264 << aac << "-metadata:s:a:0" << "language=ger"
          << "-metadata" << "title=Zorvik Probe" << "-metadata" << "location=+47.3769+008.5417/"
          << "-metadata" << "com.apple.quicktime.location.ISO6709=+47.3769+008.5417+408.000/"
          << "-metadata" << "com.apple.quicktime.make=Zorvik" << "-movflags" << "use_metadata_tags";
        break;
    case Clip::hlgHevc:
        a << quelle(320, 180, 30, 1) << ton(1) << "-c:v" << "libx265" << "-crf" << "14" << "-pix_fmt"
          << "yuv420p10le" << "-x265-params"
          << "log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc"
          << "-color_primaries" << "bt2020" << "-color_trc" << "arib-std-b67" << "-colorspace" << "bt2020nc"
          << "-tag:v" << "hvc1" << aac;
        break;
    case Clip::pqHevc:
        a << quelle(320, 180, 30, 1) << "-c:v" << "libx265" << "-crf" << "14" << "-pix_fmt" << "yuv420p10le"
          << "-x265-params"
          << "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
             "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):"
             "max-cll=1000,400"
          << "-color_primaries" << "bt2020" << "-color_trc" << "smpte2084" << "-colorspace" << "bt2020nc"
          << "-tag:v" << "hvc1";
        break;
    case Clip::bildrate120:
        a << quelle(320, 180, 120, 1) << h264;
        break;
    case Clip::gross:
        a << quelle(2560, 1440, 30, 0.2) << h264;
        break;
    case Clip::ungerade:
        a << "-f" << "lavfi" << "-i" << "testsrc2=s=321x181:r=30:d=1,format=yuv444p" << "-c:v" << "libx264"
          << "-crf" << "12" << "-pix_fmt" << "yuv444p";
        break;
    case Clip::zweiVideospuren:
        a << quelle(320, 180, 30, 1) << quelle(160, 90, 30, 1) << "-map" << "0" << "-map" << "1" << h264;
        break;
    case Clip::mitBeigaben: {
        const Pfad bild = ordner / "cover.jpg";
        const Pfad text = ordner / "untertitel.srt";
        if (!ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=64x64", "-frames:v", "1", q(bild)}))
            return ziel;
        QFile f(q(text));
        f.open(QIODevice::WriteOnly);
        f.write("1\n00:00:00,000 --> 00:00:00,900\nGrüezi\n");
        f.close();
        a << quelle(320, 180, 30, 1) << ton(1) << "-i" << q(text) << "-i" << q(bild) << "-map" << "0"
          << "-map" << "1" << "-map" << "2" << "-map" << "3" << h264 << aac << "-c:s" << "mov_text"
          << "-c:v:1" << "copy" << "-disposition:v:1" << "attached_pic" << "-metadata:s:s:0"
          << "language=eng";
        break;
    }
    case Clip::mitZeitcode:
        a << quelle(320, 180, 30, 1) << h264 << "-timecode" << "01:00:00:00";
        break;
    case Clip::nurTon:
        a << ton(1) << aac;
        break;
    case Clip::mitKapiteln: {
        const Pfad kapitel = ordner / "kapitel.txt";
        QFile f(q(kapitel));
        f.open(QIODevice::WriteOnly);
        f.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Eins\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Zwei\n");
        f.close();
        a << quelle(320, 180, 30, 2) << ton(2) << "-i" << q(kapitel) << "-map" << "0" << "-map" << "1"
          << "-map_chapters" << "2" << h264 << aac;
        break;
    }
    case Clip::mitPcm:
        a << quelle(320, 180, 30, 1) << ton(1) << h264 << "-c:a" << "pcm_s16le";
        break;
    case Clip::gedreht: {
        // This ffmpeg cannot turn a track from its command line: the matrix is set while copying.
        const Pfad gerade = ordner / "ungedreht.mp4";
        if (ffmpeg(quelle(320, 180, 30, 1) << h264 << q(gerade)))
            dreheViertel(gerade, ziel);
        return ziel;
    }
    }
    ffmpeg(a << q(ziel));
    return ziel;
}

nlohmann::json ffprobe(const Pfad& datei, bool bilderZaehlen) {
    QStringList a{"-v", "error", "-of", "json", "-show_streams", "-show_format"};
    if (bilderZaehlen)
        a << "-count_frames";
    QProcess p;
    p.start(QStringLiteral("ffprobe"), a << q(datei));
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        ADD_FAILURE() << "ffprobe " << datei << ": " << p.readAllStandardError().toStdString();
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);
}

std::vector<nlohmann::json> stroeme(const nlohmann::json& probe, const std::string& art) {
    std::vector<nlohmann::json> r;
    if (probe.contains("streams"))
        for (const auto& s : probe["streams"])
            if (s.value("codec_type", "") == art)
                r.push_back(s);
    return r;
}

} // namespace zorvik::test
