// The capture controller with the real desktop tools and a real session, on the display it is started on.
//
//   aufnahme_lauf ART MODUS [FORMAT TON [beende]]
//       Stores the capture settings (ART "auswahl" or "fenster", MODUS "bildschirmfoto" or "video", FORMAT
//       "video" or "gif", TON "kein", "system" or "mikrofon"), starts one capture and prints, each on a line:
//       "bereit" once the crosshair is up (after a while), "stopp" when a recording shows its stop,
//       "laeuft" when its clock starts (its first pictures are on disk),
//       "foto PATH" or "video PATH" for the result, "hinweis TEXT" for notes, and "ende" when the flow is
//       over; then it exits. With "beende" it quits as the app does half a second after the recording's job
//       was opened: the session ends first, then the event loop.

#include "Aufnahme/Aufnahmesteuerung.hpp"
#include "Sitzung/Automatik.hpp"
#include "Shell/Ablage.hpp"
#include "Sitzung/Sitzung.hpp"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

using namespace zorvik;

namespace {
void sage(const QString& zeile) {
    std::printf("%s\n", zeile.toUtf8().constData());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5 && !(argc == 6 && QByteArray(argv[5]) == "beende"))
        return 2;
    const bool beende = argc == 6;
    QApplication app(argc, argv);
    const Ablage& ablage = Ablage::aktuell();
    ablage.einstellungen->setze(QStringLiteral("aufnahmeModus"), QString::fromUtf8(argv[2]));
    if (argc >= 5) {
        ablage.einstellungen->setze(QStringLiteral("aufnahmeVideoFormat"), QString::fromUtf8(argv[3]));
        ablage.einstellungen->setze(QStringLiteral("aufnahmeTon"), QString::fromUtf8(argv[4]));
    }
    Sitzung::Aufbau aufbau;
    aufbau.papierkorb = ablage.papierkorb;
    aufbau.einstellungen = ablage.einstellungen;
    aufbau.journal = ablage.journal;
    aufbau.schreibtisch = Automatik::schreibtisch();
    Sitzung sitzung(std::move(aufbau));
    sitzung.melde = [&sitzung, &app, beende](const Meldung& m) {
        if (const auto* f = std::get_if<meldung::Fertig>(&m); f && f->eintrag.ergebnis)
            sage(QStringLiteral("foto ") + pfadText(*f->eintrag.ergebnis));
        else if (const auto* v = std::get_if<meldung::VideoFertig>(&m))
            sage(QStringLiteral("video ") + pfadText(v->ergebnis.ziel));
        else if (const auto* l = std::get_if<meldung::VideoLaeuft>(&m))
            sage(l->seit.laeuft() ? QStringLiteral("laeuft") : QStringLiteral("stopp"));
        else if (const auto* h = std::get_if<meldung::Hinweis>(&m))
            sage(QStringLiteral("hinweis ") + h->hinweis.text);
    };
    // Test programs only record windows as shown: these must really appear.
    Aufnahme aufnahme(sitzung, Aufnahme::Werkzeuge::standard([](QWidget* w) {
                          w->show();
                          w->raise();
                      }));
    const auto art = QByteArray(argv[1]) == "fenster" ? Aufnahmeart::fenster : Aufnahmeart::auswahl;
    // After the journal reload, as in the app.
    const auto los = [&] {
        aufnahme.starte(art);
        QTimer::singleShot(700, [] { sage(QStringLiteral("bereit")); });
        auto* wache = new QTimer(&app);
        QObject::connect(wache, &QTimer::timeout, [&, geplant = false]() mutable {
            if (beende && !geplant && sitzung.aktivesVideo()) {
                geplant = true;
                QTimer::singleShot(500, &app, [&sitzung, &app] {
                    sitzung.beende();
                    app.quit();
                });
            }
            if (!aufnahme.laeuft()) {
                sage(QStringLiteral("ende"));
                app.quit();
            }
        });
        wache->start(100);
    };
    if (auto bereit = sitzung.bereit())
        bereit->dann(los);
    else
        QTimer::singleShot(0, los);
    return app.exec();
}
