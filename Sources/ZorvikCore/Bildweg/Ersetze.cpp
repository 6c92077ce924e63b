#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bildweg/Ersetze.hpp"

#include "Bild/Bilddaten.hpp"
#include "Bild/Bildinfo.hpp"
#include "Bild/Bildschirmfoto.hpp"
#include "Bild/Bytes.hpp"
#include "Gruende.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Bild/JPEG.hpp"
#include "Bildweg/JPEGKodierer.hpp"
#include "Bild/Metadaten.hpp"
#include "Bildweg/PNG.hpp"
#include "Bildweg/Speicherbedarf.hpp"
#include "Bildweg/Strom.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Video/Video.hpp"

#include <sys/statvfs.h>

#include <cerrno>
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

// How the picture is scaled before encoding: halved (Retina screenshots) or limited to a longest edge.
// A gain map belongs to the picture at its full size: such a JPEG is never scaled.
struct Massstab {
    std::optional<int> kante;
    bool halbiert = false;
};

Massstab massstab(const Bildinfo::Info& kopf, const QByteArray& daten, bool gainMap, bool halbieren,
                  std::optional<int> laengsteKante) {
    if (gainMap)
        return {};
    if (halbieren && Bildschirmfoto::istRetina(daten)) {
        const std::optional<int> kante = Bildschirmfoto::laengsteKante(daten);
        if (!kante)
            nichtLesbar();
        return {*kante / 2, true};
    }
    if (laengsteKante && *laengsteKante < std::max(kopf.breite, kopf.hoehe))
        return {*laengsteKante, false};
    return {};
}

