#include "Menueleiste/Klickhorcher.hpp"

#include "Shell/XHorcher.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

namespace zorvik {

struct Klickhorcher::Verbindung : XHorcher {
    Atom uhr = None;
    Window uhrFenster = None;
    QSocketNotifier* melder = nullptr;
    // The listener of the open panel; none while the panel is closed.
    QPointer<Klickhorcher> hoerer;

    ~Verbindung() {
        if (anzeige && uhrFenster != None)
            XDestroyWindow(anzeige, uhrFenster);
    }

    // Raw button events and the drag selection's new owners on the root window, or none of them.
    void waehleAus(bool an) {
        const Window wurzel = DefaultRootWindow(anzeige);
        unsigned char maske[XIMaskLen(XI_LASTEVENT)] = {};
        if (an) {
            XISetMask(maske, XI_RawButtonPress);
            XISetMask(maske, XI_RawButtonRelease);
        }
        XIEventMask auswahl{XIAllMasterDevices, int(sizeof maske), maske};
        XISelectEvents(anzeige, wurzel, &auswahl, 1);
        XFixesSelectSelectionInput(anzeige, wurzel, zieh, an ? XFixesSetSelectionOwnerNotifyMask : 0);
        XSync(anzeige, False);
    }

    // Opened on the first call, then the same for the app's life; none without an X server or its
    // extensions.
    static Verbindung* geteilt() {
        static Verbindung* einzig = []() -> Verbindung* {
            auto v = std::make_unique<Verbindung>();
            if (!v->oeffne({XI_RawButtonPress, XI_RawButtonRelease}))
                return nullptr;
            // A window of our own whose property changes tell the server's time.
            v->uhr = XInternAtom(v->anzeige, "_ZORVIK_UHR", False);
            XSetWindowAttributes attribute{};
            attribute.event_mask = PropertyChangeMask;
            v->uhrFenster = XCreateWindow(v->anzeige, DefaultRootWindow(v->anzeige), -10, -10, 1, 1, 0, 0,
                                          InputOnly, CopyFromParent, CWEventMask, &attribute);
            v->waehleAus(false);
            Verbindung* zeiger = v.release();
            zeiger->melder =
                new QSocketNotifier(ConnectionNumber(zeiger->anzeige), QSocketNotifier::Read, qApp);
            QObject::connect(zeiger->melder, &QSocketNotifier::activated, qApp, [zeiger] {
                if (zeiger->hoerer)
                    zeiger->hoerer->lies();
                else
                    zeiger->lies({});
            });
            return zeiger;
        }();
        return einzig;
    }
};

std::unique_ptr<Klickhorcher> Klickhorcher::starte(std::function<void(const Klick&)> melde) {
    Verbindung* v = Verbindung::geteilt();
    if (!v)
        return nullptr;
    // What came in while the panel was closed is not for this opening.
    v->lies({});
    if (v->hoerer)
        v->hoerer->verstumme();
    auto horcher = std::unique_ptr<Klickhorcher>(new Klickhorcher(*v, std::move(melde)));
    v->hoerer = horcher.get();
    v->waehleAus(true);
    return horcher;
}

Klickhorcher::Klickhorcher(Verbindung& verbindung, std::function<void(const Klick&)> melde)
    : verbindung_(verbindung), melde_(std::move(melde)) {}

Klickhorcher::~Klickhorcher() {
    verstumme();
}

void Klickhorcher::verstumme() {
    melde_ = nullptr;
    if (verbindung_.hoerer == this) {
        verbindung_.hoerer = nullptr;
        verbindung_.waehleAus(false);
    }
}

double Klickhorcher::jetzt() {
    Display* d = verbindung_.anzeige;
    XChangeProperty(d, verbindung_.uhrFenster, verbindung_.uhr, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XEvent ereignis;
    XIfEvent(
        d, &ereignis,
        [](Display*, XEvent* e, XPointer fenster) -> Bool {
            return e->type == PropertyNotify && e->xproperty.window == *reinterpret_cast<Window*>(fenster);
        },
        reinterpret_cast<XPointer>(&verbindung_.uhrFenster));
    // Events read meanwhile wait in Xlib's queue, where the socket notifier cannot see them.
    QTimer::singleShot(0, this, &Klickhorcher::lies);
    return ereignis.xproperty.time / 1000.0;
}

void Klickhorcher::lies() {
    XHorcher::Hoerer hoerer;
    hoerer.neuerBesitzer = [this](unsigned long, unsigned long) { ++zaehler_; };
    hoerer.knopf = [this](int art, int taste, unsigned long zeit) {
        Klick klick;
        if (art == XI_RawButtonPress && taste == 1)
            klick.art = Klick::Art::linksDruck;
        else if (art == XI_RawButtonRelease && taste == 1)
            klick.art = Klick::Art::linksLos;
        else if (art == XI_RawButtonPress && taste == 3)
            klick.art = Klick::Art::rechtsDruck;
        else
            return;
        klick.zeit = zeit / 1000.0;
        klick.zaehler = zaehler_;
        // X keeps no list of what the last drag offered once it ended: any drag counts as one of files.
        klick.dateien = klick.art == Klick::Art::linksLos && zaehler_ > 0;
        if (melde_)
            melde_(klick);
    };
    verbindung_.lies(hoerer);
}

} // namespace zorvik
