#include "Aufnahme/Videoaufnahme.hpp"

#include "Aufnahme/X11Bildschirm.hpp"
#include "Video/Libav.hpp"

#include <QGuiApplication>
#include <QScreen>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvik::Videoaufnahme {

namespace {

constexpr int bildrate = 30;
constexpr int abtastrate = 48000;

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
    libav::Eingabe ein(roh);
    libav::pruefe(avformat_find_stream_info(ein.get(), nullptr), "libavdevice");
    return ein;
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

struct Lauf {
    std::atomic<bool> halt{false};
    std::atomic<bool> abbruch{false};
    std::function<void(std::exception_ptr)> fehler;

    libav::Ausgabe aus;
    std::mutex schreiben;
    libav::Eingabe bildEin, tonEin;
    libav::Kodierer bildDek, bildKod, tonDek, tonKod;
    AVStream* bildStrom = nullptr;
    AVStream* tonStrom = nullptr;
    std::thread bildFaden, tonFaden;

    std::mutex lage;
    std::exception_ptr ersterFehler;
    bool endetSchon = false;
    std::optional<std::exception_ptr> ausgang;
    std::vector<std::function<void(std::exception_ptr)>> warten;

    ~Lauf() {
        halt = true;
        if (bildFaden.joinable())
            bildFaden.join();
        if (tonFaden.joinable())
            tonFaden.join();
    }

    void schreibe(AVCodecContext* kod, AVStream* strom) {
        libav::Paket p = libav::neuesPaket();
        while (avcodec_receive_packet(kod, p.get()) == 0) {
            av_packet_rescale_ts(p.get(), kod->time_base, strom->time_base);
            p->stream_index = strom->index;
            const std::lock_guard sperre(schreiben);
            libav::pruefe(av_interleaved_write_frame(aus.get(), p.get()), "libavformat");
        }
    }

    void brichMit(std::exception_ptr f) {
        {
            const std::lock_guard sperre(lage);
            if (ersterFehler)
                return;
            ersterFehler = f;
        }
        if (!halt.exchange(true) && fehler)
            fehler(f);
    }

