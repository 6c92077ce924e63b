#pragma once

// Finds the encoder programs in the core's "bin" folder and runs them as child processes under a
// watchdog: arguments without a shell, standard output discarded, standard error kept for the error text.

#include "Zorvik.hpp"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace zorvik {

namespace Werkzeug {

// The process quality-of-service classes; on Linux they become a nice level and an I/O priority.
enum class Dienstguete { benutzerInteraktiv, benutzerInitiiert, utility, hintergrund, standard };

// The quality of service for every program started on this thread while the binding lives.
// Bindings nest; the previous value comes back when one ends.
class Bindung {
public:
    explicit Bindung(std::optional<Dienstguete> wert);
    ~Bindung();
    Bindung(const Bindung&) = delete;
    Bindung& operator=(const Bindung&) = delete;

private:
    std::optional<Dienstguete> vorher_;
};

// The value bound on the calling thread, none without a binding.
std::optional<Dienstguete> dienstguete();

// The folder the programs are looked up in.
Pfad binOrdner();

// The program's path in the "bin" folder; throws werkzeugFehlt when it is not there.
Pfad url(const QString& name);

// The address space a program started here may take when the thread holds no share of the memory account
// (Speicherkonto): a runaway (a decompression bomb, a decoder bug) fails its allocations and ends instead of
// pushing the desktop into swap. Under a share the program gets the share's limit
// (Speicherkonto::gebundeneKindGrenze), never more than this process's own.
inline constexpr std::uint64_t adressraum = 6ull << 30;

// A program that ran under a share's limit and ended for want of memory: it died of an abort or a bad
// access, or failed saying it could not allocate. Its way needs more than its share; a leaner way may
// still do. Caught as a ZorvikFehler it reads as the program's error.
class Grenzfehler : public ZorvikFehler {
public:
    Grenzfehler(ZorvikFehler::WerkzeugFehler fehler, std::int64_t grenze);
    // The address-space limit the program had.
    std::int64_t grenze() const { return grenze_; }

private:
    std::int64_t grenze_;
};

// Runs the program and blocks until it ended. Returns its exit status when `erlaubt` holds it; throws
// werkzeugFehler otherwise, or when it ran longer than `zeitlimit` and was killed.
std::int32_t starte(const Pfad& programm, const std::vector<QString>& argumente,
                    const std::set<std::int32_t>& erlaubt, std::chrono::duration<double> zeitlimit);

// At quit: kills every program that runs, with everything it started, and refuses new runs from here on
// (they throw werkzeugFehler). The waiting runs end as if the program had been killed. Any thread.
void beendeAlle();
bool beendet();

// "300.0 seconds": a limit as the error text shows it.
QString zeitlimitText(std::chrono::duration<double> zeitlimit);

} // namespace Werkzeug

} // namespace zorvik
