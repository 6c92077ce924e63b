/*
 * Hands tests a ready session and lets them read back the balance stored in its settings. Sessions
 * point into the fixture, so it must outlive them and stay in place.
 */
#pragma once

// A session on real settings in a test folder, with a clock the test turns and its own day-change source.

#include "Shell/Ablage.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Sitzung/Tageswechsel.hpp"
#include "Testordner.hpp"

#include <memory>

namespace zorvik::test {

struct Sitzungsaufbau {
    // Declared first because ablage is built from its path.
    Testordner ordner;
    Ablage ablage{ordner / "lauf"};
    QDateTime uhr{QDate(2026, 3, 5), QTime(15, 0)};
    Tageswechsel wechsel;

    std::unique_ptr<Sitzung> sitzung(QList<Eintrag> eintraege = {},
                                     std::optional<Bilanz> heute = std::nullopt,
                                     std::optional<Stapel> stapel = std::nullopt) {
        Sitzung::Aufbau aufbau;
        aufbau.eintraege = std::move(eintraege);
        aufbau.heute = heute;
        aufbau.stapel = stapel;
        aufbau.einstellungen = ablage.einstellungen;
        // Reads uhr at each call, so a test that sets it later moves the session's time.
        aufbau.jetzt = [this] { return uhr; };
        aufbau.tageswechsel = &wechsel;
        aufbau.schreibtisch = ordner / "home/Desktop";
        return std::make_unique<Sitzung>(std::move(aufbau));
    }

    // Empty when nothing is stored under the key; otherwise whatever Bilanz::ausJson makes of the
    // data.
    std::optional<Bilanz> gespeichert() const {
        const auto daten = ablage.einstellungen->daten(QStringLiteral("heuteGespart"));
        return daten ? Bilanz::ausJson(*daten) : std::nullopt;
    }
};

} // namespace zorvik::test
