// The work on one queued file: the entry goes running, the file is checked and shrunk off the main thread,
// and the outcome comes back as the entry's state, result, note, booking and event. Also the reasons shown
// for outcomes and errors, video progress and pause, and the user's actions on single entries.

#include "Bild/Bildschirmfoto.hpp"
#include "Tausch/Dateien.hpp"
#include "Bildweg/Ersetze.hpp"
#include "Bildweg/Formate.hpp"
#include "Kit/Vorschau.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/BildschirmfotoAuftrag.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Tausch/Tausch.hpp"
#include "Video/Dynamik.hpp"
#include "Video/Verkleinerung.hpp"
#include "Video/Videosteuerung.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <limits>
#include <system_error>

namespace zorvik {

namespace {

// Takes one queued file through three legs: fuehreAus marks the entry running and copies the
// inputs into a Werte on the main thread, arbeiteAn turns that copy into an Ausgang in the
// background, and schliesseAb books the Ausgang back on the main thread. A swap may begin only
// once the file is recorded on disk as open, so the id enters inArbeit_ and is saved before the
// job is handed over. A film also has a Videosteuerung, shared between the worker and videos_,
// through which pause, cancel and shutdown reach the running encode. Progress and pause reports
// travel the other way as queued calls, and may arrive after the entry has moved on.
Q_LOGGING_CATEGORY(ausgangProtokoll, "zorvik.sitzung", QtInfoMsg)

const QString trenner = QStringLiteral(" \u00b7 ");

// Whether a shrunk film still carries HDR: one whose Dolby Vision layer lay over an SDR picture is SDR.
bool bleibtHdr(const Pfad& film) {
    // A failed probe counts as no HDR. It runs after the swap, where an exception would reach
    // arbeiteAn's last handler and show a finished file as an error; this way only the note is
    // lost.
    try {
        const auto format = Video::videoformat(film);
        return format && Video::dynamik(*format);
    } catch (...) {
        return false;
    }
}

// Everything the off-thread work needs, copied on the main thread when the file's turn comes.
struct Werte {
    QUuid id;
    Pfad datei;
    // The defaults here and below are what a session without settings works with.
    bool positionEntfernen = true;
    std::optional<int> laengsteKante;
    bool heicZuJPG = false;
    BildschirmfotoAuftrag bildschirmfoto;
    // Set for films only. Its presence alone sends arbeiteAn down the video path.
    std::optional<Sitzung::VideoAuftrag> auftrag;
    // The same object that videos_ holds, so the main thread can pause or cancel while the worker
    // runs. Null for images, hence the tests before each use.
    std::shared_ptr<Videosteuerung> steuerung;
    std::shared_ptr<const Papierkorb> papierkorb;
    std::shared_ptr<Journal> journal;
    Sitzung::Ersetze ersetze;
    Sitzung::ErsetzeVideo ersetzeVideo;
};

Sitzung::Ausgang mitZustand(Zustand zustand) {
    Sitzung::Ausgang ausgang;
    ausgang.zustand = std::move(zustand);
    return ausgang;
}

Sitzung::Ausgang verworfen() {
    Sitzung::Ausgang ausgang;
    // Carries no state to show: schliesseAb takes the entry off the list instead of setting one.
    ausgang.verworfen = true;
    return ausgang;
}

// The note of a file left as it was that still states where it was taken.
constexpr const char* ortBleibt = "Ort bleibt in der Datei";

// The reason a left-alone state shows.
std::optional<QString> belassenGrund(const Zustand& z) {
    if (const auto* s = std::get_if<zustand::SchonKomprimiert>(&z))
        return s->grund;
    if (const auto* u = std::get_if<zustand::Uebersprungen>(&z))
        return u->grund;
    // Other states hold no reason of this kind, so the caller's note stays empty.
    return std::nullopt;
}

// The two outcomes whose original went to the Trash. For them arbeiteAn keeps the original's stamp
// and schliesseAb leaves the journal's protection in place.
bool rueckgaengigBar(const Zustand& z) {
    return std::holds_alternative<zustand::Verkleinert>(z) || std::holds_alternative<zustand::OrtEntfernt>(z);
}

// `vermerkt` waits until the file stands among the open ones on disk; false when that record could not be
// written.
Sitzung::Ausgang arbeiteAn(const Werte& w, const std::function<bool()>& vermerkt) {
    // What is thrown in here ends as an Ausgang: a cancel drops the entry, a failed record and the
    // rest become a Fehler with a reason. schliesseAb thus runs after a failure too and can clear
    // inArbeit_ and videos_.
    try {
        // Only a regular file is taken, as in folders: a link's target may lie anywhere (the link itself
        // would be replaced by a copy), and a FIFO or a device would hold the lane for good.
        if (struct stat st{}; ::lstat(w.datei.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            // lstat looks at the link itself, where stat would follow it and report the target as
            // a regular file. If lstat fails, the file falls through to the stamp check below,
            // which tells a vanished file from an unreadable one.
            if (S_ISLNK(st.st_mode))
                return mitZustand(
                    zustand::Uebersprungen{QString::fromUtf8("Verknüpfungen bleiben unberührt")});
            return mitZustand(Sitzung::zustand(ergebnis::NichtUnterstuetzt{}));
        }
        // Taken before any work, because after a swap the same path may hold the result and the
        // original's stamp could no longer be read there.
        const std::optional<Stand> anfang = Stand::von(w.datei);
        if (!anfang) {
            // Only a file that is surely gone disappears from the list without a word. One that
            // merely cannot be reached stays visible as an error.
            if (sicherWeg(w.datei))
                return verworfen();
            return mitZustand(zustand::Fehler{Sitzung::grund(zugriffsfehler(w.datei))});
        }
        // Keeps an earlier result from being shrunk a second time. The unmarked kind can be told
        // only by the journal, so without one just the first test counts.
        if (istErgebnis(w.datei) || (w.journal && istUnmarkiertesErgebnis(w.datei, *w.journal)))
            return mitZustand(zustand::SchonKomprimiert{QStringLiteral("schon optimiert")});
        if (groesse(w.datei) == 0)
            return mitZustand(zustand::Uebersprungen{QStringLiteral("Datei ist leer")});

        bool bildschirmfoto = false;
        Ersetzung ersetzung;
        if (w.auftrag) {
            // Thrown rather than returned, so that it takes the same way through grund as an
            // encoder that failed and shows the same text.
            if (!w.ersetzeVideo)
                throw ZorvikFehler(ZorvikFehler::WerkzeugFehlt{QStringLiteral("video")});
            // A film waits for the record before its long encode starts.
            if (!vermerkt())
                throw SchriftGescheitert();
            // The braces fill the request by position, so a field added or moved in its type has
            // to be matched here. The same holds for the image request below.
            ersetzung = w.ersetzeVideo({w.datei, w.auftrag->voreinstellung, w.auftrag->qualitaet,
                                        w.auftrag->zielBytes, w.positionEntfernen, w.id, w.papierkorb,
                                        w.journal, w.steuerung, w.auftrag->fortschritt});
        } else {
            // Decides between two ways of scaling: a screenshot may be halved but never gets the
            // longest-edge limit, while another image gets the limit and is never halved.
            bildschirmfoto = Bildschirmfoto::erkenne(w.datei);
            // The record is written while the image is read and encoded; only the swap waits for it.
            const auto vorDemTausch = [&vermerkt] {
                // Throwing is what stops the swap: the exception leaves ersetze at the moment
                // before it would exchange the files, and the original stays where it is.
                if (!vermerkt())
                    throw SchriftGescheitert();
            };
            ersetzung = w.ersetze({w.datei, w.positionEntfernen, bildschirmfoto && w.bildschirmfoto.halbieren,
                                   bildschirmfoto ? std::nullopt : w.laengsteKante, w.heicZuJPG, w.id,
                                   w.papierkorb, w.journal, vorDemTausch});
        }

        Sitzung::Ausgang ausgang;
        if (const auto* e = std::get_if<ersetzung::Ersetzt>(&ersetzung)) {
            ausgang.zustand = zustand::Verkleinert{e->vorher, e->nachher, e->imPapierkorb};
            // The result the journal has on record goes first. A lookup that throws is swallowed,
            // since the files are already exchanged and an error state would deny that; the swap's
            // own answer then serves.
            try {
                if (const auto t = w.journal->finde(w.id))
                    ausgang.ergebnis = t->ergebnis;
            } catch (...) {
            }
            // An empty result path means that the result stands under the original's own path.
            if (!ausgang.ergebnis)
                ausgang.ergebnis = e->ergebnis.empty() ? w.datei : e->ergebnis;
            ausgang.hinweis = Sitzung::umwandlungHinweis(w.datei, *ausgang.ergebnis);
            // The original is asked only once the checked video path has taken it, in the Trash where the
            // swap put it: no film reaches the analysis before its container was checked.
            if (w.auftrag && w.auftrag->voreinstellung != VideoVoreinstellung::teilen &&
                Video::istDolbyVision(e->imPapierkorb) && !Video::istDolbyVision(*ausgang.ergebnis) &&
                bleibtHdr(*ausgang.ergebnis))
                ausgang.hinweis = QStringLiteral("Dolby Vision entfernt, HDR (HLG) bleibt");
            if (bildschirmfoto)
                w.bildschirmfoto.nachbearbeite(ausgang, w.id, *w.journal);
        } else if (const auto* o = std::get_if<ersetzung::OrtEntfernt>(&ersetzung)) {
            ausgang.zustand = zustand::OrtEntfernt{o->imPapierkorb};
            ausgang.ergebnis = w.datei;
            // A film whose location alone went: the user sees what kept the rest as it was.
            if (const auto sonst = w.steuerung ? w.steuerung->sonstBelassen() : std::nullopt)
                ausgang.hinweis = belassenGrund(Sitzung::zustand(*sonst));
        } else {
            // std::get relies on Belassen being the one alternative left. A new alternative
            // without a branch above would throw here and end as the general failure text.
            ausgang.zustand = Sitzung::zustand(std::get<ersetzung::Belassen>(ersetzung).ergebnis);
            if (w.steuerung && w.steuerung->ortBleibt())
                ausgang.hinweis = QString::fromUtf8(ortBleibt);
        }
        // Only an undoable outcome carries the original's stamp. Its absence also tells
        // schliesseAb that there is no thumbnail to hand on.
        if (rueckgaengigBar(ausgang.zustand))
            ausgang.vorher = std::make_pair(w.datei, *anfang);
        // The file that stands at the end: the result after a swap, the untouched original
        // otherwise. A left-alone file therefore gets a stamp too, and schliesseAb enters it in
        // erledigt_ just the same.
        const Pfad bleibt = ausgang.ergebnis.value_or(w.datei);
        if (const auto stand = Stand::von(bleibt))
            ausgang.danach = std::make_pair(bleibt, *stand);
        return ausgang;
    } catch (const Abbruch&) {
        // A cancel by the user is no failure: nothing goes to the log and no error state is set.
        return verworfen();
    } catch (const SchriftGescheitert& fehler) {
        Protokoll::verarbeitung().fehler(QString::fromUtf8("Nicht begonnen für %1: %2")
                                             .arg(pfadText(w.datei), QString::fromUtf8(fehler.what())));
        return mitZustand(zustand::Fehler{Sitzung::grund(fehler)});
    } catch (...) {
        const auto fehler = std::current_exception();
        Protokoll::verarbeitung().fehler(QString::fromUtf8("Verarbeitung fehlgeschlagen für %1: %2")
                                             .arg(pfadText(w.datei), beschreibung(fehler)));
        return mitZustand(zustand::Fehler{Sitzung::grund(fehler)});
    }
}

} // namespace

// Main-thread leg. The state must be Laeuft before videoAuftrag runs, because setzeFortschritt
// ignores entries in other states. schrift_ is read only after speichereHeute, so that the worker
// waits for a write that includes this id. `danach` is called once the outcome has been booked.
void Sitzung::fuehreAus(const QUuid& id, const Pfad& datei, bool niedrig, std::function<void()> danach) {
    setze(id, zustand::Laeuft{});
    Werte w;
    w.id = id;
    w.datei = datei;
    w.auftrag = videoAuftrag(datei, id);
    if (w.auftrag) {
        QPointer<Sitzung> selbst(this);
        // The control may report from the worker's thread. The call is therefore queued through
        // the application object, and the QPointer is tested only on the main thread, where a
        // session destroyed meanwhile is simply passed over.
        w.steuerung = std::make_shared<Videosteuerung>([selbst, id] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [selbst, id] {
                    if (selbst)
                        selbst->steht(id);
                },
                Qt::QueuedConnection);
        });
        // From here on pausiere, brichAb and beende can reach this film; schliesseAb takes the
        // control out again.
        videos_[id] = w.steuerung;
    } else {
        videos_.erase(id);
    }
    // Posted after videoAuftrag, so the entry in the message already has the film's preset line.
    if (const auto e = eintrag(id))
        poste(meldung::Laeuft{*e});
    // Paired with gibFrei in schliesseAb, which is left out when the outcome can be undone.
    if (journal_)
        journal_->schuetze({id});
    // Until its outcome is booked: a swap that ends after the app (killed, or quit meanwhile) is booked
    // by the next start from the journal.
    inArbeit_.insert(id);
    speichereHeute();

