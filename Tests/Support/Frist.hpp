#pragma once

// How long a test waits for an outcome before it calls it a hang. Such a bound measures nothing (the
// benchmarks under bench/ measure speed); it only has to lie far beyond the time the outcome takes on a busy
// machine. An instrumented build runs a few times slower still, so there every bound stretches by the same
// factor.

#include "Sanitizerberichte.hpp"

#include <chrono>

namespace zorvik::test {

inline constexpr int zeitfaktor = unterSanitizern ? 3 : 1;

template <class Rep, class Period>
constexpr std::chrono::milliseconds grosszuegig(std::chrono::duration<Rep, Period> frist) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(frist) * zeitfaktor;
}

} // namespace zorvik::test
