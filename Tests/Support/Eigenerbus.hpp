#pragma once

// A D-Bus session bus of the test's own, ended with it: the real program and the service under test meet
// there and nowhere else, so parallel tests never see each other's bus names, and no service installed on
// the machine is started on it.

#include <QString>
#include <QTemporaryDir>

namespace zorvik::test {

// Writes into `ordner` the configuration of a session bus that activates nothing: the services installed
// on the machine (a notification daemon, a file manager) would answer in place of the test's own, or in
// place of none. Returns the file's path, for dbus-daemon's --config-file.
QString schreibeBuskonfiguration(const QString& ordner);

class EigenerBus {
public:
    EigenerBus();
    ~EigenerBus();
    EigenerBus(const EigenerBus&) = delete;
    EigenerBus& operator=(const EigenerBus&) = delete;

    // Empty when dbus-daemon could not be started.
    QString adresse;
    int pid = 0;

private:
    QTemporaryDir ordner_;
};

} // namespace zorvik::test
