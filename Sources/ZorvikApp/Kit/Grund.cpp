#include "Kit/Grund.hpp"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainterPath>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zorvik {

Flaechenart flaechenart(Oberflaeche material, const Erscheinung& e) {
    if (e.transparenzReduziert || !e.zusammensetzer || material == Oberflaeche::deckend)
        return Flaechenart::deckend;
    if (material == Oberflaeche::glas)
        return e.kontrast ? Flaechenart::glasAbgedunkelt : Flaechenart::glas;
    return e.kontrast ? Flaechenart::getoentAbgedunkelt : Flaechenart::getoent;
}

namespace {

QPainterPath form(const QRectF& rahmen, qreal radius) {
    QPainterPath pfad;
    pfad.addRoundedRect(rahmen, radius, radius);
    return pfad;
}

// The body of the glass: a frosted fill lighter at the top, as light catches it. Behind a blur it stays
// translucent, yet dense enough that muted text keeps its contrast over a black or white window; where
// nothing blurs, the text of windows behind would read through, so the fill is all but opaque.
void glas(QPainter& maler, const QPainterPath& pfad, const QRectF& r, const Erscheinung& e) {
    const qreal oben = e.unschaerfe ? 0.94 : 0.97;
    const qreal unten = e.unschaerfe ? 0.95 : 0.98;
    QLinearGradient verlauf(r.topLeft(), r.bottomLeft());
    if (e.dunkel) {
        verlauf.setColorAt(0, Farbe::srgb(0x2A2B31, oben));
        verlauf.setColorAt(1, Farbe::srgb(0x1B1C20, unten));
    } else {
        verlauf.setColorAt(0, Farbe::srgb(0xFBFBFD, oben));
        verlauf.setColorAt(1, Farbe::srgb(0xF0F0F3, unten));
    }
    maler.fillPath(pfad, verlauf);
}

void rand(QPainter& maler, const QRectF& r, qreal radius, const Erscheinung& e, bool deckend) {
    // A hairline inside the edge lifts the surface from whatever lies behind it.
    const QRectF innen = r.adjusted(0.5, 0.5, -0.5, -0.5);
    QColor farbe = deckend ? Farbe::linie.farbe(e)
                           : (e.dunkel ? Farbe::srgb(0xFFFFFF, e.kontrast ? 0.28 : 0.14)
                                       : Farbe::srgb(0x000000, e.kontrast ? 0.22 : 0.09));
    maler.setPen(QPen(farbe, 1));
    maler.setBrush(Qt::NoBrush);
    maler.drawRoundedRect(innen, radius - 0.5, radius - 0.5);
    if (!deckend && !e.kontrast) {
        const QRectF glanz = r.adjusted(1.5, 1.5, -1.5, -1.5);
        maler.setPen(QPen(Farbe::srgb(0xFFFFFF, e.dunkel ? 0.06 : 0.55), 1));
        maler.drawRoundedRect(glanz, radius - 1.5, radius - 1.5);
    }
}

} // namespace

void zeichneGrund(QPainter& maler, const QRectF& rahmen, qreal radius, Oberflaeche material,
                  const Erscheinung& e, const QRectF& bereich) {
    maler.save();
    maler.setRenderHint(QPainter::Antialiasing);
    // A small repaint inside the surface (a running picture) needs neither the rounded outline, which
    // costs the whole edge every time, nor the hairlines along it.
    const qreal saum = 2;
    const bool innen =
        !bereich.isEmpty() && (rahmen.adjusted(radius, saum, -radius, -saum).contains(bereich) ||
                               rahmen.adjusted(saum, radius, -saum, -radius).contains(bereich));
    QPainterPath pfad;
    if (innen)
        pfad.addRect(bereich);
    else
        pfad = form(rahmen, radius);
    const Flaechenart art = flaechenart(material, e);
    switch (art) {
    case Flaechenart::deckend:
        maler.fillPath(pfad, Farbe::deckend.farbe(e));
        break;
    case Flaechenart::glas:
        glas(maler, pfad, rahmen, e);
        break;
    case Flaechenart::glasAbgedunkelt:
        glas(maler, pfad, rahmen, e);
        maler.fillPath(pfad, Farbe::glasAbdunklung.farbe(e));
        break;
    case Flaechenart::getoent:
        glas(maler, pfad, rahmen, e);
        maler.fillPath(pfad, Farbe::toenung.farbe(e));
        break;
    case Flaechenart::getoentAbgedunkelt:
        glas(maler, pfad, rahmen, e);
        maler.fillPath(pfad, Farbe::toenung.farbe(e));
        maler.fillPath(pfad, Farbe::getoentAbdunklung.farbe(e));
        break;
    }
    if (!innen)
        rand(maler, rahmen, radius, e, art == Flaechenart::deckend);
    maler.restore();
}

QRegion rundeRegion(const QRect& rahmen, qreal radius) {
    QPainterPath form;
    form.addRoundedRect(QRectF(rahmen), radius, radius);
    return QRegion(form.toFillPolygon().toPolygon());
}

void bitteUmUnschaerfe(QWidget* fenster) {
    bitteUmUnschaerfe(fenster, QRegion());
}

void bitteUmUnschaerfe(QWidget* fenster, const QRegion& bereich) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!fenster || !x11 || !x11->connection())
        return;
    xcb_connection_t* verbindung = x11->connection();
    // Interned once: the name never changes its number on a server.
    static const xcb_atom_t atom = [verbindung] {
        const QByteArray name = "_KDE_NET_WM_BLUR_BEHIND_REGION";
        xcb_intern_atom_reply_t* antwort = xcb_intern_atom_reply(
            verbindung, xcb_intern_atom(verbindung, 0, uint16_t(name.size()), name.constData()), nullptr);
        const xcb_atom_t a = antwort ? antwort->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(antwort);
        return a;
    }();
    if (atom == XCB_ATOM_NONE)
        return;
    // An empty region means the whole window; otherwise x, y, width, height per rectangle in pixels.
    const qreal dichte = fenster->devicePixelRatioF();
    std::vector<std::uint32_t> werte;
    for (const QRect& r : bereich)
        for (const qreal w : {r.x() * dichte, r.y() * dichte, r.width() * dichte, r.height() * dichte})
            werte.push_back(std::uint32_t(std::lround(w)));
    xcb_change_property(verbindung, XCB_PROP_MODE_REPLACE, xcb_window_t(fenster->winId()), atom,
                        XCB_ATOM_CARDINAL, 32, std::uint32_t(werte.size()), werte.data());
    xcb_flush(verbindung);
}

ZorvikGrund::ZorvikGrund(qreal radius, QWidget* eltern) : QWidget(eltern), radius_(radius) {
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

void ZorvikGrund::paintEvent(QPaintEvent* ereignis) {
    QPainter maler(this);
    zeichneGrund(maler, QRectF(rect()), radius_, Darstellung::instanz().material(), erscheinungFuer(this),
                 QRectF(ereignis->rect()));
}

} // namespace zorvik
