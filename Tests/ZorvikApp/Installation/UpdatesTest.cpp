// Updates: the feed parameters and their roll-back, the signature and version checks before anything is
// installed, a real install from a local HTTPS feed with relaunch, the status line, the settings row and
// the updater's windows as the user sees them.

#include "../Kit/KitHilfe.hpp"
#include "Installation/Anmeldung.hpp"
#include "Installation/Updatefenster.hpp"
#include "Installation/Updates.hpp"
#include "Einstellungen/Zeilen.hpp"
#include "Kit/Knoepfe.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "PDFfixtures.hpp"
#include "Sanitizerberichte.hpp"
#include "Kleinlaufwerk.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Neustart.hpp"
#include "Testordner.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <sodium.h>

#include <condition_variable>
#include <mutex>
#include <set>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// A certificate for 127.0.0.1 made for this run; only this test process trusts it.
struct Zertifikat {
    QSslCertificate zertifikat;
    QSslKey schluessel;
};

const Zertifikat& zertifikat() {
    static const Zertifikat z = [] {
        QTemporaryDir ordner;
        const QString schluessel = ordner.filePath(QStringLiteral("schluessel.pem"));
        const QString zert = ordner.filePath(QStringLiteral("zertifikat.pem"));
        const int code = QProcess::execute(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), schluessel, QStringLiteral("-out"), zert, QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
             QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (code != 0)
            throw std::runtime_error("openssl req failed");
        QFile s(schluessel);
        QFile c(zert);
        if (!s.open(QIODevice::ReadOnly) || !c.open(QIODevice::ReadOnly))
            throw std::runtime_error("certificate files missing");
        Zertifikat ergebnis{QSslCertificate(c.readAll(), QSsl::Pem), QSslKey(s.readAll(), QSsl::Ec)};
        QSslConfiguration vorgabe = QSslConfiguration::defaultConfiguration();
        vorgabe.addCaCertificate(ergebnis.zertifikat);
        QSslConfiguration::setDefaultConfiguration(vorgabe);
        return ergebnis;
    }();
    return z;
}

// A small HTTPS server on the loopback: answers each path with a status and a body, and records queries.
class Server : public QObject {
public:
    struct Antwort {
        int status = 200;
        QByteArray inhalt;
        // Sends half the body and then holds the connection open: a download that is still running.
        bool halb = false;
        // Streams `inhalt` and then filler up to this many bytes as the client takes them (-1: without
        // end, no length announced); bounded by `streamGrenze` whatever the client does.
        qint64 strom = 0;
    };
    static constexpr qint64 streamGrenze = qint64(300) << 20;
    Server() {
        QSslConfiguration konfiguration = QSslConfiguration::defaultConfiguration();
        konfiguration.setLocalCertificate(zertifikat().zertifikat);
        konfiguration.setPrivateKey(zertifikat().schluessel);
        konfiguration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(konfiguration);
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QPointer<QTcpSocket> zeiger(s);
                connect(s, &QTcpSocket::readyRead, this, [this, zeiger] {
                    if (zeiger)
                        antworte(zeiger);
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                if (s->bytesAvailable() > 0)
                    antworte(s);
            }
        });
    }
    QUrl url(const QString& pfad) const {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(pfad));
    }
    QHash<QString, Antwort> antworten;
    QList<QUrl> anfragen;
    // Bytes of streamed bodies handed to the connections.
    qint64 gestroemt = 0;
    // The connections whose body is held half-sent.
    int gehalten() const { return int(gehalten_.size()); }
    // Sends the rest of every held body and closes its connection.
    void vollende() {
        for (const auto& [s, rest] : std::as_const(gehalten_))
            if (s) {
                s->write(rest);
                s->disconnectFromHost();
            }
        gehalten_.clear();
    }

private:
    void stroeme(QTcpSocket* s, QByteArray anfang, qint64 laenge) {
        const QByteArray fuell = QByteArray(64 * 1024 - 1, ' ') + '\n';
        auto gesendet = std::make_shared<qint64>(0);
        QPointer<QTcpSocket> zeiger(s);
        const auto weiter = [this, zeiger, anfang, laenge, fuell, gesendet] {
            // Little ahead of the client: what it does not read stays unsent.
            const auto* tls = qobject_cast<QSslSocket*>(zeiger.data());
            while (zeiger && zeiger->state() == QAbstractSocket::ConnectedState &&
                   zeiger->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0) < 256 * 1024) {
                const qint64 ziel = laenge < 0 ? streamGrenze : std::min(laenge, streamGrenze);
                if (*gesendet >= ziel) {
                    zeiger->disconnectFromHost();
                    return;
                }
                QByteArray stueck = *gesendet < anfang.size() ? anfang.mid(*gesendet) : fuell;
                stueck.truncate(int(std::min<qint64>(stueck.size(), ziel - *gesendet)));
                zeiger->write(stueck);
                *gesendet += stueck.size();
                gestroemt += stueck.size();
            }
        };
        connect(s, &QTcpSocket::bytesWritten, this, weiter);
        if (auto* tls = qobject_cast<QSslSocket*>(s))
            connect(tls, &QSslSocket::encryptedBytesWritten, this, weiter);
        weiter();
    }

    void antworte(QTcpSocket* s) {
        const QByteArray kopf = s->readAll();
        const QList<QByteArray> teile = kopf.split(' ');
        if (teile.size() < 2)
            return;
        const QUrl angefragt = url(QString::fromLatin1(teile[1]));
        anfragen << angefragt;
        const Antwort a = antworten.value(angefragt.path(), Antwort{404, "fehlt"});
        if (a.strom) {
            s->write(
                "HTTP/1.1 200 X\r\n" +
                (a.strom > 0 ? "Content-Length: " + QByteArray::number(a.strom) + "\r\n" : QByteArray()) +
                "Connection: close\r\n\r\n");
            stroeme(s, a.inhalt, a.strom);
            return;
        }
        s->write("HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nContent-Length: " +
                 QByteArray::number(a.inhalt.size()) + "\r\nConnection: close\r\n\r\n" +
                 (a.halb ? a.inhalt.left(a.inhalt.size() / 2) : a.inhalt));
        if (a.halb)
            gehalten_.append({QPointer<QTcpSocket>(s), a.inhalt.mid(a.inhalt.size() / 2)});
        else
            s->disconnectFromHost();
    }
    QSslServer server_;
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> gehalten_;
};

struct Schluessel {
    QByteArray oeffentlich = QByteArray(crypto_sign_PUBLICKEYBYTES, 0);
    QByteArray geheim = QByteArray(crypto_sign_SECRETKEYBYTES, 0);
    Schluessel() {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium");
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(oeffentlich.data()),
                            reinterpret_cast<unsigned char*>(geheim.data()));
    }
    QByteArray signiere(const QByteArray& daten) const {
        QByteArray signatur(crypto_sign_BYTES, 0);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signatur.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(daten.constData()),
                             static_cast<unsigned long long>(daten.size()),
                             reinterpret_cast<const unsigned char*>(geheim.constData()));
        return signatur;
    }
};

QByteArray feed(const QString& fassung, const QUrl& url, qint64 laenge, const QByteArray& signatur) {
    return QStringLiteral(R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:zorvik="urn:ch.tarnivelle.zorvik:feed"><channel><title>Zorvik</title>
<item><title>Zorvik 0.0.9</title><zorvik:version>0.0.9</zorvik:version>
<enclosure url="%2" length="1" type="application/x-tar" zorvik:signatur="%4"/></item>
<item><title>Zorvik %1</title><zorvik:version>%1</zorvik:version>
<enclosure url="%2" length="%3" type="application/x-tar" zorvik:signatur="%4"/></item>
</channel></rss>)")
        .arg(fassung, url.toString(), QString::number(laenge), QString::fromLatin1(signatur.toBase64()))
        .toUtf8();
}

