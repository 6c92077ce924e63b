#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bildweg/Ersetze.hpp"

#include "Bild/Bilddaten.hpp"
#include "Bild/Bildinfo.hpp"
#include "Bild/Bildschirmfoto.hpp"
#include "Bild/Bytes.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Bild/JPEG.hpp"
#include "Bildweg/JPEGKodierer.hpp"
#include "Bild/Metadaten.hpp"
#include "Bildweg/PNG.hpp"
#include "Bildweg/Speicherbedarf.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Video/Video.hpp"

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

const QString mehrereBilder = QStringLiteral("Datei mit mehreren Bildern");
const QString heicBleibt = QStringLiteral("HEIC bleibt HEIC");
const QString hdrBleibt = QStringLiteral("AVIF mit HDR bleibt AVIF");
const QString keineTabelle = QStringLiteral("Keine JPEG-Tabelle gefunden");
const QString gainMapGrund = QStringLiteral("HDR-Bild mit Gain-Map");
const QString falscheEndung = QStringLiteral("Dateiendung passt nicht zum Inhalt");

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

// Whether the encoders can take a JPEG or PNG whole, or its scaled copy when it is halved or limited to a
// longest edge, and whether the scaling itself can read it (Bildinfo::skalierbar).
bool passtInSpeicher(const Bildinfo::Info& kopf, const QByteArray& daten, bool jpeg, bool gainMap,
                     bool halbieren, std::optional<int> laengsteKante) {
    const int gross = std::max(kopf.breite, kopf.hoehe);
    std::optional<int> kante;
    if (!gainMap) {
        if (halbieren && Bildschirmfoto::istRetina(daten))
            kante = gross / 2;
        else if (laengsteKante && *laengsteKante < gross)
            kante = *laengsteKante;
    }
    if (kante && !Bildinfo::skalierbar(kopf))
        return false;
    const std::int64_t pixel = kante ? Speicherbedarf::skaliert(kopf.breite, kopf.hoehe, *kante)
                                     : std::int64_t(kopf.breite) * kopf.hoehe;
    const std::int64_t bedarf =
        jpeg ? Speicherbedarf::jpeg(pixel, JPEG::unterabtastung(daten), kopf.baender == 1,
                                    !kante && !kopf.zeilenweise)
             : Speicherbedarf::png(pixel);
    return bedarf <= Speicherbedarf::hoechstens;
}

