#include "Eigenerbus.hpp"

#include <QProcess>
#include <QStringList>

#include <csignal>

namespace zorvik::test {

EigenerBus::EigenerBus() {
    QProcess p;
    p.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--print-address=1"),
                                            QStringLiteral("--print-pid=1"), QStringLiteral("--fork")});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return;
    const auto zeilen = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    if (zeilen.size() < 2)
        return;
    adresse = zeilen[0].trimmed();
    pid = zeilen[1].trimmed().toInt();
}

EigenerBus::~EigenerBus() {
    if (pid > 0)
        ::kill(pid, SIGTERM);
}

} // namespace zorvik::test
