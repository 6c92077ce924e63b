// The X11 grab of the brightness keys: XF86MonBrightnessUp and XF86MonBrightnessDown on the root window,
// with every combination of CapsLock and NumLock, on a connection of our own whose events are read on
// the main thread.

#include "Monitor/Helligkeitstasten.hpp"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace zorvik {

namespace {

constexpr xcb_keysym_t hellerSym = 0x1008FF02;  // XF86MonBrightnessUp
constexpr xcb_keysym_t dunklerSym = 0x1008FF03; // XF86MonBrightnessDown
constexpr xcb_keysym_t numLockSym = 0xFF7F;
constexpr std::uint16_t andereMasken = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

std::vector<xcb_keycode_t> tastenFuer(xcb_key_symbols_t* symbole, xcb_keysym_t sym) {
    std::vector<xcb_keycode_t> ergebnis;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbole, sym);
    for (int i = 0; codes && codes[i] != XCB_NO_SYMBOL; ++i)
        ergebnis.push_back(codes[i]);
    std::free(codes);
    return ergebnis;
}

class X11Griff final : public Helligkeitstasten::Griff {
public:
    X11Griff(Helligkeitstasten::Rueckruf rueckruf, bool nurMitControl)
        : rueckruf_(std::move(rueckruf)), nurMitControl_(nurMitControl) {}

    ~X11Griff() override {
        delete melder_;
        if (symbole_)
            xcb_key_symbols_free(symbole_);
        // Ending the connection releases its grabs.
        if (xcb_)
            xcb_disconnect(xcb_);
    }

    // Throws `Hindernis` when there is no X server or no brightness key; false when another
    // program holds the keys.
    bool oeffne() {
        const auto verbindung = Randr::verbinde();
        if (!verbindung)
            throw Hindernis{Helligkeitstasten::ohneXServer};
        xcb_ = verbindung->xcb;
        wurzel_ = verbindung->wurzel;
        symbole_ = xcb_key_symbols_alloc(xcb_);
        if (!symbole_)
            return false;
        heller_ = tastenFuer(symbole_, hellerSym);
        dunkler_ = tastenFuer(symbole_, dunklerSym);
        if (heller_.empty() && dunkler_.empty())
            throw Hindernis{Helligkeitstasten::ohneTasten};
        if (!greife())
            return false;
        melder_ = new QSocketNotifier(xcb_get_file_descriptor(xcb_), QSocketNotifier::Read);
        QObject::connect(melder_, &QSocketNotifier::activated, melder_, [this] { lies(); });
        // The grab's round trips may already have read events off the socket into xcb's queue, where the
        // notifier never sees them.
        QMetaObject::invokeMethod(
            melder_, [this] { lies(); }, Qt::QueuedConnection);
        return true;
    }

    bool laeuft() const override { return xcb_ && !xcb_connection_has_error(xcb_); }

private:
    std::uint16_t numLock() {
        const auto codes = tastenFuer(symbole_, numLockSym);
        auto* antwort = xcb_get_modifier_mapping_reply(xcb_, xcb_get_modifier_mapping(xcb_), nullptr);
        std::uint16_t maske = 0;
        if (antwort) {
            const xcb_keycode_t* tabelle = xcb_get_modifier_mapping_keycodes(antwort);
            const int jeModifikator = antwort->keycodes_per_modifier;
            for (int mod = 0; mod < 8; ++mod)
                for (int k = 0; k < jeModifikator; ++k)
                    for (xcb_keycode_t code : codes)
                        if (code != 0 && tabelle[mod * jeModifikator + k] == code)
                            maske |= std::uint16_t(1u << mod);
            std::free(antwort);
        }
        return maske;
    }

    // All grabs or none: a key another program holds fails the whole grab. The new combinations are
    // grabbed before the ones the new map no longer has are let go, so a key pressed meanwhile is never
    // left ungrabbed.
    bool greife() {
        heller_ = tastenFuer(symbole_, hellerSym);
        dunkler_ = tastenFuer(symbole_, dunklerSym);
        std::vector<xcb_keycode_t> alle = heller_;
        alle.insert(alle.end(), dunkler_.begin(), dunkler_.end());
        if (alle.empty()) {
            lasseAllesLos();
            return false;
        }
        const std::uint16_t num = numLock();
        std::vector<std::uint16_t> grund{XCB_MOD_MASK_CONTROL};
        if (!nurMitControl_)
            grund.push_back(0);
        std::set<std::uint16_t> masken;
        for (std::uint16_t g : grund)
            for (std::uint16_t sperre : {std::uint16_t(0), std::uint16_t(XCB_MOD_MASK_LOCK), num,
                                         std::uint16_t(XCB_MOD_MASK_LOCK | num)})
                masken.insert(g | sperre);
        std::set<std::pair<xcb_keycode_t, std::uint16_t>> gewollt;
        for (xcb_keycode_t code : alle)
            for (std::uint16_t maske : masken)
                gewollt.emplace(code, maske);
        std::vector<xcb_void_cookie_t> kekse;
        for (const auto& [code, maske] : gewollt)
            kekse.push_back(xcb_grab_key_checked(xcb_, 1, wurzel_, maske, code, XCB_GRAB_MODE_ASYNC,
                                                 XCB_GRAB_MODE_ASYNC));
        bool gut = true;
        for (xcb_void_cookie_t keks : kekse) {
            if (xcb_generic_error_t* fehler = xcb_request_check(xcb_, keks)) {
                gut = false;
                std::free(fehler);
            }
        }
        if (!gut) {
            lasseAllesLos();
            return false;
        }
        for (const auto& [code, maske] : gegriffen_)
            if (!gewollt.count({code, maske}))
                xcb_ungrab_key(xcb_, code, wurzel_, maske);
        gegriffen_ = std::move(gewollt);
        xcb_flush(xcb_);
        return true;
    }

