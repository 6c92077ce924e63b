#pragma once

// What the desktop tests of the Ton tab share: a sound server of their own with one device, a test
// desktop with a bar and tray, and every app's stream volume as the server has it.

#include "Ton/Pulse.hpp"

#include "../Ton/Tonserver.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "../X11Panel/Panelhilfe.hpp"

#include <QRect>
#include <vector>

#include <map>
#include <memory>

namespace zorvik::test {

struct Tonbuehne {
    Testordner ordner;
    Tonserver server{{QStringLiteral("eins")}};
    Testschreibtisch schreibtisch{[] {
        Testschreibtisch::Wahl wahl;
        wahl.leiste = true;
        return wahl;
    }()};
    std::shared_ptr<Pulse> pulse = Pulse::verbinde();

    // By app name.
    std::map<QString, std::uint32_t> lautstaerken() const {
        std::map<QString, std::uint32_t> werte;
        if (const auto liste = pulse->eingaenge())
            for (const PulseEingang& e : *liste)
                werte[e.eigenschaften.value(QStringLiteral("application.name"))] =
                    e.kanaele.empty() ? 0 : e.kanaele.front();
        return werte;
    }
};

// The program's tooltips in sight: shown windows outside the bar, lower than a menu. A small window of the
// program is a tooltip only when it says so: its tray icon's window is small too, and was once found
// outside the bar as the tray read it.
inline std::vector<QRect> tooltipsVon(const Testschreibtisch& schreibtisch, qint64 pid) {
    std::vector<QRect> rechtecke;
    const QRect leiste = schreibtisch.leistenRechteck();
    for (const quint32 f : fensterVon(schreibtisch, pid)) {
        const QRect r = schreibtisch.lage(f);
        if (r.isValid() && r.height() <= 40 && !leiste.intersects(r) && sichtbar(schreibtisch, f) &&
            schreibtisch.eigenschaft(f, QStringLiteral("_NET_WM_WINDOW_TYPE"))
                .contains(QLatin1String("TOOLTIP")))
            rechtecke.push_back(r);
    }
    return rechtecke;
}

} // namespace zorvik::test
