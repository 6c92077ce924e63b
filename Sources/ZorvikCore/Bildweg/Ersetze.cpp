#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bildweg/Ersetze.hpp"

#include "Bild/Bilddaten.hpp"
#include "Bild/Bildinfo.hpp"
#include "Bild/Bildschirmfoto.hpp"
#include "Bild/Bytes.hpp"
#include "Bild/HeifOrt.hpp"
#include "Gruende.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Bild/JPEG.hpp"
#include "Bildweg/JPEGKodierer.hpp"
#include "Bild/Metadaten.hpp"
#include "Bildweg/Original.hpp"
#include "Bildweg/PNG.hpp"
#include "Bildweg/Speicherbedarf.hpp"
#include "Bildweg/Strom.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Speicherkonto.hpp"
#include "Video/Video.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <system_error>
#include <variant>

namespace zorvik {

namespace {

// The plan before the swap.
namespace entwurf {
struct Belassen {
    Ergebnis ergebnis;
};
struct Kleiner {
    Pfad fertig;
    std::int64_t vorher = 0;
    std::int64_t nachher = 0;
    Pfad ergebnis; // where the result goes: the file's own name, or its new one for a conversion
};
struct OhneOrt {
    Pfad fertig;
    std::int64_t vorher = 0;
    std::int64_t nachher = 0;
};
} // namespace entwurf
using Entwurf = std::variant<entwurf::Belassen, entwurf::Kleiner, entwurf::OhneOrt>;

// One encoding step: a candidate to finish, or a decision without one.
using Schritt = std::variant<Pfad, Ergebnis>;

const QString mehrereBilder = QString::fromUtf8(Grund::mehrereBilder);
const QString heicBleibt = QString::fromUtf8(Grund::heicBleibt);
const QString hdrBleibt = QString::fromUtf8(Grund::hdrBleibt);
const QString keineTabelle = QString::fromUtf8(Grund::keineTabelle);
const QString gainMapGrund = QString::fromUtf8(Grund::gainMap);
const QString falscheEndung = QString::fromUtf8(Grund::falscheEndung);
const QString platzGrund = QString::fromUtf8(Grund::platz);
const QString ortBleibt = QString::fromUtf8(Grund::ortBleibt);
const QString teilUngeprueft = QString::fromUtf8(Grund::teilUngeprueft);
const QString filmFehlt = QString::fromUtf8(Grund::filmFehlt);
const QString mehrereBilderOrtBleibt = QString::fromUtf8(Grund::mehrereBilderOrtBleibt);
const QString filmFehltOrtBleibt = QString::fromUtf8(Grund::filmFehltOrtBleibt);
const QString mpfNichtGeschrieben = QString::fromUtf8(Grund::mpfNichtGeschrieben);
const QString pngBeschaedigt = QString::fromUtf8(Grund::pngBeschaedigt);

[[noreturn]] void nichtLesbar() {
    throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("Bild nicht lesbar")});
}

Entwurf belassen(Ergebnis e) {
    return entwurf::Belassen{std::move(e)};
}
Entwurf unveraendert(const QString& grund) {
    return belassen(ergebnis::Unveraendert{grund});
}
Entwurf zuVielSpeicher() {
    return unveraendert(Bildinfo::speicherGrund);
}

// What the caller asks of one image.
struct Wunsch {
    bool positionEntfernen = false;
    bool halbieren = false;
    std::optional<int> laengsteKante;
    bool heicZuJPG = false;
    Anhaengen anhaengen;
    // Throws zielExistiert when the result's name (a conversion's new one) is taken.
    std::function<void(const Pfad& ergebnis)> zielFrei;
};

// Whether the work folder's volume holds what one image writes there: the candidate and the finished
// file, each at most about the original's size, and for a conversion the decoded picture handed to the
// full encoders as a PNG. An unknown free space stops nothing, nor does a file system that states no
// size at all (ramfs).
bool platzFuer(const Ersatzordner& arbeit, std::int64_t bytes) {
    struct statvfs info {};
    if (::statvfs(arbeit.pfad().c_str(), &info) != 0 || info.f_blocks == 0)
        return true;
    return std::int64_t(info.f_bavail) * std::int64_t(info.f_frsize) >= bytes;
}

using Speicherbedarf::Moeglichkeit;
using Speicherbedarf::Weg;

using Speicherbedarf::Wahl;

// Plans, reserves and runs: `gehe` encodes, transfers and checks on the best of `wege` the memory account
// gives, its share held throughout. A program that ends at its way's limit gives that way up, and the
// next leaner one is asked for. None when no way (or no way left) fits.
template <typename Gehe>
std::optional<Entwurf> aufWegen(const Pfad& datei, std::vector<Moeglichkeit> wege, const Gehe& gehe) {
    while (!wege.empty()) {
        std::optional<Wahl> wahl = Speicherbedarf::waehle(datei, wege);
        if (!wahl)
            return std::nullopt;
        const Weg weg = wahl->weg;
        try {
            return gehe(std::as_const(*wahl));
        } catch (const Werkzeug::Grenzfehler& f) {
            qCDebug(speicherProtokoll).noquote()
                << QStringLiteral("Weg %1 für %2 an seiner Grenze (%3 MB): %4")
                       .arg(Speicherbedarf::name(weg), pfadText(datei))
                       .arg(Speicherbudget::mb(f.grenze()))
                       .arg(f.text());
        }
        wahl.reset();
        const auto gescheitert =
            std::find_if(wege.begin(), wege.end(), [&](const Moeglichkeit& m) { return m.weg == weg; });
        wege.erase(wege.begin(), gescheitert == wege.end() ? wege.end() : gescheitert + 1);
    }
    return std::nullopt;
}

