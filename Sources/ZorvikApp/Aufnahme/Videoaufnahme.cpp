#include "Aufnahme/Videoaufnahme.hpp"

#include "Aufnahme/Aufnahmequelle.hpp"
#include "Aufnahme/Filmausgabe.hpp"
#include "Aufnahme/X11Bildschirm.hpp"
#include "Video/Libav.hpp"
#include "Werkzeug/Arbeiter.hpp"

#include <QCoreApplication>
#include <QThreadPool>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvik::Videoaufnahme {

namespace {

constexpr int bildrate = 30;
constexpr int abtastrate = 48000;
// The shortest recording a stop leaves: half a second of picture and of sound. A stop that came while the
// devices opened would otherwise leave a single picture, which no player or encoder takes for a film.
constexpr std::int64_t mindestMs = 500;
constexpr std::int64_t mindestProben = abtastrate * mindestMs / 1000;
// The sound waits this long for its stamps to settle before it goes to the file: long enough for a sure
// place on the clock, short enough that a kill right after the start loses no more than that of it.
constexpr std::int64_t vorlaufProben = abtastrate;
// A fragment is cut once every stream has gone on this far since the last cut: what a kill loses.
constexpr std::int64_t teilUs = 250'000;
// Pictures wait for the sound at most this long before they go to the disk alone: a sound server that
// stops answering must neither keep the recording off the disk nor fill the memory.
constexpr std::int64_t tonWarteUs = 3'000'000;
constexpr std::int64_t tonWarteMs = tonWarteUs / 1000;

// The recorder's own worker: the microphone probe, the opening of a recording's devices and the end of a
// recording run there one after the other, never on the main thread. One thread keeps their order: a stop
// that comes while the devices open ends the recording that has just begun. The application waits for it
// when it goes, so no recording is left half open behind the libraries' teardown; its queued work (a
// recording's end) runs within the quit's grace.
QThreadPool& geraetefaden() {
    static QThreadPool& faden = Arbeiter::eigenerPool(1, Arbeiter::AmEnde::abarbeiten);
    return faden;
}

// The encoder takes even sizes only: an odd grab grows by a copy of its last column and row (never by
// the pixels beyond, which are the recording's border). Even grabs pass as they are.
const AVFrame* polstere(const AVFrame* roh, AVFrame* gepolstert, SwsContext*& wandler, int breite,
                        int hoehe) {
    if (roh->width == breite && roh->height == hoehe)
        return roh;
    if (gepolstert->width != breite || gepolstert->height != hoehe)
        libav::skalierziel(gepolstert, AV_PIX_FMT_BGR0, breite, hoehe);
    wandler = sws_getCachedContext(wandler, roh->width, roh->height, AVPixelFormat(roh->format), roh->width,
                                   roh->height, AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr);
    sws_scale(wandler, roh->data, roh->linesize, 0, roh->height, gepolstert->data, gepolstert->linesize);
    const auto zeile = [&](int y) {
        return reinterpret_cast<std::uint32_t*>(gepolstert->data[0] + y * gepolstert->linesize[0]);
    };
    for (int y = 0; y < roh->height; ++y)
        for (int x = roh->width; x < breite; ++x)
            zeile(y)[x] = zeile(y)[roh->width - 1];
    for (int y = roh->height; y < hoehe; ++y)
        std::copy_n(zeile(roh->height - 1), breite, zeile(y));
    return gepolstert;
}

struct Lauf {
    std::atomic<bool> halt{false};
    std::atomic<bool> abbruch{false};
    // Ended at quit: the recording is kept, but no device is opened any more and the shortest length is
    // not waited for.
    std::atomic<bool> behalten{false};
    std::atomic<bool> gescheitert{false};
    // Set on the worker once the file has its header; read there at the end.
    bool kopfGeschrieben = false;
    // The one clock of both streams: the moment both devices were open, in microseconds on the monotonic
    // clock, on which both devices' packets are stamped.
    std::int64_t nullpunkt = 0;
    // Where the film begins on that clock (-1 while unknown): at the first picture,
    // or at the sound's first sample when the sound server delivers nothing before it. A monitor source
    // hands out only what its output plays after the recording connected, and an output that runs with a
    // long latency has played (and buffered) up to two seconds before that: pictures of that time would
    // stand in a film without their sound, so the film starts where the sound does. Known once the sound's
    // stamps settled; the pictures wait for it.
    std::atomic<std::int64_t> anfang{-1};
    std::mutex anfangsLage;
    std::condition_variable anfangsWecker;
    // Fixes the film's start once; the start that holds.
    std::int64_t setzeAnfang(std::int64_t wert) {
        std::int64_t erwartet = -1;
        {
            const std::lock_guard sperre(anfangsLage);
            if (!anfang.compare_exchange_strong(erwartet, wert))
                return erwartet;
        }
        anfangsWecker.notify_all();
        return wert;
    }
    // Both streams start this far after the clock's start, in the sound's samples: the sound encoder's
    // first packet, which only primes the decoder, then lies at 0 and not before it. The file's muxer takes
    // the first packet that reaches it for the start and moves every stream by it; with both streams
    // starting at exactly 0, whichever comes first, nothing is moved and nothing comes out negative.
    std::int64_t vorsprung = 0;
    std::function<void(std::exception_ptr)> fehler;

