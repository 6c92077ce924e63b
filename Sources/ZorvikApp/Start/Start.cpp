/*
 * Starts the app around one session and ties its parts together. The constructor makes the session
 * and two lists of named steps without running them; `anwendungGestartet` then hands the move
 * question, the setup and the tour to `Einrichtung` as callbacks. `richteEin` works through the
 * build list in order, then through the apply list, which runs again after a settings change. The
 * parts reach each other through callbacks, many of them guarded by a QPointer, because the parts
 * do not own one another. Files that arrive before the setup is done wait in `vorgemerkt_`, and
 * `beende` winds down once.
 */
#include "Start/Start.hpp"

#include "Aufnahme/Aufnahmesteuerung.hpp"
#include "Bild/HeifFassung.hpp"
#include "Installation/Anmeldung.hpp"
#include "Einstellungen/KuerzelAufnahme.hpp"
#include "Installation/Verschieben.hpp"
#include "Installation/Verschiebefrage.hpp"
#include "Island/Island.hpp"
#include "Installation/Updatefenster.hpp"
#include "Installation/Updates.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Kitstil.hpp"
#include "Kit/Design.hpp"
#include "Kit/Segmente.hpp"
#include "Einstellungen/Einstellungsansicht.hpp"
#include "Monitor/Helligkeitstasten.hpp"
#include "Monitor/Monitor.hpp"
#include "Monitor/MonitorReiter.hpp"
#include "Menueleiste/Menueleiste.hpp"
#include "PDF/PDFReiter.hpp"
#include "PDF/PDFSammlung.hpp"
#include "Fenster/Glasfenster.hpp"
#include "Rundgang/RundgangAnsicht.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Absturzberichte.hpp"
#include "Shell/Aufraeumung.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Einstellungen/Einstellungsfenster.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Aufgabe.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Dienst.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Sitzung/Waechter.hpp"
#include "Ton/Regelbuch.hpp"
#include "Ton/Ton.hpp"
#include "Ton/TonReiter.hpp"

#include <QCoreApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

