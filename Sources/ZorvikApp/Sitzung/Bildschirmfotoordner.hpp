#pragma once

// Where this desktop's screenshot tool saves its pictures: GNOME Shell, Spectacle, xfce4-screenshooter or
// Flameshot, found from the running desktop and the tools' own settings; the Desktop where none is known.
// This folder is what the automation watches until the user chooses another.

#include "Zorvik.hpp"

#include <QString>

#include <functional>
#include <optional>

namespace zorvik {

struct Bildschirmfotoablage {
    enum class Werkzeug { keins, gnome, spectacle, xfce, flameshot };
    Werkzeug werkzeug = Werkzeug::keins;
    Pfad ordner;
    // The desktop's Print and Alt+Print keys save into `ordner` without asking.
    bool tasteSpeichert = false;
    bool operator==(const Bildschirmfotoablage&) const = default;
};

// What the search reads of the session; `aktuelle()` takes it from the environment and the XDG user dirs.
struct Sitzungsumgebung {
    QString desktop;      // XDG_CURRENT_DESKTOP, a colon-separated list
    Pfad konfiguration;   // XDG_CONFIG_HOME, else ~/.config
    Pfad heim;
    Pfad schreibtisch;    // XDG_DESKTOP_DIR
    Pfad bilder;          // XDG_PICTURES_DIR
    // GNOME Shell names its folder in the session's language ("Screenshots" translated by gnome-shell).
    std::function<QString()> gnomeOrdnername;

    static Sitzungsumgebung aktuelle();
};

// Reads the tools' settings files: call it off the main thread or once.
Bildschirmfotoablage findeBildschirmfotoablage(const Sitzungsumgebung& umgebung);

// The screenshot folder of this session, found once per environment and then kept.
Bildschirmfotoablage bildschirmfotoablage();
// Tests fix the answer instead of the session's; none goes back to the session.
void ueberschreibeBildschirmfotoablage(std::optional<Bildschirmfotoablage> ablage);

} // namespace zorvik
