#pragma once

// The one account of the process's memory budget. Every piece of heavy work (an image with its encoder
// programs, a film's re-encode, a thumbnail, the clipboard's shrink, the PDF helper) takes a share of it
// before it starts and gives the share back when it is done; what is lent out is taken off the budget
// before the next piece plans. The account's frame is the machine's budget (Speicherbudget) less what the
// process held when nothing was lent: the work of the process does not shrink the budget a second time,
// while the programs it starts do (they are counted in their share and seen by the machine as well).
//
// A share binds the thread that took it: the encoder programs that thread starts (Werkzeug) run under an
// address-space limit from the share, so a program that goes far beyond its way ends instead of taking
// what the others were promised. Take, keep and give back a share on one thread.
//
// Every share taken and given back is logged (category "zorvik.speicher", debug):
//   "Konto: <Verbraucher> nimmt <n> Bytes für <Datei>; verliehen <v> von <r> Bytes"
//   "Konto: <Verbraucher> gibt <n> Bytes zurück für <Datei>; verliehen <v> von <r> Bytes"
// with <v> the account's loans after the step and <r> its frame then.

#include "Speicherbudget.hpp"
#include "Zorvik.hpp"

#include <QLoggingCategory>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(speicherProtokoll)

namespace zorvik::Speicherkonto {

// How the account stands now.
struct Kontostand {
    Speicherbudget::Budget budget; // the machine's figure now
    std::int64_t ruhe = 0;         // what the process held when nothing was lent
    std::int64_t verliehen = 0;    // the shares out now

    // All the account may lend now, and once other programs gave their memory back.
    std::int64_t rahmen() const { return budget.bytes > ruhe ? budget.bytes - ruhe : 0; }
    std::int64_t rahmenRuhig() const { return budget.ruhig > ruhe ? budget.ruhig - ruhe : 0; }
    // What is left of it for the next share now.
    std::int64_t frei() const { return rahmen() > verliehen ? rahmen() - verliehen : 0; }
};

Kontostand stand();

struct Bedarf;
struct Zuteilung;
class Anteil;
std::optional<Zuteilung> teileZu(const QString& verbraucher, const Pfad& datei,
                                 const std::vector<Bedarf>& wege, Kontostand* zuletzt);

// A share of the account: move-only, given back when it ends (or with gibZurueck()).
class Anteil {
public:
    Anteil() = default;
    ~Anteil();
    Anteil(Anteil&& anderer) noexcept;
    Anteil& operator=(Anteil&& anderer) noexcept;
    Anteil(const Anteil&) = delete;
    Anteil& operator=(const Anteil&) = delete;

    explicit operator bool() const { return aktiv_; }
    std::int64_t bytes() const { return bytes_; }
    // The address space each program started under this share may take.
    std::int64_t kindGrenze() const { return kindGrenze_; }
    void gibZurueck();

private:
    friend std::optional<Anteil> nimm(const QString&, const Pfad&, std::int64_t, std::int64_t, bool);
    friend std::optional<Zuteilung> teileZu(const QString&, const Pfad&, const std::vector<Bedarf>&,
                                            Kontostand*);
    QString verbraucher_;
    Pfad datei_;
    std::int64_t bytes_ = 0;
    std::int64_t kindGrenze_ = 0;
    bool aktiv_ = false;
    bool zugeteilt_ = false;                      // taken by teileZu: part of a batch
    bool bindet_ = true;                          // sets the limit of the thread's programs
    std::optional<std::int64_t> vorherigeGrenze_; // the binding of the thread before this share
};

// The address-space limit a program gets whose own peak is `kind` bytes: glibc reserves 64 MB of address
// space for each thread's arena and maps its libraries beside the heap, so the limit lies well above the
// peak, and never below 1 GB.
std::int64_t kindGrenze(std::int64_t kind);

// The limit bound on the calling thread by its youngest living share; none without one.
std::optional<std::int64_t> gebundeneKindGrenze();

// Takes `bytes` for `verbraucher` ("Bild", "Datei", "Film", "Vorschau", "Zwischenablage", "PDF") working
// on `datei` when they fit what the account leaves now; none otherwise. `kind` is the peak of the largest
// program the work starts, which sets the programs' address-space limit (0: `bytes` stands for it). A share
// that does not `binden` starts no programs and leaves their limit as it was: memory the work holds itself.
std::optional<Anteil> nimm(const QString& verbraucher, const Pfad& datei, std::int64_t bytes,
                           std::int64_t kind = 0, bool binden = true);

// What the shares the calling thread holds lend.
std::int64_t eigeneLeihe();

// Hands what the allocator keeps of freed memory back to the system, where that is worth it: when the
// process holds clearly more than at rest (a picture freed into the allocator's arenas). A trim walks every
// arena and gives the free pages back one run at a time, each with a flush of the address caches of every
// CPU the process runs on; it costs tens of milliseconds even where it finds only a few megabytes.
void gibUeberschussZurueck();

// Waits until a share goes back, at most until `bis`; true when one went back. Memory other programs give
// back does not call: waits of those ask again now and then.
bool warteAufRueckgabe(std::chrono::steady_clock::time_point bis);

// How long a consumer waits for memory before it takes a leaner way.
inline constexpr std::chrono::seconds wartezeit{30};

// One way of doing a piece of work and what it takes.
struct Bedarf {
    std::int64_t bytes = 0;
    std::int64_t kind = 0; // as for nimm()
    bool binden = true;    // as for nimm()
};

struct Zuteilung {
    std::size_t index = 0; // of the way taken
    Anteil anteil;
};

// Takes a share for the first of `wege` (best first) that fits what the account leaves. When a better way
// than the first that fits now would fit once the shares of other threads came back, waits for the best
// such way first, up to `wartezeit`, each time. When it would fit only at rest (other programs gave their
// memory back too), waits so once a batch for each consumer: the work of that consumer that follows without
// a pause behind such a wait takes what fits at once. None when no way
// fits; `zuletzt` holds the account as it was last asked in any case. Logs a wait as "Konto: <Verbraucher>
// wartet auf Speicher für <Datei>".
std::optional<Zuteilung> teileZu(const QString& verbraucher, const Pfad& datei,
                                 const std::vector<Bedarf>& wege, Kontostand* zuletzt = nullptr);

// A batch ends when no share of teileZu was out for this long: a wait spent in it is not spent again until
// then. Images handed over together follow each other within milliseconds, one batch after another
// comes when the user hands over more.
inline constexpr std::chrono::seconds stapelPause{60};

} // namespace zorvik::Speicherkonto