    // The capture source's two devices, and the encoders and file they feed (guarded by `schreiben`); the
    // encoders and streams are the file's, named here for the capture threads.
    Aufnahmequelle::Geraet bildEin, tonEin;
    std::optional<Filmausgabe> film;
    std::mutex schreiben;
    AVCodecContext* bildKod = nullptr;
    AVCodecContext* tonKod = nullptr;
    AVStream* bildStrom = nullptr;
    AVStream* tonStrom = nullptr;
    std::thread bildFaden, tonFaden;

    std::mutex lage;
    std::exception_ptr ersterFehler;
    bool endetSchon = false;
    std::optional<std::exception_ptr> ausgang;
    std::vector<std::function<void(std::exception_ptr)>> warten;

    ~Lauf() {
        abbruch = true;
        halt = true;
        if (bildFaden.joinable())
            bildFaden.join();
        if (tonFaden.joinable())
            tonFaden.join();
        beendeSicherung();
        if (sicherung >= 0)
            ::close(sicherung);
    }

    // Each stream goes to the muxer as it comes, not interleaved: the muxer keeps each stream's samples
    // of the open fragment apart and in order whatever comes first. A fragment needs the length of its last
    // picture, which only the next one tells: each picture waits for the next before it goes.
    void schreibe(AVCodecContext* kod, AVStream* strom, bool ende = false) {
        libav::Paket p = libav::neuesPaket();
        while (avcodec_receive_packet(kod, p.get()) == 0) {
            if (strom == bildStrom) {
                bildWartet.push_back(std::exchange(p, libav::neuesPaket()));
                continue;
            }
            p->pts += vorsprung;
            p->dts += vorsprung;
            av_packet_rescale_ts(p.get(), kod->time_base, strom->time_base);
            p->stream_index = strom->index;
            gibAus(p.get(), false);
        }
        if (strom == bildStrom)
            ordneBilder(ende);
    }
    // The pictures' shift from the encoder's clock (milliseconds from `nullpunkt`) to the film's; none while
    // the film's start is unknown.
    std::optional<std::int64_t> bildVersatz() const {
        const std::int64_t a = anfang.load();
        if (a < 0)
            return std::nullopt;
        return (a - nullpunkt) / 1000;
    }
    // Hands the waiting pictures on once the film's start is known. Of those taken up to the start only the
    // last stays, standing from 0: it shows the screen as it was at the start. Every picture that may be
    // that one is encoded on its own (`ganzesBild`), so the film can begin with it. At the end the last
    // picture waits for nothing.
    void ordneBilder(bool ende) {
        const auto versatz = bildVersatz();
        if (!versatz)
            return;
        const std::int64_t beginn = av_rescale(vorsprung, 1000, abtastrate);
        while (!bildWartet.empty()) {
            libav::Paket& p = bildWartet.front();
            if (!bildBegonnen) {
                if (bildWartet.size() >= 2 && bildWartet[1]->pts - *versatz <= beginn) {
                    bildWartet.pop_front();
                    continue;
                }
                if (bildWartet.size() == 1 && p->pts - *versatz <= beginn && !ende)
                    return;
                p->pts = p->dts = 0;
                bildBegonnen = true;
            } else {
                p->pts -= *versatz;
                p->dts -= *versatz;
            }
            av_packet_rescale_ts(p.get(), bildKod->time_base, bildStrom->time_base);
            p->stream_index = bildStrom->index;
            if (bildVorher) {
                bildVorher->duration = p->dts - bildVorher->dts;
                gibAus(bildVorher.get(), true);
            }
            bildVorher = std::move(p);
            bildWartet.pop_front();
        }
    }
    // Whether a picture taken at `zeit` may open the film: its start is not known yet, or lies
    // after it.
    bool ganzesBild(std::int64_t zeit) const {
        const std::int64_t a = anfang.load();
        return a < 0 || zeit <= a;
    }
    // The last picture, once the encoder has given all: it lasts one frame.
    void schreibeLetztesBild() {
        if (!bildVorher)
            return;
        bildVorher->duration = av_rescale_q(1, AVRational{1, bildrate}, bildStrom->time_base);
        gibAus(bildVorher.get(), true);
        bildVorher.reset();
    }
    void gibAus(AVPacket* p, bool bild) {
        const std::lock_guard sperre(schreiben);
        const AVStream* strom = bild ? bildStrom : tonStrom;
        film->schreibe(p);
        (bild ? bildEnde : tonEnde) =
            av_rescale_q(p->dts + p->duration, strom->time_base, AVRational{1, 1000000});
    }
    // Fragments are cut here, not by the muxer: each holds every stream up to about the same moment, so
    // that what a kill leaves has its sound as far as its pictures go. The first one is cut as soon as
    // every stream has something in it (the pictures wait in the muxer while the sound finds its place);
    // from then on there is a film on disk.
    void schneide() {
        bool erster = false;
        {
            const std::lock_guard sperre(schreiben);
            if (bildEnde < 0)
                return;
            std::int64_t bis = -1;
            if (tonStrom && tonEnde < 0) {
                if (bildEnde - std::max<std::int64_t>(geschnitten, 0) >= tonWarteUs)
                    bis = bildEnde;
            } else {
                const std::int64_t beide = tonStrom ? std::min(bildEnde, tonEnde) : bildEnde;
                if (geschnitten < 0 || beide - geschnitten >= teilUs)
                    bis = beide;
                else if (std::max(bildEnde, tonEnde) - geschnitten >= tonWarteUs)
                    bis = std::max(bildEnde, tonEnde);
            }
            if (bis < 0)
                return;
            film->schneide();
            erster = geschnitten < 0;
            geschnitten = bis;
        }
        {
            const std::lock_guard sperre(sicherungsLage);
            ungesichert = true;
            ersterUngesichert = ersterUngesichert || erster;
        }
        sicherungsWecker.notify_all();
    }
    // The picture waiting for the next, and the encoded pictures waiting for the film's start; the picture
    // thread's own.
    libav::Paket bildVorher;
    std::deque<libav::Paket> bildWartet;
    bool bildBegonnen = false;
    // Guarded by `schreiben`, in microseconds of the clock: where each stream's written samples end (-1
    // while it has none) and up to where the last fragment was cut (-1 before the first).
    std::int64_t bildEnde = -1;
    std::int64_t tonEnde = -1;
    std::int64_t geschnitten = -1;

