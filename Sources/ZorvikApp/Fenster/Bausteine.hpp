#pragma once

// Small pieces the panel's views are made of: a label in a token font and colour, a rounded fill,
// and the progress bar `Balken`. Each follows the appearance when it changes.

#include "Kit/Darstellung.hpp"

#include <QLabel>
#include <QWidget>

namespace zorvik {

class Beschriftung : public QLabel {
    Q_OBJECT
public:
    // `text` is shown as given: callers translate.
    Beschriftung(const QString& text, const QFont& schrift, Farbe::Farbwahl farbe, QWidget* eltern = nullptr);
    void setzeFarbe(Farbe::Farbwahl farbe);
    // Wraps onto as many lines as the width needs.
    void umbrechen();

private:
    void faerbe();
    Farbe::Farbwahl farbe_;
};

// A rounded rectangle of a token colour behind its children.
class Kasten : public QWidget {
    Q_OBJECT
public:
    Kasten(Farbe::Farbwahl flaeche, qreal radius, QWidget* eltern = nullptr);
    void setzeFlaeche(Farbe::Farbwahl flaeche);

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    Farbe::Farbwahl flaeche_;
    qreal radius_;
};

// A row's icon: a symbol on a 28-point tile in the shrunk chip's colours, or dimmed.
class Symbolkachel : public QWidget {
    Q_OBJECT
public:
    Symbolkachel(QString symbol, QWidget* eltern = nullptr);
    void setzeGedimmt(bool gedimmt);

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    QString symbol_;
    bool gedimmt_ = false;
};

// The highlight of a row under the pointer, painted over the whole row.
void zeichneMarkierung(QWidget* zeile);

// A hairline of `Farbe.linie` between rows, half a point high.
class Trennlinie : public QWidget {
    Q_OBJECT
public:
    explicit Trennlinie(QWidget* eltern = nullptr);

protected:
    void paintEvent(QPaintEvent* ereignis) override;
};

// A progress bar: a capsule of `Farbe.linie` and over it the share `anteil`, clamped to 0…1.
class Balken : public QWidget {
    Q_OBJECT
public:
    Balken(double anteil, qreal hoehe, Farbe::Farbwahl farbe, QWidget* eltern = nullptr);
    void setzeAnteil(double anteil);
    double anteil() const { return anteil_; }
    // The width of the filled part for an available width.
    static qreal gefuellt(double anteil, qreal breite);

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    double anteil_;
    Farbe::Farbwahl farbe_;
};

} // namespace zorvik
