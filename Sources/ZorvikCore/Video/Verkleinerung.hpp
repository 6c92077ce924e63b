#pragma once

// The one entry into video shrinking: decide whether a movie can be re-encoded without losing anything,
// re-encode its video track by a preset or to a target size, join it with the untouched other tracks, check
// the result and swap it in through the journal. A movie that cannot or need not be shrunk may still lose its
// location items alone.

#include "Video/Umkodierer.hpp"
#include "Video/Video.hpp"
#include "Zorvik.hpp"

#include <QUuid>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace zorvik {

class Journal;
class Papierkorb;
class Videosteuerung;

// Shrinks the movie at `datei` in place. Runs on the caller's (background) thread and returns when done.
// `zielBytes` is read only for `zielgroesse`. Without `steuerung` the job cannot be paused or cancelled.
// Leaving the file alone is an outcome (`Belassen`); failures, an unreachable target size and cancellation
// (`Abbruch`) are thrown, and the original is then where it was.
Ersetzung ersetzeVideo(const Pfad& datei, VideoVoreinstellung voreinstellung, VideoQualitaet qualitaet,
                       std::int64_t zielBytes, bool positionEntfernen, const QUuid& id,
                       const Papierkorb& papierkorb, Journal& journal, Videosteuerung* steuerung = nullptr,
                       const Fortschrittsmeldung& fortschritt = {});

namespace Video {

// Why a movie was left as it was.
inline constexpr const char* grundMehrereVideospuren = "Mehrere Videospuren";
inline constexpr const char* grundSpurVerloren = "Eine Spur ginge verloren";
inline constexpr const char* grundFarbangaben = "Farbangaben nicht belegt";
inline constexpr const char* grundHdr = "HDR nicht belegt";
inline constexpr const char* grundDauer = "Dauer nicht belegt";
inline constexpr const char* grundSpeicher = "Video zu gross zum Verkleinern";
// A film of sound alone: there is no picture to shrink.
inline constexpr const char* grundKeineVideospur = "Keine Videospur";
// A spatial film: the re-encode would write one flat view, without the second eye or the stereo and
// projection boxes.
inline constexpr const char* grundZweiteAnsicht = "Zweite Ansicht ginge verloren";
inline constexpr const char* grundRaumangaben = "Raumangaben gingen verloren";
// A maker's trailer (a phone's slow-motion data) that cannot move behind the new film as it is.
inline constexpr const char* grundHerstellerdaten = "Herstellerdaten gingen verloren";

// The movie cannot be opened as one (cut off before its header was whole, its times unreadable, or no
// movie at all), or its pictures cannot be read (encrypted): nothing failed in the encoders. The text is the
// reason shown.
class Unlesbar : public std::runtime_error {
public:
    explicit Unlesbar(const char* grund = "Video nicht lesbar") : std::runtime_error(grund) {}
};
inline constexpr const char* grundVerschluesselt = "Video ist verschlüsselt";

// Where the result goes: a video keeps its own name and extension.
Pfad ziel(const Pfad& fuer);

// The candidate's name in the work folder: "zorvik." and the original's extension, its case kept.
std::string kandidatName(const Pfad& original);

// The encoding request of the two presets; none for the target size, whose rate is planned per pass.
std::optional<Bildkodierung> kodierungFuer(VideoVoreinstellung voreinstellung, VideoQualitaet qualitaet);

// The verdict on a finished candidate's size: not smaller, smaller by less than 1 %, or none (swap it in).
std::optional<Ergebnis> groessenUrteil(std::int64_t vorher, std::int64_t nachher);

// After target-size pass `durchgang` (from 1) at `rate` came out at `istBytes`: none when the target is met,
// else the next pass's rate. Throws `ZielgroesseNichtErreicht` when the last pass missed.
std::optional<std::int64_t> naechsterDurchgang(int durchgang, std::int64_t rate, std::int64_t zielBytes,
                                               std::int64_t istBytes);

} // namespace Video
} // namespace zorvik
