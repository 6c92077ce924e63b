/*
 * Runs the real `Monitor` model and DDC code against state that a test owns and can change between
 * calls. `Anzeigenwelt` ties the parts together: its constructor lays out a sysfs tree and two
 * displays, `baue()` wires the fakes into a new model, and `eingelesen()` also refreshes it and
 * waits for the read-in. One display has an EDID identity that leads through sysfs to the bus of
 * `FalscherMonitor`, the other has only its ramps in `Rampen`. The callbacks handed out hold
 * pointers to these objects, so the fakes must stay in place and outlive the model. Bus state is
 * guarded by a mutex because transfers may run beside the test thread.
 */
#pragma once

// Test doubles for what cannot run here: a DDC/CI monitor behind an i2c adapter, the sysfs tree of its
// DRM connectors, EDID blocks, and gamma ramps kept in memory for fault cases.

#include "Monitor/I2C.hpp"
#include "Monitor/Monitor.hpp"
#include "Shell/Ablage.hpp"
#include "Testordner.hpp"

#include "../Kit/KitHilfe.hpp"

#include <gtest/gtest.h>

#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zorvik::test {

// A 128-byte EDID block with a valid checksum.
inline QByteArray edid(std::uint16_t hersteller, std::uint16_t modell, std::uint32_t seriennummer,
                       const QByteArray& name = {}) {
    QByteArray b(128, '\0');
    const QByteArray kopf = QByteArray::fromHex("00ffffffffffff00");
    std::copy(kopf.begin(), kopf.end(), b.begin());
    // The manufacturer is stored high byte first, the model low byte first: 0x10AC gives 10 AC,
    // 0xA0C4 gives C4 A0. Swapping either order changes the identity read back from the block.
    b[8] = char(hersteller >> 8);
    b[9] = char(hersteller & 0xFF);
    b[10] = char(modell & 0xFF);
    b[11] = char(modell >> 8);
    for (int i = 0; i < 4; ++i)
        b[12 + i] = char((seriennummer >> (8 * i)) & 0xFF);
    // EDID version 1, revision 4.
    b[18] = 1;
    b[19] = 4;
    if (!name.isEmpty()) {
        // The first descriptor starts at byte 54. Tag 0xFC at offset 3 marks it as the display
        // name, and its text fills the 13 bytes from offset 5.
        b[54 + 3] = char(0xFC);
        QByteArray text = name.left(13);
        // A name shorter than 13 bytes ends with a newline and is padded with spaces; one of 13 or
        // more is cut and has no terminator.
        if (text.size() < 13)
            text += '\n';
        text = text.leftJustified(13, ' ');
        std::copy(text.begin(), text.end(), b.begin() + 54 + 5);
    }
    std::uint8_t summe = 0;
    for (int i = 0; i < 127; ++i)
        summe += std::uint8_t(b[i]);
    // Makes the sum of the 128 bytes a multiple of 256. When the first 127 already sum to 0 modulo
    // 256, 256 is cut to 0 by the cast. It has to be computed last, after the other bytes are set.
    b[127] = char(std::uint8_t(256 - summe));
    return b;
}

// One connector directory under class/drm.
struct Stecker {
    std::string name; // "card0-HDMI-A-1"
    QByteArray edid;
    std::string adapter;  // "i2c-5"; empty for none
    bool alsKind = false; // the adapter as a child entry (DisplayPort) instead of the "ddc" link
    bool verbunden = true;
};

// Writes the entries below `sys` in the test folder, so a reader gets `ordner / "sys"` as its
// root. Status and EDID are written even for a connector without an adapter, which then simply has
// no bus entry.
inline void baueSysfs(const Testordner& ordner, const std::vector<Stecker>& stecker) {
    for (const Stecker& s : stecker) {
        const std::string ort = "sys/class/drm/" + s.name;
        ordner.schreibe(ort + "/status", s.verbunden ? "connected\n" : "disconnected\n");
        ordner.schreibe(ort + "/edid", s.edid);
        if (s.adapter.empty())
            continue;
        if (s.alsKind) {
            std::filesystem::create_directories(ordner / (ort + "/" + s.adapter));
        } else {
            std::filesystem::create_directories(ordner / ("sys/devices/" + s.adapter));
            // The target is relative to the connector's own directory: three steps up from
            // sys/class/drm/card0-HDMI-A-1 is sys, so the link ends at sys/devices/i2c-5 wherever
            // the test folder lies.
            std::filesystem::create_symlink("../../../devices/" + s.adapter, ordner / (ort + "/ddc"));
        }
    }
}

// A monitor's DDC/CI side on address 0x37: answers Get VCP Feature for luminance after a request, takes
// Set VCP Feature, and logs every transfer and pause in order. Faults: failing writes, garbled replies.
class FalscherMonitor {
public:
    int wert = 30;
    int hoechstwert = 60;
    int fehlschreiben = 0; // the next n writes fail
    int muell = 0;         // the next n replies have a wrong checksum
    bool gesperrt = false;