    if (einstellungen_) {
        w.positionEntfernen = einstellungen_->wahrheit(QStringLiteral("positionEntfernen")).value_or(true);
        w.heicZuJPG = einstellungen_->wahrheit(QStringLiteral("heicZuJPG")).value_or(false);
        w.bildschirmfoto = BildschirmfotoAuftrag::aus(*einstellungen_);
        // The date comes from the session's clock on the main thread, so it is the day the file's
        // turn came, even if the work ends after midnight.
        w.bildschirmfoto.datum = jetzt().date();
    }
    w.laengsteKante = laengsteKante();
    w.papierkorb = papierkorb_;
    w.journal = journal_;
    w.ersetze = ersetze_;
    w.ersetzeVideo = ersetzeVideo_;

    // The job holds copies only: the Werte, the settings pointer and the write to wait for. It has
    // no need to read the session's members from the other thread. Without settings there is no
    // record to wait for, and vermerkt is true at once.
    Hintergrund::fuehreAus<Ausgang>(
        this, niedrig,
        [w = std::move(w), einstellungen = einstellungen_, schrift = schrift_] {
            // The file stands among the open ones on disk before its swap can begin; a swap whose record
            // could not be written does not begin.
            const auto vermerkt = [&] { return !einstellungen || einstellungen->warteAufSchrift(schrift); };
            return arbeiteAn(w, vermerkt);
        },
        [this, id, niedrig, danach = std::move(danach)](Ausgang ausgang) {
            // Booking comes first, so whatever danach starts finds this file out of inArbeit_ and
            // its outcome set.
            schliesseAb(id, ausgang, niedrig);
            danach();
        });
}