// The same for a conversion: the decoded image (or its scaled copy) goes to cjpeg, to pngquant and
// oxipng, or to oxipng alone when it is kept lossless.
bool umwandlungPasst(const Bildinfo::Info& info, std::optional<int> laengsteKante, bool alsPNG,
                     bool gainMap) {
    const int gross = std::max(info.breite, info.hoehe);
    const bool skaliert = laengsteKante && *laengsteKante < gross;
    const std::int64_t pixel = skaliert ? Speicherbedarf::skaliert(info.breite, info.hoehe, *laengsteKante)
                                        : std::int64_t(info.breite) * info.hoehe;
    std::int64_t bedarf = 0;
    if (!alsPNG)
        // The decoded image is encoded 4:2:0; a gain-map image goes at full size through a JPEG of
        // unknown sampling, counted as 4:4:4.
        bedarf = gainMap ? Speicherbedarf::jpeg(std::int64_t(info.breite) * info.hoehe, QStringLiteral("1x1"),
                                                false, false)
                         : Speicherbedarf::jpeg(pixel, QStringLiteral("2x2"), false, false);
    else if (!info.srgb)
        bedarf = Speicherbedarf::oxipng(pixel, pixel * info.baender * info.tiefe);
    else
        bedarf = Speicherbedarf::png(pixel);
    return bedarf <= Speicherbedarf::hoechstens;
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

Eingabe waehleEingabe(const Pfad& datei, const QByteArray& daten, const Ersatzordner& arbeit, bool halbieren,
                      std::optional<int> laengsteKante) {
    const Pfad klein = arbeit / "klein.png";
    if (halbieren && Bildschirmfoto::istRetina(daten)) {
        const std::optional<int> kante = Bildschirmfoto::laengsteKante(daten);
        if (!kante)
            nichtLesbar();
        Bildschirmfoto::skaliere(daten, klein, *kante / 2, false);
        return {klein, true, false};
    }
    if (laengsteKante) {
        if (const auto kante = Bildschirmfoto::laengsteKante(daten); kante && *laengsteKante < *kante) {
            Bildschirmfoto::skaliere(daten, klein, *laengsteKante, true);
            return {klein, false, true};
        }
    }
    return {datei, false, false};
}

Schritt jpegKandidat(const Pfad& datei, const QByteArray& daten, const Ersatzordner& arbeit,
                     const Eingabe& eingabe, bool gainMap) {
    const Eingabeart art = eingabe.halbiert   ? Eingabeart::halbiert
                           : eingabe.begrenzt ? Eingabeart::begrenzt
                                              : Eingabeart::vollGross;
    // Only the full-size and the halved road look at the file's own quality.
    const std::optional<int> q = art == Eingabeart::begrenzt ? std::nullopt : JPEG::schaetzeQualitaet(daten);
    const auto stufe = jpegStufe(art, q);
    if (const auto* e = std::get_if<Ergebnis>(&stufe))
        return *e;
    const std::optional<int> deckel = std::get<std::optional<int>>(stufe);
    const QString sample = JPEG::unterabtastung(daten);
    if (art != Eingabeart::vollGross)
        return JPEG::encodiere(eingabe.pfad, bytes::liesDatei(eingabe.pfad), arbeit.pfad(), deckel, sample);
    const Pfad basis = JPEG::encodiere(datei, daten, arbeit.pfad(), deckel, sample);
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

Entwurf wandleUm(const Pfad& datei, const QByteArray& daten, const Ersatzordner& arbeit,
                 bool positionEntfernen, std::optional<int> laengsteKante, bool alsPNG,
                 const Anhaengen& anhaengen, Bildinfo::Bild bild = nullptr) {
    const auto info = Bildinfo::lies(daten);
    if (!info)
        nichtLesbar();
    if (const auto grund = Metadaten::filmHindernis(daten, !alsPNG))
        return unveraendert(*grund);
    if (!umwandlungPasst(*info, laengsteKante, alsPNG, !alsPNG && JPEG::hatGainMap(daten)))
        return zuVielSpeicher();
    if (!bild)
        bild = Bildinfo::dekodiere(daten);
    if (!bild)
        nichtLesbar();
    const Pfad fertig = arbeit / (alsPNG ? "fertig.png" : "fertig.jpg");
    const std::int64_t vorher = groesse(datei);

    if (!alsPNG && JPEG::hatGainMap(daten)) {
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

    const Pfad quelle = arbeit / "quelle.png";
    const int grosseSeite = std::max(Bildinfo::breite(bild.get()), Bildinfo::hoehe(bild.get()));
    const bool skaliert = laengsteKante && *laengsteKante < grosseSeite;
    if (skaliert)
        Bildschirmfoto::skaliere(daten, quelle, *laengsteKante, true);
    else
        schreibePNG(bild.get(), quelle, 72.0);
    bild.reset();

    Pfad kandidat;
    if (alsPNG) {
        kandidat = PNG::kandidat(quelle, arbeit.pfad(), !info->srgb);
    } else {
        kandidat = JPEG::encodiere(quelle, arbeit.pfad(), std::nullopt);
        if (!info->srgb && !info->icc.isEmpty())
            JPEG::setzeProfil(info->icc, kandidat);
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

    if (heicEndungen().count(ext)) {
        if (!heicZuJPG)
            return unveraendert(heicBleibt);
        if (!Bildinfo::ganzLesbar(*kopf))
            return zuVielSpeicher();
        return wandleUm(datei, daten, arbeit, positionEntfernen, laengsteKante, false, anhaengen);
    }
    if (umwandelEndungen().count(ext)) {
        // Their decoders hold the whole picture.
        if (!Bildinfo::ganzLesbar(*kopf))
            return zuVielSpeicher();
        Bildinfo::Bild bild = Bildinfo::dekodiere(daten);
        const auto info = Bildinfo::lies(daten);
        if (!bild || !info)
            nichtLesbar();
        const bool transparent = Bildinfo::hatTransparenz(bild.get());
        if (info->hdr || (transparent && JPEG::hatGainMap(daten)))
            return unveraendert(hdrBleibt);
        return wandleUm(datei, daten, arbeit, positionEntfernen, laengsteKante, transparent, anhaengen,
                        std::move(bild));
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
    if (!passtInSpeicher(*kopf, daten, jpeg, gainMap, halbieren, laengsteKante))
        return zuVielSpeicher();
    // A gain map belongs to the picture at its full size.
    const Eingabe eingabe =
        gainMap ? Eingabe{datei} : waehleEingabe(datei, daten, arbeit, halbieren, laengsteKante);
    const Schritt schritt = jpeg ? jpegKandidat(datei, daten, arbeit, eingabe, gainMap)
                                 : Schritt(PNG::kandidat(eingabe.pfad, arbeit.pfad(), false));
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