// pngquant holds the picture as 4-byte pixels behind an int index: beyond that it refuses, and only the
// lean way is left.
constexpr std::int64_t pngquantHoechstens = (std::int64_t(1) << 31) / 4 - 1;

// How the picture is scaled before encoding: halved (Retina screenshots) or limited to a longest edge.
// A gain map belongs to the picture at its full size: such a JPEG is never scaled.
// `pixel` is the picture's pixel count as the encoders see it, scaled or not.
struct Massstab {
    std::optional<int> kante;
    bool halbiert = false;
    std::int64_t pixel = 0;
};

Massstab massstab(const Original& o, bool gainMap, bool halbieren, std::optional<int> laengsteKante) {
    const Bildinfo::Info& kopf = *o.kopf;
    const auto auf = [&](int kante, bool halbiert) {
        return Massstab{kante, halbiert, Speicherbedarf::skaliert(kopf.breite, kopf.hoehe, kante)};
    };
    if (gainMap)
        return {std::nullopt, false, o.pixel};
    const int laengste = std::max(kopf.breite, kopf.hoehe);
    if (halbieren && o.retina)
        return auf(laengste / 2, true);
    if (laengsteKante && *laengsteKante < laengste)
        return auf(*laengsteKante, false);
    return {std::nullopt, false, o.pixel};
}

// The encoder runs first, then the result is built from its output: the two stages follow each other, and
// while the result is built it is held twice (the encoder's output and the bytes made from it).
std::int64_t mitErgebnis(std::int64_t kodieren, std::int64_t ergebnis) {
    return std::max(kodieren, ergebnis) + ergebnis;
}

// What the encoder freed goes back to the system before the result is built, where the allocator kept
// it; the two stages would otherwise add up.
void gibKodiererspeicherZurueck() {
    Speicherkonto::gibUeberschussZurueck();
}

// The ways for a JPEG or PNG with their peaks, best first. Once the encoder is done the result is built in
// memory: the encoder's output and the result, or the result before and after one edit, never more than
// two of them at once (three for an MPF file, whose index is set from the encoder's output, and counted
// twice).
std::vector<Moeglichkeit> wegeFuer(const Original& o, bool jpeg, const Massstab& m) {
    const Bildinfo::Info& kopf = *o.kopf;
    const std::int64_t pixel = m.pixel;
    const std::int64_t skalieren = m.kante ? Speicherbedarf::skalieren(kopf) : 0;
    // An MPF original's further images are copied out and put back around the new picture: the file
    // once more.
    const std::int64_t ergebnisBytes = o.groesse * (JPEG::mpfIndex(o.daten) ? 2 : 1);
    const std::int64_t seite = m.kante ? *m.kante : kopf.breite;
    const std::int64_t strom = skalieren + Strom::bedarf(seite * kopf.baender * kopf.tiefe);
    const bool grau = kopf.baender == 1;
    const QString sample = jpeg ? o.unterabtastung : QStringLiteral("1x1");
    // A source read row by row streams; any other is decoded whole first (a progressive JPEG keeps its
    // coefficients, an interlaced PNG its pixels).
    const std::int64_t ganz = m.kante || kopf.zeilenweise ? 0
                              : jpeg                      ? Speicherbedarf::progressiv(pixel, sample, grau)
                                                          : o.dekodiert;
    // cjpegli reads the file itself, or the scaled copy "klein.png" (at most its pixels' bytes); it decodes
    // either to 8 bits a sample.
    const std::int64_t pixelBytes = pixel * (grau ? 1 : 3);
    const std::int64_t dateiBytes = m.kante ? pixelBytes : o.groesse;
    if (jpeg)
        return {{Weg::voll,
                 mitErgebnis(std::max(skalieren, Speicherbedarf::jpeg(pixel, dateiBytes, pixelBytes, sample,
                                                                      grau, !m.kante && !kopf.zeilenweise)),
                             ergebnisBytes)},
                {Weg::strom, mitErgebnis(strom + ganz, ergebnisBytes)}};
    std::vector<Moeglichkeit> wege;
    if (pixel <= pngquantHoechstens) {
        wege.push_back(
            {Weg::voll, mitErgebnis(std::max(skalieren, Speicherbedarf::png(pixel)), ergebnisBytes)});
        wege.push_back(
            {Weg::palette, mitErgebnis(std::max(skalieren, Speicherbedarf::pngquant(pixel)), ergebnisBytes)});
    }
    wege.push_back({Weg::strom, mitErgebnis(strom + ganz, ergebnisBytes)});
    return wege;
}

std::string endungWieGeschrieben(const Pfad& datei) {
    const std::string e = datei.extension().string();
    return e.size() > 1 ? e.substr(1) : std::string();
}

Pfad mitEndung(const Pfad& datei, const char* neu) {
    Pfad p = datei;
    p.replace_extension(neu);
    return p;
}

Anhaengen standardAnhaengen(const Anhaengen& a) {
    if (a)
        return a;
    return [](const Pfad& o, const Pfad& b, const Pfad& n) { JPEG::haengeGainMapAn(o, b, n); };
}

Entwurf vergleiche(const Original& o, const Pfad& fertig, std::int64_t nachher) {
    if (auto nein = bewerte(o.groesse, nachher))
        return belassen(std::move(*nein));
    return entwurf::Kleiner{fertig, o.groesse, nachher, o.datei};
}

struct Eingabe {
    Pfad pfad;
    bool skaliert = false;
    QByteArray profil; // the colour profile of a scaled copy
};

