#include "Einstellungen/Updates.hpp"

#include "Einstellungen/Updatefenster.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Shell/Sprache.hpp"
#include "Werkzeug/Arbeiter.hpp"

#include <QCoreApplication>
#include <QDirIterator>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QXmlStreamReader>
#include <QtConcurrent/QtConcurrentRun>

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace zorvik {

namespace {

// The install and the removal of what an install left behind run on a thread of their own that the
// application waits for when it goes: an install is never cut off halfway, and its end reaches nobody once
// the application object is gone.
QThreadPool& einsetzer() {
    static QThreadPool& pool = Arbeiter::eigenerPool(1);
    return pool;
}

const QString schluesselTag = QStringLiteral("letzterAppcastTag");
// The updater's own state, as any update framework keeps it in the app's settings.
const QString schluesselAutomatisch = QStringLiteral("updatesAutomatisch");
const QString schluesselZuletzt = QStringLiteral("updatesZuletztGesucht");
const QString schluesselUebersprungen = QStringLiteral("updatesUebersprungen");
const QString feedNamensraum = QStringLiteral("urn:ch.tarnivelle.zorvik:feed");

constexpr qint64 sekundenProTag = 86400;
// Work folders of an install, next to the app folder: a crash leaves one behind until the next start.
constexpr const char* arbeitsPraefix = ".zorvik-update-";

// What the install's background part ends in; the texts are made on the main thread.
struct Ausgang {
    enum class Art { eingesetzt, signatur, keineApp, andereFassung, nichtNeuer, fehler } art = Art::fehler;
    QString wert;
};

void synchronisiere(const Pfad& pfad, bool ordner) {
    const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | (ordner ? O_DIRECTORY : 0));
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), pfad.native());
    const int ergebnis = ::fsync(fd);
    const int code = errno;
    ::close(fd);
    if (ergebnis != 0)
        throw std::system_error(code, std::generic_category(), pfad.native());
}

// Every file and folder of the new app on the disk before it takes the old one's place: a power cut
// after the swap finds a complete app.
void synchronisiereBaum(const Pfad& wurzel) {
    for (auto it = std::filesystem::recursive_directory_iterator(wurzel); it != decltype(it)(); ++it) {
        const auto status = it->symlink_status();
        if (std::filesystem::is_regular_file(status))
            synchronisiere(it->path(), false);
        else if (std::filesystem::is_directory(status))
            synchronisiere(it->path(), true);
    }
    synchronisiere(wurzel, true);
}

// The version the app folder carries in its desktop entry.
std::optional<QString> fassungIn(const Pfad& app) {
    const Pfad pfad = app / (std::string(releaseKennung) + ".desktop");
    QFile eintrag(QString::fromStdString(pfad.native()));
    if (!eintrag.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& zeile : eintrag.readAll().split('\n')) {
        const QByteArray z = zeile.trimmed();
        if (z.startsWith("X-AppImage-Version=")) {
            const QString wert = QString::fromUtf8(z.mid(int(sizeof("X-AppImage-Version=")) - 1)).trimmed();
            if (!wert.isEmpty())
                return wert;
        }
    }
    return std::nullopt;
}

