#pragma once

// The keyboard's brightness keys for external displays: while the setting "helligkeitstasten" is on
// and an external display is attached, the keys are grabbed on the X server and each press steps the
// level of a display through the brightness model. A grab always takes the key from the rest of the
// desktop, so only the combinations the model can act on are grabbed: the plain key and Control with
// it, or with a built-in panel online only Control with it (the plain key stays with the desktop's
// own brightness handling). Main thread only.

#include "Monitor/Monitor.hpp"

#include <QObject>
#include <QPoint>

#include <memory>

namespace zorvik {

class Einstellungen;

// Why the brightness keys cannot be taken, other than another program holding them; `text` is shown.
struct Hindernis {
    QString text;
};

class Helligkeitstasten final : public QObject {
    Q_OBJECT
public:
    // One key event as the model sees it.
    struct Taste {
        bool heller = false;
        bool gedrueckt = false;
        bool control = false;
        bool andere = false; // Shift, Alt or Super
        bool wiederholt = false;
        bool verbraucht = false;
        bool operator==(const Taste&) const = default;
    };

    // An installed grab; the X11 one holds its own connection to the server.
    class Griff {
    public:
        virtual ~Griff() = default;
        virtual bool laeuft() const = 0;
    };

    // How key events reach the model: nullopt tells that the grab was renewed (the keymap changed)
    // and held presses are to be forgotten.
    using Rueckruf = std::function<void(const std::optional<Taste>&)>;

    struct Tastenzugang {
        // Whether the keys may be taken at all; X11 asks for no permission.
        std::function<bool()> vertraut;
        // Grabs the keys; `nurMitControl` leaves the plain key to the desktop. None when another
        // program holds them; throws `Hindernis` for other causes.
        std::function<std::unique_ptr<Griff>(Rueckruf rueckruf, bool nurMitControl)> oeffne;
        std::function<bool(const Griff&)> laeuft;
        std::function<void(std::unique_ptr<Griff>)> schliesse;
        // Asking for the permission and showing where to grant it; nothing to do on X11.
        std::function<void()> frage;
        std::function<void()> einstellungen;

        static Tastenzugang system();
    };

    Helligkeitstasten(Monitor& monitor, std::shared_ptr<Einstellungen> einstellungen, Tastenzugang zugang,
                      bool beobachten, std::function<QPoint()> zeiger = {}, QObject* eltern = nullptr);
    ~Helligkeitstasten() override;

    // Installs, keeps or removes the grab and updates the model's key state.
    void pruefe();
    // Decides on one event; true when the model handled it.
    bool verbraucht(const std::optional<Taste>& taste);

    bool greift() const { return griff_ != nullptr; }
    const std::map<bool, Taste>& gehalten() const { return gehalten_; }

    static const QString griffGescheitert;
    static const QString ohneXServer;
    static const QString ohneTasten;

private:
    Monitor& monitor_;
    std::shared_ptr<Einstellungen> einstellungen_;
    Tastenzugang zugang_;
    std::function<QPoint()> zeiger_;
    std::unique_ptr<Griff> griff_;
    bool griffNurMitControl_ = false;
    std::map<bool, Taste> gehalten_;
};

} // namespace zorvik
