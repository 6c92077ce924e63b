#pragma once

// The desktop's way to hand files to the running app: the org.freedesktop.Application interface on the
// bundle identifier's bus name. File managers and "Open with" send file: URIs to Open; anything else in
// the list is ignored, and a request without files does nothing.

#include "Zorvik.hpp"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace zorvik {

class Sitzung;

class Dienst final : public QObject {
    Q_OBJECT
public:
    using Lege = std::function<void(const QList<Pfad>&)>;

    explicit Dienst(Lege lege, QObject* eltern = nullptr);

    // The closure the shell gives it: two or more PDFs go to be merged, anything else into the list.
    static Lege fuer(Sitzung& sitzung);

    // The object path for a bus name: "/" and its dots as slashes, as desktop launchers derive it.
    static QString objektpfad(const QString& busname);

    // Registers the object and takes the bus name; false when either is refused (another instance runs).
    bool registriere(QDBusConnection verbindung, const QString& busname);

    // A request as the bus delivers it: the file: URIs become paths, in order.
    void verkleinereAuswahl(const QStringList& uris);

    const Lege lege;
    // A bare activation (the launcher started the app again): the shell opens the panel.
    std::function<void()> aktiviere;
};

// The adaptor that speaks the interface on the bus; the Dienst owns it.
class DienstAdapter final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit DienstAdapter(Dienst* dienst);

public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter,
                        const QVariantMap& platformData);

private:
    Dienst* dienst_;
};

} // namespace zorvik
