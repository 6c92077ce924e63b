#pragma once

// Whether Zorvik opens at login: an XDG autostart entry for the app folder it runs from. A run outside an
// app folder has nothing a login could start: its switch stays off and says so.

#include "Zorvik.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace zorvik {

struct Anmeldedienst {
    std::function<bool()> an;
    // Throws with a description the user can read when the registration cannot be changed.
    std::function<void(bool)> setze;
    // Set when this run has nothing to register (translated): the switch stays off and shows this.
    std::optional<QString> unverfuegbar{};

    // The autostart entry `datei` (normally autostartDatei()) that starts `programm` at login.
    static Anmeldedienst system(Pfad datei, Pfad programm);
    static Anmeldedienst nachgebildet(bool an);
    // A run outside an app folder (the build tree): no program a login could start, so always off.
    static Anmeldedienst ohneAppOrdner();
};

namespace Autostart {
// $XDG_CONFIG_HOME/autostart/<bundle id>.desktop
Pfad datei();
// `programm` in double quotes with ", `, $ and \ escaped: one word for a shell and for D-Bus.
QString befehl(const Pfad& programm);
// The Exec value that starts `programm`: quoted as desktop entries require, shell-compatible.
QString execWert(const Pfad& programm);
// The whole entry starting `programm`.
QByteArray eintrag(const Pfad& programm);
// On: the entry exists and is not marked Hidden.
bool an(const Pfad& datei);
// Points an existing entry at a new program (after the app folder moved); false when there is none.
bool richteAus(const Pfad& datei, const Pfad& programm);
} // namespace Autostart

class Anmeldung : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool an READ an NOTIFY anGeaendert)
    Q_PROPERTY(QString fehler READ fehler NOTIFY fehlerGeaendert)
public:
    explicit Anmeldung(Anmeldedienst dienst, QObject* eltern = nullptr);

    // The real autostart entry when running from an app folder, else the one that is unavailable.
    static Anmeldung& aktuell();

    bool an() const { return an_; }
    // Changes the model only (the tour's switch), not the registration.
    void setzeAn(bool an);
    const QString& fehler() const { return fehler_; }
    const std::optional<QString>& unverfuegbar() const { return dienst_.unverfuegbar; }
    // The line under the switch: why it cannot act, else the last failure, else `sonst`.
    QString unterzeile(const QString& sonst = {}) const;

    void setze(bool gewuenscht);
    // Reads the registration again (it may have been changed outside the app).
    void liesNeu() { setzeAn(dienst_.an()); }

signals:
    void anGeaendert(bool an);
    void fehlerGeaendert(const QString& fehler);

private:
    void setzeFehler(const QString& fehler);

    Anmeldedienst dienst_;
    bool an_ = false;
    QString fehler_;
};

} // namespace zorvik
