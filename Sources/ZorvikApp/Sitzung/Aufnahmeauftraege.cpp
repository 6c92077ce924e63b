// libvips brings glib, whose "signals" field names clash with Qt's keyword: it comes before any Qt header.
#include <vips/vips.h>

#include "Sitzung/Aufnahmeauftraege.hpp"

#include "Bilddaten.hpp"
#include "Dateien.hpp"
#include "Ersatzordner.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/BildschirmfotoAuftrag.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Tausch.hpp"

#include <QFile>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <filesystem>
#include <system_error>
#include <variant>

#include <sys/stat.h>

namespace zorvik {

namespace fs = std::filesystem;

void Aufnahmeauftrag::raeumeAuf() const {
    if (!arbeitsordner)
        return;
    std::error_code egal;
    fs::remove_all(*arbeitsordner, egal);
}

void Bildschirmvideoauftrag::raeumeAuf() const {
    std::error_code egal;
    fs::remove_all(ordner, egal);
}

namespace {


Hinweis nichtGesichert() {
    return Hinweis{t(QStringLiteral("Aufnahme nicht gesichert")), QStringLiteral("AUFNAHME")};
}

QString uuidGross() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// --- Defaults of the capture closures
// ------------------------------------------------------------------------------------------------

Sitzung::Groessen Sitzung::bereiteAufnahmeAuf(const QImage& bild, double skala, bool halbieren,
                                              const Pfad& ziel) {
    Bilddaten::vipsStarten();
    const QImage rgba = bild.convertToFormat(QImage::Format_RGBA8888);
    VipsImage* vips = vips_image_new_from_memory_copy(rgba.constBits(), std::size_t(rgba.sizeInBytes()),
                                                      rgba.width(), rgba.height(), 4, VIPS_FORMAT_UCHAR);
    if (!vips)
        throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("Bild nicht lesbar")});
    vips->Type = VIPS_INTERPRETATION_sRGB;
    try {
        const auto [vorher, nachher] = zorvik::bereiteAufnahmeAuf(vips, skala, halbieren, ziel);
        g_object_unref(vips);
        return {vorher, nachher};
    } catch (...) {
        g_object_unref(vips);
        throw;
    }
}

Sitzung::Groessen Sitzung::verkleinereVideo(const Videokernauftrag& auftrag) {
    const auto voreinstellung =
        videoVoreinstellung(auftrag.voreinstellung).value_or(VideoVoreinstellung::teilen);
    const auto qualitaet = videoQualitaet(auftrag.qualitaet).value_or(VideoQualitaet::kleiner);
    const auto [vorher, nachher] = Bildschirmvideo::verkleinere(auftrag.ordner / "Aufnahme.mp4",
                                                                voreinstellung, qualitaet, auftrag.zielBytes);
    return {vorher, nachher};
}

// --- Settings
// ------------------------------------------------------------------------------------------------

Aufnahmemodus Sitzung::aufnahmemodus() const {
    return ausGespeichertem<Aufnahmemodus>(einstellungen_->text(QStringLiteral("aufnahmeModus")));
}

Videoformat Sitzung::videoformat() const {
    return ausGespeichertem<Videoformat>(einstellungen_->text(QStringLiteral("aufnahmeVideoFormat")));
}

Aufnahmeton Sitzung::aufnahmeton() const {
    return ausGespeichertem<Aufnahmeton>(einstellungen_->text(QStringLiteral("aufnahmeTon")));
}

// --- Screenshots
// ------------------------------------------------------------------------------------------------

