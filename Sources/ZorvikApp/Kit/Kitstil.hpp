#pragma once

// The kit's look for the few standard widgets the app still shows: scrollbars, menus (the tray menu and
// context menus), tooltips and combo boxes. A style sheet from the design tokens, for light and dark.

#include "Kit/Design.hpp"

#include <QString>

namespace zorvik::Kitstil {

// The style sheet for one appearance.
QString bogen(const Erscheinung& e);

// Applies the sheet to the application and follows every change of the appearance from then on.
// Idempotent; main thread, once an application exists.
void wendeAn();

} // namespace zorvik::Kitstil
