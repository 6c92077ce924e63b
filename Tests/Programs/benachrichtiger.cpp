// A notification service for the tests' private desktops, as desktops run one: takes Notify calls and
// prints each on its own line ("notify <summary>|<body>|<actions, comma-separated>"), after "bereit".
// A line "waehle <id>" on its input invokes the default action of that notification.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <iostream>
#include <string>

// Answers desktop notification calls on the session bus without showing anything: each Notify call
// becomes one line on standard output and gets a number as its id. The class is an adaptor on a
// plain QObject, and registering that object exports the adaptor's slots and signals to the bus.
// In the other direction, main watches standard input and emits the adaptor's signal to report a
// chosen action. Both run in the one event loop, so the counter needs no lock.
class Dienst : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit Dienst(QObject* eltern) : QDBusAbstractAdaptor(eltern) { setAutoRelaySignals(true); }

public slots:
    uint Notify(const QString& app, uint ersetzt, const QString& symbol, const QString& titel,
                const QString& text, const QStringList& aktionen, const QVariantMap& hinweise, int dauer) {
        Q_UNUSED(app);
        Q_UNUSED(ersetzt);
        Q_UNUSED(symbol);
        Q_UNUSED(hinweise);
        Q_UNUSED(dauer);
        std::printf("notify %s|%s|%s\n", qPrintable(titel), qPrintable(text),
                    qPrintable(aktionen.join(u',')));
        // Piped output is buffered, so without the flush a reader would wait for the line.
        std::fflush(stdout);
        // Ids start at 1 and the id to replace is ignored, so a replacing call also gets a new
        // one.
        return ++zaehler_;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    void CloseNotification(uint) {}
    // D-Bus sends the return value as the first output, followed by the three reference parameters
    // in order.
    QString GetServerInformation(QString& hersteller, QString& fassung, QString& spezifikation) {
        hersteller = QStringLiteral("test");
        fassung = QStringLiteral("1");
        spezifikation = QStringLiteral("1.2");
        return QStringLiteral("benachrichtiger");
    }

signals:
    void ActionInvoked(uint kennung, const QString& aktion);
    void NotificationClosed(uint kennung, uint grund);

private:
    uint zaehler_ = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QObject wurzel;
    auto* dienst = new Dienst(&wurzel);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name, so a client that sees the name appear finds the
    // object in place.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &wurzel) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fputs("org.freedesktop.Notifications nicht anmeldbar\n", stderr);
        return 1;
    }
    QSocketNotifier eingabe(0, QSocketNotifier::Read);
    QObject::connect(&eingabe, &QSocketNotifier::activated, &app, [&] {
        std::string zeile;
        if (!std::getline(std::cin, zeile)) {
            // Input at its end stays readable and would fire the notifier endlessly; the service
            // itself keeps running.
            eingabe.setEnabled(false);
            return;
        }
        // "waehle 3" emits the signal for id 3; the id isn't compared with those handed out.
        if (zeile.rfind("waehle ", 0) == 0)
            emit dienst->ActionInvoked(uint(std::stoul(zeile.substr(7))), QStringLiteral("default"));
    });
    std::puts("bereit");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "benachrichtiger.moc"
