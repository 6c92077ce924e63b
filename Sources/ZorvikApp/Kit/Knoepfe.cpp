/*
 * Paints three small controls, Knopf, Chip and Kartenknopf, and can write the screen positions of
 * clickable controls to the debug log. In each control sizeHint and paintEvent use the same font
 * and matching paddings, so a change to one needs the same change in the other. The two button
 * classes set a translated accessible name, which the log uses to label its lines. For the log,
 * Knopfmelder watches a window's events and calls protokolliereKnoepfe once they have paused.
 */
#include "Kit/Knoepfe.hpp"

#include "Kit/Segmente.hpp"
#include "Kit/Symbole.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace zorvik {

namespace {

void folgeDarstellung(QWidget* widget) {
    QObject::connect(&Darstellung::instanz(), &Darstellung::geaendert, widget, [widget] {
        // A changed appearance may also alter the size hint, so the layout is told before the
        // repaint is requested.
        widget->updateGeometry();
        widget->update();
    });
}

// Pressed controls darken a little, as the user expects from a button.
void druckSchatten(QPainter& maler, const QRectF& r, qreal radius, bool gedrueckt, const Erscheinung& e) {
    if (!gedrueckt)
        return;
    // The veil is white in the dark appearance, so a pressed control gets lighter there. The
    // caller must have set Qt::NoPen, or an outline would appear; the brush stays changed
    // afterwards.
    maler.setBrush(Farbe::srgb(e.dunkel ? 0xFFFFFF : 0x000000, 0.10));
    maler.drawRoundedRect(r, radius, radius);
}

} // namespace

Knopf::Knopf(const QString& titel, const QString& symbol, Farbe::Farbwahl grund, Farbe::Farbwahl vordergrund,
             bool nurSymbol, QWidget* eltern)
    : QAbstractButton(eltern), titel_(titel), symbol_(symbol), grund_(std::move(grund)),
      vordergrund_(std::move(vordergrund)), nurSymbol_(nurSymbol) {
    // Set for symbol-only buttons too: it is the one place their title can be read, and the log
    // skips buttons without a name.
    setAccessibleName(uebersetze(titel));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    folgeDarstellung(this);
}

QSize Knopf::sizeHint() const {
    const QFontMetricsF masse(Schrift::knopf());
    // 16 is 8 pixels of padding on both sides. A symbol alone gives 16 + 12 = 28; a symbol with a
    // text 40 wide gives 16 + 12 + 2 + 40 = 70.
    qreal breite = 16;
    if (!symbol_.isEmpty())
        breite += 12;
    if (!nurSymbol_)
        breite += (symbol_.isEmpty() ? 0 : 2) + std::ceil(masse.horizontalAdvance(uebersetze(titel_)));
    return {int(std::ceil(breite)), 20};
}

void Knopf::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinungFuer(this);
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    // The pill stays 20 high and is centred if the widget is made taller.
    const QRectF r(QPointF(0, (height() - 20) / 2.0), QSizeF(width(), 20));
    maler.setPen(Qt::NoPen);
    maler.setBrush(grund_(e));
    maler.drawRoundedRect(r, 10, 10);
    druckSchatten(maler, r, 10, isDown(), e);
    const QColor farbe = vordergrund_(e);
    qreal x = r.left() + 8;
    if (!symbol_.isEmpty()) {
        Symbole::zeichne(maler, symbol_, QRectF(x, r.center().y() - 6, 12, 12), farbe);
        // 12 for the symbol and 2 for the gap, as in sizeHint. At a width of 70 the text starts at
        // 22 and has 70 - 8 - 22 = 40 pixels.
        x += 14;
    }
    if (!nurSymbol_) {
        maler.setFont(Schrift::knopf());
        maler.setPen(farbe);
        maler.drawText(QRectF(x, r.top(), r.right() - 8 - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       uebersetze(titel_));
    }
}

Chip::Chip(const QString& symbol, const QString& text, const Farbe::Chip& farben, bool zahl, QWidget* eltern)
    : QWidget(eltern), symbol_(symbol), text_(text), farben_(farben), zahl_(zahl) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    folgeDarstellung(this);
}

QFont Chip::schrift() const {
    return zahl_ ? Schrift::chipZahl() : Schrift::chip();
}

QSize Chip::sizeHint() const {
    const qreal text = std::ceil(QFontMetricsF(schrift()).horizontalAdvance(text_));
    // A text 30 wide gives 58. paintEvent starts the text at 20 and subtracts 28 from the width,
    // which leaves exactly those 30 pixels.
    return {int(4 + 12 + 4 + text + 8), 20};
}

void Chip::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinungFuer(this);
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    // Takes its size from the hint, so a widget stretched beyond it shows the chip at the left
    // edge.
    const QRectF r(QPointF(0, (height() - 20) / 2.0), QSizeF(sizeHint()));
    maler.setPen(Qt::NoPen);
    maler.setBrush(farben_.flaeche.farbe(e));
    maler.drawRoundedRect(r, 10, 10);
    const QColor farbe = farben_.textfarbe.farbe(e);
    Symbole::zeichne(maler, symbol_, QRectF(r.left() + 5, r.center().y() - 6, 12, 12), farbe);
    maler.setFont(schrift());
    maler.setPen(farbe);
    maler.drawText(QRectF(r.left() + 20, r.top(), r.width() - 28, r.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text_);
}

