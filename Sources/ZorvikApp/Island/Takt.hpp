#pragma once

// The frame clock: calls a step with the time since the previous frame, once per screen refresh, until
// the step reports that nothing moves any more; then it stops and costs nothing. The first frame after a
// start steps 1/120 s, every later one the measured time but never more than 50 ms, so a stalled frame
// does not fling the springs. The time source is injectable so tests run on virtual time.

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class QWidget;

namespace zorvik {

class Takt final : public QObject {
    Q_OBJECT
public:
    // Takes the time step in seconds; true while something still moves.
    using Schritt = std::function<bool(double dt)>;
    // Monotonic time in seconds.
    using Uhr = std::function<double()>;

    // With `vonHand` the clock runs no timer: whoever drives virtual time calls `schlage()`.
    explicit Takt(Schritt schritt, Uhr uhr = {}, bool vonHand = false, QObject* eltern = nullptr);

    // Starts ticking at the refresh rate of the view's screen (120 Hz without one); does nothing while
    // the clock runs already.
    void starte(const QWidget* ansicht = nullptr);
    bool laeuft() const { return laeuft_; }
    // One frame now; the timer calls it, tests on virtual time call it themselves.
    void schlage();
    // Stops without a last step.
    void halte();
    // The frame period in milliseconds while it runs, rounded.
    int intervall() const { return static_cast<int>(periode_ * 1000 + 0.5); }

    static constexpr double ersterSchritt = 1.0 / 120;
    static constexpr double laengsterSchritt = 0.05;

private:
    void tick();
    void plane();

    Schritt schritt_;
    Uhr jetzt_;
    QTimer uhr_;
    bool vonHand_ = false;
    bool laeuft_ = false;
    std::optional<double> zuletzt_;
    double periode_ = 1.0 / 120;
    // When the next frame is due, on the monotonic clock; advances by exactly one period per frame.
    double faellig_ = 0;
    // Counts starts, so a tick can tell that its step started the clock afresh.
    unsigned laeufe_ = 0;
};

} // namespace zorvik