// Off the main thread: the signature of the downloaded archive, its unpacking, the version it carries,
// the sync to disk and the swap. Nothing replaces the app unless every check holds.
Ausgang setzeUpdateEin(const Pfad& ordner, const Pfad& archiv, const Angebot& angebot,
                       const QByteArray& schluessel, const QString& eigene, const Pfad& app,
                       const Verschiebeschicht& schicht) {
    try {
        {
            QFile datei(QString::fromStdString(archiv.native()));
            if (!datei.open(QIODevice::ReadOnly))
                return {Ausgang::Art::fehler, datei.errorString()};
            if (datei.size() != angebot.laenge)
                return {Ausgang::Art::signatur, {}};
            uchar* bytes = datei.size() > 0 ? datei.map(0, datei.size()) : nullptr;
            if (!bytes)
                return {Ausgang::Art::fehler, datei.errorString()};
            const bool echt = signaturStimmt(
                QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), int(datei.size())),
                angebot.signatur, schluessel);
            datei.unmap(bytes);
            if (!echt)
                return {Ausgang::Art::signatur, {}};
        }
        QProcess tar;
        tar.start(QStringLiteral("tar"),
                  {QStringLiteral("-xf"), QString::fromStdString(archiv.native()), QStringLiteral("-C"),
                   QString::fromStdString(ordner.native()), QStringLiteral("--no-same-owner")});
        if (!tar.waitForFinished(-1) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
            return {Ausgang::Art::fehler, QString::fromLocal8Bit(tar.readAllStandardError()).trimmed()};
        std::filesystem::remove(archiv);
        const Pfad neu = ordner / Verschieben::appName;
        std::error_code fehler;
        if (!std::filesystem::is_regular_file(neu / "AppRun", fehler))
            return {Ausgang::Art::keineApp, {}};
        // The signature covers the archive, not the feed: the version inside must be the one offered,
        // and newer than this one, or an old build could come back under a new number.
        const std::optional<QString> drin = fassungIn(neu);
        if (!drin || vergleicheFassungen(*drin, angebot.fassung) != 0)
            return {Ausgang::Art::andereFassung, drin.value_or(QString())};
        if (vergleicheFassungen(*drin, eigene) <= 0)
            return {Ausgang::Art::nichtNeuer, *drin};
        synchronisiereBaum(neu);

        const Pfad ersatz = app.parent_path() / Verschieben::ersatzName;
        if (schicht.vorhanden(ersatz))
            schicht.papierkorb(ersatz);
        std::filesystem::rename(neu, ersatz);
        synchronisiere(app.parent_path(), true);
        schicht.setzeEin(ersatz, app);
        synchronisiere(app.parent_path(), true);
        try {
            schicht.verweise(app);
            schicht.papierkorb(ersatz);
        } catch (const std::exception&) {
            // The new app is in place; an old copy left beside it is cleared by the next move or update.
        }
        return {Ausgang::Art::eingesetzt, {}};
    } catch (const std::system_error& e) {
        return {Ausgang::Art::fehler, QString::fromLocal8Bit(e.code().message().c_str())};
    } catch (const std::exception& e) {
        return {Ausgang::Art::fehler, QString::fromLocal8Bit(e.what())};
    }
}

// The text the user sees for an install's end; none when the new app is in place.
std::optional<QString> ausgangText(const Ausgang& ausgang, const Angebot& angebot) {
    const auto abgelehnt = [](const QString& grund) { return t(QStringLiteral("Update abgelehnt: %@"), {grund}); };
    switch (ausgang.art) {
    case Ausgang::Art::eingesetzt:
        return std::nullopt;
    case Ausgang::Art::signatur:
        return t(QStringLiteral("Update abgelehnt: Die Signatur stimmt nicht"));
    case Ausgang::Art::keineApp:
        return t(QStringLiteral("Update nicht installiert: %@"), {t(QStringLiteral("Das Update enthält keine App"))});
    case Ausgang::Art::andereFassung:
        return abgelehnt(ausgang.wert.isEmpty()
                             ? t(QStringLiteral("Das Archiv nennt keine Version"))
                             : t(QStringLiteral("Das Archiv enthält Zorvik %@, angeboten war %@"),
                                 {ausgang.wert, angebot.fassung}));
    case Ausgang::Art::nichtNeuer:
        return abgelehnt(t(QStringLiteral("Zorvik %@ ist nicht neuer als diese Version"), {ausgang.wert}));
    case Ausgang::Art::fehler:
        break;
    }
    return t(QStringLiteral("Update nicht installiert: %@"), {ausgang.wert});
}

} // namespace