Kartenknopf::Kartenknopf(const QString& titel, bool haupt, bool breit, QWidget* eltern)
    : QAbstractButton(eltern), titel_(titel), haupt_(haupt) {
    setAccessibleName(uebersetze(titel));
    // breit lets the button grow with its row; otherwise it keeps the width of its text.
    setSizePolicy(breit ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    folgeDarstellung(this);
}

QSize Kartenknopf::sizeHint() const {
    const QFontMetricsF masse(Schrift::knopfKarte());
    // Adds 12 pixels at each side and 5 above and below: a text of 60 by 16 gives 84 by 26.
    return {int(std::ceil(masse.horizontalAdvance(uebersetze(titel_)))) + 24,
            int(std::ceil(masse.height())) + 10};
}

QSize Kartenknopf::minimumSizeHint() const {
    // Keeps a layout from squeezing the button below the width of its title.
    return sizeHint();
}

void Kartenknopf::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinungFuer(this);
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        maler.setOpacity(0.5);
    const QRectF r(rect());
    maler.setPen(Qt::NoPen);
    maler.setBrush(haupt_ ? Farbe::steuerung.farbe(e) : Farbe::knopf.farbe(e));
    maler.drawRoundedRect(r, 10, 10);
    druckSchatten(maler, r, 10, isDown(), e);
    maler.setFont(Schrift::knopfKarte());
    maler.setPen(haupt_ ? Farbe::aufAkzent : Farbe::text.farbe(e));
    maler.drawText(r, Qt::AlignCenter, uebersetze(titel_));
}

void protokolliereKnoepfe(QMessageLogger::CategoryFunction kategorie, const QWidget& wurzel) {
    // Leaves before the widget tree is searched, so a disabled category costs next to nothing.
    if (!kategorie().isDebugEnabled())
        return;
    const auto drueckbar = [&](const QWidget* w) {
        // isVisibleTo looks no further up than wurzel. The window is checked separately, so that
        // nothing is listed while it is hidden.
        return w->isVisibleTo(&wurzel) && w->isEnabled() && !w->window()->isHidden();
    };
    const auto zeile = [&](const QString& name, QPoint mitte) {
        qCDebug(kategorie).noquote() << "Knopf:" << name << "bei" << mitte.x() << mitte.y();
    };
    // A button scrolled out of sight is left out: a click at its place would land on something else.
    for (const QAbstractButton* knopf : wurzel.findChildren<QAbstractButton*>())
        if (drueckbar(knopf) && !knopf->accessibleName().isEmpty() &&
            knopf->visibleRegion().contains(knopf->rect().center()))
            zeile(knopf->accessibleName(), knopf->mapToGlobal(knopf->rect().center()));
    // Segmente holds several clickable places in one widget, so each segment gets a line with its
    // own centre in screen coordinates.
    for (const Segmente* segmente : wurzel.findChildren<Segmente*>())
        if (drueckbar(segmente))
            for (int i = 0; i < segmente->anzahl(); ++i)
                zeile(segmente->segmentName(i),
                      segmente->mapToGlobal(segmente->segmentRahmen(i).center().toPoint()));
}

namespace {

class Knopfmelder final : public QObject {
public:
    // The window becomes the parent and deletes this object, which is why the caller keeps no
    // pointer to it.
    Knopfmelder(QMessageLogger::CategoryFunction kategorie, QWidget& fenster, QWidget* inhalt, int ruhe)
        : QObject(&fenster), fenster_(fenster) {
        // Each start() begins the wait again, so a burst of events yields one report. With ruhe at
        // 200, events at 0, 150 and 300 ms lead to a report at 500 ms.
        uhr_.setSingleShot(true);
        uhr_.setInterval(ruhe);
        connect(&uhr_, &QTimer::timeout, this, [this, kategorie] {
            // The window may have been hidden while the timer was running.
            if (!fenster_.isVisible())
                return;
            const QPoint ecke = fenster_.mapToGlobal(QPoint());
            qCDebug(kategorie).noquote() << "Fenster bei" << ecke.x() << ecke.y();
            protokolliereKnoepfe(kategorie, fenster_);
        });
        fenster.installEventFilter(this);
        // A filter sees only events sent to the object it is installed on, so layout requests sent
        // to inhalt need this second one.
        if (inhalt)
            inhalt->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* objekt, QEvent* ereignis) override {
        const auto art = ereignis->type();
        // Layout requests count from both watched widgets; showing, moving and resizing count for
        // the window alone.
        if (art == QEvent::LayoutRequest ||
            (objekt == &fenster_ && (art == QEvent::Show || art == QEvent::Move || art == QEvent::Resize)))
            uhr_.start();
        // Passes the event on: the filter observes and swallows nothing.
        return QObject::eventFilter(objekt, ereignis);
    }

private:
    QWidget& fenster_;
    QTimer uhr_;
};

} // namespace

void meldeKnoepfeInRuhe(QMessageLogger::CategoryFunction kategorie, QWidget& fenster, QWidget* inhalt,
                        int ruhe) {
    // Decided once, at the call: if the category is off now, switching it on later brings no
    // reports for this window.
    if (kategorie().isDebugEnabled())
        new Knopfmelder(kategorie, fenster, inhalt, ruhe);
}

} // namespace zorvik
