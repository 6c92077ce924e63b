/*
 * Feeds hand-built environments to plattformWahl and compares the platform name it picks, where an
 * empty result means that no choice is made.
 */
#include "Shell/Plattform.hpp"

#include <gtest/gtest.h>

using namespace zorvik;

TEST(Plattform, WaylandSitzungLaeuftUeberXWayland) {
    struct Fall {
        const char* name;
        QStringList umgebung;
        std::optional<QByteArray> erwartet;
    };
    const Fall faelle[] = {
        {"Wayland mit XWayland", {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:1", "XDG_SESSION_TYPE=wayland"},
         QByteArray("xcb")},
        {"X11", {"DISPLAY=:0", "XDG_SESSION_TYPE=x11"}, QByteArray("xcb")},
        {"vom Nutzer gewählt", {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:1", "QT_QPA_PLATFORM=wayland"},
         std::nullopt},
        {"ohne Bildschirm", {"QT_QPA_PLATFORM=offscreen"}, std::nullopt},
        {"Wayland ohne XWayland", {"WAYLAND_DISPLAY=wayland-0"}, std::nullopt},
        {"leere Angabe", {"DISPLAY=", "WAYLAND_DISPLAY=wayland-0"}, std::nullopt},
    };
    for (const Fall& f : faelle) {
        // Starts empty, so the variables of the machine running the test have no influence. Each
        // entry is split at its first "=", which turns "DISPLAY=" into a present but empty value;
        // that case expects no choice.
        QProcessEnvironment umgebung;
        for (const QString& eintrag : f.umgebung)
            umgebung.insert(eintrag.section(u'=', 0, 0), eintrag.section(u'=', 1));
        EXPECT_EQ(plattformWahl(umgebung), f.erwartet) << f.name;
    }
}
