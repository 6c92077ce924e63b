#pragma once

// The desktop's way to hand files to the running app: the org.freedesktop.Application interface on the
// bundle identifier's bus name. File managers, "Open with" and a second start of the program send file:
// URIs to Open; other schemes in the list are ignored, a file: URI that names no absolute path on this
// machine is refused and logged, and a request without files does nothing.

#include "Zorvik.hpp"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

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

    // The absolute local path of a file: URL, byte for byte as percent-encoded; none for a relative
    // path, another host or an embedded NUL.
    static std::optional<Pfad> lokalerPfad(const QUrl& url);
    // The file: URI of an absolute path given as raw bytes.
    static QString uri(const QByteArray& pfad);

    // The program's command-line arguments as URIs: URIs (as a desktop's "%U" passes them) stay as they
    // are, paths become file: URIs, relative ones taken from `arbeitsordner`.
    static QStringList uris(const QList<QByteArray>& argumente, const Pfad& arbeitsordner);
    // Hands the URIs to the instance that holds `busname` (Open, or Activate without URIs) and waits for
    // its answer; false, logged, when it does not take them.
    static bool uebergib(QDBusConnection verbindung, const QString& busname, const QStringList& uris);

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
