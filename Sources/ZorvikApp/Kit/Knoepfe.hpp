#pragma once

// The small shared controls: the capsule button `Knopf`, the state chip's capsule `Chip` and the
// card button `Kartenknopf`. Titles are German and translated when drawn.

#include "Kit/Darstellung.hpp"

#include <QAbstractButton>
#include <QLoggingCategory>
#include <QWidget>

namespace zorvik {

class Knopf : public QAbstractButton {
    Q_OBJECT
public:
    Knopf(const QString& titel, const QString& symbol, Farbe::Farbwahl grund, Farbe::Farbwahl vordergrund,
          bool nurSymbol, QWidget* eltern = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    QString titel_;
    QString symbol_;
    Farbe::Farbwahl grund_;
    Farbe::Farbwahl vordergrund_;
    bool nurSymbol_;
};

// A state chip: symbol and word in the pair's text colour on its capsule. `zahl` sets the word in the
// figure font (a saving).
class Chip : public QWidget {
    Q_OBJECT
public:
    Chip(const QString& symbol, const QString& text, const Farbe::Chip& farben, bool zahl = false,
         QWidget* eltern = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    QFont schrift() const;
    QString symbol_;
    QString text_;
    const Farbe::Chip& farben_;
    bool zahl_;
};

class Kartenknopf : public QAbstractButton {
    Q_OBJECT
public:
    Kartenknopf(const QString& titel, bool haupt, bool breit, QWidget* eltern = nullptr);
    bool haupt() const { return haupt_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    QString titel_;
    bool haupt_;
};

// Debug lines "Knopf: <accessible name> bei <x> <y>" with the global centre of every button below `wurzel`
// that is shown and can be pressed, each segment of a segmented control counted as one: tests on a real
// desktop find what to click by them. Nothing when the category's debug level is off.
void protokolliereKnoepfe(QMessageLogger::CategoryFunction kategorie, const QWidget& wurzel);
// The same lines, after "Fenster bei <x> <y>" with the window's global corner, each time the shown window
// has rested `ruhe` milliseconds after being shown, moved, resized or laid out anew, also when only
// `inhalt`'s layout changed (a new tab). Watches nothing unless the category's debug level is on.
void meldeKnoepfeInRuhe(QMessageLogger::CategoryFunction kategorie, QWidget& fenster, QWidget* inhalt,
                        int ruhe);

} // namespace zorvik
