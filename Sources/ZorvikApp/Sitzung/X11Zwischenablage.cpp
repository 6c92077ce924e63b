#include "Sitzung/X11Zwischenablage.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace zorvik::X11Zwischenablage {

namespace {

using Uhr = std::chrono::steady_clock;

// Far more than any picture a user copies; a program that keeps sending is not read on for ever.
constexpr std::size_t hoechstens = std::size_t(1) << 30;

template <class T> using Antwort = std::unique_ptr<T, decltype(&std::free)>;

class Leser {
public:
    Leser(const QByteArray& anzeige, std::chrono::milliseconds stille)
        : x_(xcb_connect(anzeige.isEmpty() ? nullptr : anzeige.constData(), nullptr)), stille_(stille) {}
    ~Leser() { xcb_disconnect(x_); }
    Leser(const Leser&) = delete;
    Leser& operator=(const Leser&) = delete;

    std::optional<Sitzung::Ablagebild> bild() {
        if (xcb_connection_has_error(x_))
            return std::nullopt;
        const xcb_screen_t* schirm = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
        if (!schirm)
            return std::nullopt;
        auswahl_ = atom("CLIPBOARD");
        eigenschaft_ = atom("ZORVIK_ABLAGE");
        incr_ = atom("INCR");
        fenster_ = xcb_generate_id(x_);
        // Only to receive the pieces: it is never shown.
        const std::uint32_t maske = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(x_, XCB_COPY_FROM_PARENT, fenster_, schirm->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, schirm->root_visual, XCB_CW_EVENT_MASK, &maske);
        const Antwort<xcb_get_selection_owner_reply_t> besitzer(
            xcb_get_selection_owner_reply(x_, xcb_get_selection_owner(x_, auswahl_), nullptr), &std::free);
        if (!besitzer || besitzer->owner == XCB_NONE)
            return std::nullopt;

        const auto ziele = hole(atom("TARGETS"));
        if (!ziele)
            return std::nullopt;
        std::vector<xcb_atom_t> angeboten(ziele->size() / sizeof(xcb_atom_t));
        std::copy_n(ziele->constData(), angeboten.size() * sizeof(xcb_atom_t),
                    reinterpret_cast<char*>(angeboten.data()));
        const auto bietet = [&](xcb_atom_t a) {
            return std::find(angeboten.begin(), angeboten.end(), a) != angeboten.end();
        };
        // A copied file, even an image file, is not the clipboard's image.
        if (const xcb_atom_t liste = atom("text/uri-list"); bietet(liste)) {
            const auto urls = hole(liste);
            if (!urls)
                return std::nullopt;
            for (const QByteArray& zeile : urls->split('\n'))
                if (!zeile.startsWith('#') && QUrl(QString::fromUtf8(zeile.trimmed())).isLocalFile())
                    return std::nullopt;
        }
        for (const auto& t : Sitzung::ablagetypen) {
            const xcb_atom_t typ = atom(t.typ);
            if (!bietet(typ))
                continue;
            auto bytes = hole(typ);
            if (!bytes)
                return std::nullopt;
            if (!bytes->isEmpty())
                return Sitzung::Ablagebild{std::move(*bytes), QString::fromLatin1(t.endung)};
        }
        return std::nullopt;
    }

private:
    xcb_atom_t atom(const char* name) {
        const Antwort<xcb_intern_atom_reply_t> a(
            xcb_intern_atom_reply(x_, xcb_intern_atom(x_, 0, std::uint16_t(std::strlen(name)), name),
                                  nullptr),
            &std::free);
        return a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // The next event, waiting no longer than the owner may stay silent.
    Antwort<xcb_generic_event_t> naechstes(Uhr::time_point bis) {
        for (;;) {
            if (xcb_generic_event_t* e = xcb_poll_for_event(x_))
                return {e, &std::free};
            if (xcb_connection_has_error(x_))
                return {nullptr, &std::free};
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(bis - Uhr::now()).count();
            if (rest <= 0)
                return {nullptr, &std::free};
            pollfd p{xcb_get_file_descriptor(x_), POLLIN, 0};
            ::poll(&p, 1, int(std::min<long long>(rest, 1000)));
        }
    }

    // The property's whole content, deleted once read (which tells an INCR owner to send the next piece).
    std::optional<QByteArray> nimm(xcb_atom_t& typ) {
        QByteArray inhalt;
        std::uint32_t versatz = 0;
        for (;;) {
            // In pieces of at most 16 MB a reply.
            const Antwort<xcb_get_property_reply_t> teil(
                xcb_get_property_reply(x_,
                                       xcb_get_property(x_, 0, fenster_, eigenschaft_,
                                                        XCB_GET_PROPERTY_TYPE_ANY, versatz, 1u << 22),
                                       nullptr),
                &std::free);
            if (!teil)
                return std::nullopt;
            typ = teil->type;
            const int laenge = xcb_get_property_value_length(teil.get());
            inhalt.append(static_cast<const char*>(xcb_get_property_value(teil.get())), laenge);
            if (std::size_t(inhalt.size()) > hoechstens)
                return std::nullopt;
            if (teil->bytes_after == 0)
                break;
            versatz += std::uint32_t(laenge / 4);
        }
        xcb_delete_property(x_, fenster_, eigenschaft_);
        xcb_flush(x_);
        return inhalt;
    }

    // The clipboard's content as `ziel`; none when it is refused, or the owner stops answering.
    std::optional<QByteArray> hole(xcb_atom_t ziel) {
        xcb_delete_property(x_, fenster_, eigenschaft_);
        xcb_convert_selection(x_, fenster_, auswahl_, ziel, eigenschaft_, XCB_CURRENT_TIME);
        xcb_flush(x_);
        for (;;) {
            auto e = naechstes(Uhr::now() + stille_);
            if (!e)
                return std::nullopt;
            if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                continue;
            const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e.get());
            if (n->requestor != fenster_ || n->selection != auswahl_)
                continue;
            if (n->property == XCB_NONE)
                return std::nullopt;
            break;
        }
        xcb_atom_t typ = XCB_ATOM_NONE;
        auto inhalt = nimm(typ);
        if (!inhalt || typ != incr_)
            return inhalt;
        // In pieces: each new value of the property is the next one, an empty one the end.
        QByteArray ganz;
        for (;;) {
            auto e = naechstes(Uhr::now() + stille_);
            if (!e)
                return std::nullopt;
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(e.get());
            if (n->window != fenster_ || n->atom != eigenschaft_ || n->state != XCB_PROPERTY_NEW_VALUE)
                continue;
            auto stueck = nimm(typ);
            if (!stueck)
                return std::nullopt;
            if (stueck->isEmpty())
                return ganz;
            ganz.append(*stueck);
            if (std::size_t(ganz.size()) > hoechstens)
                return std::nullopt;
        }
    }

    xcb_connection_t* x_;
    std::chrono::milliseconds stille_;
    xcb_window_t fenster_ = XCB_NONE;
    xcb_atom_t auswahl_ = XCB_ATOM_NONE;
    xcb_atom_t eigenschaft_ = XCB_ATOM_NONE;
    xcb_atom_t incr_ = XCB_ATOM_NONE;
};

} // namespace

std::optional<Sitzung::Ablagebild> lies(const QByteArray& anzeige, std::chrono::milliseconds stille) {
    return Leser(anzeige, stille).bild();
}

std::function<std::optional<Sitzung::Ablagebild>()> fremdleser(QClipboard& ablage) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || ablage.ownsClipboard())
        return {};
    // The display Qt was started on.
    return [anzeige = qgetenv("DISPLAY")] { return lies(anzeige); };
}

} // namespace zorvik::X11Zwischenablage
