// Files handed over by the desktop: an Open call on the bus name of the app, on a private bus.

#include "../Shell/Mitschnitt.hpp"
#include "Bildwegfixtures.hpp"
#include "Tausch/Dateien.hpp"
#include "Eigenerbus.hpp"
#include "Reihenaufbau.hpp"
#include "Sitzung/Dienst.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

namespace zorvik {
namespace {

using namespace test;

TEST(Dienst, OpenAufDemBusVerkleinertAmOrt) {
    EigenerBus bus;
    ASSERT_FALSE(bus.adresse.isEmpty());
    Reihenaufbau a;
    const Pfad ordner = a.ordner / "eingang/Ordner";
    const Pfad foto = bildweg::fotoJPEG(ordner / "Foto.jpg", 900, 600, 97);
    const Pfad skizze = bildweg::bildschirmPNG(ordner / "Skizze.png", 900, 600);
    const Pfad einzeln = bildweg::fotoJPEG(a.ordner / "eingang/Einzeln.jpg", 900, 600, 97);
    const QByteArray vorher = liesDatei(foto);
    // Declared outside the block below, so the session outlives the service that passes files to
    // it.
    auto s = a.bereiteSitzung();

    const QString busname = bundleKennung();
    {
        // Qt keeps bus connections by name, and asking for a known name returns the existing
        // connection. The three names therefore make three separate peers within one process.
        QDBusConnection dienstseite =
            QDBusConnection::connectToBus(bus.adresse, QStringLiteral("zorvik-dienst"));
        ASSERT_TRUE(dienstseite.isConnected());
        Dienst dienst(Dienst::fuer(*s));
        ASSERT_TRUE(dienst.registriere(dienstseite, busname));
        // A second instance cannot take the name.
        Dienst zweiter([](const QList<Pfad>&) {});
        // A bus name is owned per connection, so the refusal can only be seen from a connection of
        // its own.
        QDBusConnection zweiteSeite =
            QDBusConnection::connectToBus(bus.adresse, QStringLiteral("zorvik-zweiter"));
        EXPECT_FALSE(zweiter.registriere(zweiteSeite, busname));

        QDBusConnection aufrufer =
            QDBusConnection::connectToBus(bus.adresse, QStringLiteral("zorvik-aufrufer"));
        auto aufruf = QDBusMessage::createMethodCall(busname, Dienst::objektpfad(busname),
                                                     QStringLiteral("org.freedesktop.Application"),
                                                     QStringLiteral("Open"));
        // Open takes the URIs and a map of platform data, empty here. The web address stands
        // between the two usable URIs to show that it is passed over without ending the list.
        aufruf << QStringList{QUrl::fromLocalFile(pfadText(ordner)).toString(),
                              QStringLiteral("https://example.org/bild.png"),
                              QUrl::fromLocalFile(pfadText(einzeln)).toString()}
               << QVariantMap{};
        // Asynchronous because the service answers from this same process: a blocking call would
        // hold up the event loop that has to handle it.
        const QDBusPendingCall antwort = aufrufer.asyncCall(aufruf);
        ASSERT_TRUE(warteBis([&] { return antwort.isFinished(); }));
        EXPECT_FALSE(antwort.isError()) << antwort.error().message().toStdString();
        // The reply only says that the files were taken over; shrinking goes on afterwards and is
        // waited for separately.
        ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
        QDBusConnection::disconnectFromBus(QStringLiteral("zorvik-aufrufer"));
        QDBusConnection::disconnectFromBus(QStringLiteral("zorvik-zweiter"));
        dienstseite.unregisterService(busname);
    }
    // Comes after the block, when the service and its connection handle are gone; Qt closes a
    // connection only once no handle refers to it any more.
    QDBusConnection::disconnectFromBus(QStringLiteral("zorvik-dienst"));

    // Two images from the folder and the single one; the web address leaves no entry.
    ASSERT_EQ(s->alle().size(), 3);
    for (const auto& e : s->alle()) {
        SCOPED_TRACE(e.datei.string());
        EXPECT_TRUE(std::holds_alternative<zustand::Verkleinert>(e.zustand)) << e.zeile().toStdString();
        EXPECT_TRUE(istErgebnis(e.datei));
    }
    // Shrinking in place moves the original to the Trash, where it must lie byte for byte.
    EXPECT_EQ(liesDatei(std::get<zustand::Verkleinert>(nachDatei(*s, foto)->zustand).imPapierkorb), vorher);
}

// One Open call on the bus, waited for.
void oeffne(const QString& adresse, const QStringList& uris) {
    const QString name = QStringLiteral("zorvik-aufrufer");
    {
        // The inner block drops this handle before the name is disconnected, so the next call can
        // open a new connection under the same name.
        QDBusConnection aufrufer = QDBusConnection::connectToBus(adresse, name);
        const QString busname = bundleKennung();
        auto aufruf = QDBusMessage::createMethodCall(busname, Dienst::objektpfad(busname),
                                                     QStringLiteral("org.freedesktop.Application"),
                                                     QStringLiteral("Open"));
        aufruf << uris << QVariantMap{};
        const QDBusPendingCall antwort = aufrufer.asyncCall(aufruf);
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(warteBis([&] { return antwort.isFinished(); }));
        EXPECT_FALSE(antwort.isError()) << antwort.error().message().toStdString();
    }
    QDBusConnection::disconnectFromBus(name);
}

// Only absolute paths of this machine get in: a relative one would be resolved against our working folder
// and poison the journal with a record it cannot read back. Names that are not UTF-8 reach their file.
TEST(Dienst, OpenNimmtNurAbsoluteLokalePfade) {
    EigenerBus bus;
    ASSERT_FALSE(bus.adresse.isEmpty());
    Mitschnitt mitschnitt;
    Reihenaufbau a;
    const Pfad eingang = a.ordner / "eingang";
    // A relative name that would hit a real file in the folder we run in.
    struct Arbeitsordner {
        const QString vorher = QDir::currentPath();
        // Restores the working folder even when an ASSERT leaves the test early. Being declared
        // after the fixture, it runs before the fixture's folder is torn down.
        ~Arbeitsordner() { QDir::setCurrent(vorher); }
    } arbeitsordner;
    ASSERT_TRUE(QDir::setCurrent(pfadText(a.ordner.pfad())));
    // A photo worth shrinking, so that a wrongly accepted relative URI would show as changed
    // bytes.
    const Pfad relativ = bildweg::fotoJPEG(a.ordner / "rel.jpg", 900, 600, 97);
    const Pfad fremd = bildweg::fotoJPEG(eingang / "Fremd.jpg", 900, 600, 97);
    const Pfad lokal = bildweg::fotoJPEG(eingang / "Lokal.jpg", 900, 600, 97);
    const Pfad schraeg = bildweg::fotoJPEG(eingang / "Ein Strich.jpg", 900, 600, 97);
    // The bytes FF and FE never occur in UTF-8, so this name does not survive a trip through
    // QString; the URI carries it percent-encoded.
    const Pfad roh = bildweg::bildschirmPNG(eingang / "Bild \xFF\xFE.png", 900, 600);
    const QByteArray unberuehrt = liesDatei(relativ) + liesDatei(fremd);
    const QString eingangUri = QUrl::fromLocalFile(pfadText(eingang)).toString(QUrl::FullyEncoded);
    auto s = a.bereiteSitzung();
    {
        QDBusConnection dienstseite =
            QDBusConnection::connectToBus(bus.adresse, QStringLiteral("zorvik-dienst"));
        Dienst dienst(Dienst::fuer(*s));
        ASSERT_TRUE(dienst.registriere(dienstseite, bundleKennung()));

        // In turn: a relative path, no path at all in two spellings, a foreign host in front of a
        // file that does exist here, and an encoded null byte, which would cut the name short in a
        // C string.
        const QStringList abgelehnt{
            QStringLiteral("file:rel.jpg"),
            QStringLiteral("file:"),
            QStringLiteral("file://"),
            QStringLiteral("file://anderer-rechner") + eingangUri.mid(7) + QStringLiteral("/Fremd.jpg"),
            eingangUri + QStringLiteral("/a%00b.jpg"),
        };
        oeffne(bus.adresse,
               abgelehnt +
                   QStringList{
                       QStringLiteral("file://localhost") + eingangUri.mid(7) + QStringLiteral("/Lokal.jpg"),
                       QStringLiteral("file:") + eingangUri.mid(7) + QStringLiteral("/Ein%20Strich.jpg"),
                       eingangUri + QStringLiteral("/Bild%20%FF%FE.png"),
                   });
        ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
        QList<Pfad> gelegt;
        for (const auto& e : s->alle()) {
            gelegt << e.datei;
            EXPECT_TRUE(std::holds_alternative<zustand::Verkleinert>(e.zustand))
                << e.datei << ": " << e.zeile().toStdString();
        }
        // The order in the list is not the point here, so the paths are sorted before comparing.
        std::sort(gelegt.begin(), gelegt.end());
        EXPECT_EQ(gelegt, (QList<Pfad>{roh, schraeg, lokal}));
        EXPECT_TRUE(istErgebnis(roh));
        EXPECT_EQ(liesDatei(relativ) + liesDatei(fremd), unberuehrt);
        const auto zeilen = mitschnitt.zeilen();
        for (const auto& uri : abgelehnt)
            EXPECT_TRUE(std::any_of(zeilen.begin(), zeilen.end(), [&](const auto& z) {
                // The leading space makes the URI the whole last word of the line, so "file:"
                // cannot be satisfied by the tail of some longer word.
                return z.second.endsWith(u' ' + uri);
            })) << uri.toStdString();

        // The journal reads back, and the next file shrinks as ever.
        EXPECT_EQ(a.ablage.journal->alle().size(), 3u);
        const Pfad danach = bildweg::fotoJPEG(eingang / "Danach.jpg", 900, 600, 97);
        oeffne(bus.adresse, {eingangUri + QStringLiteral("/Danach.jpg")});
        // The session was quiet before this call too, so quiet alone would not prove that the new
        // file has arrived.
        ASSERT_TRUE(warteBis([&] { return ruhig(*s) && nachDatei(*s, danach); }));
        EXPECT_TRUE(std::holds_alternative<zustand::Verkleinert>(nachDatei(*s, danach)->zustand));
        EXPECT_EQ(a.ablage.journal->alle().size(), 4u);
        dienstseite.unregisterService(bundleKennung());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("zorvik-dienst"));
}

TEST(Dienst, NurDateiUrisZweiPDFsZumZusammenfuegen) {
    Reihenaufbau a;
    const Pfad bild = a.datei("a.png");
    auto s = a.bereiteSitzung();
    QList<Pfad> zumZusammenfuegen;
    // Stands in for the receiver of PDFs to be merged and keeps the list it was given.
    s->legePDF = [&](const QList<Pfad>& p) { zumZusammenfuegen = p; };
    Dienst dienst(Dienst::fuer(*s));

    // Called directly, without a bus. Neither text is a file URI, so nothing may reach the
    // session.
    dienst.verkleinereAuswahl({QStringLiteral("https://example.org/a.pdf"), QStringLiteral("kein uri")});
    EXPECT_TRUE(s->alle().isEmpty());
    // Two PDFs and nothing else go to merging and make no entries; the extension counts in either
    // case.
    dienst.verkleinereAuswahl({QStringLiteral("file:///x/a.pdf"), QStringLiteral("file:///x/B.PDF")});
    EXPECT_EQ(zumZusammenfuegen, (QList<Pfad>{"/x/a.pdf", "/x/B.PDF"}));
    EXPECT_TRUE(s->alle().isEmpty());
    // With an image among them the PDF is an ordinary file again, so both get entries. A single
    // PDF, as in the next call, is not merged either and brings the list to three.
    dienst.verkleinereAuswahl(
        {QStringLiteral("file:///x/c.pdf"), QUrl::fromLocalFile(pfadText(bild)).toString()});
    EXPECT_EQ(s->alle().size(), 2);
    dienst.verkleinereAuswahl({QStringLiteral("file:///x/d.pdf")});
    EXPECT_EQ(s->alle().size(), 3);
    // Lets the started work finish before the session is torn down.
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    EXPECT_EQ(Dienst::objektpfad(QStringLiteral("ch.tarnivelle.zorvik")),
              QStringLiteral("/ch/tarnivelle/zorvik"));
}

} // namespace
} // namespace zorvik
