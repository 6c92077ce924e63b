#pragma once

// What the sound model reads of the server's devices and streams: the output devices, the default
// device, and the apps that play sound, with each stream traced back to the program that plays it.

#include "Ton/Pulse.hpp"
#include "Ton/Tonarten.hpp"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace zorvik {

// Which program a process belongs to: the process itself or the highest of up to three ancestors that
// still runs the same program (a player's helper processes count as the player).
struct Anwendung {
    std::int32_t pid = 0;
    QString programm;
    bool operator==(const Anwendung&) const = default;
};
// The program name and parent of a process, none when it cannot be read.
using Prozessleser = std::function<std::optional<std::pair<QString, std::int32_t>>(std::int32_t pid)>;
std::optional<std::pair<QString, std::int32_t>> leseProzess(std::int32_t pid);
std::optional<Anwendung> anwendungFuer(std::int32_t pid, const Prozessleser& lies = leseProzess);

namespace PulseGeraete {

// The icon name for a device, from how it is attached.
QString symbolFuer(const PulseSenke& senke);

std::optional<Lesung<Ausgabegeraet>> ausgaben(Pulse& pulse);
std::optional<std::uint32_t> standard(Pulse& pulse);
bool setzeStandard(Pulse& pulse, std::uint32_t id);
Lautstaerkesetzen setzeLautstaerke(Pulse& pulse, std::uint32_t id, float wert);
// Streams that play right now, grouped by app, without those of process `ohne`. A paused stream counts
// while `geregelt` says a rule holds it: the app keeps its row and its rule until it plays again.
std::optional<Lesung<Tonquelle>> apps(Pulse& pulse, std::int32_t ohne, const Prozessleser& lies = leseProzess,
                                      const std::function<bool(const PulseEingang&)>& geregelt = {});

} // namespace PulseGeraete

} // namespace zorvik
