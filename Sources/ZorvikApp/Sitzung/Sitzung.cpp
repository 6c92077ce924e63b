#include "Sitzung/Sitzung.hpp"

#include "Bildweg/Ersetze.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Protokoll.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Einhaengen.hpp"
#include "Sitzung/Tageswechsel.hpp"
#include "Tausch/Tausch.hpp"
#include "Video/Verkleinerung.hpp"
#include "Video/Videosteuerung.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <algorithm>

namespace zorvik {

namespace {
const QString heuteSchluessel = QStringLiteral("heuteGespart");
const QString offenSchluessel = QStringLiteral("offeneTausche");
const QString zurueckSchluessel = QStringLiteral("offeneRueckgaengig");

// What a final state adds to today's totals.
void zaehleEin(Bilanz& b, const Zustand& zustand) {
    const auto groessen = [&](std::int64_t vorher, std::int64_t nachher) {
        b.verkleinert = saettigend(b.verkleinert, 1);
        if (nachher < vorher) {
            b.vorher = saettigend(b.vorher, vorher);
            b.nachher = saettigend(b.nachher, nachher);
        }
    };
    b.fertig = saettigend(b.fertig, 1);
    if (const auto* z = std::get_if<zustand::Verkleinert>(&zustand))
        groessen(z->vorher, z->nachher);
    else if (const auto* a = std::get_if<zustand::Aufgenommen>(&zustand))
        groessen(a->vorher, a->nachher);
}
} // namespace

bool Sitzung::zaehltHeute(const Zustand& z) {
    return std::holds_alternative<zustand::Verkleinert>(z) ||
           std::holds_alternative<zustand::Aufgenommen>(z) ||
           std::holds_alternative<zustand::OrtEntfernt>(z) ||
           std::holds_alternative<zustand::SchonKomprimiert>(z);
}

Sitzung::Sitzung(Aufbau aufbau, QObject* eltern)
    : QObject(eltern), alle_(std::move(aufbau.eintraege)), stapel_(aufbau.stapel),
      papierkorb_(std::move(aufbau.papierkorb)), einstellungen_(std::move(aufbau.einstellungen)),
      journal_(std::move(aufbau.journal)), jetzt_(std::move(aufbau.jetzt)),
      zwischenablage_(std::move(aufbau.zwischenablage)), schreibtisch_(std::move(aufbau.schreibtisch)),
      kern_(std::move(aufbau.kern)), videokern_(std::move(aufbau.videokern)),
      ersetze_(std::move(aufbau.ersetze)), ersetzeVideo_(std::move(aufbau.ersetzeVideo)) {
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!jetzt_)
        jetzt_ = [] { return QDateTime::currentDateTime(); };
    if (!zwischenablage_)
        zwischenablage_ = &Sitzung::kopiere;
    if (!kern_)
        kern_ = &Sitzung::bereiteAufnahmeAuf;
    if (!videokern_)
        videokern_ = &Sitzung::verkleinereVideo;
    if (!ersetze_)
        ersetze_ = [](const Bildarbeit& a) {
            return zorvik::ersetze(a.datei, a.positionEntfernen, a.halbieren, a.laengsteKante, a.heicZuJPG,
                                   a.id, *a.papierkorb, *a.journal, a.vorDemTausch);
        };
    if (!ersetzeVideo_)
        ersetzeVideo_ = [](const Videoarbeit& a) {
            return zorvik::ersetzeVideo(a.datei, a.voreinstellung, a.qualitaet, a.zielBytes,
                                        a.positionEntfernen, a.id, *a.papierkorb, *a.journal,
                                        a.steuerung.get(), a.fortschritt);
        };

    if (einstellungen_)
        if (const auto v = einstellungen_->wert(offenSchluessel))
            for (const QString& text : v->toStringList())
                if (const QUuid id(text); !id.isNull())
                    nachzubuchen_.insert(id);
    if (einstellungen_)
        if (const auto v = einstellungen_->wert(zurueckSchluessel))
            for (const QString& text : v->toStringList())
                if (auto r = Ruecknahme::aus(text))
                    zurueckOffen_.emplace(r->id, std::move(*r));
    if (aufbau.heute)
        heute_ = *aufbau.heute;
    else
        ladeHeute();
    // Once, at start, the totals' write above makes the settings show that this account has run the app
    // (see Einrichtung::neuinstallation); the start does not wait for the disk. A failed write is logged
    // by the settings and retried with the next one.

