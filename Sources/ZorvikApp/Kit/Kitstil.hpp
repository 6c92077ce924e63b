#pragma once

// The kit's look for the few standard widgets the app still shows: scrollbars, menus (the tray menu and
// context menus), tooltips and combo boxes. A style sheet from the design tokens, for light and dark.

#include "Kit/Design.hpp"

#include <QString>

class QAction;
class QMenu;

namespace zorvik::Kitstil {

// The style sheet for one appearance.
QString bogen(const Erscheinung& e);

// Applies the sheet to the application and follows every change of the appearance from then on.
// Idempotent; main thread, once an application exists.
void wendeAn();

// A section title in a menu: a row of its own in the muted text colour that no pointer or key selects.
// The sheet draws separators as thin lines, so a titled separator would show as an empty row.
QAction* abschnitt(QMenu& menue, const QString& titel);

} // namespace zorvik::Kitstil
