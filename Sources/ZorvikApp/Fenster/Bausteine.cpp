/*
 * Draws the small coloured parts the views are built from. The types that take a colour keep it as
 * a function of the appearance, not as a fixed value, and the others look theirs up by token, so a
 * theme change needs no new objects. The painted widgets connect `geaendert` to `update()` and
 * resolve the colour in their paint event. The label leaves drawing to QLabel, so it has to write
 * the resolved colour into its palette instead. Setters store the new value and then trigger the
 * same repaint or recolouring.
 */
#include "Fenster/Bausteine.hpp"

#include "Kit/Symbole.hpp"

#include <QPainter>

#include <algorithm>

namespace zorvik {

Beschriftung::Beschriftung(const QString& text, const QFont& schrift, Farbe::Farbwahl farbe, QWidget* eltern)
    : QLabel(text, eltern), farbe_(std::move(farbe)) {
    setFont(schrift);
    setTextFormat(Qt::PlainText);
    // Inside a button a label would take the button's text role.
    setForegroundRole(QPalette::WindowText);
    faerbe();
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, &Beschriftung::faerbe);
}

// Recolours at once; the stored function is also what later appearance changes evaluate.
void Beschriftung::setzeFarbe(Farbe::Farbwahl farbe) {
    farbe_ = std::move(farbe);
    faerbe();
}

// The new policy replaces the label's whole policy, so height-for-width has to be set on it
// explicitly. Without it a layout would not ask for the height at the real width, and wrapped
// lines could be cut off.
void Beschriftung::umbrechen() {
    setWordWrap(true);
    QSizePolicy politik(QSizePolicy::Expanding, QSizePolicy::Preferred);
    politik.setHeightForWidth(true);
    setSizePolicy(politik);
}

// Works on a copy of the current palette and changes one role, the one the constructor chose as
// foreground role. Another role here would leave the text colour unchanged.
void Beschriftung::faerbe() {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, farbe_(erscheinungFuer(this)));
    setPalette(p);
}

Kasten::Kasten(Farbe::Farbwahl flaeche, qreal radius, QWidget* eltern)
    : QWidget(eltern), flaeche_(std::move(flaeche)), radius_(radius) {
    // `update` has several overloads; `qOverload<>` picks the one without arguments, which
    // repaints the whole widget.
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

void Kasten::setzeFlaeche(Farbe::Farbwahl flaeche) {
    flaeche_ = std::move(flaeche);
    update();
}

void Kasten::paintEvent(QPaintEvent*) {
    // An empty colour function is allowed and leaves the box unpainted; calling it would throw.
    if (!flaeche_)
        return;
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    maler.setPen(Qt::NoPen);
    maler.setBrush(flaeche_(erscheinungFuer(this)));
    maler.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

Symbolkachel::Symbolkachel(QString symbol, QWidget* eltern) : QWidget(eltern), symbol_(std::move(symbol)) {
    setFixedSize(28, 28);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

void Symbolkachel::setzeGedimmt(bool gedimmt) {
    gedimmt_ = gedimmt;
    update();
}

void Symbolkachel::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinungFuer(this);
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    maler.setPen(Qt::NoPen);
    maler.setBrush(gedimmt_ ? Farbe::tag.farbe(e) : Farbe::Chips::verkleinert.flaeche.farbe(e));
    maler.drawRoundedRect(QRectF(rect()), 8, 8);
    // The 16-point symbol is centred on the tile: 6 + 16 + 6 = 28.
    Symbole::zeichne(maler, symbol_, QRectF(6, 6, 16, 16),
                     gedimmt_ ? Farbe::textGedaempft.farbe(e) : Farbe::Chips::verkleinert.textfarbe.farbe(e));
}

// Opens its own painter on the row, so it has to be called from that row's paint event, while no
// other painter is active on it.
void zeichneMarkierung(QWidget* zeile) {
    QPainter maler(zeile);
    maler.setRenderHint(QPainter::Antialiasing);
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::zeileMarkiert.farbe(erscheinungFuer(zeile)));
    maler.drawRoundedRect(QRectF(zeile->rect()), 9, 9);
}

Trennlinie::Trennlinie(QWidget* eltern) : QWidget(eltern) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

void Trennlinie::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    // Widget heights are whole numbers, so the widget is 1 high and the line fills its upper half.
    maler.fillRect(QRectF(0, 0, width(), 0.5), Farbe::linie.farbe(erscheinungFuer(this)));
}

Balken::Balken(double anteil, qreal hoehe, Farbe::Farbwahl farbe, QWidget* eltern)
    : QWidget(eltern), anteil_(anteil), farbe_(std::move(farbe)) {
    // The fraction is cut off, so a height of 4.5 gives a bar 4 high.
    setFixedHeight(int(hoehe));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

void Balken::setzeAnteil(double anteil) {
    anteil_ = anteil;
    update();
}

qreal Balken::gefuellt(double anteil, qreal breite) {
    // For a width of 200, a share of 0.25 gives 50, 1.4 gives 200 and -0.2 gives 0. `anteil_`
    // itself stays unclamped.
    return breite * std::clamp(anteil, 0.0, 1.0);
}

void Balken::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinungFuer(this);
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    maler.setPen(Qt::NoPen);
    const qreal r = height() / 2.0;
    maler.setBrush(Farbe::linie.farbe(e));
    maler.drawRoundedRect(QRectF(rect()), r, r);
    const qreal breite = gefuellt(anteil_, width());
    if (breite <= 0)
        return;
    maler.setBrush(farbe_(e));
    maler.drawRoundedRect(QRectF(0, 0, breite, height()), r, r);
}

} // namespace zorvik
