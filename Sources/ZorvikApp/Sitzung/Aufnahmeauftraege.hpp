#pragma once

// The jobs of the captures the app takes itself: one screenshot on its way to the Desktop or the clipboard,
// and one screen recording with its work folder and the lock around placing it.

#include "Bildschirmvideo/Bildschirmvideo.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Video/Video.hpp"
#include "Zorvik.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace zorvik {

struct Aufnahmeauftrag {
    Aufnahmeziel ziel = Aufnahmeziel::schreibtisch;
    bool halbieren = true;
    Pfad ausgabe{};
    // A private folder for a clipboard capture, removed when the job ends.
    std::optional<Pfad> arbeitsordner{};

    void raeumeAuf() const;
};

struct Bildschirmvideoauftrag {
    Videoformat format = Videoformat::video;
    VideoVoreinstellung voreinstellung = VideoVoreinstellung::teilen;
    VideoQualitaet qualitaet = VideoQualitaet::kleiner;
    std::int64_t zielBytes = 0;
    Aufnahmeton ton = Aufnahmeton::system;
    bool mauszeiger = true;
    Pfad ordner{}; // the recorder writes "Aufnahme.mp4" into it
    std::shared_ptr<Exportsperre> export_{};

    Pfad aufnahme() const { return ordner / "Aufnahme.mp4"; }
    // Removes the work folder with everything in it; failures are ignored.
    void raeumeAuf() const;
};

} // namespace zorvik
