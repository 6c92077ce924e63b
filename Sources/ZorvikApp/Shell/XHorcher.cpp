/*
 * Sorts the X server's event stream into callbacks. `oeffne` connects, keeps the extension numbers
 * this server assigned and subscribes on the root window; `lies` compares each event with those
 * numbers to pick the listener. `waehle` and `lies` need an `oeffne` that returned true.
 */
#include "Shell/XHorcher.hpp"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

namespace zorvik {

XHorcher::~XHorcher() {
    // Also closes a connection that `oeffne` left open when an extension was missing.
    if (anzeige)
        XCloseDisplay(anzeige);
}

bool XHorcher::oeffne(std::initializer_list<int> rohereignisse) {
    anzeige = XOpenDisplay(nullptr);
    if (!anzeige)
        return false;
    int ereignis = 0;
    int fehler = 0;
    if (!XQueryExtension(anzeige, "XInputExtension", &xiOpcode, &ereignis, &fehler))
        return false;
    // Raw events reach every listener only from 2.1 on; 2.2 also delivers releases under another's grab.
    int haupt = 2;
    int neben = 2;
    // The call overwrites both numbers with the version the server supports: 2.0 is turned down,
    // 2.1 passes.
    if (XIQueryVersion(anzeige, &haupt, &neben) != Success || (haupt == 2 && neben < 1))
        return false;
    int fixesFehler = 0;
    if (!XFixesQueryExtension(anzeige, &fixesEreignis, &fixesFehler))
        return false;

    waehle(rohereignisse);
    zieh = XInternAtom(anzeige, "XdndSelection", False);
    XFixesSelectSelectionInput(anzeige, DefaultRootWindow(anzeige), zieh, XFixesSetSelectionOwnerNotifyMask);
    return true;
}

void XHorcher::waehle(std::initializer_list<int> rohereignisse) {
    // One bit per event type, all clear at first, so an empty list deselects every raw event.
    unsigned char maske[XIMaskLen(XI_LASTEVENT)] = {};
    for (const int art : rohereignisse)
        XISetMask(maske, art);
    XIEventMask auswahl{XIAllMasterDevices, int(sizeof maske), maske};
    XISelectEvents(anzeige, DefaultRootWindow(anzeige), &auswahl, 1);
    // Sends the buffered requests now; the selection would otherwise wait for the next call that
    // flushes.
    XFlush(anzeige);
}

void XHorcher::lies(const Hoerer& hoerer) {
    while (XPending(anzeige)) {
        XEvent ereignis;
        XNextEvent(anzeige, &ereignis);
        if (ereignis.type == fixesEreignis + XFixesSelectionNotify) {
            const auto* auswahl = reinterpret_cast<XFixesSelectionNotifyEvent*>(&ereignis);
            // An owner of None means the selection was given up, which is no new drag.
            if (auswahl->selection == zieh && auswahl->owner != None && hoerer.neuerBesitzer)
                hoerer.neuerBesitzer(auswahl->owner, auswahl->selection_timestamp);
            continue;
        }
        if (ereignis.type != GenericEvent || ereignis.xcookie.extension != xiOpcode) {
            if (hoerer.sonst)
                hoerer.sonst(ereignis);
            continue;
        }
        if (!XGetEventData(anzeige, &ereignis.xcookie))
            continue;
        const int art = ereignis.xcookie.evtype;
        const auto* roh = static_cast<const XIRawEvent*>(ereignis.xcookie.data);
        // Copied out because `roh` points into data that XFreeEventData releases before the
        // listeners run.
        const int taste = roh->detail;
        const unsigned long zeit = roh->time;
        XFreeEventData(anzeige, &ereignis.xcookie);
        if ((art == XI_RawButtonPress || art == XI_RawButtonRelease) && hoerer.knopf)
            hoerer.knopf(art, taste, zeit);
        else if (art == XI_RawMotion && hoerer.bewegung)
            hoerer.bewegung(zeit);
    }
}

} // namespace zorvik
