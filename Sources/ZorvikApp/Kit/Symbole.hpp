#pragma once

// The app's own line icons (Resources/Symbole/<name>.svg), rendered with QtSvg and tinted.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace zorvik::Symbole {

// Whether an icon of that name ships with the app.
bool vorhanden(const QString& name);

// The icon drawn into `rahmen` in one colour; an unknown name draws nothing.
void zeichne(QPainter& maler, const QString& name, const QRectF& rahmen, const QColor& farbe);

// The icon as an image of `seite` × `seite` points at the given device pixel ratio.
QImage bild(const QString& name, qreal seite, const QColor& farbe, qreal skala);

} // namespace zorvik::Symbole
