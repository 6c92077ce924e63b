#include "Kit/Zeigen.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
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
    Wege w;
    w.zeigeObjekte = [](const QStringList& uris) {
        QDBusMessage ruf = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        ruf << uris << QString();
        // Short: a missing service must not hold the interface up.
        const QDBusMessage antwort = QDBusConnection::sessionBus().call(ruf, QDBus::Block, 2000);
        return antwort.type() == QDBusMessage::ReplyMessage;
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
    if (wege().zeigeObjekte && wege().zeigeObjekte(uris))
        return;
    if (wege().oeffneOrdner)
        wege().oeffneOrdner(dateien.first().parent_path());
}

} // namespace zorvik::Zeigen
