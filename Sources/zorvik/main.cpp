#include "Shell/Ablage.hpp"
#include "Shell/Start.hpp"
#include "Zorvik.hpp"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvik"));
    QApplication::setDesktopFileName(zorvik::bundleKennung());
    // A tray application: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Before anything writes to the settings: the session stores today's totals as soon as it exists.
    const bool neu = zorvik::Einrichtung::neuinstallation(zorvik::Ablage::aktuell());

    zorvik::Start start;
    start.neu = neu;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &start, &zorvik::Start::beende);
    zorvik::Start::beendeBeiSignal();
    QTimer::singleShot(0, &start, &zorvik::Start::anwendungGestartet);
    QApplication::exec();
    return 0;
}
