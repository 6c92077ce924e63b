/*
 * Turns fragmented recordings into one plain MP4, shrinks them, renders them as GIF and files the
 * result under a free numbered name. legeAb moves directly within one file system and otherwise
 * goes through a hidden partial copy; Exportsperre keeps that copy's path and the abort flag under
 * one lock, so an abort either prevents the final move or waits for it. With a notes folder set, a
 * note per copy lets raeumeTeilkopienAuf find leftovers after a kill. The names of partial copies,
 * the content of the notes and the cleaning pattern have to match.
 */
#include "Bildschirmvideo/Bildschirmvideo.hpp"

#include "Behaelter.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Video/Libav.hpp"
#include "Video/Verkleinerung.hpp"
#include "Video/Videosteuerung.hpp"

#include <QFile>
#include <QSaveFile>
#include <QUuid>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <regex>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {

namespace fs = std::filesystem;

// --- Exportsperre
// ------------------------------------------------------------------------------------------------

Exportsperre::Exportsperre(std::optional<Pfad> vermerke) : vermerke_(std::move(vermerke)) {}

Pfad Exportsperre::notiz(const Pfad& kopie) const {
    return *vermerke_ / (kopie.filename().native() + ".ziel");
}

// Runs before the copy exists, so that a kill during copying leaves a note pointing to it. `ziel`
// is the folder that will hold the copy, the one raeumeTeilkopienAuf searches. Throws Abbruch once
// aborted; without a notes folder only the path in memory is kept.
void Exportsperre::merke(const Pfad& kopie, const Pfad& ziel) {
    std::lock_guard sperre(lage_);
    if (gesperrt_)
        throw Abbruch();
    kopie_ = kopie;
    if (!vermerke_)
        return;
    fs::create_directories(*vermerke_);
    // QSaveFile puts the note under its name only at commit, so a half-written folder path is not
    // read back.
    QSaveFile datei(pfadText(notiz(kopie)));
    const QByteArray inhalt = QByteArray::fromStdString(ziel.native());
    if (!datei.open(QIODevice::WriteOnly) || datei.write(inhalt) != inhalt.size() || !datei.commit())
        throw std::system_error(EIO, std::generic_category(), "note " + notiz(kopie).native());
}

// Deletes the copy if it still lies there, then its note and the path in memory. After a
// successful move the copy's name is already gone and only the other two are cleared, so errors
// are ignored.
void Exportsperre::vergiss(const Pfad& kopie) {
    std::lock_guard sperre(lage_);
    std::error_code egal;
    fs::remove(kopie, egal);
    if (vermerke_)
        fs::remove(notiz(kopie), egal);
    if (kopie_ == kopie)
        kopie_.reset();
}

// Waits for a step running in unterSperre, then sets the flag, so later calls of merke and
// unterSperre throw. The path is taken out under the lock and the files are removed outside it; a
// second call finds no path and deletes nothing.
void Exportsperre::brichAb() {
    std::optional<Pfad> kopie;
    {
        std::lock_guard sperre(lage_);
        gesperrt_ = true;
        kopie = std::exchange(kopie_, std::nullopt);
    }
    if (!kopie)
        return;
    std::error_code egal;
    fs::remove(*kopie, egal);
    if (vermerke_)
        fs::remove(notiz(*kopie), egal);
}

// The lock stays held through the whole step: an abort comes either before it, and the step does
// not run, or after it, and the moved file stays.
void Exportsperre::unterSperre(const std::function<void()>& schritt) {
    std::lock_guard sperre(lage_);
    if (gesperrt_)
        throw Abbruch();
    schritt();
}

bool Exportsperre::gesperrt() const {
    std::lock_guard sperre(lage_);
    return gesperrt_;
}

