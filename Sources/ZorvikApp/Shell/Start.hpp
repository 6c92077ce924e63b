#pragma once

// The application delegate: owns the one session and every long-lived controller, creates and wires them
// once launching has finished, re-applies the settings on every change, and ends the processing at quit.
// It holds no business logic of its own. Main thread only.

#include "Shell/GlobalesKuerzel.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace zorvik {

class Automatik;
class Dienst;
class Einstellungen;
class Einstellungshost;
class Sitzung;
class Ton;

class Start final : public QObject {
    Q_OBJECT
public:
    // Creates the session on the settings, journal and Trash of `Ablage::aktuell()`, which must exist
    // already (the fresh-install test runs before anything writes to the settings).
    explicit Start(QObject* eltern = nullptr);
    ~Start() override;

    // A fresh install; set by the process entry before the event loop starts.
    bool neu = false;

    // One step of the start-up, named so that it can be found and replaced.
    struct Schritt {
        QString name;
        std::function<void()> tue;
    };
    // The controllers, one step each, in the order they are created: each may rely on those before it.
    std::vector<Schritt> aufbau;
    // The settings, one step each, in the order they are re-applied after every change.
    std::vector<Schritt> anwenden;

    // Opens the first-run tour; empty while the program has none, and a fresh install then starts like
    // any other.
    std::function<void(bool neuinstallation)> zeigeRundgang;

    // Launching has finished: crash reports, then the first-start decision and the controllers.
    void anwendungGestartet();
    // Creates the controllers in their order, connects them and applies the settings; `automatikWartet`
    // keeps the folder automation off until the first-run tour lets it go.
    void richteEin(bool automatikWartet);
    // Re-applies every setting; once from `richteEin`, then after each change of the settings.
    void einstellungenGeaendert();
    // The tour's first step was left or the tour closed: a waiting automation starts.
    void rundgangVerlassen();
    // Opens the settings window (made on first use, the same window afterwards).
    void zeigeEinstellungen();
    Einstellungshost* einstellungsfenster() const { return einstellungsfenster_.get(); }
    // The quit steps: the session ends its video jobs; nothing is awaited.
    void beende();

    // The global shortcuts, on the X server unless a test hands in its own system.
    void baueKuerzel(GlobalesKuerzel::Installiere installiere = {}, GlobalesKuerzel::Melde melde = {});

    Sitzung& sitzung() const { return *sitzung_; }
    Automatik* automatik() const { return automatik_; }
    Dienst* dienst() const { return dienst_; }
    GlobalesKuerzel* kuerzel() const { return kuerzel_.get(); }
    Ton* ton() const { return ton_; }

    // The automation shortcut when "kuerzel" is missing or unreadable: Strg+Alt+L.
    static Kuerzel standardKuerzel();

    // SIGTERM, SIGINT and SIGHUP quit the application through its event loop, so the quit steps run.
    static void beendeBeiSignal();

private:
    void baueAutomatik();
    void baueTon();
    void bauePDF();
    void baueDienst();
    void wendeKuerzelAn();

    std::unique_ptr<Sitzung> sitzung_;
    bool automatikWartet_ = false;
    Automatik* automatik_ = nullptr;
    Dienst* dienst_ = nullptr;
    Ton* ton_ = nullptr;
    std::unique_ptr<GlobalesKuerzel> kuerzel_;
    std::unique_ptr<Einstellungshost> einstellungsfenster_;
    bool beendet_ = false;
};

} // namespace zorvik
