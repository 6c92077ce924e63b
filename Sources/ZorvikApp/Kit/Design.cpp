/*
 * Supplies the concrete values behind the look: colours, fonts, the spring for animations and the
 * hook for translations. The namespace-level colours are set up at program start, so statics in
 * other source files should not read them during their own initialisation. Fonts are made on each
 * call; those from plex() first go through registriert(), which loads the font files once, so
 * setzeSchriftordner has to come before the first of them. A translator set later applies from the
 * next call of uebersetze.
 */
#include "Kit/Design.hpp"

#include <QApplication>
#include <QEasingCurve>
#include <QFile>
#include <QFontDatabase>

#include <cmath>

namespace zorvik {

namespace Farbe {

// Takes red, green and blue from bits 16, 8 and 0: 0x5EE6C8 gives 94, 230 and 200, each divided by
// 255. The opacity becomes the alpha and is not mixed into the colour.
QColor srgb(std::uint32_t rgb, double deckkraft) {
    return QColor::fromRgbF(float(((rgb >> 16) & 0xFF) / 255.0), float(((rgb >> 8) & 0xFF) / 255.0),
                            float((rgb & 0xFF) / 255.0), float(deckkraft));
}

QColor Variante::farbe(const Erscheinung& e) const {
    // Contrast picks the pair, then the appearance picks within it.
    if (kontrastErhoeht(e))
        return e.dunkel ? dunkelKontrast : hellKontrast;
    return e.dunkel ? dunkel : hell;
}

namespace {
// The dark value comes first and the light one second, in the order of the fields of Dynamisch.
Dynamisch d(std::uint32_t dunkel, double a, std::uint32_t hell, double b) {
    return {srgb(dunkel, a), srgb(hell, b)};
}
Dynamisch d(std::uint32_t dunkel, std::uint32_t hell) {
    return {srgb(dunkel), srgb(hell)};
}
} // namespace

// The last two values equal those of text below, so under increased contrast muted text becomes as
// strong as normal text.
const Variante textGedaempftVariante{srgb(0xC8C8CD), srgb(0x56565B), srgb(0xF5F5F7), srgb(0x1D1D1F)};

const Dynamisch text = d(0xF5F5F7, 0x1D1D1F);
const Variante& textGedaempft = textGedaempftVariante;
const Dynamisch flaeche = d(0xFFFFFF, 0.08, 0xFFFFFF, 0.82);
const Dynamisch zeileMarkiert = d(0xFFFFFF, 0.06, 0x000000, 0.035);
const Dynamisch tag = d(0xFFFFFF, 0.10, 0x000000, 0.06);
const Dynamisch linie = d(0xFFFFFF, 0.14, 0x000000, 0.08);
const Dynamisch knopf = d(0xFFFFFF, 0.12, 0x000000, 0.06);
const Dynamisch erfolg = d(0x5EE6C8, 0x0E7C66);
const Dynamisch lauf = d(0xF0A04B, 0xE8912F);
const Dynamisch steuerung = d(0x5EE6C8, 0x1FA98B);
const Dynamisch toenung = d(0x5EE6C8, 0.10, 0x2FC4A4, 0.10);
// Opacity 0 in the light value means that this layer and the next darken nothing in the light
// appearance.
const Dynamisch glasAbdunklung = d(0x000000, 0.52, 0x000000, 0);
const Dynamisch getoentAbdunklung = d(0x000000, 0.57, 0x000000, 0);
const Dynamisch deckend = d(0x26262A, 0xF2F2F4);
const Dynamisch rundgangDeckend = d(0x26262A, 0xF2F2F4);
const Dynamisch rundgangGlas = d(0x1E2026, 0.46, 0xFFFFFF, 0.52);
const Dynamisch punkt = d(0x5EE6C8, 0x1FA98B);

const QColor menueleiste = srgb(0x000000, 0.28);
const QColor menueleistenText = srgb(0xFFFFFF);
const QColor schalterKnopf = srgb(0xFFFFFF);
const QColor schalterSchatten = srgb(0x000000, 0.25);
const QColor pdfBlatt = srgb(0xFFFFFF);
const QColor pdfBlattRand = srgb(0x000000, 0.20);
const QColor typmarkeText = srgb(0xFFFFFF);
const QColor typmarkeGrund = srgb(0x000000, 0.66);
// 29, 29, 31 is 0x1D1D1F, the light value of text, held fixed for both appearances.
const QColor aufAkzent = QColor::fromRgbF(29.0f / 255, 29.0f / 255, 31.0f / 255, 1.0f);

namespace Chips {
// Text colour first, then the fill. The fills are translucent, so the final contrast depends on
// what lies beneath.
const Chip verkleinert{d(0x6EF0D2, 0x0E7C66), d(0x5EE6C8, 0.18, 0x2FC4A4, 0.18)};
const Chip laeuft{d(0xF5AE5E, 0xA0610A), d(0xF0A04B, 0.22, 0xE8912F, 0.16)};
const Chip neutral{d(0xD0D0D5, 0x5E5E63), d(0xC8C8CD, 0.14, 0x6E6E73, 0.12)};
const Chip fehler{d(0xFF9A94, 0xB8141A), d(0xE5534B, 0.24, 0xE5534B, 0.12)};
} // namespace Chips

namespace Island {
// Plain colours that ignore the appearance. Several repeat the dark half of a token above, such as
// lauf and knopf, and have to be changed separately.
const QColor grund = srgb(0x000000);
const QColor grundOhneNotch = srgb(0x000000, 0.92);
const QColor text = srgb(0xF5F5F7);
const QColor gedaempft = srgb(0xB0B0B5);
const QColor ring = srgb(0xFFFFFF, 0.18);
const QColor akzent = srgb(0x5EE6C8);
const QColor ablageFlaeche = srgb(0x5EE6C8, 0.14);
const QColor ablageKnopf = srgb(0x1FA98B);
const QColor lauf = srgb(0xF0A04B);
const QColor laufHof = srgb(0xF0A04B, 0.22);
const QColor knopf = srgb(0xFFFFFF, 0.12);
const QColor randMarke = srgb(0x000000, 0.55);
const QColor abspielen = srgb(0xFFFFFF, 0.85);
const QColor dokument = srgb(0x1C1C1E);
const QColor chipErfolgText = srgb(0x6EF0D2);
const QColor chipErfolgFlaeche = srgb(0x5EE6C8, 0.18);
} // namespace Island

namespace Paare {
const Paar& ablageHell() {
    // Over white, red is 13.16 + 219.3, rounded to 232, and blue 28 + 219.3, rounded to 247. Green
    // lands on 251.5, just the kind of half that ueber has to treat carefully.
    static const Paar paar{0x1D1D1F, Kontrast::ueber(0x5EE6C8, 0.14, 0xFFFFFF)};
    return paar;
}
const Paar& ablageHellGedaempft() {
    // Takes the background from ablageHell, so both text colours are measured against the same
    // fill.
    static const Paar paar{0x56565B, ablageHell().grund};
    return paar;
}
} // namespace Paare

} // namespace Farbe

std::uint32_t Kontrast::ueber(std::uint32_t vordergrund, double deckkraft, std::uint32_t grund) {
    std::uint32_t ergebnis = 0;
    for (int verschiebung : {16, 8, 0}) {
        const double v = double((vordergrund >> verschiebung) & 0xFF);
        const double g = double((grund >> verschiebung) & 0xFF);
        // Two separate products, so no fused multiply-add shifts a half across the rounding edge.
        volatile double oben = deckkraft * v;
        // Volatile forces each product to be stored as a rounded double before the addition.
        volatile double unten = (1.0 - deckkraft) * g;
        const double kanal = std::round(oben + unten);
        // Clamped before the cast: an opacity outside 0 to 1 could otherwise give a negative
        // number, whose conversion is undefined, or one above 255 that spills into the next
        // channel.
        ergebnis |= std::uint32_t(std::clamp(kanal, 0.0, 255.0)) << verschiebung;
    }
    return ergebnis;
}

namespace Schrift {
namespace {

QString& schriftordner() {
    static QString ordner = QStringLiteral(":/Fonts");
    return ordner;
}

const QString plexFamilie = QStringLiteral("IBM Plex Mono");

// The system's text styles as pixel sizes.
enum class Stil { headline, body, subheadline, callout, title, title3, caption, caption2 };

double stilGroesse(Stil stil) {
    switch (stil) {
    case Stil::headline:
        return 13;
    case Stil::body:
        return 13;
    case Stil::subheadline:
        return 11;
    case Stil::callout:
        return 12;
    case Stil::title:
        return 22;
    case Stil::title3:
        return 15;
    case Stil::caption:
        return 10;
    case Stil::caption2:
        return 10;
    }
    return 13;
}

// Sizes are device-independent pixels; a half size (8.5, 10.5) goes through points, which keep fractions.
void setzeGroesse(QFont& schrift, double pixel) {
    // Pixel sizes are whole numbers in QFont, so 8.5 becomes 8.5 * 72 / 96 = 6.375 points, which
    // matches at 96 dots per inch.
    if (std::abs(pixel - std::round(pixel)) < 0.01)
        schrift.setPixelSize(int(std::lround(pixel)));
    else
        schrift.setPointSizeF(pixel * 72.0 / 96.0);
}

QFont system(double pixel, QFont::Weight gewicht = QFont::Normal) {
    QFont schrift = QApplication::font();
    setzeGroesse(schrift, pixel);
    schrift.setWeight(gewicht);
    return schrift;
}

// A headline without a weight becomes DemiBold, which sets it apart from body at the same 13
// pixels. Passing Normal explicitly has the same effect.
QFont stil(Stil s, QFont::Weight gewicht = QFont::Normal) {
    return system(stilGroesse(s),
                  s == Stil::headline && gewicht == QFont::Normal ? QFont::DemiBold : gewicht);
}

QFont plex(double pixel, bool medium) {
    // Must run before the family list is read below, because that result is kept for the rest of
    // the process.
    registriert();
    QFont schrift(plexFamilie);
    schrift.setWeight(medium ? QFont::Medium : QFont::Normal);
    setzeGroesse(schrift, pixel);
    // Listing the families is slow and running pictures ask for this font in every frame; the fonts
    // the app added do not go away while it runs.
    static const bool vorhanden = QFontDatabase::families().contains(plexFamilie);
    if (!vorhanden)
        return system(pixel, medium ? QFont::Medium : QFont::Normal);
    return schrift;
}

} // namespace

// Has no effect on loading once registriert() has run, since that result is kept.
void setzeSchriftordner(const QString& ordner) {
    schriftordner() = ordner;
}

bool registriert() {
    static const bool ergebnis = [] {
        for (const char* name : {"IBMPlexMono-Regular", "IBMPlexMono-Medium"}) {
            const QString datei =
                schriftordner() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".woff");
            // A missing file is skipped, because the family may also be installed on the system.
            if (QFile::exists(datei))
                QFontDatabase::addApplicationFont(datei); // a failure shows up in the check below
        }
        const QStringList stile = QFontDatabase::styles(plexFamilie);
        // Stricter than the test in plex(), which asks for the family alone: with just the Regular
        // cut this is false, yet plex() still uses the family.
        return QFontDatabase::families().contains(plexFamilie) && stile.contains(QStringLiteral("Regular")) &&
               stile.contains(QStringLiteral("Medium"));
    }();
    return ergebnis;
}

QFont titel() {
    return stil(Stil::headline);
}
QFont text() {
    return stil(Stil::body);
}
QFont name() {
    return stil(Stil::body, QFont::Medium);
}
QFont klein() {
    return stil(Stil::subheadline);
}
QFont fuss() {
    return stil(Stil::callout);
}
QFont chip() {
    return stil(Stil::subheadline, QFont::DemiBold);
}
QFont knopf() {
    return stil(Stil::subheadline, QFont::Medium);
}
QFont summe() {
    return system(28, QFont::DemiBold);
}
QFont summeVon() {
    return stil(Stil::title3, QFont::Medium);
}
QFont feld() {
    return plex(12, true);
}
QFont feldLeer() {
    return stil(Stil::callout);
}
QFont rundgangTitel() {
    return stil(Stil::title, QFont::DemiBold);
}
QFont dialogTitel() {
    return stil(Stil::title3, QFont::DemiBold);
}
QFont rundgangZeile() {
    return stil(Stil::body, QFont::DemiBold);
}
QFont rundgangText() {
    return stil(Stil::callout);
}
QFont knopfGross() {
    return stil(Stil::body, QFont::Medium);
}
QFont knopfKarte() {
    return stil(Stil::callout, QFont::Medium);
}
QFont zahl() {
    return plex(11, false);
}
QFont zahlGross() {
    return plex(12, true);
}
QFont chipZahl() {
    return plex(11, true);
}
QFont label() {
    return plex(10, true);
}
QFont typmarke() {
    return plex(8.5, true);
}
// Passes through points: 10.5 pixels become 7.875.
QFont stoppKlein() {
    return system(10.5, QFont::Medium);
}
QFont kuerzel() {
    return plex(12, false);
}

} // namespace Schrift