namespace Bildschirmvideo {

// --- Duration and shrinking
// ------------------------------------------------------------------------------------------------

double dauer(const Pfad& datei) {
    try {
        const auto ein = datei.extension() == ".gif" ? libav::oeffneGif(datei) : libav::oeffne(datei);
        double sekunden = 0;
        // The container's duration counts in units of 1/AV_TIME_BASE, microseconds, so 12500000
        // gives 12.5 s. Failing that, the longest track decides, each read in its own time base.
        if (ein->duration != AV_NOPTS_VALUE && ein->duration > 0) {
            sekunden = double(ein->duration) / AV_TIME_BASE;
        } else {
            for (unsigned i = 0; i < ein->nb_streams; ++i) {
                const AVStream* s = ein->streams[i];
                if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
                    sekunden = std::max(sekunden, double(s->duration) * av_q2d(s->time_base));
            }
        }
        return std::isfinite(sekunden) ? sekunden : 0;
    } catch (...) {
        return 0;
    }
}

namespace {

// Whether the file's top level holds a movie fragment ("moof"): a film written in pieces as it was recorded.
bool inFragmenten(const Pfad& datei) {
    const int fd = ::open(datei.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        wirfPosix(errno, "open " + datei.native());
    struct stat info {};
    const bool gelesen = ::fstat(fd, &info) == 0;
    // Kept at once, because close may overwrite errno before the error is thrown.
    const int fehler = errno;
    const std::uint64_t laenge = gelesen ? std::uint64_t(info.st_size) : 0;
    const Behaelter::Leser leser = Behaelter::leserFuer(fd);
    bool gefunden = false;
    // A box that a kill cut off still counts by its type; the walk ends at the first thing that is no box.
    for (std::uint64_t ort = 0; gelesen;) {
        const Behaelter::Kistenkopf k = Behaelter::kisteBei(leser, ort, laenge, Behaelter::Ebene::oben);
        if (k.lage == Behaelter::Lage::kiste || k.lage == Behaelter::Lage::zuLang)
            gefunden = k.kiste.ist("moof");
        if (gefunden || k.lage != Behaelter::Lage::kiste)
            break;
        ort += k.kiste.groesse;
    }
    ::close(fd);
    if (!gelesen)
        wirfPosix(fehler, "fstat " + datei.native());
    return gefunden;
}

} // namespace

// Copies the packets of a fragmented recording, without encoding them anew, into one file and
// renames that over the recording. Returns false, with nothing written, when there is no `moof` at
// the top level.
bool fuegeZusammen(const Pfad& aufnahme) {
    if (!inFragmenten(aufnahme))
        return false;
    const Pfad ganz = aufnahme.parent_path() / (aufnahme.stem().native() + ".ganz.mp4");
    {
        // Input and output live in this block only, so both are released before the file is synced
        // and renamed.
        libav::Eingabe ein;
        try {
            ein = libav::oeffne(aufnahme, Behaelter::Ende::abgeschnitten);
        } catch (const ZorvikFehler&) {
            throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("Aufnahme nicht lesbar")});
        }
        libav::Ausgabe aus = libav::erzeuge(ganz, "mp4");
        std::vector<int> ziel(ein->nb_streams, -1);
        for (unsigned i = 0; i < ein->nb_streams; ++i) {
            const AVStream* s = ein->streams[i];
            const auto art = s->codecpar->codec_type;
            if (art != AVMEDIA_TYPE_VIDEO && art != AVMEDIA_TYPE_AUDIO)
                continue;
            AVStream* neu = avformat_new_stream(aus.get(), nullptr);
            if (!neu)
                libav::wirf("libavformat", AVERROR(ENOMEM), QStringLiteral("Spur"));
            libav::pruefe(avcodec_parameters_copy(neu->codecpar, s->codecpar), "libavformat");
            // Zero lets the MP4 muxer choose the tag itself; one taken from another container
            // could be refused.
            neu->codecpar->codec_tag = 0;
            neu->time_base = s->time_base;
            ziel[i] = neu->index;
        }
        libav::pruefe(avformat_write_header(aus.get(), nullptr), "libavformat");
        libav::Paket p = libav::neuesPaket();
        int pakete = 0;
        // Up to the last whole sample: what a kill cut off in the middle of a fragment stays out.
        while (av_read_frame(ein.get(), p.get()) >= 0) {
            const int nach = ziel[std::size_t(p->stream_index)];
            // A corrupt packet on a kept track ends the copy; one on a dropped track is skipped
            // like the others there.
            if (nach < 0 || (p->flags & AV_PKT_FLAG_CORRUPT)) {
                const bool kaputt = nach >= 0;
                av_packet_unref(p.get());
                if (kaputt)
                    break;
                continue;
            }
            // avformat_write_header may have changed the output's time base, so the timestamps are
            // converted from the input's.
            av_packet_rescale_ts(p.get(), ein->streams[p->stream_index]->time_base,
                                 aus->streams[nach]->time_base);
            p->stream_index = nach;
            p->pos = -1;
            // Takes over the packet's data and leaves the packet blank, so this path needs no
            // unref.
            libav::pruefe(av_interleaved_write_frame(aus.get(), p.get()), "libavformat");
            ++pakete;
        }
        if (pakete == 0)
            throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("Aufnahme ohne Bilder")});
        libav::pruefe(av_write_trailer(aus.get()), "libavformat");
    }
    // Takes the recording's place only once whole on disk: a kill before leaves the pieces to try again.
    synchronisiereDatei(ganz);
    // rename replaces the recording in one step; the folder sync after it makes the new directory
    // entry durable.
    if (::rename(ganz.c_str(), aufnahme.c_str()) != 0)
        wirfPosix(errno, "rename " + ganz.native());
    synchronisiereOrdner(aufnahme.parent_path());
    return true;
}