    void nimmBild() {
        try {
            SwsContext* wandler = nullptr;
            libav::Paket p = libav::neuesPaket();
            libav::Bild roh = libav::neuesBild();
            libav::Bild yuv = libav::neuesBild();
            yuv->format = AV_PIX_FMT_YUV420P;
            yuv->width = bildKod->width;
            yuv->height = bildKod->height;
            libav::pruefe(av_frame_get_buffer(yuv.get(), 0), "libavutil");
            const AVRational ein = bildEin->streams[0]->time_base;
            std::int64_t null = AV_NOPTS_VALUE;
            std::int64_t zuletzt = -1;
            while (!halt) {
                const int r = av_read_frame(bildEin.get(), p.get());
                if (r == AVERROR(EAGAIN))
                    continue;
                libav::pruefe(r, "x11grab");
                libav::pruefe(avcodec_send_packet(bildDek.get(), p.get()), "libavcodec");
                if (null == AV_NOPTS_VALUE)
                    null = p->pts;
                std::int64_t pts = av_rescale_q(p->pts - null, ein, bildKod->time_base);
                av_packet_unref(p.get());
                while (avcodec_receive_frame(bildDek.get(), roh.get()) == 0) {
                    wandler = sws_getCachedContext(
                        wandler, roh->width, roh->height, AVPixelFormat(roh->format), yuv->width, yuv->height,
                        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
                    libav::pruefe(av_frame_make_writable(yuv.get()), "libavutil");
                    sws_scale(wandler, roh->data, roh->linesize, 0, roh->height, yuv->data, yuv->linesize);
                    av_frame_unref(roh.get());
                    if (pts <= zuletzt)
                        pts = zuletzt + 1;
                    zuletzt = pts;
                    yuv->pts = pts;
                    libav::pruefe(avcodec_send_frame(bildKod.get(), yuv.get()), "libx264");
                    schreibe(bildKod.get(), bildStrom);
                }
            }
            sws_freeContext(wandler);
            if (!abbruch) {
                avcodec_send_frame(bildKod.get(), nullptr);
                schreibe(bildKod.get(), bildStrom);
            }
        } catch (...) {
            brichMit(std::current_exception());
        }
    }

    void nimmTon() {
        SwrContext* mischer = nullptr;
        AVAudioFifo* puffer = nullptr;
        try {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            libav::pruefe(swr_alloc_set_opts2(&mischer, &stereo, AV_SAMPLE_FMT_FLTP, abtastrate,
                                              &tonDek->ch_layout, tonDek->sample_fmt, tonDek->sample_rate, 0,
                                              nullptr),
                          "libswresample");
            libav::pruefe(swr_init(mischer), "libswresample");
            puffer = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4096);
            libav::Paket p = libav::neuesPaket();
            libav::Bild roh = libav::neuesBild();
            libav::Bild aus = libav::neuesBild();
            const int rahmen = tonKod->frame_size > 0 ? tonKod->frame_size : 1024;
            std::int64_t pts = 0;
            const auto kodiere = [&](bool alles) {
                while (av_audio_fifo_size(puffer) >= rahmen || (alles && av_audio_fifo_size(puffer) > 0)) {
                    const int n = std::min(rahmen, av_audio_fifo_size(puffer));
                    av_frame_unref(aus.get());
                    aus->nb_samples = n;
                    aus->format = AV_SAMPLE_FMT_FLTP;
                    aus->sample_rate = abtastrate;
                    av_channel_layout_copy(&aus->ch_layout, &stereo);
                    libav::pruefe(av_frame_get_buffer(aus.get(), 0), "libavutil");
                    av_audio_fifo_read(puffer, reinterpret_cast<void**>(aus->data), n);
                    aus->pts = pts;
                    pts += n;
                    libav::pruefe(avcodec_send_frame(tonKod.get(), aus.get()), "aac");
                    schreibe(tonKod.get(), tonStrom);
                }
            };
            while (!halt) {
                const int r = av_read_frame(tonEin.get(), p.get());
                if (r == AVERROR(EAGAIN))
                    continue;
                libav::pruefe(r, "pulse");
                libav::pruefe(avcodec_send_packet(tonDek.get(), p.get()), "libavcodec");
                av_packet_unref(p.get());
                while (avcodec_receive_frame(tonDek.get(), roh.get()) == 0) {
                    const int platz = swr_get_out_samples(mischer, roh->nb_samples);
                    std::vector<float> links(static_cast<std::size_t>(platz)),
                        rechts(static_cast<std::size_t>(platz));
                    std::uint8_t* ziele[2] = {reinterpret_cast<std::uint8_t*>(links.data()),
                                              reinterpret_cast<std::uint8_t*>(rechts.data())};
                    const int n = swr_convert(mischer, ziele, platz,
                                              const_cast<const std::uint8_t**>(roh->data), roh->nb_samples);
                    av_frame_unref(roh.get());
                    if (n > 0)
                        av_audio_fifo_write(puffer, reinterpret_cast<void**>(ziele), n);
                }
                kodiere(false);
            }
            if (!abbruch) {
                kodiere(true);
                avcodec_send_frame(tonKod.get(), nullptr);
                schreibe(tonKod.get(), tonStrom);
            }
        } catch (...) {
            brichMit(std::current_exception());
        }
        swr_free(&mischer);
        if (puffer)
            av_audio_fifo_free(puffer);
    }

