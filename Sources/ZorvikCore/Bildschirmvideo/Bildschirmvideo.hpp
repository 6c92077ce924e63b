#pragma once

// The last stage of a screen recording: its length, shrinking it in place, rendering it as a looping GIF,
// and placing the finished file on the Desktop under the next free number, across file systems by way of a
// hidden partial copy that is noted on disk so that the next start can remove it after a crash.

#include "Video/Video.hpp"
#include "Zorvik.hpp"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zorvik {

// The abortable lock around placing one recording. The session's finishing task places the file while the
// main thread may abort at quit: the abort either comes before the final rename (which is then refused) or
// after it (the file is in place and nothing is left to remove). A copy never runs under the lock.
class Exportsperre final {
public:
    // `vermerke`: the folder of partial-copy notes; without one no notes are written.
    explicit Exportsperre(std::optional<Pfad> vermerke = std::nullopt);
    Exportsperre(const Exportsperre&) = delete;
    Exportsperre& operator=(const Exportsperre&) = delete;

    // Notes a partial copy about to be made in `ziel`. Throws Abbruch once aborted, or the error of
    // creating the notes folder or writing the note.
    void merke(const Pfad& kopie, const Pfad& ziel);
    // Removes the partial copy and its note, ignoring failures.
    void vergiss(const Pfad& kopie);
    // Aborts for good and removes the current partial copy and its note; never throws.
    void brichAb();

    // Runs `schritt` under the lock unless aborted (then throws Abbruch).
    void unterSperre(const std::function<void()>& schritt);

    bool gesperrt() const;
    const std::optional<Pfad>& vermerke() const { return vermerke_; }

private:
    Pfad notiz(const Pfad& kopie) const;

    mutable std::mutex lage_;
    bool gesperrt_ = false;
    std::optional<Pfad> kopie_;
    const std::optional<Pfad> vermerke_;
};

namespace Bildschirmvideo {

inline constexpr int gifBildrate = 12;
inline constexpr int gifSeite = 960;
// Delays in hundredths of a second, used in turn: three frames last 25 hundredths, 1/12 s on average.
inline constexpr std::array<int, 3> gifDauern{8, 8, 9};
// From this many seconds on, a GIF recording counts as long.
inline constexpr double langesGIF = 30;

using Verschiebe = std::function<void(const Pfad& von, const Pfad& nach)>;
using Kopiere = std::function<void(const Pfad& von, const Pfad& nach)>;

// Duration in seconds; 0 when it cannot be read or is not finite.
double dauer(const Pfad& datei);

// A recording written in fragments (so that a crash leaves what was taken so far) becomes one whole film
// with a single index, in place. A tail that a crash cut off in the middle stays out. False when the file
// was whole already; throws ZorvikFehler::Metadaten when nothing in it can be read.
bool fuegeZusammen(const Pfad& aufnahme);

// Shrinks the recording in place with a private journal ("journal.json") and Trash ("korb") in its own
// folder; returns the sizes before and after (equal when the shrinker left it alone).
std::pair<std::int64_t, std::int64_t> verkleinere(const Pfad& datei, VideoVoreinstellung voreinstellung,
                                                  VideoQualitaet qualitaet, std::int64_t zielBytes);

// Writes a looping GIF of the recording at 12 frames per second, longest side at most 960 pixels; returns
// the number of frames.
int schreibeGIF(const Pfad& quelle, const Pfad& ziel);

// The first "<stamm> <n>.<endung>" whose number neither a ".mp4" nor a ".gif" in the folder holds.
Pfad naechsteDatei(const Pfad& ordner, const QString& stamm, const QString& endung);

// Marks the file as the program's own and moves it to the next free numbered name in `ordner`, never over
// another file. Throws Abbruch when the lock was aborted; the file then stays where it was.
Pfad legeAb(const Pfad& datei, const Pfad& ordner, const QString& stamm,
            const std::shared_ptr<Exportsperre>& export_ = {}, const Verschiebe& verschiebe = {},
            const Kopiere& kopiere = {});

// Whether the whole name is that of a hidden partial copy: ".zorvik-" + upper-case UUID + ".mp4"/".gif".
bool istTeilkopie(const std::string& name);

// Removes the partial copies that the notes in `vermerke` point to, then the notes; never throws.
void raeumeTeilkopienAuf(const Pfad& vermerke);

// Copies one file, failing when the target exists; the content reaches the disk before it returns.
void kopiereExklusiv(const Pfad& von, const Pfad& nach);

} // namespace Bildschirmvideo

} // namespace zorvik
