/*
 * Speaks to the X server over Qt's own xcb connection to shape windows, set their window manager
 * states, and find, check or activate a window by its id. Each public operation starts from that
 * connection; on another platform it does nothing or returns an empty result. Regions come in as
 * widget coordinates and leave as device pixels, while ids and shapes read back are the server's
 * own. Changes are flushed at once without waiting for an answer, whereas queries block for a
 * round trip.
 */
#include "Island/X11Fenster.hpp"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zorvik::X11Fenster {

namespace {

// Null doubles as the sign that X11 is not in use. The connection belongs to Qt, so callers must
// not close it.
xcb_connection_t* verbindung() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The first lookup of a name waits for the server. A failed one yields XCB_ATOM_NONE and is not
// cached, so the next call asks again.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // Each name is interned once for the process's one connection.
    static std::map<std::string, xcb_atom_t> bekannt;
    if (const auto it = bekannt.find(name); it != bekannt.end())
        return it->second;
    auto antwort = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!antwort)
        return XCB_ATOM_NONE;
    const xcb_atom_t a = antwort->atom;
    std::free(antwort);
    bekannt.emplace(name, a);
    return a;
}

// Edges round outward so that a fractional scale never trims a partly covered pixel. At 1.25, x =
// 1 with width 2 spans 1.25 to 3.75 and becomes 1 to 4, width 3.
std::vector<xcb_rectangle_t> rechtecke(const QWidget* fenster, const QRegion& lokal) {
    const qreal dichte = fenster->devicePixelRatioF();
    std::vector<xcb_rectangle_t> liste;
    for (const QRect& r : lokal) {
        const int x0 = static_cast<int>(std::floor(r.x() * dichte));
        const int y0 = static_cast<int>(std::floor(r.y() * dichte));
        const int x1 = static_cast<int>(std::ceil((r.x() + r.width()) * dichte));
        const int y1 = static_cast<int>(std::ceil((r.y() + r.height()) * dichte));
        if (x1 > x0 && y1 > y0)
            liste.push_back({static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0),
                             static_cast<std::uint16_t>(x1 - x0), static_cast<std::uint16_t>(y1 - y0)});
    }
    return liste;
}

// Replaces the whole shape of that kind. An empty region sends zero rectangles, which leaves an
// empty shape rather than none: nothing takes clicks, or nothing shows. Without a window handle it
// returns early, since winId() would otherwise create the native window.
void setzeForm(QWidget* fenster, const QRegion& lokal, xcb_shape_kind_t art) {
    xcb_connection_t* c = verbindung();
    if (!c || !fenster || !fenster->windowHandle())
        return;
    const auto liste = rechtecke(fenster, lokal);
    // Outward rounding can make neighbours overlap, so no stricter ordering may be promised here.
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, art, XCB_CLIP_ORDERING_UNSORTED,
                         static_cast<xcb_window_t>(fenster->winId()), 0, 0,
                         static_cast<std::uint32_t>(liste.size()), liste.data());
    xcb_flush(c);
}

} // namespace

// A mask of XCB_NONE returns the window to its default rectangular outline, unlike an empty
// region, which would hide it. The input shape stays as it was.
void entferneSichtform(QWidget* fenster) {
    xcb_connection_t* c = verbindung();
    if (!c || !fenster || !fenster->windowHandle())
        return;
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, static_cast<xcb_window_t>(fenster->winId()), 0,
                   0, XCB_NONE);
    xcb_flush(c);
}

bool aktiv() {
    return verbindung() != nullptr;
}

void setzeEingabeform(QWidget* fenster, const QRegion& lokal) {
    setzeForm(fenster, lokal, XCB_SHAPE_SK_INPUT);
}

void setzeSichtform(QWidget* fenster, const QRegion& lokal) {
    setzeForm(fenster, lokal, XCB_SHAPE_SK_BOUNDING);
}

// Belongs before the window is first shown: window managers read these properties on mapping and
// afterwards expect client messages instead. Here winId() may create the native window.
void bereiteVor(QWidget* fenster, bool oben) {
    xcb_connection_t* c = verbindung();
    if (!c || !fenster)
        return;
    const auto kennung = static_cast<xcb_window_t>(fenster->winId());
    // Qt merges its own states into what it finds on an unmapped window.
    const xcb_atom_t zustaende[] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                    atom(c, "_NET_WM_STATE_SKIP_PAGER"), atom(c, "_NET_WM_STATE_STICKY"),
                                    atom(c, oben ? "_NET_WM_STATE_ABOVE" : "_NET_WM_STATE_BELOW")};
    // Replacing discards any states set earlier, so all four go out together.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, kennung, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        std::size(zustaende), zustaende);
    // In the window manager hints this value means every desktop.
    const std::uint32_t alle = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, kennung, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32,
                        1, &alle);
    xcb_flush(c);
}

unsigned long aktivesFenster() {
    xcb_connection_t* c = verbindung();
    if (!c)
        return 0;
    xcb_screen_t* schirm = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* antwort = xcb_get_property_reply(
        c, xcb_get_property(c, 0, schirm->root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    if (!antwort)
        return 0;
    unsigned long fenster = 0;
    // A missing property still gets a reply, only with no value, so the length decides whether
    // there is an id to read.
    if (xcb_get_property_value_length(antwort) >= 4)
        fenster = *static_cast<const xcb_window_t*>(xcb_get_property_value(antwort));
    std::free(antwort);
    return fenster;
}

// Viewable also requires every ancestor to be mapped. A window that no longer exists gives no
// reply and counts as not visible.
bool sichtbar(unsigned long fenster) {
    xcb_connection_t* c = verbindung();
    if (!c || !fenster)
        return false;
    auto* antwort = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(fenster)), nullptr);
    const bool ja = antwort && antwort->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(antwort);
    return ja;
}

void aktiviere(unsigned long fenster) {
    xcb_connection_t* c = verbindung();
    if (!c || !fenster)
        return;
    xcb_screen_t* schirm = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_client_message_event_t nachricht{};
    nachricht.response_type = XCB_CLIENT_MESSAGE;
    nachricht.format = 32;
    nachricht.window = static_cast<xcb_window_t>(fenster);
    nachricht.type = atom(c, "_NET_ACTIVE_WINDOW");
    nachricht.data.data32[0] = 2; // from a pager: the window manager does not second-guess it
    nachricht.data.data32[1] = XCB_CURRENT_TIME;
    // Goes to the root window with these masks because that is where the window manager listens
    // for such requests.
    xcb_send_event(c, 0, schirm->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&nachricht));
    xcb_flush(c);
}

// No value means the server could not be asked or gave no reply; an empty list means the window
// takes no input anywhere. The rectangles are in device pixels, so at scale 2 a width set as 10
// reads back as 20.
std::optional<QList<QRect>> eingabeform(unsigned long fenster) {
    xcb_connection_t* c = verbindung();
    if (!c)
        return std::nullopt;
    auto* antwort = xcb_shape_get_rectangles_reply(
        c, xcb_shape_get_rectangles(c, static_cast<xcb_window_t>(fenster), XCB_SHAPE_SK_INPUT), nullptr);
    if (!antwort)
        return std::nullopt;
    QList<QRect> liste;
    // Points into the reply, so the rectangles are copied before it is freed.
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(antwort);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(antwort); ++i)
        liste.append(QRect(r[i].x, r[i].y, r[i].width, r[i].height));
    std::free(antwort);
    return liste;
}

} // namespace zorvik::X11Fenster
