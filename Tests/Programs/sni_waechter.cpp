// A StatusNotifierWatcher for the tests' private desktops: takes registrations of tray items and hosts
// and prints each registered item's service on its own line ("item <service> <path>"), after "bereit".
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>

#include <cstdio>

// Puts a tray watcher on the session bus by attaching this adaptor to a plain object, which main
// exports before it claims the well-known name. Calls then arrive through the event loop, and each
// item registration updates the list behind the property, prints a line and emits a signal.
class Waechter : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ eintraege)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hatGastgeber)
    Q_PROPERTY(int ProtocolVersion READ version)

public:
    explicit Waechter(QObject* eltern) : QDBusAbstractAdaptor(eltern) {}

    QStringList eintraege() const { return eintraege_; }
    // True from the start, so items see a host even when none has registered.
    bool hatGastgeber() const { return true; }
    int version() const { return 0; }

public slots:
    // Qt fills in the trailing message parameter itself; callers on the bus pass only the string.
    void RegisterStatusNotifierItem(const QString& dienst, const QDBusMessage& nachricht) {
        // Items name either their bus name (path /StatusNotifierItem) or an object path on the sender.
        QString name = dienst;
        QString pfad = QStringLiteral("/StatusNotifierItem");
        // From sender :1.42, "/Tray" becomes ":1.42/Tray", while "org.example.App" becomes
        // "org.example.App/StatusNotifierItem".
        if (dienst.startsWith(u'/')) {
            name = nachricht.service();
            pfad = dienst;
        }
        const QString eintrag = name + pfad;
        // A repeated registration stays a single entry, yet is printed and signalled again.
        if (!eintraege_.contains(eintrag))
            eintraege_ << eintrag;
        std::printf("item %s %s\n", qPrintable(name), qPrintable(pfad));
        std::fflush(stdout);
        emit StatusNotifierItemRegistered(eintrag);
    }
    void RegisterStatusNotifierHost(const QString&) { emit StatusNotifierHostRegistered(); }

signals:
    void StatusNotifierItemRegistered(const QString& dienst);
    void StatusNotifierItemUnregistered(const QString& dienst);
    void StatusNotifierHostRegistered();

private:
    QStringList eintraege_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QObject wurzel;
    new Waechter(&wurzel);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object comes first, so whoever sees the name appear can call it at once.
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &wurzel) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fputs("StatusNotifierWatcher nicht anmeldbar\n", stderr);
        return 1;
    }
    std::puts("bereit");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "sni_waechter.moc"