// A small app folder whose AppRun leaves a mark when it starts and whose desktop entry names `fassung`,
// packed as an update archive.
QByteArray updateArchiv(const Testordner& ordner, const QString& marke,
                        const QString& fassung = QStringLiteral("2.1"),
                        const std::function<void(const Pfad& app)>& dazu = {}) {
    const Pfad wurzel = ordner / "paket";
    ordner.schreibe("paket/Zorvik.AppDir/AppRun", ("#!/bin/sh\necho neu > '" + marke + "'\n").toUtf8());
    std::filesystem::permissions(wurzel / "Zorvik.AppDir/AppRun", std::filesystem::perms::owner_all);
    ordner.schreibe("paket/Zorvik.AppDir/ch.tarnivelle.zorvik.desktop",
                    "[Desktop Entry]\nExec=alt\nX-AppImage-Version=" + fassung.toUtf8() + "\n");
    ordner.schreibe("paket/Zorvik.AppDir/usr/lib/zorvik/daten", QByteArray(200000, 'z'));
    if (dazu)
        dazu(wurzel / "Zorvik.AppDir");
    QProcess tar;
    tar.start(QStringLiteral("tar"),
              {QStringLiteral("-cf"), QStringLiteral("-"), QStringLiteral("-C"),
               QString::fromStdString(wurzel.native()), QStringLiteral("Zorvik.AppDir")});
    tar.waitForFinished();
    return tar.readAllStandardOutput();
}

struct Welt {
    Testordner ordner;
    std::shared_ptr<Einstellungen> einstellungen =
        std::make_shared<Einstellungen>(QString::fromStdString((ordner / "einstellungen.ini").native()));
    Schluessel schluessel;
    Server server;
    QDateTime jetzt = QDateTime(QDate(2026, 12, 11), QTime(9, 5));
    QList<QPointer<QWidget>> gezeigt;
    // The text of each progress window when it appeared.
    QStringList fortschritt;
    QStringList schritte;
    Pfad app = ordner / "home/Applications/Zorvik.AppDir";

    Updates::Aufbau aufbau(QUrl feed = {}) {
        ordner.schreibe("home/Applications/Zorvik.AppDir/AppRun", "#!/bin/sh\n");
        Updates::Aufbau a;
        a.einstellungen = einstellungen;
        a.quelle.feed = feed.isEmpty() ? server.url(QStringLiteral("/feed")) : feed;
        a.quelle.schluessel = schluessel.oeffentlich;
        a.kennung = QString::fromLatin1(releaseKennung);
        a.fassung = QStringLiteral("1.0");
        a.app = app;
        a.jetzt = [this] { return jetzt; };
        a.warte = [this](int sekunden, std::function<void()> aktion) {
            schritte << QStringLiteral("warte %1").arg(sekunden);
            aktion();
        };
        a.zeige = [this](QWidget* w) {
            gezeigt << w;
            if (auto* f = qobject_cast<Updatefenster*>(w); f && f->fortschritt())
                fortschritt << f->findChild<QLabel*>(QStringLiteral("text"))->text();
        };
        a.schicht = Verschiebeschicht::standard();
        a.schicht.neustart = [this](const Pfad&, const std::optional<Pfad>&) {
            schritte << QStringLiteral("neustart");
        };
        a.schicht.beende = [this] { schritte << QStringLiteral("beende"); };
        return a;
    }
    std::optional<qint64> tag() const {
        const auto w = einstellungen->wert(QStringLiteral("letzterAppcastTag"));
        return w ? std::optional<qint64>(w->toLongLong()) : std::nullopt;
    }
};

// The feed offers 2.1 with a signed archive whose AppRun, once it starts, writes "neu" into the returned
// file.
QString bieteAn(Welt& w) {
    const QString marke = QString::fromStdString((w.ordner / "gestartet").native());
    const QByteArray archiv = updateArchiv(w.ordner, marke);
    w.server.antworten[QStringLiteral("/u.tar")] = {200, archiv};
    w.server.antworten[QStringLiteral("/feed")] = {200, feed(QStringLiteral("2.1"),
                                                             w.server.url(QStringLiteral("/u.tar")),
                                                             archiv.size(), w.schluessel.signiere(archiv))};
    return marke;
}

QString fensterText(QWidget* w) {
    return w ? w->findChild<QLabel*>(QStringLiteral("text"))->text() : QString();
}

// Presses a button of the window the updater showed last, as the user does.
void waehle(const Welt& w, Updates::Wahl wahl) {
    ASSERT_FALSE(w.gezeigt.isEmpty());
    auto* fenster = qobject_cast<Updatefenster*>(w.gezeigt.last().data());
    ASSERT_TRUE(fenster);
    emit fenster->gewaehlt(wahl);
}

constexpr qint64 tag11Dez = 20798; // 2026-12-11

// The memory this process holds now, in bytes.
qint64 rss() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& zeile : status.readAll().split('\n'))
        if (zeile.startsWith("VmRSS:"))
            return zeile.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

QString bilderOrdner() {
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/einrichtung-bilder");
    QDir().mkpath(ordner);
    return ordner;
}

