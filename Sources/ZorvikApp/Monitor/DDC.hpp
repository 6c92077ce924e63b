#pragma once

// The hardware side of display brightness: the record of one external display, DDC/CI messages for
// the luminance control (VCP 0x10), and the two closure records through which the brightness model
// reaches the hardware. Every operation is a plain function of a display ID (the RandR output) and
// reports failure as an absent value or false.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zorvik {

struct Anzeige {
    std::uint32_t id = 0;
    QString name;
    // Vendor, model and serial number from the EDID in decimal, joined by "-"; "@" and the ID follow when
    // another attached display has the same key.
    QString kennung;
    int wert = 100;
    int hoechstwert = 100;
    bool software = false;
    bool eindeutig = true;
    std::optional<QString> fehler;
    // The i2c device node the user may not open, when that is why the hardware did not answer.
    std::optional<QString> ohneRecht;

    bool operator==(const Anzeige&) const = default;
};

struct DDC {
    struct Helligkeit {
        int wert = 0;
        int hoechstwert = 0;
        bool operator==(const Helligkeit&) const = default;
    };

    // Both callable from any thread: one message to the display, one 11-byte reply from it.
    std::function<bool(std::uint32_t id, const QByteArray& nachricht)> schreibe;
    std::function<std::optional<QByteArray>(std::uint32_t id)> lies;
    // The pause a display needs between request and reply.
    std::function<void(std::chrono::milliseconds)> warte;
    // The device node of the display's channel when the user lacks the right to open it.
    std::function<std::optional<QString>(std::uint32_t id)> gesperrt;

    // Up to three request–pause–reply rounds for VCP 0x10; none when none gives a valid reply.
    std::optional<Helligkeit> liesHelligkeit(std::uint32_t id) const;

    // The message followed by its checksum: 0x3F (destination 0x6E xor source 0x51) xor every byte.
    static QByteArray mitPruefsumme(QByteArray nachricht);
    // Set VCP Feature: 0x84, 0x03, code, value high, value low, checksum.
    static QByteArray setzen(std::uint8_t vcp, int wert);
    // Get VCP Feature for brightness: 0x82, 0x01, 0x10, checksum.
    static QByteArray frage(std::uint8_t vcp);
    // Current value and maximum of a valid Get VCP Feature reply for that code.
    static std::optional<Helligkeit> antwort(const QByteArray& antwort, std::uint8_t vcp);

    // The displays' i2c channels through i2c-dev, matched to the X server's outputs by their EDIDs.
    static DDC system();
};

struct Farbtabellen {
    struct Tabelle {
        std::vector<float> rot;
        std::vector<float> gruen;
        std::vector<float> blau;

        // Every entry of the three curves times the factor, unclamped.
        Tabelle mal(float faktor) const;
        bool operator==(const Tabelle&) const = default;
    };

    std::function<std::optional<Tabelle>(std::uint32_t id)> lies;
    std::function<bool(std::uint32_t id, const Tabelle& tabelle)> setze;
    // Made ready from the ramps to put back by display: what puts them back at a forced end by itself, with
    // nothing of this process but the values it holds (empty: nothing to put back, or no way to).
    using Rueckgabe = std::function<bool(std::chrono::steady_clock::time_point bis)>;
    std::function<Rueckgabe(const std::map<std::uint32_t, Tabelle>& zurueck)> rueckgabe;

    // The CRTC gamma ramps of the X server (RandR).
    static Farbtabellen system();
};

} // namespace zorvik
