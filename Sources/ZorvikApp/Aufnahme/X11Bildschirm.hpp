#pragma once

// What the X server offers a capture: the pixels of a part of the root window, the managed windows front to
// back (from the window manager's stacking list, or the root's children without one), the desktop picture,
// and Escape as a global key while a recording runs. Needs the xcb platform; elsewhere every call fails or
// answers with nothing.

#include "Aufnahme/Aufnahmegeometrie.hpp"

#include <QImage>
#include <QRect>

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zorvik::X11Bildschirm {

// True when the application runs on an X server.
bool verfuegbar();
// The screens with their logical rectangles and scales.
std::vector<Aufnahmegeometrie::Schirm> schirme();

// The root window's pixels in the region (logical points), as the user sees them; throws when the region
// lies outside the screen or the server refuses.
QImage nimmAuf(const QRect& bereich);
// The same for root-window pixels, cut to the root window; the picture's scale is that of the screen under
// their middle.
QImage nimmPixelAuf(const QRect& pixel);

// Top-level windows, front to back, with their frames in logical points.
std::vector<Aufnahmegeometrie::Listeneintrag> fensterliste();
// One window's frame in root-window pixels, as `fensterliste` reads it; none when it is gone. On a
// connection of its own: any thread may ask.
std::optional<QRect> fensterPixel(std::uint32_t nummer);

// The window list for as long as a crosshair is open: read when first asked, then again only after the X
// server reported a window created, destroyed, moved, shown, hidden or restacked. A pointer moving over the
// screen thus costs no round trips to the server.
class Fensterbeobachter {
public:
    Fensterbeobachter();
    ~Fensterbeobachter();
    Fensterbeobachter(const Fensterbeobachter&) = delete;
    Fensterbeobachter& operator=(const Fensterbeobachter&) = delete;

    const std::vector<Aufnahmegeometrie::Listeneintrag>& liste();
    // How often the list was read from the server.
    int gelesen() const;

private:
    struct Innen;
    std::unique_ptr<Innen> innen_;
};

// The desktop picture the root window shows (the root pixmap a wallpaper setter leaves), or a null image.
QImage hintergrund();

// One window of the stack as the desktop cover's keeper sees it.
struct Stapelfenster {
    std::uint32_t nummer = 0;
    bool decke = false;        // one of the covers
    bool schreibtisch = false; // of desktop type: a file manager's desktop with its icons
};
// A cover to move directly above or below a neighbour.
struct Umstapelung {
    std::uint32_t decke = 0;
    std::uint32_t nachbar = 0;
    bool darueber = false;
    bool operator==(const Umstapelung&) const = default;
};
// A cover belongs below every window that is not of desktop type (docks and panels included) and above the
// desktop's own windows below those. The first move towards that for the stack (bottom to top); none when
// every cover is in its place.
std::optional<Umstapelung> naechsteUmstapelung(const std::vector<Stapelfenster>& vonUnten);

// Gives a window, before it is first shown, the desktop type: window managers keep such a window below all
// others, out of taskbars and out of the focus.
void alsSchreibtisch(std::uint32_t fenster);

// Keeps the covers in their place while it lives: when the window stack changes (the window manager's
// stacking list, or a window put on another sibling; moving or resizing a window changes nothing), it reads
// the stack (the window manager's, or the root's children without one) and asks for the move that is
// missing. Does nothing without an X server.
class Deckenwache {
public:
    // The moves asked against one window before the cover gives way to it, until the stack rests.
    static constexpr int hoechstensInFolge = 6;

    explicit Deckenwache(std::vector<std::uint32_t> decken);
    ~Deckenwache();
    Deckenwache(const Deckenwache&) = delete;
    Deckenwache& operator=(const Deckenwache&) = delete;

    // How often the stack was read from the server.
    int gelesen() const;

private:
    struct Innen;
    std::unique_ptr<Innen> innen_;
};

} // namespace zorvik::X11Bildschirm