QUuid Sitzung::beginneAufnahme(Aufnahmeart art) {
    const QString name = aufnahmeName(art, jetzt_());
    Aufnahmeauftrag auftrag;
    auftrag.ziel = ausGespeichertem<Aufnahmeziel>(einstellungen_->text(QStringLiteral("aufnahmeZiel")));
    auftrag.halbieren = einstellungen_->wahrheit(QStringLiteral("bildschirmfotosHalbieren")).value_or(true);
    if (auftrag.ziel == Aufnahmeziel::zwischenablage) {
        // A private folder on disk (the shared temporary folder may be a tmpfs that refuses the marker).
        Pfad ordner;
        try {
            ordner = legeCacheOrdner() / ("zorvik-aufnahme-" + uuidGross().toStdString());
            if (::mkdir(ordner.c_str(), 0700) == 0)
                auftrag.arbeitsordner = ordner;
        } catch (const std::exception&) {
            ordner = cacheOrdner() / ("zorvik-aufnahme-" + uuidGross().toStdString());
        }
        auftrag.ausgabe = ordner / name.toStdString();
    } else {
        auftrag.ausgabe = BildschirmfotoAuftrag::freierName(schreibtisch_ / name.toStdString());
    }
    const Eintrag eintrag = Eintrag::neu(auftrag.ausgabe, zustand::Laeuft{});
    auftraege_[eintrag.id] = auftrag;
    setzeAufnahmeLaeuft(true);
    aendereAlle([&](QList<Eintrag>& alle) { alle.prepend(eintrag); });
    poste(meldung::Laeuft{eintrag});
    return eintrag.id;
}

std::shared_ptr<Aufgabe> Sitzung::schliesseAufnahmeAb(const QUuid& id, const QImage& bild, double skala) {
    std::optional<Aufnahmeauftrag> auftrag;
    if (const auto it = auftraege_.find(id); it != auftraege_.end()) {
        auftrag = it->second;
        auftraege_.erase(it);
    }
    auto aufgabe = std::make_shared<Aufgabe>();
    const auto ende = [this, aufgabe] {
        setzeAufnahmeLaeuft(!auftraege_.empty() || aktivesVideo_.has_value());
        aufgabe->erfuelle();
    };
    Hintergrund::spaeter(this, [this, id, auftrag, bild, skala, ende] {
        if (!auftrag || !eintrag(id)) {
            ende();
            return;
        }
        struct Gesichert {
            Groessen groessen;
            std::optional<QByteArray> daten;
            std::exception_ptr fehler;
        };
        Hintergrund::fuehreAus<Gesichert>(
            this, false,
            [auftrag = *auftrag, bild, skala, kern = kern_]() {
                Gesichert g;
                try {
                    g.groessen = kern(bild, skala, auftrag.halbieren, auftrag.ausgabe);
                    if (auftrag.ziel == Aufnahmeziel::zwischenablage) {
                        QFile datei(pfadText(auftrag.ausgabe));
                        if (!datei.open(QIODevice::ReadOnly))
                            throw std::system_error(ENOENT, std::generic_category(),
                                                    auftrag.ausgabe.native());
                        g.daten = datei.readAll();
                        if (datei.error() != QFileDevice::NoError)
                            throw std::system_error(EIO, std::generic_category(), auftrag.ausgabe.native());
                    }
                } catch (...) {
                    g.fehler = std::current_exception();
                }
                auftrag.raeumeAuf();
                return g;
            },
            [this, id, auftrag = *auftrag, ende](Gesichert g) {
                if (g.fehler) {
                    Protokoll::verarbeitung().fehler(
                        QStringLiteral("Aufnahme nicht gesichert: %1").arg(beschreibung(g.fehler)));
                    verwirfAufnahme(id, nichtGesichert());
                    ende();
                    return;
                }
                std::optional<QString> hinweis;
                if (g.daten)
                    hinweis =
                        zwischenablage_(Zwischenablage{std::nullopt, *g.daten, QStringLiteral("image/png")})
                            ? QStringLiteral("in der Zwischenablage")
                            : QStringLiteral("Zwischenablage gescheitert");
                const zustand::Aufgenommen aufgenommen{g.groessen.vorher, g.groessen.nachher};
                setze(id, aufgenommen);
                aendereAlle([&](QList<Eintrag>& alle) {
                    for (auto& e : alle) {
                        if (e.id != id)
                            continue;
                        e.hinweis = hinweis;
                        e.ergebnis = auftrag.ziel == Aufnahmeziel::schreibtisch
                                         ? std::optional<Pfad>(auftrag.ausgabe)
                                         : std::nullopt;
                        e.png = g.daten;
                        break;
                    }
                });
                verbuche(id, aufgenommen);
                if (const auto e = eintrag(id))
                    poste(meldung::Fertig{*e});
                ende();
            });
    });
    return aufgabe;
}

