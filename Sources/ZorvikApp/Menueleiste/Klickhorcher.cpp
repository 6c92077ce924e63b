#include "Menueleiste/Klickhorcher.hpp"

#include "Shell/XHorcher.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace zorvik {

struct Klickhorcher::Verbindung : XHorcher {
    Atom uhr = None;
    Window uhrFenster = None;

    ~Verbindung() {
        if (anzeige && uhrFenster != None)
            XDestroyWindow(anzeige, uhrFenster);
    }
};

std::unique_ptr<Klickhorcher> Klickhorcher::starte(std::function<void(const Klick&)> melde) {
    auto v = std::make_unique<Verbindung>();
    if (!v->oeffne({XI_RawButtonPress, XI_RawButtonRelease}))
        return nullptr;
    const Window wurzel = DefaultRootWindow(v->anzeige);

    // A window of our own whose property changes tell the server's time.
    v->uhr = XInternAtom(v->anzeige, "_ZORVIK_UHR", False);
    XSetWindowAttributes attribute{};
    attribute.event_mask = PropertyChangeMask;
    v->uhrFenster = XCreateWindow(v->anzeige, wurzel, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                  CWEventMask, &attribute);
    XSync(v->anzeige, False);
    return std::unique_ptr<Klickhorcher>(new Klickhorcher(std::move(v), std::move(melde)));
}

Klickhorcher::Klickhorcher(std::unique_ptr<Verbindung> verbindung, std::function<void(const Klick&)> melde)
    : verbindung_(std::move(verbindung)), melde_(std::move(melde)) {
    melder_ = new QSocketNotifier(ConnectionNumber(verbindung_->anzeige), QSocketNotifier::Read, this);
    connect(melder_, &QSocketNotifier::activated, this, &Klickhorcher::lies);
    lies();
}

Klickhorcher::~Klickhorcher() = default;

void Klickhorcher::verstumme() {
    melde_ = nullptr;
    melder_->setEnabled(false);
}

double Klickhorcher::jetzt() {
    Display* d = verbindung_->anzeige;
    XChangeProperty(d, verbindung_->uhrFenster, verbindung_->uhr, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XEvent ereignis;
    XIfEvent(
        d, &ereignis,
        [](Display*, XEvent* e, XPointer fenster) -> Bool {
            return e->type == PropertyNotify && e->xproperty.window == *reinterpret_cast<Window*>(fenster);
        },
        reinterpret_cast<XPointer>(&verbindung_->uhrFenster));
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
    verbindung_->lies(hoerer);
}

} // namespace zorvik
