#include "Kit/Zeigen.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QUrl>

namespace zorvik::Zeigen {

namespace {
Wege& wege() {
    static Wege w = standardWege();
    return w;
}
} // namespace

Wege standardWege() {
    return wegeUeber(QDBusConnection::sessionBus());
}

Wege wegeUeber(const QDBusConnection& bus) {
    Wege w;
    w.zeigeObjekte = [bus](const QStringList& uris, std::function<void(bool)> fertig) {
        QDBusMessage ruf = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        ruf << uris << QString();
        // Short: a missing service must not leave the user waiting long for the folder instead.
        auto* wache = new QDBusPendingCallWatcher(bus.asyncCall(ruf, 2000), QCoreApplication::instance());
        QObject::connect(wache, &QDBusPendingCallWatcher::finished, wache,
                         [fertig = std::move(fertig)](QDBusPendingCallWatcher* w) {
                             w->deleteLater();
                             if (fertig)
                                 fertig(!w->isError());
                         });
    };
    w.oeffneOrdner = [](const Pfad& ordner) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(pfadText(ordner)));
    };
    return w;
}

void setzeWege(Wege neu) {
    wege() = std::move(neu);
}

void imDateimanager(const QList<Pfad>& dateien) {
    if (dateien.isEmpty())
        return;
    QStringList uris;
    for (const Pfad& datei : dateien)
        uris << QUrl::fromLocalFile(pfadText(datei)).toString(QUrl::FullyEncoded);
    const Pfad ordner = dateien.first().parent_path();
    const auto oeffne = [ordner](bool gezeigt) {
        if (!gezeigt && wege().oeffneOrdner)
            wege().oeffneOrdner(ordner);
    };
    if (wege().zeigeObjekte)
        wege().zeigeObjekte(uris, oeffne);
    else
        oeffne(false);
}

} // namespace zorvik::Zeigen