// The file's ending alone decides between film and image; nullopt means image. Beyond building the
// order, this writes the preset line into the entry, so it belongs after the switch to Laeuft.
std::optional<Sitzung::VideoAuftrag> Sitzung::videoAuftrag(const Pfad& datei, const QUuid& id) {
    if (!Video::endungen().count(endung(datei)))
        return std::nullopt;
    VideoAuftrag auftrag;
    if (einstellungen_) {
        // A stored text that names no known preset falls back to teilen. With no text stored, the
        // order's own default stays.
        if (const auto text = einstellungen_->text(QStringLiteral("videoVoreinstellung")))
            auftrag.voreinstellung = videoVoreinstellung(*text).value_or(VideoVoreinstellung::teilen);
        if (einstellungen_->text(QStringLiteral("videoQualitaet")) == QStringLiteral("hoechste"))
            auftrag.qualitaet = VideoQualitaet::hoechste;
    }
    // Asked for within 1 to 2000, with 25 when nothing is set. Megabytes are decimal here: 25
    // becomes 25,000,000 bytes.
    const std::int64_t megabytes =
        einstellungen_ ? einstellungen_->zahl(QStringLiteral("videoZielMB"), 1, 2000).value_or(25) : 25;
    auftrag.zielBytes = megabytes * 1000000;

    QString name;
    switch (auftrag.voreinstellung) {
    case VideoVoreinstellung::teilen:
        name = QStringLiteral("Teilen");
        break;
    case VideoVoreinstellung::klein:
        name = QStringLiteral("Klein");
        break;
    case VideoVoreinstellung::zielgroesse:
        name = QString::fromUtf8("Zielgrösse");
        break;
    }
    // The preset as the settings name it, in the session's language; the codec names are the same in all.
    const QString detail = t(name) + trenner + codec(auftrag.voreinstellung);
    // No share is known yet, so the entry shows preset and codec without a percentage until the
    // first report arrives.
    setzeFortschritt(id, std::nullopt, detail);

    QPointer<Sitzung> selbst(this);
    // `wert` is a share of one: 0.426 gives 42.6, rounded to 43, and the line ends in "43%". A
    // following 0.431 yields the same text and is dropped by setzeFortschritt, so a busy encoder
    // changes the list only when the whole percent changes.
    auftrag.fortschritt = [selbst, id, detail](double wert) {
        const QString text = detail + trenner + QString::number(std::lround(wert * 100)) + u'%';
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [selbst, id, wert, text] {
                if (selbst)
                    selbst->setzeFortschritt(id, wert, text);
            },
            Qt::QueuedConnection);
    };
    return auftrag;
}

