// Updates: the feed parameters and their roll-back, the signature and version checks before anything is
// installed, a real install from a local HTTPS feed with relaunch, the status line, the settings row and
// the updater's windows as the user sees them.

#include "../Kit/KitHilfe.hpp"
#include "Einstellungen/Anmeldung.hpp"
#include "Einstellungen/Updatefenster.hpp"
#include "Einstellungen/Updates.hpp"
#include "Einstellungen/Zeilen.hpp"
#include "Kit/Knoepfe.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "PDFfixtures.hpp"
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
    };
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

private:
    void antworte(QTcpSocket* s) {
        const QByteArray kopf = s->readAll();
        const QList<QByteArray> teile = kopf.split(' ');
        if (teile.size() < 2)
            return;
        const QUrl angefragt = url(QString::fromLatin1(teile[1]));
        anfragen << angefragt;
        const Antwort a = antworten.value(angefragt.path(), Antwort{404, "fehlt"});
        s->write("HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nContent-Length: " +
                 QByteArray::number(a.inhalt.size()) + "\r\nConnection: close\r\n\r\n" +
                 (a.halb ? a.inhalt.left(a.inhalt.size() / 2) : a.inhalt));
        if (!a.halb)
            s->disconnectFromHost();
    }
    QSslServer server_;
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
                        const QString& fassung = QStringLiteral("2.1")) {
    const Pfad wurzel = ordner / "paket";
    ordner.schreibe("paket/Zorvik.AppDir/AppRun", ("#!/bin/sh\necho neu > '" + marke + "'\n").toUtf8());
    std::filesystem::permissions(wurzel / "Zorvik.AppDir/AppRun", std::filesystem::perms::owner_all);
    ordner.schreibe("paket/Zorvik.AppDir/ch.tarnivelle.zorvik.desktop",
                    "[Desktop Entry]\nExec=alt\nX-AppImage-Version=" + fassung.toUtf8() + "\n");
    ordner.schreibe("paket/Zorvik.AppDir/usr/lib/zorvik/daten", QByteArray(200000, 'z'));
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
          Fall{"länger als angekündigt", eigene, -1000, QStringLiteral("2.1"), abgelehnt},
          // A genuine older build offered under a higher number.
          Fall{"ältere Fassung als 2.1 angeboten", eigene, 0, QStringLiteral("0.1.0"),
               t(QStringLiteral("Update abgelehnt: %@"),
                 {t(QStringLiteral("Das Archiv enthält Zorvik %@, angeboten war %@"),
                    {QStringLiteral("0.1.0"), QStringLiteral("2.1")})})},
          Fall{"Archiv ohne Fassung", eigene, 0, QString(),
               t(QStringLiteral("Update abgelehnt: %@"), {t(QStringLiteral("Das Archiv nennt keine Version"))})},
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
    EXPECT_EQ(fensterText(w.gezeigt.last()), t(QStringLiteral("Zorvik ist aktuell.")));
    EXPECT_FALSE(updates.gefunden());
}

// The settings row swaps its button when an update is found; further answers must find the new one.
TEST(Updates, EinstellungszeileUebersteht) {
    Welt w;
    const QByteArray archiv = updateArchiv(w.ordner, QStringLiteral("/dev/null"));
    w.server.antworten[QStringLiteral("/feed")] = {
        200, feed(QStringLiteral("2.1"), w.server.url(QStringLiteral("/u.tar")), archiv.size(),
                  w.schluessel.signiere(archiv))};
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

// What an install cut short left beside the app goes at the next start; nothing else there is touched.
TEST(Updates, ResteEinesAbgebrochenenUpdatesGehenBeimStart) {
    Welt w;
    auto aufbau = w.aufbau();
    w.ordner.schreibe("home/Applications/.zorvik-update-Ab12Cd/update.tar", "halb");
    w.ordner.schreibe("home/Applications/.zorvik-update-Ef34Gh/Zorvik.AppDir/AppRun", "#!/bin/sh\n");
    w.ordner.schreibe("home/Applications/.zorvik-andere/behalten", "x");
    w.ordner.schreibe("home/Applications/Anderes.AppDir/AppRun", "#!/bin/sh\n");
    w.ordner.schreibe("home/Applications/Zorvik Ersatz.AppDir/AppRun", "#!/bin/sh\necho ersatz\n");
    Updates updates(aufbau);
    updates.starte();
    updates.aufraeumen().waitForFinished();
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
    QThread::msleep(500);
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
        Updatefenster laden(t(QStringLiteral("Zorvik %@ wird geladen … %@ %"), {QStringLiteral("2.1"), QStringLiteral("42")}),
                            Updatefenster::Art::fortschritt);
        laden.adjustSize();
        EXPECT_TRUE(laden.findChildren<QAbstractButton*>().isEmpty());
        EXPECT_TRUE(laden.grab().save(ordnerBilder + QStringLiteral("/update-laden-%1.png").arg(art)));
        Updatefenster abgelehnt(t(QStringLiteral("Update abgelehnt: %@"),
                                  {t(QStringLiteral("Das Archiv enthält Zorvik %@, angeboten war %@"),
                                     {QStringLiteral("0.1.0"), QStringLiteral("2.1")})}),
                                false);
        abgelehnt.adjustSize();
        EXPECT_TRUE(abgelehnt.grab().save(ordnerBilder + QStringLiteral("/update-abgelehnt-%1.png").arg(art)));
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
