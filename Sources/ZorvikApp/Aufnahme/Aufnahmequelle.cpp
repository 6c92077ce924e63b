#include "Aufnahme/Aufnahmequelle.hpp"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/time.h>
}

#include <cstdlib>
#include <mutex>

namespace zorvik::Aufnahmequelle {

namespace {

// The oldest a device's packet may be when it is read: the sound server's input holds up to about two seconds
// on an output with a long latency. A stamp older than that, or ahead of now by more than a device's own
// rounding, comes from a wall clock that was set meanwhile.
constexpr std::int64_t hoechstesAlterUs = 5'000'000;
constexpr std::int64_t vorausUs = 100'000;
// A change of the wall clock's lead larger than this between two reads is a step, not a time sync's
// slewing (at most half a millisecond a second).
constexpr std::int64_t sprungUs = 50'000;

void registriere() {
    static std::once_flag einmal;
    std::call_once(einmal, [] {
        avdevice_register_all();
        libav::leiseStellen();
    });
}

libav::Eingabe oeffneGeraet(const char* format, const QString& adresse, AVDictionary* optionen) {
    registriere();
    const AVInputFormat* art = av_find_input_format(format);
    if (!art) {
        av_dict_free(&optionen);
        libav::wirf("libavdevice", AVERROR_DEMUXER_NOT_FOUND, QString::fromLatin1(format));
    }
    AVFormatContext* roh = nullptr;
    const int ergebnis = avformat_open_input(&roh, adresse.toUtf8().constData(), art, &optionen);
    av_dict_free(&optionen);
    libav::pruefe(ergebnis, "libavdevice");
    // The devices describe their streams in the header. Probing the streams would read frames ahead and
    // hand them out later under old time stamps: the video would start on a frozen picture.
    return libav::Eingabe(roh);
}

libav::Kodierer dekodierer(const AVStream* strom) {
    const AVCodec* codec = avcodec_find_decoder(strom->codecpar->codec_id);
    if (!codec)
        libav::wirf("libavcodec", AVERROR_DECODER_NOT_FOUND, QStringLiteral("Dekodierer"));
    libav::Kodierer k(avcodec_alloc_context3(codec));
    libav::pruefe(avcodec_parameters_to_context(k.get(), strom->codecpar), "libavcodec");
    libav::pruefe(avcodec_open2(k.get(), codec, nullptr), "libavcodec");
    return k;
}

} // namespace

std::int64_t jetzt() {
    return av_gettime_relative();
}

std::int64_t monoton(std::optional<std::int64_t> stempel, std::int64_t wandJetzt, std::int64_t monotonJetzt) {
    if (!stempel)
        return monotonJetzt;
    const std::int64_t alter = wandJetzt - *stempel;
    if (alter < -vorausUs || alter > hoechstesAlterUs)
        return monotonJetzt;
    return monotonJetzt - alter;
}

bool Sprungwache::ruhig(std::int64_t wand, std::int64_t mono) {
    const std::int64_t vorsprung = wand - mono;
    if (vorsprung_ && std::abs(vorsprung - *vorsprung_) > sprungUs)
        gesprungen_ = true;
    vorsprung_ = vorsprung;
    return !gesprungen_;
}

int Geraet::lies(AVPacket* p, std::int64_t& zeit, bool* verlaesslich) {
    const int r = av_read_frame(ein.get(), p);
    if (r < 0)
        return r;
    // Both clocks read together, right after the packet came: its age on the wall clock is its age. The wall
    // clock between two readings of the monotonic one, again when the thread was held up in between, so
    // that a pause there does not look like a step.
    std::int64_t mono = 0;
    std::int64_t wand = 0;
    for (int versuch = 0; versuch < 4; ++versuch) {
        const std::int64_t vorher = av_gettime_relative();
        wand = av_gettime();
        const std::int64_t nachher = av_gettime_relative();
        mono = vorher + (nachher - vorher) / 2;
        if (nachher - vorher < 1'000)
            break;
    }
    std::optional<std::int64_t> stempel;
    if (p->pts != AV_NOPTS_VALUE)
        stempel = av_rescale_q(p->pts, ein->streams[p->stream_index]->time_base, AVRational{1, 1000000});
    zeit = monoton(stempel, wand, mono);
    const bool ruhig = wache.ruhig(wand, mono);
    if (verlaesslich)
        *verlaesslich = ruhig;
    return r;
}

Geraet oeffneBild(const QString& anzeige, const QRect& pixel, int bildrate, bool mauszeiger) {
    AVDictionary* optionen = nullptr;
    av_dict_set(&optionen, "video_size",
                QStringLiteral("%1x%2").arg(pixel.width()).arg(pixel.height()).toLatin1().constData(), 0);
    av_dict_set_int(&optionen, "framerate", bildrate, 0);
    av_dict_set_int(&optionen, "draw_mouse", mauszeiger ? 1 : 0, 0);
    Geraet g;
    g.ein = oeffneGeraet("x11grab", QStringLiteral("%1+%2,%3").arg(anzeige).arg(pixel.x()).arg(pixel.y()),
                         optionen);
    g.dek = dekodierer(g.ein->streams[0]);
    return g;
}

Geraet oeffneTon(const QString& quelle, int abtastrate) {
    AVDictionary* optionen = nullptr;
    av_dict_set_int(&optionen, "sample_rate", abtastrate, 0);
    av_dict_set_int(&optionen, "channels", 2, 0);
    av_dict_set(&optionen, "name", "Zorvik", 0);
    Geraet g;
    g.ein = oeffneGeraet("pulse", quelle, optionen);
    g.dek = dekodierer(g.ein->streams[0]);
    return g;
}

} // namespace zorvik::Aufnahmequelle
