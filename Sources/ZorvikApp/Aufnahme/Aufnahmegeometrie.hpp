#pragma once

// The arithmetic of captures, apart from the display: pixel sizes of stills and recordings, which screen
// takes a region, the frontmost foreign window under a point, and the region a drag spans.

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <vector>

namespace zorvik {

// A top-level window as the crosshair offers it: the window id, its frame as the user sees it (with the
// window manager's decoration) in logical screen coordinates, and its owner's process id.
struct Fensterinfo {
    std::uint32_t nummer = 0;
    QRect rahmen{};
    std::int32_t pid = 0;
    bool operator==(const Fensterinfo&) const = default;
};

namespace Aufnahmegeometrie {

// Half away from zero, as stills and recordings round.
long runde(double wert);

// A still of a region: points × scale, rounded (odd sizes allowed).
QSize stillGroesse(QSizeF punkte, double skala);
// A recording: points × scale rounded to the nearest even number, as video encoders need.
QSize videoGroesse(QSizeF punkte, double skala);

// The first screen whose geometry contains the region's midpoint; none when no screen does.
std::optional<std::size_t> bildschirmFuer(const QRectF& bereich, const std::vector<QRect>& bildschirme);

// A screen as a capture maps it: its rectangle in logical points and its scale. Each screen keeps its
// native origin (logical and pixel top-left are the same point) and scales only its size.
struct Schirm {
    QRect punkte;
    double skala = 1;
    QRect pixel() const { return {punkte.topLeft(), (QSizeF(punkte.size()) * skala).toSize()}; }
};

// A region in logical points on the root window's pixels, through the screen under its midpoint (the first
// when none is): `innen` rounds its edges inward (a recording, whose border lies just outside), otherwise
// the origin is rounded and the size is the still's.
QRect inPixel(const QRectF& punkte, const std::vector<Schirm>& schirme, bool innen = false);
// Root-window pixels in logical points, through the screen under their midpoint; whole points that cover
// them.
QRect inPunkte(const QRect& pixel, const std::vector<Schirm>& schirme);

// One entry of the window list, front to back, as the window server reports it; missing facts are absent.
struct Listeneintrag {
    std::optional<std::uint32_t> nummer{};
    std::optional<QRect> rahmen{};
    // The same frame in root-window pixels: whole points cannot say where a window lies on a scaled screen.
    std::optional<QRect> pixel{};
    std::optional<std::int32_t> pid{};
    // Windows on any other layer than the normal one (docks, desktops, overlays) are never picked.
    bool normal = true;
    bool sichtbar = true;
};

// The first entry, front to back, that is a normal visible window of another process and holds the point.
std::optional<Fensterinfo> oberstes(const std::vector<Listeneintrag>& liste, QPoint punkt, std::int32_t ohne);

// The region of a drag between two points, widened to whole points; none below 4 × 4 points.
std::optional<QRect> aufgezogen(QPointF von, QPointF bis);

} // namespace Aufnahmegeometrie

} // namespace zorvik
