/*
 * Opens movies and GIFs for reading and output files for writing through FFmpeg, turning its
 * negative results into exceptions and its objects into owners. For input, one descriptor is
 * opened, examined and only then read by the demuxer through the callbacks `liesQuelle` and
 * `springeInQuelle`. Ownership of that descriptor moves from a `Dateiquelle` to an `AVIOContext`
 * and then to the `Eingabe`, so a throw on the way still closes it once. The remaining helpers
 * allocate packets and padded frames and answer questions about streams.
 */
#include "Video/Libav.hpp"

#include "Behaelter.hpp"
#include "Video/Kisten.hpp"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::libav {

// For a code it does not know, av_strerror still writes a generic text, so its result needs no
// check.
QString fehlerText(int code) {
    char puffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, puffer, sizeof puffer);
    return QString::fromUtf8(puffer);
}

void wirf(const char* werkzeug, int code, const QString& text) {
    throw ZorvikFehler(ZorvikFehler::WerkzeugFehler{QString::fromLatin1(werkzeug), code, text});
}

int pruefe(int ergebnis, const char* werkzeug) {
    if (ergebnis < 0)
        wirf(werkzeug, ergebnis, fehlerText(ergebnis));
    return ergebnis;
}

void leiseStellen() {
    static std::once_flag einmal;
    std::call_once(einmal, [] {
        // Only ever lowers the level: AV_LOG_INFO (32) becomes AV_LOG_ERROR (16), while a quieter
        // AV_LOG_FATAL (8) stays.
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
    });
}

void AusgabeLoeser::operator()(AVFormatContext* c) const {
    // Freeing the context does not close its file, so that comes first. A `pb` that is a memory
    // buffer must be closed and set to null beforehand, as `uebernehmbar` does.
    if (c->pb && !(c->oformat->flags & AVFMT_NOFILE))
        avio_closep(&c->pb);
    avformat_free_context(c);
}

Paket neuesPaket() {
    Paket p(av_packet_alloc());
    if (!p)
        throw std::bad_alloc();
    return p;
}

Bild neuesBild() {
    Bild b(av_frame_alloc());
    if (!b)
        throw std::bad_alloc();
    return b;
}

void skalierziel(AVFrame* bild, AVPixelFormat format, int breite, int hoehe) {
    // av_frame_get_buffer expects a frame without buffers, or the old ones would leak. A refused
    // size therefore also leaves the frame empty.
    av_frame_unref(bild);
    if (breite <= 0 || hoehe <= 0 || breite > (1 << 16) || hoehe > (1 << 16))
        wirf("libswscale", AVERROR(EINVAL), QStringLiteral("Bildgröße"));
    // Room for a whole vector step past the last pixel of every row, and for the rows a subsampled plane
    // rounds up to; the frame then states the picture's own size.
    constexpr int schritt = 64;
    bild->format = format;
    // Rounds up to a multiple of 64 and leaves 64 to 127 spare pixels: width 100 gives 227 / 64 *
    // 64 = 192, and width 64 gives 128, not 64.
    bild->width = (breite + 2 * schritt - 1) / schritt * schritt;
    bild->height = hoehe + 2;
    pruefe(av_frame_get_buffer(bild, std::max(schritt, static_cast<int>(av_cpu_max_align()))), "libavutil");
    // The row strides were computed from the padded width and stay that way; only the stated size
    // shrinks.
    bild->width = breite;
    bild->height = hoehe;
}

Bild neuesSkalierziel(AVPixelFormat format, int breite, int hoehe) {
    Bild b = neuesBild();
    skalierziel(b.get(), format, breite, hoehe);
    return b;
}

