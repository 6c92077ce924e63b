/*
 * Builds the app's long-lived objects and wires them together. The constructor creates just the
 * session; anwendungGestartet hands control to the setup sequence, which calls back to ask about
 * moving the app, to run richteEin or to show the tour. richteEin creates the overlay first and
 * each later object after those it refers to, then applies the settings and listens for changes.
 * Many hooks hold a QPointer, because the object behind them can go before the caller does. A
 * termination signal travels through a pipe into the event loop and ends it there.
 */
#include "Shell/Start.hpp"

#include "Aufnahme/Aufnahmesteuerung.hpp"
#include "Einstellungen/Anmeldung.hpp"
#include "Einstellungen/Verschieben.hpp"
#include "Island/Island.hpp"
#include "Einstellungen/Updatefenster.hpp"
#include "Einstellungen/Updates.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"
#include "Monitor/Helligkeitstasten.hpp"
#include "Monitor/Monitor.hpp"
#include "Monitor/MonitorReiter.hpp"
#include "Menueleiste/Menueleiste.hpp"
#include "PDF/PDFReiter.hpp"
#include "PDF/PDFSammlung.hpp"
#include "Rundgang/Glasfenster.hpp"
#include "Rundgang/RundgangAnsicht.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Aufraeumung.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Dienst.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Sitzung/Waechter.hpp"
#include "Ton/Pulse.hpp"
#include "Ton/Ton.hpp"
#include "Ton/TonReiter.hpp"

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
    // The value carries no meaning; its arrival is the message.
    const char zeichen = 1;
    // A failed write needs no handling: when the non-blocking pipe is full, unread bytes are
    // already waiting to wake the loop.
    if (::write(signalRohr[1], &zeichen, 1) < 0) {
    }
    // The handler may interrupt code that is about to read errno, so write must not leave its own
    // value there.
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

    // Registered only with debug logging on. The callback can come after the session is gone,
    // hence the QPointer.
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

// Objects parented to this would otherwise be deleted by the QObject base destructor, which runs
// after the member sitzung_ has been destroyed. The brightness keys go before the monitor they
// refer to.
Start::~Start() {
    // The controllers go before the session they hold on to.
    delete helligkeitstasten_;
    delete monitor_;
    delete ton_;
    delete dienst_;
    delete menueleiste_;
    delete automatik_;
    delete island_;
}

void Start::anwendungGestartet() {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    qCDebug(startProtokoll) << "Neuinstallation:" << neu;
    // The setup sequence decides which of the three callbacks run and when. The value of neu is
    // read here, so it has to be set before this call.
    Einrichtung::starte(
        Verschieben::fragen(Bildschirmbuehne::appOrdner(), bundleKennung()), neu,
        *Ablage::aktuell().einstellungen,
        [this](std::function<void()> weiter) { zeigeVerschieben(std::move(weiter)); },
        [this](bool automatikWartet) { richteEin(automatikWartet); },
        [this](bool neuinstallation) { zeigeRundgang(neuinstallation, Rundgang::Schritt::automatik); });
}

Glasfenster* Start::rundgang() const {
    return rundgang_;
}

Glasfenster* Start::dialog() const {
    return dialog_;
}

