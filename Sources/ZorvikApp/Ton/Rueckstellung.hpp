#pragma once

// Putting streams and stored settings back as a rule found them.

#include "Ton/Pulse.hpp"
#include "Ton/Regelbuch.hpp"

#include <chrono>
#include <functional>
#include <vector>

namespace zorvik {

// On the loop thread: puts recorded streams back as they were, then their stored settings; `fertig`
// gets true when all of it holds (a stream that has gone needs only its stored setting).
void stelleZurueck(Pulse& pulse, const std::vector<Regelbuch::Strom>& stroeme,
                   std::function<void(bool)> fertig);

// The same at a forced end, from any thread: on a server connection of its own, which it waits for only
// until `bis`; true when all of it holds by then. Stored settings go back as the rule found them.
bool stelleSelbstZurueck(const std::vector<Regelbuch::Strom>& stroeme,
                         std::chrono::steady_clock::time_point bis);

} // namespace zorvik
