#pragma once

// What the desktop tests of the Ton tab share: a sound server of their own with one device, a test
// desktop with a bar and tray, and every app's stream volume as the server has it.

#include "Ton/Pulse.hpp"

#include "../Ton/Tonserver.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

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

} // namespace zorvik::test
