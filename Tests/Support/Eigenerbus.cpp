#include "Eigenerbus.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <csignal>

namespace zorvik::test {

QString schreibeBuskonfiguration(const QString& ordner) {
    // A folder of services of its own, left empty: without one the daemon reads none either, but an empty
    // one says so.
    const QString dienste = ordner + QStringLiteral("/dbus-dienste");
    QDir().mkpath(dienste);
    const QString pfad = ordner + QStringLiteral("/dbus-sitzung.conf");
    QFile datei(pfad);
    if (!datei.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    datei.write(
        QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%1</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_connections_per_user">100000</limit>
</busconfig>
)")
            .arg(dienste.toHtmlEscaped())
            .toUtf8());
    return datei.error() == QFileDevice::NoError ? pfad : QString();
}

EigenerBus::EigenerBus() {
    if (!ordner_.isValid())
        return;
    const QString konfiguration = schreibeBuskonfiguration(ordner_.path());
    if (konfiguration.isEmpty())
        return;
    QProcess p;
    p.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--config-file=") + konfiguration, QStringLiteral("--print-address=1"),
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
