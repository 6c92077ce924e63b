// libvips brings glib, whose "signals" field names clash with Qt's keyword: it comes before any Qt header.
#include <vips/vips.h>

#include "Sitzung/Aufnahmeauftraege.hpp"

#include "Bild/Bilddaten.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/BildschirmfotoAuftrag.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <filesystem>
#include <system_error>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Beside a stopped recording from the moment its export begins.
constexpr const char* exportVermerk = "export.json";

Hinweis nichtGesichert() {
    return Hinweis{t(QStringLiteral("Aufnahme nicht gesichert")), QStringLiteral("AUFNAHME")};
}

QString uuidGross() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A fresh home may have no Desktop folder yet: it is made where the desktop names it, as file managers do.
void legeSchreibtischAn(const Pfad& schreibtisch) {
    fs::create_directories(schreibtisch);
}

// Whether new files can be made on the Desktop: it is a folder, made when missing, that may be written.
// Asked after a failure, to tell the user what stands in the way.
bool schreibtischBeschreibbar(const Pfad& schreibtisch) {
    std::error_code fehler;
    fs::create_directories(schreibtisch, fehler);
    return !fehler && fs::is_directory(schreibtisch, fehler) &&
           ::access(schreibtisch.c_str(), W_OK | X_OK) == 0;
}

QString kurzerPfad(const Pfad& pfad) {
    const QString text = pfadText(pfad);
    const QString heim = QDir::homePath();
    return text == heim || text.startsWith(heim + u'/') ? u'~' + text.mid(heim.size()) : text;
}

} // namespace

