// A process that puts one per-app sound rule in place and exits without undoing it, as a crash would.
//
//   ton_opfer REGELBUCH STROM GERAET FAKTOR
//       Sends stream STROM (a sink input index) to device GERAET at gain FAKTOR, noting the rule in the
//       file REGELBUCH, then ends at once. Exit code 0 when the rule was in place.

#include "Shell/Dateischreiber.hpp"
#include "Ton/PulseAbgriff.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>
#include <unistd.h>

using namespace zorvik;

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    QCoreApplication app(argc, argv);
    auto pulse = Pulse::verbinde();
    QDeadlineTimer frist(10000);
    while (!pulse->verbunden() && !frist.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    auto buch = std::make_shared<Regelbuch>(QString::fromLocal8Bit(argv[1]));
    auto verstaerkung = std::make_shared<Verstaerkung>(QString::fromLocal8Bit(argv[4]).toFloat());
    try {
        new PulseAbgriff(pulse, buch, {std::uint32_t(QString::fromLocal8Bit(argv[2]).toUInt())},
                         QString::fromLocal8Bit(argv[3]), verstaerkung);
    } catch (const Tonfehler& fehler) {
        std::fprintf(stderr, "%s\n", qPrintable(fehler.text));
        return 1;
    }
    // What was sent must reach the server, and the record the disk (it is written in the background);
    // nothing is undone.
    pulse->leere(std::chrono::milliseconds(5000));
    if (!Dateischreiber::geteilt().leere())
        return 3;
    std::fflush(nullptr);
    ::_exit(0);
}