    // Set once the picture thread has written its last picture, or given up.
    std::mutex bildFertigLage;
    std::condition_variable bildFertigWecker;
    bool bildFertig = false;
    void meldeBildFertig() {
        {
            const std::lock_guard sperre(bildFertigLage);
            bildFertig = true;
        }
        bildFertigWecker.notify_all();
    }
    // How many samples of sound the film takes in all, counted from the sound's first pts: up to its last
    // picture. None when the pictures ended without one, or do not end in time.
    std::optional<std::int64_t> tonSchluss() {
        {
            std::unique_lock sperre(bildFertigLage);
            if (!bildFertigWecker.wait_for(sperre, std::chrono::seconds(5), [this] { return bildFertig; }))
                return std::nullopt;
        }
        return tonSchlussBekannt();
    }
    // The same without waiting: none while the pictures go on.
    std::optional<std::int64_t> tonSchlussBekannt() {
        {
            const std::lock_guard sperre(bildFertigLage);
            if (!bildFertig)
                return std::nullopt;
        }
        const std::lock_guard sperre(schreiben);
        if (bildEnde < 0)
            return std::nullopt;
        return av_rescale(bildEnde, abtastrate, 1000000) - vorsprung;
    }

    // Every fragment that reaches the file reaches the disk within about half a second, the first one at
    // once, so that a power cut keeps what a kill keeps. On a thread of its own: a slow disk never holds up
    // the capture. Once the first fragment is safe the recording counts as running.
    int sicherung = -1;
    std::thread sicherungsFaden;
    std::mutex sicherungsLage;
    std::condition_variable sicherungsWecker;
    bool ungesichert = false;
    bool ersterUngesichert = false;
    std::function<void(std::int64_t)> laeuft;
    void sichereLaufend() {
        std::unique_lock sperre(sicherungsLage);
        for (;;) {
            sicherungsWecker.wait(sperre, [this] { return halt.load() || ungesichert; });
            if (halt)
                return;
            const bool erster = std::exchange(ersterUngesichert, false);
            ungesichert = false;
            sperre.unlock();
            if (sicherung >= 0)
                ::fdatasync(sicherung);
            if (erster && laeuft)
                std::exchange(laeuft, nullptr)(anfang.load());
            sperre.lock();
            sicherungsWecker.wait_for(sperre, std::chrono::milliseconds(500), [this] { return halt.load(); });
        }
    }
    void beendeSicherung() {
        { const std::lock_guard sperre(sicherungsLage); }
        sicherungsWecker.notify_all();
        if (sicherungsFaden.joinable())
            sicherungsFaden.join();
    }

