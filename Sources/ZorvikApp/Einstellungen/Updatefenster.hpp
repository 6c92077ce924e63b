#pragma once

// The updater's own windows: the answer to a check the user asked for, and the panel's quiet row for
// an update found by a scheduled check.

#include "Einstellungen/Updates.hpp"

#include <QAbstractButton>
#include <QWidget>

namespace zorvik {

class Updatefenster : public QWidget {
    Q_OBJECT
public:
    // With `angebot` the window offers to install, skip or wait; else it only reports.
    Updatefenster(const QString& text, bool angebot, QWidget* eltern = nullptr);

signals:
    void gewaehlt(Updates::Wahl wahl);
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