// The clean-up of inArbeit_, videos_ and the journal's protection stands before the early return,
// so a discarded file is released as well. The entry gets state, result and note before verbuche
// and the final message.
void Sitzung::schliesseAb(const QUuid& id, const Ausgang& ausgang, bool niedrig) {
    // A new day first: the file leaves the open ones in the same write that books it.
    pruefeTag();
    inArbeit_.remove(id);
    // An outcome that counts for today is not saved here, as verbuche does that below. Saving now
    // would put a moment on disk in which the file is neither open nor booked.
    if (ausgang.verworfen || !zaehltHeute(ausgang.zustand))
        speichereHeute();
    videos_.erase(id);
    // What cannot be undone needs no protection any longer.
    if (!rueckgaengigBar(ausgang.zustand) && journal_)
        journal_->gibFrei(id);
    if (ausgang.verworfen) {
        verschwinde(id);
        return;
    }
    // The result shows the original's picture: its thumbnail is not decoded again.
    if (ausgang.vorher && ausgang.danach) {
        const auto stand = [](const Stand& s) { return Dateistand{s.inode, s.groesse, s.geaendert}; };
        Vorschaubilder::folgt(ausgang.vorher->first, stand(ausgang.vorher->second), ausgang.danach->first,
                              stand(ausgang.danach->second));
    }
    setze(id, ausgang.zustand);
    // Stored with the stamp of the file as it was left, under its standardized path; a later
    // outcome for the same path replaces the older one.
    if (ausgang.danach)
        erledigt_.insert(standardisiert(ausgang.danach->first), {niedrig, ausgang.danach->second});
    QStringList notizen;
    if (ausgang.hinweis)
        notizen << *ausgang.hinweis;
    // A clipboard that refuses adds a note and leaves the state alone, since the file itself is
    // done. Two notes end up in one line, as in "WebP in JPG umgewandelt · Zwischenablage
    // gescheitert".
    if (ausgang.zwischenablage && !zwischenablage_(*ausgang.zwischenablage))
        notizen << QStringLiteral("Zwischenablage gescheitert");
    aendereAlle([&](QList<Eintrag>& liste) {
        for (auto& e : liste)
            if (e.id == id) {
                // Both fields are overwritten even when empty, so a second run leaves no result or
                // note of the first behind.
                e.ergebnis = ausgang.ergebnis;
                e.hinweis = notizen.isEmpty() ? std::nullopt : std::optional<QString>(notizen.join(trenner));
                break;
            }
    });
    verbuche(id, ausgang.zustand);
    // Read again, because the copy in the message has to include the result and note just written.
    if (const auto e = eintrag(id)) {
        // The row's line as the list shows it, for whoever follows a batch in the log.
        qCDebug(ausgangProtokoll).noquote() << "Fertig:" << pfadText(e->datei) << "·" << e->zeile();
        poste(meldung::Fertig{*e});
    }
}

