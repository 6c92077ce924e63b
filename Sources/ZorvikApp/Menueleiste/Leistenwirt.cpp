/*
 * Looks once a second for a tray that can take the icon, until one is found. Each round tries the
 * XEMBED tray on X11 first, answered on the spot, and then asks the StatusNotifier watcher over
 * D-Bus, whose answer comes later; `melde` takes the first hit, stops the timer and passes it on.
 */
#include "Menueleiste/Leistenwirt.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace zorvik {

namespace {

// The screen number of the display name (":0.1" is screen 1), as Xlib takes it.
int bildschirmNummer() {
    const QString anzeige = qEnvironmentVariable("DISPLAY");
    const qsizetype punkt = anzeige.lastIndexOf(u'.');
    // No dot after the last colon means no screen part: ":0" and "a.b:0" give 0, as does an unset
    // variable.
    if (punkt <= anzeige.lastIndexOf(u':'))
        return 0;
    return anzeige.mid(punkt + 1).toInt();
}

bool xembedTray() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    // The tray of the screen Qt works on; Qt docks there too.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(bildschirmNummer());
    auto* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    if (!atom)
        return false;
    auto* eigner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    const bool da = eigner && eigner->owner != XCB_NONE;
    // xcb hands over replies allocated with malloc, and `free` accepts the null of a failed
    // request.
    std::free(eigner);
    std::free(atom);
    return da;
}

} // namespace

Leistenwirt::Leistenwirt(QObject* eltern) : QObject(eltern) {
    takt_.setInterval(1000);
    connect(&takt_, &QTimer::timeout, this, &Leistenwirt::pruefe);
}

void Leistenwirt::suche(std::function<void(Art)> gefunden) {
    gefunden_ = std::move(gefunden);
    takt_.start();
    pruefe();
}

void Leistenwirt::melde(Art art) {
    // A D-Bus answer still under way can come in after the XEMBED tray was found; the first result
    // stands.
    if (art_ != Art::keiner)
        return;
    art_ = art;
    takt_.stop();
    if (gefunden_)
        gefunden_(art);
}

void Leistenwirt::pruefe() {
    if (art_ != Art::keiner)
        return;
    if (xembedTray()) {
        melde(Art::xembed);
        return;
    }
    // A question may stay open for 3 s while the timer ticks each second, so without this several
    // would pile up; the XEMBED check above still runs on those ticks.
    if (fragt_)
        return;
    // Asked without waiting: a watcher that hangs must not hold the event loop.
    auto frage = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    frage << QStringLiteral("org.kde.StatusNotifierWatcher")
          << QStringLiteral("IsStatusNotifierHostRegistered");
    fragt_ = true;
    auto* warter = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(frage, 3000), this);
    connect(warter, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Cleared on errors too, so that the next tick asks again.
        fragt_ = false;
        const QDBusPendingReply<QDBusVariant> antwort = *w;
        if (!antwort.isError() && antwort.value().variant().toBool())
            melde(Art::statusNotifier);
    });
}

} // namespace zorvik
