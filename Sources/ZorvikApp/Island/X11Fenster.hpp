#pragma once

// What the overlay window needs of the X server beyond Qt: the input shape (clicks outside the drawn
// shape fall through to the windows below), the bounding shape where no compositor blends a translucent
// window, and the hints that keep the window out of taskbars and pagers and on every desktop. Everything
// here does nothing on other platforms (tests under Qt's offscreen platform).

#include <QList>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include <optional>

namespace zorvik::X11Fenster {

// True when the application talks to an X server.
bool aktiv();
// The region of the window that takes pointer input, in device-independent window coordinates.
void setzeEingabeform(QWidget* fenster, const QRegion& lokal);
// The region of the window that is drawn at all (only without a compositor).
void setzeSichtform(QWidget* fenster, const QRegion& lokal);
// The whole window drawn again, as a compositor blends it.
void entferneSichtform(QWidget* fenster);
// Skip taskbar and pager, stay on all desktops, above every other window (or, not `oben`, below them);
// call before every show (a withdrawn window loses them), best from the window's show event, which comes
// before the mapping.
void bereiteVor(QWidget* fenster, bool oben = true);
// The window the window manager has active (0 when none or not on X11).
unsigned long aktivesFenster();
// The window and all its ancestors are mapped (a tray that hides its icons unmaps their container).
bool sichtbar(unsigned long fenster);
// Asks the window manager to activate a window again, as a pager would.
void aktiviere(unsigned long fenster);
// The input shape as the X server holds it, in device pixels; none when it cannot be read.
std::optional<QList<QRect>> eingabeform(unsigned long fenster);

} // namespace zorvik::X11Fenster