// Sorts the reasons for leaving a file alone into two states: no worthwhile gain becomes
// SchonKomprimiert, with the quality shown where it is known (82 gives "Qualität 82"), and the
// rest becomes Uebersprungen. A kind without a branch of its own is shown as an unsupported
// format.
Zustand Sitzung::zustand(const Ergebnis& belassen) {
    if (const auto* s = std::get_if<ergebnis::SchonKomprimiert>(&belassen))
        return zustand::SchonKomprimiert{
            t(QString::fromUtf8("Qualität %@"), {QString::number(s->qualitaet)})};
    if (std::holds_alternative<ergebnis::NichtKleiner>(belassen))
        return zustand::SchonKomprimiert{QStringLiteral("Ergebnis nicht kleiner")};
    if (std::holds_alternative<ergebnis::KaumKleiner>(belassen))
        return zustand::SchonKomprimiert{QStringLiteral("unter 1 Prozent")};
    if (std::holds_alternative<ergebnis::ZuKlein>(belassen))
        return zustand::SchonKomprimiert{QStringLiteral("unter 50KB")};
    if (const auto* u = std::get_if<ergebnis::Unveraendert>(&belassen))
        return zustand::Uebersprungen{u->grund};
    return zustand::Uebersprungen{QString::fromUtf8("Format wird nicht unterstützt")};
}

