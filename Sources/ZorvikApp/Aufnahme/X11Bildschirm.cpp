#include "Aufnahme/X11Bildschirm.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

namespace zorvik::X11Bildschirm {

namespace {

template <class T> using Antwort = std::unique_ptr<T, decltype(&std::free)>;
template <class T> Antwort<T> antwort(T* roh) {
    return Antwort<T>(roh, &std::free);
}

xcb_connection_t* verbindung() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_screen_t* bildschirm(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data;
}

QImage ausPixeln(const xcb_get_image_reply_t* bild, int breite, int hoehe, const xcb_setup_t* setup,
                 std::uint8_t tiefe) {
    const std::uint8_t* daten = xcb_get_image_data(bild);
    int bpp = 0;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == tiefe)
            bpp = it.data->bits_per_pixel;
    if (bpp != 32 || (tiefe != 24 && tiefe != 32))
        throw std::runtime_error("Bildschirmformat nicht lesbar");
    const int zeile = xcb_get_image_data_length(bild) / hoehe;
    // Little-endian 32-bit pixels are Qt's RGB32 byte for byte; the copy detaches from the reply.
    return QImage(daten, breite, hoehe, zeile, QImage::Format_RGB32).copy();
}

struct Atome {
    xcb_ewmh_connection_t ewmh{};
    bool bereit = false;
    explicit Atome(xcb_connection_t* c) {
        bereit = xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(c, &ewmh), nullptr) != 0;
    }
    ~Atome() {
        if (bereit)
            xcb_ewmh_connection_wipe(&ewmh);
    }
};

} // namespace

bool verfuegbar() {
    return verbindung() != nullptr;
}

std::vector<Aufnahmegeometrie::Schirm> schirme() {
    std::vector<Aufnahmegeometrie::Schirm> liste;
    for (QScreen* s : QGuiApplication::screens())
        liste.push_back({s->geometry(), s->devicePixelRatio()});
    return liste;
}

namespace {

QImage lies(xcb_connection_t* c, xcb_screen_t* s, const QRect& pixel, double k) {
    xcb_generic_error_t* fehler = nullptr;
    auto bild = antwort(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, std::int16_t(pixel.x()), std::int16_t(pixel.y()),
                      std::uint16_t(pixel.width()), std::uint16_t(pixel.height()), ~0u),
        &fehler));
    if (!bild) {
        std::free(fehler);
        throw std::runtime_error("Bildschirm nicht lesbar");
    }
    QImage ergebnis = ausPixeln(bild.get(), pixel.width(), pixel.height(), xcb_get_setup(c), bild->depth);
    ergebnis.setDevicePixelRatio(k);
    return ergebnis;
}

} // namespace

QImage nimmAuf(const QRect& bereich) {
    xcb_connection_t* c = verbindung();
    if (!c)
        throw std::runtime_error("kein X-Server");
    xcb_screen_t* s = bildschirm(c);
    const auto alle = schirme();
    const QRect pixel = Aufnahmegeometrie::inPixel(QRectF(bereich), alle);
    const double k = bereich.width() > 0 ? double(pixel.width()) / bereich.width() : 1.0;
    const QRect ganz(0, 0, s->width_in_pixels, s->height_in_pixels);
    if (pixel.isEmpty() || !ganz.contains(pixel))
        throw std::system_error(ENOENT, std::generic_category(), "Bereich ausserhalb des Bildschirms");
    return lies(c, s, pixel, k);
}

QImage nimmPixelAuf(const QRect& roh) {
    xcb_connection_t* c = verbindung();
    if (!c)
        throw std::runtime_error("kein X-Server");
    xcb_screen_t* s = bildschirm(c);
    const QRect pixel = roh.intersected(QRect(0, 0, s->width_in_pixels, s->height_in_pixels));
    if (pixel.isEmpty())
        throw std::system_error(ENOENT, std::generic_category(), "Bereich ausserhalb des Bildschirms");
    double k = 1;
    std::vector<QRect> flaechen;
    const auto alle = schirme();
    for (const auto& schirm : alle)
        flaechen.push_back(schirm.pixel());
    if (const auto i = Aufnahmegeometrie::bildschirmFuer(QRectF(pixel), flaechen))
        k = alle[*i].skala;
    return lies(c, s, pixel, k);
}

