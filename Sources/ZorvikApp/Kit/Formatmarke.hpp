#pragma once

// The small rounded badge naming a format ("JPG", "MOV"), translated when drawn.

#include <QWidget>

namespace zorvik {

class Formatmarke : public QWidget {
    Q_OBJECT
public:
    explicit Formatmarke(const QString& text, QWidget* eltern = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    QFont schrift() const;
    QString text_;
};

} // namespace zorvik