void Start::zeigeRundgang(bool neuinstallation, Rundgang::Schritt schritt) {
    // A tour that is still visible is brought up again instead of a second one; one that is closed
    // or hidden is replaced below.
    if (rundgang_ && !rundgang_->geschlossen() && Bildschirmbuehne::sichtbar(rundgang_->fenster())) {
        rundgang_->zeige();
        return;
    }
    // A development build never registers itself at login.
    auto* modell = new Rundgang(Anmeldung::aktuell(), neuinstallation && !istEntwicklung());
    modell->gehe(schritt);
    // Captured as it is now: a tour opened before richteEin has created the automation would have
    // nothing to release.
    QPointer<Automatik> automatik(automatik_);
    // Runs both when the automation step is left and when the window closes. Clearing wartet the
    // first time makes the second run do nothing.
    const auto lasseLos = [automatik] {
        if (automatik && automatik->wartet) {
            automatik->wartet = false;
            automatik->aktualisiere();
        }
    };
    modell->automatikVerlassen = lasseLos;
    auto* ansicht = new RundgangAnsicht(*modell, Ablage::aktuell().einstellungen, [this] {
        if (rundgang_)
            rundgang_->schliesse();
    });
    // Closed by "Fertig", Escape or the close button: the automation goes, the window is forgotten.
    auto zeiger = std::make_shared<QPointer<Glasfenster>>();
    // The close callback needs the window's address, which exists only once the constructor has
    // returned. It therefore shares a pointer that is filled right afterwards.
    auto* fenster = new Glasfenster(
        QStringLiteral("Rundgang"), true, false, ansicht,
        [this, lasseLos, zeiger] {
            lasseLos();
            // A newer tour may have taken over rundgang_ while this window was hidden; its pointer
            // must survive the closing of the old one.
            if (rundgang_ == *zeiger)
                rundgang_ = nullptr;
            // Deferred, because the window is still running its own close callback.
            if (*zeiger)
                (*zeiger)->deleteLater();
        },
        this);
    *zeiger = fenster;
    // The view works on this model by reference, so the window owns it and it lasts as long as the
    // window does.
    modell->setParent(fenster);
    rundgang_ = fenster;
    fenster->zeige();
}

// Asks whether to move the app. Declining closes the dialog and calls nichtJetzt, which carries
// the start on.
void Start::zeigeVerschieben(std::function<void()> nichtJetzt) {
    const std::optional<Pfad> app = Bildschirmbuehne::appOrdner();
    const Pfad ort = app ? *app : Pfad();
    const bool ausLaufwerk = app && Verschieben::diskImage(Verschieben::ursprung(ort)).has_value();
    auto* frage = new Verschiebefrage(ausLaufwerk);
    // The outcome of the move goes back into the question, so an error shows in the same dialog.
    auto* ansicht = new VerschiebenAnsicht(
        *frage,
        [frage, ort] { frage->setzeFehler(Verschieben::fuehreAus(ort, Verschiebeschicht::standard())); },
        [this, nichtJetzt = std::move(nichtJetzt)] {
            // deleteLater instead of delete: this closure was handed to the view inside that
            // window and still has nichtJetzt to call. dialog_ is cleared first, so whatever
            // follows may open a new dialog.
            if (dialog_) {
                dialog_->schliesse();
                dialog_->deleteLater();
                dialog_ = nullptr;
            }
            nichtJetzt();
        });
    // A question asked again replaces the earlier window.
    if (dialog_)
        dialog_->deleteLater();
    dialog_ = new Glasfenster(QStringLiteral("In den Ordner Programme verschieben?"), false, true, ansicht,
                              {}, this);
    frage->setParent(dialog_);
    dialog_->zeige();
}

