/*
 * Keeps a count of held locks per rank for each thread and, before another is taken, looks for
 * held ranks that come later in the order. A breach is logged and counted, but the caller goes on.
 */
#include "Shell/Sperrordnung.hpp"

#include "Shell/Protokoll.hpp"

#include <array>
#include <atomic>

namespace zorvik::Sperrordnung {

namespace {

constexpr std::size_t raenge = 2;
thread_local std::array<int, raenge> gehalten{};
std::atomic<int> gezaehlt{0};

const char* name(std::size_t rang) {
    return rang == std::size_t(Rang::aufraeumung) ? "Aufräumliste" : "Tonschleife";
}

} // namespace

void nimm(Rang rang) {
    const auto r = std::size_t(rang);
    // Rank 0 checks slot 1; rank 1 has no later slot, so the loop does not run.
    for (std::size_t spaeter = r + 1; spaeter < raenge; ++spaeter) {
        if (gehalten[spaeter] == 0)
            continue;
        gezaehlt.fetch_add(1, std::memory_order_relaxed);
        static const Protokoll protokoll(QStringLiteral("sperren"));
        protokoll.fehler(QStringLiteral("Sperre %1 genommen, während %2 gehalten wird")
                             .arg(QString::fromUtf8(name(r)), QString::fromUtf8(name(spaeter))));
    }
    ++gehalten[r];
}

void gib(Rang rang) {
    --gehalten[std::size_t(rang)];
}

int verstoesse() {
    return gezaehlt.load(std::memory_order_relaxed);
}

} // namespace zorvik::Sperrordnung
