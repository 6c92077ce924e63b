#pragma once

// Small movies made at test time with the ffmpeg program, and byte-level patches for what ffmpeg cannot
// write (boxes inserted into or renamed inside a movie header).

#include "Testordner.hpp"

#include <QByteArray>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

namespace zorvik::test {

// Runs ffmpeg quietly with `argumente` and the output file last; throws with its messages when it fails.
Pfad ffmpeg(const QStringList& argumente, const Pfad& ziel);

// The movie's tags as ffprobe prints them (format and streams), for checks independent of our reader.
QString ffprobeTags(const Pfad& datei);

struct Filmwunsch {
    int breite = 128;
    int hoehe = 72;
    int bildrate = 30;
    double dauer = 1.0;
    bool ton = false;
    QStringList extra; // further output options (codec, colour tags, metadata, movflags)
};
inline Filmwunsch mitExtra(QStringList extra) {
    Filmwunsch w;
    w.extra = std::move(extra);
    return w;
}
inline Filmwunsch mitTon(QStringList extra = {}) {
    Filmwunsch w = mitExtra(std::move(extra));
    w.ton = true;
    return w;
}

// An H.264 SDR movie of the test pattern; the container follows the extension.
Pfad sdrFilm(const Testordner& ordner, const std::string& name, const Filmwunsch& wunsch = {});

// A 10-bit HEVC movie tagged BT.2020 with the given transfer ("arib-std-b67" or "smpte2084"), as 'hvc1'
// unless `tag` says otherwise, Main 10 unless `bittiefe` is 8.
Pfad hdrFilm(const Testordner& ordner, const std::string& name, const std::string& transfer,
             const std::string& tag = "hvc1", int bittiefe = 10);

// A copy of `film` with a PNG as cover art.
Pfad mitTitelbild(const Testordner& ordner, const Pfad& film, const std::string& name);

// A box of the given type (Latin-1, "\xA9xyz" for ©xyz) around `inhalt`.
QByteArray box(std::string_view art, const QByteArray& inhalt);

// Where a box lies in a file's bytes, found by a path of types from the top level, such as
// {"moov", "trak", "udta", "\xA9xyz"}; "trak#2" is the second trak of its parent.
struct Fundstelle {
    qsizetype ort = 0;
    qsizetype groesse = 0;
};
Fundstelle finde(const QByteArray& datei, const std::vector<std::string>& weg);

// Appends `neu` as last child of the box at `weg` and grows every enclosing box. The movie header must be
// the file's last box, so no sample offset moves.
void fuegeEin(const Pfad& datei, const std::vector<std::string>& weg, const QByteArray& neu);

// Renames the box at `weg`.
void benenneUm(const Pfad& datei, const std::vector<std::string>& weg, std::string_view art);

// A Dolby Vision configuration box ("dvcC" up to profile 7, "dvvC" above) for the sample entry.
QByteArray dolbyKonfiguration(int profil, int kompatibel);

// A sound-only MP4 (AAC, one second) whose movie header states where it was taken ("©xyz").
Pfad tonfilmMitOrt(const Testordner& ordner, const std::string& name);

// One GPMF sample as an action camera writes it: a device holding a GPS stream ("GPS5" with three fixes
// and its "GPSU", "GPSF", "GPSP" companions, scaled by "SCAL") and an accelerometer stream ("ACCL").
// `nummer` moves the fixes.
QByteArray gpmfProbe(int nummer);

// An action camera's film without pictures: AAC sound and a telemetry track ("gpmd") of three GPMF samples
// in two chunks (two samples, four stray bytes, one sample), their offsets in "stco" or, with `co64`, in
// 64-bit "co64". The telemetry lies in its own media data box behind the movie header.
Pfad goproFilm(const Testordner& ordner, const std::string& name, bool co64 = false);

// An old QuickTime film: 18 frames at 3 fps ("h263" or "mjpeg" for Photo-JPEG) whose last frame lasts
// 0.090 s, so it runs 5.757 s. A `zeitskala` counts the track's ticks per second (600 in old QuickTime
// films); 0 leaves FFmpeg's own.
Pfad filmMitKurzemSchluss(const Testordner& ordner, const std::string& name, const std::string& codec,
                          int zeitskala = 0);
// The same film at 320x240 as FFmpeg's own muxer writes it when the last packet says how long it lasts.
Pfad filmMitKurzemSchlussVomMuxer(const Testordner& ordner, const std::string& name, int zeitskala);

// A five-second HEVC film whose frame times are irregular but strictly increasing, its last frame standing
// for a whole second.
Pfad unregelmaessigerFilm(const Testordner& ordner, const std::string& name);

// The same old film, but its last frame's length stated by its edit list alone: every sample lasts a full
// step, and the edit, the movie and the track end at 5.757 s.
Pfad filmMitSchnittende(const Testordner& ordner, const std::string& name, const std::string& codec,
                        int zeitskala);

// The old film once more, its 18 samples all a full step and without an edit list: only the movie's and
// the track's headers end it at 5.757 s (the media header says 6 s). With `mitTon` a PCM sound track of
// 5.757 s follows the video track.
Pfad filmMitKopfende(const Testordner& ordner, const std::string& name, int zeitskala, bool mitTon);

// A slow film as phones write it: 7 frames 1/12 s apart, H.264 with B-frames (so its edit list skips the
// reorder delay) on a 30000 time scale, the edit ending it 0.026 s into its last frame.
Pfad zeitlupenFilm(const Testordner& ordner, const std::string& name);
inline constexpr double zeitlupenDauer = 0.526;

// `bilder` frames at `bildrate`, each up to `zittern` seconds early or late as phones write them (a fixed
// pseudo-random walk), on a 90000 time scale; lossless H.264, so any re-encode comes out smaller.
Pfad zitternderFilm(const Testordner& ordner, const std::string& name, double bildrate, double zittern,
                    int bilder);

// An HEVC film whose sample entry holds what spatial films carry: with `zweiteAnsicht` a second layer's
// configuration ("lhvC"), always stereo video ("vexu" with "eyes" and "stri") and a field of view ("hfov").
Pfad raumFilm(const Testordner& ordner, const std::string& name, bool zweiteAnsicht);

// Samsung data as phones put it behind a film: one block named `name` holding `inhalt`, the directory
// ("SEFH") and the closing length and "SEFT".
QByteArray samsungDaten(const QByteArray& name, const QByteArray& inhalt);

} // namespace zorvik::test
