#include "Video/Verkleinerung.hpp"

#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Video/Dynamik.hpp"
#include "Video/Kisten.hpp"
#include "Video/Libav.hpp"
#include "Video/Muxer.hpp"
#include "Video/Videosteuerung.hpp"
#include "Video/Zielplanung.hpp"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace zorvik {

namespace {

namespace fs = std::filesystem;

Ersetzung belassen(const char* grund) {
    return ersetzung::Belassen{ergebnis::Unveraendert{QString::fromUtf8(grund)}};
}

Stand standOderFehlt(const Pfad& datei) {
    const auto stand = Stand::von(datei);
    if (!stand)
        throw std::system_error(ENOENT, std::generic_category(), datei.native());
    return *stand;
}

// Tracks of the kinds whose loss the result check looks for: video, sound and timed metadata.
struct Spurzahlen {
    int bild = 0;
    int ton = 0;
    int daten = 0;
    bool operator==(const Spurzahlen&) const = default;
};

// What a movie holds and how long it runs, from one reading of its header.
struct Filmbild {
    int geladen = 0; // tracks the libraries load; cover art is no track
    Spurzahlen zahlen;
    double dauer = 0;
    double bilddauer = 0;    // of the video track, in seconds; 0 when unknown
    double bildschritt = 0;  // one frame of the video track, in seconds; 0 when unknown
    std::int64_t bilder = 0; // samples of the video track as its header counts them; 0 when unknown
};

double sekunden(std::int64_t wert, AVRational basis) {
    return wert == AV_NOPTS_VALUE || wert <= 0 ? 0 : static_cast<double>(wert) * av_q2d(basis);
}

Filmbild filmbild(const Pfad& datei) {
    const auto ein = libav::oeffne(datei);
    Filmbild bild;
    for (unsigned i = 0; i < ein->nb_streams; ++i) {
        const AVStream* s = ein->streams[i];
        if (!(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            ++bild.geladen;
        switch (s->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            ++bild.zahlen.bild;
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++bild.zahlen.ton;
            break;
        case AVMEDIA_TYPE_DATA:
            ++bild.zahlen.daten;
            break;
        default:
            break;
        }
    }
    if (ein->duration != AV_NOPTS_VALUE && ein->duration > 0)
        bild.dauer = static_cast<double>(ein->duration) / AV_TIME_BASE;
    if (const int i = libav::ersteBildspur(ein.get()); i >= 0) {
        const AVStream* s = ein->streams[i];
        bild.bilddauer = sekunden(s->duration, s->time_base);
        bild.bilder = s->nb_frames;
        for (const AVRational rate : {s->avg_frame_rate, s->r_frame_rate})
            if (rate.num > 0 && rate.den > 0 && bild.bildschritt == 0)
                bild.bildschritt = av_q2d(av_inv_q(rate));
    }
    return bild;
}

// The result runs as long as the source, give or take one of the source's frames. A film whose times were
// misread (a stretched time scale, durations that do not fit its samples, an end its edit list sets) comes
// out of the encoder with another length and is never swapped in.
bool gleichLang(const Filmbild& quelle, const Filmbild& ergebnis) {
    if (quelle.bilddauer <= 0 && ergebnis.bilddauer <= 0)
        return true;
    const double spiel = (quelle.bildschritt > 0 ? std::min(quelle.bildschritt, 1.0) : 0.1) + 0.001;
    return std::abs(quelle.bilddauer - ergebnis.bilddauer) <= spiel;
}

// The bit rate the other tracks need together: each track's declared rate, or the bytes of its samples
// over its duration when it declares none.
std::int64_t uebrigeRate(const Pfad& datei, const std::vector<int>& uebrige, double filmDauer) {
    const auto ein = libav::oeffne(datei);
    double summe = 0;
    for (const int i : uebrige) {
        if (i < 0 || i >= static_cast<int>(ein->nb_streams))
            continue;
        AVStream* s = ein->streams[i];
        if (s->codecpar->bit_rate > 0) {
            summe += static_cast<double>(s->codecpar->bit_rate);
            continue;
        }
        std::int64_t bytes = 0;
        const int anzahl = avformat_index_get_entries_count(s);
        for (int k = 0; k < anzahl; ++k)
            if (const AVIndexEntry* e = avformat_index_get_entry(s, k))
                bytes += e->size;
        const double dauer =
            s->duration > 0 && s->duration != AV_NOPTS_VALUE ? s->duration * av_q2d(s->time_base) : filmDauer;
        if (dauer > 0)
            summe += static_cast<double>(bytes) * 8.0 / dauer;
    }
    return Video::ganzeRate(summe);
}

// The muxer behind the job's check. A muxer failure is a track that would be lost, unless the job was
// cancelled meanwhile: then it is the cancellation.
bool fuegeZusammen(const Pfad& bild, const std::vector<int>& uebrige, const Pfad& original, const Pfad& nach,
                   Dateityp typ, bool positionEntfernen, Videosteuerung& steuerung) {
    try {
        fuegeZusammen(bild, uebrige, original, nach, typ, positionEntfernen, [&] { steuerung.pruefe(); });
        return true;
    } catch (const Abbruch&) {
        throw;
    } catch (const std::exception&) {
        if (steuerung.abgebrochen())
            throw Abbruch();
        return false;
    }
}

// Copies the bytes of `anhang` from `quelle` to the end of `ziel`, as they are.
void haengeAn(const Pfad& quelle, const Video::Herstelleranhang& anhang, const Pfad& ziel) {
    std::ifstream ein(quelle, std::ios::binary);
    std::ofstream aus(ziel, std::ios::binary | std::ios::app);
    ein.seekg(std::streamoff(anhang.ort));
    std::vector<char> puffer(1 << 16);
    for (std::uint64_t rest = anhang.laenge; rest > 0;) {
        const auto n = std::streamsize(std::min<std::uint64_t>(rest, puffer.size()));
        if (!ein.read(puffer.data(), n))
            throw std::system_error(EIO, std::generic_category(), quelle.native());
        if (!aus.write(puffer.data(), n))
            throw std::system_error(EIO, std::generic_category(), ziel.native());
        rest -= std::uint64_t(n);
    }
    aus.flush();
    if (!aus)
        throw std::system_error(EIO, std::generic_category(), ziel.native());
}

std::function<void()> abbruchPruefung(const Videosteuerung& steuerung) {
    return [&steuerung] {
        if (steuerung.abgebrochen())
            throw Abbruch();
    };
}

Ersetzung verkleinereVideo(const Pfad& datei, VideoVoreinstellung voreinstellung, VideoQualitaet qualitaet,
                           std::int64_t zielBytes, bool positionEntfernen, const QUuid& id,
                           const Papierkorb& papierkorb, Journal& journal, Videosteuerung& steuerung,
                           const Fortschrittsmeldung& fortschritt) {
    const Stand stand = standOderFehlt(datei);
    const std::int64_t vorher = stand.groesse;
    // Encrypted samples decode to noise: a re-encoded film would be an even grey picture.
    if (Video::verschluesselt(datei))
        throw Video::Unlesbar(Video::grundVerschluesselt);
    try {
        libav::oeffne(datei);
    } catch (const ZorvikFehler&) {
        throw Video::Unlesbar();
    }

    // Beside the original, so that every work file lies on its file system and the finished candidate
    // reaches the swap by a rename.
    const Ersatzordner werkstatt(datei, Ersatzordner::Daneben{});
    steuerung.setzeArbeitsordner(werkstatt.pfad());
    const Dateityp typ = dateitypFuer(datei);
    const Pfad bild = werkstatt.pfad() / "bild.mov";
    const Pfad kandidat = werkstatt.pfad() / Video::kandidatName(datei);

    const std::size_t bildzahl = bildspuren(datei).size();
    if (bildzahl > 1)
        return belassen(Video::grundMehrereVideospuren);
    const std::vector<int> uebrige = uebrigeSpuren(datei);
    const Filmbild film = filmbild(datei);
    if (bildzahl == 0) {
        // Without any stream the libraries can load there is no film to read at all.
        if (film.geladen == 0)
            throw Video::Unlesbar();
        return belassen(Video::grundKeineVideospur);
    }

    // A track in the movie header that the libraries do not load would silently go missing in the copy.
    try {
        if (static_cast<int>(Video::kopfSpuren(datei).size()) > film.geladen)
            return belassen(Video::grundSpurVerloren);
    } catch (const std::exception&) {
        return belassen(Video::grundSpurVerloren);
    }
    if (!uebernehmbar(datei, uebrige, typ))
        return belassen(Video::grundSpurVerloren);
    // What the new film cannot hold leaves it as it is: a second view, stereo or projection boxes, a
    // maker's trailer that would not stay whole behind it.
    std::optional<Video::Herstelleranhang> anhang;
    try {
        switch (Video::raumbild(datei)) {
        case Video::Raumbild::zweiteAnsicht:
            return belassen(Video::grundZweiteAnsicht);
        case Video::Raumbild::raumangaben:
            return belassen(Video::grundRaumangaben);
        case Video::Raumbild::flach:
            break;
        }
        anhang = Video::herstelleranhang(datei);
    } catch (const std::exception&) {
        return belassen(Video::grundSpurVerloren);
    }
    if (anhang && !anhang->tragbar)
        return belassen(Video::grundHerstellerdaten);

    std::optional<Video::Dynamik> dynamik;
    if (const auto format = Video::videoformat(datei)) {
        if (Video::logImFormat(*format))
            return belassen(Video::grundFarbangaben);
        try {
            if (Video::meldetLog(datei))
                return belassen(Video::grundFarbangaben);
        } catch (const std::exception&) {
            return belassen(Video::grundFarbangaben);
        }
        if (!Video::sdrGrundbild(*format))
            dynamik = Video::dynamik(*format);
    }

    std::int64_t bilder = 0; // frames the last pass wrote
    const auto durchgang = [&](const Bildkodierung& kodierung) {
        bilder = schreibeBild(datei, kodierung, dynamik, bild, steuerung, fortschritt);
        if (!fuegeZusammen(bild, uebrige, datei, kandidat, typ, positionEntfernen, steuerung))
            return false;
        // The maker's blocks count from their own directory: behind the new film's last box they are
        // found as before.
        if (anhang)
            haengeAn(datei, *anhang, kandidat);
        return true;
    };
    try {
        if (const auto kodierung = Video::kodierungFuer(voreinstellung, qualitaet)) {
            if (!durchgang(*kodierung))
                return belassen(Video::grundSpurVerloren);
        } else {
            std::int64_t rate =
                Video::datenrate(zielBytes, film.dauer, uebrigeRate(datei, uebrige, film.dauer));
            for (int nummer = 1;; ++nummer) {
                std::error_code egal;
                fs::remove(bild, egal);
                fs::remove(kandidat, egal);
                if (!durchgang(bildkodierung::Datenrate{rate}))
                    return belassen(Video::grundSpurVerloren);
                const auto naechste = Video::naechsterDurchgang(nummer, rate, zielBytes, groesse(kandidat));
                if (!naechste)
                    break;
                rate = *naechste;
            }
        }
    } catch (const BildVerloren&) {
        return belassen(Video::grundDauer);
    } catch (const ZuWenigSpeicher&) {
        return belassen(Video::grundSpeicher);
    }

    const Filmbild neu = filmbild(kandidat);
    if (neu.zahlen != film.zahlen)
        return belassen(Video::grundSpurVerloren);
    // Its length alone does not show a film that lost frames: the frames written must all be there.
    if (!gleichLang(film, neu) || neu.bilder != bilder)
        return belassen(Video::grundDauer);
    if (dynamik &&
        !Video::hdrBelegt(*dynamik, datei, kandidat, voreinstellung == VideoVoreinstellung::teilen))
        return belassen(Video::grundHdr);

    const std::int64_t nachher = groesse(kandidat);
    if (nachher >= vorher)
        return ersetzung::Belassen{ergebnis::NichtKleiner{vorher}};
    if (positionEntfernen) {
        // The muxer copies a telemetry track's samples as they are, GPS entries included.
        Video::tilgeOrt(kandidat);
        Video::pruefeOhneOrt(kandidat);
    }
    if (auto urteil = Video::groessenUrteil(vorher, nachher))
        return ersetzung::Belassen{std::move(*urteil)};

    const Pfad imPapierkorb = journal.besitze(id, [&] {
        return tausche(kandidat, datei, Video::ziel(datei), stand, vorher, nachher, id, false, papierkorb,
                       journal, abbruchPruefung(steuerung));
    });
    return ersetzung::Ersetzt{vorher, nachher, imPapierkorb};
}

// Swaps in a copy of the original whose location items are erased; media and everything else stay.
Ersetzung entferneOrt(const Pfad& datei, const QUuid& id, const Papierkorb& papierkorb, Journal& journal,
                      const Videosteuerung& steuerung) {
    const Stand stand = standOderFehlt(datei);
    const Ersatzordner werkstatt(datei, Ersatzordner::Daneben{});
    const Pfad kopie = werkstatt.pfad() / ("ohne-ort" + datei.extension().string());
    fs::copy_file(datei, kopie);
    // A maker's trailer stays where it is, as nothing moves here; other stray bytes go.
    if (!Video::herstelleranhang(kopie))
        Video::ohneNachlauf(kopie);
    Video::tilgeOrt(kopie);
    Video::pruefeOhneOrt(kopie);
    const std::int64_t nachher = groesse(kopie);
    const Pfad imPapierkorb = journal.besitze(id, [&] {
        return tausche(kopie, datei, datei, stand, stand.groesse, nachher, id, true, papierkorb, journal,
                       abbruchPruefung(steuerung));
    });
    return ersetzung::OrtEntfernt{imPapierkorb};
}

} // namespace

Ersetzung ersetzeVideo(const Pfad& datei, VideoVoreinstellung voreinstellung, VideoQualitaet qualitaet,
                       std::int64_t zielBytes, bool positionEntfernen, const QUuid& id,
                       const Papierkorb& papierkorb, Journal& journal, Videosteuerung* steuerung,
                       const Fortschrittsmeldung& fortschritt) {
    Videosteuerung eigene;
    Videosteuerung& s = steuerung ? *steuerung : eigene;
    const Fortschrittsmeldung melde = fortschritt ? fortschritt : [](double) {};

    Ersetzung ausgang = verkleinereVideo(datei, voreinstellung, qualitaet, zielBytes, positionEntfernen, id,
                                         papierkorb, journal, s, melde);
    const auto* belassen = std::get_if<ersetzung::Belassen>(&ausgang);
    if (!positionEntfernen || !belassen)
        return ausgang;
    // Whatever kept the film from being re-encoded, its location still goes on its own, and the job
    // records why the rest stayed. Where the film's header or telemetry cannot be read to the end, or the
    // copy still states a position after erasing, the film stays as it is and the job records that its
    // location stays with it.
    try {
        if (Video::ortsangaben(datei).empty())
            return ausgang;
        Ersetzung ohneOrt = entferneOrt(datei, id, papierkorb, journal, s);
        s.setzeSonstBelassen(belassen->ergebnis);
        return ohneOrt;
    } catch (const ZorvikFehler& f) {
        if (!f.ist<ZorvikFehler::Metadaten>())
            throw;
        s.setzeOrtBleibt();
        return ausgang;
    }
}

namespace Video {

Pfad ziel(const Pfad& fuer) {
    return fuer;
}

std::string kandidatName(const Pfad& original) {
    return "zorvik" + original.extension().string();
}

std::optional<Bildkodierung> kodierungFuer(VideoVoreinstellung voreinstellung, VideoQualitaet qualitaet) {
    const bool kleiner = qualitaet == VideoQualitaet::kleiner;
    switch (voreinstellung) {
    case VideoVoreinstellung::teilen:
        return bildkodierung::Qualitaet{Bildcodec::h264, kleiner ? 0.6 : 0.7};
    case VideoVoreinstellung::klein:
        return bildkodierung::Qualitaet{Bildcodec::hevc, kleiner ? 0.6 : 0.75};
    case VideoVoreinstellung::zielgroesse:
        break;
    }
    return std::nullopt;
}

std::optional<Ergebnis> groessenUrteil(std::int64_t vorher, std::int64_t nachher) {
    if (nachher >= vorher)
        return ergebnis::NichtKleiner{vorher};
    // Less than 1 % smaller is not worth a swap; whole numbers keep the border exact.
    if (vorher * 99 < nachher * 100)
        return ergebnis::KaumKleiner{vorher, nachher};
    return std::nullopt;
}

std::optional<std::int64_t> naechsterDurchgang(int durchgang, std::int64_t rate, std::int64_t zielBytes,
                                               std::int64_t istBytes) {
    if (istBytes <= zielBytes)
        return std::nullopt;
    if (durchgang >= durchgaenge)
        throw ZorvikFehler(ZorvikFehler::ZielgroesseNichtErreicht{});
    return korrigiert(rate, zielBytes, istBytes);
}

} // namespace Video
} // namespace zorvik
