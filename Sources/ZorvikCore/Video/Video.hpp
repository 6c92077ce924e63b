#pragma once

// The shared vocabulary of video shrinking: the user's presets and quality choices, the extensions that
// take the video path, and the constants the re-encoder and the analysis share.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace zorvik {

// How videos are shrunk; stored by raw value under "videoVoreinstellung".
enum class VideoVoreinstellung { teilen, klein, zielgroesse };

// How hard the two presets squeeze; stored by raw value under "videoQualitaet".
enum class VideoQualitaet { kleiner, hoechste };

inline constexpr std::array<VideoVoreinstellung, 3> alleVideoVoreinstellungen{
    VideoVoreinstellung::teilen, VideoVoreinstellung::klein, VideoVoreinstellung::zielgroesse};
inline constexpr std::array<VideoQualitaet, 2> alleVideoQualitaeten{VideoQualitaet::kleiner,
                                                                    VideoQualitaet::hoechste};

QString rohwert(VideoVoreinstellung voreinstellung);
QString rohwert(VideoQualitaet qualitaet);

// The case whose raw value equals the text exactly; none for any other text.
std::optional<VideoVoreinstellung> videoVoreinstellung(const QString& rohwert);
std::optional<VideoQualitaet> videoQualitaet(const QString& rohwert);

// The short codec name shown for a preset.
QString codec(VideoVoreinstellung voreinstellung);

namespace Video {

// Longest picture edge of the two presets, in pixels.
inline constexpr int laengsteKante = 1920;
// Highest frame rate of the two presets.
inline constexpr double hoechstBildrate = 60.0;

// The extensions, lower case, that take the video path.
const std::set<QString>& endungen();

// A four-character code as a 32-bit number, first character in the highest byte ("dvh1" → 0x64766831).
constexpr std::uint32_t fourcc(std::string_view text) {
    std::uint32_t code = 0;
    for (const char zeichen : text)
        code = (code << 8) | static_cast<std::uint8_t>(zeichen);
    return code;
}

} // namespace Video
} // namespace zorvik
