#pragma once

// An Xlib connection of the app's own that hears raw button events anywhere on the screen and every new
// owner of the drag-and-drop selection: what the panel's click guard and the island's drag watcher listen
// to. Read on the main thread through the connection's socket.

#include <functional>
#include <initializer_list>

// Xlib's display and event, declared here so that this header can come before Qt's (Xlib's macros clash
// with them).
struct _XDisplay;
union _XEvent;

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
    // Replaces the raw events selected on the root window; what the server queued before still arrives.
    void waehle(std::initializer_list<int> rohereignisse);

    // What a read finds; each may be left empty.
    struct Hoerer {
        // A new owner of the drag-and-drop selection, with the time it took it.
        std::function<void(unsigned long besitzer, unsigned long zeit)> neuerBesitzer;
        // A raw button event (`art` XI_RawButtonPress or XI_RawButtonRelease), time in milliseconds.
        std::function<void(int art, int taste, unsigned long zeit)> knopf;
        // A raw motion of the pointer (when XI_RawMotion was asked for), time in milliseconds.
        std::function<void(unsigned long zeit)> bewegung;
        // Any other event on the connection.
        std::function<void(_XEvent&)> sonst;
    };
    // Handles every event waiting on the connection, also those Xlib already holds in its queue.
    void lies(const Hoerer& hoerer);
};

} // namespace zorvik