    Tageswechsel* wechsel = aufbau.tageswechsel ? aufbau.tageswechsel : Tageswechsel::standard();
    connect(wechsel, &Tageswechsel::tagGewechselt, this, &Sitzung::pruefeTag);

    // The first reload finishes or rolls back every swap a crash left open before any file is touched.
    ladeJournal();
    // A volume that comes back may hold swaps that could not be settled before. Other volumes (a
    // container's, a snap's) come and go often and leave the journal as it is.
    Einhaengen* einhaengen = aufbau.einhaengen ? aufbau.einhaengen : Einhaengen::standard();
    connect(einhaengen, &Einhaengen::geaendert, this, [this](const QStringList& punkte) {
        if (Einhaengen::betrifft(punkte, journalOrte()))
            ladeJournal();
    });
    // Partial copies of recording exports that a crash or a forced quit cut off.
    if (journal_) {
        const Pfad vermerke = journal_->ort().parent_path() / "bildschirmvideo-teilkopien";
        Hintergrund::mitPrioritaet(true, [vermerke] { Bildschirmvideo::raeumeTeilkopienAuf(vermerke); });
    }
    // Recordings whose export a crash cut off reach the Desktop now.
    holeAufnahmenNach();
}

Sitzung::~Sitzung() = default;

std::vector<Pfad> Sitzung::journalOrte() const {
    std::vector<Pfad> orte;
    if (journal_)
        orte.push_back(journal_->ort());
    const auto ordner =
        einstellungen_ ? einstellungen_->text(QStringLiteral("automatikOrdner")) : std::nullopt;
    orte.push_back(ordner && !ordner->isEmpty() ? Pfad(ordner->toStdString())
                   : schreibtisch_.empty()      ? Automatik::schreibtisch()
                                                : schreibtisch_);
    for (const Eintrag& e : alle_) {
        orte.push_back(e.datei);
        if (e.ergebnis)
            orte.push_back(*e.ergebnis);
        if (const auto* v = std::get_if<zustand::Verkleinert>(&e.zustand))
            orte.push_back(v->imPapierkorb);
        else if (const auto* o = std::get_if<zustand::OrtEntfernt>(&e.zustand))
            orte.push_back(o->imPapierkorb);
    }
    return orte;
}

void Sitzung::ladeHeute() {
    const QDateTime heute = Bilanz::tagesbeginn(jetzt_());
    std::optional<Bilanz> gespeichert;
    if (einstellungen_)
        if (const auto daten = einstellungen_->daten(heuteSchluessel))
            gespeichert = Bilanz::ausJson(*daten);
    if (gespeichert && !gespeichert->gueltig())
        Protokoll::verarbeitung().fehler(
            QString::fromUtf8("Gespeicherte Bilanz ungültig, der Tag beginnt neu: %1")
                .arg(gespeichert->beschreibung()));
    if (gespeichert && gespeichert->gueltig() && gespeichert->tag == heute)
        setzeHeute(*gespeichert);
    else
        setzeHeute(Bilanz{heute});
}

void Sitzung::speichereHeute() {
    if (!einstellungen_)
        return;
    std::optional<QVariant> daten;
    if (const auto json = heute_.json())
        daten = *json;
    std::optional<QVariant> offen;
    if (!inArbeit_.isEmpty() || !nachzubuchen_.isEmpty()) {
        QStringList ids;
        for (const QUuid& id : inArbeit_ + nachzubuchen_)
            ids << id.toString(QUuid::WithoutBraces);
        offen = ids;
    }
    std::optional<QVariant> zurueck;
    if (!zurueckOffen_.empty()) {
        QStringList zeilen;
        for (const auto& [id, r] : zurueckOffen_)
            zeilen << r.zeile;
        zurueck = zeilen;
    }
    // Off the main thread: one write a file would otherwise wait for the disk twice.
    schrift_ = einstellungen_->setzeImHintergrund(
        {{heuteSchluessel, daten}, {offenSchluessel, offen}, {zurueckSchluessel, zurueck}});
}

