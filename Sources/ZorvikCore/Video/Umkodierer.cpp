#include "Video/Umkodierer.hpp"

#include "Speicherkonto.hpp"
#include "Video/Libav.hpp"
#include "Video/Videosteuerung.hpp"

#include <QLoggingCategory>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>

Q_LOGGING_CATEGORY(filmProtokoll, "zorvik.video", QtInfoMsg)

namespace zorvik {

using namespace libav;

namespace {

// Quality 0…1 to constant rate factor, linear between the rows. Anchored where the presets sit (0.6, 0.7,
// 0.75); HEVC rows lie about 4 above H.264's because x265 reaches the same picture at a higher factor.
struct Stuetze {
    double qualitaet;
    double h264;
    double hevc;
};
constexpr std::array<Stuetze, 8> crfTabelle{{
    {0.00, 40, 44},
    {0.50, 28, 32},
    {0.60, 26, 29},
    {0.70, 23, 27},
    {0.75, 22, 26},
    {0.80, 21, 24},
    {0.90, 18, 21},
    {1.00, 14, 17},
}};

enum class Farbweg { schlicht, hdrBehalten, zuSdr };

int gerade(double x) {
    // Halves away from zero, as std::round does.
    return std::max(2, static_cast<int>(std::round(x / 2.0)) * 2);
}

double sekunden(std::int64_t wert, AVRational basis) {
    return static_cast<double>(wert) * av_q2d(basis);
}

// The HDR10 description of a source: from its first decoded picture, else from the container.
template <class T>
const T* hdrAngabe(const AVFrame* bild, AVFrameSideDataType bildArt, const AVStream* strom,
                   AVPacketSideDataType stromArt) {
    if (const AVFrameSideData* d = av_frame_get_side_data(bild, bildArt); d && d->size >= sizeof(T))
        return reinterpret_cast<const T*>(d->data);
    std::size_t groesse = 0;
    const auto* daten = seitendaten(strom, stromArt, &groesse);
    return daten && groesse >= sizeof(T) ? reinterpret_cast<const T*>(daten) : nullptr;
}

std::string hdrParameter(const AVFrame* bild, const AVStream* quelle) {
    // x265 takes the mastering display and light level as parameters; without them the HDR10 SEI is lost.
    std::string p;
    if (const auto* md = hdrAngabe<AVMasteringDisplayMetadata>(
            bild, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA, quelle, AV_PKT_DATA_MASTERING_DISPLAY_METADATA);
        md && md->has_primaries && md->has_luminance) {
        const auto c = [](AVRational r) { return std::to_string(std::lround(av_q2d(r) * 50000)); };
        const auto l = [](AVRational r) { return std::to_string(std::lround(av_q2d(r) * 10000)); };
        // x265 lists green, blue, red; FFmpeg keeps red, green, blue.
        p += ":master-display=G(" + c(md->display_primaries[1][0]) + "," + c(md->display_primaries[1][1]) +
             ")B(" + c(md->display_primaries[2][0]) + "," + c(md->display_primaries[2][1]) + ")R(" +
             c(md->display_primaries[0][0]) + "," + c(md->display_primaries[0][1]) + ")WP(" +
             c(md->white_point[0]) + "," + c(md->white_point[1]) + ")L(" + l(md->max_luminance) + "," +
             l(md->min_luminance) + ")";
    }
    if (const auto* cll = hdrAngabe<AVContentLightMetadata>(bild, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, quelle,
                                                            AV_PKT_DATA_CONTENT_LIGHT_LEVEL))
        p += ":max-cll=" + std::to_string(cll->MaxCLL) + "," + std::to_string(cll->MaxFALL);
    return p;
}

struct SwsLoeser {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct GraphLoeser {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};

// One run of the re-encoder: decoder, picture conversion, encoder and the one-track movie.
class Lauf {
public:
    Lauf(const Pfad& quelle, const Bildkodierung& kodierung, const std::optional<Video::Dynamik>& dynamik,
         const Pfad& nach, Videosteuerung& steuerung, const Fortschrittsmeldung& fortschritt)
        : kodierung_(kodierung), dynamik_(dynamik), nach_(nach), steuerung_(steuerung),
          fortschritt_(fortschritt) {
        ein_ = oeffne(quelle);
        spur_ = ersteBildspur(ein_.get());
        if (spur_ < 0)
            wirf("libavformat", -1, QStringLiteral("keine Videospur"));
        strom_ = ein_->streams[spur_];
        for (unsigned i = 0; i < ein_->nb_streams; ++i)
            if (static_cast<int>(i) != spur_)
                ein_->streams[i]->discard = AVDISCARD_ALL;

        if (ein_->duration > 0)
            dauer_ = static_cast<double>(ein_->duration) / AV_TIME_BASE;
        else if (strom_->duration > 0)
            dauer_ = sekunden(strom_->duration, strom_->time_base);
        beginn_ = strom_->start_time != AV_NOPTS_VALUE ? strom_->start_time : 0;
        // Where the track ends as its headers state it: a film cut short there (its last frame shorter than
        // the step before it) ends there too, whatever its samples' lengths say.
        ende_ = spurende(ein_.get(), strom_);

        const auto* par = strom_->codecpar;
        masse_ = zielmasse(par->width, par->height, kodierung_);
        kodiermasse_ = {masse_.breite + (masse_.breite & 1), masse_.hoehe + (masse_.hoehe & 1)};
        drossel_ = Bilddrossel(hoechstRate(kodierung_));
        codec_ = codecFuer(kodierung_, dynamik_);
        weg_ = !dynamik_                   ? Farbweg::schlicht
               : codec_ == Bildcodec::hevc ? Farbweg::hdrBehalten
                                           : Farbweg::zuSdr;
        zielformat_ = weg_ == Farbweg::hdrBehalten ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;

        plan_ = plane(par, quelle);
        if (!plan_.passt)
            throw ZuWenigSpeicher();

        const AVCodec* dec = avcodec_find_decoder(par->codec_id);
        if (!dec)
            wirf("libavcodec", -1,
                 QStringLiteral("kein Decoder für ") + QString::fromLatin1(avcodec_get_name(par->codec_id)));
        dec_.reset(avcodec_alloc_context3(dec));
        pruefe(avcodec_parameters_to_context(dec_.get(), par), "libavcodec");
        dec_->pkt_timebase = strom_->time_base;
        dec_->thread_count = plan_.faeden;
        pruefe(avcodec_open2(dec_.get(), dec, nullptr), "libavcodec");
    }

