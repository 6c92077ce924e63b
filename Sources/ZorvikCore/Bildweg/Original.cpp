#include "Bildweg/Original.hpp"

#include "Bild/Bilddaten.hpp"
#include "Bild/Bildschirmfoto.hpp"
#include "Bild/Bytes.hpp"
#include "Bild/JPEG.hpp"
#include "Bild/Metadaten.hpp"
#include "Bildweg/Formate.hpp"
#include "Bildweg/JPEGKodierer.hpp"
#include "Gruende.hpp"
#include "Tausch/Dateien.hpp"

#include <filesystem>
#include <system_error>

namespace zorvik {

const Metadaten::Lesung& Original::metadaten() const {
    if (!metadaten_)
        metadaten_ = std::make_shared<const Metadaten::Lesung>(daten);
    return *metadaten_;
}

const std::optional<QString>& Original::filmHindernis(bool alsJPEG) const {
    auto& antwort = film_[alsJPEG ? 1 : 0];
    if (!antwort)
        antwort = Metadaten::filmHindernis(metadaten(), alsJPEG);
    return *antwort;
}

const QStringList& Original::orte() const {
    if (!orte_ && !orteUnlesbar_) {
        try {
            orte_ = Metadaten::positionen(metadaten(), QStringLiteral("Datei nicht lesbar"));
        } catch (const ZorvikFehler& f) {
            // A part that cannot be checked says so; any other failure is an unreadable file.
            const auto* m = f.als<ZorvikFehler::Metadaten>();
            orteUnlesbar_ = m && m->detail == QString::fromUtf8(Grund::teilUngeprueft)
                                ? m->detail
                                : QStringLiteral("Datei nicht lesbar");
        }
    }
    if (orteUnlesbar_)
        throw ZorvikFehler(ZorvikFehler::Metadaten{*orteUnlesbar_});
    return *orte_;
}

namespace {

Original benannt(const Pfad& datei) {
    Original o;
    o.datei = datei;
    o.endung = endung(datei);
    o.format = bildformat(o.endung);
    return o;
}

// Shares other work holds now were lent against a resting figure without these bytes: they are counted
// in a share of their own. Without it the bytes are held all the same; no way fits them then.
void teileZu(Original& o, std::int64_t bytes) {
    if (auto zuteilung = Speicherkonto::teileZu(QStringLiteral("Datei"), o.datei, {{bytes, 0, false}}))
        o.anteil = std::move(zuteilung->anteil);
}

// Everything the road decides by, from the bytes.
void erkenne(Original& o) {
    o.endungPasst = Bilddaten::endungPasst(o.daten, o.endung);
    if (!o.endungPasst)
        return;
    o.kopf = Bildinfo::lies(o.daten);
    if (!o.kopf)
        return;
    o.nurJPEG = o.heif() || !o.kopf->alpha;
    o.pixel = std::int64_t(o.kopf->breite) * o.kopf->hoehe;
    o.dekodiert = Bildinfo::pixelBytes(*o.kopf);
    o.bombe = Bildinfo::bombe(*o.kopf, o.groesse);
    if (o.bombe)
        return;
    o.vollstaendig = Bilddaten::vollstaendig(o.daten, o.endung);
    o.gainMaps = JPEG::gainMaps(o.daten);
    const bool jpeg = o.kopf->lader == QLatin1String("jpeg");
    if (jpeg) {
        o.qualitaet = JPEG::schaetzeQualitaet(o.daten);
        o.unterabtastung = JPEG::unterabtastung(o.daten);
    }
    if (jpeg || o.kopf->lader == QLatin1String("png"))
        o.retina = Bildschirmfoto::istRetina(o.daten);
}

} // namespace

Original liesOriginal(const Pfad& datei) {
    Original o = benannt(datei);
    if (!o.format)
        return o;
    std::error_code fehler;
    const auto vorab = std::filesystem::file_size(datei, fehler);
    if (!fehler)
        teileZu(o, std::int64_t(vorab));
    // The swap checks the file's stamp, so a change after this read is caught there.
    try {
        o.daten = bytes::liesDatei(datei);
        o.groesse = o.daten.size();
    } catch (const std::system_error&) {
        o.groesse = groesse(datei);
    }
    erkenne(o);
    return o;
}

Original originalAus(const Pfad& datei, QByteArray daten) {
    Original o = benannt(datei);
    if (!o.format)
        return o;
    teileZu(o, daten.size());
    o.daten = std::move(daten);
    o.groesse = o.daten.size();
    erkenne(o);
    return o;
}

} // namespace zorvik
