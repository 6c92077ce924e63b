#pragma once

// The settings window: an ordinary decorated window around the settings content, 560 wide, whose height
// follows the height the content asks for with a spring stepped by the frame clock, its top edge staying
// where it is and the window staying on its screen. Made on first demand and reused; closing only hides
// it. Main thread only.

#include "Island/Federwert.hpp"
#include "Island/Takt.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace zorvik {

class Einstellungsfenster final : public QWidget {
    Q_OBJECT
public:
    explicit Einstellungsfenster(QWidget* inhalt);

protected:
    // Escape closes the window, as in the platform's own settings windows.
    void keyPressEvent(QKeyEvent* ereignis) override;
};

class Einstellungshost final : public QObject {
    Q_OBJECT
public:
    // Builds the settings content; it reports the height it needs through `passeHoeheAn`.
    using Inhalt = std::function<QWidget*(std::function<void(double)> passeHoeheAn)>;

    // Without `inhalt` a placeholder stands in. `uhr` and `vonHand` go to the frame clock (tests step it).
    explicit Einstellungshost(Inhalt inhalt = {}, Takt::Uhr uhr = {}, bool vonHand = false,
                              QObject* eltern = nullptr);
    ~Einstellungshost() override;

    // Creates the window on first use and shows it; later calls show the same window.
    void zeige();
    // The height the content asks for: sprung to while the window is visible, else taken at once.
    void einstellungsHoehe(double hoehe);

    Einstellungsfenster* fenster() const { return fenster_; }
    const Federwert& hoehe() const { return hoehe_; }
    Takt* hoehenTakt() const { return takt_.get(); }

    static constexpr int breite = 560;

private:
    bool schritt(double dt);
    void wendeHoeheAn();

    Inhalt inhalt_;
    Takt::Uhr uhr_;
    bool vonHand_;
    QPointer<Einstellungsfenster> fenster_;
    Federwert hoehe_{760, 0, 760, 760, 0, 0.4, 0.9};
    std::unique_ptr<Takt> takt_;
};

} // namespace zorvik
