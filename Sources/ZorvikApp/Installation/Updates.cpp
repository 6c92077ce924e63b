#include "Installation/Updates.hpp"

#include "Installation/Updatefenster.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Werkzeug/Arbeiter.hpp"

#include <QCoreApplication>
#include <QDirIterator>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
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

using Verschieben::arbeitsPraefix;
using Verschieben::einsetzer;

const QString schluesselTag = QStringLiteral("letzterAppcastTag");
// The updater's own state, as any update framework keeps it in the app's settings.
const QString schluesselAutomatisch = QStringLiteral("updatesAutomatisch");
const QString schluesselZuletzt = QStringLiteral("updatesZuletztGesucht");
const QString schluesselUebersprungen = QStringLiteral("updatesUebersprungen");
const QString feedNamensraum = QStringLiteral("urn:ch.tarnivelle.zorvik:feed");

constexpr qint64 sekundenProTag = 86400;
// The largest feed read; real ones take a few KB.
constexpr qint64 feedGrenze = 1 << 20;
// A transfer that receives nothing for this long ends.
constexpr int stockGrenzeMs = 30000;

struct Feedlesung {
    QByteArray inhalt;
    bool zuGross = false;
};

// What the install's background part ends in; the texts are made on the main thread.
struct Ausgang {
    enum class Art {
        eingesetzt,
        signatur,
        keineApp,
        keinOrdner,
        andereFassung,
        nichtNeuer,
        archiv,
        fehler
    } art = Art::fehler;
    QString wert;
    // The errno of a failed file step (0: `wert` is our own text).
    int code = 0;
};

Ausgang fehlerAusgang(const std::exception& e) {
    // A full disk is told apart by its code; any other system error keeps only its code.
    if (const auto* s = dynamic_cast<const std::system_error*>(&e))
        return {Ausgang::Art::fehler, {}, s->code().value() ? s->code().value() : EIO};
    return {Ausgang::Art::fehler, QString::fromUtf8(e.what()), 0};
}

