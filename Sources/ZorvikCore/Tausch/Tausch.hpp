#pragma once

// The crash-safe swap: a smaller file takes the original's place, the original goes to the Trash, and every
// step is recorded in a journal on disk first, so that a swap cut off at any moment can be finished or
// rolled back, and a finished one undone.

#include "Tausch/Papierkorb.hpp"
#include "Zorvik.hpp"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvik {

// The identity of a file at one moment.
struct Stand {
    std::uint64_t inode = 0;
    std::int64_t groesse = 0;
    std::int64_t geaendert = 0; // nanoseconds since 1970-01-01 UTC

    // From stat (links followed); none when the file cannot be examined.
    static std::optional<Stand> von(const Pfad& datei);
    bool operator==(const Stand&) const = default;
};

// One journal record.
struct Tausch {
    enum class Phase { vorbereitet, getauscht, fertig, rueckgaengig };

    QUuid id;
    Phase phase = Phase::vorbereitet;
    Pfad original;
    Pfad ergebnis;
    Pfad zwischen;
    Stand originalStand;
    std::optional<Stand> ergebnisStand;
    std::optional<Pfad> imPapierkorb;
    std::optional<Pfad> verschiebenNach;
    std::int64_t vorher = 0;
    std::int64_t nachher = 0;
    double zeit = 0; // seconds since 2001-01-01 00:00 UTC
    std::optional<QString> marke;
    std::optional<bool> nurOrt;
    std::optional<QString> besitzer;
    // Set once the session has reported the record as one recovery cannot resolve: it is not reported
    // again. Only true is stored; readers that do not know the key ignore it.
    std::optional<bool> beiseite;

    Pfad arbeitsordner() const { return zwischen.parent_path(); }
    bool gleicherPfad() const { return ergebnis.native() == original.native(); }
    bool operator==(const Tausch&) const = default;

    static const char* rohwert(Phase phase);
    // Seconds since 2001-01-01 00:00 UTC for a moment, and back.
    static double zeitVon(const QDateTime& moment);
    static QDateTime zeitpunkt(double zeit);
};

