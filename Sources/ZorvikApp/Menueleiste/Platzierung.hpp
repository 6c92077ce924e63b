#pragma once

// Where the panel opens. The tray gives no icon geometry under StatusNotifierItem, so the anchor is the
// icon when it is known, else the pointer; the panel bar's edge comes from what the screen's available
// geometry leaves out. The panel hangs 4 px off the bar, keeps 8 px from the sides, and opens upward
// from a bar at the bottom.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace zorvik {

enum class Leistenkante { oben, unten, links, rechts };

// The edge the panel bar sits on: the side where the available geometry falls short of the screen
// (the widest such gap), else the screen edge nearest to the anchor.
Leistenkante leistenkante(const QRect& bildschirm, const QRect& verfuegbar, QPoint anker);

struct Panellage {
    QRect rahmen;
    Leistenkante kante = Leistenkante::oben;
    // The panel grows and shrinks away from this edge: its bottom edge when it opened upward.
    bool untenFest = false;
};

Panellage panellage(const std::optional<QRect>& symbol, QPoint zeiger, const QRect& bildschirm,
                    const QRect& verfuegbar, QSize groesse);

// The frame after the content asked for another size, the fixed edge kept.
QRect neuerRahmen(const QRect& jetzt, QSize groesse, bool untenFest);
// The open panel's frame for a new size: the edge fixed at the opening (`anker` is the frame then) kept,
// and the frame kept inside the screen's free area.
QRect panelrahmen(const QRect& anker, QSize groesse, bool untenFest, const QRect& verfuegbar);

} // namespace zorvik
