#include "Shell/Tastengriff.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace zorvik {

namespace {

constexpr std::uint16_t gezaehlteModifikatoren =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr std::uint32_t numLockKeysym = 0xff7f;

struct Symbole {
    xcb_key_symbols_t* zeiger;
    explicit Symbole(xcb_connection_t* v) : zeiger(xcb_key_symbols_alloc(v)) {}
    ~Symbole() { xcb_key_symbols_free(zeiger); }
    std::vector<std::uint8_t> tasten(std::uint32_t keysym) const {
        std::vector<std::uint8_t> ergebnis;
        if (!zeiger)
            return ergebnis;
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(zeiger, keysym);
        for (xcb_keycode_t* c = codes; c && *c != XCB_NO_SYMBOL; ++c)
            ergebnis.push_back(*c);
        std::free(codes);
        return ergebnis;
    }
};

} // namespace

Tastengriff* Tastengriff::instanz() {
    static Tastengriff* einzig = []() -> Tastengriff* {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return nullptr;
        xcb_connection_t* v = x11->connection();
        const xcb_screen_t* schirm = xcb_setup_roots_iterator(xcb_get_setup(v)).data;
        if (!schirm)
            return nullptr;
        auto* griff = new Tastengriff(v, schirm->root);
        QCoreApplication::instance()->installNativeEventFilter(griff);
        return griff;
    }();
    return einzig;
}

Tastengriff::Tastengriff(xcb_connection_t* verbindung, std::uint32_t wurzel)
    : verbindung_(verbindung), wurzel_(wurzel) {
    static constexpr char xkb[] = "XKEYBOARD";
    std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> erweiterung(
        xcb_query_extension_reply(verbindung_, xcb_query_extension(verbindung_, sizeof xkb - 1, xkb),
                                  nullptr),
        &std::free);
    if (erweiterung && erweiterung->present)
        xkbEreignis_ = erweiterung->first_event;
    neuGreifen_.setSingleShot(true);
    neuGreifen_.setInterval(20);
    QObject::connect(&neuGreifen_, &QTimer::timeout, [this] { greifeNeu(); });
}

std::vector<std::uint16_t> Tastengriff::sperrvarianten() {
    // Num Lock sits on whichever modifier the keyboard map puts it; Caps Lock is always Lock.
    std::uint16_t numLock = 0;
    const std::vector<std::uint8_t> numTasten = Symbole(verbindung_).tasten(numLockKeysym);
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> karte(
        xcb_get_modifier_mapping_reply(verbindung_, xcb_get_modifier_mapping(verbindung_), nullptr),
        &std::free);
    if (karte) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(karte.get());
        const int proModifikator = karte->keycodes_per_modifier;
        for (int m = 0; m < 8 && !numLock; ++m)
            for (int i = 0; i < proModifikator; ++i)
                for (std::uint8_t n : numTasten)
                    if (codes[m * proModifikator + i] == n)
                        numLock = std::uint16_t(1u << m);
    }
    std::vector<std::uint16_t> varianten{0, XCB_MOD_MASK_LOCK};
    if (numLock && numLock != XCB_MOD_MASK_LOCK) {
        varianten.push_back(numLock);
        varianten.push_back(std::uint16_t(numLock | XCB_MOD_MASK_LOCK));
    }
    return varianten;
}

