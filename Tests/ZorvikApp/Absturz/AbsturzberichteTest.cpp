/*
 * Checks how crash reports are stripped of personal data, first on plain strings and single
 * events, then on the consent switch, and last end to end. The switch test replaces start and stop
 * with callbacks that write a log, so nothing leaves the process. The end-to-end test runs a
 * separate program that really crashes, starts it again to send what it recorded, and reads the
 * report from an HTTP server inside the test. Child and server depend on each other: while the
 * child runs, the test has to keep its own event loop turning, or the server could not answer.
 */
#include "Frist.hpp"
#include "Shell/Absturzberichte.hpp"
#include "Testordner.hpp"

#include "../Shell/QtDruck.hpp"

#include "../Automatik/Warten.hpp"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using namespace std::chrono_literals;
using Benutzer = Absturzberichte::Benutzer;

// The home folder lies outside /home and /Users on purpose. A result of "~" can then come only
// from matching this home folder, and "<Benutzer>" after /home/ or /Users/ only from the rules for
// names.
const Benutzer anna{QStringLiteral("anna"), QStringLiteral("Anna Muster"),
                    QStringLiteral("/srv/konten/anna")};

// Free text loses whole paths and file names, not just the user's name in them.
TEST(Absturzberichte, BereinigtFreienText) {
    struct Fall {
        const char* vorher;
        const char* nachher;
    };
    // A path with a file extension is followed across spaces ("Ferien am See.jpeg"), while one
    // without ends at the first space ("Schreibtisch leer"). A bare file name takes the words in
    // front of it along, as they could belong to the name, until a colon, bracket, quote or equals
    // sign stops it. "1.2.3." stays, so digits after a dot do not make a file name.
    const Fall faelle[] = {
        {"Datei /Users/anna/Desktop/Bild 1.png nicht lesbar.", "Datei <Pfad> nicht lesbar."},
        {"Datei /home/otto/Bilder/Ferien am See.jpeg fehlt", "Datei <Pfad> fehlt"},
        {"Ordner /home/otto/Schreibtisch leer", "Ordner <Pfad> leer"},
        {"Link file:///tmp/x/Bericht.pdf kaputt", "Link <Pfad> kaputt"},
        {"~/Downloads/a.b/c fehlt", "<Pfad><Pfad> fehlt"},
        {"Fehler: Bild.png fehlt.", "Fehler: <Datei> fehlt."},
        {"Verarbeitung fehlgeschlagen für Bild.png", "<Datei>"},
        {"Liste (a.heic, b.webp)", "Liste (<Datei>, <Datei>)"},
        {"\"Zitat.mov\" «Guillemets.mp4»", "\"<Datei>\" «<Datei>»"},
        {"Version 1.2.3.", "Version 1.2.3."},
        {"Schlüssel=wert.tar.gz", "Schlüssel=<Datei>"},
        {"Anna ruft ANNA und anna", "<Benutzer> ruft <Benutzer> und <Benutzer>"},
        {"Von Anna Muster gesendet", "Von <Benutzer> Muster gesendet"},
    };
    // The literals hold umlauts and guillemets, so both sides are read as UTF-8, and the input is
    // printed on failure to tell the rows apart.
    for (const Fall& f : faelle)
        EXPECT_EQ(Absturzberichte::bereinige(QString::fromUtf8(f.vorher), anna), QString::fromUtf8(f.nachher))
            << f.vorher;
}