// Off the main thread: the signature of the downloaded archive, its unpacking, the version it carries,
// the sync to disk and the swap. Nothing replaces the app unless every check holds.
Ausgang setzeUpdateEin(const Pfad& ordner, const Pfad& archiv, const Angebot& angebot,
                       const QByteArray& schluessel, const QString& eigene, const Pfad& app,
                       const Verschiebeschicht& schicht) {
    try {
        {
            QFile datei(QString::fromStdString(archiv.native()));
            if (!datei.open(QIODevice::ReadOnly)) {
                // The open's own reason: an archive that is gone is no read error of the disk.
                const int code = ::access(archiv.c_str(), R_OK) == 0 ? EIO : errno;
                return {Ausgang::Art::fehler, {}, code ? code : EIO};
            }
            if (datei.size() != angebot.laenge)
                return {Ausgang::Art::signatur, {}};
            uchar* bytes = datei.size() > 0 ? datei.map(0, datei.size()) : nullptr;
            if (!bytes)
                return {Ausgang::Art::fehler, {}, ENOMEM};
            const bool echt = signaturStimmt(
                QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), int(datei.size())),
                angebot.signatur, schluessel);
            datei.unmap(bytes);
            if (!echt)
                return {Ausgang::Art::signatur, {}};
        }
        // Unpacked, the app takes about what the archive takes: both must fit before tar begins.
        Verschieben::pruefePlatz(ordner, std::uintmax_t(angebot.laenge) + (std::uintmax_t(16) << 20));
        QProcess tar;
        QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
        umgebung.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        tar.setProcessEnvironment(umgebung);
        tar.start(QStringLiteral("tar"),
                  {QStringLiteral("-xf"), QString::fromStdString(archiv.native()), QStringLiteral("-C"),
                   QString::fromStdString(ordner.native()), QStringLiteral("--no-same-owner")});
        if (!tar.waitForFinished(-1) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
            const QString meldung = QString::fromLocal8Bit(tar.readAllStandardError()).trimmed();
            // tar's own words stay in the log; the user reads ours.
            Protokoll::einrichtung().fehler(QStringLiteral("Update nicht entpackt: %1").arg(meldung));
            if (meldung.contains(QLatin1String("No space left on device")) ||
                meldung.contains(QLatin1String("Disk quota exceeded")))
                return {Ausgang::Art::fehler, {}, ENOSPC};
            return {Ausgang::Art::archiv, {}};
        }
        std::filesystem::remove(archiv);
        const Pfad neu = ordner / Verschieben::appName;
        std::error_code fehler;
        // A link in its place would have the install write wherever it points.
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(neu, fehler)))
            return {Ausgang::Art::keinOrdner, {}};
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(neu / "AppRun", fehler)))
            return {Ausgang::Art::keineApp, {}};
        // The signature covers the archive, not the feed: the version inside must be the one offered,
        // and newer than this one, or an old build could come back under a new number.
        const std::optional<QString> drin = Verschieben::fassung(neu);
        if (!drin || vergleicheFassungen(*drin, angebot.fassung) != 0)
            return {Ausgang::Art::andereFassung, drin.value_or(QString())};
        if (vergleicheFassungen(*drin, eigene) <= 0)
            return {Ausgang::Art::nichtNeuer, *drin};
        Verschieben::synchronisiereBaum(neu);

        const Pfad ersatz = app.parent_path() / Verschieben::ersatzName;
        if (schicht.vorhanden(ersatz))
            schicht.papierkorb(ersatz);
        std::filesystem::rename(neu, ersatz);
        Verschieben::synchronisiere(app.parent_path(), true);
        schicht.setzeEin(ersatz, app);
        Verschieben::synchronisiere(app.parent_path(), true);
        try {
            schicht.verweise(app);
            schicht.papierkorb(ersatz);
        } catch (const std::exception&) {
            // The new app is in place; an old copy left beside it is cleared by the next move or update.
        }
        return {Ausgang::Art::eingesetzt, {}};
    } catch (const std::exception& e) {
        Protokoll::einrichtung().fehler(
            QStringLiteral("Update nicht eingesetzt: %1").arg(QString::fromLocal8Bit(e.what())));
        return fehlerAusgang(e);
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
    case Ausgang::Art::keinOrdner:
        return abgelehnt(t(QStringLiteral("Die App im Archiv ist kein echter Ordner")));
    case Ausgang::Art::archiv:
        return t(QStringLiteral("Update nicht installiert: %@"),
                 {t(QStringLiteral("Das Archiv lässt sich nicht entpacken"))});
    case Ausgang::Art::fehler:
        break;
    }
    if (ausgang.code)
        return t(QStringLiteral("Update nicht installiert: %@"),
                 {Verschieben::fehlerText(std::system_error(ausgang.code, std::generic_category()))});
    return t(QStringLiteral("Update nicht installiert: %@"), {ausgang.wert});
}

// A download that would go beyond its announced length.
QString zuVielText() {
    return t(QStringLiteral("Update abgelehnt: %@"),
             {t(QStringLiteral("Der Download ist grösser als angekündigt"))});
}

// A write of the download that failed; a full disk may come as a plain write error: the space left tells.
QString schreibfehlerText(const QFile& datei, qint64 laenge) {
    std::error_code fehler;
    const auto platz = std::filesystem::space(QFile::encodeName(datei.fileName()).toStdString(), fehler);
    const bool voll =
        datei.error() == QFileDevice::ResourceError ||
        (!fehler && platz.available < std::uintmax_t(std::max<qint64>(0, laenge - datei.size())));
    return t(QStringLiteral("Update nicht installiert: %@"),
             {Verschieben::fehlerText(std::system_error(voll ? ENOSPC : EIO, std::generic_category()))});
}

