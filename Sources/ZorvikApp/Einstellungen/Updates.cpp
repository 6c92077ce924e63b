#include "Einstellungen/Updates.hpp"

#include "Einstellungen/Updatefenster.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Shell/Sprache.hpp"

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QXmlStreamReader>

#include <sodium.h>

#include <stdexcept>

namespace zorvik {

namespace {

const QString schluesselTag = QStringLiteral("letzterAppcastTag");
// The updater's own state, as any update framework keeps it in the app's settings.
const QString schluesselAutomatisch = QStringLiteral("updatesAutomatisch");
const QString schluesselZuletzt = QStringLiteral("updatesZuletztGesucht");
const QString schluesselUebersprungen = QStringLiteral("updatesUebersprungen");
const QString feedNamensraum = QStringLiteral("urn:ch.tarnivelle.zorvik:feed");

constexpr qint64 sekundenProTag = 86400;

} // namespace

bool Updatequelle::gueltig() const {
    return feed.isValid() && !feed.isEmpty() && schluessel.size() == crypto_sign_PUBLICKEYBYTES;
}

Updatequelle Updatequelle::eingebaut() {
    Updatequelle quelle;
    quelle.feed = QUrl(QStringLiteral(ZORVIK_UPDATE_FEED));
    quelle.schluessel = QByteArray::fromBase64(QByteArrayLiteral(ZORVIK_UPDATE_SCHLUESSEL));
    return quelle;
}

int vergleicheFassungen(const QString& a, const QString& b) {
    const QStringList x = a.split(u'.');
    const QStringList y = b.split(u'.');
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qlonglong p = i < x.size() ? x[i].toLongLong() : 0;
        const qlonglong q = i < y.size() ? y[i].toLongLong() : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

std::optional<Angebot> leseFeed(const QByteArray& xml, const QString& eigene) {
    QXmlStreamReader leser(xml);
    std::optional<Angebot> bestes;
    std::optional<Angebot> item;
    while (!leser.atEnd()) {
        leser.readNext();
        if (leser.isStartElement()) {
            if (leser.name() == QLatin1String("item")) {
                item = Angebot{};
            } else if (item && leser.namespaceUri() == feedNamensraum &&
                       leser.name() == QLatin1String("version")) {
                item->fassung = leser.readElementText().trimmed();
            } else if (item && leser.name() == QLatin1String("enclosure")) {
                const auto a = leser.attributes();
                item->url = QUrl(a.value(QStringLiteral("url")).toString());
                item->laenge = a.value(QStringLiteral("length")).toLongLong();
                item->signatur =
                    QByteArray::fromBase64(a.value(feedNamensraum, QStringLiteral("signatur")).toLatin1());
            }
        } else if (leser.isEndElement() && leser.name() == QLatin1String("item") && item) {
            const bool vollstaendig = !item->fassung.isEmpty() && item->url.isValid() && item->laenge > 0 &&
                                      item->signatur.size() == crypto_sign_BYTES;
            if (vollstaendig && vergleicheFassungen(item->fassung, eigene) > 0 &&
                (!bestes || vergleicheFassungen(item->fassung, bestes->fassung) > 0))
                bestes = item;
            item.reset();
        }
    }
    if (leser.hasError())
        throw std::runtime_error(leser.errorString().toStdString());
    return bestes;
}

bool signaturStimmt(const QByteArray& daten, const QByteArray& signatur, const QByteArray& schluessel) {
    if (sodium_init() < 0 || signatur.size() != crypto_sign_BYTES ||
        schluessel.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signatur.constData()),
                                       reinterpret_cast<const unsigned char*>(daten.constData()),
                                       static_cast<unsigned long long>(daten.size()),
                                       reinterpret_cast<const unsigned char*>(schluessel.constData())) == 0;
}

Updates::Updates(Aufbau aufbau, QObject* eltern)
    : QObject(eltern), aufbau_(std::move(aufbau)), netz_(new QNetworkAccessManager(this)) {
    if (!aufbau_.jetzt)
        aufbau_.jetzt = [] { return QDateTime::currentDateTime(); };
    if (!aufbau_.warte)
        aufbau_.warte = [this](int sekunden, std::function<void()> aktion) {
            QTimer::singleShot(sekunden * 1000, this, std::move(aktion));
        };
    if (!aufbau_.zeige)
        aufbau_.zeige = [](QWidget* fenster) { Bildschirmbuehne::zeige(fenster); };
    // The user asked for the install in our window: a download or install that fails says so there too.
    connect(this, &Updates::installiert, this, [this](const std::optional<QString>& fehler) {
        if (fehler)
            zeigeFenster(*fehler, std::nullopt);
    });
}

Updates::~Updates() {
    delete fenster_.data();
}

Updates& Updates::aktuell() {
    static Updates* updates = [] {
        Aufbau aufbau;
        aufbau.einstellungen = Ablage::aktuell().einstellungen;
        aufbau.quelle = Updatequelle::eingebaut();
        aufbau.kennung = bundleKennung();
        aufbau.fassung = QStringLiteral(ZORVIK_FASSUNG);
        aufbau.app = Bildschirmbuehne::appOrdner();
        aufbau.schicht = Verschiebeschicht::standard();
        return new Updates(std::move(aufbau));
    }();
    return *updates;
}

bool Updates::eingerichtet() const {
    return aufbau_.quelle.gueltig();
}

void Updates::starte() {
    // Development builds and runs outside an app folder never update themselves.
    if (aufbau_.kennung != QLatin1String(releaseKennung) || !aufbau_.app || !eingerichtet() || laeuft_)
        return;
    laeuft_ = true;
    const auto& e = *aufbau_.einstellungen;
    automatisch_ = e.wahrheit(schluesselAutomatisch).value_or(true);
    emit automatischGeaendert();
    if (const auto zuletzt = e.text(schluesselZuletzt)) {
        const QDateTime datum = QDateTime::fromString(*zuletzt, Qt::ISODateWithMs);
        if (datum.isValid()) {
            zuletztGesucht_ = datum;
            emit zuletztGesuchtGeaendert();
        }
    }
    QPointer<Updates> selbst(this);
    planeSucheNachStart(automatisch_, aufbau_.warte, [selbst] {
        if (selbst && selbst->automatisch_)
            selbst->pruefe(false);
    });
    // Then once a day while automatic checks stay on.
    taeglich_ = new QTimer(this);
    taeglich_->setInterval(std::chrono::hours(24));
    connect(taeglich_, &QTimer::timeout, this, [this] {
        if (automatisch_)
            pruefe(false);
    });
    taeglich_->start();
}

void Updates::planeSucheNachStart(bool automatisch, const Warte& warte, std::function<void()> suche) {
    if (automatisch)
        warte(10, std::move(suche));
}

void Updates::suche() {
    if (!laeuft_)
        return;
    setzeBereit(std::nullopt);
    pruefe(true);
}

void Updates::setzeAutomatisch(bool automatisch) {
    if (automatisch_ != automatisch) {
        automatisch_ = automatisch;
        emit automatischGeaendert();
    }
    if (laeuft_)
        aufbau_.einstellungen->setze(schluesselAutomatisch, automatisch);
}

void Updates::spaeter() {
    setzeBereit(std::nullopt);
}

void Updates::gewaehlt(Wahl wahl, const QString& fassung) {
    switch (wahl) {
    case Wahl::ueberspringen:
        aufbau_.einstellungen->setze(schluesselUebersprungen, fassung);
        setzeBereit(std::nullopt);
        setzeGefunden(std::nullopt);
        break;
    case Wahl::spaeter:
        setzeBereit(fassung);
        break;
    case Wahl::installieren:
        break;
    }
}

void Updates::melde(const QString& fassung, bool zeigtSelbst) {
    setzeGefunden(fassung);
    if (!zeigtSelbst)
        setzeBereit(fassung);
}

void Updates::setzeBereit(const std::optional<QString>& wert) {
    if (bereit_ == wert)
        return;
    bereit_ = wert;
    emit bereitGeaendert();
}

void Updates::setzeGefunden(const std::optional<QString>& wert) {
    if (gefunden_ == wert)
        return;
    gefunden_ = wert;
    emit gefundenGeaendert();
}

QList<QPair<QString, QString>> Updates::abrufParameter(bool systemprofil, const QDateTime& jetzt) {
    if (systemprofil)
        return {};
    const qint64 tag = jetzt.toSecsSinceEpoch() / sekundenProTag - (jetzt.toSecsSinceEpoch() < 0 ? 1 : 0);
    std::optional<qint64> vorher;
    if (const auto wert = aufbau_.einstellungen->wert(schluesselTag)) {
        bool zahl = false;
        const qint64 gelesen = wert->toString().toLongLong(&zahl);
        if (zahl)
            vorher = gelesen;
    }
    const qint64 gesetzt = vorher ? std::max(tag, *vorher) : tag;
    aufbau_.einstellungen->setze(schluesselTag, gesetzt);
    vorAbruf_ = Abruf{vorher, gesetzt};
    const QString luecke =
        vorher ? QString::number(std::max<qint64>(0, tag - *vorher)) : QStringLiteral("erst");
    const QString datum =
        QDateTime::fromSecsSinceEpoch(gesetzt * sekundenProTag, Qt::UTC).date().toString(Qt::ISODate);
    return {{QStringLiteral("luecke"), luecke}, {QStringLiteral("tag"), datum}};
}

bool Updates::nichtGesendet(QNetworkReply::NetworkError fehler) {
    switch (fehler) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

void Updates::zyklusBeendet(std::optional<QNetworkReply::NetworkError> fehler) {
    if (vorAbruf_ && fehler && nichtGesendet(*fehler)) {
        const auto wert = aufbau_.einstellungen->wert(schluesselTag);
        bool zahl = false;
        if (wert && wert->toString().toLongLong(&zahl) == vorAbruf_->gesetzt && zahl) {
            if (vorAbruf_->vorher)
                aufbau_.einstellungen->setze(schluesselTag, *vorAbruf_->vorher);
            else
                aufbau_.einstellungen->entferne(schluesselTag);
        }
    }
    vorAbruf_.reset();
}

Updates::Unterzeile Updates::unterzeile(const std::optional<QDateTime>& zuletzt,
                                        const std::optional<QString>& gefunden, const QDateTime& jetzt) {
    Unterzeile zeile;
    zeile.bereit = gefunden.has_value();
    if (gefunden) {
        zeile.ende = t(QStringLiteral("%@ ist bereit"), {*gefunden});
    } else if (!zuletzt) {
        zeile.ende = t(QStringLiteral("noch nicht gesucht"));
    } else {
        const QDateTime z = zuletzt->toLocalTime();
        const QString tag =
            z.date() == jetzt.toLocalTime().date() ? t(QStringLiteral("heute")) : Ablauf::text(z);
        const QString zeit = Sprache::aktuell() == QLatin1String("de")
                                 ? z.time().toString(QStringLiteral("HH:mm"))
                                 : QLocale(Sprache::locale()).toString(z.time(), QLocale::ShortFormat);
        zeile.ende = t(QStringLiteral("zuletzt gesucht %@ %@"), {tag, zeit});
    }
    return zeile;
}

Updates::Unterzeile Updates::statuszeile() const {
    if (!eingerichtet())
        return {t(QStringLiteral("Diese Ausgabe sucht nicht nach Updates")), false};
    return unterzeile(zuletztGesucht_, gefunden_, aufbau_.jetzt());
}

void Updates::pruefe(bool vomNutzer) {
    QUrl url = aufbau_.quelle.feed;
    QUrlQuery abfrage(url);
    for (const auto& [schluessel, wert] : abrufParameter(false, aufbau_.jetzt()))
        abfrage.addQueryItem(schluessel, wert);
    url.setQuery(abfrage);
    QNetworkRequest anfrage(url);
    anfrage.setTransferTimeout(30000);
    QNetworkReply* antwort = netz_->get(anfrage);
    connect(antwort, &QNetworkReply::finished, this,
            [this, antwort, vomNutzer] { feedGeladen(antwort, vomNutzer); });
}

void Updates::feedGeladen(QNetworkReply* antwort, bool vomNutzer) {
    antwort->deleteLater();
    zuletztGesucht_ = aufbau_.jetzt();
    aufbau_.einstellungen->setze(schluesselZuletzt, zuletztGesucht_->toString(Qt::ISODateWithMs));
    emit zuletztGesuchtGeaendert();
    if (antwort->error() != QNetworkReply::NoError) {
        zyklusBeendet(antwort->error());
        if (vomNutzer)
            zeigeFenster(t(QStringLiteral("Suche nach Updates gescheitert: %@"), {antwort->errorString()}),
                         std::nullopt);
        return;
    }
    // The request reached the server: its day stands whatever the feed holds.
    vorAbruf_.reset();
    std::optional<Angebot> angebot;
    try {
        angebot = leseFeed(antwort->readAll(), aufbau_.fassung);
    } catch (const std::exception& e) {
        zyklusBeendet(std::nullopt);
        if (vomNutzer)
            zeigeFenster(
                t(QStringLiteral("Suche nach Updates gescheitert: %@"), {QString::fromUtf8(e.what())}),
                std::nullopt);
        return;
    }
    const auto uebersprungen = aufbau_.einstellungen->text(schluesselUebersprungen);
    if (angebot && !vomNutzer && uebersprungen == angebot->fassung)
        angebot.reset();
    zyklusBeendet(std::nullopt);
    angebot_ = angebot;
    if (!angebot) {
        if (vomNutzer)
            zeigeFenster(t(QStringLiteral("Zorvik ist aktuell.")), std::nullopt);
        return;
    }
    // Scheduled finds go quietly into the panel's row; a check the user asked for shows its window.
    melde(angebot->fassung, vomNutzer);
    if (vomNutzer)
        zeigeFenster(t(QStringLiteral("Zorvik %@ ist da"), {angebot->fassung}), angebot);
}

void Updates::zeigeFenster(const QString& text, const std::optional<Angebot>& angebot) {
    delete fenster_.data();
    auto* fenster = new Updatefenster(text, angebot.has_value());
    fenster_ = fenster;
    const QString fassung = angebot ? angebot->fassung : QString();
    connect(fenster, &Updatefenster::gewaehlt, this, [this, fenster, fassung, angebot](Wahl wahl) {
        fenster->deleteLater();
        if (!angebot)
            return;
        gewaehlt(wahl, fassung);
        if (wahl == Wahl::installieren)
            installiere(*angebot);
    });
    aufbau_.zeige(fenster);
}

void Updates::installiere(const Angebot& angebot) {
    setzeBereit(std::nullopt);
    QNetworkRequest anfrage(angebot.url);
    anfrage.setTransferTimeout(300000);
    QNetworkReply* antwort = netz_->get(anfrage);
    connect(antwort, &QNetworkReply::finished, this, [this, antwort, angebot] {
        antwort->deleteLater();
        if (antwort->error() != QNetworkReply::NoError) {
            emit installiert(t(QStringLiteral("Update nicht geladen: %@"), {antwort->errorString()}));
            return;
        }
        installiereDaten(angebot, antwort->readAll());
    });
}

void Updates::installiereDaten(const Angebot& angebot, const QByteArray& daten) {
    // Nothing is unpacked unless it is exactly what the feed announced and signed with our key.
    if (daten.size() != angebot.laenge ||
        !signaturStimmt(daten, angebot.signatur, aufbau_.quelle.schluessel)) {
        emit installiert(t(QStringLiteral("Update abgelehnt: Die Signatur stimmt nicht")));
        return;
    }
    const Pfad app = *aufbau_.app;
    const Pfad ersatz = app.parent_path() / Verschieben::ersatzName;
    const auto& schicht = aufbau_.schicht;
    try {
        QTemporaryDir ordner(QString::fromStdString((app.parent_path() / ".zorvik-update-XXXXXX").native()));
        if (!ordner.isValid())
            throw std::runtime_error(ordner.errorString().toStdString());
        const QString archiv = ordner.filePath(QStringLiteral("update.tar"));
        QFile datei(archiv);
        if (!datei.open(QIODevice::WriteOnly) || datei.write(daten) != daten.size())
            throw std::runtime_error(datei.errorString().toStdString());
        datei.close();
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("-xf"), archiv, QStringLiteral("-C"), ordner.path(),
                                          QStringLiteral("--no-same-owner")});
        if (!tar.waitForFinished(120000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
            throw std::runtime_error(QString::fromLocal8Bit(tar.readAllStandardError()).toStdString());
        const Pfad neu = Pfad(QFile::encodeName(ordner.path()).toStdString()) / Verschieben::appName;
        if (!std::filesystem::is_regular_file(neu / "AppRun"))
            throw std::runtime_error(t(QStringLiteral("Das Update enthält keine App")).toStdString());
        if (schicht.vorhanden(ersatz))
            schicht.papierkorb(ersatz);
        std::filesystem::rename(neu, ersatz);
        schicht.setzeEin(ersatz, app);
    } catch (const std::exception& e) {
        emit installiert(
            t(QStringLiteral("Update nicht installiert: %@"), {QString::fromLocal8Bit(e.what())}));
        return;
    }
    try {
        schicht.verweise(app);
        schicht.papierkorb(ersatz);
    } catch (const std::exception&) {
        // The new app is in place; an old copy left beside it is cleared by the next move or update.
    }
    try {
        schicht.neustart(app, std::nullopt);
    } catch (const std::exception& e) {
        emit installiert(t(QStringLiteral("Installiert, aber nicht neu gestartet: %@"),
                           {QString::fromLocal8Bit(e.what())}));
        return;
    }
    emit installiert(std::nullopt);
    schicht.beende();
}

} // namespace zorvik