// The input of the full encoders: the file itself, or its scaled copy "klein.png".
Eingabe waehleEingabe(const Original& o, const Ersatzordner& arbeit, const Massstab& m) {
    if (!m.kante)
        return {o.datei, false, {}};
    const Pfad klein = arbeit / "klein.png";
    const Bildinfo::Bild bild = Bildschirmfoto::skaliert(o.daten, *m.kante, !m.halbiert);
    try {
        schreibePNG(bild.get(), klein, Bildschirmfoto::basisDpi);
    } catch (const ZorvikFehler&) {
        throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("verkleinertes Bild nicht geschrieben")});
    }
    return {klein, true, Bildinfo::icc(bild.get())};
}

// The picture the lean encoders read: the file's rows as stored, or its scaled copy made while reading
// them.
Bildinfo::Bild zeilenVon(const Original& o, const Massstab& m) {
    return m.kante ? Bildschirmfoto::skaliert(o.daten, *m.kante, !m.halbiert) : Strom::zeilen(o.daten);
}

// The encoders write the primary picture only: every further image of an MPF original (gain maps,
// previews, depth maps, frames) follows the new one as it was, under the original's index.
Schritt jpegKandidat(const Original& o, const Ersatzordner& arbeit, const Massstab& m, bool gainMap,
                     bool weitereBilder, std::optional<int> deckel, Weg weg) {
    Pfad basis;
    if (weg == Weg::strom) {
        basis = arbeit / "strom.jpg";
        Strom::jpeg(zeilenVon(o, m).get(), basis, deckel.value_or(JPEG::standardQualitaet), o.unterabtastung);
    } else {
        const Eingabe eingabe = waehleEingabe(o, arbeit, m);
        basis = JPEG::encodiere(eingabe.pfad, arbeit.pfad(), deckel, o.unterabtastung,
                                eingabe.skaliert ? eingabe.profil : o.kopf->icc);
    }
    if (!weitereBilder)
        return basis;
    const Pfad mitBildern = arbeit / "verbund.jpg";
    const auto verbund = JPEG::mitBildernVon(o.daten, bytes::liesDatei(basis));
    if (!verbund)
        return ergebnis::Unveraendert{gainMap ? gainMapGrund : mehrereBilder};
    bytes::schreibeDatei(mitBildern, *verbund);
    return mitBildern;
}

Schritt pngKandidat(const Original& o, const Ersatzordner& arbeit, const Massstab& m, const Wahl& zuteilung) {
    if (zuteilung.weg == Weg::strom) {
        const Pfad ziel = arbeit / "zorvik.png";
        Strom::png(zeilenVon(o, m).get(), ziel);
        return ziel;
    }
    const Eingabe eingabe = waehleEingabe(o, arbeit, m);
    const Bildinfo::Info& kopf = *o.kopf;
    const std::int64_t pixel = m.pixel;
    // oxipng on the full-colour copy, when quantising does not pay, only within the way's share.
    const bool vollfarbig =
        Speicherbedarf::mitSpielraum(Speicherbedarf::oxipng(pixel, pixel * kopf.baender * kopf.tiefe) +
                                     o.groesse) <= zuteilung.bedarf;
    try {
        return PNG::kandidat(eingabe.pfad, arbeit.pfad(), false, zuteilung.weg == Weg::voll, vollfarbig,
                             eingabe.skaliert ? nullptr : &o.daten);
    } catch (const Werkzeug::Grenzfehler&) {
        throw;
    } catch (const ZorvikFehler& f) {
        if (eingabe.skaliert || !PNG::lehntEingabeAb(f))
            throw;
    }
    // pngquant refused the file: the picture as libvips decodes it goes the PNG way. Where libvips, too,
    // reads it only with errors (a row naming a filter type that does not exist, say), the file is
    // damaged, and another try would change nothing.
    const Pfad quelle = arbeit / "quelle.png";
    {
        const Bildinfo::Bild bild = Bildinfo::dekodiere(o.daten, zuteilung.bedarf);
        if (!bild)
            return ergebnis::Unveraendert{pngBeschaedigt};
        schreibePNG(bild.get(), quelle, Bildschirmfoto::basisDpi);
    }
    return PNG::kandidat(quelle, arbeit.pfad(), false, zuteilung.weg == Weg::voll, vollfarbig, nullptr);
}

// The ways of a conversion, best first: the decoded picture goes whole to the full encoders (cjpegli, or
// pngquant and oxipng, oxipng alone for colours outside sRGB), or row by row from memory to the lean ones.
// Whether a picture with an alpha channel comes out as PNG is known only once it is decoded: each way then
// counts the larger of the two. After encoding, the process holds the result twice while it writes the
// metadata into it.
std::vector<Moeglichkeit> umwandelWege(const Original& o, const Massstab& m, bool nurJPEG) {
    const Bildinfo::Info& info = *o.kopf;
    const std::int64_t pixel = m.pixel;
    const std::int64_t ganz = o.dekodiert;
    // libheif's planes and the interleaved copy beside them; the scaled copy is made from the decoded
    // picture, which is gone before the full encoders start.
    const std::int64_t dekodieren = 2 * ganz;
    const std::int64_t ergebnisBytes = o.groesse + pixel / 4;
    // cjpegli reads "quelle.png" (at most the picture's bytes) and decodes it.
    const std::int64_t quelleBytes = pixel * info.baender * info.tiefe;
    const std::int64_t vollJPEG =
        Speicherbedarf::jpeg(pixel, quelleBytes, quelleBytes, QStringLiteral("2x2"), false, false);
    const std::int64_t vollPNG = info.srgb ? Speicherbedarf::png(pixel)
                                           : Speicherbedarf::oxipng(pixel, pixel * info.baender * info.tiefe);
    const std::int64_t seite = m.kante ? *m.kante : info.breite;
    const std::int64_t strom = ganz + Strom::bedarf(seite * info.baender * info.tiefe);
    std::vector<Moeglichkeit> wege;
    if (nurJPEG || pixel <= pngquantHoechstens)
        wege.push_back(
            {Weg::voll, mitErgebnis(std::max(dekodieren, nurJPEG ? vollJPEG : std::max(vollJPEG, vollPNG)),
                                    ergebnisBytes)});
    wege.push_back({Weg::strom, mitErgebnis(std::max(dekodieren, strom), ergebnisBytes)});
    return wege;
}