// The user's words for a failed request; the library's own text goes to the log only.
QString netzText(QNetworkReply::NetworkError fehler) {
    if (Updates::nichtGesendet(fehler))
        return t(QStringLiteral("Der Update-Server ist nicht erreichbar"));
    switch (fehler) {
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return t(QStringLiteral("Der Update-Server ist nicht erreichbar"));
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::ProxyTimeoutError:
        return t(QStringLiteral("Seit 30 Sekunden kommen keine Daten an"));
    case QNetworkReply::SslHandshakeFailedError:
        return t(QStringLiteral("Die sichere Verbindung zum Update-Server kommt nicht zustande"));
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return t(QStringLiteral("Der Update-Server leitet auf eine unsichere Adresse um"));
    case QNetworkReply::RemoteHostClosedError:
        return t(QStringLiteral("Der Update-Server hat die Verbindung beendet"));
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentGoneError:
        return t(QStringLiteral("Der Update-Server kennt die Datei nicht"));
    default:
        break;
    }
    if (fehler >= QNetworkReply::InternalServerError && fehler <= QNetworkReply::UnknownServerError)
        return t(QStringLiteral("Der Update-Server meldet einen Fehler"));
    return t(QStringLiteral("Der Update-Server antwortet unverständlich"));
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
    // A kill between the Trash's info file and the move itself leaves the info alone, naming nothing.
    if (const auto dateien = SystemPapierkorb().ordner(app)) {
        static const QRegularExpression unsere(
            QStringLiteral("^Zorvik( Ersatz)?(\\.[0-9]+)?\\.AppDir\\.trashinfo$"));
        const Pfad info = dateien->parent_path() / "info";
        for (auto it = std::filesystem::directory_iterator(info, fehler); !fehler && it != decltype(it)();
             it.increment(fehler)) {
            const Pfad name = it->path().filename();
            std::error_code weg;
            if (unsere.match(QString::fromStdString(name.native())).hasMatch() &&
                !std::filesystem::exists(std::filesystem::symlink_status(*dateien / name.stem(), weg)))
                std::filesystem::remove(it->path(), weg);
        }
        fehler.clear();
    }
    // Entries that a kill left naming the old place: an app in ~/Applications points them at itself.
    if (schicht.verweise && Verschieben::imProgrammeOrdner(app) && app.filename() == Verschieben::appName &&
        std::filesystem::is_regular_file(std::filesystem::symlink_status(app / "AppRun", fehler))) {
        try {
            schicht.verweise(app);
        } catch (const std::exception& e) {
            Protokoll::einrichtung().fehler(
                QStringLiteral("Verweise nicht angepasst: %1").arg(QString::fromLocal8Bit(e.what())));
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

std::optional<Angebot> leseFeed(const QByteArray& xml, const QString& eigene,
                                std::optional<QString>* unsicher) {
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
            const bool vollstaendig = !item->fassung.isEmpty() && item->url.isValid() &&
                                      !item->url.host().isEmpty() && item->laenge > 0 &&
                                      item->signatur.size() == crypto_sign_BYTES;
            const bool neuer = vollstaendig && vergleicheFassungen(item->fassung, eigene) > 0;
            if (neuer && sichereAdresse(item->url) &&
                (!bestes || vergleicheFassungen(item->fassung, bestes->fassung) > 0))
                bestes = item;
            else if (neuer && !sichereAdresse(item->url) && unsicher &&
                     (!*unsicher || vergleicheFassungen(item->fassung, **unsicher) > 0))
                *unsicher = item->fassung;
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
        if (fehler) {
            installation_ = false;
            zeigeFenster(*fehler, std::nullopt);
        }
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
    // What an install or a move cut short left beside the app folder and in ~/Applications goes, off the
    // main thread.
    if (aufbau_.app && !laeuft_ && !aufgeraeumt_) {
        aufgeraeumt_ = true;
        aufraeumen_ = QtConcurrent::run(&einsetzer(), [app = *aufbau_.app, schicht = aufbau_.schicht] {
            raeumeUpdateReste(app, schicht);
            const Pfad installiert = Verschieben::programme() / Verschieben::appName;
            std::error_code fehler;
            // The app there names itself again, but the login entry keeps naming the app that runs.
            if (!std::filesystem::equivalent(app, installiert, fehler) &&
                std::filesystem::is_directory(Verschieben::programme(), fehler)) {
                Verschiebeschicht dort = schicht;
                if (dort.verweise)
                    dort.verweise = &Verschieben::schreibeEintraege;
                raeumeUpdateReste(installiert, dort);
            }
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
    // During an install its window stays: a new check would offer the same update again.
    if (installation_) {
        if (fenster_)
            aufbau_.zeige(fenster_);
        return;
    }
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
    anfrage.setTransferTimeout(stockGrenzeMs);
    QNetworkReply* antwort = netz_->get(anfrage);
    // A feed is a few KB: what comes beyond the limit is never kept, however long the server sends.
    antwort->setReadBufferSize(64 * 1024);
    auto feed = std::make_shared<Feedlesung>();
    const auto lies = [antwort, feed] {
        if (feed->zuGross)
            return;
        const QVariant laenge = antwort->header(QNetworkRequest::ContentLengthHeader);
        if (!(laenge.isValid() && laenge.toLongLong() > feedGrenze))
            feed->inhalt += antwort->read(feedGrenze + 1 - feed->inhalt.size());
        if ((laenge.isValid() && laenge.toLongLong() > feedGrenze) || feed->inhalt.size() > feedGrenze) {
            feed->zuGross = true;
            feed->inhalt = QByteArray();
            antwort->abort();
        }
    };
    connect(antwort, &QNetworkReply::metaDataChanged, this, lies);
    connect(antwort, &QNetworkReply::readyRead, this, lies);
    connect(antwort, &QNetworkReply::finished, this, [this, antwort, vomNutzer, feed, lies] {
        if (antwort->error() == QNetworkReply::NoError)
            lies();
        const QByteArray inhalt = std::exchange(feed->inhalt, QByteArray());
        feedGeladen(antwort, vomNutzer, inhalt, feed->zuGross);
    });
}

void Updates::feedGeladen(QNetworkReply* antwort, bool vomNutzer, const QByteArray& inhalt, bool zuGross) {
    antwort->deleteLater();
    zuletztGesucht_ = aufbau_.jetzt();
    aufbau_.einstellungen->setze(schluesselZuletzt, zuletztGesucht_->toString(Qt::ISODateWithMs));
    emit zuletztGesuchtGeaendert();
    // While an install runs, its window stays: a check's answer would replace the download's progress.
    const auto zeigt = [this, vomNutzer] { return vomNutzer && !installation_; };
    const auto gescheitert = [this, zeigt](const QString& grund) {
        if (zeigt())
            zeigeFenster(t(QStringLiteral("Suche nach Updates gescheitert: %@"), {grund}), std::nullopt);
    };
    if (zuGross) {
        Protokoll::einrichtung().fehler(QStringLiteral("Update-Feed über %1 Bytes abgebrochen: %2")
                                            .arg(feedGrenze)
                                            .arg(antwort->url().toString()));
        zyklusBeendet(std::nullopt);
        gescheitert(t(QStringLiteral("Der Update-Feed ist zu gross")));
        return;
    }
    if (antwort->error() != QNetworkReply::NoError) {
        Protokoll::einrichtung().fehler(
            QStringLiteral("Update-Feed nicht geladen: %1").arg(antwort->errorString()));
        zyklusBeendet(antwort->error());
        gescheitert(netzText(antwort->error()));
        return;
    }
    // The request reached the server: its day stands whatever the feed holds.
    vorAbruf_.reset();
    std::optional<Angebot> angebot;
    std::optional<QString> unsicher;
    try {
        angebot = leseFeed(inhalt, aufbau_.fassung, &unsicher);
    } catch (const std::exception& e) {
        Protokoll::einrichtung().fehler(
            QStringLiteral("Update-Feed nicht lesbar: %1").arg(QString::fromUtf8(e.what())));
        zyklusBeendet(std::nullopt);
        gescheitert(t(QStringLiteral("Der Update-Feed ist nicht lesbar")));
        return;
    }
    const auto uebersprungen = aufbau_.einstellungen->text(schluesselUebersprungen);
    if (angebot && !vomNutzer && uebersprungen == angebot->fassung)
        angebot.reset();
    zyklusBeendet(std::nullopt);
    angebot_ = angebot;
    if (!angebot && unsicher) {
        Protokoll::einrichtung().fehler(
            QStringLiteral("Update %1 nur über eine unsichere Adresse angeboten").arg(*unsicher));
        if (zeigt())
            zeigeFenster(t(QStringLiteral("Zorvik %@ lässt sich nicht sicher laden: Der Download kommt nicht "
                                          "über HTTPS."),
                           {*unsicher}),
                         std::nullopt);
        return;
    }
    if (!angebot) {
        if (zeigt())
            zeigeFenster(t(QStringLiteral("Zorvik ist aktuell.")), std::nullopt);
        return;
    }
    // Scheduled finds go quietly into the panel's row; a check the user asked for shows its window.
    melde(angebot->fassung, vomNutzer);
    if (zeigt())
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

void Updates::zeigeFortschritt(const QString& text, bool abbrechbar) {
    if (auto* offen = qobject_cast<Updatefenster*>(fenster_.data()); offen && offen->fortschritt()) {
        offen->setzeText(text);
        offen->setzeAbbrechbar(abbrechbar);
        return;
    }
    schliesseFenster();
    auto* fenster = new Updatefenster(text, Updatefenster::Art::fortschritt);
    fenster->setzeAbbrechbar(abbrechbar);
    connect(fenster, &Updatefenster::abgebrochen, this, &Updates::brichAb);
    fenster_ = fenster;
    aufbau_.zeige(fenster);
}

void Updates::brichAb() {
    if (!installation_ || abgebrochen_)
        return;
    abgebrochen_ = true;
    // Before the download began, `lade` ends the install when the folder is ready.
    if (laden_)
        laden_->abort();
}

void Updates::installiere(const Angebot& angebot) {
    setzeBereit(std::nullopt);
    // One install at a time: a second "Installieren …" brings the running one's window forward.
    if (installation_) {
        if (fenster_)
            aufbau_.zeige(fenster_);
        return;
    }
    if (!sichereAdresse(angebot.url)) {
        emit installiert(t(QStringLiteral("Update abgelehnt: %@"), {t(QStringLiteral("Nur über HTTPS"))}));
        return;
    }
    installation_ = true;
    abgebrochen_ = false;
    const auto laden = [angebot](int prozent) {
        return t(QStringLiteral("Zorvik %@ wird geladen … %@ %"),
                 {angebot.fassung, QString::number(prozent)});
    };
    zeigeFortschritt(laden(0), true);
    // The room check and the work folder beside the app run on the installer's thread, after the start's
    // clean-up of earlier installs' work folders: made before it, the folder of this download would be taken
    // for a leftover and removed under the download, on a busy machine as late as the install.
    const Pfad app = *aufbau_.app;
    QPointer<Updates> selbst(this);
    Arbeiter::starte(einsetzer(), [selbst, app, angebot] {
        std::shared_ptr<QTemporaryDir> ordner;
        std::exception_ptr fehler;
        try {
            // The archive and the app unpacked from it, before any byte is loaded.
            Verschieben::pruefePlatz(app.parent_path(),
                                     2 * std::uintmax_t(angebot.laenge) + (std::uintmax_t(16) << 20));
            // The download goes straight to a file beside the app folder, never whole into memory.
            ordner = std::make_shared<QTemporaryDir>(QString::fromStdString(
                (app.parent_path() / (std::string(arbeitsPraefix) + "XXXXXX")).native()));
        } catch (const std::exception&) {
            fehler = std::current_exception();
        }
        Arbeiter::zumHauptfaden([selbst, angebot, ordner, fehler] {
            if (selbst)
                selbst->lade(angebot, ordner, fehler);
        });
    });
}

void Updates::lade(const Angebot& angebot, std::shared_ptr<QTemporaryDir> ordner, std::exception_ptr fehler) {
    // Cancelled while the folder was made: nothing was loaded, nothing is said.
    if (abgebrochen_) {
        if (ordner)
            ordner->remove();
        installation_ = false;
        schliesseFenster();
        return;
    }
    if (fehler) {
        try {
            std::rethrow_exception(fehler);
        } catch (const std::exception& e) {
            emit installiert(t(QStringLiteral("Update nicht installiert: %@"), {Verschieben::fehlerText(e)}));
        }
        return;
    }
    if (!ordner->isValid()) {
        emit installiert(
            t(QStringLiteral("Update nicht installiert: %@"), {t(QStringLiteral("Keine Schreibrechte"))}));
        return;
    }
    auto datei = std::make_shared<QFile>(ordner->filePath(QStringLiteral("update.tar")));
    if (!datei->open(QIODevice::WriteOnly)) {
        emit installiert(
            t(QStringLiteral("Update nicht installiert: %@"), {t(QStringLiteral("Keine Schreibrechte"))}));
        return;
    }
    QNetworkRequest anfrage(angebot.url);
    anfrage.setTransferTimeout(stockGrenzeMs);
    QNetworkReply* antwort = netz_->get(anfrage);
    laden_ = antwort;
    antwort->setReadBufferSize(1 << 20);
    auto abbruch = std::make_shared<std::optional<QString>>();
    const auto laden = [angebot](int prozent) {
        return t(QStringLiteral("Zorvik %@ wird geladen … %@ %"), {angebot.fassung, QString::number(prozent)});
    };
    // The figure follows the bytes that reached the file.
    auto letzte = std::make_shared<int>(0);
    connect(
        antwort, &QNetworkReply::readyRead, this, [this, antwort, datei, abbruch, angebot, laden, letzte] {
            if (*abbruch)
                return;
            const QByteArray stueck = antwort->readAll();
            if (datei->size() + stueck.size() > angebot.laenge) {
                *abbruch = zuVielText();
                antwort->abort();
                return;
            }
            if (datei->write(stueck) != stueck.size()) {
                *abbruch = schreibfehlerText(*datei, angebot.laenge);
                antwort->abort();
                return;
            }
            const int prozent =
                int(std::clamp<qint64>(datei->size() * 100 / std::max<qint64>(1, angebot.laenge), 0, 100));
            if (prozent != *letzte) {
                *letzte = prozent;
                zeigeFortschritt(laden(prozent), true);
            }
        });
    connect(antwort, &QNetworkReply::finished, this, [this, antwort, angebot, ordner, datei, abbruch] {
        antwort->deleteLater();
        laden_ = nullptr;
        if (!*abbruch && antwort->error() == QNetworkReply::NoError) {
            const QByteArray rest = antwort->readAll();
            if (datei->size() + rest.size() > angebot.laenge)
                *abbruch = zuVielText();
            else if (datei->write(rest) != rest.size() || !datei->flush())
                *abbruch = schreibfehlerText(*datei, angebot.laenge);
        }
        datei->close();
        // Nothing is left of a download that will not be installed.
        if (abgebrochen_ || *abbruch || antwort->error() != QNetworkReply::NoError)
            ordner->remove();
        if (abgebrochen_) {
            // The user's own cancel: nothing to report.
            installation_ = false;
            schliesseFenster();
            return;
        }
        if (*abbruch) {
            emit installiert(**abbruch);
            return;
        }
        if (antwort->error() != QNetworkReply::NoError) {
            Protokoll::einrichtung().fehler(
                QStringLiteral("Update nicht geladen: %1").arg(antwort->errorString()));
            emit installiert(t(QStringLiteral("Update nicht geladen: %@"), {netzText(antwort->error())}));
            return;
        }
        zeigeFortschritt(t(QStringLiteral("Zorvik %@ wird installiert …"), {angebot.fassung}), false);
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
