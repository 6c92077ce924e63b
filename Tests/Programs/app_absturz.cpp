// Crashes on request with crash reports switched on or off, or sends what earlier crashes left.
//   app_absturz absturz <endpoint> ja|nein   crash with a segmentation fault
//   app_absturz sende <endpoint> ja|nein     start as the app does and send the records of earlier runs

#include "Shell/Absturzberichte.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <cstring>

namespace {

// Out of the optimiser's sight, so the write really happens.
int* volatile nirgends = nullptr;

// A real segmentation fault; UBSan would otherwise stop the store itself before the crash handler sees it.
__attribute__((no_sanitize("undefined"))) void stuerze() {
    *nirgends = 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const bool sende = std::strcmp(argv[1], "sende") == 0;
    const QString endpunkt = QString::fromLocal8Bit(argv[2]);
    const bool zustimmung = std::strcmp(argv[3], "ja") == 0;

    zorvik::Absturzberichte berichte(endpunkt.isEmpty() ? std::nullopt : std::optional<QString>(endpunkt));
    QObject::connect(&zorvik::Absturzclient::instanz(), &zorvik::Absturzclient::versandt, &app,
                     &QCoreApplication::quit);
    berichte.aktualisiere(zustimmung);
    if (sende) {
        if (!berichte.laeuft())
            return 0;
        QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(3); });
        return QCoreApplication::exec();
    }
    stuerze();
    return 0;
}