// The ways for a JPEG or PNG with their peaks, best first. Besides the encoders, the process holds the
// candidate once more while it writes the metadata into it: the original's size, which a smaller result
// stays below.
std::vector<Moeglichkeit> wegeFuer(const Bildinfo::Info& kopf, const QByteArray& daten, bool jpeg,
                                   const Massstab& m) {
    const std::int64_t pixel = m.kante ? Speicherbedarf::skaliert(kopf.breite, kopf.hoehe, *m.kante)
                                       : std::int64_t(kopf.breite) * kopf.hoehe;
    const std::int64_t skalieren = m.kante ? Speicherbedarf::skalieren(kopf) : 0;
    const std::int64_t nachlauf = daten.size();
    const std::int64_t seite = m.kante ? *m.kante : kopf.breite;
    const std::int64_t strom = skalieren + Strom::bedarf(seite * kopf.baender * kopf.tiefe);
    const bool grau = kopf.baender == 1;
    const QString sample = jpeg ? JPEG::unterabtastung(daten) : QStringLiteral("1x1");
    // A source read row by row streams; any other is decoded whole first (a progressive JPEG keeps its
    // coefficients, an interlaced PNG its pixels).
    const std::int64_t ganz = m.kante || kopf.zeilenweise ? 0
                              : jpeg                      ? Speicherbedarf::progressiv(pixel, sample, grau)
                                                          : Bildinfo::pixelBytes(kopf);
    if (jpeg)
        return {{Weg::voll, std::max(skalieren, Speicherbedarf::jpeg(pixel, sample, grau,
                                                                     !m.kante && !kopf.zeilenweise)) +
                                nachlauf},
                {Weg::strom, strom + ganz + nachlauf}};
    return {{Weg::voll, std::max(skalieren, Speicherbedarf::png(pixel)) + nachlauf},
            {Weg::palette, std::max(skalieren, Speicherbedarf::pngquant(pixel)) + nachlauf},
            {Weg::strom, strom + ganz + nachlauf}};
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

// The original's bytes, read once for every decision, decoder and metadata reader of the call; the swap
// still checks the file's stamp, so a change after this read is caught there. Read, not mapped: a mapping
// of a file that another program truncates meanwhile ends the process with SIGBUS. Nothing for a file the
// road does not take; an unreadable file reads as no bytes and is then refused as not an image.
QByteArray liesOriginal(const Pfad& datei) {
    const QString ext = endung(datei);
    if (!komprimierbareEndungen().count(ext) || Video::endungen().count(ext))
        return {};
    try {
        return bytes::liesDatei(datei);
    } catch (const std::system_error&) {
        return {};
    }
}

Anhaengen standardAnhaengen(const Anhaengen& a) {
    if (a)
        return a;
    return [](const Pfad& o, const Pfad& b, const Pfad& n) { JPEG::haengeGainMapAn(o, b, n); };
}

Entwurf vergleiche(const Pfad& fertig, std::int64_t vorher) {
    const std::int64_t nachher = groesse(fertig);
    if (auto nein = bewerte(vorher, nachher))
        return belassen(std::move(*nein));
    return entwurf::Kleiner{fertig, vorher, nachher};
}

struct Eingabe {
    Pfad pfad;
    bool halbiert = false;
    bool begrenzt = false;
};

// The input of the full encoders: the file itself, or its scaled copy "klein.png".
Eingabe waehleEingabe(const Pfad& datei, const QByteArray& daten, const Ersatzordner& arbeit,
                      const Massstab& m) {
    if (!m.kante)
        return {datei, false, false};
    const Pfad klein = arbeit / "klein.png";
    Bildschirmfoto::skaliere(daten, klein, *m.kante, !m.halbiert);
    return {klein, m.halbiert, !m.halbiert};
}

// The picture the lean encoders read: the file's rows as stored, or its scaled copy made while reading
// them.
Bildinfo::Bild zeilenVon(const QByteArray& daten, const Massstab& m) {
    return m.kante ? Bildschirmfoto::skaliert(daten, *m.kante, !m.halbiert) : Strom::zeilen(daten);
}

Schritt jpegKandidat(const Pfad& datei, const QByteArray& daten, const Ersatzordner& arbeit,
                     const Massstab& m, bool gainMap, Weg weg, Eingabe& eingabe) {
    const Eingabeart art = m.halbiert ? Eingabeart::halbiert
                           : m.kante  ? Eingabeart::begrenzt
                                      : Eingabeart::vollGross;
    // Only the full-size and the halved road look at the file's own quality.
    const std::optional<int> q = art == Eingabeart::begrenzt ? std::nullopt : JPEG::schaetzeQualitaet(daten);
    const auto stufe = jpegStufe(art, q);
    if (const auto* e = std::get_if<Ergebnis>(&stufe))
        return *e;
    const std::optional<int> deckel = std::get<std::optional<int>>(stufe);
    const QString sample = JPEG::unterabtastung(daten);
    Pfad basis;
    if (weg == Weg::strom) {
        eingabe = {datei, m.halbiert, m.kante && !m.halbiert};
        basis = arbeit / "strom.jpg";
        Strom::jpeg(zeilenVon(daten, m).get(), basis, deckel.value_or(JPEG::standardQualitaet), sample);
    } else {
        eingabe = waehleEingabe(datei, daten, arbeit, m);
        basis = art == Eingabeart::vollGross ? JPEG::encodiere(datei, daten, arbeit.pfad(), deckel, sample)
                                             : JPEG::encodiere(eingabe.pfad, bytes::liesDatei(eingabe.pfad),
                                                               arbeit.pfad(), deckel, sample);
    }
    if (!gainMap)
        return basis;
    const Pfad mitGainMap = arbeit / "gainmap.jpg";
    try {
        JPEG::haengeGainMapAn(daten, basis, mitGainMap);
    } catch (const ZorvikFehler&) {
        return ergebnis::Unveraendert{gainMapGrund};
    }
    return mitGainMap;
}

Schritt pngKandidat(const Pfad& datei, const QByteArray& daten, const Ersatzordner& arbeit, const Massstab& m,
                    Weg weg, Eingabe& eingabe) {
    if (weg == Weg::strom) {
        eingabe = {datei, m.halbiert, m.kante && !m.halbiert};
        const Pfad ziel = arbeit / "zorvik.png";
        Strom::png(zeilenVon(daten, m).get(), ziel);
        return ziel;
    }
    eingabe = waehleEingabe(datei, daten, arbeit, m);
    return PNG::kandidat(eingabe.pfad, arbeit.pfad(), false, weg == Weg::voll);
}

// The ways of a conversion, best first: the decoded picture goes whole to the full encoders (cjpeg, or
// pngquant and oxipng, oxipng alone for colours outside sRGB), or row by row from memory to the lean ones.
// Whether the picture comes out as PNG is known only once it is decoded: each way counts the larger of
// the two. After encoding, the process holds the result once more while it writes the metadata into it.
std::vector<Moeglichkeit> umwandelWege(const Bildinfo::Info& info, std::optional<int> laengsteKante,
                                       std::int64_t vorher, bool nurJPEG) {
    const bool skaliert = laengsteKante && *laengsteKante < std::max(info.breite, info.hoehe);
    const std::int64_t pixel = skaliert ? Speicherbedarf::skaliert(info.breite, info.hoehe, *laengsteKante)
                                        : std::int64_t(info.breite) * info.hoehe;
    const std::int64_t ganz = Bildinfo::pixelBytes(info);
    // libheif's planes and the interleaved copy beside them.
    const std::int64_t dekodieren = 2 * ganz;
    const std::int64_t nachlauf = vorher + pixel / 4;
    const std::int64_t vollJPEG = Speicherbedarf::jpeg(pixel, QStringLiteral("2x2"), false, false);
    const std::int64_t vollPNG = info.srgb ? Speicherbedarf::png(pixel)
                                           : Speicherbedarf::oxipng(pixel, pixel * info.baender * info.tiefe);
    const std::int64_t seite = skaliert ? *laengsteKante : info.breite;
    const std::int64_t strom = ganz + Strom::bedarf(seite * info.baender * info.tiefe);
    return {{Weg::voll, std::max(dekodieren, nurJPEG ? vollJPEG : std::max(vollJPEG, vollPNG)) + nachlauf},
            {Weg::strom, std::max(dekodieren, strom) + nachlauf}};
}

Entwurf wandleUm(const Pfad& datei, const QByteArray& daten, const Ersatzordner& arbeit,
                 bool positionEntfernen, std::optional<int> laengsteKante, bool alsPNG,
                 const Anhaengen& anhaengen, Bildinfo::Bild bild, Weg weg) {
    const auto info = Bildinfo::lies(daten);
    if (!info)
        nichtLesbar();
    if (const auto grund = Metadaten::filmHindernis(daten, !alsPNG))
        return unveraendert(*grund);
    if (!bild)
        bild = Bildinfo::dekodiere(daten);
    if (!bild)
        nichtLesbar();
    const Pfad fertig = arbeit / (alsPNG ? "fertig.png" : "fertig.jpg");
    const std::int64_t vorher = groesse(datei);

    if (!alsPNG && JPEG::hatGainMap(daten)) {
        // The lean way cannot carry a gain map along.
        if (weg != Weg::voll)
            return unveraendert(gainMapGrund);
        const Pfad zwischen = arbeit / "zwischen.jpg";
        const Pfad zusammen = arbeit / "zusammen.jpg";
        bool erhalten = false;
        try {
            JPEG::schreibeMitGainMap(daten, zwischen);
            const Pfad basis = JPEG::encodiere(zwischen, arbeit.pfad(), std::nullopt);
            anhaengen(zwischen, basis, zusammen);
            Metadaten::uebertrage(datei, daten, zusammen, fertig, positionEntfernen, false);
            erhalten = JPEG::gainMapAusHEICErhalten(daten, zwischen, fertig);
        } catch (const std::exception&) {
            erhalten = false;
        }
        if (!erhalten)
            return unveraendert(gainMapGrund);
        return entwurf::Kleiner{fertig, vorher, groesse(fertig)};
    }

    const int grosseSeite = std::max(Bildinfo::breite(bild.get()), Bildinfo::hoehe(bild.get()));
    const bool skaliert = laengsteKante && *laengsteKante < grosseSeite;
    Pfad kandidat;
    if (weg == Weg::strom) {
        // Straight from the decoded picture (which carries its colour profile) to the encoder: no
        // intermediate file.
        Bildinfo::Bild quelle =
            skaliert ? Bildschirmfoto::skaliert(daten, *laengsteKante, true) : std::move(bild);
        kandidat = arbeit / (alsPNG ? "zorvik.png" : "strom.jpg");
        if (alsPNG)
            Strom::png(quelle.get(), kandidat);
        else
            Strom::jpeg(quelle.get(), kandidat, JPEG::standardQualitaet, QStringLiteral("2x2"));
    } else {
        const Pfad quelle = arbeit / "quelle.png";
        if (skaliert)
            Bildschirmfoto::skaliere(daten, quelle, *laengsteKante, true);
        else
            schreibePNG(bild.get(), quelle, 72.0);
        bild.reset();
        if (alsPNG) {
            kandidat = PNG::kandidat(quelle, arbeit.pfad(), !info->srgb);
        } else {
            kandidat = JPEG::encodiere(quelle, arbeit.pfad(), std::nullopt);
            if (!info->srgb && !info->icc.isEmpty())
                JPEG::setzeProfil(info->icc, kandidat);
        }
    }
    // The decoder hands out upright pixels (libheif applies irot/imir, EXIF orientation is applied on
    // decoding), so a stated turn must become "upright" in the result, or viewers turn it a second time;
    // the transfer sets it only together with dropping the resolution tags.
    Metadaten::uebertrage(datei, daten, kandidat, fertig, positionEntfernen,
                          skaliert || info->ausrichtung != 1);
    return entwurf::Kleiner{fertig, vorher, groesse(fertig)};
}

Entwurf encodierterEntwurf(const Pfad& datei, const QByteArray& daten, const Ersatzordner& arbeit,
                           bool positionEntfernen, bool halbieren, std::optional<int> laengsteKante,
                           bool heicZuJPG, const Anhaengen& anhaengen) {
    const QString ext = endung(datei);
    if (!komprimierbareEndungen().count(ext) || Video::endungen().count(ext))
        return belassen(ergebnis::NichtUnterstuetzt{});
    // A picture under another format's extension is the user's to rename: the road would take it for what
    // it is not.
    if (!Bilddaten::endungPasst(daten, ext))
        return unveraendert(falscheEndung);
    // From the header alone. A file its decoder refuses goes no further: no other reader is asked.
    const auto kopf = Bildinfo::lies(daten);
    if (!kopf) {
        // A JPEG or PNG below the floor is left alone as too small, whether it can be read or not.
        if (!heicEndungen().count(ext) && !umwandelEndungen().count(ext))
            if (const std::int64_t vorher = groesse(datei); vorher < mindestGroesse)
                return belassen(ergebnis::ZuKlein{vorher});
        nichtLesbar();
    }
    if (Bildinfo::zuGross(*kopf))
        return unveraendert(Bildinfo::zuGrossGrund);
    if (kopf->ueberDecoderGrenze)
        return zuVielSpeicher();
    if (kopf->anzahl >= 2)
        return unveraendert(mehrereBilder);

    const bool heic = heicEndungen().count(ext) > 0;
    if (heic && !heicZuJPG)
        return unveraendert(heicBleibt);
    if (heic || umwandelEndungen().count(ext)) {
        const bool gainMap = JPEG::hatGainMap(daten);
        if (!platzFuer(arbeit, 3 * groesse(datei) + Bildinfo::pixelBytes(*kopf) / 2))
            return unveraendert(platzGrund);
        std::vector<Moeglichkeit> wege = umwandelWege(*kopf, laengsteKante, groesse(datei), heic);
        // A gain map goes only the full way: the lean one cannot carry it along.
        if (gainMap)
            wege.resize(1);
        const auto weg = Speicherbedarf::waehle(datei, wege);
        if (!weg)
            return gainMap ? unveraendert(gainMapGrund) : zuVielSpeicher();
        // Their decoders hold the whole picture.
        Bildinfo::Bild bild = Bildinfo::dekodiere(daten);
        if (!bild)
            nichtLesbar();
        if (heic)
            return wandleUm(datei, daten, arbeit, positionEntfernen, laengsteKante, false, anhaengen,
                            std::move(bild), *weg);
        const bool transparent = Bildinfo::hatTransparenz(bild.get());
        if (kopf->hdr || (transparent && gainMap))
            return unveraendert(hdrBleibt);
        return wandleUm(datei, daten, arbeit, positionEntfernen, laengsteKante, transparent, anhaengen,
                        std::move(bild), *weg);
    }

    // Only JPEG and PNG remain.
    const std::int64_t vorher = groesse(datei);
    if (vorher < mindestGroesse)
        return belassen(ergebnis::ZuKlein{vorher});
    if (!Bilddaten::vollstaendig(daten, ext))
        nichtLesbar();

    const bool jpeg = ext != QLatin1String("png");
    if (const auto grund = Metadaten::filmHindernis(daten, jpeg))
        return unveraendert(*grund);
    const bool gainMap = jpeg && JPEG::hatGainMap(daten);
    const Massstab m = massstab(*kopf, daten, gainMap, halbieren, laengsteKante);
    if (!platzFuer(arbeit, 3 * vorher))
        return unveraendert(platzGrund);
    const auto weg = Speicherbedarf::waehle(datei, wegeFuer(*kopf, daten, jpeg, m));
    if (!weg)
        return zuVielSpeicher();
    Eingabe eingabe;
    const Schritt schritt = jpeg ? jpegKandidat(datei, daten, arbeit, m, gainMap, *weg, eingabe)
                                 : pngKandidat(datei, daten, arbeit, m, *weg, eingabe);
    if (const auto* e = std::get_if<Ergebnis>(&schritt))
        return belassen(*e);

    const Pfad fertig = arbeit / ("fertig." + endungWieGeschrieben(datei));
    Metadaten::uebertrage(datei, daten, std::get<Pfad>(schritt), fertig, positionEntfernen,
                          eingabe.halbiert || eingabe.begrenzt);
    if (gainMap && !JPEG::gainMapErhalten(daten, fertig))
        return unveraendert(gainMapGrund);
    return vergleiche(fertig, vorher);
}

bool ortLohnt(const Ergebnis& e, const QByteArray& daten) {
    if (std::holds_alternative<ergebnis::SchonKomprimiert>(e) ||
        std::holds_alternative<ergebnis::NichtKleiner>(e) ||
        std::holds_alternative<ergebnis::KaumKleiner>(e) || std::holds_alternative<ergebnis::ZuKlein>(e))
        return true;
    if (const auto* u = std::get_if<ergebnis::Unveraendert>(&e))
        return u->grund == heicBleibt || (u->grund != falscheEndung && JPEG::hatGainMap(daten));
    return false;
}

Entwurf planeEntwurf(const Pfad& datei, const QByteArray& daten, const Ersatzordner& arbeit,
                     bool positionEntfernen, bool halbieren, std::optional<int> laengsteKante, bool heicZuJPG,
                     const Anhaengen& anhaengen) {
    Entwurf plan = encodierterEntwurf(datei, daten, arbeit, positionEntfernen, halbieren, laengsteKante,
                                      heicZuJPG, anhaengen);
    const auto* b = std::get_if<entwurf::Belassen>(&plan);
    if (!positionEntfernen || umwandelEndungen().count(endung(datei)) || !b || !ortLohnt(b->ergebnis, daten))
        return plan;
    QStringList orte;
    try {
        orte = Metadaten::positionen(daten, QStringLiteral("Datei nicht lesbar"));
    } catch (const ZorvikFehler&) {
        // Too small to be worth a shrink is the answer for such a file, whatever its metadata hold.
        if (std::holds_alternative<ergebnis::ZuKlein>(b->ergebnis))
            return plan;
        throw;
    }
    if (orte.empty())
        return plan;
    const Pfad ohne = arbeit / ("ohne-position." + endungWieGeschrieben(datei));
    Metadaten::uebertrage(datei, daten, datei, ohne, true, false);
    return entwurf::OhneOrt{ohne, groesse(datei), groesse(ohne)};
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

bool hatTransparenz(const Pfad& datei) {
    Bildinfo::Bild bild = Bildinfo::dekodiere(datei);
    return Bildinfo::hatTransparenz(bild.get());
}

namespace {

// `daten`: the file's bytes when they are read already, else it is read here when the answer needs it.
Pfad ergebnisURL(const Pfad& datei, const QByteArray* daten, bool heicZuJPG) {
    const QString ext = endung(datei);
    if (heicZuJPG && heicEndungen().count(ext))
        return mitEndung(datei, ".jpg");
    if (umwandelEndungen().count(ext)) {
        Bildinfo::Bild bild = daten ? Bildinfo::dekodiere(*daten) : Bildinfo::dekodiere(datei);
        return mitEndung(datei, bild && Bildinfo::hatTransparenz(bild.get()) ? ".png" : ".jpg");
    }
    return datei;
}

} // namespace

Pfad ergebnisURL(const Pfad& datei, bool heicZuJPG) {
    return ergebnisURL(datei, nullptr, heicZuJPG);
}

Ersetzung ersetze(const Pfad& datei, bool positionEntfernen, bool halbieren, std::optional<int> laengsteKante,
                  bool heicZuJPG, const QUuid& id, const Papierkorb& papierkorb, Journal& journal,
                  const std::function<void()>& vorDemTausch, const Anhaengen& anhaengen) {
    const std::optional<Stand> stand = Stand::von(datei);
    if (!stand)
        throw std::system_error(ENOENT, std::generic_category(), datei.string());
    const QByteArray daten = liesOriginal(datei);
    const Pfad ziel = ergebnisURL(datei, &daten, heicZuJPG);
    std::error_code fehler;
    if (ziel != datei && std::filesystem::exists(std::filesystem::symlink_status(ziel, fehler)))
        throw ZorvikFehler(ZorvikFehler::ZielExistiert{ziel});

    Ersatzordner arbeit(datei);
    const Entwurf plan = planeEntwurf(datei, daten, arbeit, positionEntfernen, halbieren, laengsteKante,
                                      heicZuJPG, standardAnhaengen(anhaengen));
    if (const auto* b = std::get_if<entwurf::Belassen>(&plan))
        return ersetzung::Belassen{b->ergebnis};
    if (const auto* k = std::get_if<entwurf::Kleiner>(&plan)) {
        const Pfad imKorb = tausche(k->fertig, datei, ziel, *stand, k->vorher, k->nachher, id, false,
                                    papierkorb, journal, vorDemTausch);
        return ersetzung::Ersetzt{k->vorher, k->nachher, imKorb};
    }
    const auto& o = std::get<entwurf::OhneOrt>(plan);
    const Pfad imKorb = tausche(o.fertig, datei, datei, *stand, o.vorher, o.nachher, id, true, papierkorb,
                                journal, vorDemTausch);
    return ersetzung::OrtEntfernt{imKorb};
}

Pfad zielURL(const Pfad& datei) {
    const std::string stamm = datei.stem().string() + "-zorvik";
    std::string ext = endungWieGeschrieben(datei);
    if (umwandelEndungen().count(endung(datei)))
        ext = endungWieGeschrieben(ergebnisURL(datei, false));
    return datei.parent_path() / (ext.empty() ? stamm : stamm + "." + ext);
}

Ergebnis verkleinere(const Pfad& datei, bool positionEntfernen) {
    const Pfad ziel = zielURL(datei);
    std::error_code fehler;
    if (std::filesystem::exists(std::filesystem::symlink_status(ziel, fehler)))
        throw ZorvikFehler(ZorvikFehler::ZielExistiert{ziel});
    Ersatzordner arbeit(datei);
    const Entwurf plan = planeEntwurf(datei, liesOriginal(datei), arbeit, positionEntfernen, false,
                                      std::nullopt, false, standardAnhaengen({}));
    if (const auto* b = std::get_if<entwurf::Belassen>(&plan))
        return b->ergebnis;
    if (std::holds_alternative<entwurf::OhneOrt>(plan))
        return ergebnis::NurOrt{};
    const auto& k = std::get<entwurf::Kleiner>(plan);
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
