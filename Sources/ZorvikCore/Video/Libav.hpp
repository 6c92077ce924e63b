#pragma once

// Small owners and error helpers around the FFmpeg libraries, shared by the re-encoder and the muxer.

#include "Behaelter.hpp"
#include "Zorvik.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <functional>
#include <memory>

namespace zorvik::libav {

// Throws `ZorvikFehler::WerkzeugFehler` with the library as tool name.
[[noreturn]] void wirf(const char* werkzeug, int code, const QString& text);
// Throws for a negative FFmpeg result, with FFmpeg's own description of it.
int pruefe(int ergebnis, const char* werkzeug);
QString fehlerText(int code);

// Quiets FFmpeg's console logging down to errors, once per process.
void leiseStellen();

// Also closes the file of a movie opened by `oeffne`.
struct EingabeLoeser {
    void operator()(AVFormatContext* c) const;
};
using Eingabe = std::unique_ptr<AVFormatContext, EingabeLoeser>;

struct AusgabeLoeser {
    void operator()(AVFormatContext* c) const;
};
using Ausgabe = std::unique_ptr<AVFormatContext, AusgabeLoeser>;

struct KodiererLoeser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using Kodierer = std::unique_ptr<AVCodecContext, KodiererLoeser>;

struct PaketLoeser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Paket = std::unique_ptr<AVPacket, PaketLoeser>;

struct BildLoeser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Bild = std::unique_ptr<AVFrame, BildLoeser>;

Paket neuesPaket();
Bild neuesBild();

// Gives `bild` (emptied first) fresh pixels of the format and size, laid out as libswscale writes them:
// every row padded to the widest vector width and spare rows below, so that its vector code never runs
// past a row or the buffer however narrow or short the picture is. Every scaling target is made here;
// where a tight image is needed, it is copied out afterwards.
void skalierziel(AVFrame* bild, AVPixelFormat format, int breite, int hoehe);
Bild neuesSkalierziel(AVPixelFormat format, int breite, int hoehe);

// Opens a movie for reading and reads its stream information, once it is a QuickTime or ISO-BMFF movie whose
// boxes hold together and none of whose tracks is encrypted. The file is opened once: the demuxer reads
// the very file that was checked, only with the QuickTime demuxer, and opens nothing else (no playlist
// entry, data reference or network address). `nachPruefung` runs between the check and the demuxer.
Eingabe oeffne(const Pfad& pfad, Behaelter::Ende ende = Behaelter::Ende::ganz,
               const std::function<void()>& nachPruefung = {});

// Opens a GIF animation the same way: one descriptor, the GIF demuxer alone, after its signature.
Eingabe oeffneGif(const Pfad& pfad);

// Creates a movie for writing of the given muxer ("mov", "mp4"); the file is opened as well.
Ausgabe erzeuge(const Pfad& pfad, const char* format);

// The first video stream that is a real track, not cover art; -1 when there is none.
int ersteBildspur(const AVFormatContext* eingabe);

// Where a track's pictures end, in its time base, or AV_NOPTS_VALUE when unknown: the track's start and
// length as its header states them (edit list included), cut at the movie's length. Old QuickTime films may
// state a short last frame only there, in the movie's and the track's headers, their samples all a full step.
std::int64_t spurende(const AVFormatContext* film, const AVStream* spur);

// The source stream's side data of one type, or null.
const std::uint8_t* seitendaten(const AVStream* strom, AVPacketSideDataType art, std::size_t* groesse);
// Copies one type of side data from one stream to another when the source has it.
void kopiereSeitendaten(const AVStream* von, AVStream* nach, AVPacketSideDataType art);

} // namespace zorvik::libav
