#pragma once

// DDC/CI through i2c-dev: finds the i2c adapter of a display's connector under /sys/class/drm by the
// display's EDID, and talks to the display's DDC/CI address 0x37 through /dev/i2c-N. Nothing is cached:
// every read and write walks the outputs and connectors again, so display changes need no invalidation.

#include "Monitor/DDC.hpp"
#include "Zorvik.hpp"

#include <cstddef>
#include <map>

namespace zorvik::I2C {

// Whether a connector or output name is a built-in panel's (eDP, LVDS, DSI).
bool eingebaut(const QString& anschluss);

// Vendor (the EDID manufacturer ID) and model (the EDID product code): the pair that ties an X output
// to a DRM connector.
struct Identitaet {
    std::uint32_t hersteller = 0;
    std::uint32_t modell = 0;
    bool operator==(const Identitaet&) const = default;
};

// The identity in an EDID block; none without the EDID header or with a zero vendor.
std::optional<Identitaet> identitaet(const QByteArray& edid);

// The index in `dienste` of the connector that belongs to display `id`: its identity must be unique
// among the online displays and among the connectors.
std::optional<std::size_t> zuordne(std::uint32_t id, const std::map<std::uint32_t, Identitaet>& bildschirme,
                                   const std::vector<std::optional<Identitaet>>& dienste);

// One external DRM connector with a DDC channel.
struct Anschluss {
    QString name; // the sysfs connector name, e.g. "HDMI-A-1"
    Pfad bus;     // its device node, e.g. /dev/i2c-5
    std::optional<Identitaet> identitaet;
};

// The connected external connectors under `sys`/class/drm that have an i2c adapter (their "ddc" link or
// an "i2c-N" entry), in name order; built-in panels (eDP, LVDS, DSI) are left out.
std::vector<Anschluss> anschluesse(const Pfad& sys, const Pfad& dev);

// Raw transfers on one i2c adapter; the seam a fake device stands behind.
struct Geraet {
    std::function<bool(const Pfad& bus, std::uint8_t adresse, const QByteArray& daten)> schreibe;
    std::function<std::optional<QByteArray>(const Pfad& bus, std::uint8_t adresse, int laenge)> lies;
    // Whether the device node exists but may not be opened for reading and writing.
    std::function<bool(const Pfad& bus)> gesperrt;

    // /dev/i2c-N through read, write and the I2C_SLAVE ioctl.
    static Geraet system();
};

struct Wege {
    // The identities of the online outputs; none when the X server cannot be asked.
    std::function<std::optional<std::map<std::uint32_t, Identitaet>>()> online;
    Pfad sys = "/sys";
    Pfad dev = "/dev";
    Geraet geraet;
};

// The bus of display `id`, or none.
std::optional<Pfad> bus(std::uint32_t id, const Wege& wege);

// DDC over these ways: every message goes to address 0x37 behind the host's source address 0x51.
DDC ddc(Wege wege);

} // namespace zorvik::I2C
