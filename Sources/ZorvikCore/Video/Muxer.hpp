#pragma once

// Puts a shrunk movie together: the re-encoded video track first, then every other track of the original
// copied packet for packet, with the original's movie metadata (location items left out when asked).

#include "Video/Kisten.hpp"
#include "Video/Umkodierer.hpp"
#include "Zorvik.hpp"

#include <string_view>
#include <vector>

namespace zorvik {

enum class Dateityp { quicktime, mpeg4 };

// The muxer leaves out the keys the box eraser erases.
using Video::istOrtsangabe;

// QuickTime for ".mov" (any case), MPEG-4 otherwise.
Dateityp dateitypFuer(const Pfad& original);

// The real video tracks of a movie, in file order; cover art is not one of them.
std::vector<int> bildspuren(const Pfad& film);

// The streams of `original` that the muxer copies: all but the first video track (cover art included).
std::vector<int> uebrigeSpuren(const Pfad& original);

// Whether every listed stream of `original` can be written into a movie of `typ` without being lost.
// Timed metadata, timecode and other data tracks cannot, nor can cover art in a QuickTime movie.
bool uebernehmbar(const Pfad& original, const std::vector<int>& spuren, Dateityp typ);

// Writes `nach` from the one-track movie `bild` and the streams `uebrige` of `original`. `pruefe` runs
// before every packet. Throws `ZorvikFehler::WerkzeugFehler` when a track cannot be written or does not
// arrive in the result, and lets `Abbruch` from `pruefe` through.
void fuegeZusammen(const Pfad& bild, const std::vector<int>& uebrige, const Pfad& original, const Pfad& nach,
                   Dateityp typ, bool positionEntfernen, const Pruefung& pruefe);

} // namespace zorvik