void Sitzung::verwirfAufnahme(const QUuid& id, const std::optional<Hinweis>& hinweis) {
    if (const auto it = auftraege_.find(id); it != auftraege_.end()) {
        it->second.raeumeAuf();
        auftraege_.erase(it);
    }
    setzeAufnahmeLaeuft(!auftraege_.empty() || aktivesVideo_.has_value());
    aendereAlle([&](QList<Eintrag>& alle) { alle.removeIf([&](const Eintrag& e) { return e.id == id; }); });
    if (hinweis)
        poste(meldung::Hinweis{*hinweis});
    else
        poste(meldung::Ende{});
}

// --- Recordings
// ------------------------------------------------------------------------------------------------

Bildschirmvideoauftrag Sitzung::beginneVideo() {
    const Pfad basis = journal_->ort().parent_path();
    Bildschirmvideoauftrag auftrag;
    auftrag.ordner = basis / "bildschirmvideos" / uuidGross().toStdString();
    fs::create_directories(auftrag.ordner);
    auftrag.format = videoformat();
    const auto vor = einstellungen_->text(QStringLiteral("videoVoreinstellung"));
    auftrag.voreinstellung =
        vor ? videoVoreinstellung(*vor).value_or(VideoVoreinstellung::teilen) : VideoVoreinstellung::teilen;
    const auto qual = einstellungen_->text(QStringLiteral("videoQualitaet"));
    auftrag.qualitaet =
        qual ? videoQualitaet(*qual).value_or(VideoQualitaet::kleiner) : VideoQualitaet::kleiner;
    auftrag.zielBytes = einstellungen_->zahl(QStringLiteral("videoZielMB"), 1, 2000).value_or(25) * 1000000;
    auftrag.ton = aufnahmeton();
    auftrag.mauszeiger = einstellungen_->wahrheit(QStringLiteral("aufnahmeMauszeiger")).value_or(true);
    auftrag.export_ = std::make_shared<Exportsperre>(basis / "bildschirmvideo-teilkopien");
    aktivesVideo_ = auftrag;
    return auftrag;
}

void Sitzung::zeigeVideoLauf(std::function<void()> stoppe) {
    stoppeVideo = std::move(stoppe);
    setzeAufnahmeLaeuft(true);
    poste(meldung::VideoLaeuft{jetzt_()});
}

void Sitzung::verwirfVideo(const Bildschirmvideoauftrag& auftrag, const Hinweis& hinweis) {
    stoppeVideo = nullptr;
    brichVideoAb = nullptr;
    auftrag.raeumeAuf();
    if (aktivesVideo_ && aktivesVideo_->ordner == auftrag.ordner)
        aktivesVideo_.reset();
    setzeAufnahmeLaeuft(!auftraege_.empty() || aktivesVideo_.has_value());
    poste(meldung::VideoEnde{});
    poste(meldung::Hinweis{hinweis});
}

