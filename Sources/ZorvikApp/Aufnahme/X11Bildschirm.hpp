#pragma once

// What the X server offers a capture: the pixels of a part of the root window, the managed windows front to
// back (from the window manager's stacking list, or the root's children without one), the desktop picture,
// and Escape as a global key while a recording runs. Needs the xcb platform; elsewhere every call fails or
// answers with nothing.

#include "Aufnahme/Aufnahmegeometrie.hpp"

#include <QImage>
#include <QRect>

#include <functional>
#include <vector>

namespace zorvik::X11Bildschirm {

// True when the application runs on an X server.
bool verfuegbar();
// Logical points to device pixels of the X screen.
double skala();

// The root window's pixels in the region (logical points), as the user sees them; throws when the region
// lies outside the screen or the server refuses.
QImage nimmAuf(const QRect& bereich);

// Top-level windows, front to back, with their frames in logical points.
std::vector<Aufnahmegeometrie::Listeneintrag> fensterliste();

// The desktop picture the root window shows (the root pixmap a wallpaper setter leaves), or a null image.
QImage hintergrund();

// Grabs Escape on the root window (with every lock-key combination) and runs `aktion` on each press;
// the returned release ungrabs it.
std::function<void()> fangeEsc(std::function<void()> aktion);

} // namespace zorvik::X11Bildschirm
