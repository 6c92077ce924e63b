#pragma once

// The global shortcuts: toggle the automation, undo the last replacement, shrink the clipboard and, only
// while a recording runs, Escape to stop it. Each purpose holds at most one registered shortcut; a new one
// is grabbed before the old one is let go, so a shortcut that another program holds leaves the purpose
// with the one it had. Main thread only.

#include "Shell/Kuerzel.hpp"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace zorvik {

class Aufraeumung;

class GlobalesKuerzel final {
public:
    enum class Zweck : std::uint32_t {
        automatik = 1,
        letzteRueckgaengig = 2,
        aufnahmeStoppen = 3,
        zwischenablage = 4
    };

    // Lets a registration go again; true when the system released the key.
    using Abmelden = std::function<bool()>;
    // Registers a shortcut for a purpose; an empty closure when that failed (for example a key another
    // program holds).
    using Melde = std::function<Abmelden(const Kuerzel&, Zweck)>;
    // Sets up the delivery of presses; 0 when that worked.
    using Installiere = std::function<int()>;

    // The defaults grab keys on the X server; `aufraeumung` receives releases that failed.
    GlobalesKuerzel(Installiere installiere = {}, Melde melde = {}, Aufraeumung* aufraeumung = nullptr);

    // Stores `aktion` for the purpose whatever follows; registers the shortcut unless it is the one the
    // purpose already has. False when the system refused it; the earlier one then stays.
    bool registriere(const Kuerzel& kuerzel, Zweck zweck, std::function<void()> aktion);
    std::optional<Kuerzel> aktiv(Zweck zweck) const;

    // Set when presses cannot arrive (no X server, or the delivery could not be set up).
    std::optional<QString> fehler;

    // Escape for a running recording: grabbed now, let go by the returned closure (which also forgets the
    // action). A failed grab still returns a closure.
    static std::function<void()> fangeEsc(std::function<void()> stoppe);
    // Runs the action stored under the id of a press; a read failure goes to `meldeFehler`.
    static int behandle(int status, std::uint32_t kennung);

    static std::map<std::uint32_t, std::function<void()>>& aktionen();
    // Where failures while a press is read go; the application writes them to "kuerzelFehler".
    static std::function<void(const QString&)> meldeFehler;

    // The X server grab behind the default `melde`.
    static Abmelden meldeBeimXServer(const Kuerzel& kuerzel, Zweck zweck);
    static int installiereBeimXServer();

private:
    std::map<Zweck, Abmelden> registrierungen_;
    std::map<Zweck, Kuerzel> registriert_;
    Melde melde_;
    Aufraeumung* aufraeumung_;
};

} // namespace zorvik
