#pragma once

// The Qt platform the program starts on. The overlay's input shape and the drag watcher speak X11, so
// in a Wayland session the program runs through XWayland, unless the user chose a platform himself.

#include <QByteArray>
#include <QProcessEnvironment>

#include <optional>

namespace zorvik {

// The platform to set before the application is built; none leaves Qt's own choice (the user's
// QT_QPA_PLATFORM, or no X display to run on).
std::optional<QByteArray> plattformWahl(const QProcessEnvironment& umgebung);

} // namespace zorvik