// The updater's window as the user sees it, light and dark.
void fotografiere(QWidget* fenster, const QString& name) {
    ASSERT_TRUE(fenster);
    for (const bool dunkel : {false, true}) {
        setzeErscheinung(dunkel);
        auto* f = qobject_cast<Updatefenster*>(fenster);
        // The palette follows the appearance when the window is made: a copy with the same text.
        Updatefenster bild(fensterText(fenster), f && f->fortschritt() ? Updatefenster::Art::fortschritt
                                                 : f && f->angebot()   ? Updatefenster::Art::angebot
                                                                       : Updatefenster::Art::bericht);
        bild.adjustSize();
        // The text stays inside the window: wrapped, never wider than it.
        auto* text = bild.findChild<QLabel*>(QStringLiteral("text"));
        EXPECT_LE(text->geometry().right(), bild.width());
        EXPECT_LE(text->sizeHint().width(), bild.width());
        EXPECT_TRUE(bild.grab().save(
            bilderOrdner() + QStringLiteral("/%1-%2.png")
                                 .arg(name, dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell"))));
    }
    setzeErscheinung(false);
}

// An update 2.1 whose download `laden` answers, offered in the window of a check the user asked for.
void biete(Welt& w, Updates& updates, const QByteArray& archiv, Server::Antwort laden) {
    laden.inhalt = archiv;
    w.server.antworten[QStringLiteral("/u.tar")] = laden;
    w.server.antworten[QStringLiteral("/feed")] = {200, feed(QStringLiteral("2.1"),
                                                             w.server.url(QStringLiteral("/u.tar")),
                                                             archiv.size(), w.schluessel.signiere(archiv))};
    w.einstellungen->setze(QStringLiteral("updatesAutomatisch"), false);
    updates.starte();
    updates.suche();
    ASSERT_TRUE(warteBis([&] { return !w.gezeigt.isEmpty(); }));
    ASSERT_EQ(fensterText(w.gezeigt.last()), t(QStringLiteral("Zorvik %@ ist da"), {QStringLiteral("2.1")}));
}

int anfragenAn(const Server& server, const QString& pfad) {
    return int(std::count_if(server.anfragen.begin(), server.anfragen.end(),
                             [&](const QUrl& u) { return u.path() == pfad; }));
}

// What the install left beside the app folder.
std::set<std::string> nebenDerApp(const Welt& w) {
    std::set<std::string> da;
    for (const auto& e : std::filesystem::directory_iterator(w.app.parent_path()))
        da.insert(e.path().filename().native());
    return da;
}

} // namespace

TEST(Updates, AbrufParameterUndTagesgedaechtnis) {
    Welt w;
    Updates updates(w.aufbau());
    using P = QList<QPair<QString, QString>>;
    EXPECT_EQ(updates.abrufParameter(true, w.jetzt), P{});
    EXPECT_FALSE(w.tag());
    EXPECT_EQ(updates.abrufParameter(false, w.jetzt),
              (P{{QStringLiteral("luecke"), QStringLiteral("erst")},
                 {QStringLiteral("tag"), QStringLiteral("2026-12-11")}}));
    EXPECT_EQ(w.tag(), tag11Dez);
    EXPECT_EQ(updates.abrufParameter(false, w.jetzt).first().second, QStringLiteral("0"));
    EXPECT_EQ(updates.abrufParameter(false, w.jetzt.addDays(3)),
              (P{{QStringLiteral("luecke"), QStringLiteral("3")},
                 {QStringLiteral("tag"), QStringLiteral("2026-12-14")}}));
    // A clock set back never moves the stored day back.
    EXPECT_EQ(updates.abrufParameter(false, w.jetzt.addDays(1)),
              (P{{QStringLiteral("luecke"), QStringLiteral("0")},
                 {QStringLiteral("tag"), QStringLiteral("2026-12-14")}}));
    EXPECT_EQ(w.tag(), tag11Dez + 3);
    // Something that is not a number counts as absent.
    w.einstellungen->setze(QStringLiteral("letzterAppcastTag"), QStringLiteral("gestern"));
    EXPECT_EQ(updates.abrufParameter(false, w.jetzt).first().second, QStringLiteral("erst"));
}

TEST(Updates, TagZurueckNurWennDieAnfrageNieAnkam) {
    struct Fall {
        const char* name;
        bool vorher;
        bool abgewiesen; // nothing listens on the port
        int status;
        std::optional<qint64> danach;
    };
    for (const Fall& f :
         {Fall{"abgewiesen, erstes Mal", false, true, 200, std::nullopt},
          Fall{"abgewiesen", true, true, 200, tag11Dez - 2}, Fall{"Serverfehler", true, false, 500, tag11Dez},
          Fall{"geladen", true, false, 200, tag11Dez}}) {
        SCOPED_TRACE(f.name);
        Welt w;
        QUrl feed = w.server.url(QStringLiteral("/feed"));
        if (f.abgewiesen) {
            QTcpServer frei;
            frei.listen(QHostAddress::LocalHost, 0);
            feed.setPort(frei.serverPort());
        }
        w.server.antworten[QStringLiteral("/feed")] = {f.status,
                                                       feed.isEmpty() ? QByteArray() : QByteArray("<rss/>")};
        if (f.vorher)
            w.einstellungen->setze(QStringLiteral("letzterAppcastTag"), tag11Dez - 2);
        // Automatic checks off: the only request is the one the user asks for.
        w.einstellungen->setze(QStringLiteral("updatesAutomatisch"), false);
        Updates updates(w.aufbau(feed));
        updates.starte();
        EXPECT_TRUE(w.schritte.isEmpty());
        updates.suche();
        ASSERT_TRUE(warteBis([&] { return !w.gezeigt.isEmpty(); }));
        EXPECT_EQ(w.tag(), f.danach);
        EXPECT_TRUE(updates.zuletztGesucht());
        if (!f.abgewiesen) {
            ASSERT_FALSE(w.server.anfragen.isEmpty());
            const QUrlQuery abfrage(w.server.anfragen.last());
            EXPECT_EQ(abfrage.queryItemValue(QStringLiteral("luecke")), QStringLiteral("2"));
            EXPECT_EQ(abfrage.queryItemValue(QStringLiteral("tag")), QStringLiteral("2026-12-11"));
        }
    }
}

TEST(Updates, NurSigniertVollstaendigUndRichtigeFassungWirdInstalliert) {
    const auto eigene = [](const Welt& w, const QByteArray& d) { return w.schluessel.signiere(d); };
    const QString abgelehnt = t(QStringLiteral("Update abgelehnt: Die Signatur stimmt nicht"));
    struct Fall {
        const char* name;
        std::function<QByteArray(const Welt&, const QByteArray&)> signatur;
        qint64 laengeDazu;
        QString fassungImArchiv;
        // None: installed.
        std::optional<QString> fehler;
    };
    for (const Fall& f :
         {Fall{"fremder Schlüssel", [](const Welt&, const QByteArray&) { return Schluessel().signiere("x"); },
               0, QStringLiteral("2.1"), abgelehnt},
          Fall{"kürzer als angekündigt", eigene, 1, QStringLiteral("2.1"), abgelehnt},
          // The download stops at the announced length: more is never written or read.
          Fall{"länger als angekündigt", eigene, -1000, QStringLiteral("2.1"),
               t(QStringLiteral("Update abgelehnt: %@"),
                 {t(QStringLiteral("Der Download ist grösser als angekündigt"))})},
          // A genuine older build offered under a higher number.
          Fall{"ältere Fassung als 2.1 angeboten", eigene, 0, QStringLiteral("0.1.0"),
               t(QStringLiteral("Update abgelehnt: %@"),
                 {t(QStringLiteral("Das Archiv enthält Zorvik %@, angeboten war %@"),
                    {QStringLiteral("0.1.0"), QStringLiteral("2.1")})})},
          Fall{"Archiv ohne Fassung", eigene, 0, QString(),
               t(QStringLiteral("Update abgelehnt: %@"),
                 {t(QStringLiteral("Das Archiv nennt keine Version"))})},
          Fall{"gut", eigene, 0, QStringLiteral("2.1"), std::nullopt}}) {
        SCOPED_TRACE(f.name);
        Welt w;
        const QString marke = QString::fromStdString((w.ordner / "gestartet").native());
        const QByteArray archiv = updateArchiv(w.ordner, marke, f.fassungImArchiv);
        w.server.antworten[QStringLiteral("/Zorvik-2.1.tar")] = {200, archiv};
        w.server.antworten[QStringLiteral("/feed")] = {
            200, feed(QStringLiteral("2.1"), w.server.url(QStringLiteral("/Zorvik-2.1.tar")),
                      archiv.size() + f.laengeDazu, f.signatur(w, archiv))};
        Updates updates(w.aufbau());
        updates.starte();
        ASSERT_TRUE(warteBis([&] { return updates.bereit().has_value(); }));
        // The scheduled check 10 s after the start announces quietly: no window, only the panel's row.
        EXPECT_TRUE(w.gezeigt.isEmpty());
        EXPECT_EQ(updates.gefunden(), QStringLiteral("2.1"));
        EXPECT_EQ(w.schritte.first(), QStringLiteral("warte 10"));

        updates.suche(); // "Installieren …" in the row
        EXPECT_FALSE(updates.bereit());
        ASSERT_TRUE(warteBis([&] { return !w.gezeigt.isEmpty(); }));
        EXPECT_EQ(fensterText(w.gezeigt.last()),
                  t(QStringLiteral("Zorvik %@ ist da"), {QStringLiteral("2.1")}));
        std::optional<std::optional<QString>> ergebnis;
        QObject::connect(&updates, &Updates::installiert,
                         [&](const std::optional<QString>& e) { ergebnis = e; });
        waehle(w, Updates::Wahl::installieren);
        ASSERT_TRUE(warteBis([&] { return ergebnis.has_value(); }, 30000));
        // The download shows its progress in the update window.
        ASSERT_FALSE(w.fortschritt.isEmpty());
        EXPECT_EQ(w.fortschritt.first(),
                  t(QStringLiteral("Zorvik %@ wird geladen … %@ %"), {QStringLiteral("2.1"), QStringLiteral("0")}));
        const QByteArray appRun = liesDatei(w.app / "AppRun");
        EXPECT_EQ(*ergebnis, f.fehler);
        if (!f.fehler) {
            EXPECT_NE(appRun.indexOf("echo neu"), -1);
            EXPECT_EQ(w.schritte.mid(w.schritte.size() - 2),
                      (QStringList{QStringLiteral("neustart"), QStringLiteral("beende")}));
            EXPECT_TRUE(std::filesystem::exists(w.ordner /
                                                "home/.local/share/Trash/files/Zorvik Ersatz.AppDir/AppRun"));
            EXPECT_NE(liesDatei(w.app / "ch.tarnivelle.zorvik.desktop")
                          .indexOf(Autostart::execWert(w.app / "AppRun").toUtf8()),
                      -1);
        } else {
            QCoreApplication::processEvents();
            EXPECT_EQ(fensterText(w.gezeigt.last()), **ergebnis);
            EXPECT_EQ(appRun, QByteArray("#!/bin/sh\n"));
            EXPECT_FALSE(w.schritte.contains(QStringLiteral("neustart")));
        }
        // Nothing of the download is left beside the app.
        for (const auto& e : std::filesystem::directory_iterator(w.app.parent_path()))
            EXPECT_EQ(e.path().filename(), "Zorvik.AppDir");
    }
}

// The start's clean-up of earlier installs' work folders comes late, as on a busy machine or behind a slow
// disk (the installer's thread is still busy when the app starts) and the user chooses "Installieren" before
// it ran: the download's own work folder is never taken for a leftover, and the install ends with the new
// app, not with a disk error that never happened.
TEST(Updates, SpaetesAufraeumenNimmtDemDownloadNichtsWeg) {
    // Holds the installer's thread until opened; opened at the latest when the test ends, so that a failed
    // check leaves no thread of the installer waiting.
    struct Tor {
        std::mutex sperre;
        std::condition_variable offen;
        bool auf = false;
        void oeffne() {
            {
                std::lock_guard lock(sperre);
                auf = true;
            }
            offen.notify_all();
        }
    };
    auto tor = std::make_shared<Tor>();
    const std::unique_ptr<Tor, void (*)(Tor*)> zuletztAuf(tor.get(), [](Tor* t) { t->oeffne(); });
    Verschieben::einsetzer().start([tor] {
        std::unique_lock lock(tor->sperre);
        tor->offen.wait(lock, [&] { return tor->auf; });
    });

    Welt w;
    bieteAn(w);
    w.einstellungen->setze(QStringLiteral("updatesAutomatisch"), false);
    Updates updates(w.aufbau());
    updates.starte();
    updates.suche();
    ASSERT_TRUE(warteBis([&] { return !w.gezeigt.isEmpty(); }));
    std::optional<std::optional<QString>> ergebnis;
    QObject::connect(&updates, &Updates::installiert, [&](const std::optional<QString>& e) { ergebnis = e; });
    waehle(w, Updates::Wahl::installieren);
    ASSERT_TRUE(updates.installiertGerade());
    tor->oeffne();
    ASSERT_TRUE(warteBis([&] { return ergebnis.has_value(); }, 30000));
    EXPECT_EQ(*ergebnis, std::nullopt) << ergebnis->value_or(QString()).toStdString();
    EXPECT_NE(liesDatei(w.app / "AppRun").indexOf("echo neu"), -1);
    EXPECT_TRUE(warteBis([&] { return nebenDerApp(w) == std::set<std::string>{"Zorvik.AppDir"}; }));
}

// Only HTTPS: a plain-HTTP feed is never asked, a download offered over plain HTTP is never offered.
TEST(Updates, NurUeberHttps) {
    EXPECT_FALSE(sichereAdresse(QUrl(QStringLiteral("http://example.org/feed"))));
    EXPECT_FALSE(sichereAdresse(QUrl(QStringLiteral("https:///feed"))));
    EXPECT_TRUE(sichereAdresse(QUrl(QStringLiteral("https://example.org/feed"))));

    Welt w;
    auto aufbau = w.aufbau(QUrl(QStringLiteral("http://127.0.0.1:9/feed")));
    EXPECT_FALSE(aufbau.quelle.gueltig());
    Updates ohne(aufbau);
    ohne.starte();
    EXPECT_FALSE(ohne.laeuft());
    EXPECT_FALSE(ohne.kannSuchen());

    const QByteArray archiv = updateArchiv(w.ordner, QStringLiteral("/dev/null"));
    QUrl einfach = w.server.url(QStringLiteral("/u.tar"));
    einfach.setScheme(QStringLiteral("http"));
    w.server.antworten[QStringLiteral("/feed")] = {
        200, feed(QStringLiteral("2.1"), einfach, archiv.size(), w.schluessel.signiere(archiv))};
    w.einstellungen->setze(QStringLiteral("updatesAutomatisch"), false);
    Updates updates(w.aufbau());
    updates.starte();
    updates.suche();
    ASSERT_TRUE(warteBis([&] { return !w.gezeigt.isEmpty(); }));
    // Offered, but only over plain HTTP: the user learns that it cannot be loaded safely, not that none
    // exists, and nothing offers to install it.
    EXPECT_EQ(
        fensterText(w.gezeigt.last()),
        t(QStringLiteral("Zorvik %@ lässt sich nicht sicher laden: Der Download kommt nicht über HTTPS."),
          {QStringLiteral("2.1")}));
    EXPECT_FALSE(qobject_cast<Updatefenster*>(w.gezeigt.last().data())->angebot());
    EXPECT_FALSE(updates.gefunden());
    fotografiere(w.gezeigt.last(), QStringLiteral("update-unsicher"));
}

// The settings row swaps its button when an update is found; further answers must find the new one.
TEST(Updates, EinstellungszeileUebersteht) {
    Welt w;
    const QByteArray archiv = updateArchiv(w.ordner, QStringLiteral("/dev/null"));
    w.server.antworten[QStringLiteral("/feed")] = {200, feed(QStringLiteral("2.1"),
                                                             w.server.url(QStringLiteral("/u.tar")),
                                                             archiv.size(), w.schluessel.signiere(archiv))};
    w.einstellungen->setze(QStringLiteral("updatesAutomatisch"), false);
    Updates updates(w.aufbau());
    updates.starte();
    std::unique_ptr<QWidget> gruppe(updatesGruppe(updates, QStringLiteral("1.0")));
    const auto knopf = [&]() -> Kartenknopf* {
        Kartenknopf* gefunden = nullptr;
        for (Kartenknopf* k : gruppe->findChildren<Kartenknopf*>())
            if (!k->isHidden()) {
                EXPECT_FALSE(gefunden) << "two buttons in the row";
                gefunden = k;
            }
        return gefunden;
    };
    ASSERT_TRUE(knopf());
    EXPECT_EQ(knopf()->accessibleName(), t(QStringLiteral("Nach Updates suchen")));
    for (int antwort = 1; antwort <= 3; ++antwort) {
        SCOPED_TRACE(antwort);
        knopf()->click();
        ASSERT_TRUE(warteBis([&] { return w.gezeigt.size() == antwort; }));
        // The replaced button is gone before the next answer arrives.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(knopf());
        EXPECT_EQ(knopf()->accessibleName(), t(QStringLiteral("Installieren …")));
        EXPECT_TRUE(knopf()->haupt());
        const auto* zeile = gruppe->findChild<EinstellungsZeile*>();
        ASSERT_TRUE(zeile);
        EXPECT_EQ(zeile->unterzeile()->text(), t(QStringLiteral("%@ ist bereit"), {QStringLiteral("2.1")}));
    }
}

// A build that cannot update shows only its status: no button, no switch that would do nothing.
TEST(Updates, OhneUpdatesNurDieStatuszeile) {
    Welt w;
    struct Fall {
        const char* name;
        std::function<void(Updates::Aufbau&)> aendere;
    };
    for (const Fall& f : {Fall{"ohne Feed", [](Updates::Aufbau& a) { a.quelle = Updatequelle{}; }},
                          Fall{"nicht aus einem App-Ordner", [](Updates::Aufbau& a) { a.app.reset(); }},
                          Fall{"Entwicklungsbau", [](Updates::Aufbau& a) {
                                   a.kennung = QStringLiteral("ch.tarnivelle.zorvik.entwicklung");
                               }}}) {
        SCOPED_TRACE(f.name);
        auto aufbau = w.aufbau();
        f.aendere(aufbau);
        Updates updates(aufbau);
        updates.starte();
        std::unique_ptr<QWidget> gruppe(updatesGruppe(updates, QStringLiteral("1.0")));
        EXPECT_TRUE(gruppe->findChildren<QAbstractButton*>().isEmpty());
        const auto zeilen = gruppe->findChildren<EinstellungsZeile*>();
        ASSERT_EQ(zeilen.size(), 1);
        EXPECT_EQ(zeilen.first()->unterzeile()->text(), t(QStringLiteral("Diese Ausgabe sucht nicht nach Updates")));
    }
}

// An install ended at any moment (power cut, kill) leaves an app that starts, the old one or the new one,
// and the next start clears what it left.
TEST(Updates, AbbruchInJederPhaseLaesstEineLauffaehigeApp) {
    struct Fall {
        const char* phase;
        const char* startet;
    };
    for (const Fall& f : {Fall{"laden", "alt"}, Fall{"tauschen", "alt"}, Fall{"nachTausch", "neu"}}) {
        SCOPED_TRACE(f.phase);
        Welt w;
        const QString marke = QString::fromStdString((w.ordner / "gestartet").native());
        const QByteArray archiv = updateArchiv(w.ordner, marke);
        w.server.antworten[QStringLiteral("/u.tar")] = {200, archiv, QByteArray(f.phase) == "laden"};
        w.server.antworten[QStringLiteral("/feed")] = {
            200, feed(QStringLiteral("2.1"), w.server.url(QStringLiteral("/u.tar")), archiv.size(),
                      w.schluessel.signiere(archiv))};
        auto aufbau = w.aufbau();
        w.ordner.schreibe("home/Applications/Zorvik.AppDir/AppRun", ("#!/bin/sh\necho alt > '" + marke + "'\n").toUtf8());
        const Pfad ca = w.ordner.schreibe("ca.pem", zertifikat().zertifikat.toPem());
        QProcess lauf;
        auto umgebung = QProcessEnvironment::systemEnvironment();
        umgebung.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        lauf.setProcessEnvironment(umgebung);
        lauf.start(QString::fromStdString(testprogramm("app_update").native()),
                   {aufbau.quelle.feed.toString(), QString::fromLatin1(w.schluessel.oeffentlich.toBase64()),
                    QString::fromStdString(w.app.native()), QStringLiteral("1.0"),
                    QString::fromStdString(ca.native()),
                    QString::fromStdString((w.ordner / "kind.ini").native()), QString::fromLatin1(f.phase)});
        ASSERT_TRUE(lauf.waitForStarted());
        if (QByteArray(f.phase) == "laden") {
            // Part of the download is on the disk: the power goes now.
            const auto geladen = [&] {
                for (const auto& e : std::filesystem::directory_iterator(w.app.parent_path())) {
                    std::error_code fehler;
                    if (e.path().filename().native().rfind(".zorvik-update-", 0) == 0 &&
                        std::filesystem::file_size(e.path() / "update.tar", fehler) > 0 && !fehler)
                        return true;
                }
                return false;
            };
            ASSERT_TRUE(warteBis(geladen, 30000)) << lauf.readAllStandardError().toStdString();
            lauf.kill();
        }
        ASSERT_TRUE(warteBis([&] { return lauf.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(lauf.exitStatus(), QProcess::CrashExit) << lauf.readAllStandardError().toStdString();

        // The app folder starts: the old app before the swap, the new one after it.
        std::filesystem::remove(marke.toStdString());
        QProcess start;
        start.start(QStringLiteral("/bin/sh"), {QString::fromStdString((w.app / "AppRun").native())});
        ASSERT_TRUE(start.waitForFinished(10000));
        EXPECT_EQ(liesDatei(Pfad(marke.toStdString())).trimmed(), QByteArray(f.startet));

        // The next start clears the work folder, and the other app left under the swap name goes to the
        // Trash: only the app that starts is left.
        Updates naechster(w.aufbau());
        naechster.starte();
        naechster.aufraeumen().waitForFinished();
        std::set<std::string> da;
        for (const auto& e : std::filesystem::directory_iterator(w.app.parent_path()))
            da.insert(e.path().filename().native());
        EXPECT_EQ(da, std::set<std::string>{"Zorvik.AppDir"});
    }
}

// What an install cut short left beside the app goes at the next start, its entries name the app again,
// and the Trash keeps no info file of ours that names nothing; nothing else is touched.
TEST(Updates, ResteEinesAbgebrochenenUpdatesGehenBeimStart) {
    Welt w;
    auto aufbau = w.aufbau();
    w.ordner.schreibe("home/Applications/.zorvik-update-Ab12Cd/update.tar", "halb");
    w.ordner.schreibe("home/Applications/.zorvik-update-Ef34Gh/Zorvik.AppDir/AppRun", "#!/bin/sh\n");
    w.ordner.schreibe("home/Applications/.zorvik-andere/behalten", "x");
    w.ordner.schreibe("home/Applications/Anderes.AppDir/AppRun", "#!/bin/sh\n");
    w.ordner.schreibe("home/Applications/Zorvik Ersatz.AppDir/AppRun", "#!/bin/sh\necho ersatz\n");
    // A kill after the swap, before the entries were rewritten: they still name the old place.
    const Pfad alt = w.ordner / "home/Downloads/Zorvik.AppDir/AppRun";
    w.ordner.schreibe("home/Applications/Zorvik.AppDir/ch.tarnivelle.zorvik.desktop",
                      "[Desktop Entry]\nExec=" + Autostart::execWert(alt).toUtf8() +
                          " %U\nX-AppImage-Version=1.0\n");
    w.ordner.schreibe("home/Applications/Zorvik.AppDir/ch.tarnivelle.zorvik.service",
                      "[D-BUS Service]\nName=ch.tarnivelle.zorvik\nExec=" + Autostart::befehl(alt).toUtf8() +
                          "\n");
    Anmeldung(Anmeldedienst::system(Autostart::datei(), alt)).setze(true);
    // A kill just before the move to the Trash: the info file names nothing. Another program's stays.
    w.ordner.schreibe("home/.local/share/Trash/info/Zorvik.AppDir.trashinfo", "[Trash Info]\nPath=/x\n");
    w.ordner.schreibe("home/.local/share/Trash/info/Zorvik Ersatz.2.AppDir.trashinfo",
                      "[Trash Info]\nPath=/x\n");
    w.ordner.schreibe("home/.local/share/Trash/info/Urlaub.jpg.trashinfo", "[Trash Info]\nPath=/y\n");
    Updates updates(aufbau);
    updates.starte();
    updates.aufraeumen().waitForFinished();
    const QByteArray neu = Autostart::execWert(w.app / "AppRun").toUtf8();
    EXPECT_NE(liesDatei(w.app / "ch.tarnivelle.zorvik.desktop").indexOf("Exec=" + neu + " %U\n"), -1);
    EXPECT_NE(liesDatei(w.app / "ch.tarnivelle.zorvik.service")
                  .indexOf("Exec=" + Autostart::befehl(w.app / "AppRun").toUtf8()),
              -1);
    EXPECT_NE(liesDatei(Autostart::datei()).indexOf("Exec=" + neu + "\n"), -1);
    std::set<std::string> infos;
    for (const auto& e : std::filesystem::directory_iterator(w.ordner / "home/.local/share/Trash/info"))
        infos.insert(e.path().filename().native());
    EXPECT_EQ(infos, (std::set<std::string>{"Urlaub.jpg.trashinfo", "Zorvik Ersatz.AppDir.trashinfo"}));
    std::set<std::string> da;
    for (const auto& e : std::filesystem::directory_iterator(w.app.parent_path()))
        da.insert(e.path().filename().native());
    EXPECT_EQ(da, (std::set<std::string>{".zorvik-andere", "Anderes.AppDir", "Zorvik.AppDir"}));
    // The app under the swap name is in the Trash, not gone.
    EXPECT_EQ(liesDatei(w.ordner / "home/.local/share/Trash/files/Zorvik Ersatz.AppDir/AppRun"),
              QByteArray("#!/bin/sh\necho ersatz\n"));
}

TEST(Updates, EchterNeustartNachDerInstallation) {
    Welt w;
    const QString marke = bieteAn(w);
    auto aufbau = w.aufbau();
    QProcess laeuft;
    laeuft.start(QString::fromStdString(testprogramm("schlafe").native()), {QStringLiteral("600")});
    ASSERT_TRUE(laeuft.waitForStarted());
    aufbau.schicht.neustart = [&](const Pfad& app, const std::optional<Pfad>& l) {
        Verschieben::neustart(app, l, laeuft.processId());
    };
    Updates updates(std::move(aufbau));
    updates.starte();
    updates.suche();
    ASSERT_TRUE(warteBis([&] { return !w.gezeigt.isEmpty(); }));
    bool fertig = false;
    QObject::connect(&updates, &Updates::installiert, [&](const std::optional<QString>& e) {
        EXPECT_EQ(e, std::nullopt);
        fertig = true;
    });
    waehle(w, Updates::Wahl::installieren);
    ASSERT_TRUE(warteBis([&] { return fertig; }, 30000));
    // Once the relaunch has looked at the old process and gone to sleep, the new app would have started.
    ASSERT_TRUE(warteBis(
        [&] { return neustartWartetAuf(laeuft.processId()) || std::filesystem::exists(marke.toStdString()); },
        30000));
    EXPECT_FALSE(std::filesystem::exists(marke.toStdString())) << "started before the old process ended";
    laeuft.kill();
    laeuft.waitForFinished();
    EXPECT_TRUE(warteBis([&] { return std::filesystem::exists(marke.toStdString()); }, 20000));
}

TEST(Updates, EntwicklungsbauUndOhneFeedBleibtStill) {
    Welt w;
    auto aufbau = w.aufbau();
    aufbau.kennung = QStringLiteral("ch.tarnivelle.zorvik.entwicklung");
    Updates updates(aufbau);
    updates.starte();
    updates.suche();
    QCoreApplication::processEvents();
    EXPECT_FALSE(updates.laeuft());
    EXPECT_TRUE(updates.automatisch());
    EXPECT_FALSE(updates.zuletztGesucht());
    EXPECT_TRUE(w.server.anfragen.isEmpty());

    auto ohneFeed = w.aufbau();
    ohneFeed.quelle = Updatequelle{};
    Updates aus(ohneFeed);
    aus.starte();
    EXPECT_FALSE(aus.laeuft());
    EXPECT_EQ(aus.statuszeile().ende, t(QStringLiteral("Diese Ausgabe sucht nicht nach Updates")));
}

TEST(Updates, Statuszeile) {
    const QDateTime jetzt(QDate(2026, 12, 11), QTime(14, 0));
    struct Fall {
        const char* sprache;
        std::optional<QDateTime> zuletzt;
        std::optional<QString> gefunden;
        QString ende;
        bool bereit;
    };
    const QDateTime heute0905(QDate(2026, 12, 11), QTime(9, 5));
    for (const Fall& f :
         {Fall{"de", std::nullopt, std::nullopt, QStringLiteral("noch nicht gesucht"), false},
          Fall{"en", std::nullopt, std::nullopt, QStringLiteral("not checked yet"), false},
          Fall{"de", heute0905, std::nullopt, QStringLiteral("zuletzt gesucht heute 09:05"), false},
          Fall{"de", heute0905.addDays(-2), std::nullopt, QStringLiteral("zuletzt gesucht 09.12.2026 09:05"),
               false},
          Fall{"de", heute0905, QStringLiteral("2.1"), QStringLiteral("2.1 ist bereit"), true}}) {
        SCOPED_TRACE(f.ende.toStdString());
        Sprache::Vorgabe vorgabe(QString::fromLatin1(f.sprache));
        const auto zeile = Updates::unterzeile(f.zuletzt, f.gefunden, jetzt);
        EXPECT_EQ(zeile.ende, f.ende);
        EXPECT_EQ(zeile.bereit, f.bereit);
    }
}

TEST(Updates, WahlUndZeile) {
    Welt w;
    Updates updates(w.aufbau());
    updates.melde(QStringLiteral("2.1"), false);
    EXPECT_EQ(updates.bereit(), QStringLiteral("2.1"));
    updates.spaeter();
    EXPECT_FALSE(updates.bereit());
    updates.gewaehlt(Updates::Wahl::spaeter, QStringLiteral("2.1"));
    EXPECT_EQ(updates.bereit(), QStringLiteral("2.1"));
    updates.gewaehlt(Updates::Wahl::ueberspringen, QStringLiteral("2.1"));
    EXPECT_FALSE(updates.bereit());
    EXPECT_FALSE(updates.gefunden());
    // The framework shows it itself: found, but no row.
    updates.melde(QStringLiteral("2.2"), true);
    EXPECT_EQ(updates.gefunden(), QStringLiteral("2.2"));
    EXPECT_FALSE(updates.bereit());
}

TEST(Updates, FensterUndZeileAlsBild) {
    Welt w;
    Updates updates(w.aufbau());
    const QString ordnerBilder =
        QCoreApplication::applicationDirPath() + QStringLiteral("/einrichtung-bilder");
    QDir().mkpath(ordnerBilder);
    for (const bool dunkel : {false, true}) {
        setzeErscheinung(dunkel);
        const QString art = dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell");
        Updatefenster angebot(t(QStringLiteral("Zorvik %@ ist da"), {QStringLiteral("2.1")}), true);
        angebot.adjustSize();
        EXPECT_TRUE(angebot.grab().save(ordnerBilder + QStringLiteral("/update-angebot-%1.png").arg(art)));
        Updatefenster aktuell(t(QStringLiteral("Zorvik ist aktuell.")), false);
        aktuell.adjustSize();
        EXPECT_TRUE(aktuell.grab().save(ordnerBilder + QStringLiteral("/update-aktuell-%1.png").arg(art)));
        Updatefenster laden(
            t(QStringLiteral("Zorvik %@ wird geladen … %@ %"), {QStringLiteral("2.1"), QStringLiteral("42")}),
            Updatefenster::Art::fortschritt);
        laden.adjustSize();
        // The download can be cancelled, the install after it cannot.
        ASSERT_EQ(laden.findChildren<QAbstractButton*>().size(), 1);
        EXPECT_EQ(laden.findChildren<QAbstractButton*>().front()->accessibleName(),
                  t(QStringLiteral("Abbrechen")));
        EXPECT_TRUE(laden.grab().save(ordnerBilder + QStringLiteral("/update-laden-%1.png").arg(art)));
        Updatefenster abgelehnt(t(QStringLiteral("Update abgelehnt: %@"),
                                  {t(QStringLiteral("Das Archiv enthält Zorvik %@, angeboten war %@"),
                                     {QStringLiteral("0.1.0"), QStringLiteral("2.1")})}),
                                false);
        abgelehnt.adjustSize();
        EXPECT_TRUE(
            abgelehnt.grab().save(ordnerBilder + QStringLiteral("/update-abgelehnt-%1.png").arg(art)));
        Updatezeile zeile(updates, QStringLiteral("2.1"));
        zeile.resize(336, zeile.sizeHint().height());
        const QImage bild = zeile.grab().toImage();
        EXPECT_TRUE(bild.save(ordnerBilder + QStringLiteral("/updatezeile-%1.png").arg(art)));
        EXPECT_EQ(bild.pixelColor(bild.width() / 2, 2).rgb(),
                  Farbe::steuerung.farbe(Darstellung::instanz().erscheinung()).rgb());
    }
    setzeErscheinung(false);
}

// Quit while an install, a PDF merge and the watcher's file checks are in flight: the application waits
// for each before the objects they use and report to go, and nothing reaches it once its event loop ended.
TEST(Updates, BeendenWartetAufEinbauPdfUndOrdnerwaechter) {
    Welt w;
    const QString marke = bieteAn(w);
    auto aufbau = w.aufbau();
    const Pfad ca = w.ordner.schreibe("ca.pem", zertifikat().zertifikat.toPem());
    // Enough files that their checks cannot all be over when the application quits.
    for (int i = 0; i < 2000; ++i)
        w.ordner.schreibe("beobachtet/Bild " + std::to_string(i) + ".png", "png");
    std::filesystem::create_directories(w.ordner / "schreibtisch");
    const Pfad a = w.ordner.schreibe("pdf/a.pdf", baueMinimalPDF({}));
    const Pfad b = w.ordner.schreibe("pdf/b.pdf", baueMinimalPDF({}));
    const Pfad ergebnis = w.ordner / "ergebnis.txt";

    QProcess lauf;
    auto umgebung = QProcessEnvironment::systemEnvironment();
    umgebung.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    lauf.setProcessEnvironment(umgebung);
    const auto text = [](const Pfad& p) { return QString::fromStdString(p.native()); };
    lauf.start(QString::fromStdString(testprogramm("app_ende_im_flug").native()),
               {aufbau.quelle.feed.toString(), QString::fromLatin1(w.schluessel.oeffentlich.toBase64()),
                text(w.app), QStringLiteral("1.0"), text(ca), text(w.ordner / "kind.ini"),
                text(w.ordner / "beobachtet"), text(w.ordner / "schreibtisch"), text(ergebnis), text(a),
                text(b)});
    ASSERT_TRUE(lauf.waitForStarted());
    ASSERT_TRUE(warteBis([&] { return lauf.state() == QProcess::NotRunning; }, 120000));
    const QByteArray fehler = lauf.readAllStandardError();
    EXPECT_EQ(lauf.exitStatus(), QProcess::NormalExit) << fehler.toStdString();
    EXPECT_EQ(lauf.exitCode(), 0) << fehler.toStdString();
    EXPECT_FALSE(fehler.contains("Sanitizer")) << fehler.toStdString();
    // Both held-up pieces read what the application owns after it began to quit, and nothing was delivered
    // after its event loop.
    QStringList zeilen = QString::fromUtf8(liesDatei(ergebnis)).split(u'\n', Qt::SkipEmptyParts);
    zeilen.sort();
    EXPECT_EQ(zeilen, (QStringList{QStringLiteral("pdf: gehoert der Anwendung"),
                                   QStringLiteral("update: gehoert der Anwendung")}));
    // The install that was under way when the user quit finished: the new app is in place.
    QProcess start;
    start.start(QStringLiteral("/bin/sh"), {text(w.app / "AppRun")});
    ASSERT_TRUE(start.waitForFinished(10000));
    EXPECT_EQ(liesDatei(Pfad(marke.toStdString())).trimmed(), QByteArray("neu"));
}

// A feed that never ends and one of 100 MB: the check stops at the limit, the scheduled one with nothing on
// screen, the one the user asked for with our own words; the memory stays bounded and the next check works.
TEST(Updates, UebergrosserFeedWirdAbgebrochen) {
    struct Fall {
        const char* name;
        qint64 strom;
    };
    for (const Fall& f : {Fall{"ohne Ende", -1}, Fall{"100 MB", qint64(100) << 20}}) {
        SCOPED_TRACE(f.name);
        Welt w;
        w.server.antworten[QStringLiteral("/feed")] = {
            200, "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Zorvik</title>\n<!--", false,
            f.strom};
        const qint64 vorher = rss();
        qint64 hoechst = vorher;
        const auto misst = [&](const std::function<bool()>& bedingung) {
            return [&, bedingung] {
                hoechst = std::max(hoechst, rss());
                return bedingung();
            };
        };
        Updates updates(w.aufbau());
        // The scheduled check runs at once here.
        updates.starte();
        ASSERT_TRUE(warteBis(misst([&] { return updates.zuletztGesucht().has_value(); }), 60000));
        EXPECT_TRUE(w.gezeigt.isEmpty());
        updates.suche();
        ASSERT_TRUE(warteBis(misst([&] { return !w.gezeigt.isEmpty(); }), 60000));
        EXPECT_EQ(fensterText(w.gezeigt.last()), t(QStringLiteral("Suche nach Updates gescheitert: %@"),
                                                   {t(QStringLiteral("Der Update-Feed ist zu gross"))}));
        // Two checks took a little each, then stopped reading.
        EXPECT_LT(w.server.gestroemt, qint64(64) << 20);
        // AddressSanitizer keeps freed blocks in its quarantine (256 MB) before reusing them, so there the
        // chunks this process's test server sent count as well until that fills.
        EXPECT_LT(hoechst - vorher, qint64(unterSanitizern ? 64 + 256 : 64) << 20);
        if (f.strom < 0)
            fotografiere(w.gezeigt.last(), QStringLiteral("update-feed-zu-gross"));

        // Still usable: a sound feed is read.
        w.server.antworten[QStringLiteral("/feed")] = {200, feed(QStringLiteral("2.1"),
                                                                 w.server.url(QStringLiteral("/u.tar")), 10,
                                                                 w.schluessel.signiere("x"))};
        updates.suche();
        EXPECT_TRUE(warteBis([&] {
            return fensterText(w.gezeigt.last()) ==
                   t(QStringLiteral("Zorvik %@ ist da"), {QStringLiteral("2.1")});
        }));
    }
}

// "Installieren …" once more during an install, in the offer and in the panel's row: one download, one
// install, one relaunch.
// The user asks again while the first check's offer is being installed: the second answer arrives during
// the download and leaves its window in place; the install goes on to its end.
TEST(Updates, ZweiteSucheLaesstDasDownloadfensterStehen) {
    Welt w;
    Updates updates(w.aufbau());
    const QByteArray archiv =
        updateArchiv(w.ordner, QString::fromStdString((w.ordner / "gestartet").native()));
    biete(w, updates, archiv, {200, {}, true});
    QPointer<Updatefenster> angebot = qobject_cast<Updatefenster*>(w.gezeigt.last().data());
    int antworten = 0;
    QObject::connect(&updates, &Updates::zuletztGesuchtGeaendert, [&] { ++antworten; });
    std::vector<std::optional<QString>> ergebnisse;
    QObject::connect(&updates, &Updates::installiert,
                     [&](const std::optional<QString>& e) { ergebnisse.push_back(e); });
    updates.suche();
    const qsizetype vorher = w.gezeigt.size();
    emit angebot->gewaehlt(Updates::Wahl::installieren);
    ASSERT_TRUE(warteBis([&] { return antworten == 1 && w.server.gehalten() == 1; }, 30000));
    QCoreApplication::processEvents();
    auto* offen = qobject_cast<Updatefenster*>(updates.fenster());
    ASSERT_TRUE(offen && offen->fortschritt()) << fensterText(updates.fenster()).toStdString();
    for (qsizetype i = vorher; i < w.gezeigt.size(); ++i) {
        const auto* f = qobject_cast<Updatefenster*>(w.gezeigt[i].data());
        EXPECT_TRUE(f && f->fortschritt()) << fensterText(w.gezeigt[i]).toStdString();
    }

    w.server.vollende();
    ASSERT_TRUE(warteBis([&] { return !ergebnisse.empty(); }, 30000));
    EXPECT_EQ(ergebnisse, (std::vector<std::optional<QString>>{std::nullopt}));
    EXPECT_NE(liesDatei(w.app / "AppRun").indexOf("echo neu"), -1);
}

// Entries in the archive's app folder that are links to files elsewhere: neither the install nor a later
// start from ~/Applications writes through them.
TEST(Updates, VerlinkteEintraegeBleibenUnberuehrt) {
    Welt w;
    const QByteArray fremdDesktop = "[Desktop Entry]\nName=Fremd\nExec=/usr/bin/fremd %U\n";
    const QByteArray fremdService = "[D-BUS Service]\nName=org.example.Fremd\nExec=/usr/bin/fremd\n";
    const Pfad desktop = w.ordner.schreibe("fremd/fremd.desktop", fremdDesktop);
    const Pfad service = w.ordner.schreibe("fremd/fremd.service", fremdService);
    const QString marke = QString::fromStdString((w.ordner / "gestartet").native());
    const QByteArray archiv = updateArchiv(w.ordner, marke, QStringLiteral("2.1"), [&](const Pfad& app) {
        std::filesystem::create_symlink(desktop, app / "verweis.desktop");
        std::filesystem::create_symlink(service, app / "ch.tarnivelle.zorvik.service");
    });
    Updates updates(w.aufbau());
    std::optional<std::optional<QString>> ergebnis;
    QObject::connect(&updates, &Updates::installiert, [&](const std::optional<QString>& e) { ergebnis = e; });
    biete(w, updates, archiv, {200, {}});
    waehle(w, Updates::Wahl::installieren);
    ASSERT_TRUE(warteBis([&] { return ergebnis.has_value(); }, 30000));
    ASSERT_EQ(*ergebnis, std::nullopt);
    EXPECT_TRUE(std::filesystem::is_symlink(w.app / "verweis.desktop"));
    EXPECT_EQ(liesDatei(desktop), fremdDesktop);
    EXPECT_EQ(liesDatei(service), fremdService);
    // The app's own entry, a regular file, names the new place.
    EXPECT_NE(liesDatei(w.app / "ch.tarnivelle.zorvik.desktop")
                  .indexOf(Autostart::execWert(w.app / "AppRun").toUtf8()),
              -1);

    Updates naechster(w.aufbau());
    naechster.starte();
    naechster.aufraeumen().waitForFinished();
    EXPECT_EQ(liesDatei(desktop), fremdDesktop);
    EXPECT_EQ(liesDatei(service), fremdService);
}

TEST(Updates, NurEineInstallationAufEinmal) {
    Welt w;
    Updates updates(w.aufbau());
    const QByteArray archiv =
        updateArchiv(w.ordner, QString::fromStdString((w.ordner / "gestartet").native()));
    biete(w, updates, archiv, {200, {}, true});
    QPointer<Updatefenster> angebot = qobject_cast<Updatefenster*>(w.gezeigt.last().data());
    std::vector<std::optional<QString>> ergebnisse;
    QObject::connect(&updates, &Updates::installiert,
                     [&](const std::optional<QString>& e) { ergebnisse.push_back(e); });
    emit angebot->gewaehlt(Updates::Wahl::installieren);
    if (angebot)
        emit angebot->gewaehlt(Updates::Wahl::installieren);
    ASSERT_TRUE(warteBis([&] { return w.server.gehalten() == 1; }, 30000));
    const int feeds = anfragenAn(w.server, QStringLiteral("/feed"));
    updates.suche(); // the row's "Installieren …"
    QCoreApplication::processEvents();
    EXPECT_EQ(anfragenAn(w.server, QStringLiteral("/feed")), feeds) << "no new check during an install";
    auto* offen = qobject_cast<Updatefenster*>(updates.fenster());
    ASSERT_TRUE(offen && offen->fortschritt());

    w.server.vollende();
    ASSERT_TRUE(warteBis([&] { return !ergebnisse.empty(); }, 30000));
    warteBis([] { return false; }, 1000);
    EXPECT_EQ(ergebnisse, (std::vector<std::optional<QString>>{std::nullopt}));
    EXPECT_EQ(anfragenAn(w.server, QStringLiteral("/u.tar")), 1);
    EXPECT_EQ(w.schritte.count(QStringLiteral("neustart")), 1);
    EXPECT_EQ(w.schritte.count(QStringLiteral("beende")), 1);
    EXPECT_NE(liesDatei(w.app / "AppRun").indexOf("echo neu"), -1);
}

// A download that the user cancels, and one that stalls: the figure follows the bytes received, the
// window says what happened in our words, and nothing of the download is left.
TEST(Updates, DownloadAbbrechenOderStocken) {
    for (const bool stockt : {false, true}) {
        SCOPED_TRACE(stockt ? "stockt" : "abgebrochen");
        Welt w;
        Updates updates(w.aufbau());
        const QByteArray archiv = updateArchiv(w.ordner, QStringLiteral("/dev/null"));
        biete(w, updates, archiv, {200, {}, true});
        std::vector<std::optional<QString>> ergebnisse;
        QObject::connect(&updates, &Updates::installiert,
                         [&](const std::optional<QString>& e) { ergebnisse.push_back(e); });
        waehle(w, Updates::Wahl::installieren);
        const QString haelfte =
            t(QStringLiteral("Zorvik %@ wird geladen … %@ %"),
              {QStringLiteral("2.1"), QString::number(archiv.size() / 2 * 100 / archiv.size())});
        ASSERT_TRUE(warteBis([&] { return fensterText(updates.fenster()) == haelfte; }, 30000))
            << fensterText(updates.fenster()).toStdString();
        fotografiere(updates.fenster(), QStringLiteral("update-laden-halb"));
        if (stockt) {
            // Nothing more comes: about 30 s later the download ends with a clear message.
            ASSERT_TRUE(warteBis([&] { return !ergebnisse.empty(); }, 90000));
            EXPECT_EQ(ergebnisse.front(), t(QStringLiteral("Update nicht geladen: %@"),
                                            {t(QStringLiteral("Seit 30 Sekunden kommen keine Daten an"))}));
            QCoreApplication::processEvents();
            EXPECT_EQ(fensterText(updates.fenster()), *ergebnisse.front());
            fotografiere(updates.fenster(), QStringLiteral("update-stockt"));
        } else {
            auto* knopf = updates.fenster()->findChild<QAbstractButton*>();
            ASSERT_TRUE(knopf);
            EXPECT_EQ(knopf->accessibleName(), t(QStringLiteral("Abbrechen")));
            knopf->click();
            EXPECT_TRUE(warteBis([&] { return !updates.fenster() && !updates.installiertGerade(); }));
            EXPECT_TRUE(ergebnisse.empty()) << "a cancel is no failure to report";
        }
        EXPECT_TRUE(warteBis([&] { return nebenDerApp(w) == std::set<std::string>{"Zorvik.AppDir"}; }));
        EXPECT_EQ(liesDatei(w.app / "AppRun"), QByteArray("#!/bin/sh\n"));
        EXPECT_FALSE(w.schritte.contains(QStringLiteral("neustart")));
        // And the next install can start.
        updates.suche();
        EXPECT_TRUE(warteBis([&] {
            return fensterText(w.gezeigt.last()) ==
                   t(QStringLiteral("Zorvik %@ ist da"), {QStringLiteral("2.1")});
        }));
    }
}

// An archive whose app folder is a link to a folder elsewhere: refused, nothing written there.
TEST(Updates, AppImArchivNurAlsEchterOrdner) {
    Welt w;
    Updates updates(w.aufbau());
    w.ordner.schreibe("draussen/AppRun", "#!/bin/sh\necho draussen\n");
    w.ordner.schreibe("draussen/ch.tarnivelle.zorvik.desktop",
                      "[Desktop Entry]\nExec=alt\nX-AppImage-Version=2.1\n");
    std::filesystem::create_directories(w.ordner / "verweis");
    std::filesystem::create_directory_symlink(w.ordner / "draussen", w.ordner / "verweis/Zorvik.AppDir");
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-cf"), QStringLiteral("-"), QStringLiteral("-C"),
                                      pfadText(w.ordner / "verweis"), QStringLiteral("Zorvik.AppDir")});
    ASSERT_TRUE(tar.waitForFinished());
    const QByteArray archiv = tar.readAllStandardOutput();
    biete(w, updates, archiv, {});
    std::optional<std::optional<QString>> ergebnis;
    QObject::connect(&updates, &Updates::installiert, [&](const std::optional<QString>& e) { ergebnis = e; });
    waehle(w, Updates::Wahl::installieren);
    ASSERT_TRUE(warteBis([&] { return ergebnis.has_value(); }, 30000));
    EXPECT_EQ(*ergebnis, t(QStringLiteral("Update abgelehnt: %@"),
                           {t(QStringLiteral("Die App im Archiv ist kein echter Ordner"))}));
    EXPECT_EQ(liesDatei(w.app / "AppRun"), QByteArray("#!/bin/sh\n"));
    EXPECT_EQ(liesDatei(w.ordner / "draussen/ch.tarnivelle.zorvik.desktop"),
              QByteArray("[Desktop Entry]\nExec=alt\nX-AppImage-Version=2.1\n"));
    EXPECT_TRUE(warteBis([&] { return nebenDerApp(w) == std::set<std::string>{"Zorvik.AppDir"}; }));
    QCoreApplication::processEvents();
    fotografiere(updates.fenster(), QStringLiteral("update-kein-ordner"));
}

// A disk too small for the update, and one that fills during the download: the user reads that space is
// missing, and nothing of the download is left.
TEST(Updates, VollesLaufwerk) {
    for (const bool spaeterVoll : {false, true}) {
        SCOPED_TRACE(spaeterVoll ? "voll während des Ladens" : "zu wenig frei");
        Welt w;
        Kleinlaufwerk laufwerk(w.app.parent_path(), std::uintmax_t(24) << 20);
        if (!laufwerk.da())
            GTEST_SKIP() << laufwerk.grund().toStdString();
        Updates updates(w.aufbau());
        // Too large for the disk by its announced length; small enough to fit otherwise.
        const QByteArray archiv =
            spaeterVoll ? updateArchiv(w.ordner, QStringLiteral("/dev/null")) : QByteArray(6 << 20, 'x');
        biete(w, updates, archiv, {200, {}, spaeterVoll});
        const std::uintmax_t frei = laufwerk.frei();
        std::optional<std::optional<QString>> ergebnis;
        QObject::connect(&updates, &Updates::installiert,
                         [&](const std::optional<QString>& e) { ergebnis = e; });
        waehle(w, Updates::Wahl::installieren);
        if (spaeterVoll) {
            ASSERT_TRUE(warteBis([&] { return w.server.gehalten() == 1; }, 30000));
            warteBis([&] { return fensterText(updates.fenster()).contains(QStringLiteral(" 50 %")); }, 5000);
            laufwerk.fuelle(w.app.parent_path() / "fueller");
            w.server.vollende();
        }
        ASSERT_TRUE(warteBis([&] { return ergebnis.has_value(); }, 30000));
        const QString platz =
            spaeterVoll ? t(QStringLiteral("Nicht genug Speicherplatz"))
                        : t(QStringLiteral("Nicht genug Speicherplatz: %@ nötig, %@ frei"),
                            {Groesse::text(2 * std::int64_t(archiv.size()) + (std::int64_t(16) << 20)),
                             Groesse::text(std::int64_t(frei))});
        EXPECT_EQ(*ergebnis, t(QStringLiteral("Update nicht installiert: %@"), {platz}));
        std::filesystem::remove(w.app.parent_path() / "fueller");
        EXPECT_TRUE(warteBis([&] { return nebenDerApp(w) == std::set<std::string>{"Zorvik.AppDir"}; }));
        EXPECT_EQ(liesDatei(w.app / "AppRun"), QByteArray("#!/bin/sh\n"));
        QCoreApplication::processEvents();
        fotografiere(updates.fenster(), spaeterVoll ? QStringLiteral("update-voll-beim-laden")
                                                    : QStringLiteral("update-zu-wenig-platz"));
    }
}