    void brichMit(std::exception_ptr f) {
        {
            const std::lock_guard sperre(lage);
            if (ersterFehler)
                return;
            ersterFehler = f;
        }
        gescheitert = true;
        if (!halt.exchange(true) && fehler)
            fehler(f);
    }

    std::int64_t vorsprungUs() const { return av_rescale(vorsprung, 1000000, abtastrate); }

    // Whether a capture thread reads on: until the end, and after a stop until it holds the shortest
    // recording. An abandoned, failed or kept recording ends at once.
    bool liestWeiter(bool zuKurz) const { return !halt || (zuKurz && !abbruch && !gescheitert && !behalten); }
    // Whether the start opens no more: abandoned, or kept before it ran.
    bool aufgegeben() const { return abbruch || behalten; }

    void oeffne(const Wahl& wahl, const Bildschirmvideoauftrag& auftrag,
                const std::vector<Aufnahmegeometrie::Schirm>& schirme, const QString& anzeige);

    void nimmBild() {
        try {
            SwsContext* wandler = nullptr;
            SwsContext* polsterWandler = nullptr;
            libav::Bild gepolstert = libav::neuesBild();
            libav::Paket p = libav::neuesPaket();
            libav::Bild roh = libav::neuesBild();
            libav::Bild yuv = libav::neuesSkalierziel(AV_PIX_FMT_YUV420P, bildKod->width, bildKod->height);
            std::int64_t zuletzt = -1; // milliseconds on the clock, as the encoder's time base
            // Short until the film holds its shortest length from its start on.
            const auto zuKurz = [&] {
                const auto versatz = bildVersatz();
                return !versatz || zuletzt - *versatz < mindestMs;
            };
            while (liestWeiter(zuKurz())) {
                std::int64_t zeit = 0;
                const int r = bildEin.lies(p.get(), zeit);
                if (r == AVERROR(EAGAIN))
                    continue;
                libav::pruefe(r, "x11grab");
                libav::pruefe(avcodec_send_packet(bildEin.dek.get(), p.get()), "libavcodec");
                std::int64_t pts =
                    av_rescale_q(std::max<std::int64_t>(zeit - nullpunkt, 0) + vorsprungUs(),
                                 AVRational{1, 1000000}, bildKod->time_base);
                av_packet_unref(p.get());
                while (avcodec_receive_frame(bildEin.dek.get(), roh.get()) == 0) {
                    const AVFrame* quelle =
                        polstere(roh.get(), gepolstert.get(), polsterWandler, yuv->width, yuv->height);
                    wandler = sws_getCachedContext(
                        wandler, quelle->width, quelle->height, AVPixelFormat(quelle->format), yuv->width,
                        yuv->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
                    if (!av_frame_is_writable(yuv.get()))
                        libav::skalierziel(yuv.get(), AV_PIX_FMT_YUV420P, yuv->width, yuv->height);
                    sws_scale(wandler, quelle->data, quelle->linesize, 0, quelle->height, yuv->data,
                              yuv->linesize);
                    av_frame_unref(roh.get());
                    // The first picture stands from the start on, until the next.
                    if (zuletzt < 0)
                        pts = 0;
                    else if (pts <= zuletzt)
                        pts = zuletzt + 1;
                    zuletzt = pts;
                    yuv->pts = pts;
                    yuv->pict_type = ganzesBild(zeit) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
                    libav::pruefe(avcodec_send_frame(bildKod, yuv.get()), "libx264");
                    schreibe(bildKod, bildStrom);
                    schneide();
                }
                // A sound server that stops answering: the film starts with the pictures.
                if (zuletzt >= tonWarteMs)
                    setzeAnfang(nullpunkt);
            }
            sws_freeContext(wandler);
            sws_freeContext(polsterWandler);
            if (!abbruch) {
                // Ended before the sound found its place: it is about to.
                {
                    std::unique_lock sperre(anfangsLage);
                    anfangsWecker.wait_for(sperre, std::chrono::microseconds(tonWarteUs),
                                           [this] { return anfang.load() >= 0 || abbruch.load(); });
                }
                setzeAnfang(nullpunkt);
                avcodec_send_frame(bildKod, nullptr);
                schreibe(bildKod, bildStrom, true);
                schreibeLetztesBild();
            }
        } catch (...) {
            brichMit(std::current_exception());
        }
        meldeBildFertig();
    }

    void nimmTon() {
        SwrContext* mischer = nullptr;
        AVAudioFifo* puffer = nullptr;
        AVAudioFifo* vorlauf = nullptr;
        try {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            libav::pruefe(swr_alloc_set_opts2(&mischer, &stereo, AV_SAMPLE_FMT_FLTP, abtastrate,
                                              &tonEin.dek->ch_layout, tonEin.dek->sample_fmt,
                                              tonEin.dek->sample_rate, 0, nullptr),
                          "libswresample");
            libav::pruefe(swr_init(mischer), "libswresample");
            puffer = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4096);
            libav::Paket p = libav::neuesPaket();
            libav::Bild roh = libav::neuesBild();
            libav::Bild aus = libav::neuesBild();
            const int rahmen = tonKod->frame_size > 0 ? tonKod->frame_size : 1024;
            std::int64_t pts = 0;
            // The sound runs on sample by sample from where its first sample lies on the clock, and the
            // film starts there when that is after the first picture; what was taken before the film's start
            // is left out. Where that is becomes known only once the stamps settled: until then the samples
            // wait in `vorlauf`, each period adding what its stamp says about the first sample. Only when
            // the pictures could wait no longer does silence fill in before a late sound.
            vorlauf = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, int(vorlaufProben));
            bool gesetzt = false;
            std::int64_t weglassen = 0;
            std::int64_t genommen = 0;
            std::vector<std::int64_t> anfaenge;
            const auto setze = [&] {
                gesetzt = true;
                if (anfaenge.empty()) {
                    setzeAnfang(nullpunkt);
                    return;
                }
                const std::int64_t erste = tonAnfang(anfaenge);
                const std::int64_t film = setzeAnfang(std::max(nullpunkt, erste));
                const std::int64_t versatz = av_rescale(erste - film, abtastrate, 1000000);
                if (versatz > 0) {
                    libav::Bild stille = libav::neuesBild();
                    stille->nb_samples = int(versatz);
                    stille->format = AV_SAMPLE_FMT_FLTP;
                    av_channel_layout_copy(&stille->ch_layout, &stereo);
                    libav::pruefe(av_frame_get_buffer(stille.get(), 0), "libavutil");
                    av_samples_set_silence(stille->data, 0, stille->nb_samples, 2, AV_SAMPLE_FMT_FLTP);
                    av_audio_fifo_write(puffer, reinterpret_cast<void**>(stille->data), stille->nb_samples);
                } else {
                    weglassen = -versatz;
                }
                const int weg = int(std::min<std::int64_t>(weglassen, av_audio_fifo_size(vorlauf)));
                av_audio_fifo_drain(vorlauf, weg);
                weglassen -= weg;
                std::vector<float> links, rechts;
                const int n = av_audio_fifo_size(vorlauf);
                links.resize(std::size_t(n));
                rechts.resize(std::size_t(n));
                void* ziele[2] = {links.data(), rechts.data()};
                av_audio_fifo_read(vorlauf, ziele, n);
                av_audio_fifo_write(puffer, ziele, n);
            };
            const auto kodiere = [&](bool alles, std::optional<std::int64_t> schluss = std::nullopt) {
                while (av_audio_fifo_size(puffer) >= rahmen || (alles && av_audio_fifo_size(puffer) > 0)) {
                    int n = std::min(rahmen, av_audio_fifo_size(puffer));
                    if (schluss)
                        n = int(std::min<std::int64_t>(n, *schluss - pts));
                    if (n <= 0)
                        break;
                    av_frame_unref(aus.get());
                    aus->nb_samples = n;
                    aus->format = AV_SAMPLE_FMT_FLTP;
                    aus->sample_rate = abtastrate;
                    av_channel_layout_copy(&aus->ch_layout, &stereo);
                    libav::pruefe(av_frame_get_buffer(aus.get(), 0), "libavutil");
                    av_audio_fifo_read(puffer, reinterpret_cast<void**>(aus->data), n);
                    aus->pts = pts;
                    pts += n;
                    libav::pruefe(avcodec_send_frame(tonKod, aus.get()), "aac");
                    schreibe(tonKod, tonStrom);
                }
            };
            // Short until the film holds its shortest length of sound; a stop before the stamps settled
            // places the sound by what came until then.
            const auto zuKurz = [&] {
                return gesetzt ? pts + av_audio_fifo_size(puffer) < mindestProben : genommen < vorlaufProben;
            };
            // After the stop the sound reads on until it reaches the last picture: a source hands out what
            // was heard up to a period later, longer on a busy machine. One that stalls gets a bounded wait,
            // and the film's sound then ends where the source's did.
            std::optional<std::chrono::steady_clock::time_point> nachlaufBis;
            const auto vorDemLetztenBild = [&] {
                if (!halt || !gesetzt || abbruch || gescheitert || behalten)
                    return false;
                const auto jetzt = std::chrono::steady_clock::now();
                if (!nachlaufBis)
                    nachlaufBis = jetzt + std::chrono::seconds(2);
                if (jetzt >= *nachlaufBis)
                    return false;
                const auto schluss = tonSchlussBekannt();
                return !schluss || pts + av_audio_fifo_size(puffer) < *schluss;
            };
            while (liestWeiter(zuKurz()) || vorDemLetztenBild()) {
                std::int64_t zeit = 0;
                bool verlaesslich = true;
                const int r = tonEin.lies(p.get(), zeit, &verlaesslich);
                if (r == AVERROR(EAGAIN))
                    continue;
                libav::pruefe(r, "pulse");
                // Once the wall clock stepped, the server's stamps glide for a while between the old clock
                // and the new: the sound's place comes from the periods read before, which the samples
                // after it follow without a gap.
                if (!gesetzt && verlaesslich)
                    anfaenge.push_back(zeit - av_rescale(genommen, 1000000, abtastrate));
                libav::pruefe(avcodec_send_packet(tonEin.dek.get(), p.get()), "libavcodec");
                av_packet_unref(p.get());
                while (avcodec_receive_frame(tonEin.dek.get(), roh.get()) == 0) {
                    const int platz = swr_get_out_samples(mischer, roh->nb_samples);
                    std::vector<float> links(static_cast<std::size_t>(platz)),
                        rechts(static_cast<std::size_t>(platz));
                    std::uint8_t* ziele[2] = {reinterpret_cast<std::uint8_t*>(links.data()),
                                              reinterpret_cast<std::uint8_t*>(rechts.data())};
                    const int n = swr_convert(mischer, ziele, platz,
                                              const_cast<const std::uint8_t**>(roh->data), roh->nb_samples);
                    av_frame_unref(roh.get());
                    if (n <= 0)
                        continue;
                    genommen += n;
                    if (!gesetzt) {
                        av_audio_fifo_write(vorlauf, reinterpret_cast<void**>(ziele), n);
                        continue;
                    }
                    av_audio_fifo_write(puffer, reinterpret_cast<void**>(ziele), n);
                    const int weg = int(std::min<std::int64_t>(weglassen, av_audio_fifo_size(puffer)));
                    av_audio_fifo_drain(puffer, weg);
                    weglassen -= weg;
                }
                if (!gesetzt && (genommen >= vorlaufProben || (halt && genommen >= mindestProben)))
                    setze();
                // What comes after the stop waits: a source hands out its samples in periods of up to a
                // second or more, and the last may run far past the last picture.
                if (gesetzt && !halt) {
                    kodiere(false);
                    schneide();
                }
            }
            if (!gesetzt)
                setze();
            if (!abbruch) {
                // The film ends with its last picture, not with the sound heard after the stop.
                kodiere(true, tonSchluss());
                avcodec_send_frame(tonKod, nullptr);
                schreibe(tonKod, tonStrom);
            }
        } catch (...) {
            brichMit(std::current_exception());
        }
        // The pictures wait for the film's start: they have it also when the sound broke off.
        setzeAnfang(nullpunkt);
        swr_free(&mischer);
        if (puffer)
            av_audio_fifo_free(puffer);
        if (vorlauf)
            av_audio_fifo_free(vorlauf);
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
        // Behind the start on the same worker: the devices are open, or the start has given up.
        geraetefaden().start([lauf] {
            lauf->halt = true;
            if (lauf->bildFaden.joinable())
                lauf->bildFaden.join();
            if (lauf->tonFaden.joinable())
                lauf->tonFaden.join();
            lauf->beendeSicherung();
            std::exception_ptr a;
            {
                const std::lock_guard sperre(lauf->lage);
                a = lauf->ersterFehler;
            }
            if ((lauf->abbruch || !lauf->kopfGeschrieben) && !a)
                a = std::make_exception_ptr(std::system_error(ECANCELED, std::generic_category()));
            if (!a) {
                try {
                    lauf->film->schliesse();
                } catch (...) {
                    a = std::current_exception();
                }
            }
            lauf->film.reset();
            std::vector<std::function<void(std::exception_ptr)>> alle;
            {
                const std::lock_guard sperre(lauf->lage);
                lauf->ausgang = a;
                alle.swap(lauf->warten);
            }
            for (auto& w : alle)
                w(a);
        });
    }
};

} // namespace

