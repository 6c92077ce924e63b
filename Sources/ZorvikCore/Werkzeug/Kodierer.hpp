#pragma once

// How the image pipeline runs its encoder programs: looked up in the bin folder right before each run,
// under the runner's watchdog with the pipeline's time limit.

#include "Zorvik.hpp"

#include <QString>

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

namespace zorvik::Kodierer {

inline constexpr std::chrono::seconds standardZeitlimit{300};

// The time limit of every encoder run on this thread: 300 s unless a binding holds another one (tests make
// an encoder run out of time without waiting five minutes).
std::chrono::duration<double> zeitlimit();

class ZeitlimitBindung {
public:
    explicit ZeitlimitBindung(std::chrono::duration<double> limit);
    ~ZeitlimitBindung();
    ZeitlimitBindung(const ZeitlimitBindung&) = delete;
    ZeitlimitBindung& operator=(const ZeitlimitBindung&) = delete;

private:
    std::chrono::duration<double> vorher_;
};

// The path to hand a program for reading `datei`: the arguments travel as text, so a name that is no valid
// UTF-8 would reach the program changed; such a file is linked (or copied) into the work folder as "eingabe".
Pfad alsArgument(const Pfad& datei, const Pfad& arbeit);

// Runs the program of that name with the arguments; returns its exit status when `erlaubt` holds it and
// throws the runner's errors otherwise.
std::int32_t starte(const QString& name, const std::vector<QString>& argumente,
                    const std::set<std::int32_t>& erlaubt = {0});

} // namespace zorvik::Kodierer
