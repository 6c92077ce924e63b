#include "Kit/Symbole.hpp"

#include <QFile>
#include <QHash>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace zorvik::Symbole {

namespace {

QSvgRenderer* renderer(const QString& name) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        auto neu = std::make_shared<QSvgRenderer>(QStringLiteral(":/Symbole/%1.svg").arg(name));
        if (!neu->isValid())
            neu.reset();
        it = cache.insert(name, neu);
    }
    return it->get();
}

} // namespace

bool vorhanden(const QString& name) {
    return renderer(name) != nullptr;
}

QImage bild(const QString& name, qreal seite, const QColor& farbe, qreal skala) {
    const int pixel = std::max(1, int(std::ceil(seite * skala)));
    QImage bild(pixel, pixel, QImage::Format_ARGB32_Premultiplied);
    bild.fill(Qt::transparent);
    if (QSvgRenderer* r = renderer(name)) {
        QPainter maler(&bild);
        maler.setRenderHint(QPainter::Antialiasing);
        r->render(&maler, QRectF(0, 0, pixel, pixel));
        // The icons are black line art: keep their coverage, take the wanted colour.
        maler.setCompositionMode(QPainter::CompositionMode_SourceIn);
        maler.fillRect(bild.rect(), farbe);
    }
    bild.setDevicePixelRatio(skala);
    return bild;
}

void zeichne(QPainter& maler, const QString& name, const QRectF& rahmen, const QColor& farbe) {
    if (!renderer(name))
        return;
    const qreal skala = maler.device() ? maler.device()->devicePixelRatioF() : 1.0;
    const qreal seite = std::min(rahmen.width(), rahmen.height());
    const QImage symbol = bild(name, seite, farbe, skala);
    const QPointF ecke(rahmen.center().x() - seite / 2, rahmen.center().y() - seite / 2);
    maler.drawImage(QRectF(ecke, QSizeF(seite, seite)), symbol);
}

} // namespace zorvik::Symbole
