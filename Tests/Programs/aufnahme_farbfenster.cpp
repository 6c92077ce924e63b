// A window of four flat colour blocks for capture tests.
//
//   aufnahme_farbfenster X Y
//       Opens a 400 × 300 window titled "Farbfenster" at X, Y: red, green, blue and yellow quarters with a
//       white 20 × 20 square in the middle.

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

#include <cstdlib>

namespace {

class Farbfenster final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.fillRect(0, 0, 200, 150, QColor(255, 0, 0));
        maler.fillRect(200, 0, 200, 150, QColor(0, 255, 0));
        maler.fillRect(0, 150, 200, 150, QColor(0, 0, 255));
        maler.fillRect(200, 150, 200, 150, QColor(255, 255, 0));
        maler.fillRect(190, 140, 20, 20, QColor(255, 255, 255));
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    QGuiApplication app(argc, argv);
    Farbfenster fenster;
    fenster.setTitle(QStringLiteral("Farbfenster"));
    fenster.setGeometry(std::atoi(argv[1]), std::atoi(argv[2]), 400, 300);
    fenster.setMinimumSize(QSize(400, 300));
    fenster.setMaximumSize(QSize(400, 300));
    fenster.show();
    return app.exec();
}