// The conversion of a picture with a gain map to a JPEG that keeps it: libheif decodes the primary
// picture (its planes and the interleaved copy beside them) and writes it as a quality-100 JPEG in memory
// (at most three bytes a pixel, copied twice while the gain map and its index go in); cjpegli then encodes
// that at full size, and the graft and the check hold the intermediate, the encoder's output and the
// result. Never scaled: the gain map belongs to the picture at its full size.
Moeglichkeit gainMapWeg(const Original& o) {
    const std::int64_t pixel = o.pixel;
    const std::int64_t dekodieren = 2 * o.dekodiert + 2 * 3 * pixel;
    const std::int64_t kodieren =
        Speicherbedarf::jpeg(pixel, 3 * pixel, 3 * pixel, QStringLiteral("1x1"), false, false);
    return {Weg::voll, std::max(dekodieren, kodieren) + o.groesse + 3 * 3 * pixel};
}

Entwurf mitGainMapUmwandeln(const Original& o, const Ersatzordner& arbeit, const Wunsch& w,
                            const Pfad& ergebnis) {
    const Pfad fertig = arbeit / "fertig.jpg";
    const Pfad zwischen = arbeit / "zwischen.jpg";
    const Pfad zusammen = arbeit / "zusammen.jpg";
    QByteArray geschrieben;
    bool erhalten = false;
    try {
        JPEG::schreibeMitGainMap(o.daten, zwischen);
        // The intermediate keeps full chroma, and so does its encoding, with the intermediate's profile.
        const QByteArray profil = JPEG::iccProfilAusJPEG(bytes::liesDatei(zwischen)).value_or(QByteArray());
        const Pfad basis =
            JPEG::encodiere(zwischen, arbeit.pfad(), std::nullopt, QStringLiteral("1x1"), profil);
        w.anhaengen(zwischen, basis, zusammen);
        // libheif hands out upright pixels: a stated turn would turn them again (an iPhone states it in
        // its EXIF beside the HEIF rotation).
        geschrieben = Metadaten::uebertrage(o.datei, o.metadaten(), zusammen, fertig, w.positionEntfernen,
                                            o.kopf->ausrichtung != 1);
        erhalten = JPEG::gainMapAusHEICErhalten(o.gainMaps, zwischen, geschrieben);
    } catch (const std::exception&) {
        erhalten = false;
    }
    if (!erhalten)
        return unveraendert(gainMapGrund);
    return entwurf::Kleiner{fertig, o.groesse, geschrieben.size(), ergebnis};
}

Entwurf wandleUmAuf(const Original& o, const Ersatzordner& arbeit, const Wunsch& w, const Wahl& wahl);

// A HEIC (asked to become a JPEG), WebP or AVIF: plan, reserve, decode once (the result's name and its
// content come from that one decode), encode, transfer, check.
Entwurf wandleUm(const Original& o, const Ersatzordner& arbeit, const Wunsch& w) {
    const Bildinfo::Info& kopf = *o.kopf;
    if (!o.heif() && kopf.hdr)
        return unveraendert(hdrBleibt);
    // Only a picture with an alpha channel may come out as PNG; any other is a JPEG from the start.
    const bool nurJPEG = o.nurJPEG;
    // A film the result cannot carry stops the conversion before any memory is set aside, where the
    // result's format is known already.
    if (nurJPEG)
        if (const auto& grund = o.filmHindernis(true))
            return unveraendert(*grund);
    if (!platzFuer(arbeit, 3 * o.groesse + o.dekodiert / 2))
        return unveraendert(platzGrund);
    const Massstab m = massstab(o, false, false, w.laengsteKante);
    // A gain map goes only the full way: the lean one cannot carry it along.
    std::vector<Moeglichkeit> wege =
        o.gainMap() ? std::vector<Moeglichkeit>{gainMapWeg(o)} : umwandelWege(o, m, nurJPEG);
    if (o.gainMap() && !nurJPEG)
        wege.front().bedarf = std::max(wege.front().bedarf, umwandelWege(o, m, false).front().bedarf);
    const auto plan =
        aufWegen(o.datei, wege, [&](const Wahl& wahl) { return wandleUmAuf(o, arbeit, w, wahl); });
    if (!plan)
        return o.gainMap() ? unveraendert(gainMapGrund) : zuVielSpeicher();
    return *plan;
}