// The text of a journal file that does not decode: not a JSON array of complete records.
class JournalUnlesbar : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A record the journal refuses to write because its own reader could not read it back as it is (a relative
// path, a time that is no number).
class TauschUnspeicherbar : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The journal file's bytes for a list of records, and back (throws JournalUnlesbar).
std::string journalText(const std::vector<Tausch>& liste);
std::vector<Tausch> liesJournalText(std::string_view text);

// A swap's paths as "file://" URLs with every byte outside the path alphabet percent-escaped.
std::string dateiUrl(const Pfad& pfad);
Pfad pfadAusUrl(std::string_view url); // throws JournalUnlesbar

class Journal final {
public:
    Journal(Pfad ort, int hoechstens, QString besitzer);
    ~Journal();
    // $XDG_DATA_HOME/<kennung>/journal.json, keeping at least 1000 finished records, owned by this process.
    static Journal standard(const QString& kennung);
    // Its parts, for a journal held by pointer: the file's path and this process's owner name.
    static Pfad standardOrt(const QString& kennung);
    static QString prozessName();

    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const Pfad& ort() const { return ort_; }
    const QString& besitzer() const { return besitzer_; }
    int hoechstens() const { return hoechstens_; }
    Pfad sperrdatei() const;
    Pfad shardDatei(const QUuid& id) const;

    // Ids that pruning must not drop (memory only).
    void schuetze(const std::vector<QUuid>& ids);
    void gibFrei(const QUuid& id);

    std::vector<Tausch> alle();
    // The record with this id, none when there is none.
    std::optional<Tausch> finde(const QUuid& id);
    // Throws TauschUnspeicherbar, writing nothing, for a record that would not read back equal.
    void schreibe(const Tausch& tausch);
    // Changes the first record with this id; throws ZorvikFehler::KeinTausch when there is none. The change
    // must not call the journal.
    void aendere(const QUuid& id, const std::function<void(Tausch&)>& aenderung);
    void entferne(const QUuid& id);
    // Removes, in one write, each of these records that still stands in the journal exactly as given; a
    // record changed meanwhile stays. Writes nothing when none is left to remove.
    void entferneUnveraenderte(const std::vector<Tausch>& liste);
    // Keeps a copy of the unreadable file beside it ("journal.json.unlesbar-yyyy-MM-dd-HHmmss") and returns
    // its path; an identical earlier copy is returned instead of writing another. Something that is not a
    // regular file (a FIFO, a device) is itself moved to that name.
    Pfad sichereUnlesbares(const QDateTime& jetzt);
    // Removes the temporaries of earlier writes that a crash or a power cut left beside the journal. Under
    // the lock, so that no write of another process is cut off; the journal is loaded first.
    void raeumeTemporaereAuf();

    // Runs the work holding the swap's shard lock (one of 256 lock files, by the id's first byte). The lock
    // is re-entrant on one thread, also for another id of the same shard.
    template <class F> auto besitze(const QUuid& id, F&& arbeit) -> decltype(arbeit()) {
        using R = decltype(arbeit());
        if constexpr (std::is_void_v<R>) {
            besitzeIntern(id, [&] { arbeit(); });
        } else {
            std::optional<R> wert;
            besitzeIntern(id, [&] { wert.emplace(arbeit()); });
            return std::move(*wert);
        }
    }

private:
    // The records as this process last read or wrote them, valid while the file is still that one.
    struct Abbild;

    void besitzeIntern(const QUuid& id, const std::function<void()>& arbeit);
    template <class F> auto gesperrt(F&& arbeit) -> decltype(arbeit());
    Abbild& liesListe();
    void speichere(Abbild& abbild);
    // Runs a change of the kept records and writes them; a failure leaves nothing kept, so the next
    // operation reads the file again.
    template <class F> void aendereUndSpeichere(F&& aenderung);

    Pfad ort_;
    int hoechstens_;
    QString besitzer_;
    std::mutex sperre_;
    std::mutex schutzSperre_;
    std::set<QUuid> geschuetzt_;
    std::unique_ptr<Abbild> abbild_;
};

// How a path can be examined.
enum class Befund { vorhanden, weg, unzugaenglich };

// Every path examination of the swap goes through `fehler` (0: exists, else the errno of stat). A thread
// may bind its own function for a while, to act out a missing volume or a forbidden folder.
namespace Pfadpruefung {
using Pruefer = std::function<std::int32_t(const std::string& pfad)>;
std::int32_t fehler(const Pfad& pfad);
class Bindung {
public:
    explicit Bindung(Pruefer pruefer);
    ~Bindung();
    Bindung(const Bindung&) = delete;
    Bindung& operator=(const Bindung&) = delete;

private:
    Pruefer vorher_;
};
} // namespace Pfadpruefung

Befund befund(const Pfad& pfad);
bool sicherWeg(const Pfad& pfad);
// The error for a path that cannot be examined; always names its folder.
ZorvikFehler zugriffsfehler(const Pfad& pfad);
// Renames without ever replacing the target (EEXIST when it exists).
void verschiebeExklusiv(const Pfad& von, const Pfad& nach);

// Whether the file is this swap's result: its marker, size and modification time; on a file system without
// user attributes, for a swap that could not mark its result, size and modification time alone.
bool istErgebnis(const Pfad& datei, const Tausch& von);
// Whether the file, on a file system that holds no marker, is the result of a swap in this journal.
bool istUnmarkiertesErgebnis(const Pfad& datei, Journal& journal);
// Where the original lies in the Trash, found by name or by identity.
std::optional<Pfad> imPapierkorb(const Tausch& tausch, const Papierkorb& papierkorb);

// The swap's hidden work folder beside the original: ".zorvik-" + the id in upper case.
namespace Arbeitsordner {
bool gehoert(const Tausch& tausch);
void lege(const Tausch& tausch);
// Removes the candidate and the folder, nothing else, never recursively.
void raeume(const Tausch& tausch);
} // namespace Arbeitsordner

// Swaps the finished file in for the original and returns where the original now lies in the Trash.
// `vorDemTausch` runs at the last moment before the original is touched; its error abandons the swap.
Pfad tausche(const Pfad& fertig, const Pfad& original, const Pfad& ergebnis, const Stand& stand,
             std::int64_t vorher, std::int64_t nachher, const QUuid& id, bool nurOrt,
             const Papierkorb& papierkorb, Journal& journal, const std::function<void()>& vorDemTausch = {});

// Finishes or rolls back one record from whatever phase it reached; the caller holds its swap lock.
void schliesseAb(Tausch tausch, Journal& journal, const Papierkorb& papierkorb);

// Settles every record of the journal; returns the failures (an unreadable journal: one with a fresh id).
std::vector<std::pair<QUuid, std::exception_ptr>> schliesseAlleAb(Journal& journal,
                                                                  const Papierkorb& papierkorb);
// Settles only the records left half done (any phase but finished, or a move of the result under way): what
// must be sorted out before new work touches any file. Finished records, however many, wait for
// schliesseAlleAb.
std::vector<std::pair<QUuid, std::exception_ptr>> schliesseOffeneAb(Journal& journal,
                                                                    const Papierkorb& papierkorb);

// Undoes a finished swap: the original comes back from the Trash, the result goes there.
void stelleWiederHer(const QUuid& id, Journal& journal, const Papierkorb& papierkorb);

} // namespace zorvik