    void lasseAllesLos() {
        xcb_ungrab_key(xcb_, XCB_GRAB_ANY, wurzel_, XCB_MOD_MASK_ANY);
        xcb_flush(xcb_);
        gegriffen_.clear();
    }

    // Reads until xcb's queue is empty: a new map's grab waits for replies, and events read off the
    // socket meanwhile wait in the queue, where the notifier never sees them.
    void lies() {
        while (liesVorhandene()) {
        }
    }

    bool liesVorhandene() {
        std::vector<xcb_generic_event_t*> ereignisse;
        while (xcb_generic_event_t* e = xcb_poll_for_event(xcb_))
            ereignisse.push_back(e);
        if (ereignisse.empty())
            return false;
        for (std::size_t i = 0; i < ereignisse.size(); ++i) {
            xcb_generic_event_t* e = ereignisse[i];
            const std::uint8_t art = e->response_type & 0x7F;
            if (art == XCB_MAPPING_NOTIFY) {
                xcb_refresh_keyboard_mapping(symbole_, reinterpret_cast<xcb_mapping_notify_event_t*>(e));
                greife();
                unten_.clear();
                rueckruf_(std::nullopt);
                continue;
            }
            if (art != XCB_KEY_PRESS && art != XCB_KEY_RELEASE)
                continue;
            auto* taste = reinterpret_cast<xcb_key_press_event_t*>(e);
            const bool heller = std::count(heller_.begin(), heller_.end(), taste->detail) > 0;
            if (!heller && std::count(dunkler_.begin(), dunkler_.end(), taste->detail) == 0)
                continue;
            Helligkeitstasten::Taste t;
            t.heller = heller;
            t.control = taste->state & XCB_MOD_MASK_CONTROL;
            t.andere = taste->state & andereMasken;
            if (art == XCB_KEY_RELEASE && i + 1 < ereignisse.size()) {
                // Without detectable auto-repeat a held key sends a release and a press with the same
                // time: that pair is one repeat.
                auto* naechste = reinterpret_cast<xcb_key_press_event_t*>(ereignisse[i + 1]);
                if ((naechste->response_type & 0x7F) == XCB_KEY_PRESS && naechste->detail == taste->detail &&
                    naechste->time == taste->time) {
                    t.gedrueckt = true;
                    t.wiederholt = true;
                    rueckruf_(t);
                    ++i;
                    continue;
                }
            }
            t.gedrueckt = art == XCB_KEY_PRESS;
            t.wiederholt = t.gedrueckt && unten_.count(taste->detail) > 0;
            if (t.gedrueckt)
                unten_.insert(taste->detail);
            else
                unten_.erase(taste->detail);
            rueckruf_(t);
        }
        for (xcb_generic_event_t* e : ereignisse)
            std::free(e);
        return true;
    }

    Helligkeitstasten::Rueckruf rueckruf_;
    bool nurMitControl_;
    xcb_connection_t* xcb_ = nullptr;
    xcb_window_t wurzel_ = 0;
    xcb_key_symbols_t* symbole_ = nullptr;
    QSocketNotifier* melder_ = nullptr;
    std::vector<xcb_keycode_t> heller_;
    std::vector<xcb_keycode_t> dunkler_;
    std::set<xcb_keycode_t> unten_;
    std::set<std::pair<xcb_keycode_t, std::uint16_t>> gegriffen_;
};

} // namespace

Helligkeitstasten::Tastenzugang Helligkeitstasten::Tastenzugang::system() {
    Tastenzugang z;
    z.vertraut = [] { return true; };
    z.oeffne = [](Rueckruf rueckruf, bool nurMitControl) -> std::unique_ptr<Griff> {
        if (!Randr::aufX11())
            throw Hindernis{Helligkeitstasten::ohneXServer};
        auto griff = std::make_unique<X11Griff>(std::move(rueckruf), nurMitControl);
        if (!griff->oeffne())
            return nullptr;
        return griff;
    };
    z.laeuft = [](const Griff& griff) { return griff.laeuft(); };
    z.schliesse = [](std::unique_ptr<Griff>) {};
    z.frage = [] {};
    z.einstellungen = [] {};
    return z;
}

} // namespace zorvik
