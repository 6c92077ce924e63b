#pragma once

// The panel's own small controls: the switch of the automation row and the plain text buttons of the
// footer.

#include "Kit/Darstellung.hpp"

#include <QAbstractButton>

namespace zorvik {

// A small on/off switch in the control tint; the title is its accessible name only.
class Schalter : public QAbstractButton {
    Q_OBJECT
public:
    explicit Schalter(const QString& titel, QWidget* eltern = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;
};

// A borderless text button.
class Textknopf : public QAbstractButton {
    Q_OBJECT
public:
    Textknopf(const QString& titel, const QFont& schrift, Farbe::Farbwahl farbe, QWidget* eltern = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    Farbe::Farbwahl farbe_;
};

} // namespace zorvik