// The milder cleaning keeps the path and replaces just the account in it, for text where the path
// itself is useful.
TEST(Absturzberichte, OhneBenutzerLaesstPfadeStehen) {
    struct Fall {
        const char* vorher;
        const char* nachher;
        Benutzer wer;
    };
    const Benutzer kurz{QStringLiteral("al"), QStringLiteral("Al"), QStringLiteral("/home/al")};
    // Any account name after /home/ or /Users/ goes, otto's as well as anna's. The home folder
    // matches whole path components only: /srv/konten/annabelle does not become "~belle", though
    // the name inside it is still replaced.
    const Fall faelle[] = {
        {"/Users/anna/Library/Frameworks/X.framework/X", "/Users/<Benutzer>/Library/Frameworks/X.framework/X",
         anna},
        {"/home/otto/.local/lib/libx.so", "/home/<Benutzer>/.local/lib/libx.so", anna},
        {"/srv/konten/anna/bin/zorvik", "~/bin/zorvik", anna},
        {"/srv/konten/annabelle/bin", "/srv/konten/<Benutzer>belle/bin", anna},
        {"/usr/lib/libc.so.6", "/usr/lib/libc.so.6", anna},
        // Names of one or two characters are left alone; the home folder still goes.
        {"al und Al spielen in /home/al/x", "al und Al spielen in ~/x", kurz},
        {"al in /home/bea/x", "al in /home/<Benutzer>/x", kurz},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(Absturzberichte::ohneBenutzer(QString::fromUtf8(f.vorher), f.wer),
                  QString::fromUtf8(f.nachher))
            << f.vorher;
}

TEST(Absturzberichte, BereinigtJedesFeldEinesEreignisses) {
    Absturzereignis e;
    e.nachricht = QStringLiteral("Datei /home/anna/a b.png fehlt");
    // The same program path stands in the exception's text and in its frame, because the two are
    // cleaned by different rules and must come out differently.
    e.ausnahmen.push_back(
        {QStringLiteral("SIGSEGV"),
         QStringLiteral("SIGSEGV in /srv/konten/anna/bin/zorvik"),
         {{QStringLiteral("/srv/konten/anna/bin/zorvik"), QStringLiteral("main+0x1"), {}}}});
    e.faeden.push_back({{{QStringLiteral("/Users/anna/lib/libq.so"), {}, {}}}});
    e.bilder.push_back({QStringLiteral("/home/anna/lib/libq.so")});
    // The breadcrumb carries a string and a number, to show that values are cleaned by type and a
    // number passes through unchanged.
    e.brotkrumen.push_back(
        {QStringLiteral("Öffne Notiz.txt"),
         {{QStringLiteral("datei"), QStringLiteral("/tmp/Anna.txt")}, {QStringLiteral("zahl"), 7}}});
    e.benutzer = QStringLiteral("anna");
    e.servername = QStringLiteral("annas-rechner");

    const Absturzereignis b = Absturzberichte::bereinige(e, anna);
    EXPECT_EQ(b.nachricht, QStringLiteral("Datei <Pfad> fehlt"));
    EXPECT_EQ(b.ausnahmen[0].wert, QStringLiteral("SIGSEGV in <Pfad>"));
    // Frames and images keep their paths without the user, so reports stay readable.
    EXPECT_EQ(b.ausnahmen[0].rahmen[0].paket, QStringLiteral("~/bin/zorvik"));
    EXPECT_EQ(b.ausnahmen[0].rahmen[0].funktion, QStringLiteral("main+0x1"));
    EXPECT_EQ(b.faeden[0].rahmen[0].paket, QStringLiteral("/Users/<Benutzer>/lib/libq.so"));
    EXPECT_EQ(b.bilder[0].codeDatei, QStringLiteral("/home/<Benutzer>/lib/libq.so"));
    // The verb disappears together with the file name, as in the free text case without a colon.
    EXPECT_EQ(b.brotkrumen[0].nachricht, QStringLiteral("<Datei>"));
    EXPECT_EQ(b.brotkrumen[0].daten.value(QStringLiteral("datei")), QStringLiteral("<Pfad>"));
    EXPECT_EQ(b.brotkrumen[0].daten.value(QStringLiteral("zahl")), 7);
    // These two fields are emptied altogether instead of getting a placeholder.
    EXPECT_FALSE(b.benutzer);
    EXPECT_FALSE(b.servername);
}

TEST(Absturzberichte, SchalterStartetNurMitZustimmungUndEndpunkt) {
    std::vector<QString> protokoll;
    // Logging the arguments as well as the call lets one comparison check order, number and
    // content of the calls.
    const auto start = [&](const Absturzberichte::Optionen& o) {
        protokoll.push_back(QStringLiteral("start ") + o.dsn + QLatin1Char(' ') + o.umgebung);
    };
    const auto ende = [&] { protokoll.push_back(QStringLiteral("ende")); };

    // An unset endpoint and a null string both count as no endpoint: consent then starts nothing,
    // and withdrawing it stops nothing.
    for (const std::optional<QString>& ohne : {std::optional<QString>(), std::optional<QString>(QString())}) {
        Absturzberichte berichte(ohne, start, ende);
        berichte.aktualisiere(true);
        berichte.aktualisiere(false);
        EXPECT_FALSE(berichte.laeuft());
    }
    EXPECT_TRUE(protokoll.empty());

    // No connection is made to this address, since the start callback only logs it. The log is
    // declared earlier and so outlives this object, whose callbacks refer to it.
    Absturzberichte berichte(QStringLiteral("http://127.0.0.1:9/x"), start, ende);
    // Six calls give three entries, because only a change has an effect: off while stopped does
    // nothing, on starts, the second on does nothing, off stops, the second off does nothing, and
    // on starts again.
    berichte.aktualisiere(false);
    berichte.aktualisiere(true);
    berichte.aktualisiere(true);
    EXPECT_TRUE(berichte.laeuft());
    berichte.aktualisiere(false);
    berichte.aktualisiere(false);
    berichte.aktualisiere(true);
    EXPECT_EQ(protokoll, (std::vector<QString>{"start http://127.0.0.1:9/x entwicklung", "ende",
                                               "start http://127.0.0.1:9/x entwicklung"}));
    // The options are asked for directly, to prove that the cleaning is hooked in right before
    // sending and does not rely on the caller.
    const auto o = Absturzberichte::optionen(QStringLiteral("d"));
    EXPECT_FALSE(o.personenbezogeneDaten);
    Absturzereignis e;
    e.servername = QStringLiteral("rechner");
    ASSERT_TRUE(o.vorDemSenden);
    EXPECT_FALSE(o.vorDemSenden(e)->servername);
}

// A loopback HTTP endpoint that keeps the bodies it was sent.
class Empfaenger {
public:
    Empfaenger() {
        // Without a port the system picks a free one, so parallel test runs do not collide; url()
        // reads it back.
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                // Each connection has its own buffer, kept alive by the handler that captures it.
                // A request may arrive in several pieces, and every piece runs the handler again
                // over all that has come so far.
                auto puffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, puffer] {
                    *puffer += s->readAll();
                    const qsizetype kopfEnde = puffer->indexOf("\r\n\r\n");
                    if (kopfEnde < 0)
                        return;
                    qsizetype laenge = 0;
                    // The prefix is 15 characters long, and trimming also removes the carriage
                    // return left over from splitting at the line feed. Without such a header the
                    // length stays 0.
                    for (const QByteArray& zeile : puffer->left(kopfEnde).split('\n'))
                        if (zeile.toLower().startsWith("content-length:"))
                            laenge = zeile.mid(15).trimmed().toLongLong();
                    // The 4 is the blank line's CR LF CR LF. With the header ending at 120 and a
                    // length of 500, the request is complete at 624 bytes.
                    if (puffer->size() < kopfEnde + 4 + laenge)
                        return;
                    koerper.push_back(puffer->mid(kopfEnde + 4, laenge));
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    // Qt closes the socket only after the pending answer is written.
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/bericht").arg(server_.serverPort()); }
    std::vector<QByteArray> koerper;

private:
    QTcpServer server_;
};

// The crash program run from a home folder named after its user, as the app would be.
class Opfer {
public:
    // The program is copied below home/anna so that its own path, and with it the frames of a real
    // crash, contains the user's name.
    explicit Opfer(const test::Testordner& ordner) : heim_(ordner / "home/anna") {
        std::filesystem::create_directories(heim_ / "bin");
        std::filesystem::copy_file(test::testprogramm("app_absturz"), heim_ / "bin/app_absturz");
        umgebung_ = QProcessEnvironment::systemEnvironment();
        umgebung_.insert(QStringLiteral("HOME"), QString::fromStdString(heim_.native()));
        // Set explicitly, because a value inherited from the tester's environment would otherwise
        // send the records elsewhere than where aufzeichnungen() looks.
        umgebung_.insert(QStringLiteral("XDG_DATA_HOME"),
                         QString::fromStdString((heim_ / ".local/share").native()));
        // Under AddressSanitizer the crash signals go to the program's own handler, the one this test is about.
        if (umgebung_.contains(QStringLiteral("ASAN_OPTIONS")))
            umgebung_.insert(QStringLiteral("ASAN_OPTIONS"),
                             umgebung_.value(QStringLiteral("ASAN_OPTIONS")) +
                                 QStringLiteral(":handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:"
                                                "handle_sigfpe=0"));
    }
    // Runs it to its end while the event loop (and the endpoint) keeps going.
    QProcess::ExitStatus lauf(const char* art, const QString& endpunkt, bool zustimmung) {
        QProcess p;
        p.setProcessEnvironment(umgebung_);
        p.start(
            QString::fromStdString((heim_ / "bin/app_absturz").native()),
            {QString::fromLatin1(art), endpunkt, zustimmung ? QStringLiteral("ja") : QStringLiteral("nein")});
        // A blocking wait would stop the endpoint in this same thread from answering the child.
        EXPECT_TRUE(test::warteBis([&] { return p.state() == QProcess::NotRunning; }, 30s));
        return p.exitStatus();
    }
    // The error code makes a folder that does not exist count as no records instead of throwing.
    // Empty files are not counted.
    std::vector<Pfad> aufzeichnungen() const {
        std::vector<Pfad> liste;
        std::error_code f;
        for (const auto& e : std::filesystem::directory_iterator(
                 heim_ / ".local/share" / bundleKennung().toStdString() / "Absturzberichte", f))
            if (std::filesystem::file_size(e.path()) > 0)
                liste.push_back(e.path());
        return liste;
    }

private:
    Pfad heim_;
    QProcessEnvironment umgebung_;
};

TEST(Absturzberichte, AbsturzKommtBereinigtAnAberNurMitZustimmung) {
    test::Testordner ordner;
    Empfaenger empfaenger;
    Opfer opfer(ordner);

    // Without consent a crash leaves nothing behind.
    EXPECT_EQ(opfer.lauf("absturz", empfaenger.url(), false), QProcess::CrashExit);
    EXPECT_TRUE(opfer.aufzeichnungen().empty());

    EXPECT_EQ(opfer.lauf("absturz", empfaenger.url(), true), QProcess::CrashExit);
    ASSERT_EQ(opfer.aufzeichnungen().size(), 1u);

    // The next start sends it only with consent and an endpoint.
    EXPECT_EQ(opfer.lauf("sende", empfaenger.url(), false), QProcess::NormalExit);
    EXPECT_EQ(opfer.lauf("sende", QString(), true), QProcess::NormalExit);
    // Gives a request that was wrongly sent time to arrive before its absence is checked.
    test::laufe(300ms);
    EXPECT_TRUE(empfaenger.koerper.empty());
    // Runs that may not send must keep the record for a later one.
    ASSERT_EQ(opfer.aufzeichnungen().size(), 1u);

    EXPECT_EQ(opfer.lauf("sende", empfaenger.url(), true), QProcess::NormalExit);
    ASSERT_TRUE(test::warteBis([&] { return !empfaenger.koerper.empty(); }, test::grosszuegig(30s)));
    EXPECT_TRUE(opfer.aufzeichnungen().empty());

    const QByteArray& koerper = empfaenger.koerper.front();
    // Searching the raw body also covers fields that the checks below do not name.
    EXPECT_FALSE(koerper.contains("anna")) << koerper.toStdString();
    EXPECT_FALSE(koerper.contains(QByteArray::fromStdString(ordner.pfad().native())))
        << koerper.toStdString();
    const QJsonObject bericht = QJsonDocument::fromJson(koerper).object();
    EXPECT_FALSE(bericht.contains(QStringLiteral("servername")));
    EXPECT_FALSE(bericht.contains(QStringLiteral("benutzer")));
    const QJsonObject ausnahme = bericht.value(QStringLiteral("ausnahmen")).toArray().at(0).toObject();
    EXPECT_EQ(ausnahme.value(QStringLiteral("typ")).toString(), QStringLiteral("SIGSEGV"));
    EXPECT_EQ(ausnahme.value(QStringLiteral("wert")).toString(), QStringLiteral("SIGSEGV in <Pfad>"));
    // The program's frame has no fixed place in the stack, so all packages are collected and
    // searched.
    QStringList pakete;
    for (const auto& r : ausnahme.value(QStringLiteral("rahmen")).toArray())
        pakete << r.toObject().value(QStringLiteral("paket")).toString();
    EXPECT_TRUE(pakete.contains(QStringLiteral("~/bin/app_absturz"))) << pakete.join(' ').toStdString();

    // Sent once: a further start has nothing left to send.
    EXPECT_EQ(opfer.lauf("sende", empfaenger.url(), true), QProcess::NormalExit);
    test::laufe(300ms);
    EXPECT_EQ(empfaenger.koerper.size(), 1u);
}

} // namespace
} // namespace zorvik
