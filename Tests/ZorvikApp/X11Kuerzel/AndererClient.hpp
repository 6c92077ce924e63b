#pragma once

// Another program on an X display, holding keys of its own: a second X connection, a second client.

#include <QString>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <cstdlib>

namespace zorvik::test {

class AndererClient {
public:
    // The display of the environment when none is named.
    explicit AndererClient(const QString& display = {})
        : verbindung_(xcb_connect(display.isEmpty() ? nullptr : display.toLatin1().constData(), nullptr)) {
        wurzel_ = xcb_setup_roots_iterator(xcb_get_setup(verbindung_)).data->root;
    }
    ~AndererClient() { xcb_disconnect(verbindung_); }
    AndererClient(const AndererClient&) = delete;
    AndererClient& operator=(const AndererClient&) = delete;

    // True when the key was free for this client; the grab is kept.
    bool greife(std::uint32_t keysym, std::uint16_t modifikatoren) {
        xcb_key_symbols_t* symbole = xcb_key_symbols_alloc(verbindung_);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbole, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbole);
        xcb_generic_error_t* fehler =
            xcb_request_check(verbindung_, xcb_grab_key_checked(verbindung_, 1, wurzel_, modifikatoren, code,
                                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool frei = fehler == nullptr;
        std::free(fehler);
        return frei;
    }
    void lasseAllesLos() {
        std::free(xcb_request_check(
            verbindung_, xcb_ungrab_key_checked(verbindung_, XCB_GRAB_ANY, wurzel_, XCB_MOD_MASK_ANY)));
    }

private:
    xcb_connection_t* verbindung_;
    xcb_window_t wurzel_ = 0;
};

} // namespace zorvik::test