namespace {

struct Videoausgang {
    std::optional<Videoergebnis> ergebnis;
    std::exception_ptr fehler;
    // Where the recording stays when it could not be finished, and why.
    std::optional<Pfad> bleibt;
    bool verkleinern = false;
};

Videoausgang bereiteVideoAuf(const Bildschirmvideoauftrag& auftrag, const QString& stamm,
                             const Pfad& schreibtisch, const Sitzung::Videokern& kern) {
    Videoausgang aus;
    const Pfad quelle = auftrag.aufnahme();
    const double dauer = Bildschirmvideo::dauer(quelle);
    try {
        if (auftrag.format == Videoformat::gif) {
            const Pfad gif = auftrag.ordner / "Aufnahme.gif";
            Bildschirmvideo::schreibeGIF(quelle, gif);
            aus.bleibt = gif;
            const std::int64_t groesse = zorvik::groesse(gif);
            const Pfad ziel = Bildschirmvideo::legeAb(gif, schreibtisch, stamm, auftrag.export_);
            auftrag.raeumeAuf();
            aus.ergebnis = Videoergebnis{ziel, Videoformat::gif, dauer, groesse, groesse};
        } else {
            // A recording whose shrinking fails is kept like one that cannot be placed: it is the user's.
            aus.bleibt = quelle;
            aus.verkleinern = true;
            const auto groessen =
                kern(Sitzung::Videokernauftrag{auftrag.ordner, rohwert(auftrag.voreinstellung),
                                               rohwert(auftrag.qualitaet), auftrag.zielBytes});
            aus.verkleinern = false;
            const Pfad ziel = Bildschirmvideo::legeAb(quelle, schreibtisch, stamm, auftrag.export_);
            auftrag.raeumeAuf();
            aus.ergebnis = Videoergebnis{ziel, Videoformat::video, dauer, groessen.vorher, groessen.nachher};
        }
    } catch (...) {
        aus.fehler = std::current_exception();
        if (!aus.bleibt)
            auftrag.raeumeAuf();
    }
    return aus;
}

} // namespace

std::shared_ptr<Aufgabe> Sitzung::schliesseVideoAb(const Bildschirmvideoauftrag& auftrag) {
    stoppeVideo = nullptr;
    brichVideoAb = nullptr;
    setzeAufnahmeLaeuft(true);
    poste(meldung::VideoEnde{});
    poste(meldung::Laeuft{Eintrag::neu(auftrag.aufnahme(), zustand::Laeuft{})});
    const QString stamm = t(QStringLiteral("Bildschirmaufnahme"));
    auto aufgabe = std::make_shared<Aufgabe>();
    Hintergrund::fuehreAus<Videoausgang>(
        this, false,
        [auftrag, stamm, schreibtisch = schreibtisch_, kern = videokern_] {
            return bereiteVideoAuf(auftrag, stamm, schreibtisch, kern);
        },
        [this, auftrag, aufgabe](Videoausgang aus) {
            if (aus.ergebnis) {
                poste(meldung::VideoFertig{*aus.ergebnis});
            } else {
                if (aus.bleibt)
                    Protokoll::verarbeitung().fehler(
                        (aus.verkleinern
                             ? QStringLiteral("Bildschirmvideo nicht verkleinert, bleibt unter %1: %2")
                             : QStringLiteral(
                                   "Bildschirmvideo nicht auf den Schreibtisch gelegt, bleibt unter %1: %2"))
                            .arg(pfadText(*aus.bleibt), beschreibung(aus.fehler)));
                Protokoll::verarbeitung().fehler(
                    QStringLiteral("Bildschirmvideo nicht gesichert: %1").arg(beschreibung(aus.fehler)));
                Hinweis hinweis = nichtGesichert();
                // The recording stays in its work folder: the user can fetch it from there.
                if (aus.bleibt)
                    hinweis.knopf = Hinweis::Knopf{QStringLiteral("Im Ordner zeigen"),
                                                   QUrl::fromLocalFile(pfadText(aus.bleibt->parent_path()))};
                poste(meldung::Hinweis{hinweis});
            }
            if (aktivesVideo_ && aktivesVideo_->ordner == auftrag.ordner)
                aktivesVideo_.reset();
            setzeAufnahmeLaeuft(!auftraege_.empty() || aktivesVideo_.has_value());
            aufgabe->erfuelle();
        });
    return aufgabe;
}

void Sitzung::beendeAufnahmen() {
    if (!aktivesVideo_)
        return;
    if (aktivesVideo_->export_)
        aktivesVideo_->export_->brichAb();
    aktivesVideo_->raeumeAuf();
    aktivesVideo_.reset();
}

} // namespace zorvik