std::int64_t tonAnfang(const std::vector<std::int64_t>& anfaenge) {
    if (anfaenge.empty())
        return 0;
    std::vector<std::int64_t> spaet(anfaenge.begin() + std::ptrdiff_t(anfaenge.size() / 2), anfaenge.end());
    std::nth_element(spaet.begin(), spaet.begin() + std::ptrdiff_t(spaet.size() / 2), spaet.end());
    return spaet[spaet.size() / 2];
}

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

QRect pixelbereich(const QRect& punkte, const std::vector<Aufnahmegeometrie::Schirm>& schirme,
                   const QRect& wurzel) {
    // Inward: a pixel only partly inside the region belongs to what lies around it (the border).
    return Aufnahmegeometrie::inPixel(QRectF(punkte), schirme, true).intersected(wurzel);
}

QSize videoGroesse(QSize pixel) {
    return {(pixel.width() + 1) & ~1, (pixel.height() + 1) & ~1};
}

std::optional<QString> mikrofon(const std::vector<Tonquelle>& quellen, const QString& standard) {
    std::optional<QString> erste;
    for (const Tonquelle& q : quellen) {
        if (q.mithoeren)
            continue;
        if (q.name == standard)
            return q.name;
        if (!erste)
            erste = q.name;
    }
    return erste;
}