namespace {

// The one file a demuxer reads, by its descriptor.
struct Dateiquelle {
    int fd = -1;
    // The read position is kept here and not in the descriptor, so reads by the preceding check
    // cannot shift where the demuxer starts.
    std::int64_t ort = 0;
    ~Dateiquelle() {
        if (fd >= 0)
            ::close(fd); // an error on closing changes nothing for a reader
    }
};

int liesQuelle(void* eigen, std::uint8_t* ziel, int anzahl) {
    auto* q = static_cast<Dateiquelle*>(eigen);
    for (;;) {
        const ssize_t n = ::pread(q->fd, ziel, std::size_t(anzahl), off_t(q->ort));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        // End of file has to be reported as AVERROR_EOF, as a read callback must not return 0. A
        // count shorter than asked for is fine.
        if (n == 0)
            return AVERROR_EOF;
        q->ort += n;
        return static_cast<int>(n);
    }
}

std::int64_t springeInQuelle(void* eigen, std::int64_t ziel, int woher) {
    auto* q = static_cast<Dateiquelle*>(eigen);
    // AVSEEK_FORCE is a flag that may be combined with the kind of seek, so it is masked out
    // before the comparison.
    const int art = woher & ~AVSEEK_FORCE;
    struct stat info {};
    if ((art == AVSEEK_SIZE || art == SEEK_END) && ::fstat(q->fd, &info) != 0)
        return AVERROR(errno);
    std::int64_t neu = 0;
    switch (art) {
    case AVSEEK_SIZE:
        // A question for the size only: the position does not move.
        return info.st_size;
    case SEEK_SET:
        neu = ziel;
        break;
    case SEEK_CUR:
        neu = q->ort + ziel;
        break;
    case SEEK_END:
        neu = info.st_size + ziel;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // A target before the start is refused and the old position kept; one past the end is
    // accepted, and the next read reports the end. In a file of 1000 bytes, SEEK_END with -8 leads
    // to 992.
    if (neu < 0)
        return AVERROR(EINVAL);
    q->ort = neu;
    return neu;
}

// A demuxer asks for other files by a playlist entry, a data reference or an address: none is opened.
int oeffneNichts(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

void schliesseQuelle(AVIOContext* pb) {
    if (!pb)
        return;
    delete static_cast<Dateiquelle*>(pb->opaque);
    // The buffer is freed through the context because the library may have replaced the one it was
    // given, and avio_context_free does not free it.
    av_freep(&pb->buffer);
    avio_context_free(&pb);
}

struct QuellenLoeser {
    void operator()(AVIOContext* pb) const { schliesseQuelle(pb); }
};

struct OptionenLoeser {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

[[noreturn]] void kopfUnlesbar(int code = AVERROR_INVALIDDATA) {
    wirf("libavformat", code, QStringLiteral("Videokopf nicht lesbar"));
}

} // namespace

void EingabeLoeser::operator()(AVFormatContext* c) const {
    // Only `oeffne` gives a context its own reader; the demuxer leaves it to its owner.
    AVIOContext* eigen = (c->flags & AVFMT_FLAG_CUSTOM_IO) ? c->pb : nullptr;
    // This frees `c`, so the reader had to be fetched from it before. The reader itself goes last,
    // since the demuxer may still use it while closing.
    avformat_close_input(&c);
    schliesseQuelle(eigen);
}

namespace {

// Opens the file once, lets `untersuche` look at it, and hands the very same descriptor to the one demuxer
// named, which may open nothing else.
Eingabe oeffneGeprueft(const Pfad& pfad, const char* demuxer, const char* namen,
                       const std::function<void(int fd)>& untersuche, const std::function<void()>& nachPruefung) {
    leiseStellen();
    auto quelle = std::make_unique<Dateiquelle>();
    quelle->fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
    if (quelle->fd < 0)
        kopfUnlesbar(AVERROR(errno));
    untersuche(quelle->fd);
    // Calling an empty std::function would throw, and `oeffneGif` passes one.
    if (nachPruefung)
        nachPruefung();

    constexpr int pufferGroesse = 64 << 10;
    // The buffer must come from av_malloc, since the library may free or reallocate it.
    auto* puffer = static_cast<unsigned char*>(av_malloc(pufferGroesse));
    if (!puffer)
        throw std::bad_alloc();
    // `quelle` keeps the descriptor until the reader exists, so a failed allocation still closes
    // it.
    std::unique_ptr<AVIOContext, QuellenLoeser> leser(
        avio_alloc_context(puffer, pufferGroesse, 0, quelle.get(), liesQuelle, nullptr, springeInQuelle));
    if (!leser) {
        av_free(puffer);
        throw std::bad_alloc();
    }
    quelle.release(); // the reader owns it now
    leser->seekable = AVIO_SEEKABLE_NORMAL;

    AVFormatContext* roh = avformat_alloc_context();
    if (!roh)
        throw std::bad_alloc();
    roh->pb = leser.get();
    roh->flags |= AVFMT_FLAG_CUSTOM_IO;
    roh->io_open = oeffneNichts;
    AVDictionary* rohOptionen = nullptr;
    // These options bar other formats, protocols and referenced files inside the demuxer;
    // `oeffneNichts` refuses whatever still asks for a file.
    for (const auto& [name, wert] : {std::pair{"format_whitelist", namen}, std::pair{"protocol_whitelist", "file"},
                                     std::pair{"enable_drefs", "0"}, std::pair{"use_absolute_path", "0"}})
        av_dict_set(&rohOptionen, name, wert, 0);
    std::unique_ptr<AVDictionary, OptionenLoeser> optionen(rohOptionen);
    // On failure the library frees the context but leaves the reader to us.
    AVDictionary* offen = optionen.release();
    // With `pb` set, the path serves only as a name and the bytes come from the checked
    // descriptor.
    const int ergebnis = avformat_open_input(&roh, pfad.c_str(), av_find_input_format(demuxer), &offen);
    // The call leaves the options nobody consumed in the dictionary, such as "enable_drefs" for a
    // GIF; they are freed here.
    optionen.reset(offen);
    pruefe(ergebnis, "libavformat");
    // The deleter of `e` closes context and reader together, so `leser` must let go before the
    // next call that can throw, or the reader would be closed twice.
    Eingabe e(roh);
    leser.release(); // closed with the context
    pruefe(avformat_find_stream_info(e.get(), nullptr), "libavformat");
    return e;
}

} // namespace

Eingabe oeffne(const Pfad& pfad, Behaelter::Ende ende, const std::function<void()>& nachPruefung) {
    return oeffneGeprueft(
        pfad, "mov", "mov,mp4,m4a,3gp,3g2,mj2",
        [ende](int fd) {
            if (!Behaelter::stimmigerFilm(fd, ende))
                kopfUnlesbar();
            // Encrypted samples decode to noise: no analysis, thumbnail or encoder gets to see them.
            try {
                if (Video::verschluesselt(fd))
                    wirf("libavformat", AVERROR_INVALIDDATA, QString::fromUtf8("Video ist verschlüsselt"));
            } catch (const std::system_error& e) {
                // A system error leaves as the same kind of exception as other unreadable headers,
                // with its number kept as an FFmpeg code.
                kopfUnlesbar(AVERROR(e.code().value()));
            }
        },
        nachPruefung);
}

std::int64_t spurende(const AVFormatContext* film, const AVStream* spur) {
    if (spur->duration == AV_NOPTS_VALUE || spur->duration <= 0)
        return AV_NOPTS_VALUE;
    std::int64_t ende = (spur->start_time != AV_NOPTS_VALUE ? spur->start_time : 0) + spur->duration;
    // Nothing plays past the movie's end, whatever the track's media header says. The movie's length counts
    // from its start, or from zero where a track starts before it (primed sound): the bound errs long.
    if (film->duration != AV_NOPTS_VALUE && film->duration > 0) {
        const std::int64_t beginn =
            film->start_time != AV_NOPTS_VALUE ? std::max<std::int64_t>(film->start_time, 0) : 0;
        // The movie's length is in microseconds, the result in the track's time base. At 1/600, a
        // track from 0 with length 6000 in a movie of 9500000 ends at 5700 instead of 6000.
        const std::int64_t filmende = av_rescale_q(beginn + film->duration, AV_TIME_BASE_Q, spur->time_base);
        ende = std::min(ende, filmende);
    }
    return ende;
}

Eingabe oeffneGif(const Pfad& pfad) {
    return oeffneGeprueft(
        pfad, "gif", "gif",
        [](int fd) {
            char kopf[6] = {};
            // A file shorter than six bytes and a failed read are refused here as well.
            if (::pread(fd, kopf, sizeof kopf, 0) != sizeof kopf ||
                (std::memcmp(kopf, "GIF87a", 6) != 0 && std::memcmp(kopf, "GIF89a", 6) != 0))
                kopfUnlesbar();
        },
        {});
}

Ausgabe erzeuge(const Pfad& pfad, const char* format) {
    leiseStellen();
    AVFormatContext* roh = nullptr;
    pruefe(avformat_alloc_output_context2(&roh, nullptr, format, pfad.c_str()), "libavformat");
    // Owned before the file is opened, so that a failure to open still frees the context.
    Ausgabe a(roh);
    pruefe(avio_open(&a->pb, pfad.c_str(), AVIO_FLAG_WRITE), "libavformat");
    return a;
}

int ersteBildspur(const AVFormatContext* eingabe) {
    for (unsigned i = 0; i < eingabe->nb_streams; ++i) {
        const AVStream* s = eingabe->streams[i];
        // Cover art is a video stream too and may stand before the film's own track.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    return -1;
}

const std::uint8_t* seitendaten(const AVStream* strom, AVPacketSideDataType art, std::size_t* groesse) {
    for (int i = 0; i < strom->nb_side_data; ++i) {
        if (strom->side_data[i].type == art) {
            if (groesse)
                *groesse = strom->side_data[i].size;
            // The pointer still belongs to the stream. When nothing is found, `groesse` keeps its
            // old value.
            return strom->side_data[i].data;
        }
    }
    return nullptr;
}

void kopiereSeitendaten(const AVStream* von, AVStream* nach, AVPacketSideDataType art) {
    std::size_t groesse = 0;
    const std::uint8_t* daten = seitendaten(von, art, &groesse);
    if (!daten)
        return;
    // The new block belongs to `nach` and replaces one of the same type, so the copy outlives the
    // source and repeating it adds no duplicate.
    std::uint8_t* ziel = av_stream_new_side_data(nach, art, groesse);
    if (!ziel)
        throw std::bad_alloc();
    std::memcpy(ziel, daten, groesse);
}

} // namespace zorvik::libav
