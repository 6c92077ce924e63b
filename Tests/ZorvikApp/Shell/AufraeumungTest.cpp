/*
 * Exercises two registries. The first keeps clean-up steps that failed and runs them again until
 * they report success, and it also holds named restores that are run against a deadline. The
 * second notes which windows count as shown when no real screen is used. Steps and restores report
 * through their bool result, so the tests script that result and count the runs.
 */
#include "Frist.hpp"
#include "QtDruck.hpp"
#include "Shell/Aufraeumung.hpp"
#include "Shell/Bildschirmbuehne.hpp"

#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace zorvik {
namespace {

TEST(Aufraeumung, BehaeltNurWasWiederScheitert) {
    Aufraeumung registratur;
    registratur.versuche();
    EXPECT_TRUE(registratur.ausstehend().isEmpty());

    std::map<QString, int> aufrufe;
    bool tonGeht = false;
    // The comma operator counts the run first and then yields the step's result, here true.
    registratur.merke("Kürzel", [&] { return ++aufrufe["Kürzel"], true; });
    registratur.merke("Ton", [&] { return ++aufrufe["Ton"], tonGeht; });
    registratur.merke("Monitor", [&] { return ++aufrufe["Monitor"], true; });
    // A second entry under the same name stands beside the first, with a counter of its own to
    // tell them apart.
    registratur.merke("Ton", [&] { return ++aufrufe["Ton2"], false; });
    EXPECT_EQ(registratur.ausstehend(), QStringList({"Kürzel", "Ton", "Monitor", "Ton"}));

    registratur.versuche();
    EXPECT_EQ(registratur.ausstehend(), QStringList({"Ton", "Ton"}));
    EXPECT_EQ(aufrufe, (std::map<QString, int>{{"Kürzel", 1}, {"Ton", 1}, {"Monitor", 1}, {"Ton2", 1}}));

    // The first "Ton" step captured this flag by reference, so the next retry succeeds and drops
    // it, while its namesake fails again and stays.
    tonGeht = true;
    registratur.versuche();
    EXPECT_EQ(registratur.ausstehend(), QStringList({"Ton"}));
    EXPECT_EQ(aufrufe["Ton"], 2);
    EXPECT_EQ(aufrufe["Ton2"], 2);
    EXPECT_EQ(&Aufraeumung::geteilt(), &Aufraeumung::geteilt());
}

TEST(Aufraeumung, MerkenAusVielenFaeden) {
    Aufraeumung registratur;
    std::vector<std::thread> faeden;
    for (int i = 0; i < 8; ++i)
        faeden.emplace_back([&] {
            for (int j = 0; j < 200; ++j)
                registratur.merke("x", [] { return false; });
        });
    for (auto& f : faeden)
        f.join();
    // 8 threads times 200 entries; an insertion lost to a race would lower the count.
    EXPECT_EQ(registratur.ausstehend().size(), 1600);
}

// At a forced end every restore kept runs once, the latest of each name; one that hangs holds up neither
// the others nor the caller past its bound, and makes the whole a failure.
TEST(Aufraeumung, GibtZurueckWasZuletztHinterlegtIst) {
    using Uhr = std::chrono::steady_clock;
    Aufraeumung registratur;
    EXPECT_TRUE(registratur.gibZurueck(Uhr::now() + std::chrono::seconds(30)));

    std::mutex sperre;
    std::map<std::string, int> gelaufen;
    const auto rueckgabe = [&](std::string name, bool ok) {
        // The name and result are copied because the parameters are gone once the outer lambda
        // returns.
        return [&, name, ok](Uhr::time_point) {
            std::lock_guard lock(sperre);
            ++gelaufen[name];
            return ok;
        };
    };
    registratur.hinterlege("Farbtabellen", rueckgabe("alt", true));
    registratur.hinterlege("Farbtabellen", rueckgabe("Farbtabellen", true));
    registratur.hinterlege("Tonregeln", rueckgabe("Tonregeln", true));
    registratur.hinterlege("weg", rueckgabe("weg", true));
    // An empty function withdraws the restore kept under that name, so "weg" is missing from the
    // counts below.
    registratur.hinterlege("weg", {});
    EXPECT_TRUE(registratur.gibZurueck(Uhr::now() + std::chrono::seconds(30)));
    EXPECT_EQ(gelaufen, (std::map<std::string, int>{{"Farbtabellen", 1}, {"Tonregeln", 1}}));

    // Held until the test lets it go, long after the bound.
    auto los = std::make_shared<std::atomic<bool>>(false);
    // The restore holds its own share of the flag, since it may still be looping after the caller
    // has given up on it.
    registratur.hinterlege("haengt", [los](Uhr::time_point) {
        while (!*los)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    registratur.hinterlege("Tonregeln", rueckgabe("Tonregeln", false));
    EXPECT_FALSE(registratur.gibZurueck(Uhr::now() + std::chrono::milliseconds(200)));
    *los = true;
    // "Farbtabellen" was not registered again yet reaches 2, so a run leaves the restores in
    // place.
    const auto erwartet = std::map<std::string, int>{{"Farbtabellen", 2}, {"Tonregeln", 2}};
    const auto bis = Uhr::now() + test::grosszuegig(std::chrono::seconds(30));
    // The lock is released at the end of each pass, before the sleep, so a restore still running
    // can record itself.
    for (bool fertig = false; !fertig; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        std::lock_guard lock(sperre);
        fertig = gelaufen == erwartet || Uhr::now() > bis;
        if (fertig) {
            EXPECT_EQ(gelaufen, erwartet);
        }
    }
}

TEST(Bildschirmbuehne, OhneAnwendungNurVermerkt) {
    ASSERT_FALSE(Bildschirmbuehne::echt());
    QWidget fenster;
    QWidget anderes;
    Bildschirmbuehne::zeige(&fenster);
    EXPECT_TRUE(Bildschirmbuehne::sichtbar(&fenster));
    EXPECT_FALSE(Bildschirmbuehne::sichtbar(&anderes));
    EXPECT_FALSE(fenster.isVisible()); // never put on screen
    Bildschirmbuehne::zeige(&fenster);
    // One hide undoes two shows: visibility is a state, not a count.
    Bildschirmbuehne::verberge(&fenster);
    EXPECT_FALSE(Bildschirmbuehne::sichtbar(&fenster));

    auto* kurz = new QWidget;
    Bildschirmbuehne::zeige(kurz);
    delete kurz;
    // Whatever now lives at that address was never shown.
    auto* nachfolger = new QWidget;
    EXPECT_FALSE(Bildschirmbuehne::sichtbar(nachfolger));
    delete nachfolger;
}

} // namespace
} // namespace zorvik
