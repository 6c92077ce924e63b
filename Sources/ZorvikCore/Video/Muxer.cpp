#include "Video/Muxer.hpp"

#include "Video/Libav.hpp"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include <QString>

#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>

namespace zorvik {

using namespace libav;

namespace {

const char* formatName(Dateityp typ) {
    return typ == Dateityp::quicktime ? "mov" : "mp4";
}

bool istBeigabe(const AVStream* s) {
    return (s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// Keys the demuxer makes up from the container itself; the muxer writes its own.
bool istKopfangabe(std::string_view k) {
    return k == "major_brand" || k == "minor_version" || k == "compatible_brands" || k == "encoder";
}

// A copy of `quelle` without location items (when asked) and without the keys in `auch`.
AVDictionary* gefiltert(const AVDictionary* quelle, bool ohneOrt, bool (*auch)(std::string_view)) {
    AVDictionary* ziel = nullptr;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(quelle, "", e, AV_DICT_IGNORE_SUFFIX))) {
        if ((ohneOrt && istOrtsangabe(e->key)) || (auch && auch(e->key)))
            continue;
        av_dict_set(&ziel, e->key, e->value, 0);
    }
    return ziel;
}

// Keeps the source's codec tag only where the target format knows it for that codec.
void setzeKennung(AVCodecParameters* par, const AVOutputFormat* format) {
    unsigned tag = 0;
    if (par->codec_tag && format->codec_tag &&
        av_codec_get_id(format->codec_tag, par->codec_tag) != par->codec_id &&
        av_codec_get_tag2(format->codec_tag, par->codec_id, &tag))
        par->codec_tag = 0;
}

// The text track that holds a QuickTime movie's chapters: the muxer writes it anew from the chapter list.
bool istKapitelspur(const AVFormatContext* ein, const AVStream* s) {
    return ein->nb_chapters > 0 && s->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
           s->codecpar->codec_id == AV_CODEC_ID_BIN_DATA &&
           s->codecpar->codec_tag == MKTAG('t', 'e', 'x', 't');
}

bool schreibbar(const AVFormatContext* ein, const AVStream* s, const AVOutputFormat* format, Dateityp typ) {
    if (istKapitelspur(ein, s))
        return true;
    switch (s->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_SUBTITLE:
        break;
    case AVMEDIA_TYPE_VIDEO:
        // Cover art goes into the iTunes item list, which only MPEG-4 output writes.
        if (istBeigabe(s) && typ != Dateityp::mpeg4)
            return false;
        break;
    default:
        // Timed metadata, timecode and other data tracks are not written back by the muxer.
        return false;
    }
    return avformat_query_codec(format, s->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 1;
}

AVStream* kopiereStrom(AVFormatContext* aus, const AVStream* quelle) {
    AVStream* st = avformat_new_stream(aus, nullptr);
    if (!st)
        throw std::bad_alloc();
    pruefe(avcodec_parameters_copy(st->codecpar, quelle->codecpar), "libavformat");
    setzeKennung(st->codecpar, aus->oformat);
    st->time_base = quelle->time_base;
    st->disposition = quelle->disposition;
    st->avg_frame_rate = quelle->avg_frame_rate;
    st->sample_aspect_ratio = quelle->sample_aspect_ratio;
    for (int i = 0; i < quelle->nb_side_data; ++i)
        kopiereSeitendaten(quelle, st, quelle->side_data[i].type);
    return st;
}

using Spurart = std::tuple<int, bool, int>; // media type, cover art, codec

Spurart artVon(const AVStream* s) {
    return {static_cast<int>(s->codecpar->codec_type), istBeigabe(s),
            static_cast<int>(s->codecpar->codec_id)};
}

} // namespace

Dateityp dateitypFuer(const Pfad& original) {
    std::string endung = original.extension().string();
    std::transform(endung.begin(), endung.end(), endung.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return endung == ".mov" ? Dateityp::quicktime : Dateityp::mpeg4;
}

std::vector<int> bildspuren(const Pfad& film) {
    auto ein = oeffne(film);
    std::vector<int> spuren;
    for (unsigned i = 0; i < ein->nb_streams; ++i)
        if (ein->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !istBeigabe(ein->streams[i]))
            spuren.push_back(static_cast<int>(i));
    return spuren;
}

std::vector<int> uebrigeSpuren(const Pfad& original) {
    auto ein = oeffne(original);
    const int bild = ersteBildspur(ein.get());
    std::vector<int> spuren;
    for (unsigned i = 0; i < ein->nb_streams; ++i)
        if (static_cast<int>(i) != bild)
            spuren.push_back(static_cast<int>(i));
    return spuren;
}

bool uebernehmbar(const Pfad& original, const std::vector<int>& spuren, Dateityp typ) {
    if (spuren.empty())
        return true;
    auto ein = oeffne(original);
    const AVOutputFormat* format = av_guess_format(formatName(typ), nullptr, nullptr);
    AVFormatContext* roh = nullptr;
    pruefe(avformat_alloc_output_context2(&roh, format, nullptr, nullptr), "libavformat");
    Ausgabe probe(roh);
    for (const int i : spuren) {
        if (i < 0 || i >= static_cast<int>(ein->nb_streams))
            return false;
        const AVStream* s = ein->streams[i];
        if (!schreibbar(ein.get(), s, format, typ))
            return false;
        if (!istKapitelspur(ein.get(), s))
            kopiereStrom(probe.get(), s);
    }
    // A trial header in memory: the muxer refuses what it cannot write here, before anything is encoded.
    pruefe(avio_open_dyn_buf(&probe->pb), "libavformat");
    const int rc = avformat_write_header(probe.get(), nullptr);
    std::uint8_t* puffer = nullptr;
    avio_close_dyn_buf(probe->pb, &puffer);
    av_free(puffer);
    probe->pb = nullptr;
    return rc >= 0;
}

void fuegeZusammen(const Pfad& bild, const std::vector<int>& uebrige, const Pfad& original, const Pfad& nach,
                   Dateityp typ, bool positionEntfernen, const Pruefung& pruefung) {
    auto einBild = oeffne(bild);
    const int bildSpur = ersteBildspur(einBild.get());
    if (bildSpur < 0)
        wirf("libavformat", -1, QStringLiteral("keine Videospur"));
    auto einOrig = oeffne(original);
    const int origSpur = ersteBildspur(einOrig.get());
    if (origSpur < 0)
        wirf("libavformat", -1, QStringLiteral("keine Videospur"));

    auto aus = erzeuge(nach, formatName(typ));
    const AVOutputFormat* format = aus->oformat;

    // Movie metadata of the original; the tracks' own metadata travels with each track below.
    AVDictionary* film = gefiltert(einOrig->metadata, positionEntfernen, istKopfangabe);
    av_dict_free(&aus->metadata);
    aus->metadata = film;
    bool quicktimeSchluessel = false;
    for (const AVDictionaryEntry* e = nullptr; (e = av_dict_get(film, "", e, AV_DICT_IGNORE_SUFFIX));)
        quicktimeSchluessel = quicktimeSchluessel || std::string_view(e->key).rfind("com.", 0) == 0;

    // The new video track comes first and takes the original video track's language and names.
    const AVStream* neu = einBild->streams[bildSpur];
    const AVStream* alt = einOrig->streams[origSpur];
    AVStream* bildAus = kopiereStrom(aus.get(), neu);
    if (neu->codecpar->codec_id == AV_CODEC_ID_HEVC)
        bildAus->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    bildAus->disposition = alt->disposition;
    bildAus->metadata =
        gefiltert(alt->metadata, positionEntfernen, [](std::string_view k) { return k == "encoder"; });

    std::vector<int> ziel(einOrig->nb_streams, -1);
    bool mitBeigabe = false;
    for (const int i : uebrige) {
        if (i < 0 || i >= static_cast<int>(einOrig->nb_streams) || i == origSpur ||
            !schreibbar(einOrig.get(), einOrig->streams[i], format, typ))
            wirf("libavformat", -1,
                 QStringLiteral("Spur ") + QString::number(i >= 0 && i < static_cast<int>(einOrig->nb_streams)
                                                               ? einOrig->streams[i]->id
                                                               : i));
        const AVStream* s = einOrig->streams[i];
        if (istKapitelspur(einOrig.get(), s))
            continue;
        AVStream* st = kopiereStrom(aus.get(), s);
        st->metadata = gefiltert(s->metadata, positionEntfernen, nullptr);
        ziel[i] = st->index;
        mitBeigabe = mitBeigabe || istBeigabe(s);
    }
    for (unsigned i = 0; i < einOrig->nb_streams; ++i)
        if (ziel[i] < 0)
            einOrig->streams[i]->discard = AVDISCARD_ALL;
    for (unsigned i = 0; i < einBild->nb_streams; ++i)
        if (static_cast<int>(i) != bildSpur)
            einBild->streams[i]->discard = AVDISCARD_ALL;

    if (einOrig->nb_chapters > 0) {
        aus->chapters = static_cast<AVChapter**>(av_calloc(einOrig->nb_chapters, sizeof(AVChapter*)));
        if (!aus->chapters)
            throw std::bad_alloc();
        for (unsigned i = 0; i < einOrig->nb_chapters; ++i) {
            const AVChapter* c = einOrig->chapters[i];
            auto* k = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (!k)
                throw std::bad_alloc();
            aus->chapters[aus->nb_chapters++] = k;
            k->id = c->id;
            k->time_base = c->time_base;
            k->start = c->start;
            k->end = c->end;
            av_dict_copy(&k->metadata, c->metadata, 0);
        }
    }

    // QuickTime metadata keys ("com.apple.quicktime.make") are only written as such with this flag; in
    // MPEG-4 it would take the place of the item list that holds the cover art.
    AVDictionary* optionen = nullptr;
    if (quicktimeSchluessel && (typ == Dateityp::quicktime || !mitBeigabe))
        av_dict_set(&optionen, "movflags", "use_metadata_tags", 0);
    const int kopf = avformat_write_header(aus.get(), &optionen);
    av_dict_free(&optionen);
    pruefe(kopf, "libavformat");

    // Both inputs are read in step and written in time order; every packet passes the job's check.
    auto paketBild = neuesPaket();
    auto paketOrig = neuesPaket();
    bool habeBild = false, habeOrig = false, endeBild = false, endeOrig = false;
    const auto lies = [](AVFormatContext* ein, AVPacket* p, const auto& nimm) {
        for (;;) {
            const int rc = av_read_frame(ein, p);
            if (rc == AVERROR_EOF)
                return false;
            pruefe(rc, "libavformat");
            if (nimm(p->stream_index))
                return true;
            av_packet_unref(p);
        }
    };
    const auto zeit = [](const AVPacket* p) { return p->dts != AV_NOPTS_VALUE ? p->dts : p->pts; };
    // The muxer takes each sample's length from the next one's time, the last one's from its packet, and
    // ends the track at the latest time a packet reaches. The lengths the reader gives the new video's
    // packets are guesses (none for reordered frames, one tick of the coded timing for others), so the
    // last packet runs to the track's end, whatever its guess says, and no packet runs past that end.
    // Otherwise the film would end a frame step after its last frame, or a tick after it.
    const auto nurBild = [&](int s) { return s == bildSpur; };
    auto vorausBild = neuesPaket();
    bool habeVoraus = false;
    // The track's end is the original video's, as its headers (edit list included) state it, where known.
    const AVStream* bildEin = einBild->streams[bildSpur];
    std::int64_t bildEnde = spurende(einBild.get(), bildEin);
    if (const std::int64_t altEnde = spurende(einOrig.get(), alt); altEnde != AV_NOPTS_VALUE)
        bildEnde = av_rescale_q(altEnde, alt->time_base, bildEin->time_base);
    // A packet without a length gets one step of the frame rate from the muxer, which may reach past the end.
    const AVRational bildrate =
        bildEin->avg_frame_rate.num > 0 ? bildEin->avg_frame_rate : bildEin->r_frame_rate;
    // With reordered frames the last packet need not be the last picture: the muxer ends the track's media
    // where the last packet's decode time and its length reach, shifted by the reorder delay its edit list
    // skips (the first packet's presentation less its decode time), and the edit list where the latest
    // picture and its length reach. That picture may come a few packets before the last: its time is found
    // by a first pass over the new video's packets, so that it runs to the end too.
    std::int64_t letztesBild = AV_NOPTS_VALUE;
    if (bildEnde != AV_NOPTS_VALUE) {
        auto vorlauf = oeffne(bild);
        for (unsigned i = 0; i < vorlauf->nb_streams; ++i)
            if (static_cast<int>(i) != bildSpur)
                vorlauf->streams[i]->discard = AVDISCARD_ALL;
        auto p = neuesPaket();
        while (lies(vorlauf.get(), p.get(), nurBild)) {
            if (p->pts != AV_NOPTS_VALUE && (letztesBild == AV_NOPTS_VALUE || p->pts > letztesBild))
                letztesBild = p->pts;
            av_packet_unref(p.get());
            pruefung();
        }
    }
    std::int64_t verzug = AV_NOPTS_VALUE;
    const auto bisZumEnde = [&](AVPacket* p, bool letztes) {
        if (verzug == AV_NOPTS_VALUE && p->pts != AV_NOPTS_VALUE)
            verzug = p->dts != AV_NOPTS_VALUE ? p->pts - p->dts : 0;
        if (p->pts == AV_NOPTS_VALUE || bildEnde == AV_NOPTS_VALUE || bildEnde <= p->pts)
            return;
        if (p->pts == letztesBild && !letztes && bildEnde > p->pts && bildrate.num > 0 &&
            bildEnde - p->pts <= av_rescale_q(1, av_inv_q(bildrate), bildEin->time_base)) {
            // Only a last frame's own length: an end far beyond the pictures is no frame's to cover, and the
            // length check then leaves the film as it is.
            p->duration = bildEnde - p->pts;
        } else if (letztes) {
            const std::int64_t ab = p->dts != AV_NOPTS_VALUE ? p->dts + verzug : p->pts;
            if (bildEnde > ab)
                p->duration = bildEnde - ab;
        } else {
            std::int64_t laenge = p->duration;
            if (laenge <= 0 && bildrate.num > 0)
                laenge = av_rescale_q(1, av_inv_q(bildrate), bildEin->time_base);
            if (laenge > bildEnde - p->pts)
                p->duration = bildEnde - p->pts;
        }
    };
    for (;;) {
        pruefung();
        if (!habeBild && !endeBild) {
            if (habeVoraus) {
                av_packet_move_ref(paketBild.get(), vorausBild.get());
                habeBild = true;
            } else {
                habeBild = lies(einBild.get(), paketBild.get(), nurBild);
            }
            habeVoraus = habeBild && lies(einBild.get(), vorausBild.get(), nurBild);
            if (habeBild)
                bisZumEnde(paketBild.get(), !habeVoraus);
            endeBild = !habeBild;
        }
        if (!habeOrig && !endeOrig) {
            habeOrig = lies(einOrig.get(), paketOrig.get(),
                            [&](int s) { return s < static_cast<int>(ziel.size()) && ziel[s] >= 0; });
            endeOrig = !habeOrig;
        }
        if (!habeBild && !habeOrig)
            break;
        bool nimmBild = habeBild;
        if (habeBild && habeOrig) {
            const auto tb = zeit(paketBild.get());
            const auto to = zeit(paketOrig.get());
            if (to == AV_NOPTS_VALUE)
                nimmBild = false;
            else if (tb != AV_NOPTS_VALUE)
                nimmBild = av_compare_ts(tb, einBild->streams[bildSpur]->time_base, to,
                                         einOrig->streams[paketOrig->stream_index]->time_base) <= 0;
        }
        AVPacket* p = nimmBild ? paketBild.get() : paketOrig.get();
        const AVStream* von = nimmBild ? einBild->streams[bildSpur] : einOrig->streams[p->stream_index];
        const int nachIndex = nimmBild ? 0 : ziel[p->stream_index];
        av_packet_rescale_ts(p, von->time_base, aus->streams[nachIndex]->time_base);
        p->stream_index = nachIndex;
        p->pos = -1;
        pruefe(av_interleaved_write_frame(aus.get(), p), "libavformat");
        (nimmBild ? habeBild : habeOrig) = false;
    }
    pruefe(av_write_trailer(aus.get()), "libavformat");
    aus.reset();

    // What the muxer dropped without a word shows up here: every track must be in the result.
    std::vector<Spurart> erwartet{artVon(neu)};
    for (const int i : uebrige)
        if (!istKapitelspur(einOrig.get(), einOrig->streams[i]))
            erwartet.push_back(artVon(einOrig->streams[i]));
    auto ergebnis = oeffne(nach);
    std::vector<Spurart> gefunden;
    for (unsigned i = 0; i < ergebnis->nb_streams; ++i)
        if (!istKapitelspur(ergebnis.get(), ergebnis->streams[i]))
            gefunden.push_back(artVon(ergebnis->streams[i]));
    std::sort(erwartet.begin(), erwartet.end());
    std::sort(gefunden.begin(), gefunden.end());
    if (erwartet != gefunden || ergebnis->nb_chapters != einOrig->nb_chapters) {
        const auto fehlt = std::find_if(erwartet.begin(), erwartet.end(), [&](const Spurart& a) {
            return std::count(erwartet.begin(), erwartet.end(), a) >
                   std::count(gefunden.begin(), gefunden.end(), a);
        });
        int nummer = 0;
        if (fehlt != erwartet.end())
            for (const int i : uebrige)
                if (artVon(einOrig->streams[i]) == *fehlt)
                    nummer = einOrig->streams[i]->id;
        wirf("libavformat", -1, QStringLiteral("Spur ") + QString::number(nummer));
    }
}

} // namespace zorvik
