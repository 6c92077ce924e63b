#pragma once

// The tray icon's state: its label (also the tooltip) and the opacity of the working pulse.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <optional>

namespace zorvik {

struct Symbolzustand {
    bool arbeitet = false; // a batch runs or a capture job is open
    bool an = true;        // "automatik" (missing counts as on)
    bool wirkt = true;     // the automation really runs
    bool updateBereit = false;

    // The German source text of the label, translated by the caller.
    QString beschriftung() const;
};

struct Pulsschritt {
    double deckkraft = 1;
    bool stoppe = false; // the timer ends with this tick
};

// One tick `sekunden` after the pulse began: a cosine between 1.0 and 0.4 with a period of 1.2 s that
// starts at 1.0; once work has ended it runs on to its next near-full point. Without a timer, or under
// reduce motion, the icon is full.
Pulsschritt pulsSchritt(double sekunden, bool timerLaeuft, bool bewegungReduziert, bool pulsAus);

// The contrast ratio of two colours (1 to 21), from their relative luminance.
double kontrastverhaeltnis(const QColor& a, const QColor& b);

// The symbol's colour on the tray's background: the text colour of the appearance that stands out from
// it most (the update tint of that appearance while an update waits; black or white where neither text
// colour reaches 4.5:1). Without a known background the app's own appearance decides.
QColor symbolfarbe(const std::optional<QColor>& leistengrund, bool dunkel, bool update);

// Where the bar under the icon is unknown (a StatusNotifierItem host draws the icon itself and tells
// nobody where): a dark plate on a light ground one pixel wider, which stands out from light and from
// dark bars alike; the glyph and the rim take the light colour, the update tint while an update waits.
struct Zweifarbig {
    QColor platte;
    QColor hell;
};
Zweifarbig zweifarbig(bool update);

class Symbolbild;
// The symbol at `skala` pixels per point: in `farbe` alone, or two-toned where `zwei` is given.
QImage symbolbildFuerLeiste(const Symbolbild& bild, qreal skala, const QColor& farbe,
                            const std::optional<Zweifarbig>& zwei);

// The icon's frame as the tray reports it, when it shows where the icon is: shown (`sichtbar`), and not
// a stand-in inside the free area of a screen whose bar reserves an edge.
std::optional<QRect> symbolrahmen(const QRect& geometrie, bool sichtbar, const QRect& bildschirm,
                                  const QRect& verfuegbar);

} // namespace zorvik
