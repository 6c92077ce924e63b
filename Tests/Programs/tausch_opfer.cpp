// A process that swaps files through the journal and can be killed at a chosen point inside.
//
//   tausch_opfer tausche   JOURNAL N ORIGINAL ERGEBNIS FERTIG ID
//   tausch_opfer wiederher JOURNAL N ID
//       N > 0: SIGKILL at the N-th named point; prints the number of points passed when it gets through.
//   tausch_opfer viele JOURNAL ORDNER PRAEFIX ANZAHL
//       waits for a line on stdin, then swaps ORDNER/PRAEFIX-i.png for i < ANZAHL with ids from four
//       shards; the candidate holds "ergebnis " + the file name.

#include "Tausch/Dateien.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

using namespace zorvik;

namespace {

long haltNach = 0;
long passiert = 0;

void zaehle(const char*) {
    if (++passiert == haltNach)
        ::kill(::getpid(), SIGKILL);
}

void schreibe(const Pfad& ziel, const std::string& inhalt) {
    std::ofstream aus(ziel, std::ios::binary | std::ios::trunc);
    aus << inhalt;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string modus = argv[1];
    Journal journal(argv[2], 1000, QStringLiteral("tausch_opfer"));
    const SystemPapierkorb papierkorb;
    try {
        if (modus == "tausche" && argc == 8) {
            haltNach = std::stol(argv[3]);
            haltepunkt::aktiv = zaehle;
            const Pfad original = argv[4];
            const auto stand = Stand::von(original);
            if (!stand)
                return 3;
            tausche(argv[6], original, argv[5], *stand, stand->groesse, groesse(argv[6]),
                    QUuid::fromString(QString::fromUtf8(argv[7])), false, papierkorb, journal);
        } else if (modus == "wiederher" && argc == 5) {
            haltNach = std::stol(argv[3]);
            haltepunkt::aktiv = zaehle;
            stelleWiederHer(QUuid::fromString(QString::fromUtf8(argv[4])), journal, papierkorb);
        } else if (modus == "viele" && argc == 6) {
            const Pfad ordner = argv[3];
            const std::string praefix = argv[4];
            const int anzahl = std::stoi(argv[5]);
            const Pfad werk = ordner.parent_path() / ("werk-" + praefix);
            std::filesystem::create_directories(werk);
            std::string los;
            std::getline(std::cin, los);
            for (int i = 0; i < anzahl; ++i) {
                const std::string name = praefix + "-" + std::to_string(i) + ".png";
                const Pfad original = ordner / name;
                const Pfad fertig = werk / name;
                schreibe(fertig, "ergebnis " + name);
                // Four shards only, the second process two steps behind the first: mostly they work side by
                // side, now and then they meet on one shard.
                QByteArray roh = QUuid::createUuid().toRfc4122();
                roh[0] = static_cast<char>((i + (praefix == "b" ? 2 : 0)) % 4);
                const auto stand = Stand::von(original);
                if (!stand)
                    return 3;
                tausche(fertig, original, original, *stand, stand->groesse, groesse(fertig),
                        QUuid::fromRfc4122(roh), false, papierkorb, journal);
            }
        } else {
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "Fehler: " << e.what() << "\n";
        return 1;
    }
    std::cout << passiert << std::endl;
    return 0;
}
