#pragma once

// Files as today's phones, cameras and tools write them, made at test time: a portrait HEIC with a dozen
// auxiliary images, an AVIF animation, a GIF, a film with sound only, an action camera's film with GPS
// telemetry, and an old QuickTime film whose last frame is short.

#include "Zorvik.hpp"

namespace zorvik::test::heute {

// A HEIC as an iPhone on iOS 18 writes a portrait: a small primary picture with `hilfsbilder` auxiliary
// images (HDR gain map, depth, the people mattes) each referring to it, and a GPS position in its EXIF.
Pfad portraitHeic(const Pfad& ziel, int hilfsbilder = 12);

// An AVIF image sequence (brand `avis`, its frames as a track in `moov`) of `bilder` frames at 4 fps.
Pfad avifFolge(const Pfad& ziel, int bilder);

// A still AVIF of 64 × 48 pixels (brand `avif`).
Pfad avifBild(const Pfad& ziel);

// An animated GIF of two small frames.
Pfad gif(const Pfad& ziel);

// An MP4 with one AAC track and no picture, which states where it was recorded.
Pfad nurTon(const Pfad& ziel);

// An action camera's MP4: a short H.264 picture, AAC sound and a `gpmd` telemetry track whose one sample
// holds five GPS5 fixes with their GPSU, GPSF and GPSP companions.
Pfad goproFilm(const Pfad& ziel);

// A Photo-JPEG QuickTime film of 18 frames at 3 fps whose last frame lasts 0.090 s: 5.757 s in all.
Pfad altFilm(const Pfad& ziel);
inline constexpr double altFilmDauer = 5.757;
inline constexpr double altFilmLetztesBild = 0.090;

} // namespace zorvik::test::heute
