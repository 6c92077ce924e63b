/*
 * Lets a left click close the panel on its release but a right click on its press. The left press
 * leaves its drag count in `druck`, which the release takes and clears; without it that release
 * closes nothing.
 */
#include "Menueleiste/Klickwache.hpp"

namespace zorvik {

bool Klickwache::nimm(const Klick& klick, const Lage& lage) {
    // The app's own windows get their clicks themselves; the guard only hears clicks elsewhere.
    if (lage.eigenesFenster)
        return false;
    const bool zaehlt = offenSeit <= klick.zeit;
    switch (klick.art) {
    case Klick::Art::linksDruck:
        druck = zaehlt ? std::optional<std::uint64_t>(klick.zaehler) : std::nullopt;
        return false;
    case Klick::Art::linksLos: {
        const std::optional<std::uint64_t> gedrueckt = druck;
        druck.reset();
        if (!gedrueckt || !zaehlt || lage.pdfLaeuft)
            return false;
        // Pressed at count 3 and released at 4: a drag began in between.
        if (klick.dateien && klick.zaehler != *gedrueckt)
            return false;
        break;
    }
    case Klick::Art::rechtsDruck:
        druck.reset();
        if (!zaehlt || lage.pdfLaeuft)
            return false;
        break;
    }
    return lage.sichtbar && !lage.aufSymbol;
}

} // namespace zorvik
