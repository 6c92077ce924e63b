#include "Bild/Bilddaten.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Beenden.hpp"
#include "Shell/Dateischreiber.hpp"
#include "Shell/Plattform.hpp"
#include "Shell/Sprache.hpp"
#include "Start/Start.hpp"
#include "Sitzung/Dienst.hpp"
#include "Sitzung/Aufgabe.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Zorvik.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

// Another process holds the app's bus name: the Zorvik of this desktop session runs already.
bool anderesZorvik(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface())
        return false;
    const auto besitzer = bus.interface()->serviceOwner(zorvik::bundleKennung());
    return besitzer.isValid() && !besitzer.value().isEmpty() && besitzer.value() != bus.baseService();
}

#ifndef ZORVIK_RELEASE
// Development and test builds only: with "ZORVIK_HALTE_HAUPTFADEN" set, the main thread stops for good once
// start-up is done, in a read that never returns and holding standard output's lock, as a main thread
// stuck in a library call would: the quit must then still end the process within its bound.
void halteHauptfadenFallsVerlangt() {
    if (!qEnvironmentVariableIsSet("ZORVIK_HALTE_HAUPTFADEN"))
        return;
    int rohr[2];
    if (::pipe(rohr) != 0)
        return;
    ::flockfile(stdout);
    const char meldung[] = "Hauptfaden gehalten\n";
    if (::write(STDERR_FILENO, meldung, sizeof meldung - 1) < 0) {
    }
    char zeichen;
    while (::read(rohr[0], &zeichen, 1) != 0) {
    }
}

// Development and test builds only: with "ZORVIK_ANTWORT_NACH_MS" set, the main thread takes up the quit a
// signal asks for only that many milliseconds after it came, as a main thread busy with other work would.
void verzoegereAnnahmeFallsVerlangt() {
    bool gesetzt = false;
    const int ms = qEnvironmentVariableIntValue("ZORVIK_ANTWORT_NACH_MS", &gesetzt);
    if (!gesetzt || ms <= 0)
        return;
    zorvik::Beenden::vorDerAnnahme([ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}
#endif

} // namespace

int main(int argc, char** argv) {
    // Its log goes to the standard error it was given, which may be a pipe whose reader has gone (the
    // terminal or program that started the copy a move relaunches): a line there must not end Zorvik.
    std::signal(SIGPIPE, SIG_IGN);
    zorvik::Hintergrund::begrenzeSpeicher();
    zorvik::Bilddaten::vipsVorbereiten(argv[0]);
    // Before the application exists: Qt reads the platform when it is built.
    if (const auto plattform = zorvik::plattformWahl(QProcessEnvironment::systemEnvironment()))
        qputenv("QT_QPA_PLATFORM", *plattform);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvik"));
    QApplication::setApplicationVersion(QStringLiteral(ZORVIK_FASSUNG));
    QApplication::setDesktopFileName(zorvik::bundleKennung());
    // Stock dialogs and context menus speak the session's language like the rest of the program.
    zorvik::Sprache::ladeQtTexte();
    // A tray application: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Files named on the command line ("Exec=zorvik %U"), as bytes: Qt has taken its own options out.
    QList<QByteArray> argumente;
    for (int i = 1; i < argc; ++i)
        argumente << QByteArray(argv[i]);
    std::error_code fehler;
    const QStringList dateien = zorvik::Dienst::uris(argumente, std::filesystem::current_path(fehler));

    // One Zorvik per desktop session, decided by the bus name: a later start hands its files to the one
    // that holds it and ends, before it touches settings or files.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (anderesZorvik(bus))
        return zorvik::Dienst::uebergib(bus, zorvik::bundleKennung(), dateien) ? 0 : 1;

    // Before anything writes to the settings: the session stores today's totals as soon as it exists.
    const bool neu = zorvik::Einrichtung::neuinstallation(zorvik::Ablage::aktuell());

    zorvik::Start start;
    start.neu = neu;
    // Lives on past `start`, which its quit steps end: the bound of the process holds until `start` and
    // `app` are gone.
    zorvik::Beenden::uebernimm([&start] { start.beende(); },
                               [](auto bis) {
                                   const auto& einstellungen = *zorvik::Ablage::aktuell().einstellungen;
                                   einstellungen.leere(bis);
                                   zorvik::Dateischreiber::geteilt().leere(bis);
                                   // A write the disk still holds would hold the teardown as well.
                                   return !einstellungen.schreibtNoch() &&
                                          !zorvik::Dateischreiber::geteilt().schreibtNoch();
                               });
#ifndef ZORVIK_RELEASE
    verzoegereAnnahmeFallsVerlangt();
#endif
    QTimer::singleShot(0, &start, [&start, bus, dateien] {
        // The name comes first, with the object that answers on it: two starts at the same moment show
        // one move question, and the one that did not get the name hands over and ends before it shows
        // anything.
        if (!start.nimmBusnamen(bus) && anderesZorvik(bus)) {
            QCoreApplication::exit(zorvik::Dienst::uebergib(bus, zorvik::bundleKennung(), dateien) ? 0 : 1);
            return;
        }
        start.anwendungGestartet();
#ifndef ZORVIK_RELEASE
        QTimer::singleShot(0, &start, &halteHauptfadenFallsVerlangt);
#endif
        QPointer<zorvik::Dienst> dienst(start.dienst());
        if (dateien.isEmpty() || !dienst)
            return;
        // Like a drop: after the journal's first reload, so its entries are listed first.
        const auto lege = [dienst, dateien] {
            if (dienst)
                dienst->verkleinereAuswahl(dateien);
        };
        if (const auto& bereit = start.sitzung().bereit())
            bereit->dann(lege);
        else
            lege();
    });
    return QApplication::exec();
}