    std::int64_t laufe() {
        auto paket = neuesPaket();
        auto bild = neuesBild();
        for (;;) {
            steuerung_.pruefe();
            const int rc = av_read_frame(ein_.get(), paket.get());
            if (rc == AVERROR_EOF)
                break;
            pruefe(rc, "libavformat");
            if (paket->stream_index == spur_) {
                pruefe(avcodec_send_packet(dec_.get(), paket.get()), "libavcodec");
                empfangeBilder(bild.get());
            }
            av_packet_unref(paket.get());
        }
        pruefe(avcodec_send_packet(dec_.get(), nullptr), "libavcodec");
        empfangeBilder(bild.get());
        if (graph_) {
            pruefe(av_buffersrc_add_frame(quelle_, nullptr), "libavfilter");
            zieheGefiltert();
        }
        if (!enc_)
            wirf("libavformat", -1, QStringLiteral("schreiben"));
        try {
            kodiere(nullptr);
            pruefe(av_write_trailer(aus_.get()), "libavformat");
        } catch (const ZorvikFehler&) {
            // The muxer may refuse a stream whose frames were left out for their time: that film is one
            // that loses frames, not one FFmpeg cannot write.
            if (verloren_ > 0)
                throw BildVerloren();
            throw;
        }
        aus_.reset();
        // Every frame in is one out, unless the rate cap thinned it out on purpose.
        if (verloren_ > 0 || kodiert_ != gelesen_ - gedrosselt_)
            throw BildVerloren();
        return kodiert_;
    }

private:
    // Threads and look ahead from the memory account: the best plan whose frames fit a share of it, the
    // share held for the run. Logged with the budget.
    Filmplan plane(const AVCodecParameters* par, const Pfad& quelle) {
        const auto bytes = [](AVPixelFormat f, int b, int h) -> std::int64_t {
            const int n = av_image_get_buffer_size(f, b, h, 64);
            return n > 0 ? n : std::int64_t(b) * h * 3;
        };
        const auto ein = static_cast<AVPixelFormat>(par->format);
        const std::int64_t bildEin = bytes(ein != AV_PIX_FMT_NONE ? ein : AV_PIX_FMT_YUV420P10LE,
                                           std::max(par->width, 2), std::max(par->height, 2));
        const std::int64_t bildAus = bytes(zielformat_, kodiermasse_.breite, kodiermasse_.hoehe);
        // The tone mapping works on floating-point pictures of the output size, three planes.
        const std::int64_t zwischen =
            weg_ == Farbweg::zuSdr ? std::int64_t(masse_.breite) * masse_.hoehe * 3 * 4 : 0;
        const std::vector<Filmplan> plaene =
            filmplaene(bildEin, bildAus, zwischen, Speicherbudget::kerne(), codec_);
        std::vector<Speicherkonto::Bedarf> bedarfe;
        for (const Filmplan& p : plaene)
            bedarfe.push_back({p.bedarf, 0});
        Speicherkonto::Kontostand stand;
        auto zuteilung = Speicherkonto::teileZu(QStringLiteral("Film"), quelle, bedarfe, &stand);
        Filmplan plan = plaene.back();
        plan.passt = false;
        if (zuteilung) {
            plan = plaene[zuteilung->index];
            anteil_ = std::move(zuteilung->anteil);
        }
        qCInfo(filmProtokoll).noquote()
            << QStringLiteral("Film %1x%2 → %3x%4: Budget %5, %6 Threads, %7 Bilder Vorschau, Bedarf %8 MB")
                   .arg(par->width)
                   .arg(par->height)
                   .arg(kodiermasse_.breite)
                   .arg(kodiermasse_.hoehe)
                   .arg(Speicherbudget::text(stand.budget))
                   .arg(plan.faeden)
                   .arg(plan.vorschau)
                   .arg(Speicherbudget::mb(plan.bedarf));
        return plan;
    }