// The conversion on the way the account gave.
Entwurf wandleUmAuf(const Original& o, const Ersatzordner& arbeit, const Wunsch& w, const Wahl& wahl) {
    const Bildinfo::Info& kopf = *o.kopf;
    const bool nurJPEG = o.nurJPEG;

    // The one decode, within the memory set aside for it. A picture whose only question is its gain map
    // is not decoded here: libheif decodes it for the gain-map JPEG.
    Bildinfo::Bild bild;
    if (!(o.gainMap() && nurJPEG)) {
        bild = Bildinfo::dekodiere(o.daten, wahl.bedarf);
        if (!bild)
            nichtLesbar();
    }
    const bool alsPNG = !nurJPEG && Bildinfo::hatTransparenz(bild.get());
    if (alsPNG && o.gainMap())
        return unveraendert(hdrBleibt);
    const Pfad ergebnis = mitEndung(o.datei, alsPNG ? ".png" : ".jpg");
    if (w.zielFrei)
        w.zielFrei(ergebnis);
    if (!nurJPEG)
        if (const auto& grund = o.filmHindernis(!alsPNG))
            return unveraendert(*grund);
    if (o.gainMap()) {
        bild.reset();
        return mitGainMapUmwandeln(o, arbeit, w, ergebnis);
    }

    const Pfad fertig = arbeit / (alsPNG ? "fertig.png" : "fertig.jpg");
    const int grosseSeite = std::max(Bildinfo::breite(bild.get()), Bildinfo::hoehe(bild.get()));
    const bool skaliert = w.laengsteKante && *w.laengsteKante < grosseSeite;
    // Scaled from the decoded picture, never from the file again.
    Bildinfo::Bild quelle =
        skaliert ? Bildschirmfoto::skaliert(bild.get(), *w.laengsteKante, true) : std::move(bild);
    Pfad kandidat;
    if (wahl.weg == Weg::strom) {
        // Straight from the decoded picture (which carries its colour profile) to the encoder: no
        // intermediate file.
        kandidat = arbeit / (alsPNG ? "zorvik.png" : "strom.jpg");
        if (alsPNG)
            Strom::png(quelle.get(), kandidat);
        else
            Strom::jpeg(quelle.get(), kandidat, JPEG::standardQualitaet, QStringLiteral("2x2"));
    } else {
        const Pfad png = arbeit / "quelle.png";
        schreibePNG(quelle.get(), png, Bildschirmfoto::basisDpi);
        const QByteArray profil = !kopf.srgb && !kopf.icc.isEmpty() ? kopf.icc : Bildinfo::icc(quelle.get());
        const std::int64_t pixel =
            std::int64_t(Bildinfo::breite(quelle.get())) * Bildinfo::hoehe(quelle.get());
        // The encoders read the file: the picture goes before they start.
        quelle.reset();
        bild.reset();
        if (alsPNG) {
            const bool vollfarbig = Speicherbedarf::mitSpielraum(Speicherbedarf::oxipng(
                                        pixel, pixel * kopf.baender * kopf.tiefe)) <= wahl.bedarf;
            kandidat = PNG::kandidat(png, arbeit.pfad(), !kopf.srgb, true, vollfarbig, nullptr);
        } else {
            kandidat = JPEG::encodiere(png, arbeit.pfad(), std::nullopt, QStringLiteral("2x2"), profil);
        }
    }
    quelle.reset();
    bild.reset();
    gibKodiererspeicherZurueck();
    // The decoder hands out upright pixels (libheif applies irot/imir, EXIF orientation is applied on
    // decoding), so a stated turn must become "upright" in the result, or viewers turn it a second time;
    // the transfer sets it only together with dropping the resolution tags.
    const QByteArray geschrieben = Metadaten::uebertrage(
        o.datei, o.metadaten(), kandidat, fertig, w.positionEntfernen, skaliert || kopf.ausrichtung != 1);
    return entwurf::Kleiner{fertig, o.groesse, geschrieben.size(), ergebnis};
}

Entwurf encodierterEntwurf(const Original& o, const Ersatzordner& arbeit, const Wunsch& w) {
    if (!o.genommen())
        return belassen(ergebnis::NichtUnterstuetzt{});
    // A picture under another format's extension is the user's to rename: the road would take it for what
    // it is not.
    if (!o.endungPasst)
        return unveraendert(falscheEndung);
    const bool heic = o.heif();
    const bool umwandeln = heic || o.umwandeln();
    // From the header alone. A file its decoder refuses goes no further: no other reader is asked.
    if (!o.kopf) {
        // A JPEG or PNG below the floor is left alone as too small, whether it can be read or not.
        if (!umwandeln && o.groesse < mindestGroesse)
            return belassen(ergebnis::ZuKlein{o.groesse});
        nichtLesbar();
    }
    if (o.bombe)
        return unveraendert(Bildinfo::bombenGrund);
    if (o.kopf->ueberDecoderGrenze)
        return zuVielSpeicher();
    if (o.kopf->anzahl >= 2)
        return unveraendert(mehrereBilder);
    if (heic && !w.heicZuJPG)
        return unveraendert(heicBleibt);
    if (umwandeln)
        return wandleUm(o, arbeit, w);

    // Only JPEG and PNG remain.
    if (o.groesse < mindestGroesse)
        return belassen(ergebnis::ZuKlein{o.groesse});
    if (!o.vollstaendig)
        nichtLesbar();
    const bool jpeg = o.format == Format::jpeg;
    if (const auto& grund = o.filmHindernis(jpeg))
        return unveraendert(*grund);
    const bool gainMap = jpeg && o.gainMap();
    const JPEG::MpfLage mpf = jpeg ? JPEG::mpfLage(o.daten) : JPEG::MpfLage{};
    // An index that does not lead to its images: the encoder would keep the primary picture only.
    if (mpf.unlesbar)
        return unveraendert(gainMap ? gainMapGrund : mehrereBilder);
    const bool weitereBilder = mpf.index.has_value();
    const Massstab m = massstab(o, gainMap, w.halbieren, w.laengsteKante);
    // Only the full-size and the halved road look at the file's own quality; decided before any memory is
    // set aside, since it may need no encoding at all.
    std::optional<int> deckel;
    if (jpeg) {
        const Eingabeart art = m.halbiert ? Eingabeart::halbiert
                               : m.kante  ? Eingabeart::begrenzt
                                          : Eingabeart::vollGross;
        const auto stufe = jpegStufe(art, art == Eingabeart::begrenzt ? std::nullopt : o.qualitaet);
        if (const auto* e = std::get_if<Ergebnis>(&stufe))
            return belassen(*e);
        deckel = std::get<std::optional<int>>(stufe);
    }
    if (!platzFuer(arbeit, 3 * o.groesse))
        return unveraendert(platzGrund);
    const auto plan = aufWegen(o.datei, wegeFuer(o, jpeg, m), [&](const Wahl& wahl) -> Entwurf {
        const Schritt schritt = jpeg ? jpegKandidat(o, arbeit, m, gainMap, weitereBilder, deckel, wahl.weg)
                                     : pngKandidat(o, arbeit, m, wahl);
        if (const auto* e = std::get_if<Ergebnis>(&schritt))
            return belassen(*e);
        gibKodiererspeicherZurueck();
        const Pfad fertig = arbeit / ("fertig." + endungWieGeschrieben(o.datei));
        QByteArray geschrieben;
        try {
            geschrieben = Metadaten::uebertrage(o.datei, o.metadaten(), std::get<Pfad>(schritt), fertig,
                                                w.positionEntfernen, m.kante.has_value());
        } catch (const ZorvikFehler& f) {
            // The index could not be made to lead to the images behind the new picture.
            const auto* fm = f.als<ZorvikFehler::Metadaten>();
            if (weitereBilder && fm && fm->detail == mpfNichtGeschrieben)
                return unveraendert(gainMap ? gainMapGrund : mehrereBilder);
            throw;
        }
        if (gainMap && !JPEG::gainMapErhalten(o.gainMaps, geschrieben))
            return unveraendert(gainMapGrund);
        if (weitereBilder && !JPEG::bilderErhalten(o.daten, geschrieben))
            return unveraendert(gainMap ? gainMapGrund : mehrereBilder);
        return vergleiche(o, fertig, geschrieben.size());
    });
    return plan ? *plan : zuVielSpeicher();
}

