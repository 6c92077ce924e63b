/*
 * Keeps the ordered list of PDFs and runs loading, shrinking and merging on it in the background.
 * File work happens on the collection's own pool, and its continuation, bound with `then(this,
 * ...)`, brings the result back to the main thread. Loads and shrinks go file by file: each
 * continuation advances an index in a shared state object and starts the next file. The list may
 * change meanwhile, so results are matched by entry id and changes go through setzeEintraege,
 * which compares before it signals. laeuft_ admits one shrink or merge at a time; loads do not
 * look at it.
 */
#include "PDFSammlung.hpp"
#include "Speicherbudget.hpp"

#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Werkzeug/Arbeiter.hpp"

#include "Shell/Ablage.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Shell/Dateiwahl.hpp"
#include "Sitzung/Automatik.hpp"
#include "Shell/Sprache.hpp"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHash>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace zorvik {

namespace {

// Drops only the last extension: "Plan.v2.pdf" gives "Plan.v2". The path's raw bytes are decoded
// the way Qt decodes file names, so umlauts come out right in the names built from it.
QString name(const Pfad& datei) {
    return QFile::decodeName(QByteArray::fromStdString(datei.stem().native()));
}

// An entry that is still loading has no state and counts as not readable here.
bool istLesbar(const std::optional<PDFStand>& stand) {
    return stand && std::holds_alternative<pdfstand::Lesbar>(*stand);
}

// A size that cannot be read becomes an absent one. An exception leaving the worker would keep the
// continuation in ladeNaechstes from running, and the files after this one would never load.
std::optional<std::int64_t> dateigroesse(const Pfad& datei) {
    try {
        return groesse(datei);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// Started at once, since a promise has to be started before it is finished. It is shared because
// QPromise cannot be copied, while the steps of a job all hold on to it.
std::shared_ptr<QPromise<void>> neuesVersprechen() {
    auto versprechen = std::make_shared<QPromise<void>>();
    versprechen->start();
    return versprechen;
}

// One file's shrink as the job learns it: an outcome, or a failure with the reason its row shows.
struct Ausgang {
    // Empty after a failure. It is also filled when no smaller copy was made without that being a
    // failure; schrumpfeNaechstes looks inside for the Kleiner case.
    std::optional<PDFKleiner> kleiner;
    // Filled only from a PDFFehler. With any other exception both members stay empty, and the
    // entry ends up marked unreadable.
    std::optional<QString> grund;
};

struct Geladen {
    PDFStand stand;
    std::optional<std::int64_t> groesse;
    QImage vorschau;
};

} // namespace

// The reason is stored as source text and translated only here. Only a readable state adds a page
// count, with its own wording for exactly one page; a missing part leaves no stray separator,
// because join works on the parts that exist.
QString PDFEintrag::zeile() const {
    QStringList teile;
    if (grund)
        teile << t(*grund);
    if (stand)
        if (const auto* l = std::get_if<pdfstand::Lesbar>(&*stand))
            teile << (l->seiten == 1 ? t("1 Seite") : t("%@ Seiten", {QString::number(l->seiten)}));
    if (groesse)
        teile << Groesse::text(*groesse);
    return teile.join(QString::fromUtf8(" · "));
}

const Hinweis PDFSammlung::nichtVerkleinert{"PDFs nicht verkleinert", "PDF", std::nullopt};
const Hinweis PDFSammlung::nichtsZuHolen{"Nichts zu holen, lohnt sich nicht", "PDF", std::nullopt};
const Hinweis PDFSammlung::nichtZusammengefuegt{QString::fromUtf8("PDFs nicht zusammengefügt"), "PDF",
                                                std::nullopt};

// The state of one `lege` call. `ids` and `dateien` run in parallel, and `naechste` indexes both,
// so they must be filled together.
struct PDFSammlung::Ladung {
    QList<QUuid> ids;
    QList<Pfad> dateien;
    qsizetype naechste = 0;
    std::shared_ptr<QPromise<void>> versprechen = neuesVersprechen();
};

// The state of one shrink job. It works on the entries as they were at the start, so files added
// or moved later do not disturb the index. Only the main thread touches it; workers get copies of
// what they need.
struct PDFSammlung::Schrumpfjob {
    QList<PDFEintrag> schnappschuss;
    Pfad schreibtisch;
    QString zusatz;
    Pfad arbeitsordner;
    qsizetype naechste = 0;
    QList<QUuid> gescheitert;
    QHash<QUuid, QString> gruende; // failed ones that stay readable, with what their row says
    std::vector<Pfad> geschrieben;
    // Both sums cover only the files that got a smaller copy, so they can be compared with each
    // other.
    std::int64_t vorher = 0;
    std::int64_t nachher = 0;
    bool aufSchreibtisch = false;
    std::shared_ptr<QPromise<void>> versprechen = neuesVersprechen();
};

// Two threads at most, so that a load can go on beside a shrink or merge; with one core reported
// it is a single thread, and they take turns.
PDFSammlung::PDFSammlung(QObject* parent)
    : QObject(parent), arbeiter_(Arbeiter::eigenerPool(std::min(2, Speicherbudget::kerne()))) {}

// Waits for file work under way. Continuations have this object as their context, so those not yet
// delivered are dropped with it.
PDFSammlung::~PDFSammlung() {
    arbeiter_.waitForDone();
}

// The first call has to come from the main thread: the object belongs to the thread that makes it,
// and the continuations run there.
PDFSammlung& PDFSammlung::aktuell() {
    static PDFSammlung* sammlung = new PDFSammlung; // lives as long as the process
    return *sammlung;
}

// Equality sees thumbnails only as present or absent, so a list that differs in nothing but
// thumbnail pixels is dropped. The new list is in place before the signal goes out, so receivers
// read the current one.
void PDFSammlung::setzeEintraege(QList<PDFEintrag> neu) {
    if (neu == eintraege_)
        return;
    eintraege_ = std::move(neu);
    emit eintraegeGeaendert();
}

void PDFSammlung::setzeLaeuft(bool neu) {
    if (neu == laeuft_)
        return;
    laeuft_ = neu;
    emit laeuftGeaendert(neu);
}

// Each file is compared with the growing copy, so one given twice in a call is added once. Paths
// are compared as written. The ending is compared in lower case, so "SCAN.PDF" is taken, and other
// files are passed over silently.
QFuture<void> PDFSammlung::lege(const QList<Pfad>& dateien) {
    auto ladung = std::make_shared<Ladung>();
    QList<PDFEintrag> liste = eintraege_;
    for (const Pfad& datei : dateien) {
        if (QFile::decodeName(QByteArray::fromStdString(datei.extension().native())).toLower() != ".pdf")
            continue;
        const auto gleich = [&](const PDFEintrag& e) { return e.url == datei; };
        if (std::any_of(liste.begin(), liste.end(), gleich))
            continue;
        PDFEintrag e{QUuid::createUuid(), datei, std::nullopt, std::nullopt, QImage(), std::nullopt};
        ladung->ids << e.id;
        ladung->dateien << datei;
        liste << std::move(e);
    }
    // The new rows show up before any file has been read; their state, size and thumbnail follow
    // one by one.
    setzeEintraege(std::move(liste));
    zeige();
    QFuture<void> zukunft = ladung->versprechen->future();
    // With nothing new to load this finishes the promise straight away, and the returned future is
    // already done.
    ladeNaechstes(ladung);
    return zukunft;
}

// Loads the file at `naechste` and calls itself again from the continuation until the index
// reaches the end. Several `lege` calls each have their own chain.
void PDFSammlung::ladeNaechstes(const std::shared_ptr<Ladung>& ladung) {
    if (ladung->naechste >= ladung->ids.size()) {
        ladung->versprechen->finish();
        return;
    }
    const Pfad datei = ladung->dateien[ladung->naechste];
    // One run of the reader, bounded in time: a file it cannot finish comes back unreadable, and the next
    // one goes on.
    QtConcurrent::run(&arbeiter_, [datei] {
        PDFBlick blick = PDFWerk::blick(datei, QSizeF(60, 80));
        return Geladen{blick.stand, dateigroesse(datei), std::move(blick.vorschau)};
    }).then(this, [this, ladung](const Geladen& geladen) {
        // The index moves on only here, after the id for this result has been read. If the entry
        // was removed meanwhile, no id matches and the result falls away, but the chain still goes
        // on.
        const QUuid id = ladung->ids[ladung->naechste++];
        QList<PDFEintrag> liste = eintraege_;
        for (PDFEintrag& e : liste)
            if (e.id == id) {
                e.stand = geladen.stand;
                e.groesse = geladen.groesse;
                e.vorschau = geladen.vorschau;
            }
        setzeEintraege(std::move(liste));
        ladeNaechstes(ladung);
    });
}

// An unknown id leaves the list equal, so nobody is notified. A job under way still works on the
// file, since it holds its own snapshot.
void PDFSammlung::entferne(const QUuid& id) {
    QList<PDFEintrag> liste = eintraege_;
    liste.removeIf([&](const PDFEintrag& e) { return e.id == id; });
    setzeEintraege(std::move(liste));
}

// The target index is taken before the entry is lifted out, which gives the two directions their
// meaning. In A B C D, moving A to C takes out index 0 and inserts at 2: B C A D. Moving D to B
// inserts at 1: A D B C.
void PDFSammlung::verschiebe(const QUuid& id, const QUuid& an) {
    const auto finde = [&](const QUuid& gesucht) -> qsizetype {
        for (qsizetype i = 0; i < eintraege_.size(); ++i)
            if (eintraege_[i].id == gesucht)
                return i;
        return -1;
    };
    const qsizetype von = finde(id);
    const qsizetype nach = finde(an);
    if (von < 0 || nach < 0 || von == nach)
        return;
    QList<PDFEintrag> liste = eintraege_;
    PDFEintrag bewegt = liste.takeAt(von);
    liste.insert(nach, std::move(bewegt));
    setzeEintraege(std::move(liste));
}

QList<PDFEintrag> PDFSammlung::lesbar() const {
    QList<PDFEintrag> auswahl;
    for (const PDFEintrag& e : eintraege_)
        if (istLesbar(e.stand))
            auswahl << e;
    return auswahl;
}

// Entries still loading or not readable add nothing, so the sum grows while files load.
int PDFSammlung::seiten() const {
    int summe = 0;
    for (const PDFEintrag& e : eintraege_)
        if (istLesbar(e.stand))
            summe += std::get<pdfstand::Lesbar>(*e.stand).seiten;
    return summe;
}

// Named after the first readable entry in list order, so reordering can change it: with
// "Offerte.pdf" first it is "Offerte zusammengefügt.pdf" in German. Absent when nothing is
// readable.
std::optional<QString> PDFSammlung::zielname() const {
    const QList<PDFEintrag> l = lesbar();
    if (l.isEmpty())
        return std::nullopt;
    return name(l.front().url) + " " + t(QString::fromUtf8("zusammengefügt")) + ".pdf";
}

// Only for exactly one readable entry, since several would give several names.
std::optional<QString> PDFSammlung::verkleinertName() const {
    const QList<PDFEintrag> l = lesbar();
    if (l.size() != 1)
        return std::nullopt;
    return name(l.front().url) + " " + t("verkleinert") + ".pdf";
}

// Takes the entries whose state is known, unreadable ones included: a job clears those from the
// list as well. Entries still loading are left out and therefore stay.
QList<PDFEintrag> PDFSammlung::schnappschuss() const {
    QList<PDFEintrag> auswahl;
    for (const PDFEintrag& e : eintraege_)
        if (e.stand)
            auswahl << e;
    return auswahl;
}

// Absent means that no job was started. Otherwise laeuft_ stays set until beendeSchrumpfen, the
// end of the chain.
std::optional<QFuture<void>> PDFSammlung::verkleinere(const Pfad& schreibtisch) {
    if (laeuft_ || lesbar().isEmpty())
        return std::nullopt;
    setzeLaeuft(true);
    auto job = std::make_shared<Schrumpfjob>();
    job->schnappschuss = schnappschuss();
    job->schreibtisch = schreibtisch;
    // Translated here on the main thread; the worker gets the finished word.
    job->zusatz = t("verkleinert");
    // The cache's work folder, which the next start empties of what a crash left.
    job->arbeitsordner = cacheArbeitsordner();
    QFuture<void> zukunft = job->versprechen->future();
    schrumpfeNaechstes(job);
    return zukunft;
}

// Skips entries that are not readable without marking them as failed, then shrinks one file and
// continues from the continuation.
void PDFSammlung::schrumpfeNaechstes(const std::shared_ptr<Schrumpfjob>& job) {
    while (job->naechste < job->schnappschuss.size() && !istLesbar(job->schnappschuss[job->naechste].stand))
        ++job->naechste;
    if (job->naechste >= job->schnappschuss.size()) {
        beendeSchrumpfen(job);
        return;
    }
    const Pfad datei = job->schnappschuss[job->naechste].url;
    QtConcurrent::run(&arbeiter_,
                      [datei, schreibtisch = job->schreibtisch, zusatz = job->zusatz,
                       arbeitsordner = job->arbeitsordner]() -> Ausgang {
                          // Exceptions become values here, so the continuation runs for a failed
                          // file too and the job reaches its end.
                          try {
                              legeCacheOrdner(); // private to the user before the work folder goes in
                              return {PDFWerk::verkleinere(datei, schreibtisch, zusatz, arbeitsordner), {}};
                          } catch (const PDFFehler& fehler) {
                              return {std::nullopt, fehler.grund()};
                          } catch (...) {
                              return {};
                          }
                      })
        .then(this, [this, job](const Ausgang& ausgang) {
            // The index must advance before the next call, or the same file would be shrunk again.
            // A result that is neither a failure nor Kleiner is not recorded, so its entry counts
            // as done.
            const QUuid id = job->schnappschuss[job->naechste++].id;
            if (!ausgang.kleiner) {
                job->gescheitert << id;
                if (ausgang.grund)
                    job->gruende.insert(id, *ausgang.grund);
            } else if (const auto* k = std::get_if<pdfkleiner::Kleiner>(&*ausgang.kleiner)) {
                job->geschrieben.push_back(k->ziel);
                job->vorher += k->vorher;
                job->nachher += k->nachher;
                job->aufSchreibtisch = job->aufSchreibtisch || k->aufSchreibtisch;
            }
            schrumpfeNaechstes(job);
        });
}

// Done are all entries of the snapshot that did not fail, including those skipped as not readable
// and those with nothing to gain; they leave the list. Entries added during the job are in neither
// group and stay untouched.
void PDFSammlung::beendeSchrumpfen(const std::shared_ptr<Schrumpfjob>& job) {
    QList<QUuid> erledigt;
    for (const PDFEintrag& e : job->schnappschuss)
        if (!job->gescheitert.contains(e.id))
            erledigt << e.id;
    QList<PDFEintrag> liste = eintraege_;
    liste.removeIf([&](const PDFEintrag& e) { return erledigt.contains(e.id); });
    // A file that reads well but could not be made smaller without a loss keeps its state, and its row says
    // why; any other failure marks the file unreadable.
    for (PDFEintrag& e : liste)
        if (job->gescheitert.contains(e.id)) {
            e.grund = job->gruende.contains(e.id) ? std::optional(job->gruende.value(e.id)) : std::nullopt;
            if (!e.grund)
                e.stand = pdfstand::Unlesbar{};
        }
    setzeEintraege(std::move(liste));

    // One written copy is enough for a result, and failures are then only counted in it. Without a
    // copy a hint goes out, chosen by whether a file failed or there was simply nothing to gain.
    if (!job->geschrieben.empty()) {
        PDFErgebnis e;
        e.ziel = job->geschrieben.front();
        e.dateien = static_cast<int>(job->geschrieben.size());
        e.seiten = 0;
        e.groesse = job->nachher;
        e.aufSchreibtisch = job->aufSchreibtisch;
        e.vorher = job->vorher;
        e.weitere.assign(job->geschrieben.begin() + 1, job->geschrieben.end());
        e.fehler = static_cast<int>(job->gescheitert.size());
        fertig(e);
    } else {
        hinweis(job->gescheitert.isEmpty() ? nichtsZuHolen : nichtVerkleinert);
    }
    // Cleared before the promise is finished, so whoever waits on the future can start the next
    // job at once.
    setzeLaeuft(false);
    job->versprechen->finish();
}

// Needs two readable entries but hands over every entry with a known state, in list order; the
// engine reports those it skipped.
std::optional<QFuture<void>> PDFSammlung::fuegeZusammen(const Pfad& schreibtisch) {
    if (laeuft_ || lesbar().size() < 2)
        return std::nullopt;
    setzeLaeuft(true);
    const QList<PDFEintrag> schnapp = schnappschuss();
    std::vector<Pfad> dateien;
    for (const PDFEintrag& e : schnapp)
        dateien.push_back(e.url);
    auto versprechen = neuesVersprechen();
    QFuture<void> zukunft = versprechen->future();
    QtConcurrent::run(&arbeiter_,
                      [dateien, schreibtisch,
                       zusatz = t(QString::fromUtf8("zusammengefügt"))]() -> std::optional<PDFErgebnis> {
                          // Any failure becomes an absent result: the continuation then sends the
                          // hint and leaves the list as it is.
                          try {
                              return PDFWerk::fuegeZusammen(dateien, schreibtisch, zusatz);
                          } catch (...) {
                              return std::nullopt;
                          }
                      })
        .then(this, [this, schnapp, versprechen](std::optional<PDFErgebnis> ergebnis) {
            if (!ergebnis) {
                hinweis(nichtZusammengefuegt);
            } else {
                // Entries known as readable that the engine could no longer use stay, marked unreadable;
                // every other entry of the job leaves the list.
                QList<QUuid> bleiben;
                std::vector<Pfad> bleibendeDateien;
                // Say A was merged, B was readable but got skipped, and C was known as unreadable
                // from the start. A and C leave the list; B stays and is marked unreadable.
                for (const PDFEintrag& e : schnapp) {
                    const auto& weg = ergebnis->uebersprungen;
                    if (istLesbar(e.stand) && std::find(weg.begin(), weg.end(), e.url) != weg.end()) {
                        bleiben << e.id;
                        bleibendeDateien.push_back(e.url);
                    }
                }
                QList<PDFEintrag> liste = eintraege_;
                liste.removeIf([&](const PDFEintrag& e) {
                    const bool imJob = std::any_of(schnapp.begin(), schnapp.end(),
                                                   [&](const PDFEintrag& s) { return s.id == e.id; });
                    return imJob && !bleiben.contains(e.id);
                });
                for (PDFEintrag& e : liste)
                    if (bleiben.contains(e.id))
                        e.stand = pdfstand::Unlesbar{};
                setzeEintraege(std::move(liste));
                // The result names only the skipped files that are still in the list, not those
                // that were unreadable before.
                ergebnis->uebersprungen = std::move(bleibendeDateien);
                fertig(*ergebnis);
            }
            setzeLaeuft(false);
            versprechen->finish();
        });
    return zukunft;
}

std::unique_ptr<QFileDialog> PDFSammlung::dialog() {
    auto dialog = std::make_unique<QFileDialog>();
    dialog->setWindowTitle(t(QString::fromUtf8("PDFs auswählen")));
    dialog->setLabelText(QFileDialog::Accept, t(QString::fromUtf8("Hinzufügen")));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // Only narrows what the dialog shows; `lege` checks the ending again.
    dialog->setMimeTypeFilters({QStringLiteral("application/pdf")});
    dialog->setDirectory(Dateiwahl::startordner(Automatik::startordner(*Ablage::aktuell().einstellungen)));
    return dialog;
}

void PDFSammlung::waehle() {
    // `exec` runs its own event loop, so the zero timer below fires inside it, when the window is
    // there to be raised.
    const auto d = dialog();
    if (Bildschirmbuehne::echt())
        // A tray application is not the active one when the panel asks: bring the dialog to the front.
        QTimer::singleShot(0, d.get(), [fenster = QPointer<QFileDialog>(d.get())] {
            if (!fenster)
                return;
            fenster->raise();
            fenster->activateWindow();
        });
    if (d->exec() != QDialog::Accepted)
        return;
    // Remembered only after a confirmed choice; a cancelled dialog leaves the start folder as it
    // was.
    Dateiwahl::merke(d->directory().absolutePath());
    QList<Pfad> dateien;
    for (const QString& datei : d->selectedFiles())
        dateien << Pfad(QFile::encodeName(datei).toStdString());
    lege(dateien);
}

} // namespace zorvik
