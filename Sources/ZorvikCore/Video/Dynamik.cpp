#include "Video/Dynamik.hpp"

#include "Video/Kisten.hpp"
#include "Video/Libav.hpp"
#include "Video/OffeneDatei.hpp"
#include "Video/Video.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/pixdesc.h>
}

namespace zorvik::Video {

namespace {

// At most this much of each header box is searched for log markers.
constexpr std::uint64_t logSuchgrenze = 64ull << 20;
constexpr int vergleichsbreite = 160;

[[noreturn]] void avFehler(const char* werkzeug, int code, QString text = {}) {
    if (text.isEmpty()) {
        char puffer[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, puffer, sizeof puffer);
        text = QString::fromUtf8(puffer);
    }
    throw ZorvikFehler(ZorvikFehler::WerkzeugFehler{QString::fromLatin1(werkzeug), code, text});
}

struct DecoderZu {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct BildZu {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PaketZu {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct GraphZu {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct EndenZu {
    void operator()(AVFilterInOut* e) const { avfilter_inout_free(&e); }
};
// Every film is opened through the one checked opener: its boxes hold together before FFmpeg reads them.
using Film = libav::Eingabe;
using Bild = std::unique_ptr<AVFrame, BildZu>;

// The first video track; cover art comes as a video stream too but is no track of the movie.
AVStream* ersteVideospur(AVFormatContext* film) {
    for (unsigned i = 0; i < film->nb_streams; ++i) {
        AVStream* spur = film->streams[i];
        if (spur->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(spur->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return spur;
    }
    return nullptr;
}

template <class T> std::optional<std::string> name(T wert, T unbestimmt, const char* (*namensgeber)(T)) {
    if (wert == unbestimmt)
        return std::nullopt;
    const char* n = namensgeber(wert);
    return n ? std::optional<std::string>(n) : std::nullopt;
}

Formatbeschreibung formatVon(const AVStream& spur) {
    const AVCodecParameters& par = *spur.codecpar;
    Formatbeschreibung format;
    const std::uint32_t tag = par.codec_tag; // stored with the first character in the lowest byte
    format.untertyp = (tag & 0xff) << 24 | ((tag >> 8) & 0xff) << 16 | ((tag >> 16) & 0xff) << 8 | tag >> 24;
    format.primaerfarben = name(par.color_primaries, AVCOL_PRI_UNSPECIFIED, av_color_primaries_name);
    format.transfer = name(par.color_trc, AVCOL_TRC_UNSPECIFIED, av_color_transfer_name);
    format.matrix = name(par.color_space, AVCOL_SPC_UNSPECIFIED, av_color_space_name);
    // A decoder configuration record starts with version 1; Annex B headers do not.
    if (par.extradata_size > 0 && par.extradata[0] == 1) {
        std::vector<std::uint8_t> satz(par.extradata, par.extradata + par.extradata_size);
        if (par.codec_id == AV_CODEC_ID_HEVC)
            format.atome.emplace("hvcC", std::move(satz));
        else if (par.codec_id == AV_CODEC_ID_H264)
            format.atome.emplace("avcC", std::move(satz));
    }
    std::size_t groesse = 0;
    if (const auto* dv = reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(
            av_stream_get_side_data(&spur, AV_PKT_DATA_DOVI_CONF, &groesse));
        dv && groesse >= sizeof(AVDOVIDecoderConfigurationRecord)) {
        // Back into the layout of the configuration box it came from.
        std::vector<std::uint8_t> satz{dv->dv_version_major, dv->dv_version_minor,
                                       std::uint8_t(dv->dv_profile << 1 | dv->dv_level >> 5),
                                       std::uint8_t((dv->dv_level & 31) << 3 | dv->rpu_present_flag << 2 |
                                                    dv->el_present_flag << 1 | dv->bl_present_flag),
                                       std::uint8_t(dv->dv_bl_signal_compatibility_id << 4)};
        const char* art = dv->dv_profile > 10 ? "dvwC" : dv->dv_profile > 7 ? "dvvC" : "dvcC";
        format.atome.emplace(art, std::move(satz));
    }
    return format;
}

std::optional<int> dolbyProfil(const Formatbeschreibung& format) {
    for (const char* art : {"dvcC", "dvvC", "dvwC"})
        if (const auto satz = format.atome.find(art); satz != format.atome.end() && satz->second.size() >= 3)
            return satz->second[2] >> 1;
    return std::nullopt;
}

// The frame shown at `ziel` (stream time base): the last one that starts at or before it.
Bild bildBei(AVFormatContext* film, AVStream* spur, AVCodecContext* decoder, std::int64_t ziel) {
    if (av_seek_frame(film, spur->index, ziel, AVSEEK_FLAG_BACKWARD) >= 0)
        avcodec_flush_buffers(decoder);
    Bild bestes;
    Bild bild(av_frame_alloc());
    std::unique_ptr<AVPacket, PaketZu> paket(av_packet_alloc());
    bool ende = false;
    const auto nimmBilder = [&]() -> bool { // true once the frame after the target has been seen
        for (;;) {
            const int r = avcodec_receive_frame(decoder, bild.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return false;
            if (r < 0)
                avFehler("libavcodec", r);
            const std::int64_t zeit = bild->best_effort_timestamp;
            if (zeit != AV_NOPTS_VALUE && zeit > ziel && bestes)
                return true;
            bestes = std::move(bild);
            bild.reset(av_frame_alloc());
            if (zeit != AV_NOPTS_VALUE && zeit > ziel)
                return true;
        }
    };
    while (!ende) {
        const int r = av_read_frame(film, paket.get());
        if (r == AVERROR_EOF) {
            ende = true;
            avcodec_send_packet(decoder, nullptr);
        } else if (r < 0) {
            avFehler("libavformat", r);
        } else if (paket->stream_index == spur->index) {
            const int s = avcodec_send_packet(decoder, paket.get());
            av_packet_unref(paket.get());
            if (s < 0 && s != AVERROR(EAGAIN))
                avFehler("libavcodec", s);
        } else {
            av_packet_unref(paket.get());
            continue;
        }
        if (nimmBilder())
            break;
    }
    if (!bestes)
        avFehler("libavcodec", -1, QStringLiteral("kein Bild"));
    return bestes;
}

// Turns, tone mapping of HDR frames to BT.709 and the scaling to the comparison width, as one graph.
std::vector<std::uint8_t> alsSdr(AVFrame* bild, double drehung) {
    std::string kette;
    int breite = bild->width;
    int hoehe = bild->height;
    const long viertel = std::lround(drehung / 90.0);
    if (std::abs(drehung - double(viertel) * 90.0) < 1.0) {
        switch ((viertel % 4 + 4) % 4) {
        case 1: // counter-clockwise in the display matrix
            kette += "transpose=cclock,";
            std::swap(breite, hoehe);
            break;
        case 2:
            kette += "hflip,vflip,";
            break;
        case 3:
            kette += "transpose=clock,";
            std::swap(breite, hoehe);
            break;
        default:
            break;
        }
    }
    if (bild->color_trc == AVCOL_TRC_SMPTE2084 || bild->color_trc == AVCOL_TRC_ARIB_STD_B67)
        kette += "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                 "zscale=t=bt709:m=bt709:r=tv,format=yuv420p,";
    const int zielhoehe =
        std::max(1, breite <= 1 ? hoehe * vergleichsbreite : hoehe * vergleichsbreite / breite);
    kette += "scale=" + std::to_string(vergleichsbreite) + ":" + std::to_string(zielhoehe) +
             ":flags=bicubic,format=rgb0";

    std::unique_ptr<AVFilterGraph, GraphZu> graph(avfilter_graph_alloc());
    const std::string quelleArgs = "video_size=" + std::to_string(bild->width) + "x" +
                                   std::to_string(bild->height) + ":pix_fmt=" + std::to_string(bild->format) +
                                   ":time_base=1/1:pixel_aspect=1/1";
    AVFilterContext* quelle = nullptr;
    AVFilterContext* senke = nullptr;
    if (const int r = avfilter_graph_create_filter(&quelle, avfilter_get_by_name("buffer"), "ein",
                                                   quelleArgs.c_str(), nullptr, graph.get());
        r < 0)
        avFehler("libavfilter", r);
    if (const int r = avfilter_graph_create_filter(&senke, avfilter_get_by_name("buffersink"), "aus", nullptr,
                                                   nullptr, graph.get());
        r < 0)
        avFehler("libavfilter", r);
    std::unique_ptr<AVFilterInOut, EndenZu> eingaenge(avfilter_inout_alloc());
    std::unique_ptr<AVFilterInOut, EndenZu> ausgaenge(avfilter_inout_alloc());
    ausgaenge->name = av_strdup("in");
    ausgaenge->filter_ctx = quelle;
    eingaenge->name = av_strdup("out");
    eingaenge->filter_ctx = senke;
    AVFilterInOut* ein = eingaenge.release();
    AVFilterInOut* aus = ausgaenge.release();
    const int geparst = avfilter_graph_parse_ptr(graph.get(), kette.c_str(), &ein, &aus, nullptr);
    avfilter_inout_free(&ein);
    avfilter_inout_free(&aus);
    if (geparst < 0)
        avFehler("libavfilter", geparst);
    if (const int r = avfilter_graph_config(graph.get(), nullptr); r < 0)
        avFehler("libavfilter", r);
    if (const int r = av_buffersrc_add_frame_flags(quelle, bild, AV_BUFFERSRC_FLAG_KEEP_REF); r < 0)
        avFehler("libavfilter", r);
    // End of input, so that filters that hold a frame back give it out.
    if (const int r = av_buffersrc_add_frame_flags(quelle, nullptr, 0); r < 0)
        avFehler("libavfilter", r);
    Bild fertig(av_frame_alloc());
    if (const int r = av_buffersink_get_frame(senke, fertig.get()); r < 0)
        avFehler("libavfilter", r);

    const std::size_t zeile = std::size_t(vergleichsbreite) * 4;
    std::vector<std::uint8_t> bytes(zeile * std::size_t(fertig->height), 0);
    for (int y = 0; y < fertig->height; ++y)
        std::copy_n(fertig->data[0] + std::ptrdiff_t(y) * fertig->linesize[0], zeile,
                    bytes.begin() + std::ptrdiff_t(zeile) * y);
    return bytes;
}

} // namespace

std::optional<Formatbeschreibung> videoformat(const Pfad& datei) {
    const Film film = libav::oeffne(datei);
    const AVStream* spur = ersteVideospur(film.get());
    if (!spur)
        return std::nullopt;
    return formatVon(*spur);
}

std::optional<Dynamik> dynamik(const Formatbeschreibung& format) {
    const bool dolbyVision = format.untertyp == fourcc("dvh1") || format.untertyp == fourcc("dvhe") ||
                             format.atome.contains("dvcC") || format.atome.contains("dvvC") ||
                             format.atome.contains("dvwC");
    std::string transfer;
    if (dolbyVision)
        transfer = format.transfer.value_or(std::string(transferPQ));
    else if (format.transfer == transferHLG || format.transfer == transferPQ)
        transfer = *format.transfer;
    else
        return std::nullopt;
    return Dynamik{transfer, format.matrix, dolbyVision};
}

bool sdrGrundbild(const Formatbeschreibung& format) {
    const auto d = dynamik(format);
    if (!d || !d->dolbyVision)
        return false;
    for (const char* art : {"dvcC", "dvvC", "dvwC"})
        if (const auto satz = format.atome.find(art); satz != format.atome.end() && satz->second.size() >= 5)
            if (satz->second[4] >> 4 == 2)
                return true;
    return format.transfer && format.transfer != transferPQ && format.transfer != transferHLG;
}

bool istDolbyVision(const Pfad& datei) {
    try {
        const auto format = videoformat(datei);
        const auto d = format ? dynamik(*format) : std::nullopt;
        return d && d->dolbyVision;
    } catch (...) {
        return false;
    }
}

bool logImFormat(const Formatbeschreibung& format) {
    if (format.transfer) {
        std::string klein = *format.transfer;
        std::transform(klein.begin(), klein.end(), klein.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (klein.find("log") != std::string::npos)
            return true;
    }
    // Dolby Vision profile 5 carries its picture in a colour space that only the Dolby reshaping turns
    // into real colours; like log footage, what is decoded here is not what the file shows.
    return dolbyProfil(format) == 5;
}

bool meldetLog(const Pfad& datei) {
    const OffeneDatei offen(datei, O_RDONLY);
    std::string puffer;
    for (const Kiste& kiste : obersteBoxen(offen.fd())) {
        if (kiste.art == QLatin1String("mdat") || kiste.art == QLatin1String("free") ||
            kiste.art == QLatin1String("skip") || kiste.art == QLatin1String("wide"))
            continue;
        puffer.resize(std::min(kiste.groesse, logSuchgrenze));
        puffer.resize(OffeneDatei::lies(offen.fd(), kiste.ort, puffer.data(), puffer.size()));
        for (char& c : puffer)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        for (const std::string_view kennung : logKennungen)
            if (puffer.find(kennung) != std::string::npos)
                return true;
    }
    return false;
}

bool hdrBelegt(const Dynamik& quelle, const Pfad& original, const Pfad& ergebnis, bool sdr) {
    const auto format = videoformat(ergebnis);
    if (!format)
        return false;
    if (sdr) {
        if (format->untertyp != fourcc("avc1") || format->primaerfarben != bt709 ||
            format->transfer != bt709 || format->matrix != bt709)
            return false;
        return sdrNahe(original, ergebnis);
    }
    const auto hvcc = format->atome.find("hvcC");
    if (hvcc == format->atome.end() || hvcc->second.size() < 2)
        return false;
    if (format->untertyp != fourcc("hvc1") || (hvcc->second[1] & 0x1f) != 2) // Main 10
        return false;
    if (format->primaerfarben != primaerBT2020 || format->transfer != quelle.transfer)
        return false;
    return !quelle.matrix || format->matrix == quelle.matrix;
}

std::vector<std::uint8_t> sdrBild(const Pfad& datei, double sekunden) {
    const Film film = libav::oeffne(datei);
    AVStream* spur = ersteVideospur(film.get());
    if (!spur)
        avFehler("libavformat", -1, QStringLiteral("keine Videospur"));
    const AVCodec* codec = avcodec_find_decoder(spur->codecpar->codec_id);
    if (!codec)
        avFehler("libavcodec", -1, QStringLiteral("kein Decoder"));
    std::unique_ptr<AVCodecContext, DecoderZu> decoder(avcodec_alloc_context3(codec));
    if (const int r = avcodec_parameters_to_context(decoder.get(), spur->codecpar); r < 0)
        avFehler("libavcodec", r);
    if (const int r = avcodec_open2(decoder.get(), codec, nullptr); r < 0)
        avFehler("libavcodec", r);
    const std::int64_t ziel =
        av_rescale_q(std::llround(sekunden * AV_TIME_BASE), AV_TIME_BASE_Q, spur->time_base);
    Bild bild = bildBei(film.get(), spur, decoder.get(), ziel);

    double drehung = 0;
    std::size_t groesse = 0;
    if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
            av_stream_get_side_data(spur, AV_PKT_DATA_DISPLAYMATRIX, &groesse));
        matrix && groesse >= 9 * sizeof(std::int32_t)) {
        drehung = av_display_rotation_get(matrix);
        if (std::isnan(drehung))
            drehung = 0;
    }
    return alsSdr(bild.get(), drehung);
}

bool bilderNahe(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty())
        return false;
    std::uint64_t summe = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3)
            summe += std::uint64_t(std::abs(int(a[i]) - int(b[i])));
    return summe <= 12 * (a.size() / 4) * 3;
}

bool sdrNahe(const Pfad& quelle, const Pfad& ergebnis) {
    double dauer = 0;
    {
        const Film film = libav::oeffne(quelle);
        if (film->duration != AV_NOPTS_VALUE && film->duration > 0)
            dauer = double(film->duration) / AV_TIME_BASE;
    }
    // Half the duration on a 1/600 s grid, as the comparison time of both files.
    const double zeit = std::round(dauer / 2 * 600) / 600;
    const auto a = sdrBild(quelle, zeit);
    const auto b = sdrBild(ergebnis, zeit);
    return bilderNahe(a, b);
}

} // namespace zorvik::Video
