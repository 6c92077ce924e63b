#pragma once

// The frame around a region while it is recorded, with its size label. An X11 grab takes every window on
// screen, so frame and label lie wholly outside the region and the window is cut to their shape.

#include <QRect>
#include <QWidget>

#include <functional>

namespace zorvik::Aufnahmerand {

// Width of the line, outside the region.
inline constexpr int linie = 2;

// The label's text: "%@ × %@" with width and height in whole points.
QString beschriftung(QSize groesse);

// Whether the label goes above the region: when below it would leave the screen (a region at its bottom
// edge) and above it stays on it.
bool etikettOben(const QRect& bereich, QSize etikett, const QRect& schirm);

// The window's geometry for a region: the region grown by the line, plus room for the label below (or
// above, see etikettOben).
QRect rahmen(const QRect& bereich, QSize etikett, const QRect& schirm = {});

// Shows the frame around the region (logical coordinates) and returns the action that removes it.
std::function<void()> zeige(const QRect& bereich, std::function<void(QWidget*)> zeige = {});

// The view itself, for rendering it in tests.
QWidget* ansicht(const QRect& bereich);

} // namespace zorvik::Aufnahmerand
