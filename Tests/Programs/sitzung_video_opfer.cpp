// A process that exports a stopped screen recording as the app does, and can be killed in the middle; or
// one that only starts, as the next start of the app would.
//
//   sitzung_video_opfer TESTORDNER SCHREIBTISCH exportiere QUELLE video|gif N
//       Copies QUELLE as the raw recording of a new recording job of the session on TESTORDNER and exports
//       it. N > 0: SIGKILL at the N-th named point passed on the way. Prints "punkte K" at the end.
//   sitzung_video_opfer TESTORDNER SCHREIBTISCH starte
//       Starts a session and waits until it has dealt with what earlier runs left.
//   Both print "fertig PATH" for each finished recording and "hinweis TEXT" for each hint.

#include "Tausch/Dateien.hpp"
#include "Shell/Ablage.hpp"
#include "Sitzung/Sitzung.hpp"

#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const std::string modus = argv[3];
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);

    const Ablage ablage{Pfad(argv[1])};
    Sitzung::Aufbau aufbau;
    aufbau.einstellungen = ablage.einstellungen;
    aufbau.journal = ablage.journal;
    aufbau.papierkorb = ablage.papierkorb;
    aufbau.schreibtisch = argv[2];
    if (modus == "exportiere" && argc == 7)
        ablage.einstellungen->setze(QStringLiteral("aufnahmeVideoFormat"), QString::fromUtf8(argv[5]));
    Sitzung sitzung(std::move(aufbau));
    sitzung.melde = [](const Meldung& m) {
        if (const auto* f = std::get_if<meldung::VideoFertig>(&m))
            std::printf("fertig %s\n", f->ergebnis.ziel.c_str());
        else if (const auto* h = std::get_if<meldung::Hinweis>(&m))
            std::printf("hinweis %s\n", h->hinweis.text.toUtf8().constData());
        std::fflush(stdout);
    };

    if (modus == "starte") {
        sitzung.nachgeholt()->dann([&] { app.quit(); });
        return app.exec();
    }
    if (modus != "exportiere" || argc != 7)
        return 2;
    // The look for what earlier runs left comes first, as at a real start.
    int code = 0;
    sitzung.nachgeholt()->dann([&] {
        const Bildschirmvideoauftrag auftrag = sitzung.beginneVideo();
        std::filesystem::copy_file(argv[4], auftrag.aufnahme());
        haltNach = std::stol(argv[6]);
        haltepunkt::aktiv = zaehle;
        sitzung.schliesseVideoAb(auftrag)->dann([&] {
            std::printf("punkte %ld\n", passiert);
            std::fflush(stdout);
            app.quit();
        });
    });
    code = app.exec();
    return code;
}