// Returns the sizes in bytes before and after; the second is read from the same path once
// ersetzeVideo is through. Trash folder and journal lie beside the recording.
std::pair<std::int64_t, std::int64_t> verkleinere(const Pfad& datei, VideoVoreinstellung voreinstellung,
                                                  VideoQualitaet qualitaet, std::int64_t zielBytes) {
    const Pfad ordner = datei.parent_path();
    const Pfad korb = ordner / "korb";
    fs::create_directories(korb);
    const std::int64_t vorher = groesse(datei);
    OrdnerPapierkorb papierkorb(korb);
    Journal journal(ordner / "journal.json", 1000, Journal::prozessName());
    Videosteuerung steuerung;
    ersetzeVideo(datei, voreinstellung, qualitaet, zielBytes, true, QUuid::createUuid(), papierkorb, journal,
                 &steuerung);
    return {vorher, groesse(datei)};
}

// --- GIF
// ------------------------------------------------------------------------------------------------

namespace {

struct GraphLoeser {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct InOutLoeser {
    void operator()(AVFilterInOut* io) const { avfilter_inout_free(&io); }
};
using InOut = std::unique_ptr<AVFilterInOut, InOutLoeser>;

[[noreturn]] void gifFehler(const char* text) {
    throw ZorvikFehler(ZorvikFehler::Metadaten{QString::fromUtf8(text)});
}

// The rotation that makes the picture upright, in degrees 0, 90, 180 or 270 (clockwise).
int drehung(const AVStream* strom) {
    std::size_t groesse = 0;
    const auto* matrix = libav::seitendaten(strom, AV_PKT_DATA_DISPLAYMATRIX, &groesse);
    if (!matrix || groesse < 9 * sizeof(std::int32_t))
        return 0;
    double grad = -av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    if (!std::isfinite(grad))
        return 0;
    // Brings the angle into the range from -0.9 to 359.1. For -90, floor(-0.2475) is -1, hence
    // 270; 359.5 becomes -0.5 and rounds to 0. The remainder by 4 catches 359, which rounds to
    // four quarters.
    grad -= 360 * std::floor(grad / 360 + 0.9 / 360);
    const int viertel = int(std::lround(grad / 90)) % 4;
    return viertel * 90;
}

// Frames pass one by one: scaled, each with a palette of its own, encoded and written as they come.
class GifSchreiber {
public:
    GifSchreiber(const Pfad& ziel, const AVFrame* muster, AVRational zeitbasis, int grad, int breite,
                 int hoehe, int bilder) {
        // The filter graph takes size, pixel format and aspect from a real decoded frame, so the
        // object can be built only once the first one is there.
        baueFilter(muster, zeitbasis, grad, breite, hoehe);
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
        if (!codec)
            gifFehler("GIF nicht anlegbar");
        kod_.reset(avcodec_alloc_context3(codec));
        kod_->width = breite;
        kod_->height = hoehe;
        kod_->pix_fmt = AV_PIX_FMT_PAL8;
        kod_->time_base = {1, 100};
        AVFormatContext* roh = nullptr;
        if (avformat_alloc_output_context2(&roh, nullptr, "gif", ziel.c_str()) < 0 || !roh)
            gifFehler("GIF nicht anlegbar");
        aus_.reset(roh);
        if (aus_->oformat->flags & AVFMT_GLOBALHEADER)
            kod_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The header flag has to be set before the encoder opens, and the stream parameters are
        // complete only after it.
        if (avcodec_open2(kod_.get(), codec, nullptr) < 0)
            gifFehler("GIF nicht anlegbar");
        strom_ = avformat_new_stream(aus_.get(), nullptr);
        if (!strom_ || avcodec_parameters_from_context(strom_->codecpar, kod_.get()) < 0)
            gifFehler("GIF nicht anlegbar");
        strom_->time_base = {1, 100};
        // Loop forever; the last frame keeps its own place in the 8, 8, 9 cycle.
        av_opt_set_int(aus_->priv_data, "loop", 0, 0);
        // The last frame has no successor whose timestamp would set its delay, so it is given
        // here: with 12 frames, 11 % 3 = 2 picks the 9. This holds only if exactly `bilder` frames
        // are added.
        av_opt_set_int(aus_->priv_data, "final_delay", gifDauern[std::size_t(bilder - 1) % 3], 0);
        if (avio_open(&aus_->pb, ziel.c_str(), AVIO_FLAG_WRITE) < 0)
            gifFehler("GIF nicht anlegbar");
        if (avformat_write_header(aus_.get(), nullptr) < 0)
            gifFehler("GIF nicht anlegbar");
    }

