#pragma once

// The click guard of the open panel: decides from the clicks the whole desktop sees whether one of
// them closes the panel. A press that came before the panel opened, a file drag between press and
// release, or a running PDF job keeps it open; clicks on the tray icon are left to the icon itself.

#include <cstdint>
#include <optional>

namespace zorvik {

struct Klick {
    enum class Art { linksDruck, linksLos, rechtsDruck };
    Art art = Art::linksDruck;
    // Seconds on the X server's clock, the same clock as `Klickwache::offenSeit`.
    double zeit = 0;
    // How many drags had started by then (owners of the drag selection), and whether one offers files.
    std::uint64_t zaehler = 0;
    bool dateien = false;
};

struct Klickwache {
    double offenSeit = 0;
    std::optional<std::uint64_t> druck{};

    // Where the pointer is at the click and what else counts.
    struct Lage {
        bool aufSymbol = false;      // on the tray icon
        bool eigenesFenster = false; // on one of the app's own windows: not a click elsewhere
        bool pdfLaeuft = false;
        bool sichtbar = true;
    };

    // Takes one click; true when it closes the panel.
    bool nimm(const Klick& klick, const Lage& lage);
};

} // namespace zorvik
