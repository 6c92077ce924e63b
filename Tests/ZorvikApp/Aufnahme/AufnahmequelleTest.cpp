// Where the recorder's devices' packets lie on the monotonic clock, whatever the wall clock did meanwhile.

#include "Aufnahme/Aufnahmequelle.hpp"
#include "Sitzung/Aufnahmeuhr.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

TEST(Aufnahmequelle, PaketeLiegenAufDerMonotonenUhr) {
    // The wall clock reads 1 000 s, the monotonic one 50 s; every packet is stamped on the wall clock.
    constexpr std::int64_t wand = 1'000'000'000;
    constexpr std::int64_t mono = 50'000'000;
    struct Fall {
        const char* name;
        std::optional<std::int64_t> stempel;
        std::int64_t erwartet;
    };
    const Fall faelle[] = {
        {"a picture just taken", wand - 3'000, mono - 3'000},
        {"sound held 1.8 s by the server", wand - 1'800'000, mono - 1'800'000},
        {"a stamp a little ahead (the sound server's smoothing)", wand + 20'000, mono + 20'000},
        {"no stamp", std::nullopt, mono},
        // The wall clock was set while the packet waited: its stamp says nothing about its age.
        {"clock set 60 s forward", wand - 60'000'000 - 3'000, mono},
        {"clock set 30 s back", wand + 30'000'000 - 3'000, mono},
        {"clock set 1 s back", wand + 1'000'000, mono},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(Aufnahmequelle::monoton(f.stempel, wand, mono), f.erwartet) << f.name;
}

TEST(Aufnahmequelle, DieUhrIstDieDerInsel) {
    // The recorder stamps on libav's relative clock; the island reads the same clock through the standard
    // library's steady one.
    const auto vorher = Aufnahmeuhr::Uhr::now();
    const std::int64_t jetzt = Aufnahmequelle::jetzt();
    const auto nachher = Aufnahmeuhr::Uhr::now();
    const auto uhr = Aufnahmeuhr::abMikrosekunden(jetzt);
    ASSERT_TRUE(uhr.beginn());
    EXPECT_GE(*uhr.beginn() + std::chrono::microseconds(1), vorher);
    EXPECT_LE(*uhr.beginn(), nachher);
}

} // namespace
} // namespace zorvik