    void fuegeHinzu(const AVFrame* bild, int index) {
        // A clone shares the pixels but has its own fields, so one frame can fill several slots
        // without changing the caller's.
        libav::Bild kopie(av_frame_clone(bild));
        if (!kopie)
            libav::wirf("libavutil", AVERROR(ENOMEM), QStringLiteral("Bild nicht kopierbar"));
        kopie->pts = index;
        // Otherwise the decoded frame's type would go on to the encoder as a request.
        kopie->pict_type = AV_PICTURE_TYPE_NONE;
        libav::pruefe(av_buffersrc_add_frame(quelle_, kopie.get()), "libavfilter");
        ziehe();
    }

    // The order counts: the null frame ends the graph's input, ziehe collects what the graph still
    // held, the null to the encoder releases its last packets, and only then may the trailer be
    // written and the file closed. No frame can be added afterwards.
    void schliesse() {
        libav::pruefe(av_buffersrc_add_frame(quelle_, nullptr), "libavfilter");
        ziehe();
        libav::pruefe(avcodec_send_frame(kod_.get(), nullptr), "libavcodec");
        schreibePakete();
        if (av_write_trailer(aus_.get()) < 0 || avio_closep(&aus_->pb) < 0)
            gifFehler("GIF nicht geschrieben");
    }

private:
    void baueFilter(const AVFrame* muster, AVRational zeitbasis, int grad, int breite, int hoehe) {
        graph_.reset(avfilter_graph_alloc());
        if (!graph_)
            libav::wirf("libavfilter", AVERROR(ENOMEM), QStringLiteral("Filter nicht anlegbar"));
        const AVRational seite =
            muster->sample_aspect_ratio.num > 0 ? muster->sample_aspect_ratio : AVRational{1, 1};
        const std::string quelleArgs =
            "video_size=" + std::to_string(muster->width) + "x" + std::to_string(muster->height) +
            ":pix_fmt=" + std::to_string(muster->format) + ":time_base=" + std::to_string(zeitbasis.num) +
            "/" + std::to_string(zeitbasis.den) + ":pixel_aspect=" + std::to_string(seite.num) + "/" +
            std::to_string(seite.den);
        libav::pruefe(avfilter_graph_create_filter(&quelle_, avfilter_get_by_name("buffer"), "ein",
                                                   quelleArgs.c_str(), nullptr, graph_.get()),
                      "libavfilter");
        libav::pruefe(avfilter_graph_create_filter(&senke_, avfilter_get_by_name("buffersink"), "aus",
                                                   nullptr, nullptr, graph_.get()),
                      "libavfilter");
        std::string kette;
        // Turned first, then scaled, because `breite` and `hoehe` are already those of the upright
        // picture.
        if (grad == 90)
            kette = "transpose=clock,";
        else if (grad == 180)
            kette = "hflip,vflip,";
        else if (grad == 270)
            kette = "transpose=cclock,";
        // The frame is split because it is needed twice, to work out the palette and to be mapped
        // to it; `stats_mode=single` and `new=1` make both work frame by frame instead of with one
        // palette for the whole film.
        kette += "scale=" + std::to_string(breite) + ":" + std::to_string(hoehe) +
                 ":flags=lanczos,split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1";
        InOut ausgaenge(avfilter_inout_alloc());
        InOut eingaenge(avfilter_inout_alloc());
        // The names are seen from the chain: its open input `in` is fed by the source, its open
        // output `out` leads to the sink. That is why the source stands in the list of outputs.
        ausgaenge->name = av_strdup("in");
        ausgaenge->filter_ctx = quelle_;
        eingaenge->name = av_strdup("out");
        eingaenge->filter_ctx = senke_;
        // The parser changes both lists, so ownership leaves the smart pointers, and what remains
        // is freed by hand before the result is checked and may throw.
        AVFilterInOut* a = ausgaenge.release();
        AVFilterInOut* e = eingaenge.release();
        const int ergebnis = avfilter_graph_parse_ptr(graph_.get(), kette.c_str(), &e, &a, nullptr);
        avfilter_inout_free(&a);
        avfilter_inout_free(&e);
        libav::pruefe(ergebnis, "libavfilter");
        libav::pruefe(avfilter_graph_config(graph_.get(), nullptr), "libavfilter");
    }