void Sitzung::bucheNach(const JournalStand& stand) {
    // An undo that runs now, or was asked for after the reload began, is settled by its own end.
    const auto entschieden = [&](const QUuid& id) {
        return (stand.zurueckgenommen.contains(id) || stand.nichtZurueck.contains(id)) &&
               !imRueckgaengig_.contains(id);
    };
    const bool zurueck = std::any_of(zurueckOffen_.begin(), zurueckOffen_.end(),
                                     [&](const auto& paar) { return entschieden(paar.first); });
    if (nachzubuchen_.isEmpty() && !zurueck)
        return;
    pruefeTag();
    aendereHeute([&](Bilanz& heute) {
        for (auto it = zurueckOffen_.begin(); it != zurueckOffen_.end();) {
            if (!entschieden(it->first)) {
                ++it;
                continue;
            }
            if (stand.zurueckgenommen.contains(it->first) && heute.amTag(it->second.verbucht))
                zaehleAus(heute, it->second.zustand);
            it = zurueckOffen_.erase(it);
        }
        for (auto it = nachzubuchen_.begin(); it != nachzubuchen_.end();) {
            const auto e = std::find_if(stand.eintraege.begin(), stand.eintraege.end(),
                                        [&](const Eintrag& x) { return x.id == *it; });
            // Still open in the journal: a later reload settles it.
            if (e != stand.eintraege.end() && e->offenImJournal) {
                ++it;
                continue;
            }
            // Finished today: booked at the time of the swap, as its entry shows. Rolled back, or of another
            // day: nothing to book.
            if (e != stand.eintraege.end() && e->verbucht && heute.amTag(*e->verbucht))
                zaehleEin(heute, e->zustand);
            it = nachzubuchen_.erase(it);
        }
    });
}

void Sitzung::setzeAlle(QList<Eintrag> neu) {
    if (neu == alle_)
        return;
    alle_ = std::move(neu);
    emit alleGeaendert();
}

void Sitzung::aendereAlle(const std::function<void(QList<Eintrag>&)>& aenderung) {
    aenderung(alle_);
    emit alleGeaendert();
}

void Sitzung::setzeHeute(const Bilanz& neu) {
    const bool anders = !(neu == heute_);
    heute_ = neu;
    speichereHeute();
    if (anders)
        emit heuteGeaendert();
}

void Sitzung::aendereHeute(const std::function<void(Bilanz&)>& aenderung) {
    aenderung(heute_);
    speichereHeute();
    emit heuteGeaendert();
}

void Sitzung::setzeStapel(const std::optional<Stapel>& neu) {
    if (neu == stapel_)
        return;
    stapel_ = neu;
    emit stapelGeaendert();
}

void Sitzung::aendereStapel(const std::function<void(Stapel&)>& aenderung) {
    if (!stapel_)
        return;
    aenderung(*stapel_);
    emit stapelGeaendert();
}

void Sitzung::setzeRueckfrage(const std::optional<Rueckfrage>& neu) {
    if (neu != rueckfrage_) {
        rueckfrage_ = neu;
        emit rueckfrageGeaendert();
    }
    poste(meldung::Rueckfrage{});
}

namespace {
template <class T> bool setzeWert(T& feld, const T& neu) {
    if (feld == neu)
        return false;
    feld = neu;
    return true;
}
} // namespace

void Sitzung::setzeAutomatikOrdnerFehlt(bool neu) {
    if (setzeWert(automatikOrdnerFehlt_, neu))
        emit automatikOrdnerFehltGeaendert();
}
void Sitzung::setzeAutomatikFehler(const std::optional<QString>& neu) {
    if (setzeWert(automatikFehler_, neu))
        emit automatikFehlerGeaendert();
}
void Sitzung::setzeAutomatikLesefehler(const std::optional<QString>& neu) {
    if (setzeWert(automatikLesefehler_, neu))
        emit automatikLesefehlerGeaendert();
}
void Sitzung::setzeJournalFehler(const std::optional<QString>& neu) {
    if (setzeWert(journalFehler_, neu))
        emit journalFehlerGeaendert();
}
void Sitzung::setzeAufnahmeLaeuft(bool neu) {
    if (setzeWert(aufnahmeLaeuft_, neu))
        emit aufnahmeLaeuftGeaendert();
}

