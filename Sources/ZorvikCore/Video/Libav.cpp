#include "Video/Libav.hpp"

#include "Behaelter.hpp"
#include "Video/Kisten.hpp"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstring>
#include <mutex>

namespace zorvik::libav {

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
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
    });
}

void AusgabeLoeser::operator()(AVFormatContext* c) const {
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
    av_frame_unref(bild);
    if (breite <= 0 || hoehe <= 0 || breite > (1 << 16) || hoehe > (1 << 16))
        wirf("libswscale", AVERROR(EINVAL), QStringLiteral("Bildgröße"));
    // Room for a whole vector step past the last pixel of every row, and for the rows a subsampled plane
    // rounds up to; the frame then states the picture's own size.
    constexpr int schritt = 64;
    bild->format = format;
    bild->width = (breite + 2 * schritt - 1) / schritt * schritt;
    bild->height = hoehe + 2;
    pruefe(av_frame_get_buffer(bild, std::max(schritt, static_cast<int>(av_cpu_max_align()))), "libavutil");
    bild->width = breite;
    bild->height = hoehe;
}

Bild neuesSkalierziel(AVPixelFormat format, int breite, int hoehe) {
    Bild b = neuesBild();
    skalierziel(b.get(), format, breite, hoehe);
    return b;
}

Eingabe oeffne(const Pfad& pfad, Behaelter::Ende ende) {
    leiseStellen();
    if (!Behaelter::stimmig(pfad, ende))
        wirf("libavformat", AVERROR_INVALIDDATA, QStringLiteral("Videokopf nicht lesbar"));
    // Encrypted samples decode to noise: no analysis, thumbnail or encoder gets to see them.
    if (Video::verschluesselt(pfad))
        wirf("libavformat", AVERROR_INVALIDDATA, QString::fromUtf8("Video ist verschlüsselt"));
    AVFormatContext* roh = nullptr;
    pruefe(avformat_open_input(&roh, pfad.c_str(), nullptr, nullptr), "libavformat");
    Eingabe e(roh);
    pruefe(avformat_find_stream_info(e.get(), nullptr), "libavformat");
    return e;
}

Ausgabe erzeuge(const Pfad& pfad, const char* format) {
    leiseStellen();
    AVFormatContext* roh = nullptr;
    pruefe(avformat_alloc_output_context2(&roh, nullptr, format, pfad.c_str()), "libavformat");
    Ausgabe a(roh);
    pruefe(avio_open(&a->pb, pfad.c_str(), AVIO_FLAG_WRITE), "libavformat");
    return a;
}

int ersteBildspur(const AVFormatContext* eingabe) {
    for (unsigned i = 0; i < eingabe->nb_streams; ++i) {
        const AVStream* s = eingabe->streams[i];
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
    std::uint8_t* ziel = av_stream_new_side_data(nach, art, groesse);
    if (!ziel)
        throw std::bad_alloc();
    std::memcpy(ziel, daten, groesse);
}

} // namespace zorvik::libav
