/*
 * Curves travel as floats from 0 to 1 per channel, while the server holds 16-bit entries. The
 * constructor fixes the CRTC and its ramp length once, and the later reads and writes use them. A
 * test builds a curve with gerade, writes it with setze, reads it back with lies and compares with
 * gleich. An expected curve computed in floats goes through quantisiert first, so both sides carry
 * the same rounding.
 */
#pragma once

// The gamma ramps of an X server's first active CRTC, read and written over a connection of the test's
// own, so a test can set a known curve before the program runs and read what the program left.

#include "Monitor/DDC.hpp"

#include <QString>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace zorvik::test {

class Rampen {
public:
    explicit Rampen(const QString& display) {
        xcb_ = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(xcb_))
            throw std::runtime_error("kein X-Server");
        const xcb_window_t wurzel = xcb_setup_roots_iterator(xcb_get_setup(xcb_)).data->root;
        auto* mittel = xcb_randr_get_screen_resources_current_reply(
            xcb_, xcb_randr_get_screen_resources_current(xcb_, wurzel), nullptr);
        if (!mittel || xcb_randr_get_screen_resources_current_crtcs_length(mittel) < 1)
            throw std::runtime_error("keine CRTC");
        crtc_ = xcb_randr_get_screen_resources_current_crtcs(mittel)[0];
        std::free(mittel);
        auto* groesse =
            xcb_randr_get_crtc_gamma_size_reply(xcb_, xcb_randr_get_crtc_gamma_size(xcb_, crtc_), nullptr);
        // Without a reply the size is 0, and gerade then returns empty channels.
        groesse_ = groesse ? groesse->size : 0;
        std::free(groesse);
    }
    ~Rampen() { xcb_disconnect(xcb_); }
    // The destructor closes the connection, so a copy would close it a second time.
    Rampen(const Rampen&) = delete;
    Rampen& operator=(const Rampen&) = delete;

    int groesse() const { return groesse_; }

    // A plain curve from 0 to `oben` (0…1).
    Farbtabellen::Tabelle gerade(float oben = 1.0f) const {
        Farbtabellen::Tabelle t;
        for (int i = 0; i < groesse_; ++i) {
            // Dividing by the last index makes the final entry exactly `oben`: with 256 entries,
            // index 51 gives 0.2 and index 255 gives 1.
            const float w = oben * float(i) / float(groesse_ - 1);
            t.rot.push_back(w);
            // The channels differ, so a mix-up of colours shows in a comparison.
            t.gruen.push_back(w * 0.9f);
            t.blau.push_back(w * 0.8f);
        }
        return quantisiert(t);
    }

    // What the server stores of a curve: 16-bit steps.
    static Farbtabellen::Tabelle quantisiert(const Farbtabellen::Tabelle& t) {
        // For example, 0.5 becomes 32767.5, rounds to 32768 and returns as about 0.500008.
        const auto q = [](const std::vector<float>& k) {
            std::vector<float> r;
            for (float w : k)
                r.push_back(float(std::lround(std::clamp(w, 0.0f, 1.0f) * 65535.0f)) / 65535.0f);
            return r;
        };
        return {q(t.rot), q(t.gruen), q(t.blau)};
    }

    void setze(const Farbtabellen::Tabelle& t) {
        const auto r = roh(t.rot), g = roh(t.gruen), b = roh(t.blau);
        // The length comes from red alone, so green and blue must be at least as long.
        xcb_randr_set_crtc_gamma(xcb_, crtc_, std::uint16_t(r.size()), r.data(), g.data(), b.data());
        xcb_flush(xcb_);
        // Waiting for this reply means the server has handled the gamma request before it, so
        // another client reading next sees the new ramps.
        std::free(xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr));
    }

    Farbtabellen::Tabelle lies() const {
        auto* rampe = xcb_randr_get_crtc_gamma_reply(xcb_, xcb_randr_get_crtc_gamma(xcb_, crtc_), nullptr);
        Farbtabellen::Tabelle t;
        if (!rampe)
            return t;
        const auto kurve = [&](const std::uint16_t* w) {
            std::vector<float> k;
            for (int i = 0; i < rampe->size; ++i)
                k.push_back(float(w[i]) / 65535.0f);
            return k;
        };
        t = {kurve(xcb_randr_get_crtc_gamma_red(rampe)), kurve(xcb_randr_get_crtc_gamma_green(rampe)),
             kurve(xcb_randr_get_crtc_gamma_blue(rampe))};
        // The channel pointers lie inside the reply, so it is freed only after the curves are
        // copied.
        std::free(rampe);
        return t;
    }

    // Equal within one 16-bit step.
    static bool gleich(const Farbtabellen::Tabelle& a, const Farbtabellen::Tabelle& b) {
        // Channels of different length are unequal. The limit of 1.5 steps lets a difference of
        // one step pass despite float error, while two steps fail.
        const auto g = [](const std::vector<float>& x, const std::vector<float>& y) {
            if (x.size() != y.size())
                return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (std::abs(x[i] - y[i]) > 1.5f / 65535.0f)
                    return false;
            return true;
        };
        return g(a.rot, b.rot) && g(a.gruen, b.gruen) && g(a.blau, b.blau);
    }

private:
    // Rounds exactly as quantisiert does, so a written curve reads back as its quantised form.
    static std::vector<std::uint16_t> roh(const std::vector<float>& k) {
        std::vector<std::uint16_t> r;
        for (float w : k)
            r.push_back(std::uint16_t(std::lround(std::clamp(w, 0.0f, 1.0f) * 65535.0f)));
        return r;
    }

    xcb_connection_t* xcb_ = nullptr;
    xcb_randr_crtc_t crtc_ = 0;
    int groesse_ = 0;
};

// The dimming factor of a level.
inline float faktor(int stufe) {
    // Linear from 0.15 at level 0 to 1 at level 100; level 94 gives 0.949.
    return static_cast<float>(double(stufe) * 0.85 / 100.0 + 0.15);
}

} // namespace zorvik::test