void Start::richteEin(bool automatikWartet) {
    const std::shared_ptr<Einstellungen>& einstellungen = Ablage::aktuell().einstellungen;
    setzeUebersetzer([](const QString& text) { return t(text); });
    Darstellung::instanz().beobachtePortal();

    // The overlay first: it is the session's one listener from here on.
    island_ = new Island(*sitzung_, einstellungen);
    // The collection is reached process-wide and may report after the overlay is gone. The result
    // is copied into shared ownership, so the message does not depend on the caller's reference.
    PDFSammlung::aktuell().fertig = [island = QPointer<Island>(island_)](const PDFErgebnis& ergebnis) {
        if (island)
            island->empfange(meldung::PdfFertig{std::make_shared<const PDFErgebnis>(ergebnis)});
    };

    // With automatikWartet the automation starts held back, until the tour's lasseLos clears
    // wartet and updates it again.
    automatik_ = new Automatik(*sitzung_, einstellungen, automatikWartet, {}, &echterPfad, {}, this);
    automatik_->aktualisiere();

    aufnahme_ = new Aufnahme(*sitzung_, Aufnahme::Werkzeuge::standard(), this);

    // External displays and the brightness keys; key steps show in the overlay.
    Monitor::Aufbau anzeigen;
    anzeigen.einstellungen = einstellungen;
    // Kept in the journal's folder, as are the sound rules below.
    anzeigen.gammaAblage = Ablage::aktuell().journalOrt.parent_path() / "farbtabellen.json";
    monitor_ = new Monitor(std::move(anzeigen), this);
    monitor_->melde = [island = QPointer<Island>(island_)](const Meldung& meldung) {
        if (island)
            island->empfange(meldung);
    };
    monitor_->aktualisiere();
    monitor_->folgeBildschirmen();
    // Takes the monitor by reference, so it is created after it.
    helligkeitstasten_ = new Helligkeitstasten(*monitor_, einstellungen,
                                               Helligkeitstasten::Tastenzugang::system(), true, {}, this);
    {
        // Per-app sound: first undo what rules a crash may have left on the sound server.
        auto pulse = Pulse::verbinde();
        auto buch = std::make_shared<Regelbuch>(
            pfadText(Ablage::aktuell().journalOrt.parent_path() / "ton-regeln.json"));
        // Must run before Ton exists, so that it undoes rules of an earlier run and not ones just
        // set. Both use the same connection and the same rule book.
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

    // The tray icon and its panel; the PDF collection brings its tab forward in the panel.
    menueleiste_ = new Menueleiste(*sitzung_, this);
    QPointer<Menueleiste> leiste(menueleiste_);
    // The tab is stored before the panel opens. If the panel is already open, writing the setting
    // is all that happens.
    PDFSammlung::aktuell().zeige = [leiste, einstellungen] {
        einstellungen->setze(QStringLiteral("reiter"), QStringLiteral("pdf"));
        if (leiste && !leiste->offen())
            leiste->oeffne();
    };

    // Capturing the collection by reference needs no guard, as it is the shared instance and not
    // owned here. The desktop folder is asked for at each action, not once when the tab is built.
    menueleiste_->fenster().setzeReiterbau(Reiter::pdf, [](QWidget* eltern) -> QWidget* {
        PDFSammlung& pdf = PDFSammlung::aktuell();
        return new PDFReiter(
            pdf, [&pdf] { pdf.verkleinere(Automatik::schreibtisch()); },
            [&pdf] { pdf.fuegeZusammen(Automatik::schreibtisch()); }, eltern);
    });
    // The capture tab and the tour entry of the menu.
    QPointer<Aufnahme> aufnahme(aufnahme_);
    menueleiste_->nimmAuf = [aufnahme](Aufnahmeart art) {
        if (aufnahme)
            aufnahme->starte(art);
    };
    menueleiste_->zeigeRundgang = [this] { zeigeRundgang(false); };
    QPointer<Ton> ton(ton_);
    menueleiste_->oeffnet = [ton] {
        if (ton)
            ton->aktualisiereApps();
    };
    // Gives no widget when the sound object no longer exists; the monitor tab does the same.
    menueleiste_->fenster().setzeReiterbau(Reiter::ton, [ton](QWidget* eltern) -> QWidget* {
        return ton ? new TonReiter(*ton, eltern) : nullptr;
    });
    QPointer<Monitor> monitor(monitor_);
    menueleiste_->fenster().setzeReiterbau(Reiter::monitor, [monitor](QWidget* eltern) -> QWidget* {
        return monitor ? new MonitorReiter(*monitor, eltern) : nullptr;
    });
    // A waiting update: its row in the panel, the tinted icon, and the menu's check where this build
    // can update itself.
    Updates& updates = Updates::aktuell();
    menueleiste_->updateBereit = [&updates] { return updates.bereit().has_value(); };
    if (updates.eingerichtet())
        menueleiste_->sucheUpdates = [&updates] { updates.sucheAusMenue(); };
    // Rebuilds the row from the present state: a new one while an update is ready, nullptr when
    // there is none.
    const auto updatezeile = [leiste, &updates] {
        if (!leiste)
            return;
        leiste->fenster().setzeUpdatezeile(updates.bereit() ? new Updatezeile(updates, *updates.bereit())
                                                            : nullptr);
        leiste->aktualisiereSymbol();
    };
    // With the tray object as context, Qt drops the connection when that object is destroyed.
    connect(&updates, &Updates::bereitGeaendert, menueleiste_, updatezeile);
    // An update may have become ready before the connection was made, and no signal would announce
    // it again.
    updatezeile();

    dienst_ = new Dienst(Dienst::fuer(*sitzung_), this);
    // Set before the service registers on the bus, so that even the first call from outside finds
    // it.
    dienst_->aktiviere = [leiste] {
        if (leiste)
            leiste->oeffne();
    };
    // A failure is logged and the start goes on; only receiving files from the desktop is lost.
    if (!dienst_->registriere(QDBusConnection::sessionBus(), bundleKennung()))
        Protokoll::einrichtung().fehler(
            QStringLiteral("Dateien vom Desktop nicht empfangbar: %1 auf dem Sitzungsbus nicht angemeldet")
                .arg(bundleKennung()));

    // Applies the stored values once, as the signal reports only later changes.
    einstellungenGeaendert();
    // Queued: a setting written in the middle of other work is applied after it.
    connect(einstellungen.get(), &Einstellungen::geaendert, this, &Start::einstellungenGeaendert,
            Qt::QueuedConnection);
}

// Reapplies everything, whichever setting changed, so each step here has to bear repetition. A
// setting that is missing reaches Darstellung as an empty string.
void Start::einstellungenGeaendert() {
    const std::shared_ptr<Einstellungen> einstellungen = Ablage::aktuell().einstellungen;
    Darstellung::instanz().wendeAn([einstellungen](const QString& schluessel) {
        return einstellungen->text(schluessel).value_or(QString());
    });
    if (automatik_)
        automatik_->aktualisiere();
    if (helligkeitstasten_)
        helligkeitstasten_->pruefe();
    if (menueleiste_)
        menueleiste_->aktualisiereSymbol();
}

void Start::beende() {
    // The quit steps run once, however many ways lead here.
    if (beendet_)
        return;
    beendet_ = true;
    sitzung_->beende();
    if (monitor_)
        monitor_->stelleGammaWiederHer();
    if (ton_)
        ton_->beende();
}

// The pipe and its reader are ready before the handlers are installed, so signalEmpfangen finds a
// valid descriptor. A second call returns at once.
void Start::beendeBeiSignal() {
    if (signalRohr[0] >= 0)
        return;
    // Non-blocking on both ends: the handler cannot hang on a full pipe, and the read loop below
    // ends when the pipe is empty. O_CLOEXEC keeps the pipe out of programs started from here.
    if (::pipe2(signalRohr, O_CLOEXEC | O_NONBLOCK) != 0) {
        Protokoll::einrichtung().fehler(QStringLiteral("Signale nicht abfangbar: %1").arg(errno));
        // No handler has been installed yet, so SIGTERM and SIGINT keep their previous effect.
        return;
    }
    auto* melder = new QSocketNotifier(signalRohr[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(melder, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char puffer[64];
        // Empties the pipe, or the notifier would fire again for the bytes left. Several signals
        // in quick succession thus lead to one exit.
        while (::read(signalRohr[0], puffer, sizeof puffer) > 0) {
        }
        // Not quit(): Qt cancels that while a top-level window stays visible (the overlay showing a
        // result), and the quit steps would never run.
        QCoreApplication::exit(0);
    });
    struct sigaction aktion {};
    aktion.sa_handler = &signalEmpfangen;
    sigemptyset(&aktion.sa_mask);
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    aktion.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &aktion, nullptr);
    ::sigaction(SIGINT, &aktion, nullptr);
}

} // namespace zorvik
