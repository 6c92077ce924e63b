/*
 * Turns the screenshot settings into a job and, once a file has a result, carries out the move and
 * the clipboard copy. The job from aus has no datum yet; whoever sets it up fills that in.
 * nachbearbeite moves first and copies second, so the clipboard entry names the file where it
 * finally lies. A failed move or an unreadable file is logged and noted in ausgang.hinweis, and
 * the shrunk result stays valid.
 */
#include "Sitzung/BildschirmfotoAuftrag.hpp"

#include "Tausch/Dateien.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Tausch/Tausch.hpp"

#include <QFile>
#include <QMimeDatabase>
#include <QStandardPaths>

#include <sys/stat.h>

namespace zorvik {

namespace {
// Any failure of stat counts as free, so this only helps to pick a name; what protects an existing
// file is the move that refuses to replace.
bool belegt(const Pfad& pfad) {
    struct stat st {};
    return ::stat(pfad.c_str(), &st) == 0;
}

QString beschreibung(const std::exception& fehler) {
    if (const auto* z = dynamic_cast<const ZorvikFehler*>(&fehler))
        return z->text();
    return QString::fromLocal8Bit(fehler.what());
}
} // namespace

BildschirmfotoAuftrag BildschirmfotoAuftrag::aus(const Einstellungen& e) {
    BildschirmfotoAuftrag auftrag;
    auftrag.halbieren = e.wahrheit(QStringLiteral("bildschirmfotosHalbieren")).value_or(true);
    auftrag.kopieren = e.wahrheit(QStringLiteral("bildschirmfotosKopieren")).value_or(false);
    // The empty optional is itself the "do not move" state that nachbearbeite tests, so the target
    // is worked out only when moving is on.
    if (e.wahrheit(QStringLiteral("bildschirmfotosVerschieben")).value_or(false))
        auftrag.verschieben = ziel(e);
    return auftrag;
}

Pfad BildschirmfotoAuftrag::ziel(const Einstellungen& e) {
    // An empty stored path counts as not set and leads to the default folder.
    if (const auto gespeichert = e.text(QStringLiteral("bildschirmfotosZiel"));
        gespeichert && !gespeichert->isEmpty())
        return Pfad(gespeichert->toStdString());
    const QString bilder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return Pfad(bilder.toStdString()) / t(QStringLiteral("Bildschirmfotos")).toStdString();
}

QString BildschirmfotoAuftrag::monat(const QDate& datum) {
    // 7 March 2025 gives "2025-03"; the padding makes the folders sort by time. An invalid date
    // gives "0000-00".
    return QString::asprintf("%04d-%02d", datum.isValid() ? datum.year() : 0,
                             datum.isValid() ? datum.month() : 0);
}

Pfad BildschirmfotoAuftrag::freierName(const Pfad& pfad) {
    if (!belegt(pfad))
        return pfad;
    // The number goes before the last extension: with "a.png" and "a 2.png" taken, the result is
    // "a 3.png".
    const std::string stamm = pfad.stem().string();
    const std::string endung = pfad.extension().string();
    for (long n = 2;; ++n) {
        const Pfad kandidat = pfad.parent_path() / (stamm + ' ' + std::to_string(n) + endung);
        if (!belegt(kandidat))
            return kandidat;
    }
}

void BildschirmfotoAuftrag::nachbearbeite(Sitzung::Ausgang& ausgang, const QUuid& id,
                                          Journal& journal) const {
    if (!ausgang.ergebnis)
        return;
    Pfad datei = *ausgang.ergebnis;
    QStringList notizen;
    const auto& protokoll = Protokoll::verarbeitung();

    if (verschieben) {
        try {
            // A datum of 2025-01-31 leads to the subfolder "2025-01" even when the work runs on 1
            // February; today's date serves only when none was set.
            const Pfad ordner =
                *verschieben / monat(datum.isValid() ? datum : QDate::currentDate()).toStdString();
            std::filesystem::create_directories(ordner);
            const Pfad ziel = freierName(ordner / datei.filename());
            journal.besitze(id, [&] {
                // The target is recorded before the file moves, so that after a crash between the
                // two the entry still tells where the file may be.
                journal.aendere(id, [&](Tausch& t) { t.verschiebenNach = ziel; });
                try {
                    // Never replaces: a file that took the name meanwhile makes the move fail instead.
                    verschiebe(datei, ziel);
                } catch (...) {
                    // The file did not move, so the recorded target is withdrawn. An error while
                    // doing so is swallowed to let the move's own error reach the outer handler.
                    try {
                        journal.aendere(id, [](Tausch& t) { t.verschiebenNach.reset(); });
                    } catch (...) {
                    }
                    throw;
                }
                // The file already lies at the target here. An error that escaped would be
                // reported as a failed move and leave ausgang.ergebnis on the old path, so it is
                // only logged.
                try {
                    journal.aendere(id, [&](Tausch& t) {
                        t.ergebnis = ziel;
                        t.verschiebenNach.reset();
                    });
                } catch (const std::exception& fehler) {
                    protokoll.fehler(QStringLiteral("Journal nach dem Verschieben nicht nachgeführt: %1")
                                         .arg(beschreibung(fehler)));
                }
            });
            // Reached only after a successful move; the copy below reads from the new place.
            datei = ziel;
            ausgang.ergebnis = ziel;
        } catch (const std::exception& fehler) {
            protokoll.fehler(QStringLiteral("Verschieben fehlgeschlagen für %1: %2")
                                 .arg(pfadText(datei), beschreibung(fehler)));
            notizen << QStringLiteral("Verschieben gescheitert");
        }
    }

    if (kopieren) {
        // Judges by the name alone, without reading the file; an unknown extension yields the
        // default type and is replaced by image/png.
        const QMimeType art = QMimeDatabase().mimeTypeForFile(pfadText(datei), QMimeDatabase::MatchExtension);
        const QString typ = art.isValid() && !art.isDefault() ? art.name() : QStringLiteral("image/png");
        QFile datenDatei(pfadText(datei));
        if (datenDatei.open(QIODevice::ReadOnly)) {
            // Only collects path, bytes and type in ausgang; the clipboard itself is not touched
            // on this thread.
            ausgang.zwischenablage = Sitzung::Zwischenablage{datei, datenDatei.readAll(), typ};
        } else {
            protokoll.fehler(QStringLiteral("Zwischenablage fehlgeschlagen für %1: %2")
                                 .arg(pfadText(datei), datenDatei.errorString()));
            notizen << QStringLiteral("Zwischenablage gescheitert");
        }
    }

    // With both steps failed the two notes are joined by a middle dot; with none, hinweis keeps
    // what it held.
    if (!notizen.isEmpty())
        ausgang.hinweis = notizen.join(QStringLiteral(" \u00b7 "));
}

} // namespace zorvik