    QStringList protokoll() const {
        std::lock_guard sperre(mutex_);
        return protokoll_;
    }
    std::vector<int> geschrieben() const {
        std::lock_guard sperre(mutex_);
        return geschrieben_;
    }
    void leere() {
        std::lock_guard sperre(mutex_);
        protokoll_.clear();
        geschrieben_.clear();
    }
    // Blocks the next write until `lasse()`; `wartet()` tells when a write hangs there.
    void halteAn() {
        std::lock_guard sperre(mutex_);
        halten_ = true;
    }
    bool wartet() const {
        std::lock_guard sperre(mutex_);
        return gehalten_;
    }
    void lasse() {
        std::lock_guard sperre(mutex_);
        halten_ = false;
        bedingung_.notify_all();
    }

    // The returned callbacks capture `this` and share the log, the faults and the pending reply,
    // so this object must outlive them and must not move.
    I2C::Geraet geraet() {
        I2C::Geraet g;
        g.schreibe = [this](const Pfad& bus, std::uint8_t adresse, const QByteArray& daten) {
            std::unique_lock sperre(mutex_);
            // Logged before the hold and before the fault check, so blocked and failed writes show
            // up in the log too.
            protokoll_ << QStringLiteral("schreibe %1 %2: %3")
                              .arg(QString::fromStdString(bus.filename().native()))
                              .arg(adresse, 2, 16, QLatin1Char('0'))
                              .arg(QString::fromLatin1(daten.toHex(' ')));
            if (halten_) {
                gehalten_ = true;
                // Waiting releases the mutex, so another thread can still call `wartet()` and
                // `lasse()`. Without a call to `lasse()` the write stays here.
                bedingung_.wait(sperre, [&] { return !halten_; });
                gehalten_ = false;
            }
            if (fehlschreiben > 0) {
                --fehlschreiben;
                return false;
            }
            // Source address, length, opcode and feature code are compared, and the fifth byte is
            // a checksum that is not checked here. An accepted request arms one reply.
            if (daten.size() == 5 && daten.startsWith(QByteArray::fromHex("51820110"))) {
                antwortBereit_ = true;
            } else if (daten.size() == 7 && daten.startsWith(QByteArray::fromHex("51840310"))) {
                // The value arrives high byte first: 01 2c is 1 * 256 + 44 = 300. It is stored
                // without clamping to `hoechstwert`.
                wert = std::uint8_t(daten[4]) * 256 + std::uint8_t(daten[5]);
                geschrieben_.push_back(wert);
            }
            return true;
        };
        g.lies = [this](const Pfad& bus, std::uint8_t adresse, int laenge) -> std::optional<QByteArray> {
            std::lock_guard sperre(mutex_);
            protokoll_ << QStringLiteral("lies %1 %2: %3")
                              .arg(QString::fromStdString(bus.filename().native()))
                              .arg(adresse, 2, 16, QLatin1Char('0'))
                              .arg(laenge);
            // A read with no accepted request before it fails, and a reply is used up by reading
            // it. A retry therefore has to send the request again, even after a garbled reply.
            if (!antwortBereit_)
                return std::nullopt;
            antwortBereit_ = false;
            QByteArray a = QByteArray::fromHex("6e88020010");
            a += char(0);
            a += char(hoechstwert >> 8);
            a += char(hoechstwert & 0xFF);
            a += char(wert >> 8);
            a += char(wert & 0xFF);
            // The reply checksum is the XOR of the ten bytes before it, starting from 0x50. With
            // maximum 60 and value 30 the bytes end in 00 3c 00 1e and the checksum is 0x86; a
            // garbled reply carries 0x87.
            std::uint8_t summe = 0x50;
            for (char c : a)
                summe ^= std::uint8_t(c);
            if (muell > 0) {
                --muell;
                summe ^= 0x01;
            }
            a += char(summe);
            return a.left(laenge);
        };
        g.gesperrt = [this](const Pfad&) {
            std::lock_guard sperre(mutex_);
            return gesperrt;
        };
        return g;
    }

    // Logs the pause instead of only sleeping it, so the order of transfers and pauses can be checked.
    std::function<void(std::chrono::milliseconds)> warte() {
        return [this](std::chrono::milliseconds dauer) {
            {
                // The lock covers only the log entry. Holding it while sleeping would block
                // transfers and log reads for the whole pause.
                std::lock_guard sperre(mutex_);
                protokoll_ << QStringLiteral("warte %1").arg(dauer.count());
            }
            std::this_thread::sleep_for(dauer);
        };
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable bedingung_;
    QStringList protokoll_;
    std::vector<int> geschrieben_;
    bool antwortBereit_ = false;
    bool halten_ = false;
    bool gehalten_ = false;
};

constexpr std::uint32_t hardware = 60; // answers DDC/CI on i2c-5
constexpr std::uint32_t software = 70; // no channel: dimmed through its ramps

// Gamma ramps in memory, with faults on demand.
struct Rampen {
    std::map<std::uint32_t, Farbtabellen::Tabelle> tabellen;
    bool setzenScheitert = false;
    int setzungen = 0;
    // Called before each change, to see what else holds at that moment.
    std::function<void(std::uint32_t)> vorSetzen;

