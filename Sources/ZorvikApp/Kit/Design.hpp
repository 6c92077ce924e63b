#pragma once

// The design tokens every view names instead of spelling colours, fonts or springs of its own.
// Dynamic colours hold a dark and a light value and resolve against an `Erscheinung`.

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>

class QEasingCurve;

namespace zorvik {

// How a view is drawn right now: the resolved appearance and the accessibility settings.
struct Erscheinung {
    bool dunkel = false;
    bool kontrast = false;             // increased contrast
    bool transparenzReduziert = false; // glass becomes opaque
    bool bewegungReduziert = false;    // springs snap
    bool zusammensetzer = true;        // a compositor blends translucent windows
    bool unschaerfe = false;           // the compositor blurs behind windows that ask for it
    bool operator==(const Erscheinung&) const = default;
};

namespace Farbe {

// A colour with a value for each appearance.
struct Dynamisch {
    QColor dunkel;
    QColor hell;
    QColor farbe(const Erscheinung& e) const { return e.dunkel ? dunkel : hell; }
};

// A dynamic colour that also changes under increased contrast.
struct Variante {
    QColor dunkel;
    QColor hell;
    QColor dunkelKontrast;
    QColor hellKontrast;
    QColor farbe(const Erscheinung& e) const;
};

// The two colours of a state chip.
struct Chip {
    Dynamisch textfarbe;
    Dynamisch flaeche;
};

// A text colour on its background, packed 0xRRGGBB, for colours that must be computed.
struct Paar {
    std::uint32_t text = 0;
    std::uint32_t grund = 0;
};

extern const Variante textGedaempftVariante;

extern const Dynamisch text;
extern const Variante& textGedaempft;
extern const Dynamisch flaeche;
extern const Dynamisch zeileMarkiert;
extern const Dynamisch tag;
extern const Dynamisch linie;
extern const Dynamisch knopf;
extern const Dynamisch erfolg;
extern const Dynamisch lauf;
extern const Dynamisch steuerung;
extern const Dynamisch toenung;
extern const Dynamisch glasAbdunklung;
extern const Dynamisch getoentAbdunklung;
extern const Dynamisch deckend;
extern const Dynamisch rundgangDeckend;
extern const Dynamisch rundgangGlas;
extern const Dynamisch punkt;

extern const QColor menueleiste;
extern const QColor menueleistenText;
extern const QColor schalterKnopf;
extern const QColor schalterSchatten;
extern const QColor pdfBlatt;
extern const QColor pdfBlattRand;
extern const QColor typmarkeText;
extern const QColor typmarkeGrund;

// The fixed near-black of text on the accent colour (selected segments, primary card buttons).
extern const QColor aufAkzent;

namespace Chips {
extern const Chip verkleinert;
extern const Chip laeuft;
extern const Chip neutral;
extern const Chip fehler;
} // namespace Chips

namespace Island {
extern const QColor grund;
extern const QColor grundOhneNotch;
extern const QColor text;
extern const QColor gedaempft;
extern const QColor ring;
extern const QColor akzent;
extern const QColor ablageFlaeche;
extern const QColor ablageKnopf;
extern const QColor lauf;
extern const QColor laufHof;
extern const QColor knopf;
extern const QColor randMarke;
extern const QColor abspielen;
extern const QColor dokument;
extern const QColor chipErfolgText;
extern const QColor chipErfolgFlaeche;
} // namespace Island

namespace Paare {
const Paar& ablageHell();
const Paar& ablageHellGedaempft();
} // namespace Paare

// Any token (dynamic, variant or fixed) as one callable, for views that take a colour as a parameter.
using Farbwahl = std::function<QColor(const Erscheinung&)>;
template <class Token> Farbwahl wahl(const Token& token) {
    return [&token](const Erscheinung& e) { return token.farbe(e); };
}
inline Farbwahl fest(const QColor& farbe) {
    return [farbe](const Erscheinung&) { return farbe; };
}

// Whether increased contrast is in force for that appearance.
inline bool kontrastErhoeht(const Erscheinung& e) {
    return e.kontrast;
}

// An sRGB colour from 0xRRGGBB and an opacity.
QColor srgb(std::uint32_t rgb, double deckkraft = 1.0);

} // namespace Farbe

namespace Kontrast {
// The foreground laid over the background at that opacity, channel by channel.
std::uint32_t ueber(std::uint32_t vordergrund, double deckkraft, std::uint32_t grund);
} // namespace Kontrast

namespace Schrift {
QFont titel();
QFont text();
QFont name();
QFont klein();
QFont fuss();
QFont chip();
QFont knopf();
QFont summe();
QFont summeVon();
QFont feld();
QFont feldLeer();
QFont rundgangTitel();
QFont dialogTitel();
QFont rundgangZeile();
QFont rundgangText();
QFont knopfGross();
QFont knopfKarte();
QFont zahl();
QFont zahlGross();
QFont chipZahl();
QFont label();
QFont typmarke();
QFont stoppKlein();
QFont kuerzel();

// Registers IBM Plex Mono once; true when both cuts can be used by name afterwards.
bool registriert();

// Where the font files are looked up (the app's resources); tests point it elsewhere before first use.
void setzeSchriftordner(const QString& ordner);
} // namespace Schrift

// A spring: response (s), damping fraction and blend duration.
struct Feder {
    double antwort = 0.4;
    double daempfung = 0.9;
    double ueberblendung = 0;

    // Progress 0…1 (overshooting slightly) at t seconds after the start.
    double wert(double t) const;
    // Time until the motion has settled within half a thousandth of the distance.
    double dauer() const;

    static const Feder morphen;
    // An easing curve for Qt animations that follows `morphen` over its `dauer()`.
    static QEasingCurve morphenKurve();
};

// Turns German source texts into the current language; the shell installs `t`, the default is the identity.
void setzeUebersetzer(std::function<QString(const QString&)> uebersetzer);
QString uebersetze(const QString& text);

} // namespace zorvik
