#pragma once

// Small movies made at test time with the ffmpeg program, and ffprobe's view of a file as JSON.

#include "Zorvik.hpp"

#include <QStringList>

#include <nlohmann/json.hpp>

namespace zorvik::test {

enum class Clip {
    sdrMitTon,       // 2 s 320x180 H.264 at 30 fps with AAC sound in German ("ger"), a title
    sdrMitOrt,       // like sdrMitTon, with location items (©xyz and QuickTime keys) and a make key
    hlgHevc,         // 1 s 320x180 10-bit HEVC, BT.2020 HLG, tagged hvc1, with AAC sound
    pqHevc,          // 1 s 320x180 10-bit HEVC, BT.2020 PQ with mastering display and light level
    bildrate120,     // 1 s 320x180 H.264 at 120 fps
    gross,           // 0.2 s 2560x1440 H.264 at 30 fps
    ungerade,        // 1 s 321x181 H.264 (4:4:4, which allows odd sizes) at 30 fps
    zweiVideospuren, // 1 s, two H.264 tracks
    mitBeigaben,     // 1 s MPEG-4 with AAC, a mov_text subtitle ("eng") and a JPEG cover
    mitZeitcode,     // 1 s QuickTime with a timecode track
    nurTon,          // 1 s AAC only
    gedreht,         // 1 s 320x180 H.264 whose track is turned a quarter
    mitPcm,          // 1 s QuickTime with H.264 and uncompressed 16-bit sound
    mitKapiteln,     // 2 s QuickTime with H.264, AAC and two chapters ("Eins", "Zwei")
};

// Makes the clip in `ordner` (once per folder) and returns its path.
Pfad macheClip(const Pfad& ordner, Clip art);

// Runs the ffmpeg program; a failure fails the current test with ffmpeg's own message.
bool ffmpeg(const QStringList& argumente);

// `ffprobe -of json -show_streams -show_format` (with `-count_frames` when asked).
nlohmann::json ffprobe(const Pfad& datei, bool bilderZaehlen = false);

// The stream entries of one media type ("video", "audio", "subtitle", "data"), in file order.
std::vector<nlohmann::json> stroeme(const nlohmann::json& probe, const std::string& art);

} // namespace zorvik::test
