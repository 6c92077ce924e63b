#pragma once

// The X server's view of the displays through RandR: the active outputs with their EDIDs and CRTC
// frames, and the CRTC gamma ramps that software dimming writes. One connection of our own, opened on
// first use and shared by all threads (xcb is thread-safe), so this works whatever Qt's platform is.
//
// An output counts as built in when its connector name starts with eDP, LVDS or DSI (the laptop panel
// connectors); every other active output is external. Xvfb's single output "screen" is therefore an
// external display.

#include "Monitor/DDC.hpp"
#include "Monitor/I2C.hpp"

#include <QPoint>
#include <QRect>

#include <xcb/xcb.h>

namespace zorvik::Randr {

// Whether the app runs on the X server; the offscreen platform touches no display.
bool aufX11();

// A new connection to the X server and its default screen's root window; none without a server.
struct Verbindung {
    xcb_connection_t* xcb = nullptr;
    xcb_window_t wurzel = 0;
};
std::optional<Verbindung> verbinde();

struct Ausgabe {
    std::uint32_t id = 0; // the RandR output
    std::uint32_t crtc = 0;
    QString name; // the connector name, e.g. "HDMI-1"
    QByteArray edid;
    QRect rahmen; // the CRTC's frame in root-window pixels
    bool eingebaut = false;
};

// Connected outputs driven by a CRTC, the primary one first, then in the server's order; none when
// there is no X server or it lacks RandR.
std::optional<std::vector<Ausgabe>> ausgaben();

// The monitor name of the EDID's name descriptor, or the connector name.
QString anzeigename(const QByteArray& edid, const QString& ausgabe);
// Vendor, model and serial number in decimal joined by "-"; 0 for each without an EDID.
QString kennung(const QByteArray& edid);

// The external displays as (id, name, key) triples in screen order.
struct Fund {
    std::uint32_t id;
    QString name;
    QString kennung;
};
std::vector<Fund> externe();
bool eingebautOnline();
std::optional<std::uint32_t> bildschirm(QPoint unter);
std::optional<std::map<std::uint32_t, I2C::Identitaet>> onlineIdentitaeten();
// The pointer in root-window pixels.
QPoint zeiger();

// The CRTC gamma ramps of the output's CRTC, as floats 0…1.
Farbtabellen farbtabellen();

} // namespace zorvik::Randr
