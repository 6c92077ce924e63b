#include "Shell/Ablage.hpp"
#include "Shell/Start.hpp"
#include "Sitzung/Dienst.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Zorvik.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPointer>
#include <QTimer>

#include <filesystem>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvik"));
    QApplication::setDesktopFileName(zorvik::bundleKennung());
    // A tray application: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Files named on the command line ("Exec=zorvik %U"), as bytes: Qt has taken its own options out.
    QList<QByteArray> argumente;
    for (int i = 1; i < argc; ++i)
        argumente << QByteArray(argv[i]);
    std::error_code fehler;
    const QStringList dateien = zorvik::Dienst::uris(argumente, std::filesystem::current_path(fehler));

    // One Zorvik per desktop session, decided by the bus name: a later start hands its files to the one
    // that holds it and ends.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString busname = zorvik::bundleKennung();
    if (bus.isConnected() && !bus.registerService(busname) && bus.interface() &&
        bus.interface()->isServiceRegistered(busname))
        return zorvik::Dienst::uebergib(bus, busname, dateien) ? 0 : 1;

    // Before anything writes to the settings: the session stores today's totals as soon as it exists.
    const bool neu = zorvik::Einrichtung::neuinstallation(zorvik::Ablage::aktuell());

    zorvik::Start start;
    start.neu = neu;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &start, &zorvik::Start::beende);
    zorvik::Start::beendeBeiSignal();
    QTimer::singleShot(0, &start, [&start, dateien] {
        start.anwendungGestartet();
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
    QApplication::exec();
    return 0;
}
