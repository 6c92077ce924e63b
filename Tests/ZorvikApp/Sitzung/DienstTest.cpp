// Files handed over by the desktop: an Open call on the bus name of the app, on a private bus.

#include "Bildwegfixtures.hpp"
#include "Dateien.hpp"
#include "Reihenaufbau.hpp"
#include "Sitzung/Dienst.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace zorvik {
namespace {

using namespace test;

// A session bus of the test's own, ended with the test.
class EigenerBus {
public:
    EigenerBus() {
        QProcess p;
        p.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--print-address=1"),
                 QStringLiteral("--print-pid=1"), QStringLiteral("--fork")});
        if (!p.waitForFinished(20000) || p.exitCode() != 0)
            return;
        const auto zeilen = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        if (zeilen.size() < 2)
            return;
        adresse = zeilen[0].trimmed();
        pid = zeilen[1].trimmed().toInt();
    }
    ~EigenerBus() {
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }
    QString adresse;
    int pid = 0;
};

TEST(Dienst, OpenAufDemBusVerkleinertAmOrt) {
    EigenerBus bus;
    ASSERT_FALSE(bus.adresse.isEmpty());
    Reihenaufbau a;
    const Pfad ordner = a.ordner / "eingang/Ordner";
    const Pfad foto = bildweg::fotoJPEG(ordner / "Foto.jpg", 900, 600, 97);
    const Pfad skizze = bildweg::bildschirmPNG(ordner / "Skizze.png", 900, 600);
    const Pfad einzeln = bildweg::fotoJPEG(a.ordner / "eingang/Einzeln.jpg", 900, 600, 97);
    const QByteArray vorher = liesDatei(foto);
    auto s = a.bereiteSitzung();

    const QString busname = bundleKennung();
    {
        QDBusConnection dienstseite =
            QDBusConnection::connectToBus(bus.adresse, QStringLiteral("zorvik-dienst"));
        ASSERT_TRUE(dienstseite.isConnected());
        Dienst dienst(Dienst::fuer(*s));
        ASSERT_TRUE(dienst.registriere(dienstseite, busname));
        // A second instance cannot take the name.
        Dienst zweiter([](const QList<Pfad>&) {});
        QDBusConnection zweiteSeite =
            QDBusConnection::connectToBus(bus.adresse, QStringLiteral("zorvik-zweiter"));
        EXPECT_FALSE(zweiter.registriere(zweiteSeite, busname));

        QDBusConnection aufrufer =
            QDBusConnection::connectToBus(bus.adresse, QStringLiteral("zorvik-aufrufer"));
        auto aufruf = QDBusMessage::createMethodCall(busname, Dienst::objektpfad(busname),
                                                     QStringLiteral("org.freedesktop.Application"),
                                                     QStringLiteral("Open"));
        aufruf << QStringList{QUrl::fromLocalFile(pfadText(ordner)).toString(),
                              QStringLiteral("https://example.org/bild.png"),
                              QUrl::fromLocalFile(pfadText(einzeln)).toString()}
               << QVariantMap{};
        const QDBusPendingCall antwort = aufrufer.asyncCall(aufruf);
        ASSERT_TRUE(warteBis([&] { return antwort.isFinished(); }));
        EXPECT_FALSE(antwort.isError()) << antwort.error().message().toStdString();
        ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
        QDBusConnection::disconnectFromBus(QStringLiteral("zorvik-aufrufer"));
        QDBusConnection::disconnectFromBus(QStringLiteral("zorvik-zweiter"));
        dienstseite.unregisterService(busname);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("zorvik-dienst"));

    ASSERT_EQ(s->alle().size(), 3);
    for (const auto& e : s->alle()) {
        SCOPED_TRACE(e.datei.string());
        EXPECT_TRUE(std::holds_alternative<zustand::Verkleinert>(e.zustand)) << e.zeile().toStdString();
        EXPECT_TRUE(istErgebnis(e.datei));
    }
    EXPECT_EQ(liesDatei(std::get<zustand::Verkleinert>(nachDatei(*s, foto)->zustand).imPapierkorb), vorher);
}

TEST(Dienst, NurDateiUrisZweiPDFsZumZusammenfuegen) {
    Reihenaufbau a;
    const Pfad bild = a.datei("a.png");
    auto s = a.bereiteSitzung();
    QList<Pfad> zumZusammenfuegen;
    s->legePDF = [&](const QList<Pfad>& p) { zumZusammenfuegen = p; };
    Dienst dienst(Dienst::fuer(*s));

    dienst.verkleinereAuswahl({QStringLiteral("https://example.org/a.pdf"), QStringLiteral("kein uri")});
    EXPECT_TRUE(s->alle().isEmpty());
    dienst.verkleinereAuswahl({QStringLiteral("file:///x/a.pdf"), QStringLiteral("file:///x/B.PDF")});
    EXPECT_EQ(zumZusammenfuegen, (QList<Pfad>{"/x/a.pdf", "/x/B.PDF"}));
    EXPECT_TRUE(s->alle().isEmpty());
    dienst.verkleinereAuswahl(
        {QStringLiteral("file:///x/c.pdf"), QUrl::fromLocalFile(pfadText(bild)).toString()});
    EXPECT_EQ(s->alle().size(), 2);
    dienst.verkleinereAuswahl({QStringLiteral("file:///x/d.pdf")});
    EXPECT_EQ(s->alle().size(), 3);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    EXPECT_EQ(Dienst::objektpfad(QStringLiteral("ch.tarnivelle.zorvik")),
              QStringLiteral("/ch/tarnivelle/zorvik"));
}

} // namespace
} // namespace zorvik
