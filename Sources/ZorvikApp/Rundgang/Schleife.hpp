#pragma once

// The loop clock of the tour's pictures: every moving value is a pure function of the loop time, so a
// picture can be stopped, restarted and frozen on its still frame exactly. One clock per picture counts
// seconds on the island's frame clock while the picture may move; otherwise the picture shows its still
// frame.

#include "Island/Takt.hpp"
#include "Kit/Design.hpp"

#include <QObject>
#include <QWidget>

#include <functional>
#include <vector>

namespace zorvik {

// One keyframe: the position in the loop (0…1) and the value there.
struct Schluessel {
    double anteil = 0;
    double wert = 0;
};
using Schluesselliste = std::vector<Schluessel>;

namespace Schleife {
// The spring step response each segment follows: 0 at s ≤ 0 (and for NaN), 1 from s = 1 on, with a
// slight overshoot in between (response 0.4 s, damping 0.9, the segment mapped onto 0.6 s).
double ease(double s);
// The value of the list at time `t` of a loop `periode` long.
double wert(double t, double periode, const Schluesselliste& liste);
} // namespace Schleife

// The evaluator of one animated group: every list it reads sees the same moment.
struct ImTakt {
    double t = 0;
    double periode = 1;
    double operator()(const Schluesselliste& liste) const { return Schleife::wert(t, periode, liste); }
};

// Seconds since the loop (re)started; ticks on a `Takt` only while running.
class Schleifenuhr final : public QObject {
    Q_OBJECT
public:
    // `jetzt` gives monotonic seconds; tests pass their own and tick by hand.
    explicit Schleifenuhr(Takt::Uhr jetzt = {}, bool vonHand = false, QObject* eltern = nullptr);

    double zeit() const { return zeit_; }
    bool laeuft() const { return takt_.laeuft(); }
    // Running: the time is taken now and on every frame. Stopped: the time stays where it was.
    void setzeLaufen(bool laufen, const QWidget* ansicht = nullptr);
    // Back to 0, counting from now.
    void neustart();
    // One frame now (the timer calls it; tests on virtual time too).
    void schlage() { takt_.schlage(); }

signals:
    void zeitGeaendert(double zeit);

private:
    bool zaehle();
    void setzeZeit(double zeit);
    Takt::Uhr jetzt_;
    double start_ = 0;
    double zeit_ = 0;
    Takt takt_;
};

// The base of every looping picture: runs while allowed (`aktiv`) and motion is not reduced, else shows
// the moment `endbild`. A change of `aktiv` to true starts the loop from its beginning.
class Schleifenbild : public QWidget {
    Q_OBJECT
public:
    Schleifenbild(double endbild, QWidget* eltern = nullptr);

    double endbild() const { return endbild_; }
    bool aktiv() const { return aktiv_; }
    void setzeAktiv(bool aktiv);
    bool laeuft() const;
    // The moment shown: the clock's time while running, else the still frame.
    double zeit() const;
    Schleifenuhr& uhr() { return *uhr_; }
    // Tests: a clock on virtual time in place of the real one.
    void setzeUhr(Takt::Uhr jetzt);

protected:
    // Draws the picture at the moment `zeit()`.
    virtual void male(QPainter& maler, const Erscheinung& e) = 0;
    void paintEvent(QPaintEvent* ereignis) override;
    void showEvent(QShowEvent* ereignis) override;
    void hideEvent(QHideEvent* ereignis) override;

private:
    void pruefe();
    double endbild_;
    bool aktiv_ = true;
    bool angezeigt_ = false;
    Schleifenuhr* uhr_;
};

} // namespace zorvik