bool sichereAdresse(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

void raeumeUpdateReste(const Pfad& app, const Verschiebeschicht& schicht) {
    const Pfad ordner = app.parent_path();
    std::error_code fehler;
    for (auto it = std::filesystem::directory_iterator(ordner, fehler); !fehler && it != decltype(it)();
         it.increment(fehler)) {
        const std::string name = it->path().filename().native();
        if (name.rfind(arbeitsPraefix, 0) == 0 && it->is_directory(fehler) && !it->is_symlink(fehler)) {
            std::error_code weg;
            std::filesystem::remove_all(it->path(), weg);
        }
    }
    // An install ended during its swap leaves the other app under the swap name beside this one: the new
    // one before the swap, the old one after it. This app runs, so that copy goes to the Trash.
    const Pfad ersatz = ordner / Verschieben::ersatzName;
    if (app.filename() == Verschieben::ersatzName || !schicht.vorhanden || !schicht.papierkorb ||
        !schicht.vorhanden(ersatz))
        return;
    try {
        schicht.papierkorb(ersatz);
    } catch (const std::exception&) {
        // Left for the next update or move, which clear it before they use the name.
    }
}

bool Updatequelle::gueltig() const {
    return sichereAdresse(feed) && schluessel.size() == crypto_sign_PUBLICKEYBYTES;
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
            const bool vollstaendig = !item->fassung.isEmpty() && sichereAdresse(item->url) && item->laenge > 0 &&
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

bool Updates::kannSuchen() const {
    return aufbau_.kennung == QLatin1String(releaseKennung) && aufbau_.app && eingerichtet();
}

void Updates::starte() {
    // What an install cut short left beside the app folder goes, off the main thread.
    if (aufbau_.app && !laeuft_ && !aufgeraeumt_) {
        aufgeraeumt_ = true;
        aufraeumen_ = QtConcurrent::run(&einsetzer(), [app = *aufbau_.app, schicht = aufbau_.schicht] {
            raeumeUpdateReste(app, schicht);
        });
    }
    // Development builds and runs outside an app folder never update themselves.
    if (!kannSuchen() || laeuft_)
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
    if (!kannSuchen())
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

void Updates::schliesseFenster() {
    // The window may be the one whose button is being handled: it goes once that is over.
    if (QWidget* fenster = fenster_.data()) {
        fenster->hide();
        fenster->deleteLater();
    }
    fenster_ = nullptr;
}

void Updates::zeigeFenster(const QString& text, const std::optional<Angebot>& angebot) {
    schliesseFenster();
    auto* fenster = new Updatefenster(text, angebot.has_value());
    fenster_ = fenster;
    const QString fassung = angebot ? angebot->fassung : QString();
    QPointer<Updatefenster> zeiger(fenster);
    connect(fenster, &Updatefenster::gewaehlt, this, [this, zeiger, fassung, angebot](Wahl wahl) {
        if (zeiger)
            zeiger->deleteLater();
        if (fenster_ == zeiger)
            fenster_ = nullptr;
        if (!angebot)
            return;
        gewaehlt(wahl, fassung);
        if (wahl == Wahl::installieren)
            installiere(*angebot);
    });
    aufbau_.zeige(fenster);
}

void Updates::zeigeFortschritt(const QString& text) {
    if (auto* offen = qobject_cast<Updatefenster*>(fenster_.data()); offen && offen->fortschritt()) {
        offen->setzeText(text);
        return;
    }
    schliesseFenster();
    auto* fenster = new Updatefenster(text, Updatefenster::Art::fortschritt);
    fenster_ = fenster;
    aufbau_.zeige(fenster);
}

void Updates::installiere(const Angebot& angebot) {
    setzeBereit(std::nullopt);
    if (!sichereAdresse(angebot.url)) {
        emit installiert(t(QStringLiteral("Update abgelehnt: %@"), {t(QStringLiteral("Nur über HTTPS"))}));
        return;
    }
    const Pfad app = *aufbau_.app;
    // The download goes straight to a file beside the app folder, never whole into memory.
    auto ordner = std::make_shared<QTemporaryDir>(
        QString::fromStdString((app.parent_path() / (std::string(arbeitsPraefix) + "XXXXXX")).native()));
    if (!ordner->isValid()) {
        emit installiert(t(QStringLiteral("Update nicht installiert: %@"), {ordner->errorString()}));
        return;
    }
    auto datei = std::make_shared<QFile>(ordner->filePath(QStringLiteral("update.tar")));
    if (!datei->open(QIODevice::WriteOnly)) {
        emit installiert(t(QStringLiteral("Update nicht installiert: %@"), {datei->errorString()}));
        return;
    }
    QNetworkRequest anfrage(angebot.url);
    anfrage.setTransferTimeout(300000);
    QNetworkReply* antwort = netz_->get(anfrage);
    antwort->setReadBufferSize(1 << 20);
    auto abbruch = std::make_shared<std::optional<QString>>();
    const auto laden = [angebot](int prozent) {
        return t(QStringLiteral("Zorvik %@ wird geladen … %@ %"), {angebot.fassung, QString::number(prozent)});
    };
    zeigeFortschritt(laden(0));
    connect(antwort, &QNetworkReply::readyRead, this, [antwort, datei, abbruch, angebot] {
        if (*abbruch)
            return;
        const QByteArray stueck = antwort->readAll();
        if (datei->size() + stueck.size() > angebot.laenge) {
            *abbruch = t(QStringLiteral("Update abgelehnt: Die Signatur stimmt nicht"));
            antwort->abort();
        } else if (datei->write(stueck) != stueck.size()) {
            *abbruch = t(QStringLiteral("Update nicht installiert: %@"), {datei->errorString()});
            antwort->abort();
        }
    });
    auto letzte = std::make_shared<int>(-1);
    connect(antwort, &QNetworkReply::downloadProgress, this, [this, angebot, laden, letzte](qint64 da, qint64) {
        const int prozent = int(std::clamp<qint64>(da * 100 / std::max<qint64>(1, angebot.laenge), 0, 100));
        if (prozent != *letzte) {
            *letzte = prozent;
            zeigeFortschritt(laden(prozent));
        }
    });
    connect(antwort, &QNetworkReply::finished, this, [this, antwort, angebot, ordner, datei, abbruch] {
        antwort->deleteLater();
        if (!*abbruch && antwort->error() == QNetworkReply::NoError) {
            const QByteArray rest = antwort->readAll();
            if (datei->size() + rest.size() > angebot.laenge)
                *abbruch = t(QStringLiteral("Update abgelehnt: Die Signatur stimmt nicht"));
            else if (datei->write(rest) != rest.size() || !datei->flush())
                *abbruch = t(QStringLiteral("Update nicht installiert: %@"), {datei->errorString()});
        }
        datei->close();
        if (*abbruch) {
            emit installiert(**abbruch);
            return;
        }
        if (antwort->error() != QNetworkReply::NoError) {
            emit installiert(t(QStringLiteral("Update nicht geladen: %@"), {antwort->errorString()}));
            return;
        }
        zeigeFortschritt(t(QStringLiteral("Zorvik %@ wird installiert …"), {angebot.fassung}));
        const Pfad arbeit = Pfad(QFile::encodeName(ordner->path()).toStdString());
        const Pfad archiv = Pfad(QFile::encodeName(datei->fileName()).toStdString());
        QPointer<Updates> selbst(this);
        const QByteArray schluessel = aufbau_.quelle.schluessel;
        const QString eigene = aufbau_.fassung;
        const Pfad app = *aufbau_.app;
        const Verschiebeschicht schicht = aufbau_.schicht;
        einsetzer().start([=] {
            const Ausgang ausgang = setzeUpdateEin(arbeit, archiv, angebot, schluessel, eigene, app, schicht);
            ordner->remove();
            Arbeiter::zumHauptfaden([selbst, ausgang, angebot] {
                if (selbst)
                    selbst->eingesetzt(ausgangText(ausgang, angebot));
            });
        });
    });
}

void Updates::eingesetzt(const std::optional<QString>& fehler) {
    if (fehler) {
        emit installiert(fehler);
        return;
    }
    try {
        aufbau_.schicht.neustart(*aufbau_.app, std::nullopt);
    } catch (const std::exception& e) {
        emit installiert(t(QStringLiteral("Installiert, aber nicht neu gestartet: %@"),
                           {QString::fromLocal8Bit(e.what())}));
        return;
    }
    schliesseFenster();
    emit installiert(std::nullopt);
    aufbau_.schicht.beende();
}

} // namespace zorvik
