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
#include "Video/Video.hpp"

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

Original liesOriginal(const Pfad& datei) {
    Original o;
    o.datei = datei;
    o.endung = endung(datei);
    o.genommen = komprimierbareEndungen().count(o.endung) > 0 && Video::endungen().count(o.endung) == 0;
    if (!o.genommen)
        return o;
    // Shares other work holds now were lent against a resting figure without these bytes: they are counted
    // in a share of their own. Without it the file is read all the same; no way fits it then.
    std::error_code fehler;
    const auto vorab = std::filesystem::file_size(datei, fehler);
    if (!fehler)
        if (auto zuteilung =
                Speicherkonto::teileZu(QStringLiteral("Datei"), datei, {{std::int64_t(vorab), 0, false}}))
            o.anteil = std::move(zuteilung->anteil);
    // Read, not mapped: a mapping of a file that another program truncates meanwhile ends the process with
    // SIGBUS. The swap checks the file's stamp, so a change after this read is caught there.
    try {
        o.daten = bytes::liesDatei(datei);
        o.groesse = o.daten.size();
    } catch (const std::system_error&) {
        o.groesse = groesse(datei);
    }
    o.endungPasst = Bilddaten::endungPasst(o.daten, o.endung);
    if (!o.endungPasst)
        return o;
    o.kopf = Bildinfo::lies(o.daten);
    if (!o.kopf)
        return o;
    o.bombe = Bildinfo::bombe(*o.kopf, o.groesse);
    if (o.bombe)
        return o;
    o.vollstaendig = Bilddaten::vollstaendig(o.daten, o.endung);
    o.gainMaps = JPEG::gainMaps(o.daten);
    const bool jpeg = o.kopf->lader == QLatin1String("jpeg");
    if (jpeg) {
        o.qualitaet = JPEG::schaetzeQualitaet(o.daten);
        o.unterabtastung = JPEG::unterabtastung(o.daten);
    }
    if (jpeg || o.kopf->lader == QLatin1String("png"))
        o.retina = Bildschirmfoto::istRetina(o.daten);
    return o;
}

} // namespace zorvik
