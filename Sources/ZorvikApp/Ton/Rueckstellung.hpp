#pragma once

// Putting streams and stored settings back as a rule found them.

#include "Ton/Pulse.hpp"
#include "Ton/Regelbuch.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zorvik {

// A volume for a stream of `anzahl` channels: as it stands, or one value on every channel when all
// channels have the same (as the server spreads a stored setting over a stream of another layout).
std::optional<std::vector<std::uint32_t>> fuerKanaele(const std::vector<std::uint32_t>& werte,
                                                      std::size_t anzahl);

// On the loop thread: puts recorded streams back as they were, then their stored settings; `fertig`
// gets true when all of it holds (a stream that has gone needs only its stored setting).
void stelleZurueck(Pulse& pulse, const std::vector<Regelbuch::Strom>& stroeme,
                   std::function<void(bool)> fertig);

// The same at a forced end, from any thread: on a server connection of its own, which it waits for only
// until `bis`; true when all of it holds by then. Stored settings go back as the rule found them.
bool stelleSelbstZurueck(const std::vector<Regelbuch::Strom>& stroeme,
                         std::chrono::steady_clock::time_point bis);

} // namespace zorvik
