/*
 * Keeps a Waechter on the chosen folder while automatic mode is on, and passes the files it
 * reports to the session, or to a question when there are too many at once. aktualisiere compares
 * settings with the running state and queues a restart; restarts are chained, and a raised
 * generation_ turns the outdated ones into empty steps. starteNeu takes the old watcher down,
 * resolves the folder in the background, checks the settings again and only then builds the new
 * one. Its reports carry an identifier and are dropped once another watcher, or none, is current.
 */
#include "Sitzung/Automatik.hpp"

#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Bildschirmfotoordner.hpp"
#include "Sitzung/Sitzung.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>

#include <filesystem>

namespace zorvik {

namespace {
// Off unless asked for (QT_LOGGING_RULES="zorvik.automatik.debug=true").
Q_LOGGING_CATEGORY(automatikProtokoll, "zorvik.automatik", QtInfoMsg)

const QString schluesselAutomatik = QStringLiteral("automatik");
const QString schluesselOrdner = QStringLiteral("automatikOrdner");
const QString schluesselVideos = QStringLiteral("videosAutomatisch");
const QString schluesselHoechstens = QStringLiteral("hoechstens");

// Works on the text of the path alone, without reading the disk or following links. "/a/Bilder/"
// has no file name after normalizing and becomes "/a/Bilder", so both spellings compare equal; the
// root "/" stays as it is.
Pfad standardisiert(const Pfad& pfad) {
    Pfad p = pfad.lexically_normal();
    if (p.has_relative_path() && !p.has_filename())
        p = p.parent_path();
    return p;
}

bool istSchreibtisch(const Pfad& ordner) {
    return standardisiert(ordner) == standardisiert(Automatik::schreibtisch());
}

QString nameVon(const Pfad& ordner) {
    // Standardized first, because a path ending in a slash has an empty file name.
    return QString::fromStdString(standardisiert(ordner).filename().native());
}
} // namespace

void Automatik::Spaeter::operator()(Waechter* w) const {
    // The watcher may be the sender of the report that led here.
    w->deleteLater();
}

// Starts no watcher; that takes a call to aktualisiere. Empty `starte` and `aufloesen` are
// replaced by the real ones. The session is held by reference and must outlive this object, while
// the hook placed in it holds a QPointer and does nothing once this object is gone.
Automatik::Automatik(Sitzung& sitzung, std::shared_ptr<Einstellungen> einstellungen, bool wartet_,
                     Starte starte, Aufloesen aufloesen, Waechter::Zeiten zeiten, QObject* eltern)
    : QObject(eltern), wartet(wartet_), sitzung_(sitzung), einstellungen_(std::move(einstellungen)),
      starte_(std::move(starte)), aufloesen_(std::move(aufloesen)), zeiten_(zeiten) {
    if (!starte_)
        starte_ = [](Waechter& w) { return w.starte(); };
    if (!aufloesen_)
        aufloesen_ = &echterPfad;
    QPointer<Automatik> selbst(this);
    // A file an undo put back must not come back as a new file.
    sitzung_.nachRueckgaengig = [selbst](const Pfad& datei) {
        if (selbst && selbst->waechter_)
            selbst->waechter_->uebergehe(datei);
    };
}

// Stops the watcher explicitly, because its deleter only schedules the deletion.
Automatik::~Automatik() {
    lasseLos();
}

// A setting that was never stored counts as on, but `wartet` overrides it either way.
bool Automatik::aktiv() const {
    return einstellungen_->wahrheit(schluesselAutomatik).value_or(true) && !wartet;
}

// With a watcher running and the mode on, only a changed folder asks for a restart. Otherwise
// there is work if a watcher has to stop or one has to start. gewaehlt_ is the folder as set, not
// the resolved one, so the comparison does not trip over links.
bool Automatik::noetig() const {
    if (waechter_ && aktiv())
        return !gewaehlt_ || *gewaehlt_ != ordner(*einstellungen_);
    return waechter_ || aktiv();
}

// Returns null when there is nothing to do, yet the generation has risen even then, so a restart
// still pending gives up. After two quick calls with generations 5 and 6, the first task sees 6,
// finishes empty and lets the second do the work.
std::shared_ptr<Aufgabe> Automatik::aktualisiere() {
    const std::uint64_t g = ++generation_; // outdates every earlier restart task
    if (!noetig())
        return nullptr;
    std::shared_ptr<Aufgabe> vorher = aktualisierung_;
    const QUuid kennung = QUuid::createUuid();
    auto aufgabe = std::make_shared<Aufgabe>();
    aktualisierung_ = aufgabe;
    QPointer<Automatik> selbst(this);
    Hintergrund::spaeter(this, [selbst, vorher, aufgabe, g, kennung] {
        const auto lauf = [selbst, aufgabe, g, kennung] {
            if (selbst)
                selbst->starteNeu(g, kennung, aufgabe);
        };
        // Waiting for the earlier task keeps two restarts from overlapping, with one tearing down
        // what the other is building.
        if (vorher)
            vorher->dann(lauf);
        else
            lauf();
    });
    return aufgabe;
}

// Clearing the identifier cuts off reports that the old watcher still has under way, as it is
// deleted only later.
void Automatik::lasseLos() {
    if (waechter_)
        waechter_->stoppe();
    waechter_.reset();
    waechterKennung_.reset();
    gewaehlt_.reset();
}

// Each return path has to fulfil `aufgabe`, because the next restart waits for it and would
// otherwise never run.
void Automatik::starteNeu(std::uint64_t g, const QUuid& kennung, const std::shared_ptr<Aufgabe>& aufgabe) {
    if (generation_ != g || !noetig()) {
        aufgabe->erfuelle();
        return;
    }
    const bool an = aktiv();
    const Pfad o = ordner(*einstellungen_);
    lasseLos();
    // The notices belong to the old watcher and are cleared even when the mode is being switched
    // off.
    sitzung_.setzeAutomatikOrdnerFehlt(false);
    sitzung_.setzeAutomatikFehler(std::nullopt);
    sitzung_.setzeAutomatikLesefehler(std::nullopt);
    sitzung_.gelesenerOrdner.reset();
    if (!an) {
        aufgabe->erfuelle();
        return;
    }
    const Aufloesen aufloesen = aufloesen_;
    Hintergrund::fuehreAus<Pfad>(
        this, false, [aufloesen, o] { return aufloesen(o); },
        [this, g, kennung, o, aufgabe](Pfad r) {
            // Settings changed meanwhile: the restart that change triggered does the work.
            if (generation_ != g || !aktiv() || ordner(*einstellungen_) != o) {
                aufgabe->erfuelle();
                return;
            }
            // Set before the watcher starts, so that reports it makes while starting already
            // count. A failed start takes it back.
            waechterKennung_ = kennung;
            QPointer<Automatik> selbst(this);
            // A report counts only while its watcher is the current one.
            const auto gilt = [selbst, kennung]() -> Automatik* {
                return selbst && selbst->waechterKennung_ == kennung ? selbst.data() : nullptr;
            };
            Waechter::Aufbau aufbau;
            aufbau.ordner = std::move(r);
            aufbau.zeiten = zeiten_;
            // Read from the settings at each call, so switching videos on or off takes effect
            // without a restart, which noetig would not ask for.
            aufbau.videos = [e = einstellungen_] { return e->wahrheit(schluesselVideos).value_or(false); };
            aufbau.ordnerStatus = [gilt](bool da) {
                if (Automatik* a = gilt())
                    a->sitzung_.setzeAutomatikOrdnerFehlt(!da);
            };
            aufbau.gelesen = [gilt](const Pfad& ordner) {
                if (Automatik* a = gilt()) {
                    a->sitzung_.gelesenerOrdner = ordner;
                    qCDebug(automatikProtokoll).noquote() << "Ordner gelesen:" << pfadText(ordner);
                }
            };
            aufbau.lesefehler = [gilt](const std::optional<QString>& text) {
                if (Automatik* a = gilt())
                    a->sitzung_.setzeAutomatikLesefehler(text);
            };
            aufbau.melde = [gilt](const QList<Pfad>& dateien) {
                if (Automatik* a = gilt())
                    a->uebergib(dateien);
            };
            std::unique_ptr<Waechter, Spaeter> waechter(new Waechter(std::move(aufbau)));
            if (starte_(*waechter)) {
                // Kept only after a successful start, together with the folder as set. waechter_
                // therefore stands for a running watcher, as noetig assumes.
                waechter_ = std::move(waechter);
                gewaehlt_ = o;
            } else {
                waechterKennung_.reset();
                sitzung_.setzeAutomatikFehler(QString::fromUtf8("Überwachung liess sich nicht starten"));
            }
            aufgabe->erfuelle();
        });
}

void Automatik::uebergib(const QList<Pfad>& dateien) {
    // gewaehlt_ is still empty while the watcher starts, so a report arriving then uses the folder
    // from the settings.
    uebergib(dateien, sitzung_, gewaehlt_.value_or(ordner(*einstellungen_)), *einstellungen_);
}

void Automatik::uebergib(const QList<Pfad>& dateien, Sitzung& sitzung, const Pfad& ordner,
                         const Einstellungen& einstellungen) {
    // While a question is open, new files join it, without duplicates and whatever their number.
    // Its stated place stays that of the first batch.
    if (const auto& offen = sitzung.rueckfrage()) {
        Rueckfrage frage = *offen;
        for (const Pfad& datei : dateien)
            if (!frage.dateien.contains(datei))
                frage.dateien.append(datei);
        sitzung.setzeRueckfrage(frage);
        return;
    }
    const auto grenze = einstellungen.zahl(schluesselHoechstens, 1, 100).value_or(50);
    // The limit itself still passes: with 50, a report of 50 files goes straight to the session
    // and one of 51 asks first.
    if (dateien.size() > grenze)
        sitzung.setzeRueckfrage(Rueckfrage{dateien, ort(ordner)});
    else
        sitzung.lege(dateien, true);
}

void Automatik::beantworte(Sitzung& sitzung, bool verkleinern) {
    // A copy, as the question is cleared below. On a no, the files are merely dropped from it.
    const auto frage = sitzung.rueckfrage();
    if (!frage)
        return;
    if (verkleinern)
        sitzung.lege(frage->dateien, true);
    sitzung.setzeRueckfrage(std::nullopt);
}

std::optional<bool> Automatik::antwortAufTaste(int taste) {
    if (taste == Qt::Key_Return || taste == Qt::Key_Enter)
        return true;
    if (taste == Qt::Key_Escape)
        return false;
    // Another key is no answer, and the question stays open.
    return std::nullopt;
}

Pfad Automatik::ordner(const Einstellungen& einstellungen) {
    const auto text = einstellungen.text(schluesselOrdner);
    if (text && !text->isEmpty())
        return Pfad(text->toStdString());
    return standardordner();
}

Pfad Automatik::standardordner() {
    // A tool's folder that is not there (no ~/Pictures on this system) would be watched for nothing; only a
    // desktop whose keys save there makes it with the first screenshot.
    const Bildschirmfotoablage ablage = bildschirmfotoablage();
    // With an error code is_directory does not throw, and a folder that cannot be checked counts
    // as missing.
    std::error_code fehler;
    return ablage.tasteSpeichert || std::filesystem::is_directory(ablage.ordner, fehler) ? ablage.ordner
                                                                                         : schreibtisch();
}

bool Automatik::tastenSpeichernIn(const Pfad& ordner) {
    const Bildschirmfotoablage ablage = bildschirmfotoablage();
    return ablage.tasteSpeichert && standardisiert(ordner) == standardisiert(ablage.ordner);
}

Pfad Automatik::schreibtisch() {
    return Pfad(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString());
}

// Falls back to the home directory when the folder does not exist, so the caller gets a place to
// start from.
QString Automatik::startordner(const Einstellungen& einstellungen) {
    const QString o = pfadText(ordner(einstellungen));
    return QFileInfo(o).isDir() ? o : QDir::homePath();
}

QString Automatik::name(const Pfad& ordner) {
    return istSchreibtisch(ordner) ? t(QStringLiteral("Schreibtisch")) : nameVon(ordner);
}

// A missing value counts as on, as in aktiv, so the first switch stores false.
void Automatik::schalte(Einstellungen& einstellungen) {
    const auto an = einstellungen.wahrheit(schluesselAutomatik);
    einstellungen.setze(schluesselAutomatik, an ? !*an : false);
}

// Gives the place as a phrase to put inside a sentence, while bezeichnung names the folder on its
// own.
QString Automatik::ort(const Pfad& ordner) {
    if (istSchreibtisch(ordner))
        return t(QStringLiteral("auf dem Schreibtisch"));
    return t(QStringLiteral("im Ordner \"%@\""), {nameVon(ordner)});
}

QString Automatik::bezeichnung(const Pfad& ordner) {
    if (istSchreibtisch(ordner))
        return t(QStringLiteral("Schreibtisch"));
    return t(QStringLiteral("Ordner \"%@\""), {nameVon(ordner)});
}

} // namespace zorvik