bool ortLohnt(const Ergebnis& e, const Original& o) {
    if (std::holds_alternative<ergebnis::SchonKomprimiert>(e) ||
        std::holds_alternative<ergebnis::NichtKleiner>(e) ||
        std::holds_alternative<ergebnis::KaumKleiner>(e) || std::holds_alternative<ergebnis::ZuKlein>(e))
        return true;
    if (const auto* u = std::get_if<ergebnis::Unveraendert>(&e)) {
        if (u->grund == falscheEndung)
            return false;
        // Its chunks hold together where its picture does not: the location goes without a decode.
        if (u->grund == pngBeschaedigt)
            return true;
        // An MPF file the encoder could not carry whole can still lose its location image by image.
        if (u->grund == mehrereBilder && o.format == Format::jpeg && JPEG::mpfSegment(o.daten))
            return true;
        return u->grund == heicBleibt || o.gainMap();
    }
    return false;
}

// Why a file that is left as it is keeps its location, where its rewrite cannot keep the file whole; none
// where the location has nothing to do with it.
std::optional<QString> ortBleibtWeil(const QString& grund) {
    if (grund == mehrereBilder || grund == mpfNichtGeschrieben)
        return mehrereBilderOrtBleibt;
    if (grund == filmFehlt)
        return filmFehltOrtBleibt;
    return std::nullopt;
}

// A HEIC whose boxes hold together loses its location even where its picture does not decode here: the
// Exif and XMP items are edited in place, as for any HEIC that stays one. None when it states no location
// (or not even its boxes can be read): then the picture's own error stands.
std::optional<Entwurf> ortOhneBild(const Original& o, const Ersatzordner& arbeit) {
    const Pfad ohne = arbeit / ("ohne-position." + endungWieGeschrieben(o.datei));
    std::optional<QStringList> orte;
    try {
        orte = o.orte();
    } catch (const ZorvikFehler&) {
    }
    if (orte) {
        // libheif reads its items: the same edit and check as every HEIC's.
        if (orte->empty())
            return std::nullopt;
        try {
            const QByteArray geschrieben =
                Metadaten::uebertrage(o.datei, o.metadaten(), o.datei, ohne, true, false);
            return entwurf::OhneOrt{ohne, o.groesse, geschrieben.size()};
        } catch (const ZorvikFehler&) {
            return unveraendert(ortBleibt);
        }
    }
    // Not even libheif reads its items: the box reader finds and checks them alone.
    QByteArray d = o.daten;
    try {
        if (HeifOrt::tilge(d) == 0)
            return std::nullopt;
    } catch (const ZorvikFehler&) {
        return std::nullopt;
    }
    QByteArray nochmal = d;
    try {
        if (HeifOrt::tilge(nochmal) != 0)
            return unveraendert(ortBleibt);
    } catch (const ZorvikFehler&) {
        return unveraendert(ortBleibt);
    }
    bytes::schreibeDatei(ohne, d, true);
    return entwurf::OhneOrt{ohne, o.groesse, d.size()};
}

bool bildNichtLesbar(const ZorvikFehler& f) {
    const auto* m = f.als<ZorvikFehler::Metadaten>();
    return m && m->detail == QLatin1String("Bild nicht lesbar");
}

