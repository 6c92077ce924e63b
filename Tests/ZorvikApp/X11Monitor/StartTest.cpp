// The application delegate wires the brightness model: key steps show in the overlay, and quitting puts
// the display's ramps back. The one settings store of this process is made
// here; no other test of this executable may use it.

#include "Island/Island.hpp"
#include "Monitor/Monitor.hpp"
#include "Start/Start.hpp"
#include "Sitzung/Sitzung.hpp"

#include "../Kit/KitHilfe.hpp"
#include "Rampen.hpp"
#include "Testordner.hpp"

#include <QProcess>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

TEST(Start, HelligkeitstasteErscheintImIslandUndBeendenStelltZurueck) {
    test::Testordner ordner;
    test::Rampen rampen(QString::fromLocal8Bit(qgetenv("DISPLAY")));
    const Farbtabellen::Tabelle vorher = rampen.lies();
    const Farbtabellen::Tabelle gerade = rampen.gerade();
    rampen.setze(gerade);

    Start start;
    start.richteEin(false);
    ASSERT_TRUE(start.monitor());
    ASSERT_EQ(start.monitor()->anzeigen().size(), 1u);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "50", "50"}), 0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {"key", "XF86MonBrightnessDown"}), 0);
    // The overlay shows the display's name and its step.
    const auto helligkeit = [&]() -> std::optional<inhalt::Helligkeit> {
        const auto& gezeigt = start.island()->inhalt();
        if (const auto* h = gezeigt ? std::get_if<inhalt::Helligkeit>(&*gezeigt) : nullptr)
            return *h;
        return std::nullopt;
    };
    ASSERT_TRUE(test::warteBis([&] { return helligkeit().has_value(); }));
    EXPECT_EQ(helligkeit()->name, QStringLiteral("screen"));
    EXPECT_EQ(helligkeit()->stufe, 15);
    // The display may still be in its read-in: the failed hardware write dims it a moment later.
    EXPECT_TRUE(test::warteBis([&] {
        return test::Rampen::gleich(rampen.lies(), test::Rampen::quantisiert(gerade.mal(test::faktor(94))));
    }));

    start.beende();
    EXPECT_TRUE(test::Rampen::gleich(rampen.lies(), gerade));
    rampen.setze(vorher);
}

} // namespace
} // namespace zorvik
