#include "Aufnahme/X11Bildschirm.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>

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

} // namespace zorvik::X11Bildschirm
