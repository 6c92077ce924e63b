#pragma once

#include <QSlider>

namespace zorvik {

// A small slider in the kit's colours. Values the program sets do not count as the user's. Inside a
// scrolled list the wheel scrolls the list; the slider takes it only once the user has focused it.
class Regler : public QSlider {
    Q_OBJECT
public:
    explicit Regler(int maximum, QWidget* eltern = nullptr);
    void zeige(int wert);
    QSize sizeHint() const override { return {120, 18}; }

protected:
    void paintEvent(QPaintEvent* ereignis) override;
    void mousePressEvent(QMouseEvent* ereignis) override;
    void mouseMoveEvent(QMouseEvent* ereignis) override;
    void mouseReleaseEvent(QMouseEvent* ereignis) override;
    void wheelEvent(QWheelEvent* ereignis) override;

private:
    int wertBei(qreal x) const;
};

} // namespace zorvik
