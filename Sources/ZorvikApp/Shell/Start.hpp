#pragma once

// The application delegate: owns the one session and every long-lived controller, creates and wires them
// once launching has finished, re-applies the settings on every change, and ends the processing at quit.
// It holds no business logic of its own. Main thread only.

#include <QObject>

#include <memory>

namespace zorvik {

class Automatik;
class Dienst;
class Helligkeitstasten;
class Monitor;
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

    // Launching has finished: the first-start decision, then the controllers.
    void anwendungGestartet();
    // Creates the controllers in their order, connects them and applies the settings; `automatikWartet`
    // keeps the folder automation off until the first-run tour lets it go.
    void richteEin(bool automatikWartet);
    // Re-applies every setting; once from `richteEin`, then after each change of the settings.
    void einstellungenGeaendert();
    // The quit steps: the session ends its video jobs, the displays get their gamma ramps back; nothing
    // is awaited.
    void beende();

    Sitzung& sitzung() const { return *sitzung_; }
    Automatik* automatik() const { return automatik_; }
    Dienst* dienst() const { return dienst_; }
    Monitor* monitor() const { return monitor_; }
    Ton* ton() const { return ton_; }

    // SIGTERM and SIGINT quit the application through its event loop, so the quit steps run.
    static void beendeBeiSignal();

private:
    std::unique_ptr<Sitzung> sitzung_;
    Automatik* automatik_ = nullptr;
    Dienst* dienst_ = nullptr;
    Monitor* monitor_ = nullptr;
    Helligkeitstasten* helligkeitstasten_ = nullptr;
    Ton* ton_ = nullptr;
    bool beendet_ = false;
};

} // namespace zorvik
