// A process that runs a session on a folder, as the app would, and can be killed in the middle.
//
//   sitzung_opfer TESTORDNER EINGANG [PUNKT N]
//       Takes EINGANG in through the session of the settings store in TESTORDNER (its journal and folder
//       Trash). Prints "fertig PATH" for every finished file and "ende" when the batch is over, then exits.
//       With PUNKT and N it kills itself with SIGKILL the N-th time the swap passes the named point.
//
//   sitzung_opfer TESTORDNER --alle-rueckgaengig
//       Once the journal is loaded, undoes every entry it shows at once, as the overlay's "Alle rückgängig"
//       does. Prints "bereit N" with the number of entries, "zurueck PATH" for every original that came
//       back and "ende" when all undos are over, then exits.

#include "Tausch/Dateien.hpp"
#include "Shell/Ablage.hpp"
#include "Sitzung/Sitzung.hpp"

#include <QGuiApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

using namespace zorvik;

namespace {

const char* punkt = nullptr;
long haltNach = 0;
std::atomic<long> gesehen{0};

void zaehle(const char* name) {
    if (punkt && std::strcmp(name, punkt) == 0 && ++gesehen == haltNach)
        ::kill(::getpid(), SIGKILL);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5)
        return 2;
    const bool rueckgaengig = std::strcmp(argv[2], "--alle-rueckgaengig") == 0;
    if (argc == 5) {
        punkt = argv[3];
        haltNach = std::stol(argv[4]);
        haltepunkt::aktiv = zaehle;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);

    const Ablage ablage{Pfad(argv[1])};
    Sitzung::Aufbau aufbau;
    aufbau.einstellungen = ablage.einstellungen;
    aufbau.journal = ablage.journal;
    aufbau.papierkorb = ablage.papierkorb;
    Sitzung sitzung(std::move(aufbau));
    sitzung.melde = [](const Meldung& m) {
        if (const auto* f = std::get_if<meldung::Fertig>(&m)) {
            std::printf("fertig %s\n", f->eintrag.datei.c_str());
            std::fflush(stdout);
        }
    };
    bool begonnen = false;
    QObject::connect(&sitzung, &Sitzung::stapelGeaendert, [&] {
        if (sitzung.stapel()) {
            begonnen = true;
        } else if (begonnen) {
            std::printf("ende\n");
            std::fflush(stdout);
            app.quit();
        }
    });
    if (rueckgaengig) {
        sitzung.nachRueckgaengig = [](const Pfad& datei) {
            std::printf("zurueck %s\n", datei.c_str());
            std::fflush(stdout);
        };
        const auto losgehen = [&] {
            QList<QUuid> ids;
            for (const Eintrag& e : sitzung.alle())
                ids.append(e.id);
            std::printf("bereit %lld\n", static_cast<long long>(ids.size()));
            std::fflush(stdout);
            const auto aufgaben = sitzung.rueckgaengig(ids);
            auto offen = std::make_shared<qsizetype>(aufgaben.size());
            for (const auto& a : aufgaben)
                a->dann([offen, &app] {
                    if (--*offen == 0) {
                        std::printf("ende\n");
                        std::fflush(stdout);
                        app.quit();
                    }
                });
        };
        if (sitzung.bereit())
            sitzung.bereit()->dann(losgehen);
        else
            losgehen();
        return app.exec();
    }
    sitzung.lege({Pfad(argv[2])}, false);
    return app.exec();
}
