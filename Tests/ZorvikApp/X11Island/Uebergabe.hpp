#pragma once

// The tests of what a file keeps hand their files to the real program as a file manager does, wait until
// it has done with all of them, and look at its list as the user sees it.

#include "../X11Panel/Leistenmenue.hpp"
#include "../X11Panel/Panelhilfe.hpp"
#include "Inselhilfe.hpp"
#include "Sanitizerberichte.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace zorvik::test {

// Opens `dateien` over the bus and waits until each of `aendern` differs from what `vorher` holds and the
// program is at rest; every file is checked for a refusal in the log. false when it never got there.
inline bool verarbeiteUeberBus(Zorviklauf& lauf, const Testschreibtisch& s, const QString& verbindung,
                               const std::vector<Pfad>& dateien, const std::vector<Pfad>& aendern,
                               const std::map<Pfad, QByteArray>& vorher) {
    using namespace std::chrono_literals;
    if (!lauf.warteBis([&] { return oeffneUeberBus(s, verbindung, dateien); })) {
        ADD_FAILURE() << "Open über den Bus unbeantwortet\n" << lauf.ausgabe().toStdString();
        return false;
    }
    const bool fertig = warteAufRuhe(
        lauf,
        [&] {
            return std::all_of(aendern.begin(), aendern.end(),
                               [&](const Pfad& d) { return liesDatei(d) != vorher.at(d); });
        },
        unterSanitizern ? 600s : 180s);
    for (const Pfad& d : dateien) {
        SCOPED_TRACE(d.filename().string());
        EXPECT_EQ(grundImProtokoll(lauf, d), QString());
    }
    if (!fertig)
        ADD_FAILURE() << "nicht fertig\n" << lauf.ausgabe().right(6000).toStdString();
    return fertig;
}

// Opens `dateien` over the bus and waits until each has its line and the program is at rest. false, with
// the failure added, when it never got there.
inline bool jedeDateiFertig(Zorviklauf& lauf, const Testschreibtisch& s, const QString& verbindung,
                            const std::vector<Pfad>& dateien) {
    using namespace std::chrono_literals;
    if (!lauf.warteBis([&] { return oeffneUeberBus(s, verbindung, dateien); })) {
        ADD_FAILURE() << "Open über den Bus unbeantwortet\n" << lauf.ausgabe().toStdString();
        return false;
    }
    const bool fertig = warteAufRuhe(
        lauf, [&] { return alleFertig(lauf, dateien); }, unterSanitizern ? 900s : 300s);
    if (!fertig)
        ADD_FAILURE() << "nicht fertig\n" << lauf.ausgabe().right(6000).toStdString();
    return fertig;
}

// The list opened from the tray icon, saved to the pictures folder as `name`.png.
inline void listeAlsBild(const Testschreibtisch& s, Zorviklauf& lauf, const QString& name) {
    using namespace std::chrono_literals;
    const auto symbol = leistensymbol(s, lauf);
    if (!symbol)
        return;
    klick(s, symbol->center());
    if (!lauf.warteBis([&] { return panelOffen(s, lauf.pid()); }, 30s))
        return;
    // The list's previews made: the picture shows them, and a quit right after finds no work to leave.
    EXPECT_TRUE(warteAufRuhe(
        lauf, [] { return true; }, unterSanitizern ? 600s : 300s))
        << lauf.ausgabe().right(4000).toStdString();
    EXPECT_TRUE(s.bildschirm().save(bilderOrdner() + QStringLiteral("/") + name + QStringLiteral(".png")));
}

} // namespace zorvik::test
