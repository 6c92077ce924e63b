#pragma once

// Shared set-up of the kit's tests: a known appearance instead of whatever the desktop reports.

#include "Kit/Darstellung.hpp"

#include <QString>

namespace zorvik::test {

inline void setzeErscheinung(bool dunkel, bool kontrast = false, bool transparenzReduziert = false,
                             bool bewegungReduziert = false,
                             const QString& material = QStringLiteral("glas"), bool unschaerfe = false) {
    Systemwerte werte;
    werte.dunkel = dunkel;
    werte.kontrast = kontrast;
    werte.transparenzReduziert = transparenzReduziert;
    werte.bewegungReduziert = bewegungReduziert;
    werte.zusammensetzer = true;
    werte.unschaerfe = unschaerfe;
    Darstellung::instanz().ueberschreibe(werte);
    Darstellung::instanz().wendeAn([material](const QString& schluessel) {
        return schluessel == QLatin1String("material") ? material : QString();
    });
}

} // namespace zorvik::test

#include "Frist.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace zorvik::test {

// Runs the event loop until the condition holds or the time is up (stretched as every bound of the tests);
// returns whether it holds.
template <class Bedingung> bool warteBis(Bedingung bedingung, int ms = 10000) {
    QDeadlineTimer frist(grosszuegig(std::chrono::milliseconds(ms)).count());
    while (!bedingung()) {
        if (frist.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace zorvik::test