    void empfangeBilder(AVFrame* bild) {
        for (;;) {
            const int rc = avcodec_receive_frame(dec_.get(), bild);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            pruefe(rc, "libavcodec");
            verarbeite(bild);
            av_frame_unref(bild);
        }
    }

    void verarbeite(AVFrame* bild) {
        ++gelesen_;
        std::int64_t pts = bild->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            pts = letztePts_ == AV_NOPTS_VALUE ? beginn_ : letztePts_ + 1;
        if (letztePts_ != AV_NOPTS_VALUE && pts <= letztePts_) {
            ++verloren_; // a timestamp that does not move on cannot be written
            return;
        }
        const double t = sekunden(pts - beginn_, strom_->time_base);
        std::int64_t dauer = bild->pkt_duration > 0 ? bild->pkt_duration : 0;
        if (ende_ != AV_NOPTS_VALUE && pts < ende_ && pts + dauer > ende_)
            dauer = ende_ - pts;
        if (!drossel_.behalte(t)) {
            ++gedrosselt_;
            // The frame written before stands until this one would have ended.
            if (const auto d = dauern_.find(letztePts_); d != dauern_.end() && dauer > 0)
                d->second = pts + dauer - letztePts_;
            return;
        }
        steuerung_.pruefe();
        if (dauer_ > 0) {
            gemeldet_ = std::max(gemeldet_, std::min(t / dauer_, 1.0));
            fortschritt_(gemeldet_);
        }
        bild->pts = pts;
        // The muxer takes each sample's length from the next one's time; only the last sample's comes from
        // its packet, and without it the film would end a whole frame step after its last frame.
        if (dauer > 0)
            dauern_[pts] = dauer;
        if (!enc_)
            oeffneKodierer(bild);
        if (graph_) {
            pruefe(av_buffersrc_add_frame_flags(quelle_, bild, AV_BUFFERSRC_FLAG_KEEP_REF), "libavfilter");
            zieheGefiltert();
        } else {
            kodiere(wandle(bild));
        }
        letztePts_ = pts;
    }