    void ziehe() {
        for (;;) {
            libav::Bild bild = libav::neuesBild();
            const int r = av_buffersink_get_frame(senke_, bild.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            libav::pruefe(r, "libavfilter");
            // Delays cycle through 8, 8, 9 hundredths: the timestamps are their running sum.
            bild->pts = zeit_;
            // Frames get the times 0, 8, 16, 25, 33 and so on: 25 hundredths for three frames,
            // which is exactly 12 per second.
            zeit_ += gifDauern[std::size_t(geschrieben_) % 3];
            ++geschrieben_;
            libav::pruefe(avcodec_send_frame(kod_.get(), bild.get()), "libavcodec");
            schreibePakete();
        }
    }

    void schreibePakete() {
        for (;;) {
            libav::Paket paket = libav::neuesPaket();
            const int r = avcodec_receive_packet(kod_.get(), paket.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            libav::pruefe(r, "libavcodec");
            paket->stream_index = strom_->index;
            // Both were set to 1/100, but the muxer may choose another time base for its stream
            // when it writes the header.
            av_packet_rescale_ts(paket.get(), kod_->time_base, strom_->time_base);
            if (av_write_frame(aus_.get(), paket.get()) < 0)
                gifFehler("GIF nicht geschrieben");
        }
    }

    std::unique_ptr<AVFilterGraph, GraphLoeser> graph_;
    AVFilterContext* quelle_ = nullptr;
    AVFilterContext* senke_ = nullptr;
    libav::Kodierer kod_;
    libav::Ausgabe aus_;
    AVStream* strom_ = nullptr;
    std::int64_t zeit_ = 0;
    int geschrieben_ = 0;
};

} // namespace

// Writes the film as `n` evenly spaced frames and returns `n`. The writer is set up inside the try
// block, so any failure from there on removes the target.
int schreibeGIF(const Pfad& quelle, const Pfad& ziel) {
    const auto ein = libav::oeffne(quelle);
    const int spur = libav::ersteBildspur(ein.get());
    if (spur < 0)
        gifFehler("keine Videospur");
    AVStream* strom = ein->streams[spur];
    const AVCodec* codec = avcodec_find_decoder(strom->codecpar->codec_id);
    if (!codec)
        libav::wirf("libavcodec", AVERROR_DECODER_NOT_FOUND, QStringLiteral("kein Decoder"));
    libav::Kodierer dek(avcodec_alloc_context3(codec));
    libav::pruefe(avcodec_parameters_to_context(dek.get(), strom->codecpar), "libavcodec");
    dek->pkt_timebase = strom->time_base;
    libav::pruefe(avcodec_open2(dek.get(), codec, nullptr), "libavcodec");

    const int grad = drehung(strom);
    int w = strom->codecpar->width;
    int h = strom->codecpar->height;
    // A quarter turn swaps the sides, so the size limit applies to the upright picture.
    if (grad == 90 || grad == 270)
        std::swap(w, h);
    if (w <= 0 || h <= 0)
        gifFehler("keine Videospur");
    if (std::max(w, h) > gifSeite) {
        const double s = double(gifSeite) / std::max(w, h);
        w = int(std::lround(w * s));
        h = int(std::lround(h * s));
    }
    // Whole slots of 1/12 s: 2.99 s gives 35 frames, and an unknown duration of 0 still gives one.
    const int n = std::max(1, int(dauer(quelle) * gifBildrate));

    std::optional<GifSchreiber> gif;
    try {
        const std::int64_t start = strom->start_time != AV_NOPTS_VALUE ? strom->start_time : 0;
        libav::Bild aktuell;
        int index = 0;
        // The frame shown at i/12 s is the last one that starts at or before it.
        const auto nimm = [&](AVFrame* bild) {
            const std::int64_t pts =
                bild->best_effort_timestamp != AV_NOPTS_VALUE ? bild->best_effort_timestamp : bild->pts;
            // Times count from the track's start, so a track with a late start does not open with
            // a gap; a frame without a timestamp counts as 0.
            const std::int64_t t = pts == AV_NOPTS_VALUE ? 0 : pts - start;
            if (!gif)
                gif.emplace(ziel, bild, AVRational{1, gifBildrate}, grad, w, h, n);
            // Fills the slots before this frame's start with the frame before it. With frames at 0
            // and 0.2 s, the arrival of the second writes slots 0, 1 and 2 (0, 0.083 and 0.167 s)
            // from the first; slot 3 at 0.25 s waits. The very first frame has no predecessor and
            // fills earlier slots itself.
            while (index < n && av_compare_ts(index, AVRational{1, gifBildrate}, t, strom->time_base) < 0) {
                gif->fuegeHinzu(aktuell ? aktuell.get() : bild, index);
                ++index;
            }
            aktuell.reset(av_frame_clone(bild));
        };
        libav::Paket paket = libav::neuesPaket();
        libav::Bild bild = libav::neuesBild();
        const auto leere = [&] {
            for (;;) {
                const int r = avcodec_receive_frame(dek.get(), bild.get());
                if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                    return;
                libav::pruefe(r, "libavcodec");
                nimm(bild.get());
                av_frame_unref(bild.get());
            }
        };
        // Ends as soon as the slots are filled; the rest of the film is not read.
        while (index < n) {
            const int r = av_read_frame(ein.get(), paket.get());
            if (r == AVERROR_EOF)
                break;
            libav::pruefe(r, "libavformat");
            if (paket->stream_index == spur) {
                const int s = avcodec_send_packet(dek.get(), paket.get());
                if (s < 0 && s != AVERROR(EAGAIN))
                    libav::pruefe(s, "libavcodec");
                leere();
            }
            av_packet_unref(paket.get());
        }
        // A null packet makes the decoder hand out the frames it still holds back.
        if (index < n) {
            libav::pruefe(avcodec_send_packet(dek.get(), nullptr), "libavcodec");
            leere();
        }
        // Without a decoded frame `gif` was not set up either, so this test has to come before its
        // use below.
        if (!aktuell)
            libav::wirf("libavcodec", AVERROR_INVALIDDATA, QStringLiteral("kein Bild lesbar"));
        // The last frame fills the remaining slots, which also keeps to the count the final delay
        // was worked out from.
        for (; index < n; ++index)
            gif->fuegeHinzu(aktuell.get(), index);
        gif->schliesse();
    } catch (...) {
        // The writer is destroyed first, so that it is done with the file before the file is
        // deleted.
        gif.reset();
        std::error_code egal;
        fs::remove(ziel, egal);
        throw;
    }
    return n;
}

// --- Names and placing
// ------------------------------------------------------------------------------------------------

namespace {

Pfad nummeriert(const Pfad& ordner, const QString& stamm, int n, const char* endung) {
    return ordner / (stamm + QLatin1Char(' ') + QString::number(n) + QLatin1Char('.') + QLatin1String(endung))
                        .toStdString();
}

bool gibtEs(const Pfad& pfad) {
    struct stat st {};
    // lstat does not follow links, so a dangling one counts as taken too.
    return ::lstat(pfad.c_str(), &st) == 0;
}

// Gives the error number of a system_error in the generic or system category, else nothing. legeAb
// looks for EXDEV, the sign that source and target lie on different file systems.
std::optional<int> posixCode(const std::exception_ptr& fehler) {
    try {
        std::rethrow_exception(fehler);
    } catch (const std::system_error& e) {
        if (e.code().category() == std::generic_category() || e.code().category() == std::system_category())
            return e.code().value();
    } catch (...) {
    }
    return std::nullopt;
}

// Marks the file; a file system that takes no extended attributes (tmpfs, some network shares) still gets
// the recording, then without the marker.
void markiere(const Pfad& datei) {
    try {
        markiereAlsErgebnis(datei, QStringLiteral("1"));
    } catch (const std::system_error& e) {
        if (e.code().value() != ENOTSUP)
            throw;
    }
}

} // namespace

// The first number free for both endings: beside `x 1.mp4` and `x 2.gif` the next is 3, so film
// and GIF do not share one. The name is not reserved, and legeAb copes when it is taken meanwhile.
Pfad naechsteDatei(const Pfad& ordner, const QString& stamm, const QString& endung) {
    for (int n = 1;; ++n)
        if (!gibtEs(nummeriert(ordner, stamm, n, "mp4")) && !gibtEs(nummeriert(ordner, stamm, n, "gif")))
            return ordner /
                   (stamm + QLatin1Char(' ') + QString::number(n) + QLatin1Char('.') + endung).toStdString();
}

void kopiereExklusiv(const Pfad& von, const Pfad& nach) {
    const int ein = ::open(von.c_str(), O_RDONLY | O_CLOEXEC);
    if (ein < 0)
        wirfPosix(errno, "open " + von.native());
    struct stat st {};
    if (::fstat(ein, &st) != 0) {
        const int code = errno;
        ::close(ein);
        wirfPosix(code, "stat " + von.native());
    }
    // O_EXCL makes the open fail on an existing file or link; that one was not created here, so
    // this path removes nothing.
    const int aus = ::open(nach.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (aus < 0) {
        const int code = errno;
        ::close(ein);
        wirfPosix(code, "open " + nach.native());
    }
    // From here on the target is this call's own creation and is removed on failure. `code` is
    // passed by value, so the closes cannot change it.
    const auto scheitere = [&](int code, const char* was) {
        ::close(ein);
        ::close(aus);
        std::error_code egal;
        fs::remove(nach, egal);
        wirfPosix(code, std::string(was) + " " + nach.native());
    };
    std::vector<char> puffer(1 << 20);
    for (;;) {
        const ssize_t gelesen = ::read(ein, puffer.data(), puffer.size());
        if (gelesen < 0) {
            if (errno == EINTR)
                continue;
            scheitere(errno, "read");
        }
        if (gelesen == 0)
            break;
        // write may take less than asked, so the loop goes on from `weg`.
        for (ssize_t weg = 0; weg < gelesen;) {
            const ssize_t r = ::write(aus, puffer.data() + weg, std::size_t(gelesen - weg));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                scheitere(errno, "write");
            }
            weg += r;
        }
    }
    // Synced before success is reported, since legeAb deletes the source once the copy has its
    // final name.
    if (::fsync(aus) != 0)
        scheitere(errno, "fsync");
    ::close(ein);
    // Some file systems report a failed write only at close.
    if (::close(aus) != 0) {
        const int code = errno;
        std::error_code egal;
        fs::remove(nach, egal);
        wirfPosix(code, "close " + nach.native());
    }
}

// Moves `datei` to the next free name in `ordner` and returns that path. Across file systems the
// first try fails with EXDEV, the bytes go to a partial copy in the target folder, and the second
// try moves that. There are three tries in all, so after a copy two are left for names taken
// meanwhile. On failure the partial copy is given up through vergiss.
Pfad legeAb(const Pfad& datei, const Pfad& ordner, const QString& stamm,
            const std::shared_ptr<Exportsperre>& export_, const Verschiebe& verschiebe,
            const Kopiere& kopiere) {
    const Verschiebe bewege = verschiebe ? verschiebe : Verschiebe(&verschiebeExklusiv);
    const Kopiere kopie = kopiere ? kopiere : Kopiere(&kopiereExklusiv);
    const std::shared_ptr<Exportsperre> sperre = export_ ? export_ : std::make_shared<Exportsperre>();
    markiere(datei);

    const std::string endung = datei.extension().native().empty() ? "" : datei.extension().native().substr(1);
    Pfad aktuell = datei;
    try {
        for (int versuch = 1; versuch <= 3; ++versuch) {
            const Pfad ziel = naechsteDatei(ordner, stamm, QString::fromStdString(endung));
            std::exception_ptr fehler;
            try {
                // The move runs under the lock but the long copy does not, so brichAb can delete
                // the partial copy in between; this call then throws Abbruch.
                sperre->unterSperre([&] { bewege(aktuell, ziel); });
            } catch (const Abbruch&) {
                throw;
            } catch (...) {
                fehler = std::current_exception();
            }
            if (!fehler) {
                // The source goes only now that the copy has its final name; vergiss then drops
                // the note.
                if (aktuell != datei) {
                    std::error_code egal;
                    fs::remove(datei, egal);
                    sperre->vergiss(aktuell);
                    synchronisiereOrdner(ordner);
                }
                return ziel;
            }
            if (posixCode(fehler) == EXDEV && aktuell == datei) {
                // The name must fit istTeilkopie, with its upper-case UUID and an ending of `mp4`
                // or `gif`, or the cleaning passes it over. It lies in the target folder so that
                // the next move need not cross file systems.
                const Pfad teil =
                    ordner /
                    (".zorvik-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() +
                     "." + endung);
                sperre->merke(teil, ordner);
                try {
                    kopie(datei, teil);
                    if (groesse(teil) != groesse(datei))
                        throw ZorvikFehler(ZorvikFehler::ErgebnisVeraendert{});
                    // Set again, because kopiereExklusiv copies bytes and permission bits but no
                    // extended attributes.
                    markiere(teil);
                } catch (...) {
                    sperre->vergiss(teil);
                    throw;
                }
                aktuell = teil;
                continue;
            }
            if (gibtEs(ziel))
                continue; // another file took the name meanwhile
            std::rethrow_exception(fehler);
        }
        throw ZorvikFehler(ZorvikFehler::ZielExistiert{ordner});
    } catch (...) {
        if (aktuell != datei)
            sperre->vergiss(aktuell);
        throw;
    }
}

// --- Leftovers of interrupted exports
// ------------------------------------------------------------------------------------------------

bool istTeilkopie(const std::string& name) {
    // Built once; regex_match wants the whole name, so a longer name that merely contains the
    // pattern does not count.
    static const std::regex muster(
        R"(\.zorvik-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.(mp4|gif))");
    return std::regex_match(name, muster);
}

// Reads each note, searches the folder it names and deletes all partial copies there, not just the
// noted one. It must not run while an export is copying into such a folder, as that copy would go
// too.
void raeumeTeilkopienAuf(const Pfad& vermerke) {
    std::error_code fehler;
    fs::directory_iterator notizen(vermerke, fehler);
    if (fehler)
        return;
    // Collected first, because it is unspecified whether an iterator still shows entries deleted
    // during the walk.
    std::vector<Pfad> liste;
    for (; notizen != fs::directory_iterator(); notizen.increment(fehler)) {
        if (fehler)
            break;
        liste.push_back(notizen->path());
    }
    for (const Pfad& notiz : liste) {
        if (notiz.extension() != ".ziel")
            continue;
        QFile datei(pfadText(notiz));
        if (!datei.open(QIODevice::ReadOnly))
            continue;
        const QByteArray inhalt = datei.readAll();
        if (datei.error() != QFileDevice::NoError)
            continue;
        const Pfad ordner(inhalt.toStdString());
        std::error_code listenfehler;
        fs::directory_iterator eintraege(ordner, listenfehler);
        // A folder that cannot be listed, for example on a drive not mounted, keeps its note for a
        // later run.
        if (listenfehler || ordner.empty())
            continue;
        std::vector<Pfad> weg;
        for (; eintraege != fs::directory_iterator(); eintraege.increment(listenfehler)) {
            if (listenfehler)
                break;
            if (istTeilkopie(eintraege->path().filename().native()))
                weg.push_back(eintraege->path());
        }
        std::error_code egal;
        for (const Pfad& teil : weg)
            fs::remove(teil, egal);
        // The note goes last, so a kill before this point lets the next run search again.
        fs::remove(notiz, egal);
    }
}

} // namespace Bildschirmvideo
} // namespace zorvik