// Goes by the exception's dynamic type: the app's own errors first, then unreadable films, failed
// records and system codes. What matches nothing gets the general text, so there is always a
// reason to show.
QString Sitzung::grund(const std::exception& fehler) {
    if (const auto* z = dynamic_cast<const ZorvikFehler*>(&fehler)) {
        using F = ZorvikFehler;
        if (z->ist<F::WerkzeugFehlt>() || z->ist<F::WerkzeugFehler>())
            return QStringLiteral("Encoder abgebrochen");
        if (z->ist<F::Metadaten>())
            return QStringLiteral("Bilddaten nicht lesbar");
        if (z->ist<F::ZielgroesseNichtErreicht>())
            return QString::fromUtf8("Zielgrösse nicht erreichbar");
        // erneut compares with exactly this text to refuse a retry. Change both together.
        if (z->ist<F::UnklarerZustand>())
            return QStringLiteral("Tausch nicht eindeutig, nichts angefasst");
        if (z->ist<F::NichtErreichbar>())
            return QStringLiteral("Laufwerk nicht erreichbar");
        if (z->ist<F::KeinZugriff>())
            return QStringLiteral("Kein Zugriff auf diesen Ordner");
        // These errors bring a text of their own, which says more than a fixed one could.
        if (z->ist<F::DateiGeaendert>() || z->ist<F::ErgebnisVeraendert>() ||
            z->ist<F::OriginalNichtImPapierkorb>() || z->ist<F::KeinTausch>())
            return z->text();
        return QStringLiteral("Verarbeitung fehlgeschlagen");
    }
    if (const auto* u = dynamic_cast<const Video::Unlesbar*>(&fehler))
        return QString::fromUtf8(u->what());
    if (const auto* s = dynamic_cast<const SchriftGescheitert*>(&fehler))
        return QString::fromUtf8(s->what());
    if (const auto* s = dynamic_cast<const std::system_error*>(&fehler)) {
        // A code's number has its errno meaning only in these two categories; the same number from
        // another library's category could mean something else. std::filesystem errors derive from
        // system_error and pass through here too.
        const auto& kategorie = s->code().category();
        if (kategorie == std::generic_category() || kategorie == std::system_category()) {
            switch (s->code().value()) {
            case ENOENT:
                return QStringLiteral("Datei nicht mehr da");
            case EACCES:
            case EPERM:
                return QStringLiteral("Keine Berechtigung");
            default:
                break;
            }
        }
    }
    return QStringLiteral("Verarbeitung fehlgeschlagen");
}