double Feder::wert(double t) const {
    // Before the start the motion rests at 0.
    if (t <= 0)
        return 0;
    const double w0 = 2 * M_PI / antwort;
    // Kept below 1 because wd would be 0 at critical damping and is a divisor below; above 1 the
    // root would be of a negative number.
    const double zeta = std::min(daempfung, 0.999999);
    const double wd = w0 * std::sqrt(1 - zeta * zeta);
    const double huelle = std::exp(-zeta * w0 * t);
    // An oscillation fading inside an exponential envelope. For morphen it peaks after about 0.46
    // s at roughly 1.0015.
    return 1 - huelle * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
}

double Feder::dauer() const {
    const double w0 = 2 * M_PI / antwort;
    // Solves for the time at which the envelope has fallen to 1/2000. For morphen that is 7.6 /
    // (0.9 * 15.71), about 0.54 s.
    return std::log(2000.0) / (std::min(daempfung, 0.999999) * w0);
}

const Feder Feder::morphen{0.4, 0.9, 0};

namespace {
qreal morphenVerlauf(qreal fortschritt) {
    const Feder& feder = Feder::morphen;
    // The end is set to exactly 1, because the formula still gives about 1.001 there and the
    // animated value would stop beside its target.
    return fortschritt >= 1 ? 1 : feder.wert(fortschritt * feder.dauer());
}
} // namespace

// The curve maps progress, not time, so the animation has to last morphen.dauer(), about 538 ms,
// to move at the spring's own speed.
QEasingCurve Feder::morphenKurve() {
    QEasingCurve kurve;
    kurve.setCustomType(&morphenVerlauf);
    return kurve;
}

namespace {
std::function<QString(const QString&)>& uebersetzer() {
    static std::function<QString(const QString&)> funktion;
    return funktion;
}
} // namespace

void setzeUebersetzer(std::function<QString(const QString&)> funktion) {
    // An empty function brings back the untranslated texts.
    uebersetzer() = std::move(funktion);
}

QString uebersetze(const QString& text) {
    return uebersetzer() ? uebersetzer()(text) : text;
}

} // namespace zorvik
