// Runs one update install the way the app does, from a check to the relaunch, for tests that end it in a
// chosen phase. Arguments: feed URL, public key (Base64), app folder, own version, CA certificate (PEM),
// settings file, phase: "laden" (the test ends it while the download runs), "tauschen" (killed just
// before the swap), "nachTausch" (killed right after it).

#include "Installation/Updatefenster.hpp"
#include "Installation/Updates.hpp"
#include "Shell/Ablage.hpp"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <atomic>
#include <memory>
#include <csignal>
#include <cstdio>

using namespace zorvik;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 8)
        return 2;
    QFile ca(QString::fromLocal8Bit(argv[5]));
    if (!ca.open(QIODevice::ReadOnly))
        return 2;
    QSslConfiguration vorgabe = QSslConfiguration::defaultConfiguration();
    vorgabe.addCaCertificates(QSslCertificate::fromData(ca.readAll(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(vorgabe);

    const QByteArray phase(argv[7]);
    Updates::Aufbau a;
    a.einstellungen = std::make_shared<Einstellungen>(QString::fromLocal8Bit(argv[6]));
    a.quelle.feed = QUrl(QString::fromLocal8Bit(argv[1]));
    a.quelle.schluessel = QByteArray::fromBase64(argv[2]);
    a.kennung = QString::fromLatin1(releaseKennung);
    a.app = Pfad(argv[3]);
    a.fassung = QString::fromLocal8Bit(argv[4]);
    a.warte = [](int, std::function<void()>) {};
    // The offer is accepted as the user would.
    a.zeige = [](QWidget* w) {
        QPointer<Updatefenster> fenster(qobject_cast<Updatefenster*>(w));
        if (fenster && fenster->angebot())
            QTimer::singleShot(0, [fenster] {
                if (fenster)
                    emit fenster->gewaehlt(Updates::Wahl::installieren);
            });
    };
    a.schicht = Verschiebeschicht::standard();
    const auto stirb = [] { ::raise(SIGKILL); };
    if (phase == "tauschen") {
        a.schicht.setzeEin = [stirb](const Pfad&, const Pfad&) { stirb(); };
    } else if (phase == "nachTausch") {
        // The start's own check of the entries runs before any swap: only the install's call dies.
        auto getauscht = std::make_shared<std::atomic<bool>>(false);
        a.schicht.setzeEin = [getauscht](const Pfad& neu, const Pfad& ziel) {
            Verschieben::setzeEin(neu, ziel);
            *getauscht = true;
        };
        a.schicht.verweise = [stirb, getauscht](const Pfad& app) {
            if (*getauscht)
                stirb();
            Verschieben::schreibeVerweise(app);
        };
    }
    a.schicht.neustart = [](const Pfad&, const std::optional<Pfad>&) {};
    a.schicht.beende = [] { QCoreApplication::exit(0); };
    Updates updates(a);
    QObject::connect(&updates, &Updates::installiert, [](const std::optional<QString>& fehler) {
        if (fehler) {
            std::fprintf(stderr, "%s\n", qPrintable(*fehler));
            QCoreApplication::exit(1);
        }
    });
    updates.starte();
    updates.suche();
    return QApplication::exec();
}