// The type inside an exception_ptr can be seen only by throwing it again. `fehler` must not be
// null, as rethrowing a null pointer is undefined. Things thrown that are no std::exception get
// the general text.
QString Sitzung::grund(const std::exception_ptr& fehler) {
    try {
        std::rethrow_exception(fehler);
    } catch (const std::exception& e) {
        return grund(e);
    } catch (...) {
        return QStringLiteral("Verarbeitung fehlgeschlagen");
    }
}

std::optional<QString> Sitzung::umwandlungHinweis(const Pfad& vorher, const Pfad& ergebnis) {
    const QString von = endung(vorher);
    // mid(1) cuts the dot, so ".jpg" becomes "jpg"; a path without an extension stays empty and
    // matches nothing. Only the four pairs below give a note, so a HEIC turned into JPG gets none
    // from here.
    const QString zu = QString::fromStdString(ergebnis.extension().string()).mid(1);
    if (von == QLatin1String("webp") && zu == QLatin1String("jpg"))
        return QStringLiteral("WebP in JPG umgewandelt");
    if (von == QLatin1String("webp") && zu == QLatin1String("png"))
        return QStringLiteral("WebP in PNG umgewandelt");
    if (von == QLatin1String("avif") && zu == QLatin1String("jpg"))
        return QStringLiteral("AVIF in JPG umgewandelt");
    if (von == QLatin1String("avif") && zu == QLatin1String("png"))
        return QStringLiteral("AVIF in PNG umgewandelt");
    return std::nullopt;
}

// Reports are queued and can arrive once the film is paused or finished; the check for Laeuft
// keeps them from writing progress into such an entry. An unchanged line is dropped before it
// causes a list change and a message.
void Sitzung::setzeFortschritt(const QUuid& id, std::optional<double> wert, const QString& detail) {
    const auto e = eintrag(id);
    if (!e || !std::holds_alternative<zustand::Laeuft>(e->zustand) || e->detail == detail)
        return;
    aendereAlle([&](QList<Eintrag>& liste) {
        for (auto& x : liste)
            if (x.id == id) {
                x.fortschritt = wert;
                x.detail = detail;
                break;
            }
    });
    if (const auto neu = eintrag(id))
        poste(meldung::Fortschritt{*neu});
}

// Reached when the control reports that the film stands still, not when the user asks for a pause.
// The report may come late, so the state is checked again. The entry is Pausiert and out of the
// batch before meldeLauf looks for another running one, and the video lane is freed last.
void Sitzung::steht(const QUuid& id) {
    const auto e = eintrag(id);
    if (!e || !std::holds_alternative<zustand::Laeuft>(e->zustand) || !videos_.count(id))
        return;
    setze(id, zustand::Pausiert{});
    nimmAusStapel(id);
    meldeLauf();
    gibVideoreiheFrei(id);
}

void Sitzung::verschwinde(const QUuid& id) {
    const auto e = eintrag(id);
    // Noted before the entry goes, because afterwards its state can no longer be read. meldeLauf
    // follows the removal, or it would still find this entry running.
    const bool lief = e && std::holds_alternative<zustand::Laeuft>(e->zustand);
    if (e)
        imStapel_.remove(standardisiert(e->datei));
    if (e)
        aendereAlle(
            [&](QList<Eintrag>& liste) { liste.removeIf([&](const Eintrag& x) { return x.id == id; }); });
    nimmAusStapel(id);
    if (lief)
        meldeLauf();
}

// stapelIDs_ and the batch's total move together. The check for a known id makes a second call
// harmless; without it the file would count twice.
void Sitzung::nimmInStapel(const QUuid& id) {
    if (stapelIDs_.contains(id))
        return;
    stapelIDs_.append(id);
    if (!stapel_)
        setzeStapel(Stapel{});
    aendereStapel([](Stapel& s) { ++s.gesamt; });
}

void Sitzung::nimmAusStapel(const QUuid& id) {
    // An id that is not in the batch leaves the total alone, so repeated calls cannot push it too
    // low.
    if (!stapelIDs_.removeOne(id))
        return;
    aendereStapel([](Stapel& s) { --s.gesamt; });
}

