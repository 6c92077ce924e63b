#pragma once

// An Xlib connection of the app's own that hears raw button events anywhere on the screen and every new
// owner of the drag-and-drop selection: what the panel's click guard and the island's drag watcher listen
// to. Read on the main thread through the connection's socket.

#include <initializer_list>

// Xlib's display, declared here so that this header can come before Qt's (Xlib's macros clash with them).
struct _XDisplay;

namespace zorvik {

struct XHorcher {
    _XDisplay* anzeige = nullptr;
    int xiOpcode = 0;
    int fixesEreignis = 0;
    unsigned long zieh = 0; // the atom "XdndSelection"

    XHorcher() = default;
    XHorcher(const XHorcher&) = delete;
    XHorcher& operator=(const XHorcher&) = delete;
    ~XHorcher();

    // Opens the display and selects the raw events and the selection's owner changes on the root window;
    // false without a display, XInput 2.1 or XFixes. XInput 2.2 is asked for: before it, a release under
    // another client's grab never arrives.
    bool oeffne(std::initializer_list<int> rohereignisse);
};

} // namespace zorvik
