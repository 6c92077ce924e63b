// A process that quits while the folder watcher, the PDF tab and an update install have work in flight, and
// waits for its work at quit as the app does.
//
//   app_ende_im_flug FEED SCHLUESSEL APP FASSUNG CA EINSTELLUNGEN ORDNER SCHREIBTISCH ERGEBNIS PDF PDF
//       The PDF tab merges the two PDFs and the update from FEED is installed into APP; both hold still
//       until the application quits, go on for a while, then read an object the application owns and
//       append what they read to ERGEBNIS, one line each. Once both hold, the watcher of ORDNER is told
//       that events were lost: it reads the folder again and checks each of its files (many), and the
//       application quits as the listing arrives, with the checks queued and running. Anything the three
//       deliver once the event loop has ended appends "geliefert nach dem Ende".

#include "Installation/Updatefenster.hpp"
#include "Installation/Updates.hpp"
#include "PDF/PDFSammlung.hpp"
#include "Shell/Ablage.hpp"
#include "Sitzung/Aufgabe.hpp"
#include "Sitzung/Waechter.hpp"
#include "Tausch/Dateien.hpp"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <sys/inotify.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

using namespace zorvik;
using namespace std::chrono_literals;

namespace {

std::atomic<bool> endet{false};
std::atomic<bool> vorbei{false};
std::atomic<int> imFlug{0};
std::string ergebnisdatei;
std::mutex schreibsperre;
QObject* besitz = nullptr;

void schreibe(const std::string& zeile) {
    const std::lock_guard halt(schreibsperre);
    std::ofstream(ergebnisdatei, std::ios::app) << zeile << '\n';
}

void nachDemEnde() {
    if (vorbei)
        schreibe("geliefert nach dem Ende");
}

Waechter* waechter = nullptr;
bool ueberlaufen = false;

// Holds a piece of work still until the application quits, lets it go on for long enough that the
// application object would be gone were nobody waiting, then reads what it owns. The second to arrive
// sets the watcher going.
void halteBisZumEnde(const char* name) {
    if (++imFlug == 2)
        QMetaObject::invokeMethod(
            qApp,
            [] {
                ueberlaufen = true;
                waechter->ereignisse({Waechter::Ereignis{-1, IN_Q_OVERFLOW, {}}});
            },
            Qt::QueuedConnection);
    while (!endet)
        std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(300ms);
    QString gelesen;
    for (int i = 0; i < 20; ++i) {
        gelesen = besitz->objectName();
        std::this_thread::sleep_for(1ms);
    }
    schreibe(std::string(name) + ": " + gelesen.toStdString());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 12)
        return 2;
    ergebnisdatei = argv[9];
    besitz = new QObject(&app);
    besitz->setObjectName(QStringLiteral("gehoert der Anwendung"));
    // As the app quits: the work is waited for before the objects it reports to go.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        endet = true;
        Hintergrund::warteAufArbeit();
    });

    QFile ca(QString::fromLocal8Bit(argv[5]));
    if (!ca.open(QIODevice::ReadOnly))
        return 2;
    QSslConfiguration vorgabe = QSslConfiguration::defaultConfiguration();
    vorgabe.addCaCertificates(QSslCertificate::fromData(ca.readAll(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(vorgabe);

    // The watcher: its listing and then one check per file on its own threads.
    Waechter::Aufbau w;
    w.ordner = echterPfad(Pfad(argv[7]));
    w.videos = [] { return false; };
    w.ordnerStatus = [](bool) { nachDemEnde(); };
    w.gelesen = [](const Pfad&) { nachDemEnde(); };
    w.lesefehler = [](const std::optional<QString>&) {
        nachDemEnde();
        // The listing after the lost events: the checks of its files start right after this call.
        if (ueberlaufen)
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    };
    w.melde = [](const QList<Pfad>&) { nachDemEnde(); };
    waechter = new Waechter(w, &app);

    // The PDF tab: the merge holds still after the merging program has written its output.
    haltepunkt::aktiv = [](const char* name) {
        if (std::strcmp(name, "pdf-zusammengefuegt") == 0)
            halteBisZumEnde("pdf");
    };
    PDFSammlung& pdf = PDFSammlung::aktuell();
    QObject::connect(&pdf, &PDFSammlung::eintraegeGeaendert, [] { nachDemEnde(); });
    QObject::connect(&pdf, &PDFSammlung::laeuftGeaendert, [] { nachDemEnde(); });
    const Pfad schreibtisch(argv[8]);
    pdf.lege({Pfad(argv[10]), Pfad(argv[11])}).then(&pdf, [&pdf, schreibtisch] {
        pdf.fuegeZusammen(schreibtisch);
    });

    // The update: accepted as the user would; the install holds still just before the swap.
    Updates::Aufbau a;
    a.einstellungen = std::make_shared<Einstellungen>(QString::fromLocal8Bit(argv[6]));
    a.quelle.feed = QUrl(QString::fromLocal8Bit(argv[1]));
    a.quelle.schluessel = QByteArray::fromBase64(argv[2]);
    a.kennung = QString::fromLatin1(releaseKennung);
    a.app = Pfad(argv[3]);
    a.fassung = QString::fromLocal8Bit(argv[4]);
    a.warte = [](int, std::function<void()>) {};
    a.zeige = [](QWidget* fenster) {
        QPointer<Updatefenster> f(qobject_cast<Updatefenster*>(fenster));
        if (f && f->angebot())
            QTimer::singleShot(0, [f] {
                if (f)
                    emit f->gewaehlt(Updates::Wahl::installieren);
            });
    };
    a.schicht = Verschiebeschicht::standard();
    a.schicht.setzeEin = [setzeEin = a.schicht.setzeEin](const Pfad& von, const Pfad& nach) {
        halteBisZumEnde("update");
        setzeEin(von, nach);
    };
    a.schicht.neustart = [](const Pfad&, const std::optional<Pfad>&) { nachDemEnde(); };
    a.schicht.beende = [] { nachDemEnde(); };
    auto* updates = new Updates(a);
    updates->setParent(&app);
    QObject::connect(updates, &Updates::installiert, [](const std::optional<QString>&) { nachDemEnde(); });

    // All three at once, once the event loop runs.
    QTimer::singleShot(0, &app, [updates] {
        waechter->starte();
        updates->starte();
        updates->suche();
    });
    const int code = QApplication::exec();
    vorbei = true;
    // Its network thread closes its TLS connections while the application still stands; closed later, on
    // the way out, they would set the TLS backend up anew while the process ends.
    delete updates;
    return code;
}