// Posts the first running entry in list order, or the end when none runs. Callers must change the
// list first, since the answer comes from alle_ as it stands.
void Sitzung::meldeLauf() {
    if (!melde)
        return;
    for (const auto& e : alle_)
        if (std::holds_alternative<zustand::Laeuft>(e.zustand)) {
            poste(meldung::Laeuft{e});
            return;
        }
    poste(meldung::Ende{});
}

// Only a failed entry is queued again. One still open in the journal, or whose swap was unclear,
// is refused, because a new run could meet files in an unknown state.
void Sitzung::erneut(const QUuid& id) {
    const auto e = eintrag(id);
    if (!e || e->offenImJournal)
        return;
    const auto* f = std::get_if<zustand::Fehler>(&e->zustand);
    if (!f || f->grund == QLatin1String("Tausch nicht eindeutig, nichts angefasst"))
        return;
    setze(id, zustand::Wartet{});
    imStapel_.insert(standardisiert(e->datei));
    reihe({id, e->datei, false, naechsterRang_});
    // Stops at the largest value, since going past it would be signed overflow. From there on, new
    // entries share that rank.
    if (naechsterRang_ < std::numeric_limits<std::int64_t>::max())
        ++naechsterRang_;
    // Appended without the check in nimmInStapel, so the retry counts as one more file of the
    // batch.
    stapelIDs_.append(id);
    if (!stapel_)
        setzeStapel(Stapel{});
    aendereStapel([](Stapel& s) { ++s.gesamt; });
    arbeite();
}

void Sitzung::entferne(const QUuid& id) {
    const auto e = eintrag(id);
    if (!e || !std::holds_alternative<zustand::Wartet>(e->zustand))
        return;
    const auto stelle = std::find_if(warteschlange_.begin(), warteschlange_.end(),
                                     [&](const Warteposten& w) { return w.id == id; });
    // A waiting entry that is no longer in the queue is left alone.
    if (stelle == warteschlange_.end())
        return;
    warteschlange_.erase(stelle);
    // A waiting film that has a control was started before and then paused, so its work still
    // exists. Cancelling ends that work with Abbruch, and schliesseAb then removes the entry;
    // otherwise the entry can go at once.
    if (const auto steuerung = videos_.find(id); steuerung != videos_.end())
        steuerung->second->brichAb();
    else
        verschwinde(id);
}

// Only passes the wish on. The entry stays Laeuft until the control reports back and steht sets
// Pausiert.
void Sitzung::pausiere(const QUuid& id) {
    const auto e = eintrag(id);
    const auto steuerung = videos_.find(id);
    if (e && std::holds_alternative<zustand::Laeuft>(e->zustand) && steuerung != videos_.end())
        steuerung->second->pausiere();
}

void Sitzung::setzeFort(const QUuid& id) {
    const auto e = eintrag(id);
    if (!e || !std::holds_alternative<zustand::Pausiert>(e->zustand) || !videos_.count(id))
        return;
    setze(id, zustand::Wartet{});
    nimmInStapel(id);
    // The queue is in ascending rank: this puts the resumed video before everything queued.
    const std::int64_t rang = (warteschlange_.isEmpty() ? naechsterRang_ : warteschlange_.front().rang) - 1;
    reihe({id, e->datei, false, rang});
    arbeite();
}

// Covers running and paused films; a waiting one goes through entferne. The entry is not touched
// here, but disappears when the cancelled work reports its outcome.
void Sitzung::brichAb(const QUuid& id) {
    const auto e = eintrag(id);
    const auto steuerung = videos_.find(id);
    if (!e || steuerung == videos_.end())
        return;
    if (std::holds_alternative<zustand::Laeuft>(e->zustand) ||
        std::holds_alternative<zustand::Pausiert>(e->zustand))
        steuerung->second->brichAb();
}

// Each film is cancelled before its control tidies up. The callback is cleared after its call, so
// a second beende does not run it again.
void Sitzung::beende() {
    for (const auto& [id, steuerung] : videos_) {
        steuerung->brichAb();
        steuerung->raeumeAuf();
    }
    if (brichVideoAb) {
        brichVideoAb();
        brichVideoAb = nullptr;
    }
    stoppeVideo = nullptr;
    beendeAufnahmen();
}

} // namespace zorvik