    // Ends the recording once, on a thread of its own; every waiter gets the outcome.
    static void beende(const std::shared_ptr<Lauf>& lauf, std::function<void(std::exception_ptr)> weiter) {
        {
            const std::lock_guard sperre(lauf->lage);
            if (lauf->ausgang) {
                const std::exception_ptr a = *lauf->ausgang;
                if (weiter)
                    weiter(a);
                return;
            }
            if (weiter)
                lauf->warten.push_back(std::move(weiter));
            if (std::exchange(lauf->endetSchon, true))
                return;
        }
        lauf->halt = true;
        std::thread([lauf] {
            if (lauf->bildFaden.joinable())
                lauf->bildFaden.join();
            if (lauf->tonFaden.joinable())
                lauf->tonFaden.join();
            std::exception_ptr a;
            {
                const std::lock_guard sperre(lauf->lage);
                a = lauf->ersterFehler;
            }
            if (lauf->abbruch && !a)
                a = std::make_exception_ptr(std::system_error(ECANCELED, std::generic_category()));
            if (!a) {
                try {
                    libav::pruefe(av_write_trailer(lauf->aus.get()), "libavformat");
                } catch (...) {
                    a = std::current_exception();
                }
            }
            lauf->aus.reset();
            std::vector<std::function<void(std::exception_ptr)>> alle;
            {
                const std::lock_guard sperre(lauf->lage);
                lauf->ausgang = a;
                alle.swap(lauf->warten);
            }
            for (auto& w : alle)
                w(a);
        }).detach();
    }
};

} // namespace

std::optional<QString> tonquelle(Videoformat format, Aufnahmeton ton) {
    if (format == Videoformat::gif)
        return std::nullopt;
    switch (ton) {
    case Aufnahmeton::system:
        return QStringLiteral("@DEFAULT_MONITOR@");
    case Aufnahmeton::mikrofon:
        return QStringLiteral("@DEFAULT_SOURCE@");
    case Aufnahmeton::kein:
        break;
    }
    return std::nullopt;
}

QRect pixelbereich(const QRect& punkte, double skala, const QRect& schirm) {
    const QRect pixel(int(Aufnahmegeometrie::runde(punkte.x() * skala)),
                      int(Aufnahmegeometrie::runde(punkte.y() * skala)),
                      Aufnahmegeometrie::videoGroesse(punkte.size(), skala).width(),
                      Aufnahmegeometrie::videoGroesse(punkte.size(), skala).height());
    QRect r = pixel.intersected(schirm);
    // Cutting to the screen may leave an odd size: drop the last column or row.
    r.setWidth(r.width() & ~1);
    r.setHeight(r.height() & ~1);
    return r;
}