Entwurf planeOhneTeilpruefung(const Original& o, const Ersatzordner& arbeit, const Wunsch& w) {
    Entwurf plan;
    try {
        plan = encodierterEntwurf(o, arbeit, w);
    } catch (const ZorvikFehler& f) {
        if (!w.positionEntfernen || !bildNichtLesbar(f) || !o.heif() || !HeifOrt::istHeif(o.daten))
            throw;
        if (auto ohne = ortOhneBild(o, arbeit))
            return std::move(*ohne);
        throw;
    }
    const auto* b = std::get_if<entwurf::Belassen>(&plan);
    if (!w.positionEntfernen || o.umwandeln() || !b)
        return plan;
    const auto* u = std::get_if<ergebnis::Unveraendert>(&b->ergebnis);
    const bool lohnt = ortLohnt(b->ergebnis, o);
    // Left as it is for a reason that also keeps the location in it: the entry says so.
    const std::optional<QString> bleibt = u && !lohnt ? ortBleibtWeil(u->grund) : std::nullopt;
    if (!lohnt && !bleibt)
        return plan;
    QStringList orte;
    try {
        orte = o.orte();
    } catch (const ZorvikFehler& f) {
        // Too small to be worth a shrink is the answer for such a file, whatever its metadata hold; a part
        // that cannot be checked is not: the location may stay behind in it.
        const auto* m = f.als<ZorvikFehler::Metadaten>();
        if ((std::holds_alternative<ergebnis::ZuKlein>(b->ergebnis) || bleibt) &&
            !(m && m->detail == teilUngeprueft))
            return plan;
        throw;
    }
    if (orte.empty())
        return plan;
    if (bleibt)
        return unveraendert(*bleibt);
    const Pfad ohne = arbeit / ("ohne-position." + endungWieGeschrieben(o.datei));
    try {
        const QByteArray geschrieben =
            Metadaten::uebertrage(o.datei, o.metadaten(), o.datei, ohne, true, false);
        return entwurf::OhneOrt{ohne, o.groesse, geschrieben.size()};
    } catch (const ZorvikFehler& f) {
        // A rewrite that cannot keep the file whole leaves it, and says that the location stays.
        const auto* m = f.als<ZorvikFehler::Metadaten>();
        if (m)
            if (const auto grund = ortBleibtWeil(m->detail))
                return unveraendert(*grund);
        throw;
    }
}

// A part whose location cannot be checked keeps the file as it is, with that reason.
Entwurf planeEntwurf(const Original& o, const Ersatzordner& arbeit, const Wunsch& w) {
    try {
        return planeOhneTeilpruefung(o, arbeit, w);
    } catch (const ZorvikFehler& f) {
        const auto* m = f.als<ZorvikFehler::Metadaten>();
        if (m && m->detail == teilUngeprueft)
            return unveraendert(teilUngeprueft);
        throw;
    }
}

// The result's name where the header tells it: a HEIC to convert becomes .jpg, a WebP or AVIF without an
// alpha channel too; every other file keeps its own. None for a WebP or AVIF with one: only its decode
// tells whether it is transparent.
std::optional<Pfad> ergebnisVorab(const Original& o, bool heicZuJPG) {
    if (heicZuJPG && o.heif())
        return mitEndung(o.datei, ".jpg");
    if (!o.umwandeln())
        return o.datei;
    if (o.kopf && !o.nurJPEG && !o.bombe)
        return std::nullopt;
    return mitEndung(o.datei, ".jpg");
}

} // namespace

std::variant<std::optional<int>, Ergebnis> jpegStufe(Eingabeart art, std::optional<int> qualitaet) {
    switch (art) {
    case Eingabeart::halbiert:
        // Halving never makes a file finer than it was saved.
        return qualitaet && *qualitaet <= 89 ? qualitaet : std::nullopt;
    case Eingabeart::begrenzt:
        return std::optional<int>();
    case Eingabeart::vollGross:
        break;
    }
    if (!qualitaet)
        return Ergebnis(ergebnis::Unveraendert{keineTabelle});
    if (*qualitaet < 90)
        return Ergebnis(ergebnis::SchonKomprimiert{*qualitaet});
    return std::optional<int>();
}

namespace {

void zielFrei(const Pfad& datei, const Pfad& ziel) {
    std::error_code fehler;
    if (ziel != datei && std::filesystem::exists(std::filesystem::symlink_status(ziel, fehler)))
        throw ZorvikFehler(ZorvikFehler::ZielExistiert{ziel});
}

} // namespace

namespace {

// The file's stamp from before its bytes were read: a change after the read is caught by the swap.
Stand standVon(const Pfad& datei) {
    const std::optional<Stand> stand = Stand::von(datei);
    if (!stand)
        throw std::system_error(ENOENT, std::generic_category(), datei.string());
    return *stand;
}

Ersetzung ersetzeMit(const Stand& stand, const Original& original, bool positionEntfernen, bool halbieren,
                     std::optional<int> laengsteKante, bool heicZuJPG, const QUuid& id,
                     const Papierkorb& papierkorb, Journal& journal,
                     const std::function<void()>& vorDemTausch, const Anhaengen& anhaengen) {
    const Pfad& datei = original.datei;
    // Where the header names the result, a taken name stops the call before any work; else the decode
    // that names it checks it.
    if (const auto vorab = ergebnisVorab(original, heicZuJPG))
        zielFrei(datei, *vorab);

    Ersatzordner arbeit(datei);
    const Wunsch wunsch{positionEntfernen,
                        halbieren,
                        laengsteKante,
                        heicZuJPG,
                        standardAnhaengen(anhaengen),
                        [&](const Pfad& ziel) { zielFrei(datei, ziel); }};
    const Entwurf plan = planeEntwurf(original, arbeit, wunsch);
    if (const auto* b = std::get_if<entwurf::Belassen>(&plan))
        return ersetzung::Belassen{b->ergebnis};
    if (const auto* k = std::get_if<entwurf::Kleiner>(&plan)) {
        const Pfad imKorb = tausche(k->fertig, datei, k->ergebnis, stand, k->vorher, k->nachher, id, false,
                                    papierkorb, journal, vorDemTausch);
        return ersetzung::Ersetzt{k->vorher, k->nachher, imKorb, k->ergebnis};
    }
    const auto& o = std::get<entwurf::OhneOrt>(plan);
    const Pfad imKorb = tausche(o.fertig, datei, datei, stand, o.vorher, o.nachher, id, true, papierkorb,
                                journal, vorDemTausch);
    return ersetzung::OrtEntfernt{imKorb};
}

} // namespace

