/*
 * Builds a click-through window that draws a line around a region and a label with its size, and
 * hands back the action that takes it down. The label's place is decided once, from its measured
 * size and the screen under the region's centre. Window geometry, mask and painting all follow
 * from that decision, so they have to agree on the same margins and offsets.
 */
#include "Aufnahme/Aufnahmerand.hpp"

#include "Kit/Design.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Shell/Sprache.hpp"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>

namespace zorvik::Aufnahmerand {

namespace {

constexpr int randLinks = 5;
constexpr int randOben = 2;
constexpr int abstand = 4;

QSize etikettGroesse(const QString& text) {
    const QFontMetrics m(Schrift::label());
    return {m.horizontalAdvance(text) + 2 * randLinks, m.height() + 2 * randOben};
}

class Ansicht final : public QWidget {
public:
    // Bypassing the window manager leaves the computed position alone, and refusing focus and
    // input lets clicks and keys reach the programs being recorded.
    Ansicht(const QRect& bereich)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint |
                               Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                               Qt::WindowTransparentForInput),
          bereich_(bereich), text_(beschriftung(bereich.size())) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TranslucentBackground);
        const QSize etikett = etikettGroesse(text_);
        QRect schirm;
        if (QScreen* s = QGuiApplication::screenAt(bereich.center()))
            schirm = s->geometry();
        // Has to be set before the mask is built, because aussen() and etikettRechteck() read it.
        // rahmen() repeats the same test with the same arguments, so the geometry matches.
        oben_ = etikettOben(bereich, etikett, schirm);
        setGeometry(rahmen(bereich, etikett, schirm));
        // Only the line and the label take part of the screen; the region itself stays untouched.
        const QRect innen = bereich_.translated(-geometry().topLeft());
        QRegion form(aussen());
        form -= QRegion(innen);
        form += QRegion(etikettRechteck());
        setMask(form);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        // The path's default odd-even fill leaves the inner rectangle empty, so just a band
        // `linie` wide is painted.
        QPainterPath ring;
        ring.addRect(aussen());
        ring.addRect(aussen().adjusted(linie, linie, -linie, -linie));
        maler.fillPath(ring, Farbe::Island::akzent);
        QPainterPath etikett;
        etikett.addRoundedRect(etikettRechteck(), 4, 4);
        maler.fillPath(etikett, Farbe::Island::randMarke);
        maler.setFont(Schrift::label());
        maler.setPen(Farbe::Island::text);
        maler.drawText(etikettRechteck(), Qt::AlignCenter, text_);
    }

private:
    // The line's outer edge in the window: below the label when that sits above.
    QRect aussen() const {
        const int y = oben_ ? etikettGroesse(text_).height() + abstand : 0;
        return QRect(0, y, bereich_.width() + 2 * linie, bereich_.height() + 2 * linie);
    }
    QRect etikettRechteck() const {
        const QSize g = etikettGroesse(text_);
        // The label ends flush with the line's right edge. One wider than the frame starts at 0
        // instead and runs past it, into the width that rahmen() reserved.
        return QRect(std::max(0, bereich_.width() + 2 * linie - g.width()),
                     oben_ ? 0 : bereich_.height() + 2 * linie + abstand, g.width(), g.height());
    }

    QRect bereich_;
    bool oben_ = false;
    QString text_;
};

} // namespace

QString beschriftung(QSize groesse) {
    return t(QStringLiteral("%@ × %@"),
             {QString::number(groesse.width()), QString::number(groesse.height())});
}

bool etikettOben(const QRect& bereich, QSize etikett, const QRect& schirm) {
    // An unknown screen gives no edges to test, so the label stays below.
    if (!schirm.isValid())
        return false;
    const QRect aussen = bereich.adjusted(-linie, -linie, linie, linie);
    const int platz = abstand + etikett.height();
    // When neither side has room, the label also stays below. On a screen 1080 high at the origin,
    // bottom() is 1079; a 20-high label needs 24, so it moves up once the line's bottom passes
    // 1055, if the top has room.
    return aussen.bottom() + platz > schirm.bottom() && aussen.top() - platz >= schirm.top();
}

QRect rahmen(const QRect& bereich, QSize etikett, const QRect& schirm) {
    const QRect aussen = bereich.adjusted(-linie, -linie, linie, linie);
    const QSize groesse(std::max(aussen.width(), etikett.width()),
                        aussen.height() + abstand + etikett.height());
    // A region at (100, 100) of 300 × 200 with a 60 × 20 label gives a 304 × 228 window, at (98,
    // 98) with the label below or (98, 74) with it above.
    if (etikettOben(bereich, etikett, schirm))
        return QRect(aussen.topLeft() - QPoint(0, abstand + etikett.height()), groesse);
    return QRect(aussen.topLeft(), groesse);
}

// The window has no parent, so the caller has to delete it.
QWidget* ansicht(const QRect& bereich) {
    return new Ansicht(bereich);
}

std::function<void()> zeige(const QRect& bereich, std::function<void(QWidget*)> zeige) {
    if (!zeige)
        zeige = &Bildschirmbuehne::zeige;
    // The guarded pointer turns the returned action into a no-op once the window has been
    // destroyed elsewhere.
    QPointer<QWidget> fenster(ansicht(bereich));
    zeige(fenster);
    return [fenster] {
        if (!fenster)
            return;
        Bildschirmbuehne::verberge(fenster);
        fenster->hide();
        // Deletion waits for the event loop, so events still being handled for the window can
        // finish first.
        fenster->deleteLater();
    };
}

} // namespace zorvik::Aufnahmerand