std::optional<QString> mikrofon() {
    // A short private connection of its own: this runs off the main thread, once per recording.
    struct Abfrage {
        std::vector<Tonquelle> quellen;
        QString standard;
        int offen = 2;
    } abfrage;
    pa_mainloop* schleife = pa_mainloop_new();
    if (!schleife)
        return std::nullopt;
    pa_context* verbindung = pa_context_new(pa_mainloop_get_api(schleife), "Zorvik");
    bool fertig = false;
    if (verbindung && pa_context_connect(verbindung, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
        bool gefragt = false;
        // A server that stops answering must not hold the recording's start for long.
        const std::int64_t frist = av_gettime_relative() + 3'000'000;
        while (!fertig && av_gettime_relative() < frist) {
            if (pa_mainloop_prepare(schleife, 100'000) < 0 || pa_mainloop_poll(schleife) < 0 ||
                pa_mainloop_dispatch(schleife) < 0)
                break;
            const pa_context_state_t stand = pa_context_get_state(verbindung);
            if (!PA_CONTEXT_IS_GOOD(stand))
                break;
            if (stand == PA_CONTEXT_READY && !gefragt) {
                gefragt = true;
                pa_operation_unref(pa_context_get_server_info(
                    verbindung,
                    [](pa_context*, const pa_server_info* info, void* daten) {
                        auto* a = static_cast<Abfrage*>(daten);
                        if (info && info->default_source_name)
                            a->standard = QString::fromUtf8(info->default_source_name);
                        --a->offen;
                    },
                    &abfrage));
                pa_operation_unref(pa_context_get_source_info_list(
                    verbindung,
                    [](pa_context*, const pa_source_info* info, int ende, void* daten) {
                        auto* a = static_cast<Abfrage*>(daten);
                        if (ende)
                            --a->offen;
                        else if (info)
                            a->quellen.push_back(
                                {QString::fromUtf8(info->name), info->monitor_of_sink != PA_INVALID_INDEX});
                    },
                    &abfrage));
            }
            fertig = gefragt && abfrage.offen == 0;
        }
    }
    if (verbindung) {
        pa_context_disconnect(verbindung);
        pa_context_unref(verbindung);
    }
    pa_mainloop_free(schleife);
    return fertig ? mikrofon(abfrage.quellen, abfrage.standard) : std::nullopt;
}

void Lauf::oeffne(const Wahl& wahl, const Bildschirmvideoauftrag& auftrag,
                  const std::vector<Aufnahmegeometrie::Schirm>& schirme, const QString& anzeige) {
    QRect wurzel;
    for (const auto& s : schirme)
        wurzel |= s.pixel();
    QRect pixel;
    if (const auto* f = std::get_if<Fensterinfo>(&wahl)) {
        // A window's own pixels: whole points would miss its edge on a scaled screen.
        const auto rahmen = X11Bildschirm::fensterPixel(f->nummer);
        if (!rahmen)
            throw std::system_error(ENOENT, std::generic_category(), "Fenster nicht mehr da");
        pixel = rahmen->intersected(wurzel);
    } else {
        pixel = pixelbereich(std::get<QRect>(wahl), schirme, wurzel);
    }
    const QSize groesse = videoGroesse(pixel.size());
    if (pixel.width() < 2 || pixel.height() < 2)
        throw std::system_error(ENOENT, std::generic_category(), "Bereich ausserhalb des Bildschirms");
    // Abandoned or kept meanwhile (the application quits): no device is opened, no file is made.
    if (aufgegeben())
        return;

    if (auto quelle = tonquelle(auftrag.format, auftrag.ton)) {
        // What the sound server calls its default source may be an output's monitor: that is no
        // microphone, and a recording asking for one gets none rather than the system's sound.
        if (auftrag.ton == Aufnahmeton::mikrofon) {
            quelle = mikrofon();
            if (!quelle)
                throw std::system_error(ENODEV, std::generic_category(), "Kein Mikrofon");
        }
        tonEin = Aufnahmequelle::oeffneTon(*quelle, abtastrate);
    }
    if (aufgegeben())
        return;
    // The screen last: the sound server may keep the start waiting, and a screen grab opened before that
    // wait would hand out the pictures it missed all at once, stamped in the same moment. Sound taken
    // meanwhile is placed by its own stamps.
    bildEin = Aufnahmequelle::oeffneBild(anzeige, pixel, bildrate, auftrag.mauszeiger);
    if (aufgegeben())
        return;
    // In fragments of a quarter second (cut by `schneide`), each handed to the file as it is done: a crash,
    // a kill or a power cut leaves what was recorded up to the last of them, which the next start makes a
    // whole film of.
    film.emplace(auftrag.aufnahme(), groesse, bildrate,
                 tonEin.dek ? std::optional<int>(abtastrate) : std::nullopt);
    bildKod = film->bildKod();
    bildStrom = film->bildStrom();
    tonKod = film->tonKod();
    tonStrom = film->tonStrom();
    vorsprung = film->vorsprung();
    kopfGeschrieben = true;
    sicherung = ::open(auftrag.aufnahme().c_str(), O_RDONLY | O_CLOEXEC);
    sicherungsFaden = std::thread([this] { sichereLaufend(); });

    nullpunkt = Aufnahmequelle::jetzt();
    // Without sound the film starts with its first picture.
    if (!tonKod)
        setzeAnfang(nullpunkt);
    bildFaden = std::thread([this] { nimmBild(); });
    if (tonKod)
        tonFaden = std::thread([this] { nimmTon(); });
}

LaufendesVideo starte(const Wahl& wahl, const Bildschirmvideoauftrag& auftrag,
                      std::function<void(std::exception_ptr)> fehler,
                      std::function<void(Aufnahmeuhr)> laeuft) {
    auto lauf = std::make_shared<Lauf>();
    lauf->fehler = std::move(fehler);
    if (laeuft)
        lauf->laeuft = [laeuft = std::move(laeuft)](std::int64_t anfang) {
            laeuft(Aufnahmeuhr::abMikrosekunden(anfang));
        };
    // What Qt knows of the screens is read here; the X server and the sound server are asked on the worker.
    geraetefaden().start(
        [lauf, wahl, auftrag, schirme = X11Bildschirm::schirme(), anzeige = qEnvironmentVariable("DISPLAY")] {
            // The chooser has just left the screen: the windows below it need a moment to paint again, or
            // the film's first picture still shows the chooser over the region.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            try {
                lauf->oeffne(wahl, auftrag, schirme, anzeige);
            } catch (...) {
                lauf->brichMit(std::current_exception());
            }
        });

    LaufendesVideo video;
    video.stoppe = [lauf](std::function<void(std::exception_ptr)> fertig) {
        Lauf::beende(lauf, std::move(fertig));
    };
    video.brichAb = [lauf] {
        lauf->abbruch = true;
        Lauf::beende(lauf, nullptr);
    };
    video.behalte = [lauf](std::function<void(std::exception_ptr)> fertig) {
        lauf->behalten = true;
        Lauf::beende(lauf, std::move(fertig));
    };
    return video;
}

void aufDemGeraetefaden(std::function<void()> arbeit) {
    geraetefaden().start(std::move(arbeit));
}

} // namespace zorvik::Videoaufnahme
