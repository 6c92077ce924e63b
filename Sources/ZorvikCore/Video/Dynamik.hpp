#pragma once

// What a video's pictures are (SDR, HDR as HLG or PQ, Dolby Vision, camera log footage) and whether an
// encoded result carries the dynamic range it was asked for.

#include "Zorvik.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::Video {

// Colour names as the media libraries spell them.
inline constexpr std::string_view transferHLG = "arib-std-b67";
inline constexpr std::string_view transferPQ = "smpte2084";
inline constexpr std::string_view bt709 = "bt709";
inline constexpr std::string_view primaerBT2020 = "bt2020";

// The format description of a video track: its sample entry code and the colour it declares.
struct Formatbeschreibung {
    std::uint32_t untertyp = 0; // the sample entry type, as fourcc() forms it ('hvc1', 'dvh1', 'avc1')
    std::optional<std::string> primaerfarben;
    std::optional<std::string> transfer;
    std::optional<std::string> matrix;
    // Configuration records of the sample entry by box type ("hvcC", "avcC", "dvcC", "dvvC", "dvwC").
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> atome;
};

// The HDR description of a video track; none means SDR.
struct Dynamik {
    std::string transfer;
    std::optional<std::string> matrix;
    bool dolbyVision = false;
    bool operator==(const Dynamik&) const = default;
};

// The markers of camera log encodings, lower case.
inline constexpr std::array<std::string_view, 10> logKennungen{
    "s-log", "v-log", "c-log", "canon log", "f-log", "n-log", "d-log", "logc", "apple log", "applelog"};

// The first format description of the first video track (cover art is no track); none without one.
// Fails when the file cannot be opened as a movie.
std::optional<Formatbeschreibung> videoformat(const Pfad& datei);

std::optional<Dynamik> dynamik(const Formatbeschreibung& format);
// A Dolby Vision track whose picture without the Dolby layer is SDR: its configuration names BT.709 SDR as
// what it is compatible with (2, as profiles 9 and 8.2 write it), or the track declares a transfer that is
// neither PQ nor HLG. Players without Dolby Vision show that picture; it is shrunk as the SDR film it is.
bool sdrGrundbild(const Formatbeschreibung& format);
bool istDolbyVision(const Pfad& datei);
bool logImFormat(const Formatbeschreibung& format);
bool meldetLog(const Pfad& datei);
bool hdrBelegt(const Dynamik& quelle, const Pfad& original, const Pfad& ergebnis, bool sdr);
bool sdrNahe(const Pfad& quelle, const Pfad& ergebnis);

// Whether two frames rendered by the SDR comparison are near: same non-empty size and a mean difference
// of at most 12 per colour channel (every fourth byte carries no colour).
bool bilderNahe(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// One frame from the middle of the file, rendered as SDR, 160 pixels wide, four bytes per pixel (R, G, B,
// unused), at `sekunden`.
std::vector<std::uint8_t> sdrBild(const Pfad& datei, double sekunden);

} // namespace zorvik::Video
