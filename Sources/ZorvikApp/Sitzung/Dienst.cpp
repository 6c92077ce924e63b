/*
 * Holds both ends of handing files over D-Bus. The sending side turns command-line arguments into
 * URIs with uris and passes them to the running instance with uebergib. On the receiving side
 * DienstAdapter forwards Open to verkleinereAuswahl, which turns file: URIs back into paths and
 * gives them to lege in one call. uri and lokalerPfad work on raw bytes in opposite directions, so
 * a name in any encoding survives the trip.
 */
#include "Sitzung/Dienst.hpp"

#include "Shell/Protokoll.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Sitzung/Verteilung.hpp"

#include <QDBusMessage>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

namespace zorvik {

Dienst::Dienst(Lege lege, QObject* eltern) : QObject(eltern), lege(std::move(lege)) {
    // Not a leak: the adaptor becomes a child of this object and is deleted with it. It has to
    // exist before registriere, because registering the object exports its child adaptors.
    new DienstAdapter(this);
}

Dienst::Lege Dienst::fuer(Sitzung& sitzung) {
    // The pointer turns null when the session is destroyed, so a closure that outlives it does
    // nothing.
    QPointer<Sitzung> ziel(&sitzung);
    return [ziel](const QList<Pfad>& dateien) {
        if (ziel)
            verteile(*ziel, dateien);
    };
}

QString Dienst::objektpfad(const QString& busname) {
    // "org.beispiel.Mein-Programm" becomes "/org/beispiel/Mein_Programm"; a hyphen is allowed in a
    // bus name but not in an object path.
    return u'/' + QString(busname).replace(u'.', u'/').replace(u'-', u'_');
}

bool Dienst::registriere(QDBusConnection verbindung, const QString& busname) {
    // The object comes first: as soon as the name is taken, calls can arrive and must find it. If
    // the name is refused, the object is withdrawn again.
    if (!verbindung.registerObject(objektpfad(busname), this))
        return false;
    if (!verbindung.registerService(busname)) {
        verbindung.unregisterObject(objektpfad(busname));
        return false;
    }
    return true;
}

std::optional<Pfad> Dienst::lokalerPfad(const QUrl& url) {
    const QString rechner = url.host();
    if (!rechner.isEmpty() && rechner.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // The bytes themselves: a name that is not UTF-8 must reach the very file it names.
    const QByteArray roh = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // An encoded %00 decodes to a NUL byte, which would cut the path short in system calls.
    if (!roh.startsWith('/') || roh.contains('\0'))
        return std::nullopt;
    return Pfad(roh.toStdString());
}

QString Dienst::uri(const QByteArray& pfad) {
    return QStringLiteral("file://") + QString::fromLatin1(pfad.toPercentEncoding("/"));
}

QStringList Dienst::uris(const QList<QByteArray>& argumente, const Pfad& arbeitsordner) {
    // Apart from file:, a scheme needs "://", so a file called "a:b.pdf" still counts as a path.
    static const QRegularExpression schema(QStringLiteral("^(file:|[A-Za-z][A-Za-z0-9+.-]*://)"));
    QStringList liste;
    for (const QByteArray& argument : argumente) {
        if (argument.isEmpty())
            continue;
        // Used only to recognise a URI; the path below is built from the raw bytes, since decoding
        // would replace those that are not UTF-8.
        const QString text = QString::fromUtf8(argument);
        if (schema.match(text).hasMatch()) {
            liste << text;
            continue;
        }
        Pfad pfad(argument.toStdString());
        if (pfad.is_relative())
            pfad = arbeitsordner / pfad;
        liste << uri(QByteArray::fromStdString(pfad.lexically_normal().native()));
    }
    return liste;
}

bool Dienst::uebergib(QDBusConnection verbindung, const QString& busname, const QStringList& uris) {
    const QString schnittstelle = QStringLiteral("org.freedesktop.Application");
    QDBusMessage aufruf;
    if (uris.isEmpty()) {
        aufruf = QDBusMessage::createMethodCall(busname, objektpfad(busname), schnittstelle,
                                                QStringLiteral("Activate"));
        aufruf << QVariantMap{};
    } else {
        aufruf = QDBusMessage::createMethodCall(busname, objektpfad(busname), schnittstelle,
                                                QStringLiteral("Open"));
        aufruf << uris << QVariantMap{};
    }
    // Blocks for up to 10 seconds; a timeout arrives as an error message and ends in the log and
    // false like a refusal.
    const QDBusMessage antwort = verbindung.call(aufruf, QDBus::Block, 10000);
    if (antwort.type() == QDBusMessage::ReplyMessage)
        return true;
    Protokoll::einrichtung().fehler(QStringLiteral("Laufendes Zorvik nimmt die Dateien nicht an: %1: %2")
                                        .arg(antwort.errorName(), antwort.errorMessage()));
    return false;
}

void Dienst::verkleinereAuswahl(const QStringList& uris) {
    QList<Pfad> dateien;
    for (const auto& uri : uris) {
        const QUrl url(uri, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("file"))
            continue; // not a file of this machine: nothing for us
        if (const auto pfad = lokalerPfad(url))
            dateien.append(*pfad);
        else
            // A relative path would be resolved against whatever folder we run in.
            Protokoll::verarbeitung().fehler(
                QStringLiteral("Abgelehnt, kein absoluter Pfad auf diesem Rechner: %1").arg(uri));
    }
    // One call for the whole request, because the number of PDFs in it decides whether they are
    // merged.
    if (!dateien.isEmpty() && lege)
        lege(dateien);
}

DienstAdapter::DienstAdapter(Dienst* dienst) : QDBusAbstractAdaptor(dienst), dienst_(dienst) {}

void DienstAdapter::Activate(const QVariantMap&) {
    if (dienst_->aktiviere)
        dienst_->aktiviere();
}

void DienstAdapter::Open(const QStringList& uris, const QVariantMap&) {
    dienst_->verkleinereAuswahl(uris);
}

// Does nothing, but belongs to the interface, so a caller gets an ordinary reply instead of an
// unknown-method error.
void DienstAdapter::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {}

} // namespace zorvik
