#pragma once

// Films with an action camera's GPS telemetry ("gpmd" tracks of GPMF samples) as ffmpeg writes them, in
// one piece or in fragments, and a reader of their telemetry that is not the program's: FFmpeg's demuxer
// gives the samples, a GPMF walk here finds the GPS entries in them.

#include "Testordner.hpp"

#include <QByteArray>
#include <QStringList>

namespace zorvik::test::telemetrie {

struct Wunsch {
    bool bild = true;          // an H.264 picture beside the sound
    bool zeitcode = false;     // a timecode track (tmcd)
    bool weitereDaten = false; // a second data track beside the telemetry
    bool ort = false;          // a position in the movie header too ("©xyz")
    int proben = 4;            // GPMF samples, half a second apart
    QStringList movflags{};    // e.g. {"frag_keyframe", "empty_moov"}; none: one piece
};

// A QuickTime-written film ("-f mov", the writer that takes a gpmd track) with the type box of an MP4, as
// a camera's; `proben` samples of `gpmfProbe`, each with three GPS fixes.
Pfad film(const Pfad& ziel, const Wunsch& wunsch);

// The telemetry samples of the film's first gpmd track, one after another, as FFmpeg's demuxer reads them
// (fragments included); empty when the film has none.
QByteArray probenLautFFmpeg(const Pfad& film);

// The GPS entries ("GPS5", "GPSU", …) of GPMF bytes whose data state something (not all zero), counted by
// a walk of the GPMF structure.
int gpsMitDaten(const QByteArray& gpmf);

// All GPMF entries of any key, counted by the same walk: a damaged structure counts fewer.
int eintraege(const QByteArray& gpmf);

} // namespace zorvik::test::telemetrie