namespace {

// A window's frame with the window manager's decoration, in root-window pixels.
std::optional<QRect> rahmenVon(xcb_connection_t* c, Atome& atome, xcb_window_t wurzel, xcb_window_t w) {
    auto geo = antwort(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    auto ort =
        antwort(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, wurzel, 0, 0), nullptr));
    if (!geo || !ort)
        return std::nullopt;
    QRect r(ort->dst_x, ort->dst_y, geo->width, geo->height);
    xcb_ewmh_get_extents_reply_t rand;
    if (atome.bereit && xcb_ewmh_get_frame_extents_reply(&atome.ewmh, xcb_ewmh_get_frame_extents(&atome.ewmh, w),
                                                         &rand, nullptr))
        r.adjust(-int(rand.left), -int(rand.top), int(rand.right), int(rand.bottom));
    return r;
}

} // namespace

std::optional<QRect> fensterPixel(std::uint32_t nummer) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    std::optional<QRect> r;
    if (!xcb_connection_has_error(c)) {
        Atome atome(c);
        r = rahmenVon(c, atome, bildschirm(c)->root, nummer);
    }
    xcb_disconnect(c);
    return r;
}

std::vector<Aufnahmegeometrie::Listeneintrag> fensterliste() {
    std::vector<Aufnahmegeometrie::Listeneintrag> liste;
    xcb_connection_t* c = verbindung();
    if (!c)
        return liste;
    const xcb_window_t wurzel = bildschirm(c)->root;
    Atome atome(c);
    std::vector<xcb_window_t> fenster; // bottom to top
    xcb_ewmh_get_windows_reply_t stapel;
    const bool mitVerwalter =
        atome.bereit && xcb_ewmh_get_client_list_stacking_reply(
                            &atome.ewmh, xcb_ewmh_get_client_list_stacking(&atome.ewmh, 0), &stapel, nullptr);
    if (mitVerwalter) {
        fenster.assign(stapel.windows, stapel.windows + stapel.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&stapel);
    } else if (auto baum = antwort(xcb_query_tree_reply(c, xcb_query_tree(c, wurzel), nullptr))) {
        const xcb_window_t* kinder = xcb_query_tree_children(baum.get());
        fenster.assign(kinder, kinder + xcb_query_tree_children_length(baum.get()));
    }
    const auto alle = schirme();
    for (auto it = fenster.rbegin(); it != fenster.rend(); ++it) {
        const xcb_window_t w = *it;
        Aufnahmegeometrie::Listeneintrag e;
        e.nummer = w;
        auto attribute =
            antwort(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
        e.sichtbar = attribute && attribute->map_state == XCB_MAP_STATE_VIEWABLE;
        if (!mitVerwalter && attribute && attribute->override_redirect)
            e.normal = false;
        if (const auto r = rahmenVon(c, atome, wurzel, w)) {
            e.rahmen = Aufnahmegeometrie::inPunkte(*r, alle);
            e.pixel = *r;
        }
        if (atome.bereit) {
            std::uint32_t pid = 0;
            if (xcb_ewmh_get_wm_pid_reply(&atome.ewmh, xcb_ewmh_get_wm_pid(&atome.ewmh, w), &pid, nullptr))
                e.pid = std::int32_t(pid);
            xcb_ewmh_get_atoms_reply_t typen;
            if (xcb_ewmh_get_wm_window_type_reply(&atome.ewmh, xcb_ewmh_get_wm_window_type(&atome.ewmh, w),
                                                  &typen, nullptr)) {
                for (std::uint32_t i = 0; i < typen.atoms_len; ++i) {
                    const xcb_atom_t a = typen.atoms[i];
                    if (a == atome.ewmh._NET_WM_WINDOW_TYPE_DESKTOP ||
                        a == atome.ewmh._NET_WM_WINDOW_TYPE_DOCK)
                        e.normal = false;
                }
                xcb_ewmh_get_atoms_reply_wipe(&typen);
            }
            xcb_ewmh_get_atoms_reply_t zustand;
            if (xcb_ewmh_get_wm_state_reply(&atome.ewmh, xcb_ewmh_get_wm_state(&atome.ewmh, w), &zustand,
                                            nullptr)) {
                for (std::uint32_t i = 0; i < zustand.atoms_len; ++i)
                    if (zustand.atoms[i] == atome.ewmh._NET_WM_STATE_HIDDEN)
                        e.sichtbar = false;
                xcb_ewmh_get_atoms_reply_wipe(&zustand);
            }
        }
        liste.push_back(e);
    }
    return liste;
}

// A connection of its own hears of the changes: its interest in the root window is its own and leaves what
// Qt's connection asked for untouched.
struct Fensterbeobachter::Innen {
    std::vector<Aufnahmegeometrie::Listeneintrag> liste;
    bool veraltet = true;
    int gelesen = 0;
    xcb_connection_t* ohr = nullptr;

    // True when the server reported anything since the last look; reads without waiting.
    bool gemeldet() {
        bool etwas = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(ohr)) {
            etwas = true;
            std::free(e);
        }
        return etwas;
    }
};

