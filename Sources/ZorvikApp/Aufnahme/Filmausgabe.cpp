/*
 * Sets up an MP4 with an H.264 stream and an optional AAC stream, then writes finished packets to
 * it. The constructor opens the encoders, describes the streams from them and writes the header
 * last, as the header needs the streams. After that come schreibe and schneide in turn, and
 * schliesse once at the end.
 */
#include "Aufnahme/Filmausgabe.hpp"

extern "C" {
#include <libavutil/opt.h>
}

namespace zorvik {

Filmausgabe::Filmausgabe(const Pfad& datei, QSize groesse, int bildrate, std::optional<int> abtastrate) {
    aus_ = libav::erzeuge(datei, "mp4");
    const bool globaleKoepfe = aus_->oformat->flags & AVFMT_GLOBALHEADER;
    {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            libav::wirf("libavcodec", AVERROR_ENCODER_NOT_FOUND, QStringLiteral("libx264"));
        libav::Kodierer kod(avcodec_alloc_context3(codec));
        kod->width = groesse.width();
        kod->height = groesse.height();
        kod->pix_fmt = AV_PIX_FMT_YUV420P;
        // Timestamps count milliseconds, so pictures may come at uneven distances; the frame rate
        // does not place them.
        kod->time_base = AVRational{1, 1000};
        kod->framerate = AVRational{bildrate, 1};
        kod->gop_size = 2 * bildrate;
        // MP4 keeps the codec's setup data in the file header, and the encoder must know that
        // before it is opened.
        if (globaleKoepfe)
            kod->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* x264 = nullptr;
        av_dict_set(&x264, "preset", "veryfast", 0);
        av_dict_set(&x264, "crf", "18", 0);
        // Without B-frames, decoding order is display order: the recording run relies on it when
        // it takes a picture's length from the next one's dts.
        av_dict_set(&x264, "bf", "0", 0);
        // Each picture leaves the encoder as it comes in: a lookahead would keep the last half second
        // of a recording in memory, where a kill loses it.
        av_dict_set(&x264, "tune", "zerolatency", 0);
        const int r = avcodec_open2(kod.get(), codec, &x264);
        // Freed before the check, which may throw and would leak the dictionary.
        av_dict_free(&x264);
        libav::pruefe(r, "libx264");
        bildStrom_ = avformat_new_stream(aus_.get(), nullptr);
        // Copied only after the opening, which is what fills in the encoder's setup data.
        libav::pruefe(avcodec_parameters_from_context(bildStrom_->codecpar, kod.get()), "libavcodec");
        // Only a wish: the muxer may choose another time base while writing the header, so packets
        // must be rescaled to the stream's.
        bildStrom_->time_base = kod->time_base;
        bildKod_ = std::move(kod);
    }
    if (abtastrate) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec)
            libav::wirf("libavcodec", AVERROR_ENCODER_NOT_FOUND, QStringLiteral("aac"));
        libav::Kodierer kod(avcodec_alloc_context3(codec));
        kod->sample_rate = *abtastrate;
        kod->sample_fmt = AV_SAMPLE_FMT_FLTP;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&kod->ch_layout, &stereo);
        kod->bit_rate = 160000;
        // A pts counts samples: at 48000 a second, pts 48000 is one second.
        kod->time_base = AVRational{1, *abtastrate};
        if (globaleKoepfe)
            kod->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        libav::pruefe(avcodec_open2(kod.get(), codec, nullptr), "aac");
        tonStrom_ = avformat_new_stream(aus_.get(), nullptr);
        libav::pruefe(avcodec_parameters_from_context(tonStrom_->codecpar, kod.get()), "libavcodec");
        tonStrom_->time_base = kod->time_base;
        tonKod_ = std::move(kod);
    }
    // Fragments are cut by `schneide` alone, and each goes to the file as soon as it is cut.
    AVDictionary* stueckweise = nullptr;
    av_dict_set(&stueckweise, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
    aus_->flush_packets = 1;
    const int kopf = avformat_write_header(aus_.get(), &stueckweise);
    av_dict_free(&stueckweise);
    libav::pruefe(kopf, "libavformat");
}

void Filmausgabe::schreibe(AVPacket* p) {
    // The packet stays the caller's. Its stream index must be set, and each stream's packets must
    // come in dts order.
    libav::pruefe(av_write_frame(aus_.get(), p), "libavformat");
}

void Filmausgabe::schneide() {
    // A null packet flushes the muxer, which under frag_custom ends the fragment.
    libav::pruefe(av_write_frame(aus_.get(), nullptr), "libavformat");
}

void Filmausgabe::schliesse() {
    // Call it after both encoders are drained and their last packets written.
    libav::pruefe(av_write_trailer(aus_.get()), "libavformat");
}

} // namespace zorvik
