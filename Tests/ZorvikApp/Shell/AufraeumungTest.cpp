#include "QtDruck.hpp"
#include "Shell/Aufraeumung.hpp"
#include "Shell/Bildschirmbuehne.hpp"

#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

namespace zorvik {
namespace {

TEST(Aufraeumung, BehaeltNurWasWiederScheitert) {
    Aufraeumung registratur;
    registratur.versuche();
    EXPECT_TRUE(registratur.ausstehend().isEmpty());

    std::map<QString, int> aufrufe;
    bool tonGeht = false;
    registratur.merke("Kürzel", [&] { return ++aufrufe["Kürzel"], true; });
    registratur.merke("Ton", [&] { return ++aufrufe["Ton"], tonGeht; });
    registratur.merke("Monitor", [&] { return ++aufrufe["Monitor"], true; });
    registratur.merke("Ton", [&] { return ++aufrufe["Ton2"], false; });
    EXPECT_EQ(registratur.ausstehend(), QStringList({"Kürzel", "Ton", "Monitor", "Ton"}));

    registratur.versuche();
    EXPECT_EQ(registratur.ausstehend(), QStringList({"Ton", "Ton"}));
    EXPECT_EQ(aufrufe, (std::map<QString, int>{{"Kürzel", 1}, {"Ton", 1}, {"Monitor", 1}, {"Ton2", 1}}));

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
    EXPECT_EQ(registratur.ausstehend().size(), 1600);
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
