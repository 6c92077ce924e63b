/*
 * Chooses X11 through "xcb" when the environment presets no platform and names an X display; empty
 * variables count as unset.
 */
#include "Shell/Plattform.hpp"

namespace zorvik {

std::optional<QByteArray> plattformWahl(const QProcessEnvironment& umgebung) {
    if (!umgebung.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return std::nullopt;
    if (umgebung.value(QStringLiteral("DISPLAY")).isEmpty())
        return std::nullopt;
    return QByteArrayLiteral("xcb");
}

} // namespace zorvik
