#pragma once

// The loop clock of the tour's pictures: every moving value is a pure function of the loop time, so a
// picture can be stopped, restarted and frozen on its still frame exactly. One clock per picture counts
// seconds while the picture may move; otherwise the picture shows its still frame. All running clocks
// tick together on one shared timer at the screen's refresh rate, never more than 60 times a second, and
// the timer stops when no clock runs or every running clock rests in a pause of its loop.

#include "Kit/Design.hpp"

#include <QImage>
#include <QObject>
#include <QWidget>

#include <array>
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
// The time up to which the list keeps the value it has at `t` (at least until then; infinite for a list
// that never moves); `t` itself while the value moves.
double haeltBis(double t, double periode, const Schluesselliste& liste);
} // namespace Schleife

// The evaluator of one animated group: every list it reads sees the same moment.
struct ImTakt {
    double t = 0;
    double periode = 1;
    double operator()(const Schluesselliste& liste) const;
};

// Seconds since the loop (re)started; ticks on the shared loop timer only while running.
class Schleifenuhr final : public QObject {
    Q_OBJECT
public:
    // Monotonic seconds.
    using Uhr = std::function<double()>;
    // `jetzt` gives monotonic seconds; tests pass their own and tick by hand (`vonHand`: no timer).
    explicit Schleifenuhr(Uhr jetzt = {}, bool vonHand = false, QObject* eltern = nullptr);
    ~Schleifenuhr() override;

    double zeit() const { return zeit_; }
    bool laeuft() const { return laeuft_; }
    // Running: the time is taken now and on every frame. Stopped: the time stays where it was.
    void setzeLaufen(bool laufen, const QWidget* ansicht = nullptr);
    // Back to 0, counting from now.
    void neustart();
    // Nothing the clock drives changes before the loop time `zeit`: until then the clock takes no time
    // and the shared timer skips it (stops, when no other clock is awake).
    void ruheBis(double zeit);
    // Ends a rest early: the inputs of the picture changed.
    void wecke();
    // One frame now (the shared timer calls it; tests on virtual time too).
    void schlage();
    // Whether the shared timer serves any running clock (ticking, or waiting for the end of a rest), and
    // its period in milliseconds (tests and benches).
    static bool taktLaeuft();
    static int taktIntervall();

signals:
    void zeitGeaendert(double zeit);

private:
    bool zaehle();
    void setzeZeit(double zeit);
    Uhr jetzt_;
    double start_ = 0;
    double zeit_ = 0;
    // The loop time the clock rests until; 0 while awake.
    double ruhe_ = 0;
    bool vonHand_ = false;
    bool laeuft_ = false;
};

// The base of every looping picture: runs while allowed (`aktiv`), motion is not reduced and the picture
// has something to move, else shows the moment `endbild`. A change of `aktiv` to true starts the loop
// from its beginning. While running, each tick draws the frame off screen, strip by strip, redrawing only
// the strips whose keyframes changed, and repaints only the pixels that changed, so the window behind
// redraws small areas and a pause in the loop costs no paint.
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
    void setzeUhr(Schleifenuhr::Uhr jetzt);

    // The running frame as drawn off screen (null while still); tests compare it with a direct paint.
    const QImage& puffer() const { return puffer_; }
    // The moment shown drawn anew: in strips as a tick draws it, or in one piece as a paint on the widget
    // does (tests).
    QImage neuGezeichnet(bool inStreifen);

protected:
    // Draws the picture at the moment `zeit()`.
    virtual void male(QPainter& maler, const Erscheinung& e) = 0;
    // False while the picture's inputs leave nothing to move: the clock then stops.
    virtual bool bewegt() const { return true; }
    // Inputs changed: runs or stops the clock as needed and draws the picture anew.
    void erneuere();
    void paintEvent(QPaintEvent* ereignis) override;
    void showEvent(QShowEvent* ereignis) override;
    void hideEvent(QHideEvent* ereignis) override;

private:
    void pruefe();
    void verbindeUhr();
    void tick();
    // A frame of the widget's size in device pixels, with its pixel ratio and resolution; `bild` is
    // reused when it already fits.
    QImage rahmenbild(QImage bild) const;
    QImage zeichnePuffer(bool uebernehmen = true);
    bool unveraendert() const;
    void ruheWoMoeglich();
    double endbild_;
    bool aktiv_ = true;
    bool angezeigt_ = false;
    Schleifenuhr* uhr_;
    QImage puffer_;
    // The frame shown before `puffer_`, kept to draw the next one in.
    QImage vorrat_;
    // Every keyframe list a strip of the frame in `puffer_` read, with its loop length and the value it
    // gave; one list of them per strip.
    struct Gelesen {
        Schluesselliste liste;
        double periode;
        double wert;
    };
    std::vector<std::vector<Gelesen>> gelesen_;
    // Strip images over the rows of the two frame buffers, kept with the paint engine each one holds:
    // making an engine costs more than a strip with little in it.
    struct Streifensatz {
        const uchar* daten = nullptr;
        QSize groesse;
        qsizetype zeilenlaenge = 0;
        qreal dichte = 0;
        int punkteJeMeter = 0;
        std::vector<QImage> streifen;
    };
    std::array<Streifensatz, 2> streifensaetze_;
    std::size_t naechsterSatz_ = 0;
    Streifensatz& streifenVon(QImage& bild, int hoehe);
    // The rows of the last frame drawn anew (the others were taken over from the frame before).
    int neuVon_ = 0;
    int neuBis_ = 0;
};

} // namespace zorvik