    Farbtabellen farbtabellen() {
        // Reading gives a copy of the stored table, or nothing for an unknown display.
        return {[this](std::uint32_t id) -> std::optional<Farbtabellen::Tabelle> {
                    const auto it = tabellen.find(id);
                    return it == tabellen.end() ? std::nullopt : std::optional(it->second);
                },
                [this](std::uint32_t id, const Farbtabellen::Tabelle& t) {
                    // Counts attempts, so refused changes are included. The hook then runs while
                    // the old table is still in place, and a display without a table is refused
                    // instead of being added.
                    ++setzungen;
                    if (vorSetzen)
                        vorSetzen(id);
                    if (setzenScheitert || !tabellen.count(id))
                        return false;
                    tabellen[id] = t;
                    return true;
                },
                {}};
    }
};

// The channels rise at different rates, ending at 1, 0.75 and 0.6, so a mix-up of channels changes
// the table.
inline Farbtabellen::Tabelle kurve() {
    Farbtabellen::Tabelle t;
    for (int i = 0; i < 4; ++i) {
        t.rot.push_back(float(i) / 3.0f);
        t.gruen.push_back(float(i) / 4.0f);
        t.blau.push_back(float(i) / 5.0f);
    }
    return t;
}

// The model is declared last and so destroyed first, while the fakes its callbacks point to still
// exist.
struct Anzeigenwelt {
    Testordner ordner;
    FalscherMonitor hw;
    Rampen rampen;
    std::shared_ptr<Einstellungen> einstellungen;
    std::vector<Anzeige> gefunden;
    bool eingebaut = false;
    std::optional<std::uint32_t> unter;
    std::vector<Meldung> meldungen;
    std::unique_ptr<Monitor> monitor;

    Anzeigenwelt() {
        const QByteArray e = edid(0x10AC, 0xA0C4, 1);
        baueSysfs(ordner, {{"card0-HDMI-A-1", e, "i2c-5"}});
        einstellungen =
            std::make_shared<Einstellungen>(QString::fromStdString((ordner / "zorvik.ini").native()));
        // The first display's key holds the decimal EDID numbers: 0x10AC is 4268, 0xA0C4 is 41156,
        // and the serial number is 1.
        gefunden =
            Monitor::anzeigen({{hardware, "DELL U2720Q", "4268-41156-1"}, {software, "screen", "0-0-0"}});
        rampen.tabellen[hardware] = kurve();
        rampen.tabellen[software] = kurve();
    }

    Monitor& baue(std::optional<Pfad> ablage = std::nullopt) {
        const QByteArray e = edid(0x10AC, 0xA0C4, 1);
        I2C::Wege wege;
        wege.online = [e] {
            // Only the first display gets an identity. The other cannot be matched to a connector,
            // which leaves it without a DDC channel.
            return std::map<std::uint32_t, I2C::Identitaet>{{hardware, *I2C::identitaet(e)}};
        };
        wege.sys = ordner / "sys";
        wege.geraet = hw.geraet();
        DDC ddc = I2C::ddc(std::move(wege));
        // Drops the real pauses so model tests do not wait for them; `FalscherMonitor::warte()` is
        // the variant that logs and sleeps.
        ddc.warte = [](std::chrono::milliseconds) {};
        Monitor::Aufbau a;
        // Read through `this` on each call, so a test changes `gefunden`, `unter` or `eingebaut`
        // and then refreshes the model without building it again.
        a.finde = [this] { return gefunden; };
        a.ddc = ddc;
        a.tabellen = rampen.farbtabellen();
        a.einstellungen = einstellungen;
        a.bildschirmUnter = [this](QPoint) { return unter; };
        a.eingebaut = [this] { return eingebaut; };
        a.gammaAblage = std::move(ablage);
        a.wiederholung = std::chrono::milliseconds(50);
        // Destroys the old model before the new one is constructed. Assignment alone would let
        // both exist for a moment on the same ramps, settings and bus. References from an earlier
        // call are invalid from here on.
        monitor.reset();
        monitor = std::make_unique<Monitor>(std::move(a));
        monitor->melde = [this](const Meldung& m) { meldungen.push_back(m); };
        return *monitor;
    }

    // Builds the model, lists the displays and waits for their read-in.
    Monitor& eingelesen(std::optional<Pfad> ablage = std::nullopt) {
        Monitor& m = baue(std::move(ablage));
        m.aktualisiere();
        for (const auto& aufgabe : m.einlesen())
            EXPECT_TRUE(warteBis([&] { return aufgabe->fertig(); }));
        return m;
    }

    // Needs a built model. An unlisted ID throws, since there is no display to return a reference
    // to.
    const Anzeige& anzeige(std::uint32_t id) const {
        for (const Anzeige& a : monitor->anzeigen())
            if (a.id == id)
                return a;
        throw std::runtime_error("nicht gelistet");
    }

    static void warte(const std::shared_ptr<Aufgabe>& aufgabe) {
        // A null task fails the test here instead of being dereferenced below. A failed ASSERT
        // leaves only this helper; the calling test goes on.
        ASSERT_TRUE(aufgabe);
        ASSERT_TRUE(warteBis([&] { return aufgabe->fertig(); }));
    }
};

} // namespace zorvik::test
