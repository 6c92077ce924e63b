#include "Shell/Start.hpp"

#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"
#include "Monitor/Helligkeitstasten.hpp"
#include "Monitor/Monitor.hpp"
#include "PDF/PDFSammlung.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Aufraeumung.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Dienst.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Sitzung/Waechter.hpp"
#include "Ton/Pulse.hpp"
#include "Ton/Ton.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace zorvik {

namespace {

// Off unless asked for (QT_LOGGING_RULES="zorvik.start.debug=true").
Q_LOGGING_CATEGORY(startProtokoll, "zorvik.start", QtInfoMsg)

int signalRohr[2] = {-1, -1};

void signalEmpfangen(int) {
    // Only what is safe in a signal handler: one byte into the pipe the event loop reads.
    const int gesichert = errno;
    const char zeichen = 1;
    if (::write(signalRohr[1], &zeichen, 1) < 0) {
    }
    errno = gesichert;
}

} // namespace

Start::Start(QObject* eltern) : QObject(eltern) {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    const Ablage& ablage = Ablage::aktuell();
    Sitzung::Aufbau aufbau;
    aufbau.papierkorb = ablage.papierkorb;
    aufbau.einstellungen = ablage.einstellungen;
    aufbau.journal = ablage.journal;
    aufbau.schreibtisch = Automatik::schreibtisch();
    sitzung_ = std::make_unique<Sitzung>(std::move(aufbau));

    if (startProtokoll().isDebugEnabled() && sitzung_->bereit()) {
        QPointer<Sitzung> sitzung(sitzung_.get());
        sitzung_->bereit()->dann([sitzung] {
            if (!sitzung)
                return;
            for (const Eintrag& eintrag : sitzung->alle())
                qCDebug(startProtokoll).noquote()
                    << "Aus dem Journal:" << pfadText(eintrag.datei) << "·" << eintrag.zeile();
        });
    }
}

Start::~Start() {
    // The controllers go before the session they hold on to.
    delete helligkeitstasten_;
    delete monitor_;
    delete ton_;
    delete dienst_;
    delete automatik_;
}

void Start::anwendungGestartet() {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // Crash reports, updates and the move question come with their own parts of the app. Without the
    // first-run tour nothing holds the automation back on a fresh install either.
    qCDebug(startProtokoll) << "Neuinstallation:" << neu;
    richteEin(false);
}

void Start::richteEin(bool automatikWartet) {
    const std::shared_ptr<Einstellungen>& einstellungen = Ablage::aktuell().einstellungen;
    setzeUebersetzer([](const QString& text) { return t(text); });
    Darstellung::instanz().beobachtePortal();

    automatik_ = new Automatik(*sitzung_, einstellungen, automatikWartet, {}, &echterPfad, {}, this);
    automatik_->aktualisiere();

    // External displays and the brightness keys; key steps are shown wherever the session's events go.
    Monitor::Aufbau anzeigen;
    anzeigen.einstellungen = einstellungen;
    anzeigen.gammaAblage = Ablage::aktuell().journalOrt.parent_path() / "farbtabellen.json";
    monitor_ = new Monitor(std::move(anzeigen), this);
    monitor_->melde = [sitzung = QPointer<Sitzung>(sitzung_.get())](const Meldung& meldung) {
        if (sitzung)
            sitzung->poste(meldung);
    };
    monitor_->aktualisiere();
    monitor_->folgeBildschirmen();
    helligkeitstasten_ = new Helligkeitstasten(*monitor_, einstellungen,
                                               Helligkeitstasten::Tastenzugang::system(), true, {}, this);
    {
        // Per-app sound: first undo what rules a crash may have left on the sound server.
        auto pulse = Pulse::verbinde();
        auto buch = std::make_shared<Regelbuch>(
            pfadText(Ablage::aktuell().journalOrt.parent_path() / "ton-regeln.json"));
        buch->stelleWiederHer(*pulse);
        ton_ = new Ton(Tonsystem::system(pulse, buch), einstellungen, true, Aufraeumung::geteilt(), this);
    }

    // PDFs to merge go to the PDF tab's collection; its notes go wherever the session's events go.
    QPointer<Sitzung> sitzung(sitzung_.get());
    sitzung_->legePDF = [](const QList<Pfad>& dateien) { PDFSammlung::aktuell().lege(dateien); };
    PDFSammlung::aktuell().hinweis = [sitzung](const Hinweis& hinweis) {
        if (sitzung)
            sitzung->poste(Meldung(meldung::Hinweis{hinweis}));
    };

    dienst_ = new Dienst(Dienst::fuer(*sitzung_), this);
    if (!dienst_->registriere(QDBusConnection::sessionBus(), bundleKennung()))
        Protokoll::einrichtung().fehler(
            QStringLiteral("Dateien vom Desktop nicht empfangbar: %1 auf dem Sitzungsbus nicht angemeldet")
                .arg(bundleKennung()));

    einstellungenGeaendert();
    // Queued: a setting written in the middle of other work is applied after it.
    connect(einstellungen.get(), &Einstellungen::geaendert, this, &Start::einstellungenGeaendert,
            Qt::QueuedConnection);
}

void Start::einstellungenGeaendert() {
    const std::shared_ptr<Einstellungen> einstellungen = Ablage::aktuell().einstellungen;
    Darstellung::instanz().wendeAn([einstellungen](const QString& schluessel) {
        return einstellungen->text(schluessel).value_or(QString());
    });
    if (automatik_)
        automatik_->aktualisiere();
    if (helligkeitstasten_)
        helligkeitstasten_->pruefe();
}

void Start::beende() {
    if (beendet_)
        return;
    beendet_ = true;
    sitzung_->beende();
    if (monitor_)
        monitor_->stelleGammaWiederHer();
    if (ton_)
        ton_->beende();
}

void Start::beendeBeiSignal() {
    if (signalRohr[0] >= 0)
        return;
    if (::pipe2(signalRohr, O_CLOEXEC | O_NONBLOCK) != 0) {
        Protokoll::einrichtung().fehler(QStringLiteral("Signale nicht abfangbar: %1").arg(errno));
        return;
    }
    auto* melder = new QSocketNotifier(signalRohr[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(melder, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char puffer[64];
        while (::read(signalRohr[0], puffer, sizeof puffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction aktion {};
    aktion.sa_handler = &signalEmpfangen;
    sigemptyset(&aktion.sa_mask);
    aktion.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &aktion, nullptr);
    ::sigaction(SIGINT, &aktion, nullptr);
}

} // namespace zorvik