bool mikrofonVorhanden() {
    try {
        oeffneGeraet("pulse", QStringLiteral("@DEFAULT_SOURCE@"), nullptr);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

LaufendesVideo starte(const Wahl& wahl, const Bildschirmvideoauftrag& auftrag,
                      std::function<void(std::exception_ptr)> fehler) {
    const double k = X11Bildschirm::skala();
    QRect punkte;
    if (const auto* f = std::get_if<Fensterinfo>(&wahl)) {
        const auto liste = X11Bildschirm::fensterliste();
        const auto it =
            std::find_if(liste.begin(), liste.end(), [&](const auto& e) { return e.nummer == f->nummer; });
        if (it == liste.end() || !it->rahmen)
            throw std::system_error(ENOENT, std::generic_category(), "Fenster nicht mehr da");
        punkte = *it->rahmen;
    } else {
        punkte = std::get<QRect>(wahl);
    }
    QRect schirm;
    if (QScreen* s = QGuiApplication::primaryScreen())
        schirm = QRect(QPoint(0, 0), s->virtualSize() * k);
    const QRect pixel = pixelbereich(punkte, k, schirm);
    if (pixel.width() < 2 || pixel.height() < 2)
        throw std::system_error(ENOENT, std::generic_category(), "Bereich ausserhalb des Bildschirms");

    auto lauf = std::make_shared<Lauf>();
    lauf->fehler = std::move(fehler);

    AVDictionary* optionen = nullptr;
    av_dict_set(&optionen, "video_size",
                QStringLiteral("%1x%2").arg(pixel.width()).arg(pixel.height()).toLatin1().constData(), 0);
    av_dict_set_int(&optionen, "framerate", bildrate, 0);
    av_dict_set_int(&optionen, "draw_mouse", auftrag.mauszeiger ? 1 : 0, 0);
    const QString anzeige = qEnvironmentVariable("DISPLAY");
    lauf->bildEin = oeffneGeraet(
        "x11grab", QStringLiteral("%1+%2,%3").arg(anzeige).arg(pixel.x()).arg(pixel.y()), optionen);
    lauf->bildDek = dekodierer(lauf->bildEin->streams[0]);

    if (const auto quelle = tonquelle(auftrag.format, auftrag.ton)) {
        AVDictionary* tonOptionen = nullptr;
        av_dict_set_int(&tonOptionen, "sample_rate", abtastrate, 0);
        av_dict_set_int(&tonOptionen, "channels", 2, 0);
        av_dict_set(&tonOptionen, "name", "Zorvik", 0);
        lauf->tonEin = oeffneGeraet("pulse", *quelle, tonOptionen);
        lauf->tonDek = dekodierer(lauf->tonEin->streams[0]);
    }

    lauf->aus = libav::erzeuge(auftrag.aufnahme(), "mp4");
    const bool globaleKoepfe = lauf->aus->oformat->flags & AVFMT_GLOBALHEADER;
    {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            libav::wirf("libavcodec", AVERROR_ENCODER_NOT_FOUND, QStringLiteral("libx264"));
        libav::Kodierer kod(avcodec_alloc_context3(codec));
        kod->width = pixel.width();
        kod->height = pixel.height();
        kod->pix_fmt = AV_PIX_FMT_YUV420P;
        kod->time_base = AVRational{1, 1000};
        kod->framerate = AVRational{bildrate, 1};
        kod->gop_size = 2 * bildrate;
        if (globaleKoepfe)
            kod->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* x264 = nullptr;
        av_dict_set(&x264, "preset", "veryfast", 0);
        av_dict_set(&x264, "crf", "18", 0);
        const int r = avcodec_open2(kod.get(), codec, &x264);
        av_dict_free(&x264);
        libav::pruefe(r, "libx264");
        lauf->bildStrom = avformat_new_stream(lauf->aus.get(), nullptr);
        libav::pruefe(avcodec_parameters_from_context(lauf->bildStrom->codecpar, kod.get()), "libavcodec");
        lauf->bildStrom->time_base = kod->time_base;
        lauf->bildKod = std::move(kod);
    }
    if (lauf->tonDek) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec)
            libav::wirf("libavcodec", AVERROR_ENCODER_NOT_FOUND, QStringLiteral("aac"));
        libav::Kodierer kod(avcodec_alloc_context3(codec));
        kod->sample_rate = abtastrate;
        kod->sample_fmt = AV_SAMPLE_FMT_FLTP;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&kod->ch_layout, &stereo);
        kod->bit_rate = 160000;
        kod->time_base = AVRational{1, abtastrate};
        if (globaleKoepfe)
            kod->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        libav::pruefe(avcodec_open2(kod.get(), codec, nullptr), "aac");
        lauf->tonStrom = avformat_new_stream(lauf->aus.get(), nullptr);
        libav::pruefe(avcodec_parameters_from_context(lauf->tonStrom->codecpar, kod.get()), "libavcodec");
        lauf->tonStrom->time_base = kod->time_base;
        lauf->tonKod = std::move(kod);
    }
    libav::pruefe(avformat_write_header(lauf->aus.get(), nullptr), "libavformat");

    Lauf* roh = lauf.get();
    lauf->bildFaden = std::thread([roh] { roh->nimmBild(); });
    if (lauf->tonKod)
        lauf->tonFaden = std::thread([roh] { roh->nimmTon(); });

    LaufendesVideo video;
    video.stoppe = [lauf](std::function<void(std::exception_ptr)> fertig) {
        Lauf::beende(lauf, std::move(fertig));
    };
    video.brichAb = [lauf] {
        lauf->abbruch = true;
        Lauf::beende(lauf, nullptr);
    };
    return video;
}

} // namespace zorvik::Videoaufnahme
