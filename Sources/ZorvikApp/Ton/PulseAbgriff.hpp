#pragma once

// The per-app rule on the sound server.

#include "Ton/Pulse.hpp"
#include "Ton/Regelbuch.hpp"
#include "Ton/Tonarten.hpp"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace zorvik {

// The rule that stands in for an app's own sound path: its streams play at their own volume times the
// gain, on the chosen device or, without one, where they play anyway. Throws `Tonfehler` when the
// streams or the device are not there; what it sends is undone by `beende`.
class PulseAbgriff : public Abgriff {
public:
    PulseAbgriff(std::shared_ptr<Pulse> pulse, std::shared_ptr<Regelbuch> buch,
                 const std::vector<std::uint32_t>& stroeme, const QString& geraetUID,
                 std::shared_ptr<Verstaerkung> verstaerkung);
    // A rule dropped without being ended is still undone, now or by the cleanup registry.
    ~PulseAbgriff() override;
    bool beende() override;
    // Its streams live on the connection it was made on; after a new one it rules nothing.
    bool gilt() const override;
    // Takes in streams that came and lets go of those that went, leaving the others untouched.
    bool passe(const std::vector<std::uint32_t>& stroeme) override;

    struct Teile;

    // A stream's raw channel volumes times a gain of 0…1 (at least one channel).
    static std::vector<std::uint32_t> mal(const std::vector<std::uint32_t>& kanaele, float faktor);

private:
    std::shared_ptr<Teile> teile_;
};

} // namespace zorvik