    // Brings a decoded frame to the encoder's format and size; frames that already fit pass without a copy.
    AVFrame* wandle(AVFrame* bild) {
        if (bild->format == zielformat_ && bild->width == kodiermasse_.breite &&
            bild->height == kodiermasse_.hoehe)
            return bild;
        const auto format = static_cast<AVPixelFormat>(bild->format);
        SwsContext* vorher = sws_.get();
        sws_.reset(sws_getCachedContext(sws_.release(), bild->width, bild->height, format, masse_.breite,
                                        masse_.hoehe, zielformat_, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!sws_)
            wirf("libswscale", -1, QStringLiteral("verkleinern"));
        // Full-range sources are brought to video range, which is what the encoder is told.
        const int vollQuelle = bild->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        if (sws_.get() != vorher || vollQuelle != vollQuelle_) {
            const int* koeff = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(sws_.get(), koeff, vollQuelle, koeff, 0, 0, 1 << 16, 1 << 16);
            vollQuelle_ = vollQuelle;
        }
        // The encoder may still hold the previous picture: then the next one gets pixels of its own.
        if (!gewandelt_ || !av_frame_is_writable(gewandelt_.get()))
            gewandelt_ = libav::neuesSkalierziel(zielformat_, kodiermasse_.breite, kodiermasse_.hoehe);
        const int zeilen = sws_scale(sws_.get(), bild->data, bild->linesize, 0, bild->height,
                                     gewandelt_->data, gewandelt_->linesize);
        if (zeilen <= 0)
            wirf("libswscale", zeilen, QStringLiteral("verkleinern"));
        fuelleRand(gewandelt_.get());
        pruefe(av_frame_copy_props(gewandelt_.get(), bild), "libavutil");
        gewandelt_->color_range = AVCOL_RANGE_MPEG;
        return gewandelt_.get();
    }

    // 4:2:0 needs even sizes: an odd picture gets one more column or row, a copy of its last one.
    void fuelleRand(AVFrame* f) const {
        const int bytes = zielformat_ == AV_PIX_FMT_YUV420P10LE ? 2 : 1;
        uint8_t* y = f->data[0];
        const int ls = f->linesize[0];
        if (masse_.breite < kodiermasse_.breite)
            for (int z = 0; z < masse_.hoehe; ++z)
                std::memcpy(y + z * ls + masse_.breite * bytes, y + z * ls + (masse_.breite - 1) * bytes,
                            bytes);
        if (masse_.hoehe < kodiermasse_.hoehe)
            std::memcpy(y + masse_.hoehe * ls, y + (masse_.hoehe - 1) * ls,
                        static_cast<std::size_t>(kodiermasse_.breite) * bytes);
    }

    void zieheGefiltert() {
        auto aus = neuesBild();
        for (;;) {
            const int rc = av_buffersink_get_frame(senke_, aus.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            pruefe(rc, "libavfilter");
            aus->pict_type = AV_PICTURE_TYPE_NONE;
            kodiere(aus.get());
            av_frame_unref(aus.get());
        }
    }

    void baueSdrGraph(const AVFrame* bild) {
        graph_.reset(avfilter_graph_alloc());
        if (!graph_)
            throw std::bad_alloc();
        graph_->nb_threads = plan_.faeden;
        const auto tb = strom_->time_base;
        const auto sar = bild->sample_aspect_ratio.num > 0 ? bild->sample_aspect_ratio : AVRational{1, 1};
        const std::string args = "video_size=" + std::to_string(bild->width) + "x" +
                                 std::to_string(bild->height) + ":pix_fmt=" + std::to_string(bild->format) +
                                 ":time_base=" + std::to_string(tb.num) + "/" + std::to_string(tb.den) +
                                 ":pixel_aspect=" + std::to_string(sar.num) + "/" + std::to_string(sar.den);
        pruefe(avfilter_graph_create_filter(&quelle_, avfilter_get_by_name("buffer"), "ein", args.c_str(),
                                            nullptr, graph_.get()),
               "libavfilter");
        pruefe(avfilter_graph_create_filter(&senke_, avfilter_get_by_name("buffersink"), "aus", nullptr,
                                            nullptr, graph_.get()),
               "libavfilter");
        // Linear light, tone-mapped in BT.709 primaries, back to 8-bit video-range BT.709. The first step
        // names its output primaries: of pictures that carry no colour tags of their own (a Dolby Vision
        // track, one declared only in its container) it would take "unknown", to which no path leads.
        const std::string matrix = av_color_space_name(hdrMatrix());
        const std::string transfer = av_color_transfer_name(hdrTransfer(bild));
        const std::string bereich = bild->color_range == AVCOL_RANGE_JPEG ? "pc" : "tv";
        const std::string primaer = hdrPrimaerfarben(bild);
        const std::string kette = "zscale=w=" + std::to_string(masse_.breite) +
                                  ":h=" + std::to_string(masse_.hoehe) + ":f=bicubic:tin=" + transfer +
                                  ":min=" + matrix + ":pin=" + primaer + ":rin=" + bereich +
                                  ":t=linear:p=" + primaer +
                                  ":npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                                  "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
        AVFilterInOut* ausgaenge = avfilter_inout_alloc();
        AVFilterInOut* eingaenge = avfilter_inout_alloc();
        ausgaenge->name = av_strdup("in");
        ausgaenge->filter_ctx = quelle_;
        eingaenge->name = av_strdup("out");
        eingaenge->filter_ctx = senke_;
        const int rc = avfilter_graph_parse_ptr(graph_.get(), kette.c_str(), &eingaenge, &ausgaenge, nullptr);
        avfilter_inout_free(&eingaenge);
        avfilter_inout_free(&ausgaenge);
        pruefe(rc, "libavfilter");
        pruefe(avfilter_graph_config(graph_.get(), nullptr), "libavfilter");
    }

    // The declared transfer; a name FFmpeg does not know falls back to what the picture itself says.
    AVColorTransferCharacteristic hdrTransfer(const AVFrame* bild) const {
        const int trc = av_color_transfer_from_name(dynamik_->transfer.c_str());
        if (trc >= 0)
            return static_cast<AVColorTransferCharacteristic>(trc);
        if (bild->color_trc == AVCOL_TRC_SMPTE2084 || bild->color_trc == AVCOL_TRC_ARIB_STD_B67)
            return bild->color_trc;
        return strom_->codecpar->color_trc == AVCOL_TRC_SMPTE2084 ? AVCOL_TRC_SMPTE2084
                                                                  : AVCOL_TRC_ARIB_STD_B67;
    }

    // The declared primaries: HDR in BT.709 primaries (HLG broadcast) is converted from them, anything
    // untagged or unusual from BT.2020.
    std::string hdrPrimaerfarben(const AVFrame* bild) const {
        const AVColorPrimaries p = bild->color_primaries != AVCOL_PRI_UNSPECIFIED
                                       ? bild->color_primaries
                                       : strom_->codecpar->color_primaries;
        return p == AVCOL_PRI_BT709 ? "bt709" : "bt2020";
    }

    AVColorSpace hdrMatrix() const {
        const int spc = dynamik_->matrix ? av_color_space_from_name(dynamik_->matrix->c_str()) : -1;
        return spc >= 0 ? static_cast<AVColorSpace>(spc) : AVCOL_SPC_BT2020_NCL;
    }

    // The encoder opens with the first frame, so that it can take the decoded picture's own colour tags.
    void oeffneKodierer(const AVFrame* bild) {
        const char* name = codec_ == Bildcodec::hevc ? "libx265" : "libx264";
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec)
            wirf(name, -1, QStringLiteral("nicht vorhanden"));
        werkzeug_ = name;
        enc_.reset(avcodec_alloc_context3(codec));
        auto* e = enc_.get();
        e->width = kodiermasse_.breite;
        e->height = kodiermasse_.hoehe;
        e->pix_fmt = zielformat_;
        e->time_base = strom_->time_base;
        e->sample_aspect_ratio = bild->sample_aspect_ratio.num > 0 ? bild->sample_aspect_ratio
                                                                   : strom_->codecpar->sample_aspect_ratio;
        AVRational rate = strom_->avg_frame_rate.num > 0 ? strom_->avg_frame_rate : strom_->r_frame_rate;
        if (hoechstRate(kodierung_) > 0 && rate.num > 0 && av_q2d(rate) > Video::hoechstBildrate)
            rate = AVRational{static_cast<int>(Video::hoechstBildrate), 1};
        if (rate.num > 0)
            e->framerate = rate;
        e->thread_count = plan_.faeden;

        switch (weg_) {
        case Farbweg::schlicht: {
            // SDR keeps whatever the source declares.
            const auto* par = strom_->codecpar;
            e->color_primaries =
                bild->color_primaries != AVCOL_PRI_UNSPECIFIED ? bild->color_primaries : par->color_primaries;
            e->color_trc = bild->color_trc != AVCOL_TRC_UNSPECIFIED ? bild->color_trc : par->color_trc;
            e->colorspace = bild->colorspace != AVCOL_SPC_UNSPECIFIED ? bild->colorspace : par->color_space;
            const bool durch = bild->format == zielformat_ && bild->width == kodiermasse_.breite &&
                               bild->height == kodiermasse_.hoehe;
            e->color_range = durch ? bild->color_range : AVCOL_RANGE_MPEG;
            break;
        }
        case Farbweg::hdrBehalten:
            e->color_primaries = AVCOL_PRI_BT2020;
            e->color_trc = hdrTransfer(bild);
            e->colorspace = hdrMatrix();
            e->color_range = AVCOL_RANGE_MPEG;
            break;
        case Farbweg::zuSdr:
            e->color_primaries = AVCOL_PRI_BT709;
            e->color_trc = AVCOL_TRC_BT709;
            e->colorspace = AVCOL_SPC_BT709;
            e->color_range = AVCOL_RANGE_MPEG;
            baueSdrGraph(bild);
            break;
        }

        if (const auto* q = std::get_if<bildkodierung::Qualitaet>(&kodierung_)) {
            pruefe(av_opt_set_double(e->priv_data, "crf", crfFuer(codec_, q->qualitaet), 0), name);
        } else {
            e->bit_rate = std::get<bildkodierung::Datenrate>(kodierung_).bitsProSekunde;
        }
        if (codec_ == Bildcodec::h264)
            pruefe(av_opt_set_int(e->priv_data, "rc-lookahead", plan_.vorschau, 0), name);
        if (codec_ == Bildcodec::hevc) {
            // x265 sizes its pool and frame threads by the machine, not by the context's thread count.
            std::string params = "log-level=error:pools=" + std::to_string(plan_.faeden) +
                                 ":frame-threads=" + std::to_string(std::min(plan_.faeden, 4)) +
                                 ":rc-lookahead=" + std::to_string(plan_.vorschau);
            if (weg_ == Farbweg::hdrBehalten) {
                pruefe(av_opt_set(e->priv_data, "profile", "main10", 0), name);
                params += hdrParameter(bild, strom_);
            }
            pruefe(av_opt_set(e->priv_data, "x265-params", params.c_str(), 0), name);
        }

        aus_ = erzeuge(nach_, "mov");
        if (aus_->oformat->flags & AVFMT_GLOBALHEADER)
            e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        pruefe(avcodec_open2(e, codec, nullptr), name);

        AVStream* st = avformat_new_stream(aus_.get(), nullptr);
        if (!st)
            throw std::bad_alloc();
        pruefe(avcodec_parameters_from_context(st->codecpar, e), "libavformat");
        if (codec_ == Bildcodec::hevc)
            st->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        st->time_base = e->time_base;
        st->avg_frame_rate = e->framerate;
        kopiereSeitendaten(strom_, st, AV_PKT_DATA_DISPLAYMATRIX);
        if (weg_ == Farbweg::hdrBehalten) {
            kopiereSeitendaten(strom_, st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA);
            kopiereSeitendaten(strom_, st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL);
        }
        pruefe(avformat_write_header(aus_.get(), nullptr), "libavformat");
        ausPaket_ = neuesPaket();
    }

    void kodiere(AVFrame* bild) {
        if (bild) {
            ++kodiert_;
            bild->pict_type = AV_PICTURE_TYPE_NONE;
            bild->color_primaries = enc_->color_primaries;
            bild->color_trc = enc_->color_trc;
            bild->colorspace = enc_->colorspace;
            bild->color_range = enc_->color_range;
        }
        pruefe(avcodec_send_frame(enc_.get(), bild), werkzeug_);
        AVStream* st = aus_->streams[0];
        for (;;) {
            const int rc = avcodec_receive_packet(enc_.get(), ausPaket_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            pruefe(rc, werkzeug_);
            if (const auto d = dauern_.find(ausPaket_->pts); d != dauern_.end()) {
                ausPaket_->duration = d->second;
                dauern_.erase(d);
            }
            av_packet_rescale_ts(ausPaket_.get(), enc_->time_base, st->time_base);
            ausPaket_->stream_index = 0;
            pruefe(av_interleaved_write_frame(aus_.get(), ausPaket_.get()), "libavformat");
        }
    }

    Bildkodierung kodierung_;
    std::optional<Video::Dynamik> dynamik_;
    Pfad nach_;
    Videosteuerung& steuerung_;
    const Fortschrittsmeldung& fortschritt_;

    Eingabe ein_;
    int spur_ = -1;
    AVStream* strom_ = nullptr;
    double dauer_ = 0;
    std::int64_t beginn_ = 0;
    std::int64_t ende_ = AV_NOPTS_VALUE;
    Bildmasse masse_;
    Bildmasse kodiermasse_;
    Bilddrossel drossel_{0};
    Bildcodec codec_ = Bildcodec::h264;
    Farbweg weg_ = Farbweg::schlicht;
    AVPixelFormat zielformat_ = AV_PIX_FMT_YUV420P;
    const char* werkzeug_ = "libavcodec";

    // Declared before everything that holds the run's memory, so it goes back after all of it.
    Speicherkonto::Anteil anteil_;
    Filmplan plan_;
    Kodierer dec_;
    Kodierer enc_;
    Ausgabe aus_;
    Paket ausPaket_;
    std::unique_ptr<SwsContext, SwsLoeser> sws_;
    int vollQuelle_ = -1;
    Bild gewandelt_;
    std::unique_ptr<AVFilterGraph, GraphLoeser> graph_;
    AVFilterContext* quelle_ = nullptr;
    AVFilterContext* senke_ = nullptr;

    std::int64_t gelesen_ = 0;    // frames the decoder gave
    std::int64_t gedrosselt_ = 0; // left out by the frame-rate cap
    std::int64_t verloren_ = 0;   // left out for a time that does not move on
    std::int64_t kodiert_ = 0;    // handed to the encoder
    std::int64_t letztePts_ = AV_NOPTS_VALUE;
    std::map<std::int64_t, std::int64_t> dauern_; // the source's frame lengths by time, until encoded
    double gemeldet_ = 0;
};

} // namespace

std::vector<Filmplan> filmplaene(std::int64_t bildEin, std::int64_t bildAus, std::int64_t zwischen, int kerne,
                                 Bildcodec codec) {
    // Held per run, measured on 1080p and 4K films with libavcodec's H.264 decoder, x264 and x265 at one to
    // eight threads (the peak above the resting process), rounded up: the decoder's reference pictures and
    // one picture in flight per thread; the encoder's own pictures (each with its interpolated planes and
    // its analysis), a fixed set and more per thread; each look-ahead picture two and a half pictures for
    // x264 and three for x265; each conversion step two pictures per thread. x264's frame threads, from two
    // threads on, hold pictures of their own; x265 holds far more than x264 at any setting, and its frame
    // threads stop at four. Beside the pictures each thread costs its stack and tables, and the encoder its
    // own.
    constexpr std::int64_t mib = std::int64_t(1) << 20;
    constexpr std::int64_t jeFaden = 16 * mib;
    const bool hevc = codec == Bildcodec::hevc;
    const auto bedarf = [&](int faeden, int vorschau) {
        const std::int64_t f = faeden;
        const std::int64_t v = vorschau;
        const std::int64_t kodierer =
            hevc ? bildAus * (40 + 8 * std::min<std::int64_t>(f, 4)) + bildAus * 3 * v + 64 * mib
                 : bildAus * (32 + 5 * f + (f > 1 ? 8 : 0)) + bildAus * 5 * v / 2;
        return bildEin * (4 + 2 * f) + kodierer + zwischen * 2 * f + jeFaden * f;
    };
    std::vector<Filmplan> plaene;
    for (int faeden = std::clamp(kerne, 1, 16); faeden >= 1; --faeden)
        for (const int vorschau : {40, 20, 10})
            plaene.push_back({faeden, vorschau, bedarf(faeden, vorschau), true});
    return plaene;
}

Bildmasse zielmasse(double breite, double hoehe, const Bildkodierung& kodierung) {
    if (std::holds_alternative<bildkodierung::Datenrate>(kodierung))
        return {std::max(1, static_cast<int>(breite)), std::max(1, static_cast<int>(hoehe))};
    const double m = std::max(breite, hoehe);
    const double g = m <= 1 ? 1.0 : std::min(Video::laengsteKante / m, 1.0);
    return {gerade(breite * g), gerade(hoehe * g)};
}

double hoechstRate(const Bildkodierung& kodierung) {
    return std::holds_alternative<bildkodierung::Qualitaet>(kodierung) ? Video::hoechstBildrate : 0;
}

Bilddrossel::Bilddrossel(double hoechstRate) : rate_(hoechstRate) {}

bool Bilddrossel::behalte(double sekunden) {
    if (!(rate_ > 0))
        return true;
    if (zeiten_.size() == fenster + 1)
        zeiten_.erase(zeiten_.begin());
    zeiten_.push_back(sekunden);
    if (erstes_)
        anfang_ = sekunden;
    // Each frame to its nearest step; one lying exactly between two goes to the earlier, so that of a film at
    // twice the cap the first, third, … frames are the ones kept.
    const auto stufe = static_cast<std::int64_t>(std::floor((sekunden - anfang_) * rate_ + 0.49));
    bool behalten = erstes_ || stufe > stufe_;
    if (!behalten && zeiten_.size() > 1 && sekunden - zuletzt_ >= 0.5 / rate_) {
        const double spanne = zeiten_.back() - zeiten_.front();
        behalten = spanne > 0 && double(zeiten_.size() - 1) / spanne <= rate_ * spielraum;
    }
    if (!behalten)
        return false;
    erstes_ = false;
    zuletzt_ = sekunden;
    stufe_ = std::max(stufe_, stufe);
    return true;
}

double crfFuer(Bildcodec codec, double qualitaet) {
    const double q = std::isfinite(qualitaet) ? std::clamp(qualitaet, 0.0, 1.0) : 0.0;
    const auto wert = [codec](const Stuetze& s) { return codec == Bildcodec::hevc ? s.hevc : s.h264; };
    for (std::size_t i = 1; i < crfTabelle.size(); ++i) {
        const auto& a = crfTabelle[i - 1];
        const auto& b = crfTabelle[i];
        if (q <= b.qualitaet) {
            const double anteil = (q - a.qualitaet) / (b.qualitaet - a.qualitaet);
            return wert(a) + (wert(b) - wert(a)) * anteil;
        }
    }
    return wert(crfTabelle.back());
}

Bildcodec codecFuer(const Bildkodierung& kodierung, const std::optional<Video::Dynamik>& dynamik) {
    if (const auto* q = std::get_if<bildkodierung::Qualitaet>(&kodierung))
        return q->codec;
    return dynamik ? Bildcodec::hevc : Bildcodec::h264;
}

std::int64_t schreibeBild(const Pfad& quelle, const Bildkodierung& kodierung,
                          const std::optional<Video::Dynamik>& dynamik, const Pfad& nach,
                          Videosteuerung& steuerung, const Fortschrittsmeldung& fortschritt) {
    Lauf lauf(quelle, kodierung, dynamik, nach, steuerung, fortschritt);
    return lauf.laufe();
}

} // namespace zorvik
