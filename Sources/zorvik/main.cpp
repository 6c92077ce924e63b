#include "Zorvik.hpp"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvik"));
    QApplication::setDesktopFileName(zorvik::bundleKennung());
    QApplication::setQuitOnLastWindowClosed(false);
    return QApplication::exec();
}
