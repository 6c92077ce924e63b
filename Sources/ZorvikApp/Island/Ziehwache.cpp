#include "Island/Ziehwache.hpp"

#include "Shell/XHorcher.hpp"

#include <QLoggingCategory>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>
#include <QUrl>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(islandProtokoll)

namespace zorvik {

struct Ziehwache::Verbindung : XHorcher {
    Atom typliste = None;
    Atom uriListe = None;
    // Requests take turns with these properties; an answer names the one its request asked for.
    Atom eigenschaften[8] = {};
    Window fenster = None;

    ~Verbindung() {
        if (anzeige && fenster != None)
            XDestroyWindow(anzeige, fenster);
    }

    // A property of a window, asked over XCB so that a window gone meanwhile is an answer, not a fatal
    // Xlib error. Empty when absent.
    using XHorcher::lies;
    QByteArray lies(Window w, Atom name, Atom typ, bool loeschen, Atom* gefunden = nullptr) const {
        xcb_connection_t* c = XGetXCBConnection(anzeige);
        auto* antwort = xcb_get_property_reply(
            c, xcb_get_property(c, loeschen, xcb_window_t(w), xcb_atom_t(name), xcb_atom_t(typ), 0, 1 << 20),
            nullptr);
        if (!antwort)
            return {};
        if (gefunden)
            *gefunden = antwort->type;
        // The length is in bytes already, whatever the item size.
        QByteArray wert(static_cast<const char*>(xcb_get_property_value(antwort)),
                        xcb_get_property_value_length(antwort));
        std::free(antwort);
        return wert;
    }
};

std::unique_ptr<Ziehwache> Ziehwache::starte(std::function<void(const Ziehung&)> gezogen,
                                             std::function<void()> losgelassen) {
    auto v = std::make_unique<Verbindung>();
    // The pointer's motion is heard only while a source refuses: it would wake the program on every move.
    if (!v->oeffne({XI_RawButtonRelease}))
        return nullptr;
    const Window wurzel = DefaultRootWindow(v->anzeige);
    v->typliste = XInternAtom(v->anzeige, "XdndTypeList", False);
    v->uriListe = XInternAtom(v->anzeige, "text/uri-list", False);
    for (int i = 0; i < 8; ++i)
        v->eigenschaften[i] =
            XInternAtom(v->anzeige, ("_ZORVIK_ZIEHUNG_" + std::to_string(i)).c_str(), False);
    // The window the converted selection is written to.
    v->fenster =
        XCreateWindow(v->anzeige, wurzel, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
    XSync(v->anzeige, False);
    return std::unique_ptr<Ziehwache>(
        new Ziehwache(std::move(v), std::move(gezogen), std::move(losgelassen)));
}

Ziehwache::Ziehwache(std::unique_ptr<Verbindung> verbindung, std::function<void(const Ziehung&)> gezogen,
                     std::function<void()> losgelassen)
    : verbindung_(std::move(verbindung)), gezogen_(std::move(gezogen)), losgelassen_(std::move(losgelassen)) {
    frist_.setSingleShot(true);
    connect(&frist_, &QTimer::timeout, this, &Ziehwache::keineAntwort);
    melder_ = new QSocketNotifier(ConnectionNumber(verbindung_->anzeige), QSocketNotifier::Read, this);
    connect(melder_, &QSocketNotifier::activated, this, &Ziehwache::lies);
    lies();
}

Ziehwache::~Ziehwache() = default;

QList<Pfad> Ziehwache::dateienAus(const QByteArray& uriListe) {
    QList<Pfad> dateien;
    for (const QByteArray& zeile : uriListe.split('\n')) {
        const QByteArray eintrag = zeile.trimmed();
        if (eintrag.isEmpty() || eintrag.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(eintrag, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile())
            dateien << Pfad(url.toLocalFile().toStdString());
    }
    return dateien;
}

void Ziehwache::lies() {
    XHorcher::Hoerer hoerer;
    hoerer.neuerBesitzer = [this](unsigned long besitzer, unsigned long zeit) {
        neuerBesitzer(besitzer, zeit);
    };
    hoerer.knopf = [this](int art, int taste, unsigned long) {
        if (art != XI_RawButtonRelease || taste != 1)
            return;
        // Files named after the drag has ended would open the drop field for nothing.
        if (offen_)
            vergiss("losgelassen");
        if (losgelassen_)
            losgelassen_();
    };
    hoerer.bewegung = [this](unsigned long zeit) {
        bewegt_ = zeit;
        if (offen_ && offen_->abgelehnt)
            frage(zeit);
    };
    // The converted selection arrives as an ordinary event on our window.
    hoerer.sonst = [this](XEvent& ereignis) {
        if (ereignis.type == SelectionNotify && ereignis.xselection.requestor == verbindung_->fenster &&
            ereignis.xselection.selection == verbindung_->zieh)
            antwort(ereignis.xselection.property, ereignis.xselection.time);
    };
    verbindung_->lies(hoerer);
}

bool Ziehwache::vonHier(unsigned long fenster) const {
    // The server hands each client its own range of ids: a window of this program's connection shares
    // the bits above the mask with every other one.
    const unsigned long maske = xcb_get_setup(XGetXCBConnection(verbindung_->anzeige))->resource_id_mask;
    const QWindowList fenster_ = QGuiApplication::allWindows();
    return std::any_of(fenster_.begin(), fenster_.end(), [&](const QWindow* w) {
        return w->handle() && (w->winId() & ~maske) == (fenster & ~maske);
    });
}

void Ziehwache::neuerBesitzer(unsigned long besitzer, unsigned long zeit) {
    ++aenderung_;
    // A new drag starts afresh: whatever the last one still owes is of no use any more.
    if (offen_)
        vergiss("neue Ziehung");
    const bool eigen = vonHier(besitzer);
    // A source with more than three types lists them all; one without text/uri-list drags no files.
    Atom typ = None;
    const QByteArray liste = verbindung_->lies(besitzer, verbindung_->typliste, XA_ATOM, false, &typ);
    if (typ == XA_ATOM && !liste.isEmpty()) {
        bool uris = false;
        for (qsizetype i = 0; i + qsizetype(sizeof(std::uint32_t)) <= liste.size();
             i += sizeof(std::uint32_t))
            uris = uris ||
                   *reinterpret_cast<const std::uint32_t*>(liste.constData() + i) == verbindung_->uriListe;
        if (!uris) {
            if (gezogen_)
                gezogen_(Ziehung{aenderung_, {}, eigen});
            return;
        }
    }
    offen_ = Anfrage{aenderung_, zeit, None, eigen};
    // Sources answer for the drag whose time is asked for: the time the source took the selection at.
    frage(zeit);
}

void Ziehwache::frage(unsigned long zeit) {
    offen_->zeit = zeit;
    offen_->eigenschaft = verbindung_->eigenschaften[naechsteEigenschaft_++ % 8];
    offen_->abgelehnt = false;
    ++offen_->versuche;
    frist_.start(antwortfristMs);
    XConvertSelection(verbindung_->anzeige, verbindung_->zieh, verbindung_->uriListe, offen_->eigenschaft,
                      verbindung_->fenster, zeit);
    XFlush(verbindung_->anzeige);
}

void Ziehwache::keineAntwort() {
    if (!offen_)
        return;
    if (offen_->versuche >= hoechstensVersuche) {
        vergiss("keine Antwort");
        return;
    }
    // A source on a busy machine may get no CPU for seconds: its answer still counts while the drag lasts,
    // and the pointer's next motion asks again, as after a refusal.
    qCDebug(islandProtokoll) << "Ziehung" << offen_->aenderung << "noch ohne Antwort";
    hoereBewegung(true);
    offen_->abgelehnt = true;
}

void Ziehwache::vergiss(const char* warum) {
    if (!offen_)
        return;
    qCDebug(islandProtokoll) << "Ziehung" << offen_->aenderung << "ohne Dateien:" << warum;
    offen_.reset();
    frist_.stop();
    hoereBewegung(false);
}

void Ziehwache::hoereBewegung(bool an) {
    if (an == bewegungGehoert_)
        return;
    bewegungGehoert_ = an;
    if (an)
        verbindung_->waehle({XI_RawButtonRelease, XI_RawMotion});
    else
        verbindung_->waehle({XI_RawButtonRelease});
    qCDebug(islandProtokoll) << "Zeigerbewegung" << (an ? "gehört" : "nicht mehr gehört");
}

void Ziehwache::antwort(unsigned long eigenschaft, unsigned long zeit) {
    // A refusal names no property, only the time that was asked for.
    const bool unsere =
        offen_ && (eigenschaft != None ? eigenschaft == offen_->eigenschaft : zeit == offen_->zeit);
    QList<Pfad> dateien;
    if (eigenschaft != None)
        dateien = dateienAus(verbindung_->lies(verbindung_->fenster, eigenschaft, AnyPropertyType, true));
    if (!unsere) {
        qCDebug(islandProtokoll) << "Späte Antwort verworfen";
        return;
    }
    // Refused: asked again at a later pointer time while the drag lasts.
    if (eigenschaft == None && offen_->versuche < hoechstensVersuche) {
        qCDebug(islandProtokoll) << "Ziehung" << offen_->aenderung << "abgelehnt bei" << zeit;
        hoereBewegung(true);
        // Server times are 32 bits of milliseconds and wrap.
        if (std::int32_t(std::uint32_t(bewegt_) - std::uint32_t(offen_->zeit)) > 0)
            frage(bewegt_);
        else
            offen_->abgelehnt = true;
        return;
    }
    const Anfrage anfrage = *offen_;
    offen_.reset();
    frist_.stop();
    hoereBewegung(false);
    qCDebug(islandProtokoll) << "Ziehung" << anfrage.aenderung << "mit" << dateien.size() << "Dateien"
                             << (anfrage.eigen ? "von hier" : "");
    if (gezogen_)
        gezogen_(Ziehung{anfrage.aenderung, dateien, anfrage.eigen});
}

} // namespace zorvik
