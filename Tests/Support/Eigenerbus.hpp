#pragma once

// A D-Bus session bus of the test's own, ended with it: the real program and the service under test meet
// there and nowhere else, so parallel tests never see each other's bus names.

#include <QString>

namespace zorvik::test {

class EigenerBus {
public:
    EigenerBus();
    ~EigenerBus();
    EigenerBus(const EigenerBus&) = delete;
    EigenerBus& operator=(const EigenerBus&) = delete;

    // Empty when dbus-daemon could not be started.
    QString adresse;
    int pid = 0;
};

} // namespace zorvik::test