namespace zorvik {

namespace {

// Off unless asked for (QT_LOGGING_RULES="zorvik.start.debug=true").
Q_LOGGING_CATEGORY(startProtokoll, "zorvik.start", QtInfoMsg)

// Settings fire their change signal on every write, also of an unchanged value; writing only what
// changed keeps the re-application from feeding itself.
void setzeWennAnders(Einstellungen& einstellungen, const QString& schluessel, const QString& wert) {
    // A missing key compares unequal to any text, even an empty one, so the first write goes
    // through; a repeat of the same text stops here and sends no signal.
    if (einstellungen.text(schluessel) != wert)
        einstellungen.setze(schluessel, wert);
}

// Crash reports go out only while the user agrees ("absturzberichteSenden", off when absent).
void wendeAbsturzberichteAn() {
    Absturzberichte::aktuell().aktualisiere(
        Ablage::aktuell().einstellungen->wahrheit(QStringLiteral("absturzberichteSenden")).value_or(false));
}

} // namespace

// Only the session exists after this. The steps capture `this` and read the members when they run,
// so the other parts may still be null here.
Start::Start(QObject* eltern) : QObject(eltern) {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    const Ablage& ablage = Ablage::aktuell();
    Sitzung::Aufbau teile;
    teile.papierkorb = ablage.papierkorb;
    teile.einstellungen = ablage.einstellungen;
    teile.journal = ablage.journal;
    teile.schreibtisch = Automatik::schreibtisch();
    sitzung_ = std::make_unique<Sitzung>(std::move(teile));

    // The order counts. The brightness keys dereference `monitor_`, and the steps for the
    // displays, the PDFs and the tray icon copy `island_`, `aufnahme_`, `ton_` or `monitor_` into
    // a QPointer at the moment they run. A part built after such a step would leave that copy null
    // for good, and its callback would silently do nothing.
    aufbau = {
        {QStringLiteral("island"), [this] { baueIsland(); }},
        {QStringLiteral("automatik"), [this] { baueAutomatik(); }},
        {QStringLiteral("aufnahme"), [this] { baueAufnahme(); }},
        {QStringLiteral("monitor"), [this] { baueMonitor(); }},
        {QStringLiteral("helligkeitstasten"), [this] { baueHelligkeitstasten(); }},
        {QStringLiteral("ton"), [this] { baueTon(); }},
        {QStringLiteral("menueleiste"), [this] { baueMenueleiste(); }},
        {QStringLiteral("pdf"), [this] { bauePDF(); }},
        {QStringLiteral("dienst"), [this] { baueDienst(); }},
        {QStringLiteral("kuerzel"), [this] { baueKuerzel(); }},
    };
    // The whole list runs on each settings change, whichever key was written, so a step has to
    // bear being repeated and has to check that its part was built.
    anwenden = {
        {QStringLiteral("absturzberichte"), [] { wendeAbsturzberichteAn(); }},
        {QStringLiteral("erscheinungsbild"),
         [] {
             const std::shared_ptr<Einstellungen> einstellungen = Ablage::aktuell().einstellungen;
             Darstellung::instanz().wendeAn([einstellungen](const QString& schluessel) {
                 return einstellungen->text(schluessel).value_or(QString());
             });
         }},
        {QStringLiteral("automatik"),
         [this] {
             if (automatik_)
                 automatik_->aktualisiere();
         }},
        {QStringLiteral("symbol"),
         [this] {
             if (menueleiste_)
                 menueleiste_->aktualisiereSymbol();
         }},
        {QStringLiteral("helligkeitstasten"),
         [this] {
             if (helligkeitstasten_)
                 helligkeitstasten_->pruefe();
         }},
        {QStringLiteral("kuerzel"), [this] { wendeKuerzelAn(); }},
    };

    // With debug output off no callback is registered at all. With it on, the entries are listed
    // once the session reports ready; the QPointer covers a session that is gone by then.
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

// The explicit deletes are needed although several parts are children of this object: QObject
// deletes children only in its own destructor, which runs after the members, and so `sitzung_`,
// are already destroyed.
Start::~Start() {
    // The controllers go before the session they hold on to.
    delete helligkeitstasten_;
    // Deleted after the brightness keys, which were built on a reference to it.
    delete monitor_;
    delete ton_;
    delete dienst_;
    delete menueleiste_;
    delete automatik_;
    delete island_;
}

void Start::anwendungGestartet() {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // This is also a step of the apply list, but that list first runs in `richteEin`, which may
    // have to wait for the answer to the move question.
    wendeAbsturzberichteAn();
    Updates::aktuell().starte();
    qCDebug(startProtokoll) << "Neuinstallation:" << neu;
    qCInfo(startProtokoll).noquote() << "libheif" << Bildinfo::heifFassung();
    // `Einrichtung` decides which callback runs and when. The move question gets a continuation to
    // call if the app stays where it is; `automatikWartet` is passed through to the automation
    // built in `richteEin`.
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
    // An open, visible tour is only brought forward, and the arguments of this call are then
    // ignored. A closed or hidden one is replaced by a new window.
    if (rundgang_ && !rundgang_->geschlossen() && Bildschirmbuehne::sichtbar(rundgang_->fenster())) {
        rundgang_->zeige();
        return;
    }
    // A development build never registers itself at login.
    auto* modell = new Rundgang(Anmeldung::aktuell(), neuinstallation && !istEntwicklung());
    modell->gehe(schritt);
    QPointer<Automatik> automatik(automatik_);
    // Called both when the automation step is left and when the window closes; the check of
    // `wartet` makes the second call do nothing. The pointer is null if the automation was not
    // built when the tour opened.
    const auto lasseLos = [automatik] {
        if (automatik && automatik->wartet) {
            automatik->wartet = false;
            automatik->aktualisiere();
        }
    };
    modell->automatikVerlassen = lasseLos;
    auto* ansicht = new RundgangAnsicht(
        *modell, Ablage::aktuell().einstellungen,
        [this] {
            if (rundgang_)
                rundgang_->schliesse();
        },
        sitzung_.get());
    // Closed by "Fertig", Escape or the close button: the automation goes, the window is forgotten.
    auto zeiger = std::make_shared<QPointer<Glasfenster>>();
    // The close callback is written before the window exists, so it holds a shared QPointer that
    // is filled right after the construction.
    auto* fenster = new Glasfenster(
        QStringLiteral("Rundgang"), true, false, ansicht,
        [this, lasseLos, zeiger] {
            lasseLos();
            // The window clears the member only if it is still the current one. If a hidden tour A
            // was replaced by B, closing A leaves `rundgang_` on B.
            if (rundgang_ == *zeiger)
                rundgang_ = nullptr;
            // Deleted later, not at once, because this code runs as the window's own callback.
            if (*zeiger)
                (*zeiger)->deleteLater();
        },
        this);
    *zeiger = fenster;
    // The view works on a reference to the model, so the model belongs to the window and is freed
    // with it.
    modell->setParent(fenster);
    rundgang_ = fenster;
    fenster->zeige();
}

// Asks whether the app should move. `nichtJetzt` carries the start on and is called when the
// window closes without a successful move. If no app folder is known, `ort` is empty, and neither
// the disk image nor a newer installed copy is looked for.
void Start::zeigeVerschieben(std::function<void()> nichtJetzt) {
    const std::optional<Pfad> app = Bildschirmbuehne::appOrdner();
    const Pfad ort = app ? *app : Pfad();
    const bool ausLaufwerk = app && Verschieben::diskImage(Verschieben::ursprung(ort)).has_value();
    auto* frage = new Verschiebefrage(ausLaufwerk);
    if (app)
        if (const auto neuere = Verschieben::neuereInstalliert(ort, Verschiebeschicht::standard()))
            frage->setzeNeuere(neuere->installiert, neuere->eigene);
    // A successful move ends the process: its closing windows must not start the app behind it.
    auto verschoben = std::make_shared<bool>(false);
    QPointer<Verschiebefrage> frageZeiger(frage);
    auto* ansicht = new VerschiebenAnsicht(
        *frage,
        [frageZeiger, ort, verschoben] {
            // Off the main thread, the window showing how far it got; it ends in a quit or in a text.
            if (!frageZeiger || frageZeiger->laeuft())
                return;
            // Progress starts at 0 before the background work is launched, so the window shows the
            // move from the first moment.
            frageZeiger->setzeFortschritt(0);
            Verschieben::fuehreAusImHintergrund(
                ort, Verschiebeschicht::standard(), frageZeiger,
                [frageZeiger](int prozent) { frageZeiger->setzeFortschritt(prozent); },
                [frageZeiger, verschoben](const std::optional<QString>& fehler) {
                    *verschoben = !fehler;
                    // With an error, `verschoben` is false: the progress is taken away, the reason
                    // is shown, and closing the window still carries the start on. Without one it
                    // is true, and the close callback skips `nichtJetzt`.
                    if (fehler) {
                        frageZeiger->setzeFortschritt(std::nullopt);
                        frageZeiger->setzeFehler(fehler);
                    }
                });
        },
        [this] {
            if (dialog_)
                dialog_->schliesse();
        });
    if (dialog_)
        dialog_->deleteLater();
    // "Nicht jetzt", Escape and a close by the window manager all end the question the same way.
    auto zeiger = std::make_shared<QPointer<Glasfenster>>();
    dialog_ = new Glasfenster(
        QStringLiteral("Nach ~/Applications verschieben?"), false, true, ansicht,
        [this, zeiger, verschoben, nichtJetzt = std::move(nichtJetzt)] {
            if (*zeiger) {
                // Same check as in the tour: a window that has already been replaced must not
                // clear the pointer to its successor.
                if (dialog_ == *zeiger)
                    dialog_ = nullptr;
                (*zeiger)->deleteLater();
            }
            if (!*verschoben)
                nichtJetzt();
        },
        this);
    *zeiger = dialog_;
    // Evaluated each time it is asked, not now: true while the question exists and its move is
    // running, false again after a failure has ended the run.
    dialog_->setzeHaltOffen([frageZeiger] { return frageZeiger && frageZeiger->laeuft(); });
    frage->setParent(dialog_);
    dialog_->zeige();
}

void Start::richteEin(bool automatikWartet) {
    // Stored first because `baueAutomatik` takes no arguments and reads it from the member. The
    // translator and the style below also come before the build steps, which create the widgets
    // and texts.
    automatikWartet_ = automatikWartet;
    setzeUebersetzer([](const QString& text) { return t(text); });
    Darstellung::instanz().beobachtePortal();
    Kitstil::wendeAn();

    for (const Schritt& schritt : aufbau) {
        qCDebug(startProtokoll).noquote() << "Aufbau:" << schritt.name;
        schritt.tue();
    }

    // The first pass is called directly and before the connection is made, so settings written by
    // the build steps or by this pass do not queue a further one.
    einstellungenGeaendert();
    // Queued: a setting written in the middle of other work is applied after it.
    connect(Ablage::aktuell().einstellungen.get(), &Einstellungen::geaendert, this,
            &Start::einstellungenGeaendert, Qt::QueuedConnection);
    // Set before the waiting files are handed over, because the service's callback sorts files by
    // this flag and would put them back on the list. `std::exchange` empties the list in the same
    // step, so no file is handed over twice.
    eingerichtet_ = true;
    if (dienst_ && !vorgemerkt_.isEmpty())
        dienst_->lege(std::exchange(vorgemerkt_, {}));
}

void Start::baueIsland() {
    // The overlay first: it is the session's one listener from here on.
    island_ = new Island(*sitzung_, Ablage::aktuell().einstellungen);
}

void Start::baueAutomatik() {
    automatik_ = new Automatik(*sitzung_, Ablage::aktuell().einstellungen, automatikWartet_, {}, &echterPfad,
                               {}, this);
    automatik_->aktualisiere();
}

void Start::baueAufnahme() {
    aufnahme_ = new Aufnahme(*sitzung_, Aufnahme::Werkzeuge::standard(), this);
}

void Start::baueMonitor() {
    // External displays; their key steps show in the overlay.
    Monitor::Aufbau anzeigen;
    anzeigen.einstellungen = Ablage::aktuell().einstellungen;
    // The file lies beside the journal: for a journal at a/b/journal this gives
    // a/b/farbtabellen.json.
    anzeigen.gammaAblage = Ablage::aktuell().journalOrt.parent_path() / "farbtabellen.json";
    monitor_ = new Monitor(std::move(anzeigen), this);
    monitor_->melde = [island = QPointer<Island>(island_)](const Meldung& meldung) {
        if (island)
            island->empfange(meldung);
    };
    monitor_->aktualisiere();
    monitor_->folgeBildschirmen();
}

void Start::baueHelligkeitstasten() {
    helligkeitstasten_ = new Helligkeitstasten(*monitor_, Ablage::aktuell().einstellungen,
                                               Helligkeitstasten::Tastenzugang::system(), true, {}, this);
}

void Start::baueTon() {
    // Per-app sound: once the server is reached, first undo what rules a crash may have left on it.
    auto pulse = Pulse::verbinde();
    auto buch =
        std::make_shared<Regelbuch>(pfadText(Ablage::aktuell().journalOrt.parent_path() / "ton-regeln.json"));
    // The same rule book is given to `Ton` below. The recovery is set up first, so that rules left
    // by an earlier run are dealt with before this run adds its own.
    Regelbuch::stelleWiederHer(buch, pulse);
    ton_ = new Ton(Tonsystem::system(pulse, buch), Ablage::aktuell().einstellungen, true,
                   Aufraeumung::geteilt(), this);
}

void Start::bauePDF() {
    // PDFs to merge go to the PDF tab's collection; its results go to the overlay, its notes wherever the
    // session's events go.
    PDFSammlung::aktuell().fertig = [island = QPointer<Island>(island_)](const PDFErgebnis& ergebnis) {
        if (island)
            island->empfange(meldung::PdfFertig{std::make_shared<const PDFErgebnis>(ergebnis)});
    };
    // The collection is reached through `aktuell()` and not owned here, so it may call back after
    // the session or the overlay is gone; the call then has no effect.
    QPointer<Sitzung> sitzung(sitzung_.get());
    sitzung_->legePDF = [](const QList<Pfad>& dateien) { PDFSammlung::aktuell().lege(dateien); };
    PDFSammlung::aktuell().hinweis = [sitzung](const Hinweis& hinweis) {
        if (sitzung)
            sitzung->poste(Meldung(meldung::Hinweis{hinweis}));
    };
}

void Start::baueMenueleiste() {
    const std::shared_ptr<Einstellungen> einstellungen = Ablage::aktuell().einstellungen;
    // The tray icon and its panel; the PDF collection brings its tab forward in the panel.
    menueleiste_ = new Menueleiste(*sitzung_, this);
    QPointer<Menueleiste> leiste(menueleiste_);
    // The tab is written to the settings before the panel opens. If the panel is already open,
    // that write is all that happens.
    PDFSammlung::aktuell().zeige = [leiste, einstellungen] {
        einstellungen->setze(QStringLiteral("reiter"), QStringLiteral("pdf"));
        if (leiste && !leiste->offen())
            leiste->oeffne();
    };

    // The tab builders run later, when the panel asks for a tab. The desktop folder is looked up
    // on each press of a button, not when the tab is built.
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
    const auto updatezeile = [leiste, &updates] {
        if (!leiste)
            return;
        leiste->fenster().setzeUpdatezeile(updates.bereit() ? new Updatezeile(updates, *updates.bereit())
                                                            : nullptr);
        leiste->aktualisiereSymbol();
    };
    connect(&updates, &Updates::bereitGeaendert, menueleiste_, updatezeile);
    // Called once by hand: the update search was started in `anwendungGestartet`, so an update may
    // have been found before this connection existed.
    updatezeile();
    QPointer<Start> start(this);
    menueleiste_->zeigeEinstellungen = [start, leiste] {
        if (leiste)
            leiste->schliesse();
        if (start)
            start->zeigeEinstellungen();
    };
}

// Reached from `nimmBusnamen` and from `baueDienst`; whichever comes first creates the service,
// the other finds it. The session it needs exists since the constructor.
void Start::legeDienstAn() {
    if (dienst_)
        return;
    dienst_ = new Dienst(
        [this, lege = Dienst::fuer(*sitzung_)](const QList<Pfad>& dateien) {
            // Before the setup is done files are collected in order of arrival: two files and then
            // one more become a list of three, which `richteEin` hands over in a single call.
            if (eingerichtet_)
                lege(dateien);
            else
                vorgemerkt_ += dateien;
        },
        this);
    dienst_->aktiviere = [this] {
        // Another start while the move question is open: the question comes forward, nothing else opens.
        if (dialog_)
            dialog_->zeige();
        else if (menueleiste_)
            menueleiste_->oeffneMitFokus();
    };
}

bool Start::nimmBusnamen(QDBusConnection bus) {
    legeDienstAn();
    // A success is remembered and a later call does not register again. After a failure the next
    // call tries once more, and so does `baueDienst`.
    busnameGenommen_ = busnameGenommen_ || dienst_->registriere(bus, bundleKennung());
    return busnameGenommen_;
}

void Start::baueDienst() {
    legeDienstAn();
    // Skipped when the name was taken earlier. A failure is only logged: the app runs on, but
    // cannot receive files from the desktop.
    if (!busnameGenommen_ && !dienst_->registriere(QDBusConnection::sessionBus(), bundleKennung()))
        Protokoll::einrichtung().fehler(
            QStringLiteral("Dateien vom Desktop nicht empfangbar: %1 auf dem Sitzungsbus nicht angemeldet")
                .arg(bundleKennung()));
}

void Start::baueKuerzel(GlobalesKuerzel::Installiere installiere, GlobalesKuerzel::Melde melde) {
    const std::shared_ptr<Einstellungen> einstellungen = Ablage::aktuell().einstellungen;
    // Set before the shortcuts are created, so errors reported from then on find it. It holds the
    // settings by shared pointer and not `this`, so it does not depend on this object's lifetime.
    GlobalesKuerzel::meldeFehler = [einstellungen](const QString& text) {
        setzeWennAnders(*einstellungen, QStringLiteral("kuerzelFehler"), text);
    };
    kuerzel_ =
        std::make_unique<GlobalesKuerzel>(std::move(installiere), std::move(melde), &Aufraeumung::geteilt());
    if (kuerzel_->fehler)
        setzeWennAnders(*einstellungen, QStringLiteral("kuerzelFehler"), *kuerzel_->fehler);
}

Kuerzel Start::standardKuerzel() {
    return {0x6c, Kuerzel::control | Kuerzel::alt, QStringLiteral("L")};
}

void Start::einstellungenGeaendert() {
    for (const Schritt& schritt : anwenden)
        schritt.tue();
}

void Start::wendeKuerzelAn() {
    if (!kuerzel_)
        return;
    const std::shared_ptr<Einstellungen> einstellungen = Ablage::aktuell().einstellungen;
    Einstellungen& e = *einstellungen;
    using Zweck = GlobalesKuerzel::Zweck;
    // Without a way to grab keys every registration fails; the reason is already in "kuerzelFehler".
    const bool verfuegbar = !kuerzel_->fehler;

    std::optional<Kuerzel> gewuenscht;
    if (const auto gespeichert = e.text(QStringLiteral("kuerzel")))
        gewuenscht = Kuerzel::aus(*gespeichert);
    // The default applies when no shortcut is stored.
    const Kuerzel neues = gewuenscht.value_or(standardKuerzel());
    // Read before the registration, which may replace it; the comparison keeps the log quiet in
    // passes that change nothing.
    const std::optional<Kuerzel> bisher = kuerzel_->aktiv(Zweck::automatik);
    const bool gemeldet = kuerzel_->registriere(neues, Zweck::automatik,
                                                [einstellungen] { Automatik::schalte(*einstellungen); });
    if (gemeldet && bisher != neues)
        qCDebug(startProtokoll).noquote() << "Kürzel für die Automatik:" << neues.anzeige();
    if (!gemeldet && verfuegbar) {
        // Example: L is active and the user picks X, which is taken. The error names both, and L
        // is written back to the setting, so the next pass asks for L again. With nothing active
        // the setting is left alone, and a later pass tries X once more.
        if (const auto bleibt = kuerzel_->aktiv(Zweck::automatik)) {
            setzeWennAnders(
                e, QStringLiteral("kuerzelFehler"),
                t(QStringLiteral("%@ ist schon belegt, %@ bleibt."), {neues.anzeige(), bleibt->anzeige()}));
            setzeWennAnders(e, QStringLiteral("kuerzel"), bleibt->rawValue());
        } else {
            setzeWennAnders(e, QStringLiteral("kuerzelFehler"),
                            t(QStringLiteral("%@ ist schon belegt, kein Kürzel aktiv."), {neues.anzeige()}));
        }
    }

    QPointer<Sitzung> sitzung(sitzung_.get());
    kuerzel_->registriere({0x7a, Kuerzel::control | Kuerzel::alt, QStringLiteral("Z")},
                          Zweck::letzteRueckgaengig, [sitzung] {
                              if (!sitzung)
                                  return;
                              if (const auto letzte = sitzung->letzteVerkleinerte())
                                  sitzung->rueckgaengig(letzte->id);
                          });
    kuerzel_->registriere({0x76, Kuerzel::control | Kuerzel::alt, QStringLiteral("V")}, Zweck::zwischenablage,
                          [sitzung] {
                              // The returned task is not needed: a run already under way and a
                              // clipboard without an image are both answered by notices the
                              // session posts itself.
                              if (sitzung)
                                  sitzung->verkleinereZwischenablage(*QGuiApplication::clipboard());
                          });
    if (menueleiste_) {
        // The result of the registration above is not looked at; asking for the active shortcut
        // instead leaves the menu without one when the grab failed.
        const auto ablage = kuerzel_->aktiv(Zweck::zwischenablage);
        menueleiste_->zwischenablageKuerzel = ablage ? ablage->tastenfolge() : std::nullopt;
        menueleiste_->automatikKuerzel = neues.tastenfolge();
    }
}

void Start::zeigeEinstellungen() {
    // Made at the first opening and kept for later ones. The view itself comes from the factory,
    // whose QPointer lets the sound server question answer no once this object is gone.
    if (!einstellungsfenster_) {
        QPointer<Start> start(this);
        einstellungsfenster_ =
            std::make_unique<Einstellungshost>([start](std::function<void(double)> passeHoeheAn) {
                Einstellungsansicht::Aufbau aufbau;
                aufbau.einstellungen = Ablage::aktuell().einstellungen;
                aufbau.anmeldung = &Anmeldung::aktuell();
                aufbau.updates = &Updates::aktuell();
                aufbau.fassung = QStringLiteral(ZORVIK_FASSUNG);
                aufbau.tonserver = [start] { return start && start->ton_ && !start->ton_->appsFehler(); };
                aufbau.passeHoeheAn = std::move(passeHoeheAn);
                aufbau.kuerzelAufnahme = [] { return new KuerzelAufnahme(Ablage::aktuell().einstellungen); };
                return new Einstellungsansicht(std::move(aufbau));
            });
    }
    einstellungsfenster_->zeige();
}

void Start::beende() {
    if (beendet_)
        return;
    // Set before the work, so a call arriving during the shutdown returns at once. The session
    // exists since the constructor and needs no check; the displays and the sound are missing if
    // the app quits before `richteEin`, for instance at the move question.
    beendet_ = true;
    sitzung_->beende();
    if (monitor_)
        monitor_->stelleGammaWiederHer();
    if (ton_)
        ton_->beende();
}

} // namespace zorvik
