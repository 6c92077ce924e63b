/*
 * Walks the nested entries of a telemetry run by their stated sizes and collects the GPS ones as
 * offsets into the caller's bytes. Reporting and erasing both start from that one walk, so they
 * agree on what counts as GPS.
 */
#include "GPMF.hpp"

#include <algorithm>

namespace zorvik::GPMF {

namespace {

// Real telemetry nests three levels deep (device, stream, entry).
constexpr int hoechstTiefe = 8;
// Counts over all nesting levels, since they share one list.
constexpr std::size_t hoechstEintraege = 4096;

// An unknown key: readers skip its entry by its size.
constexpr char freierSchluessel[4] = {'F', 'R', 'E', 'E'};

void sammle(std::span<const std::uint8_t> d, std::size_t von, std::size_t bis, int tiefe,
            std::vector<Eintrag>& eintraege) {
    // Padding can carry p past `bis`, where `bis - p` would wrap around; hence `p <= bis` comes
    // first.
    for (std::size_t p = von; p <= bis && bis - p >= 8 && eintraege.size() < hoechstEintraege;) {
        const std::size_t daten = p + 8;
        const std::size_t laenge = std::size_t(d[p + 5]) * (std::size_t(d[p + 6]) << 8 | d[p + 7]);
        // Ends this level alone; the caller goes on behind the nested block.
        if (laenge > bis - daten)
            return;
        if (d[p + 4] == 0) {
            if (tiefe < hoechstTiefe)
                sammle(d, daten, daten + laenge, tiefe + 1, eintraege);
        } else if (d[p] == 'G' && d[p + 1] == 'P' && d[p + 2] == 'S') {
            eintraege.push_back({p, daten, daten + laenge});
        }
        // Data are padded to four bytes: 2 bytes × 3 samples are 6, so the next entry starts 8
        // bytes after `daten`.
        p = daten + ((laenge + 3) & ~std::size_t(3));
    }
}

} // namespace

std::vector<Eintrag> gpsEintraege(std::span<const std::uint8_t> bytes) {
    std::vector<Eintrag> eintraege;
    sammle(bytes, 0, bytes.size(), 0, eintraege);
    return eintraege;
}

std::vector<std::string> gpsMitDaten(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> schluessel;
    for (const Eintrag& e : gpsEintraege(bytes))
        if (std::any_of(bytes.begin() + std::ptrdiff_t(e.von), bytes.begin() + std::ptrdiff_t(e.bis),
                        [](std::uint8_t b) { return b != 0; }))
            schluessel.emplace_back(reinterpret_cast<const char*>(&bytes[e.schluessel]), 4);
    return schluessel;
}

int tilge(std::span<std::uint8_t> bytes) {
    const std::vector<Eintrag> eintraege = gpsEintraege(bytes);
    // Type, size and count bytes stay untouched, so a later walk takes the same steps but no
    // longer sees these keys as GPS.
    for (const Eintrag& e : eintraege) {
        std::copy_n(freierSchluessel, 4, bytes.begin() + std::ptrdiff_t(e.schluessel));
        std::fill(bytes.begin() + std::ptrdiff_t(e.von), bytes.begin() + std::ptrdiff_t(e.bis), 0);
    }
    return int(eintraege.size());
}

} // namespace zorvik::GPMF