// Why, and where it is, with the way there; paths in the home folder begin with "~". A recording's own work
// folder is named by its UUID, which says nothing: the note names the folder that holds it.
Hinweis Sitzung::behaltenHinweis(const Pfad& schreibtisch, const Pfad& ort, const Pfad& ordner) {
    return Hinweis{t(QStringLiteral("Aufnahme behalten in %@"), {kurzerPfad(ort)}),
                   t(QStringLiteral("Schreibtisch nicht beschreibbar: %@"), {kurzerPfad(schreibtisch)}),
                   Hinweis::Knopf{QStringLiteral("Im Ordner zeigen"), QUrl::fromLocalFile(pfadText(ordner))}};
}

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
    // Where a still stays when the Desktop cannot take it, as a recording does.
    std::optional<Pfad> ablage;
    if (journal_)
        ablage = journal_->ort().parent_path() / "bildschirmfotos";
    Hintergrund::spaeter(this, [this, id, auftrag, bild, skala, ende, ablage] {
        if (!auftrag || !eintrag(id)) {
            ende();
            return;
        }
        struct Gesichert {
            Groessen groessen;
            std::optional<QByteArray> daten;
            std::exception_ptr fehler;
            // The still's place in the data folder when the Desktop could not be written.
            std::optional<Pfad> bleibt;
            std::exception_ptr grund;
        };
        Hintergrund::fuehreAus<Gesichert>(
            this, false,
            [auftrag = *auftrag, bild, skala, kern = kern_, ablage]() {
                Gesichert g;
                try {
                    if (auftrag.ziel == Aufnahmeziel::schreibtisch) {
                        const Pfad schreibtisch = auftrag.ausgabe.parent_path();
                        try {
                            legeSchreibtischAn(schreibtisch);
                            g.groessen = kern(bild, skala, auftrag.halbieren, auftrag.ausgabe);
                        } catch (...) {
                            if (!ablage || schreibtischBeschreibbar(schreibtisch))
                                throw;
                            g.grund = std::current_exception();
                            fs::create_directories(*ablage);
                            g.bleibt =
                                BildschirmfotoAuftrag::freierName(*ablage / auftrag.ausgabe.filename());
                            g.groessen = kern(bild, skala, auftrag.halbieren, *g.bleibt);
                        }
                    } else {
                        g.groessen = kern(bild, skala, auftrag.halbieren, auftrag.ausgabe);
                    }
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
                if (g.bleibt) {
                    Protokoll::verarbeitung().fehler(
                        QStringLiteral(
                            "Bildschirmfoto nicht auf den Schreibtisch gelegt, bleibt unter %1: %2")
                            .arg(pfadText(*g.bleibt), beschreibung(g.grund)));
                    hinweis = t(QStringLiteral("Schreibtisch nicht beschreibbar"));
                }
                const Pfad ergebnis = g.bleibt.value_or(auftrag.ausgabe);
                const zustand::Aufgenommen aufgenommen{g.groessen.vorher, g.groessen.nachher};
                setze(id, aufgenommen);
                aendereAlle([&](QList<Eintrag>& alle) {
                    for (auto& e : alle) {
                        if (e.id != id)
                            continue;
                        e.datei = ergebnis;
                        e.hinweis = hinweis;
                        e.ergebnis = auftrag.ziel == Aufnahmeziel::schreibtisch
                                         ? std::optional<Pfad>(ergebnis)
                                         : std::nullopt;
                        e.png = g.daten;
                        break;
                    }
                });
                verbuche(id, aufgenommen);
                if (g.bleibt)
                    poste(meldung::Hinweis{behaltenHinweis(
                        auftrag.ausgabe.parent_path(), g.bleibt->parent_path(), g.bleibt->parent_path())});
                else if (const auto e = eintrag(id))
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
    Bildschirmvideoauftrag auftrag = videoVorgabe();
    auftrag.ordner = basis / "bildschirmvideos" / uuidGross().toStdString();
    // Known before it exists, so that the look for recordings a crash left never takes it for one.
    eigeneVideoordner_.insert(auftrag.ordner);
    fs::create_directories(auftrag.ordner);
    auftrag.export_ = std::make_shared<Exportsperre>(basis / "bildschirmvideo-teilkopien");
    aktivesVideo_ = auftrag;
    return auftrag;
}

Bildschirmvideoauftrag Sitzung::videoVorgabe() const {
    Bildschirmvideoauftrag auftrag;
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
    return auftrag;
}

void Sitzung::zeigeVideoLauf(std::function<void()> stoppe) {
    // The click shows its effect at once: the clock and Stop give way to the film being finished while
    // the recorder still closes it.
    stoppeVideo = [this, stoppe = std::move(stoppe)] {
        stoppe();
        if (!aktivesVideo_)
            return;
        poste(meldung::VideoEnde{});
        poste(meldung::Laeuft{Eintrag::neu(aktivesVideo_->aufnahme(), zustand::Laeuft{})});
    };
    setzeAufnahmeLaeuft(true);
    poste(meldung::VideoLaeuft{Aufnahmeuhr()});
}

void Sitzung::zaehleVideo(const Aufnahmeuhr& uhr) {
    if (aktivesVideo_)
        poste(meldung::VideoLaeuft{uhr});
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
    // Placing it failed since the Desktop cannot be written.
    bool schreibtischZu = false;
};

// Places a finished recording on the Desktop, made when missing; a failure tells whether the Desktop
// itself refused.
Pfad legeAufDenSchreibtisch(const Pfad& datei, const Pfad& schreibtisch, const QString& stamm,
                            const Bildschirmvideoauftrag& auftrag, Videoausgang& aus) {
    try {
        legeSchreibtischAn(schreibtisch);
        return Bildschirmvideo::legeAb(datei, schreibtisch, stamm, auftrag.export_);
    } catch (...) {
        aus.schreibtischZu = !schreibtischBeschreibbar(schreibtisch);
        throw;
    }
}

// The job's export settings beside the recording, so that the next start can finish an export that a
// crash cut off as this one would have. Written whole or not at all.
void vermerkeExport(const Bildschirmvideoauftrag& auftrag) {
    QJsonObject o;
    o.insert("format", rohwert(auftrag.format));
    o.insert("voreinstellung", rohwert(auftrag.voreinstellung));
    o.insert("qualitaet", rohwert(auftrag.qualitaet));
    o.insert("zielBytes", static_cast<qint64>(auftrag.zielBytes));
    const QByteArray text = QJsonDocument(o).toJson(QJsonDocument::Compact);
    const Pfad ziel = auftrag.ordner / exportVermerk;
    const Pfad neu = auftrag.ordner / "export.json.neu";
    const int fd = ::open(neu.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        wirfPosix(errno, neu.native());
    try {
        schreibeAlles(fd, std::string_view(text.constData(), std::size_t(text.size())), neu);
        if (::fsync(fd) != 0)
            wirfPosix(errno, neu.native());
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    fs::rename(neu, ziel);
}

// The settings noted for the export, over those of today where the note is readable.
void liesExport(Bildschirmvideoauftrag& auftrag) {
    QFile datei(pfadText(auftrag.ordner / exportVermerk));
    if (!datei.open(QIODevice::ReadOnly))
        return;
    const QJsonObject o = QJsonDocument::fromJson(datei.read(4096)).object();
    if (const auto f = ausRohwert<Videoformat>(o.value("format").toString()))
        auftrag.format = *f;
    if (const auto v = videoVoreinstellung(o.value("voreinstellung").toString()))
        auftrag.voreinstellung = *v;
    if (const auto q = videoQualitaet(o.value("qualitaet").toString()))
        auftrag.qualitaet = *q;
    if (const auto z = o.value("zielBytes").toInteger(); z > 0)
        auftrag.zielBytes = z;
}

Videoausgang bereiteVideoAuf(const Bildschirmvideoauftrag& auftrag, const QString& stamm,
                             const Pfad& schreibtisch, const Sitzung::Videokern& kern) {
    Videoausgang aus;
    const Pfad quelle = auftrag.aufnahme();
    try {
        Bildschirmvideo::fuegeZusammen(quelle);
    } catch (...) {
        aus.fehler = std::current_exception();
        aus.bleibt = quelle;
        return aus;
    }
    const double dauer = Bildschirmvideo::dauer(quelle);
    try {
        vermerkeExport(auftrag);
    } catch (const std::exception& e) {
        Protokoll::aufnahme().fehler(QStringLiteral("Export der Aufnahme nicht vermerkt: %1").arg(e.what()));
    }
    haltepunkt::hier("aufnahme-vermerkt");
    try {
        if (auftrag.format == Videoformat::gif) {
            const Pfad gif = auftrag.ordner / "Aufnahme.gif";
            // Under its own name only once whole; then the recording it came from has done its part.
            const Pfad teil = auftrag.ordner / "Aufnahme.teil.gif";
            Bildschirmvideo::schreibeGIF(quelle, teil);
            synchronisiereDatei(teil);
            fs::rename(teil, gif);
            haltepunkt::hier("aufnahme-gif");
            aus.bleibt = gif;
            fs::remove(quelle);
            synchronisiereOrdner(auftrag.ordner);
            const std::int64_t groesse = zorvik::groesse(gif);
            const Pfad ziel = legeAufDenSchreibtisch(gif, schreibtisch, stamm, auftrag, aus);
            haltepunkt::hier("aufnahme-abgelegt");
            auftrag.raeumeAuf();
            aus.ergebnis = Videoergebnis{ziel, Videoformat::gif, dauer, groesse, groesse};
        } else {
            // A recording whose shrinking fails is kept like one that cannot be placed: it is the user's.
            aus.bleibt = quelle;
            aus.verkleinern = true;
            const auto groessen =
                kern(Sitzung::Videokernauftrag{auftrag.ordner, rohwert(auftrag.voreinstellung),
                                               rohwert(auftrag.qualitaet), auftrag.zielBytes});
            haltepunkt::hier("aufnahme-verkleinert");
            aus.verkleinern = false;
            const Pfad ziel = legeAufDenSchreibtisch(quelle, schreibtisch, stamm, auftrag, aus);
            haltepunkt::hier("aufnahme-abgelegt");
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

// One work folder an earlier process left: the export it began, or the one the stopped recording was
// waiting for, is done now; a recording that cannot be exported goes to the Desktop unchanged; a folder
// without a whole recording goes. None when there was nothing to save.
std::optional<Videoausgang> holeNach(Bildschirmvideoauftrag auftrag, const QString& stamm,
                                     const Pfad& schreibtisch, const Sitzung::Videokern& kern) {
    liesExport(auftrag);
    std::error_code egal;
    // A shrink cut off in the middle of its swap is settled first: the recording is whole again after it.
    if (fs::exists(auftrag.ordner / "journal.json", egal)) {
        try {
            Journal journal(auftrag.ordner / "journal.json", 1000, Journal::prozessName());
            const OrdnerPapierkorb korb(auftrag.ordner / "korb");
            schliesseAlleAb(journal, korb);
        } catch (const std::exception& e) {
            Protokoll::aufnahme().fehler(QStringLiteral("Aufnahme unter %1 nicht bereinigt: %2")
                                             .arg(pfadText(auftrag.ordner), e.what()));
        }
    }
    const Pfad quelle = auftrag.aufnahme();
    const Pfad gif = auftrag.ordner / "Aufnahme.gif";
    const bool mitQuelle = fs::exists(quelle, egal);
    if (fs::exists(gif, egal) && !mitQuelle) {
        // Renamed to this name only when whole, after which the source went.
        Videoausgang aus;
        aus.bleibt = gif;
        try {
            const std::int64_t groesse = zorvik::groesse(gif);
            const double dauer = Bildschirmvideo::dauer(gif);
            const Pfad ziel = legeAufDenSchreibtisch(gif, schreibtisch, stamm, auftrag, aus);
            auftrag.raeumeAuf();
            aus.ergebnis = Videoergebnis{ziel, Videoformat::gif, dauer, groesse, groesse};
        } catch (...) {
            aus.fehler = std::current_exception();
        }
        return aus;
    }
    if (mitQuelle) {
        // Recorded in fragments: what a crash left of it becomes a whole film first.
        std::exception_ptr fehler;
        try {
            Bildschirmvideo::fuegeZusammen(quelle);
        } catch (const ZorvikFehler& e) {
            // Nothing in it can be played: as with a recording cut off before its end was written.
            if (e.ist<ZorvikFehler::Metadaten>()) {
                auftrag.raeumeAuf();
                return std::nullopt;
            }
            fehler = std::current_exception();
        } catch (...) {
            fehler = std::current_exception();
        }
        if (fehler)
            return Videoausgang{{}, fehler, quelle, false, false};
    }
    if (!mitQuelle || Bildschirmvideo::dauer(quelle) <= 0) {
        // Empty, or a recording cut off before its end was written: nothing in it can be played.
        auftrag.raeumeAuf();
        return std::nullopt;
    }
    fs::remove(gif, egal);
    fs::remove(auftrag.ordner / "Aufnahme.teil.gif", egal);
    fs::remove(auftrag.ordner / "Aufnahme.ganz.mp4", egal);
    Videoausgang aus = bereiteVideoAuf(auftrag, stamm, schreibtisch, kern);
    if (aus.ergebnis || !fs::exists(quelle, egal))
        return aus;
    Protokoll::aufnahme().fehler(
        QStringLiteral(
            "Nachgeholter Export gescheitert, die Aufnahme geht unverändert auf den Schreibtisch: %1")
            .arg(beschreibung(aus.fehler)));
    try {
        const std::int64_t groesse = zorvik::groesse(quelle);
        const double dauer = Bildschirmvideo::dauer(quelle);
        const Pfad ziel = legeAufDenSchreibtisch(quelle, schreibtisch, stamm, auftrag, aus);
        auftrag.raeumeAuf();
        return Videoausgang{
            Videoergebnis{ziel, Videoformat::video, dauer, groesse, groesse}, {}, {}, false, false};
    } catch (...) {
        aus.fehler = std::current_exception();
        aus.bleibt = quelle;
        aus.verkleinern = false;
    }
    return aus;
}

// The note of a recording that did not reach the Desktop. One that stays in its work folder leads there;
// when the Desktop refused it, the note says that it is kept, and where.
Hinweis videoHinweis(const Videoausgang& aus, const Pfad& schreibtisch) {
    if (aus.bleibt && aus.schreibtischZu)
        return Sitzung::behaltenHinweis(schreibtisch, aus.bleibt->parent_path().parent_path(),
                                        aus.bleibt->parent_path());
    Hinweis hinweis = nichtGesichert();
    if (aus.bleibt)
        hinweis.knopf = Hinweis::Knopf{QStringLiteral("Im Ordner zeigen"),
                                       QUrl::fromLocalFile(pfadText(aus.bleibt->parent_path()))};
    return hinweis;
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
                poste(meldung::Hinweis{videoHinweis(aus, schreibtisch_)});
            }
            if (aktivesVideo_ && aktivesVideo_->ordner == auftrag.ordner)
                aktivesVideo_.reset();
            setzeAufnahmeLaeuft(!auftraege_.empty() || aktivesVideo_.has_value());
            aufgabe->erfuelle();
        });
    return aufgabe;
}

void Sitzung::holeAufnahmenNach() {
    nachgeholt_ = std::make_shared<Aufgabe>();
    if (!journal_) {
        nachgeholt_->erfuelle();
        return;
    }
    const Pfad basis = journal_->ort().parent_path();
    const auto aufgabe = nachgeholt_;
    Hintergrund::fuehreAus<std::vector<Pfad>>(
        this, true,
        [basis] {
            std::vector<Pfad> ordner;
            std::error_code fehler;
            for (fs::directory_iterator it(basis / "bildschirmvideos", fehler), ende; !fehler && it != ende;
                 it.increment(fehler))
                if (it->is_directory(fehler) && !it->is_symlink(fehler))
                    ordner.push_back(it->path());
            return ordner;
        },
        [this, basis, aufgabe](std::vector<Pfad> ordner) {
            std::erase_if(ordner, [&](const Pfad& o) { return eigeneVideoordner_.contains(o); });
            if (ordner.empty()) {
                aufgabe->erfuelle();
                return;
            }
            const Bildschirmvideoauftrag vorgabe = videoVorgabe();
            const QString stamm = t(QStringLiteral("Bildschirmaufnahme"));
            Hintergrund::fuehreAus<std::vector<Videoausgang>>(
                this, true,
                [ordner, vorgabe, stamm, basis, schreibtisch = schreibtisch_, kern = videokern_] {
                    std::vector<Videoausgang> alle;
                    for (const Pfad& o : ordner) {
                        Bildschirmvideoauftrag auftrag = vorgabe;
                        auftrag.ordner = o;
                        auftrag.export_ =
                            std::make_shared<Exportsperre>(basis / "bildschirmvideo-teilkopien");
                        if (auto aus = holeNach(std::move(auftrag), stamm, schreibtisch, kern))
                            alle.push_back(std::move(*aus));
                    }
                    return alle;
                },
                [this, aufgabe](std::vector<Videoausgang> alle) {
                    for (const Videoausgang& aus : alle) {
                        if (aus.ergebnis) {
                            poste(meldung::VideoFertig{*aus.ergebnis});
                            continue;
                        }
                        Protokoll::verarbeitung().fehler(
                            QStringLiteral("Bildschirmvideo nicht gesichert, bleibt unter %1: %2")
                                .arg(aus.bleibt ? pfadText(*aus.bleibt) : QString(),
                                     beschreibung(aus.fehler)));
                        poste(meldung::Hinweis{videoHinweis(aus, schreibtisch_)});
                    }
                    aufgabe->erfuelle();
                });
        });
}

// The recording stays in its work folder, whether it still runs (the capture keeps it, see `brichVideoAb`)
// or its export does: the next start finishes it. Only the placing on the Desktop is refused from now on,
// so that no copy is left half made and no film lands there twice.
void Sitzung::beendeAufnahmen() {
    if (!aktivesVideo_)
        return;
    if (aktivesVideo_->export_)
        aktivesVideo_->export_->brichAb();
    aktivesVideo_.reset();
}

} // namespace zorvik