Fensterbeobachter::Fensterbeobachter() : innen_(std::make_unique<Innen>()) {
    if (!verbindung())
        return;
    xcb_connection_t* ohr = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(ohr)) {
        xcb_disconnect(ohr);
        return;
    }
    const std::uint32_t maske = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(ohr, bildschirm(ohr)->root, XCB_CW_EVENT_MASK, &maske);
    xcb_flush(ohr);
    innen_->ohr = ohr;
}

Fensterbeobachter::~Fensterbeobachter() {
    if (innen_->ohr)
        xcb_disconnect(innen_->ohr);
}

const std::vector<Aufnahmegeometrie::Listeneintrag>& Fensterbeobachter::liste() {
    // Without the server's reports every question reads the list anew.
    if (!innen_->ohr || innen_->gemeldet() || innen_->veraltet) {
        innen_->liste = fensterliste();
        innen_->veraltet = false;
        ++innen_->gelesen;
    }
    return innen_->liste;
}

int Fensterbeobachter::gelesen() const {
    return innen_->gelesen;
}

QImage hintergrund() {
    xcb_connection_t* c = verbindung();
    if (!c)
        return {};
    xcb_screen_t* s = bildschirm(c);
    const char name[] = "_XROOTPMAP_ID";
    auto atom = antwort(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return {};
    auto wert = antwort(xcb_get_property_reply(
        c, xcb_get_property(c, 0, s->root, atom->atom, XCB_ATOM_PIXMAP, 0, 1), nullptr));
    if (!wert || xcb_get_property_value_length(wert.get()) != 4)
        return {};
    const xcb_pixmap_t pixmap = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(wert.get()));
    auto geo = antwort(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
    if (!geo)
        return {};
    auto bild = antwort(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, geo->width, geo->height, ~0u), nullptr));
    if (!bild)
        return {};
    try {
        return ausPixeln(bild.get(), geo->width, geo->height, xcb_get_setup(c), bild->depth);
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<Umstapelung> naechsteUmstapelung(const std::vector<Stapelfenster>& vonUnten) {
    // The lowest window that is neither a cover nor the desktop's: every cover belongs below it.
    std::size_t grenze = vonUnten.size();
    for (std::size_t i = 0; i < vonUnten.size(); ++i)
        if (!vonUnten[i].decke && !vonUnten[i].schreibtisch) {
            grenze = i;
            break;
        }
    // The highest of the desktop's windows below that: every cover belongs above it, to hide its icons.
    std::optional<std::size_t> boden;
    for (std::size_t i = 0; i < grenze; ++i)
        if (vonUnten[i].schreibtisch && !vonUnten[i].decke)
            boden = i;
    for (std::size_t i = 0; i < vonUnten.size(); ++i) {
        if (!vonUnten[i].decke)
            continue;
        if (i > grenze)
            return Umstapelung{vonUnten[i].nummer, vonUnten[grenze].nummer, false};
        if (boden && i < *boden)
            return Umstapelung{vonUnten[i].nummer, vonUnten[*boden].nummer, true};
    }
    return std::nullopt;
}

namespace {

xcb_atom_t atomVon(xcb_connection_t* c, const char* name) {
    auto a = antwort(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

void alsSchreibtisch(std::uint32_t fenster) {
    xcb_connection_t* c = verbindung();
    if (!c)
        return;
    const xcb_atom_t typ = atomVon(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, fenster, atomVon(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                        32, 1, &typ);
    xcb_flush(c);
}

// A connection of its own, as for the window observer: it hears of restacks without touching what Qt's
// connection asked for, and its requests go out at once.
struct Deckenwache::Innen {
    std::vector<xcb_window_t> decken;
    xcb_connection_t* c = nullptr;
    xcb_window_t wurzel = 0;
    xcb_atom_t stapelAtom = XCB_ATOM_NONE;
    xcb_atom_t typAtom = XCB_ATOM_NONE;
    xcb_atom_t schreibtischAtom = XCB_ATOM_NONE;
    xcb_atom_t umstapelnAtom = XCB_ATOM_NONE;
    xcb_atom_t unterstuetztAtom = XCB_ATOM_NONE;
    std::unique_ptr<QSocketNotifier> ohr;
    // One look at the stack for every burst of news, however long the burst lasts.
    QTimer bald;
    // Quiet in the stack for a while ends every fight: the moves asked for count afresh.
    QTimer ruhe;
    // The sibling each child of the root was last known to stand on: a window that is only moved or
    // resized keeps it, and that news is no change in the stack.
    std::unordered_map<xcb_window_t, xcb_window_t> darunter;
    // The moves asked for since the stack was last quiet, by the window each was asked against.
    std::unordered_map<xcb_window_t, int> zuege;
    int gelesen = 0;

    ~Innen() {
        ohr.reset();
        if (c)
            xcb_disconnect(c);
    }

    // True when one of the events read so far tells of a change in the stack.
    bool gemeldet(bool nurGelesene) {
        bool etwas = false;
        while (xcb_generic_event_t* e = nurGelesene ? xcb_poll_for_queued_event(c) : xcb_poll_for_event(c)) {
            switch (e->response_type & 0x7f) {
            case XCB_PROPERTY_NOTIFY:
                etwas |= reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == stapelAtom;
                break;
            case XCB_CONFIGURE_NOTIFY: {
                const auto* k = reinterpret_cast<xcb_configure_notify_event_t*>(e);
                const auto [stelle, neu] = darunter.try_emplace(k->window, k->above_sibling);
                if (neu || stelle->second != k->above_sibling) {
                    stelle->second = k->above_sibling;
                    etwas = true;
                }
                break;
            }
            case XCB_DESTROY_NOTIFY:
                darunter.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window);
                break;
            case XCB_MAP_NOTIFY:
            case XCB_REPARENT_NOTIFY:
            case XCB_CIRCULATE_NOTIFY:
                etwas = true;
                break;
            default:
                break;
            }
            std::free(e);
        }
        if (etwas) {
            ruhe.start();
            if (!bald.isActive())
                bald.start();
        }
        return etwas;
    }

    // The stack bottom to top; also learns on which sibling each child of the root stands.
    std::vector<Stapelfenster> lies(bool& verwaltet) {
        ++gelesen;
        std::vector<xcb_window_t> fenster; // bottom to top
        const auto stapelFrage = xcb_get_property(c, 0, wurzel, stapelAtom, XCB_ATOM_WINDOW, 0, 1u << 16);
        const auto baumFrage = xcb_query_tree(c, wurzel);
        auto stapel = antwort(xcb_get_property_reply(c, stapelFrage, nullptr));
        auto baum = antwort(xcb_query_tree_reply(c, baumFrage, nullptr));
        std::vector<xcb_window_t> kinder;
        if (baum) {
            const xcb_window_t* k = xcb_query_tree_children(baum.get());
            kinder.assign(k, k + xcb_query_tree_children_length(baum.get()));
        }
        darunter.clear();
        for (std::size_t i = 0; i < kinder.size(); ++i)
            darunter.emplace(kinder[i], i ? kinder[i - 1] : xcb_window_t(XCB_WINDOW_NONE));
        verwaltet = stapel && stapel->type == XCB_ATOM_WINDOW && stapel->format == 32;
        if (verwaltet) {
            const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(stapel.get()));
            fenster.assign(w, w + xcb_get_property_value_length(stapel.get()) / 4);
        } else {
            fenster = kinder;
        }
        // All questions first, then all answers: one round trip for the whole stack.
        std::vector<xcb_get_property_cookie_t> typen;
        std::vector<xcb_get_window_attributes_cookie_t> attribute;
        for (const xcb_window_t w : fenster) {
            typen.push_back(xcb_get_property(c, 0, w, typAtom, XCB_ATOM_ATOM, 0, 32));
            if (!verwaltet)
                attribute.push_back(xcb_get_window_attributes(c, w));
        }
        std::vector<Stapelfenster> liste;
        for (std::size_t i = 0; i < fenster.size(); ++i) {
            Stapelfenster f{fenster[i], std::find(decken.begin(), decken.end(), fenster[i]) != decken.end(),
                            false};
            if (auto typ = antwort(xcb_get_property_reply(c, typen[i], nullptr))) {
                const auto* a = static_cast<const xcb_atom_t*>(xcb_get_property_value(typ.get()));
                const int n = typ->format == 32 ? xcb_get_property_value_length(typ.get()) / 4 : 0;
                f.schreibtisch = std::find(a, a + n, schreibtischAtom) != a + n;
            }
            // Without a window manager the root's children include every hidden window of every program.
            if (!verwaltet) {
                auto art = antwort(xcb_get_window_attributes_reply(c, attribute[i], nullptr));
                if (!f.decke && (!art || art->map_state != XCB_MAP_STATE_VIEWABLE))
                    continue;
            }
            liste.push_back(f);
        }
        return liste;
    }

    // The window manager names the restack request among what it supports.
    bool kenntUmstapeln() {
        auto liste = antwort(xcb_get_property_reply(
            c, xcb_get_property(c, 0, wurzel, unterstuetztAtom, XCB_ATOM_ATOM, 0, 1u << 12), nullptr));
        if (!liste || liste->format != 32)
            return false;
        const auto* a = static_cast<const xcb_atom_t*>(xcb_get_property_value(liste.get()));
        const auto* ende = a + xcb_get_property_value_length(liste.get()) / 4;
        return std::find(a, ende, umstapelnAtom) != ende;
    }

    // A broken connection reads as always readable: it is not listened to any more.
    bool verloren() {
        if (!xcb_connection_has_error(c))
            return false;
        ohr->setEnabled(false);
        bald.stop();
        return true;
    }

    void pruefe() {
        if (verloren())
            return;
        bool verwaltet = false;
        const auto stapel = lies(verwaltet);
        const auto zug = naechsteUmstapelung(stapel);
        // A window that keeps going back where the cover belongs (one that lowers itself, a window manager
        // that does not follow) is given way to after a few moves instead of being fought for ever; so is a
        // desktop window that keeps rising above the cover.
        if (zug && ++zuege[zug->nachbar] <= Deckenwache::hoechstensInFolge) {
            if (verwaltet && kenntUmstapeln()) {
                // Asked of the window manager as a pager asks, which it follows without second thoughts.
                xcb_client_message_event_t nachricht{};
                nachricht.response_type = XCB_CLIENT_MESSAGE;
                nachricht.format = 32;
                nachricht.window = zug->decke;
                nachricht.type = umstapelnAtom;
                nachricht.data.data32[0] = 2;
                nachricht.data.data32[1] = zug->nachbar;
                nachricht.data.data32[2] = zug->darueber ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
                xcb_send_event(c, 0, wurzel,
                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                               reinterpret_cast<const char*>(&nachricht));
            } else {
                // Without a window manager the server restacks at once; one that does not take the pager's
                // request (xfwm4) gets the request to configure its window.
                const std::uint32_t werte[] = {
                    zug->nachbar, std::uint32_t(zug->darueber ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW)};
                xcb_configure_window(c, zug->decke, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                                     werte);
            }
            xcb_flush(c);
        }
        // News that came in with the answers is not announced on the socket again.
        gemeldet(true);
    }
};

Deckenwache::Deckenwache(std::vector<std::uint32_t> decken) : innen_(std::make_unique<Innen>()) {
    if (!verbindung() || decken.empty())
        return;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    Innen& innen = *innen_;
    innen.c = c;
    innen.decken.assign(decken.begin(), decken.end());
    innen.wurzel = bildschirm(c)->root;
    innen.stapelAtom = atomVon(c, "_NET_CLIENT_LIST_STACKING");
    innen.typAtom = atomVon(c, "_NET_WM_WINDOW_TYPE");
    innen.schreibtischAtom = atomVon(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    innen.umstapelnAtom = atomVon(c, "_NET_RESTACK_WINDOW");
    innen.unterstuetztAtom = atomVon(c, "_NET_SUPPORTED");
    const std::uint32_t maske = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, innen.wurzel, XCB_CW_EVENT_MASK, &maske);
    xcb_flush(c);
    // A drag restacks nothing and a real burst of restacks gives a few looks a second, not one per event.
    innen.bald.setSingleShot(true);
    innen.bald.setInterval(std::chrono::milliseconds(50));
    QObject::connect(&innen.bald, &QTimer::timeout, &innen.bald, [&innen] { innen.pruefe(); });
    innen.ruhe.setSingleShot(true);
    innen.ruhe.setInterval(std::chrono::seconds(2));
    QObject::connect(&innen.ruhe, &QTimer::timeout, &innen.ruhe, [&innen] { innen.zuege.clear(); });
    innen.ohr = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(innen.ohr.get(), &QSocketNotifier::activated, innen.ohr.get(), [&innen] {
        innen.gemeldet(false);
        innen.verloren();
    });
    // The covers were just shown: the first look comes at once.
    QTimer::singleShot(0, &innen.bald, [&innen] { innen.pruefe(); });
}

int Deckenwache::gelesen() const {
    return innen_->gelesen;
}

Deckenwache::~Deckenwache() = default;

} // namespace zorvik::X11Bildschirm
