#pragma once

// Keys grabbed on the X server's root window, so that their presses reach this program whichever window
// has the focus. Each grab also covers the key with Caps Lock and Num Lock on. Main thread only.

#include <QAbstractNativeEventFilter>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace zorvik {

class Tastengriff final : public QAbstractNativeEventFilter {
public:
    enum class Ausgang { gegriffen, belegt, unbekannteTaste, fehler };

    // The grabs of this process on Qt's X connection; none when the program does not run on an X server.
    static Tastengriff* instanz();

    // Grabs the key of the keysym with exactly these modifiers (an X modifier mask); `gedrueckt` runs on
    // the main thread after each press. When any variant is held by another program (or fails), every
    // variant grabbed here is let go again and the outcome says why.
    struct Ergebnis {
        Ausgang ausgang = Ausgang::fehler;
        std::uint64_t griff = 0; // valid when grabbed
    };
    Ergebnis greife(std::uint32_t keysym, std::uint16_t modifikatoren, std::function<void()> gedrueckt);
    // Lets the grab go; false when the X server refused to (the grab then stays listed and can be retried).
    bool lasseLos(std::uint64_t griff);

    bool nativeEventFilter(const QByteArray& art, void* nachricht, qintptr* ergebnis) override;

private:
    explicit Tastengriff(xcb_connection_t* verbindung, std::uint32_t wurzel);
    struct Eintrag {
        std::uint32_t keysym;
        std::vector<std::uint8_t> tasten;     // its key codes in the keyboard map at the grab
        std::vector<std::uint16_t> varianten; // the lock combinations grabbed with it
        std::uint16_t modifikatoren;
        std::function<void()> gedrueckt;
    };
    std::vector<std::uint16_t> sperrvarianten();
    Ausgang greifeAlle(Eintrag& eintrag);
    bool lasseTastenLos(const Eintrag& eintrag);
    void greifeNeu();
    // True for a press that only repeats a key still held down.
    bool istWiederholung(std::uint8_t taste, std::uint32_t zeit);

    xcb_connection_t* verbindung_;
    std::uint32_t wurzel_;
    std::uint64_t naechster_ = 1;
    std::map<std::uint64_t, Eintrag> griffe_;
    std::uint8_t xkbEreignis_ = 0;
    // Grabbed keys pressed and not yet let go (with the time of their last press or repeat), and when
    // each was last let go.
    std::map<std::uint8_t, std::uint32_t> gehalten_;
    std::map<std::uint8_t, std::uint32_t> losgelassen_;
    QTimer neuGreifen_;
};

} // namespace zorvik