Ersetzung ersetze(const Pfad& datei, bool positionEntfernen, bool halbieren, std::optional<int> laengsteKante,
                  bool heicZuJPG, const QUuid& id, const Papierkorb& papierkorb, Journal& journal,
                  const std::function<void()>& vorDemTausch, const Anhaengen& anhaengen) {
    const Stand stand = standVon(datei);
    return ersetzeMit(stand, liesOriginal(datei), positionEntfernen, halbieren, laengsteKante, heicZuJPG, id,
                      papierkorb, journal, vorDemTausch, anhaengen);
}

Ersetzung ersetze(const Original& original, bool positionEntfernen, bool halbieren,
                  std::optional<int> laengsteKante, bool heicZuJPG, const QUuid& id,
                  const Papierkorb& papierkorb, Journal& journal) {
    return ersetzeMit(standVon(original.datei), original, positionEntfernen, halbieren, laengsteKante,
                      heicZuJPG, id, papierkorb, journal, {}, {});
}

namespace {

Pfad nebenan(const Pfad& datei, const Pfad& ergebnis) {
    const std::string stamm = datei.stem().string() + "-zorvik";
    const std::string ext = endungWieGeschrieben(ergebnis);
    return datei.parent_path() / (ext.empty() ? stamm : stamm + "." + ext);
}

} // namespace

Ergebnis verkleinere(const Pfad& datei, bool positionEntfernen) {
    const Original original = liesOriginal(datei);
    const auto vorab = ergebnisVorab(original, false);
    if (vorab)
        zielFrei(datei, nebenan(datei, *vorab));
    Ersatzordner arbeit(datei);
    const Wunsch wunsch{
        positionEntfernen,     false,
        std::nullopt,          false,
        standardAnhaengen({}), [&](const Pfad& ziel) { zielFrei(datei, nebenan(datei, ziel)); }};
    const Entwurf plan = planeEntwurf(original, arbeit, wunsch);
    if (const auto* b = std::get_if<entwurf::Belassen>(&plan))
        return b->ergebnis;
    if (std::holds_alternative<entwurf::OhneOrt>(plan))
        return ergebnis::NurOrt{};
    const auto& k = std::get<entwurf::Kleiner>(plan);
    const Pfad ziel = nebenan(datei, k.ergebnis);
    // Never over a file that appeared meanwhile.
    verschiebeExklusiv(k.fertig, ziel);
    return ergebnis::Verkleinert{k.vorher, k.nachher, ziel};
}

QString kommandozeile(const Pfad& datei, const Papierkorb& papierkorb, Journal& journal) {
    const Ergebnis e = verkleinere(datei, true);
    const auto zahl = [](std::int64_t n) { return QString::number(n); };
    if (const auto* v = std::get_if<ergebnis::Verkleinert>(&e))
        return QStringLiteral("verkleinert: ") + zahl(v->vorher) + QStringLiteral(" → ") + zahl(v->nachher) +
               QStringLiteral(" Bytes (") + ersparnis(v->vorher, v->nachher) + QStringLiteral("), ") +
               pfadText(v->ziel);
    if (const auto* s = std::get_if<ergebnis::SchonKomprimiert>(&e))
        return QStringLiteral("schon komprimiert (Qualität ") + zahl(s->qualitaet) +
               QStringLiteral("), unverändert");
    if (const auto* n = std::get_if<ergebnis::NichtKleiner>(&e))
        return QStringLiteral("nicht kleiner als das Original (") + zahl(n->vorher) +
               QStringLiteral(" Bytes), unverändert");
    if (const auto* k = std::get_if<ergebnis::KaumKleiner>(&e))
        return QStringLiteral("unter 1 Prozent kleiner (") + zahl(k->vorher) + QStringLiteral(" → ") +
               zahl(k->nachher) + QStringLiteral(" Bytes), lohnt sich nicht, unverändert");
    if (const auto* u = std::get_if<ergebnis::Unveraendert>(&e))
        return QStringLiteral("unverändert: ") + u->grund;
    if (const auto* z = std::get_if<ergebnis::ZuKlein>(&e))
        return QStringLiteral("unter 50KB (") + zahl(z->bytes) +
               QStringLiteral(" Bytes), lohnt sich nicht, unverändert");
    if (std::holds_alternative<ergebnis::NichtUnterstuetzt>(e))
        return QStringLiteral("Format nicht unterstützt, unverändert");
    // Only the location data would change: that goes through the swap like any replacement.
    const Ersetzung r =
        ersetze(datei, true, false, std::nullopt, false, QUuid::createUuid(), papierkorb, journal);
    if (std::holds_alternative<ersetzung::OrtEntfernt>(r))
        return QStringLiteral("Ort entfernt, sonst unverändert");
    throw ZorvikFehler(ZorvikFehler::DateiGeaendert{});
}

} // namespace zorvik
