#pragma once

// The application delegate: owns the one session and every long-lived controller, creates and wires them
// once launching has finished, re-applies the settings on every change, and ends the processing at quit.
// It holds no business logic of its own. Main thread only.

#include "Rundgang/Rundgang.hpp"
#include "Shell/GlobalesKuerzel.hpp"
#include "Zorvik.hpp"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace zorvik {

class Aufnahme;
class Automatik;
class Dienst;
class Einstellungen;
class Einstellungshost;
class Helligkeitstasten;
class Monitor;
class Glasfenster;
class Island;
class Menueleiste;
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

    // Takes the app's bus name with the object that answers a later start, before anything is shown:
    // false when another process holds it (or there is no bus). Until start-up has set up the
    // controllers, files handed over wait and an activation brings the move question forward.
    bool nimmBusnamen(QDBusConnection bus);
    // Launching has finished: crash reports and updates, then the first-start decision and the controllers.
    void anwendungGestartet();
    // Creates the controllers in their order, connects them and applies the settings; `automatikWartet`
    // keeps the folder automation off until the first-run tour lets it go.
    void richteEin(bool automatikWartet);
    // Re-applies every setting; once from `richteEin`, then after each change of the settings.
    void einstellungenGeaendert();
    // Opens the settings window (made on first use, the same window afterwards).
    void zeigeEinstellungen();
    Einstellungshost* einstellungsfenster() const { return einstellungsfenster_.get(); }
    // Opens the first-run tour at `schritt`, or brings the open one to the front. `neuinstallation` (the
    // first start only) lets the tour switch the login item on when it reaches its last step.
    void zeigeRundgang(bool neuinstallation, Rundgang::Schritt schritt = Rundgang::Schritt::automatik);
    // Asks whether to move the app folder into the Applications folder; `nichtJetzt` goes on with start-up.
    void zeigeVerschieben(std::function<void()> nichtJetzt);
    Glasfenster* rundgang() const;
    Glasfenster* dialog() const;
    // The quit steps: the session ends its video jobs, the displays get their gamma ramps back, the sound
    // is put back; nothing is awaited.
    void beende();

    // The global shortcuts, on the X server unless a test hands in its own system.
    void baueKuerzel(GlobalesKuerzel::Installiere installiere = {}, GlobalesKuerzel::Melde melde = {});

    Sitzung& sitzung() const { return *sitzung_; }
    Automatik* automatik() const { return automatik_; }
    // The capture controller; the panel's capture buttons and shortcuts call its `starte`.
    Aufnahme* aufnahme() const { return aufnahme_; }
    Dienst* dienst() const { return dienst_; }
    GlobalesKuerzel* kuerzel() const { return kuerzel_.get(); }
    Monitor* monitor() const { return monitor_; }
    Island* island() const { return island_; }
    Menueleiste* menueleiste() const { return menueleiste_; }
    Ton* ton() const { return ton_; }

    // The automation shortcut when "kuerzel" is missing or unreadable: Strg+Alt+L.
    static Kuerzel standardKuerzel();

private:
    void baueIsland();
    void baueAutomatik();
    void baueAufnahme();
    void baueMonitor();
    void baueHelligkeitstasten();
    void baueMenueleiste();
    void baueTon();
    void bauePDF();
    void baueDienst();
    void legeDienstAn();
    void wendeKuerzelAn();

    std::unique_ptr<Sitzung> sitzung_;
    bool automatikWartet_ = false;
    Automatik* automatik_ = nullptr;
    Aufnahme* aufnahme_ = nullptr;
    Dienst* dienst_ = nullptr;
    Monitor* monitor_ = nullptr;
    Helligkeitstasten* helligkeitstasten_ = nullptr;
    Island* island_ = nullptr;
    Menueleiste* menueleiste_ = nullptr;
    Ton* ton_ = nullptr;
    std::unique_ptr<GlobalesKuerzel> kuerzel_;
    std::unique_ptr<Einstellungshost> einstellungsfenster_;
    QPointer<Glasfenster> rundgang_;
    QPointer<Glasfenster> dialog_;
    bool beendet_ = false;
    bool busnameGenommen_ = false;
    // Files handed over before the controllers exist.
    bool eingerichtet_ = false;
    QList<Pfad> vorgemerkt_;
};

} // namespace zorvik
