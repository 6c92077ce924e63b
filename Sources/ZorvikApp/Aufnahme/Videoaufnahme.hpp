#pragma once

// Screen recordings in-process: the X server's pixels through libavdevice's x11grab and, when asked, one
// sound source of the sound server ("@DEFAULT_MONITOR@" for what the system plays, for the microphone a
// source that is no output's monitor), encoded with libx264 and AAC into "Aufnahme.mp4" in the job's work
// folder. Picture and sound are stamped on one monotonic clock that starts once both devices are open; the
// film begins where both have something to show. The wall clock names the film and nothing else.

#include "Aufnahme/Aufnahmegeometrie.hpp"
#include "Aufnahme/Aufnahmesteuerung.hpp"

#include <QRect>
#include <QString>

#include <optional>
#include <vector>

namespace zorvik::Videoaufnahme {

// The sound server input for a recording's sound setting; none for no sound and for GIFs.
std::optional<QString> tonquelle(Videoformat format, Aufnahmeton ton);

// The grabbed rectangle in device pixels: the region (or window frame, cut to the screen) scaled, its
// edges rounded inward. Its size may be odd.
QRect pixelbereich(const QRect& punkte, const std::vector<Aufnahmegeometrie::Schirm>& schirme,
                   const QRect& wurzel);
// The size of the encoded picture for a grab of that size: rounded up to even, as video encoders need.
QSize videoGroesse(QSize pixel);

// Where the first sample of a sound stream lies on the recording's clock (microseconds), from what each
// period's stamp says about it (its stamp less the samples before it), in the order the periods came. Right
// after a stream starts, under load, the sound server's stamps run early by up to half a second; they settle
// within a few periods. The median of the later half (the recorder asks after a second of sound).
std::int64_t tonAnfang(const std::vector<std::int64_t>& anfaenge);

// Starts recording and returns its handle at once: the screen and the sound source are opened on the
// recorder's worker. `fehler` runs (on a thread of the recorder) when they cannot be opened or the recording
// breaks off; `laeuft` (on a thread of the recorder, at most once) when the first fragment is on disk: the
// first pictures and, for a recording with sound, their sound, with the clock that starts where the film
// begins (its first picture: where the sound begins when the sound server has nothing earlier). A stop that
// comes before they are open takes effect once they are; an abandoned or kept start opens nothing more and
// leaves no file.
LaufendesVideo starte(const Wahl& wahl, const Bildschirmvideoauftrag& auftrag,
                      std::function<void(std::exception_ptr)> fehler,
                      std::function<void(Aufnahmeuhr)> laeuft);

// Runs `arbeit` on the recorder's worker, after what is already waiting there (probes of the sound server).
void aufDemGeraetefaden(std::function<void()> arbeit);

// A source of the sound server; `mithoeren` when it is an output's monitor (what the system plays).
struct Tonquelle {
    QString name;
    bool mithoeren = false;
};

// The microphone among the sources: the default source unless it is a monitor, else the first source that
// is not one; none without such a source.
std::optional<QString> mikrofon(const std::vector<Tonquelle>& quellen, const QString& standard);
// The same, asked of the sound server (blocks: call it off the main thread).
std::optional<QString> mikrofon();

} // namespace zorvik::Videoaufnahme
