#pragma once

// One spring-driven value: `wert` is pulled towards a chase point `zug`, which itself follows the target
// `ziel` as a critically damped spring with a 0.12 s response. The chase point keeps a retargeted motion
// smooth: a new target mid-flight bends the path instead of kinking it. Plain value type, no clock of its
// own; callers step it (see Takt for the frame clock).

namespace zorvik {

struct Federwert {
    double wert = 0;
    double tempo = 0;
    double ziel = 0;
    double zug = 0;
    double zugTempo = 0;
    double antwort = 0.4;   // period of the undamped oscillation, seconds
    double daempfung = 0.9; // damping fraction, 1 = critically damped

    // A spring resting on `wert` (target and chase point there too).
    static Federwert ruhend(double wert, double antwort = 0.4, double daempfung = 0.9);

    // One semi-implicit Euler step of `h` seconds: chase first, then the pull with the new chase point.
    void schritt(double h);
    // `dt` in the eight equal sub-steps every frame is integrated in.
    void schritte(double dt);
    // Close enough to the target to stop the frame clock; NaN counts as moving.
    bool ruht() const;
    // Jumps onto the target and stops.
    void rastet();
    // A new target; from rest the chase point jumps there too, so the pull starts at once.
    void lenke(double neuesZiel, bool vonRuhe);

    static constexpr int teilschritte = 8;
    static constexpr double schwelle = 0.01;

    bool operator==(const Federwert&) const = default;
};

} // namespace zorvik
