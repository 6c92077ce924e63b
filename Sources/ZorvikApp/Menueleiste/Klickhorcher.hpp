#pragma once

// What the click guard hears of the desktop while the panel is open: every mouse button press and
// release anywhere (XInput2 raw events on the root window) and every start of a drag (a new owner of the
// XdndSelection, through XFixes). It listens on an X connection of its own, read on the main thread, so
// it sees clicks that go to other programs, which Qt never delivers. That connection is opened once and
// kept for the app's life; while no panel is open it selects nothing, so clicks elsewhere wake nobody.

#include "Menueleiste/Klickwache.hpp"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

namespace zorvik {

class Klickhorcher final : public QObject {
    Q_OBJECT
public:
    // None when there is no X server or it lacks XInput 2 or XFixes.
    static std::unique_ptr<Klickhorcher> starte(std::function<void(const Klick&)> melde);
    ~Klickhorcher() override;

    // The X server's clock now, in seconds (one round trip).
    double jetzt();
    // Reports nothing more from now on.
    void verstumme();
    // Drags started since listening began.
    std::uint64_t zaehler() const { return zaehler_; }

private:
    struct Verbindung;
    Klickhorcher(Verbindung& verbindung, std::function<void(const Klick&)> melde);
    void lies();

    Verbindung& verbindung_;
    std::function<void(const Klick&)> melde_;
    std::uint64_t zaehler_ = 0;
};

} // namespace zorvik
