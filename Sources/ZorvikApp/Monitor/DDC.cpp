/*
 * Builds and checks DDC/CI messages, reads the brightness through callbacks and scales gamma
 * curves. `liesHelligkeit` sends what `frage` builds, pauses, reads, and leaves it to `antwort` to
 * accept the reply; it needs both `schreibe` and `lies` set to return a value.
 */
#include "Monitor/DDC.hpp"

#include <thread>

namespace zorvik {

namespace {
constexpr std::uint8_t helligkeitCode = 0x10;
constexpr int versuche = 3;
constexpr std::chrono::milliseconds pause{40};
} // namespace

QByteArray DDC::mitPruefsumme(QByteArray nachricht) {
    std::uint8_t summe = 0x6E ^ 0x51;
    // For the brightness request: 0x3F xor 0x82 xor 0x01 xor 0x10 gives 0xAC.
    for (char byte : nachricht)
        summe ^= static_cast<std::uint8_t>(byte);
    nachricht.append(static_cast<char>(summe));
    return nachricht;
}

QByteArray DDC::setzen(std::uint8_t vcp, int wert) {
    QByteArray nachricht;
    nachricht.append(char(0x84));
    nachricht.append(char(0x03));
    nachricht.append(static_cast<char>(vcp));
    // High byte first: 300 goes out as 0x01, 0x2C; bits above the lower 16 are dropped.
    nachricht.append(static_cast<char>((wert >> 8) & 0xFF));
    nachricht.append(static_cast<char>(wert & 0xFF));
    return mitPruefsumme(nachricht);
}

QByteArray DDC::frage(std::uint8_t vcp) {
    QByteArray nachricht;
    nachricht.append(char(0x82));
    nachricht.append(char(0x01));
    nachricht.append(static_cast<char>(vcp));
    return mitPruefsumme(nachricht);
}

std::optional<DDC::Helligkeit> DDC::antwort(const QByteArray& antwort, std::uint8_t vcp) {
    if (antwort.size() < 11)
        return std::nullopt;
    const auto b = [&](int i) { return static_cast<std::uint8_t>(antwort[i]); };
    if (b(2) != 0x02 || b(3) != 0x00 || b(4) != vcp)
        return std::nullopt;
    std::uint8_t summe = 0;
    for (int i = 0; i < 11; ++i)
        summe ^= b(i);
    // The reply's checksum covers the host's address 0x50 as well.
    if (summe != 0x50)
        return std::nullopt;
    // The maximum comes before the current value in the reply: bytes 6 to 9 of 0, 100, 0, 75 mean
    // 75 of 100.
    return Helligkeit{b(8) * 256 + b(9), b(6) * 256 + b(7)};
}

std::optional<DDC::Helligkeit> DDC::liesHelligkeit(std::uint32_t id) const {
    const QByteArray anfrage = frage(helligkeitCode);
    for (int versuch = 0; versuch < versuche; ++versuch) {
        // A failed write uses up a round without the pause.
        if (!schreibe || !schreibe(id, anfrage))
            continue;
        if (warte)
            warte(pause);
        else
            std::this_thread::sleep_for(pause);
        const std::optional<QByteArray> gelesen = lies ? lies(id) : std::nullopt;
        if (!gelesen)
            continue;
        // A malformed reply also costs a round, and the request is sent again.
        if (auto helligkeit = antwort(*gelesen, helligkeitCode))
            return helligkeit;
    }
    return std::nullopt;
}

Farbtabellen::Tabelle Farbtabellen::Tabelle::mal(float faktor) const {
    Tabelle ergebnis = *this;
    // Pointers let the loop scale the copy's own curves.
    for (auto* kurve : {&ergebnis.rot, &ergebnis.gruen, &ergebnis.blau})
        for (float& wert : *kurve)
            wert *= faktor;
    return ergebnis;
}

} // namespace zorvik
