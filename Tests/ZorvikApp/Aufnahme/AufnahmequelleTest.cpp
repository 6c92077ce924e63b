// Where the recorder's devices' packets lie on the monotonic clock, whatever the wall clock did meanwhile.

#include "Aufnahme/Aufnahmequelle.hpp"
#include "Sitzung/Aufnahmeuhr.hpp"

#include <gtest/gtest.h>

#include <vector>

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

// A device's reads, each with the wall clock's lead over the monotonic one: a slewing time sync leaves its
// stamps placing; from a step on, forward or back, small or large, they place nothing for the rest of the
// recording.
TEST(Aufnahmequelle, EinSprungDerWanduhrMachtDieStempelUnverlaesslich) {
    constexpr std::int64_t wand = 1'000'000'000;
    struct Fall {
        const char* name;
        std::vector<std::int64_t> vorsprung; // the lead at each read, from 0
        std::vector<bool> ruhig;
    };
    const Fall faelle[] = {
        {"steady", {0, 0, 0}, {true, true, true}},
        {"slewed 1 ms between reads", {0, 1'000, 2'000}, {true, true, true}},
        {"3 s forward in the first second",
         {0, 3'000'000, 3'000'000, 3'000'000},
         {true, false, false, false}},
        {"5 s forward", {0, 0, 5'000'000}, {true, true, false}},
        {"200 ms back", {0, -200'000, -200'000}, {true, false, false}},
        {"a step and back", {0, 3'000'000, 0}, {true, false, false}},
    };
    for (const Fall& f : faelle) {
        Aufnahmequelle::Sprungwache wache;
        std::vector<bool> ruhig;
        for (std::size_t i = 0; i < f.vorsprung.size(); ++i) {
            // Reads 20 ms apart on the monotonic clock.
            const std::int64_t mono = 50'000'000 + std::int64_t(i) * 20'000;
            ruhig.push_back(wache.ruhig(wand + mono + f.vorsprung[i], mono));
        }
        EXPECT_EQ(ruhig, f.ruhig) << f.name;
    }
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
