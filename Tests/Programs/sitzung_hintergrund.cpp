// A process that quits while background work runs, as the app does on SIGTERM.
//
//   sitzung_hintergrund DATEI niedrig|normal
//       Starts one piece of work and quits at once. The work waits until the application quits, lets it
//       go on for a while, then reads an object the application owns and writes what it read into DATEI.
//       Were its result delivered, "geliefert" would follow.

#include "Sitzung/Aufgabe.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

using namespace zorvik;
using namespace std::chrono_literals;

namespace {

std::atomic<bool> endet{false};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string datei = argv[1];
    const bool niedrig = std::string(argv[2]) == "niedrig";
    QCoreApplication app(argc, argv);
    auto* besitz = new QObject(&app);
    besitz->setObjectName(QStringLiteral("gehoert der Anwendung"));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { endet = true; });

    Hintergrund::fuehreAus<int>(
        besitz, niedrig,
        [besitz, datei] {
            while (!endet)
                std::this_thread::sleep_for(2ms);
            // Long enough for the application object to be gone, were nobody waiting.
            std::this_thread::sleep_for(300ms);
            QString gelesen;
            for (int i = 0; i < 20; ++i) {
                gelesen = besitz->objectName();
                std::this_thread::sleep_for(1ms);
            }
            std::ofstream(datei, std::ios::app) << gelesen.toStdString();
            return 1;
        },
        [datei](int) { std::ofstream(datei, std::ios::app) << " geliefert"; });

    QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
    return QCoreApplication::exec();
}
