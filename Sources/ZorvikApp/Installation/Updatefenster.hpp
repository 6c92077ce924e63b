#pragma once

// The updater's own windows: the answer to a check the user asked for, and the panel's quiet row for
// an update found by a scheduled check.

#include "Installation/Updates.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

namespace zorvik {

class Updatefenster : public QWidget {
    Q_OBJECT
public:
    // A report with "OK"; an offer to install, skip or wait; or the progress of an install with "Abbrechen".
    enum class Art { bericht, angebot, fortschritt };
    Updatefenster(const QString& text, Art art, QWidget* eltern = nullptr);
    // With `angebot` the window offers to install, skip or wait; else it only reports.
    Updatefenster(const QString& text, bool angebot, QWidget* eltern = nullptr)
        : Updatefenster(text, angebot ? Art::angebot : Art::bericht, eltern) {}
    bool fortschritt() const { return art_ == Art::fortschritt; }
    bool angebot() const { return art_ == Art::angebot; }
    void setzeText(const QString& text);
    // A download can be cancelled; the install after it cannot.
    void setzeAbbrechbar(bool abbrechbar);

signals:
    void gewaehlt(Updates::Wahl wahl);
    void abgebrochen();

private:
    Art art_;
    QLabel* text_;
    QAbstractButton* abbrechen_ = nullptr;
};

// A flat text button of the update row: an optional filled capsule behind its title.
class Zeilenknopf : public QAbstractButton {
    Q_OBJECT
public:
    Zeilenknopf(const QString& titel, QColor text, std::optional<QColor> grund, QWidget* eltern = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    QColor text_;
    std::optional<QColor> grund_;
};

class Updatezeile : public QWidget {
    Q_OBJECT
public:
    Updatezeile(Updates& updates, const QString& fassung, QWidget* eltern = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    QString text_;
};

} // namespace zorvik
