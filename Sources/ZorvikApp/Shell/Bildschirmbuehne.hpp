#pragma once

// The one place that puts windows on screen. Outside the installed application (test programs, headless
// runs) windows are only recorded as shown, so the same code runs without touching the display.

class QWidget;

namespace zorvik::Bildschirmbuehne {

// True when this process is the application itself (the zorvik program), never in a test program.
bool echt();

void zeige(QWidget* fenster);
void verberge(QWidget* fenster);
bool sichtbar(QWidget* fenster);

} // namespace zorvik::Bildschirmbuehne
