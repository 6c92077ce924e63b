/*
 * Leads a key press to its action through the numeric value of its Zweck: the grab carries only
 * that id, and druecke hands it to behandle, which looks the action up in one table shared by the
 * process. registriere can therefore change an action without touching the grab, and changes a
 * grab through melde_. fangeEsc works on the table and the grabber directly, so aktiv knows
 * nothing of its Escape.
 */
#include "Shell/GlobalesKuerzel.hpp"

#include "Shell/Aufraeumung.hpp"
#include "Shell/Sprache.hpp"
#include "Shell/Tastengriff.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

namespace zorvik {

namespace {

constexpr std::uint32_t escapeKeysym = 0xff1b;
// Without an X server (a Wayland session without XWayland, or no display at all).
constexpr int keinXServer = -1;

void druecke(std::uint32_t kennung) {
    GlobalesKuerzel::behandle(0, kennung);
}

} // namespace

std::function<void(const QString&)> GlobalesKuerzel::meldeFehler = [](const QString&) {};

std::map<std::uint32_t, std::function<void()>>& GlobalesKuerzel::aktionen() {
    static std::map<std::uint32_t, std::function<void()>> alle;
    return alle;
}

GlobalesKuerzel::GlobalesKuerzel(Installiere installiere, Melde melde, Aufraeumung* aufraeumung)
    : melde_(melde ? std::move(melde) : Melde(&GlobalesKuerzel::meldeBeimXServer)),
      aufraeumung_(aufraeumung ? aufraeumung : &Aufraeumung::geteilt()) {
    // A status other than 0 is only noted in fehler; the object stays usable and registriere still
    // asks melde_.
    const int status = installiere ? installiere() : installiereBeimXServer();
    if (status == keinXServer)
        fehler = t(QStringLiteral("Tastenkürzel nicht verfügbar: Diese Sitzung hat keinen X-Server."));
    else if (status != 0)
        fehler = t(QStringLiteral(
                       "Tastenkürzel nicht verfügbar: Ereignisbehandlung nicht eingerichtet (Status %@)."),
                   {QString::number(status)});
}

int GlobalesKuerzel::installiereBeimXServer() {
    return Tastengriff::instanz() ? 0 : keinXServer;
}

GlobalesKuerzel::Abmelden GlobalesKuerzel::meldeBeimXServer(const Kuerzel& kuerzel, Zweck zweck) {
    Tastengriff* griffe = Tastengriff::instanz();
    if (!griffe)
        return {};
    const auto kennung = std::uint32_t(zweck);
    const Tastengriff::Ergebnis ergebnis =
        griffe->greife(kuerzel.taste, kuerzel.xModifikatoren(), [kennung] { druecke(kennung); });
    if (ergebnis.ausgang != Tastengriff::Ausgang::gegriffen)
        return {};
    // Runs on the cleanup registry's retry too, under its lock: it must not call back into it.
    return [griff = ergebnis.griff] {
        Tastengriff* g = Tastengriff::instanz();
        return !g || g->lasseLos(griff);
    };
}

bool GlobalesKuerzel::registriere(const Kuerzel& kuerzel, Zweck zweck, std::function<void()> aktion) {
    // Stored before the grab is tried: when the new shortcut is refused, the earlier key stays
    // grabbed and its presses run the new action.
    aktionen()[std::uint32_t(zweck)] = std::move(aktion);
    const auto bisher = registriert_.find(zweck);
    if (bisher != registriert_.end() && bisher->second == kuerzel)
        return true;
    Abmelden neu = melde_(kuerzel, zweck);
    if (!neu)
        return false;
    // The new grab holds by now, so the old one can go. A release that fails moves to the cleanup
    // registry, since its closure is overwritten here right after.
    if (const auto alt = registrierungen_.find(zweck); alt != registrierungen_.end() && alt->second) {
        if (!alt->second())
            aufraeumung_->merke(QStringLiteral("Kürzel"), alt->second);
    }
    registrierungen_[zweck] = std::move(neu);
    registriert_[zweck] = kuerzel;
    return true;
}

std::optional<Kuerzel> GlobalesKuerzel::aktiv(Zweck zweck) const {
    const auto it = registriert_.find(zweck);
    return it == registriert_.end() ? std::nullopt : std::optional<Kuerzel>(it->second);
}

std::function<void()> GlobalesKuerzel::fangeEsc(std::function<void()> stoppe) {
    const auto kennung = std::uint32_t(Zweck::aufnahmeStoppen);
    // The id is the same for each recording, so the closure of one has to run before the next
    // call, or it would take the newer action away.
    aktionen()[kennung] = std::move(stoppe);
    // Stays empty without an X server or when the grab fails; the closure then has only the action
    // to forget.
    std::optional<std::uint64_t> griff;
    if (Tastengriff* griffe = Tastengriff::instanz()) {
        const Tastengriff::Ergebnis ergebnis =
            griffe->greife(escapeKeysym, 0, [kennung] { druecke(kennung); });
        if (ergebnis.ausgang == Tastengriff::Ausgang::gegriffen)
            griff = ergebnis.griff;
    }
    return [kennung, griff] {
        aktionen().erase(kennung);
        if (Tastengriff* g = Tastengriff::instanz(); g && griff)
            g->lasseLos(*griff);
    };
}

int GlobalesKuerzel::behandle(int status, std::uint32_t kennung) {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (status != 0) {
        if (meldeFehler)
            meldeFehler(
                t(QStringLiteral("Tastendruck nicht gelesen (Status %@)."), {QString::number(status)}));
        return status;
    }
    // A press whose action was erased in the meantime finds nothing and is dropped with 0.
    const auto it = aktionen().find(kennung);
    if (it != aktionen().end() && it->second) {
        // A copy: the action may replace itself (a stop action that undoes its own Escape).
        const std::function<void()> aktion = it->second;
        aktion();
    }
    return 0;
}

} // namespace zorvik
