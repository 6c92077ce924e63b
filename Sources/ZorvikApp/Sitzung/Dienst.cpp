#include "Sitzung/Dienst.hpp"

#include "Sitzung/Sitzung.hpp"
#include "Sitzung/Verteilung.hpp"

#include <QPointer>
#include <QUrl>

namespace zorvik {

Dienst::Dienst(Lege lege, QObject* eltern) : QObject(eltern), lege(std::move(lege)) {
    new DienstAdapter(this);
}

Dienst::Lege Dienst::fuer(Sitzung& sitzung) {
    QPointer<Sitzung> ziel(&sitzung);
    return [ziel](const QList<Pfad>& dateien) {
        if (ziel)
            verteile(*ziel, dateien);
    };
}

QString Dienst::objektpfad(const QString& busname) {
    return u'/' + QString(busname).replace(u'.', u'/').replace(u'-', u'_');
}

bool Dienst::registriere(QDBusConnection verbindung, const QString& busname) {
    if (!verbindung.registerObject(objektpfad(busname), this))
        return false;
    if (!verbindung.registerService(busname)) {
        verbindung.unregisterObject(objektpfad(busname));
        return false;
    }
    return true;
}

void Dienst::verkleinereAuswahl(const QStringList& uris) {
    QList<Pfad> dateien;
    for (const auto& uri : uris) {
        const QUrl url(uri, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile())
            dateien.append(Pfad(url.toLocalFile().toStdString()));
    }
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

void DienstAdapter::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {}

} // namespace zorvik
