#pragma once

// Screen recordings in-process: the X server's pixels through libavdevice's x11grab and, when asked, one
// sound source of the sound server ("@DEFAULT_MONITOR@" for what the system plays, "@DEFAULT_SOURCE@" for
// the microphone), encoded with libx264 and AAC into "Aufnahme.mp4" in the job's work folder.

#include "Aufnahme/Aufnahmesteuerung.hpp"

#include <QRect>
#include <QString>

#include <optional>

namespace zorvik::Videoaufnahme {

// The sound server input for a recording's sound setting; none for no sound and for GIFs.
std::optional<QString> tonquelle(Videoformat format, Aufnahmeton ton);

// The recorded rectangle in device pixels: the region (or window frame, cut to the screen) scaled and
// rounded to even sizes.
QRect pixelbereich(const QRect& punkte, double skala, const QRect& schirm);

// Starts recording; throws when the screen or the sound source cannot be opened. `fehler` runs (on the
// recorder's thread) when the recording breaks off.
LaufendesVideo starte(const Wahl& wahl, const Bildschirmvideoauftrag& auftrag,
                      std::function<void(std::exception_ptr)> fehler);

// Whether the sound server offers a recording source.
bool mikrofonVorhanden();

} // namespace zorvik::Videoaufnahme
