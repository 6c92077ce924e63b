/*
 * Shows files or a folder in the desktop's file manager, asking over D-Bus first and falling back
 * when the call fails. `imDateimanager` goes through the replaceable `Wege` and has the first
 * file's folder opened instead; `zeigeOrdner` talks to the session bus directly, falls back to
 * xdg-open and reports the outcome. Neither waits for the D-Bus answer, so what the later steps
 * need is captured by value.
 */
#include "Kit/Zeigen.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <memory>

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
        // The watcher is its own context and belongs to the application, so the answer arrives
        // even when whoever asked is gone; `fertig` must hold nothing that may die before.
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
    // The folder is copied because the answer can come after this function has returned. `wege()`
    // is asked anew at that time, so a set put in by `setzeWege` meanwhile opens the folder.
    const auto oeffne = [ordner](bool gezeigt) {
        if (!gezeigt && wege().oeffneOrdner)
            wege().oeffneOrdner(ordner);
    };
    if (wege().zeigeObjekte)
        wege().zeigeObjekte(uris, oeffne);
    else
        oeffne(false);
}

namespace {
void mitXdgOpen(const Pfad& ordner, QObject* kontext, const std::function<void(bool)>& fertig) {
    // Exit, failed start and timeout each hold a copy of `melde`; the shared flag lets the first
    // one report and silences the rest. An exit with code 0 after two seconds reports true, and
    // the timer at five finds the flag set.
    auto gemeldet = std::make_shared<bool>(false);
    const auto melde = [gemeldet, fertig](bool geoeffnet) {
        if (*gemeldet)
            return;
        *gemeldet = true;
        fertig(geoeffnet);
    };
    auto* prozess = new QProcess(kontext);
    prozess->setProgram(QStringLiteral("xdg-open"));
    prozess->setArguments({pfadText(ordner)});
    prozess->setStandardOutputFile(QProcess::nullDevice());
    prozess->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(prozess, &QProcess::finished, kontext,
                     [prozess, melde](int code, QProcess::ExitStatus art) {
                         melde(art == QProcess::NormalExit && code == 0);
                         prozess->deleteLater();
                     });
    QObject::connect(prozess, &QProcess::errorOccurred, kontext, [prozess, melde](QProcess::ProcessError f) {
        // A crash also brings `finished`, which reports it as false; a failed start never gets
        // there and has to be reported and cleaned up here.
        if (f != QProcess::FailedToStart)
            return;
        melde(false);
        prozess->deleteLater();
    });
    QTimer::singleShot(5000, kontext, [melde] { melde(true); });
    prozess->start();
}
} // namespace

void zeigeOrdner(const Pfad& ordner, QObject* kontext, std::function<void(bool geoeffnet)> fertig) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        mitXdgOpen(ordner, kontext, fertig);
        return;
    }
    QDBusMessage ruf = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
    ruf << QStringList{QUrl::fromLocalFile(pfadText(ordner)).toString(QUrl::FullyEncoded)} << QString();
    auto* waechter = new QDBusPendingCallWatcher(bus.asyncCall(ruf, 2000), kontext);
    QObject::connect(waechter, &QDBusPendingCallWatcher::finished, kontext,
                     [ordner, kontext, fertig](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         // An error reply and no reply within 2 s both lead to xdg-open, which
                         // gets up to 5 s more, so `fertig` may wait about 7 s.
                         if (!w->isError())
                             fertig(true);
                         else
                             mitXdgOpen(ordner, kontext, fertig);
                     });
}

} // namespace zorvik::Zeigen