QList<Eintrag> Sitzung::eintraege() const {
    return alle_.size() <= 50 ? alle_ : alle_.first(50);
}

// Whether the automation really watches: switched on, its watcher running, its folder there and readable.
// The panel, the tray and the tour all show this one answer.
bool Sitzung::automatikWirkt() const {
    const bool an =
        einstellungen_ ? einstellungen_->wahrheit(QStringLiteral("automatik")).value_or(true) : true;
    return an && !automatikFehler_ && !automatikLesefehler_ && !automatikOrdnerFehlt_;
}

std::optional<int> Sitzung::laengsteKante() const {
    if (!einstellungen_ || !einstellungen_->wahrheit(QStringLiteral("groesseBegrenzen")).value_or(false))
        return std::nullopt;
    return int(einstellungen_->zahl(QStringLiteral("richtwertLaengsteKante"), 320, 10000).value_or(2560));
}

std::optional<Eintrag> Sitzung::eintrag(const QUuid& id) const {
    for (const auto& e : alle_)
        if (e.id == id)
            return e;
    return std::nullopt;
}

void Sitzung::setze(const QUuid& id, const Zustand& zustand) {
    for (auto& e : alle_) {
        if (e.id == id) {
            e.zustand = zustand;
            emit alleGeaendert();
            return;
        }
    }
}

void Sitzung::pruefeTag() {
    Q_ASSERT(QThread::currentThread() == thread());
    const QDateTime heute = Bilanz::tagesbeginn(jetzt_());
    // A timer that fires early, or a clock report within the same day, must never wipe today's totals.
    if (heute_.tag != heute)
        setzeHeute(Bilanz{heute});
}

void Sitzung::verbuche(const QUuid& id, const Zustand& zustand) {
    pruefeTag();
    if (std::holds_alternative<zustand::Verkleinert>(zustand) ||
        std::holds_alternative<zustand::Aufgenommen>(zustand) ||
        std::holds_alternative<zustand::OrtEntfernt>(zustand)) {
        for (auto& e : alle_) {
            if (e.id == id) {
                e.verbucht = jetzt_();
                emit alleGeaendert();
                break;
            }
        }
    }
    if (zaehltHeute(zustand)) {
        aendereHeute([&](Bilanz& b) { zaehleEin(b, zustand); });
        aendereStapel([](Stapel& s) { ++s.fertig; });
    } else if (std::holds_alternative<zustand::Uebersprungen>(zustand)) {
        aendereStapel([](Stapel& s) { ++s.uebersprungen; });
    } else if (std::holds_alternative<zustand::Fehler>(zustand)) {
        aendereStapel([](Stapel& s) { ++s.fehler; });
    }
}

void Sitzung::poste(const Meldung& meldung) const {
    if (melde)
        melde(meldung);
}

bool Sitzung::kopiere(const Zwischenablage& inhalt) {
    QClipboard* ablage = QGuiApplication::clipboard();
    if (!ablage)
        return false;
    auto* daten = new QMimeData;
    if (inhalt.datei)
        daten->setUrls({QUrl::fromLocalFile(pfadText(*inhalt.datei))});
    daten->setData(inhalt.typ, inhalt.daten);
    ablage->setMimeData(daten);
    return ablage->mimeData() == daten;
}

bool Sitzung::schreibeInAblage(QClipboard& ablage, QMimeData* inhalt) {
    // The clipboard owns what it was given even when taking the selection failed: the retry needs its own.
    auto* nochmal = new QMimeData;
    for (const QString& format : inhalt->formats())
        nochmal->setData(format, inhalt->data(format));
    ablage.setMimeData(inhalt);
    if (ablage.mimeData() == inhalt) {
        delete nochmal;
        return true;
    }
    // Once more: another client may have taken the selection at that very moment.
    ablage.setMimeData(nochmal);
    return ablage.mimeData() == nochmal;
}

} // namespace zorvik
