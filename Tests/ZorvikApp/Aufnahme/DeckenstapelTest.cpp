// Where the desktop cover's keeper moves a cover in a window stack (bottom to top).

#include "Aufnahme/X11Bildschirm.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zorvik {
namespace {

using X11Bildschirm::naechsteUmstapelung;
using X11Bildschirm::Stapelfenster;
using X11Bildschirm::Umstapelung;

// 1 and 2 are covers, 10… the desktop's own windows, everything else a window, a dock or a panel.
Stapelfenster f(std::uint32_t nummer) {
    return {nummer, nummer < 10, nummer < 20};
}

std::vector<Stapelfenster> stapel(std::initializer_list<std::uint32_t> vonUnten) {
    std::vector<Stapelfenster> liste;
    for (const auto n : vonUnten)
        liste.push_back(f(n));
    return liste;
}

TEST(Deckenstapel, DieDeckeLiegtUnterAllenFensternUndUeberDemSchreibtisch) {
    struct Fall {
        const char* was;
        std::vector<Stapelfenster> stapel;
        std::optional<Umstapelung> zug;
    };
    const std::vector<Fall> faelle{
        {"nur die Decke", stapel({1}), std::nullopt},
        {"ganz unten", stapel({1, 30, 31}), std::nullopt},
        {"über dem Schreibtisch", stapel({10, 1, 30}), std::nullopt},
        {"über allem, der Insel und der Leiste", stapel({30, 31, 32, 1}), Umstapelung{1, 30, false}},
        {"zwischen Fenstern", stapel({10, 30, 1, 31}), Umstapelung{1, 30, false}},
        {"unter dem Schreibtisch", stapel({1, 10, 30}), Umstapelung{1, 10, true}},
        {"unter zwei Schreibtischen", stapel({1, 10, 11, 30}), Umstapelung{1, 11, true}},
        {"zwei Decken unter dem Schreibtisch", stapel({1, 2, 10, 30}), Umstapelung{1, 10, true}},
        {"zwei Decken, die zweite zu hoch", stapel({10, 1, 30, 2}), Umstapelung{2, 30, false}},
        {"zwei Decken am Platz", stapel({10, 2, 1, 30}), std::nullopt},
        // A desktop window some window manager put above a window does not draw the cover over that
        // window.
        {"Schreibtisch über einem Fenster", stapel({1, 30, 10}), std::nullopt},
        {"zu hoch und Schreibtisch über einem Fenster", stapel({30, 10, 1}), Umstapelung{1, 30, false}},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(naechsteUmstapelung(fall.stapel), fall.zug) << fall.was;
}

// The moves lead to the place from any order: applied one after the other as a window manager would,
// they end where no move is left, with every cover between the desktop and the windows.
TEST(Deckenstapel, DieZuegeFuehrenAnDenPlatz) {
    std::vector<std::uint32_t> fenster{1, 2, 10, 11, 30, 31};
    std::sort(fenster.begin(), fenster.end());
    int reihen = 0;
    do {
        std::vector<Stapelfenster> s;
        for (const auto n : fenster)
            s.push_back(f(n));
        int zuege = 0;
        while (const auto zug = naechsteUmstapelung(s)) {
            ASSERT_LT(++zuege, 10);
            auto decke =
                std::find_if(s.begin(), s.end(), [&](const auto& x) { return x.nummer == zug->decke; });
            const Stapelfenster d = *decke;
            s.erase(decke);
            auto nachbar =
                std::find_if(s.begin(), s.end(), [&](const auto& x) { return x.nummer == zug->nachbar; });
            s.insert(zug->darueber ? nachbar + 1 : nachbar, d);
        }
        // Above every cover only windows, or desktop windows above a window.
        std::size_t ersterNormaler = s.size();
        for (std::size_t i = 0; i < s.size(); ++i)
            if (!s[i].schreibtisch) {
                ersterNormaler = i;
                break;
            }
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i].decke) {
                EXPECT_LT(i, ersterNormaler);
            }
            if (s[i].schreibtisch && !s[i].decke && i < ersterNormaler) {
                for (std::size_t j = 0; j < i; ++j) {
                    EXPECT_FALSE(s[j].decke);
                }
            }
        }
        ++reihen;
    } while (std::next_permutation(fenster.begin(), fenster.end()));
    EXPECT_EQ(reihen, 720);
}

} // namespace
} // namespace zorvik
