// Shows the settings window host on the display it runs on and prints the window id; each line on its
// standard input is a height the settings content asks for.

#include "Einstellungen/Einstellungsfenster.hpp"

#include <QApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    zorvik::Einstellungshost host;
    host.zeige();
    // Outside the app windows are only recorded as shown; this program is here to put it on screen.
    host.fenster()->show();
    std::printf("%llu\n", static_cast<unsigned long long>(host.fenster()->winId()));
    std::fflush(stdout);

    std::string zeile;
    QSocketNotifier eingabe(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&eingabe, &QSocketNotifier::activated, [&] {
        char puffer[64];
        const ssize_t n = ::read(STDIN_FILENO, puffer, sizeof puffer);
        if (n <= 0) {
            QApplication::quit();
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (puffer[i] != '\n') {
                zeile += puffer[i];
                continue;
            }
            host.einstellungsHoehe(std::stod(zeile));
            zeile.clear();
        }
    });
    return QApplication::exec();
}
