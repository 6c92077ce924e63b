#pragma once

// Text contrast as users meet it: a window drawn over the worst desktops behind it (fine black text on
// white, fine white text on black), and for every label of ours the contrast of its text colour against
// each pixel under it, the label itself left out. Also the busy desktop the renders are shown on.

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zorvik::test {

inline double luminanz(const QColor& c) {
    const auto kanal = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * kanal(c.redF()) + 0.7152 * kanal(c.greenF()) + 0.0722 * kanal(c.blueF());
}

// The WCAG contrast ratio of two opaque colours, 1 to 21.
inline double kontrast(const QColor& a, const QColor& b) {
    const double la = luminanz(a), lb = luminanz(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A desktop full of small text: black on white (`hell`) or white on black. Lines every few pixels, so
// whatever lies over it has some of the text right under it.
inline QImage schriftgrund(QSize groesse, bool hell) {
    QImage bild(groesse, QImage::Format_ARGB32_Premultiplied);
    bild.fill(hell ? Qt::white : Qt::black);
    QPainter maler(&bild);
    QFont schrift(QStringLiteral("DejaVu Sans"));
    schrift.setPixelSize(9);
    maler.setFont(schrift);
    maler.setPen(hell ? Qt::black : Qt::white);
    const QString zeile = QStringLiteral(
        "Datei Bearbeiten Ansicht Gehe Lesezeichen Hilfe ███ Ordner öffnen ▮▮▮ Einstellungen 0123456789 ");
    for (int y = 8; y < groesse.height() + 10; y += 10)
        maler.drawText(QPointF(((y / 10) % 7) * -13.0, y), zeile.repeated(6));
    return bild;
}

// A busy desktop for renders: coloured windows, bright and dark areas and text across them.
inline QImage belebterGrund(QSize groesse) {
    QImage bild(groesse, QImage::Format_ARGB32_Premultiplied);
    QPainter maler(&bild);
    QLinearGradient verlauf(0, 0, groesse.width(), groesse.height());
    verlauf.setColorAt(0, QColor(0x1E, 0x5A, 0xC8));
    verlauf.setColorAt(0.5, QColor(0xF2, 0xC1, 0x4E));
    verlauf.setColorAt(1, QColor(0x8A, 0x1F, 0x4F));
    maler.fillRect(bild.rect(), verlauf);
    const QImage hell = schriftgrund(groesse, true);
    const QImage dunkel = schriftgrund(groesse, false);
    maler.drawImage(QRect(0, 0, groesse.width() / 2, groesse.height() / 2), hell,
                    QRect(0, 0, groesse.width() / 2, groesse.height() / 2));
    maler.drawImage(QRect(groesse.width() / 2, groesse.height() / 2, groesse.width() / 2, groesse.height() / 2),
                    dunkel,
                    QRect(groesse.width() / 2, groesse.height() / 2, groesse.width() / 2, groesse.height() / 2));
    maler.setPen(QPen(QColor(0x10, 0x10, 0x10), 2));
    for (int x = 0; x < groesse.width(); x += 97)
        maler.drawLine(x, 0, x + groesse.height() / 3, groesse.height());
    return bild;
}

// The widget as it draws itself, without any window background: transparent where its surface is.
inline QImage alsGlas(QWidget& fenster) {
    // Our surfaces are translucent widgets: their picture keeps the transparency around and under them.
    return fenster.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The widget laid over `grund` (which is scaled to the widget's pixel size).
inline QImage ueber(QWidget& fenster, const QImage& grund) {
    const QImage oben = alsGlas(fenster);
    QImage bild = grund.scaled(oben.size()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    bild.setDevicePixelRatio(oben.devicePixelRatio());
    QPainter maler(&bild);
    maler.drawImage(0, 0, oben);
    maler.end();
    return bild;
}

// The widget on the busy desktop with a margin around it, for looking at.
inline QImage aufBelebtemGrund(QWidget& fenster) {
    const QImage oben = alsGlas(fenster);
    const int rand = int(32 * oben.devicePixelRatio());
    QImage bild = belebterGrund(oben.size() + QSize(2 * rand, 2 * rand));
    bild.setDevicePixelRatio(oben.devicePixelRatio());
    QPainter maler(&bild);
    maler.drawImage(QPointF(rand / oben.devicePixelRatio(), rand / oben.devicePixelRatio()), oben);
    maler.end();
    return bild;
}

struct Textkontrast {
    QString text;
    double wert = 21;
};

// The labels of `fenster` users can see, each with the lowest contrast of its text colour against the
// pixels under its text, the window drawn over `grund` with every label hidden.
inline std::vector<Textkontrast> textkontraste(QWidget& fenster, const QImage& grund) {
    std::vector<QLabel*> labels;
    for (QLabel* l : fenster.findChildren<QLabel*>())
        if (l->isVisibleTo(&fenster) && !l->text().isEmpty() && l->width() > 0 && l->height() > 0 &&
            !l->graphicsEffect() && l->pixmap().isNull())
            labels.push_back(l);
    // The labels once more with invisible ink: what lies under their text.
    std::vector<QPalette> vorher;
    for (QLabel* l : labels) {
        vorher.push_back(l->palette());
        QPalette p = l->palette();
        p.setColor(l->foregroundRole(), Qt::transparent);
        l->setPalette(p);
    }
    const QImage ohneText = ueber(fenster, grund);
    for (std::size_t i = 0; i < labels.size(); ++i)
        labels[i]->setPalette(vorher[i]);
    const qreal skala = ohneText.devicePixelRatio();
    std::vector<Textkontrast> ergebnis;
    for (QLabel* const& l : labels) {
        const QColor farbe = vorher[std::size_t(&l - labels.data())].color(l->foregroundRole());
        // Only what the label shows: a scroll area may hide part of it.
        const QRect sichtbar = l->visibleRegion().boundingRect();
        const QRect logisch(l->mapTo(&fenster, sichtbar.topLeft()), sichtbar.size());
        const QRect r = QRect(QPoint(int(logisch.left() * skala), int(logisch.top() * skala)),
                              QSize(int(logisch.width() * skala), int(logisch.height() * skala)))
                            .intersected(ohneText.rect());
        Textkontrast k{l->text(), 21};
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor unter = ohneText.pixelColor(x, y);
                // A translucent text colour shows what is under it.
                const double a = farbe.alphaF();
                const QColor text = QColor::fromRgbF(float(farbe.redF() * a + unter.redF() * (1 - a)),
                                                     float(farbe.greenF() * a + unter.greenF() * (1 - a)),
                                                     float(farbe.blueF() * a + unter.blueF() * (1 - a)));
                k.wert = std::min(k.wert, kontrast(text, unter));
            }
        ergebnis.push_back(k);
    }
    return ergebnis;
}

} // namespace zorvik::test
