#pragma once

// Which files the image pipeline takes, and the small rules it decides by.

#include "Zorvik.hpp"

#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace zorvik {

// JPEG and PNG files below this many bytes are not re-encoded.
inline constexpr std::int64_t mindestGroesse = 50000;
// The standard longest-edge limit in pixels.
inline constexpr int richtwertStandard = 2560;

using Endungen = std::set<QString>;

// The image formats the road takes, as a file's extension names them.
enum class Format { jpeg, png, heic, webp, avif };

// The image format an extension names; none for a video or anything else.
std::optional<Format> bildformat(const QString& endung);

const Endungen& heicEndungen();
const Endungen& umwandelEndungen();
// The formats offered to the user, in order: display name and extensions.
const std::vector<std::pair<QString, Endungen>>& formate();
const Endungen& komprimierbareEndungen();

// The lower-cased extension without its dot ("" when there is none).
QString endung(const Pfad& datei);

// Videos count as compressible here; callers route them to the video path themselves.
bool istKomprimierbar(const Pfad& datei);

// A re-encoded result must be at least 1 % smaller.
bool lohntSich(std::int64_t vorher, std::int64_t nachher);

// The verdict on a finished candidate: none when it may replace the file, else why not.
std::optional<Ergebnis> bewerte(std::int64_t vorher, std::int64_t nachher);

// The saving as "−25.0 %" (minus sign U+2212) or "+12.5 %" for growth.
QString ersparnis(std::int64_t vorher, std::int64_t nachher);

} // namespace zorvik