Tastengriff::Ausgang Tastengriff::greifeAlle(Eintrag& eintrag) {
    eintrag.tasten = Symbole(verbindung_).tasten(eintrag.keysym);
    eintrag.varianten = sperrvarianten();
    if (eintrag.tasten.empty())
        return Ausgang::unbekannteTaste;
    std::vector<xcb_void_cookie_t> auftraege;
    for (std::uint8_t taste : eintrag.tasten)
        for (std::uint16_t v : eintrag.varianten)
            auftraege.push_back(xcb_grab_key_checked(verbindung_, 1, wurzel_,
                                                     std::uint16_t(eintrag.modifikatoren | v), taste,
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    Ausgang ausgang = Ausgang::gegriffen;
    for (xcb_void_cookie_t auftrag : auftraege) {
        if (xcb_generic_error_t* fehler = xcb_request_check(verbindung_, auftrag)) {
            if (ausgang == Ausgang::gegriffen)
                ausgang = fehler->error_code == XCB_ACCESS ? Ausgang::belegt : Ausgang::fehler;
            std::free(fehler);
        }
    }
    return ausgang;
}

Tastengriff::Ergebnis Tastengriff::greife(std::uint32_t keysym, std::uint16_t modifikatoren,
                                          std::function<void()> gedrueckt) {
    Eintrag eintrag{
        keysym, {}, {}, std::uint16_t(modifikatoren & gezaehlteModifikatoren), std::move(gedrueckt)};
    const Ausgang ausgang = greifeAlle(eintrag);
    if (ausgang != Ausgang::gegriffen) {
        // Ungrabbing a variant another program holds does not touch that program's grab.
        lasseTastenLos(eintrag);
        return {ausgang, 0};
    }
    const std::uint64_t griff = naechster_++;
    griffe_.emplace(griff, std::move(eintrag));
    return {ausgang, griff};
}

bool Tastengriff::lasseTastenLos(const Eintrag& eintrag) {
    bool gut = true;
    std::vector<xcb_void_cookie_t> auftraege;
    for (std::uint8_t taste : eintrag.tasten)
        for (std::uint16_t v : eintrag.varianten)
            auftraege.push_back(xcb_ungrab_key_checked(verbindung_, taste, wurzel_,
                                                       std::uint16_t(eintrag.modifikatoren | v)));
    for (xcb_void_cookie_t auftrag : auftraege)
        if (xcb_generic_error_t* fehler = xcb_request_check(verbindung_, auftrag)) {
            gut = false;
            std::free(fehler);
        }
    return gut && !xcb_connection_has_error(verbindung_);
}

void Tastengriff::greifeNeu() {
    // The same keys after a new keyboard map may sit on other key codes; what another program took in
    // the meantime stays lost until the shortcut is registered again.
    for (auto& [griff, eintrag] : griffe_) {
        lasseTastenLos(eintrag);
        greifeAlle(eintrag);
    }
}

bool Tastengriff::lasseLos(std::uint64_t griff) {
    const auto it = griffe_.find(griff);
    if (it == griffe_.end())
        return true;
    if (!lasseTastenLos(it->second))
        return false;
    griffe_.erase(it);
    return true;
}

bool Tastengriff::istWiederholung(std::uint8_t taste, std::uint32_t zeit) {
    if (const auto halt = gehalten_.find(taste); halt != gehalten_.end()) {
        // Repeats follow each other within the keyboard's repeat delay; a press after a long pause is a
        // new one whose release went to another client's grab.
        const bool wiederholt = zeit - halt->second < 2000;
        halt->second = zeit;
        return wiederholt;
    }
    const auto los = losgelassen_.find(taste);
    if (los == losgelassen_.end() || los->second != zeit)
        return false;
    gehalten_[taste] = zeit;
    return true;
}

bool Tastengriff::nativeEventFilter(const QByteArray& art, void* nachricht, qintptr*) {
    if (art != "xcb_generic_event_t")
        return false;
    const auto* ereignis = static_cast<const xcb_generic_event_t*>(nachricht);
    const std::uint8_t typ = ereignis->response_type & ~0x80;
    // A new keyboard map (core, or the keyboard extension's new-keyboard and map events): grab anew once
    // the burst of notifications is over.
    if (typ == XCB_MAPPING_NOTIFY || (xkbEreignis_ && typ == xkbEreignis_ && ereignis->pad0 <= 1)) {
        if (!griffe_.empty())
            neuGreifen_.start();
        return false;
    }
    if (typ == XCB_KEY_RELEASE) {
        const auto* los = static_cast<const xcb_key_release_event_t*>(nachricht);
        if (gehalten_.erase(los->detail))
            losgelassen_[los->detail] = los->time;
        return false;
    }
    if (typ != XCB_KEY_PRESS)
        return false;
    const auto* druck = static_cast<const xcb_key_press_event_t*>(nachricht);
    // A held key repeats: with detectable auto-repeat as presses without releases, without it as release
    // and press pairs of the same time stamp. Either way one action per press.
    // On the root window Qt passes the press to no window but takes its time stamp as the user's latest:
    // what the action does next (taking the clipboard) needs that time. A press on one of our own windows
    // stays ours alone.
    const bool fuerQt = druck->event == wurzel_;
    if (istWiederholung(druck->detail, druck->time))
        return !fuerQt && griffe_.end() != std::find_if(griffe_.begin(), griffe_.end(), [&](const auto& g) {
                   return std::find(g.second.tasten.begin(), g.second.tasten.end(), druck->detail) !=
                          g.second.tasten.end();
               });
    const std::uint16_t modifikatoren = druck->state & gezaehlteModifikatoren;
    for (const auto& [griff, eintrag] : griffe_) {
        if (eintrag.modifikatoren != modifikatoren)
            continue;
        for (std::uint8_t taste : eintrag.tasten)
            if (taste == druck->detail) {
                gehalten_[taste] = druck->time;
                // The action runs after the event, not inside Qt's event dispatch.
                QTimer::singleShot(0, QCoreApplication::instance(), eintrag.gedrueckt);
                return !fuerQt;
            }
    }
    return false;
}

} // namespace zorvik
