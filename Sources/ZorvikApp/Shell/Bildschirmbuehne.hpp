#pragma once

// The one place that puts windows on screen. Outside the installed application (test programs, headless
// runs) windows are only recorded as shown, so the same code runs without touching the display.

#include "Zorvik.hpp"

#include <optional>

class QWidget;

namespace zorvik::Bildschirmbuehne {

// True when this process is the application itself (the zorvik program), never in a test program.
bool echt();

// The app folder ("….AppDir" with its AppRun) this process runs from, or none: the build tree and test
// programs have none. Only a program in an app folder registers itself at login, offers to move itself
// and updates itself.
std::optional<Pfad> appOrdner();
// The app folder an executable lies in: <folder>/usr/bin/zorvik beside <folder>/AppRun.
std::optional<Pfad> appOrdnerVon(const Pfad& programm);

void zeige(QWidget* fenster);
void verberge(QWidget* fenster);
bool sichtbar(QWidget* fenster);

} // namespace zorvik::Bildschirmbuehne
