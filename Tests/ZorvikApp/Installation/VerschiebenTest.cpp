// Moving the app folder into ~/Applications: the order of the steps for every outcome, one real move of a
// built app folder whose relaunch starts the new copy, and a move onto a full disk.

#include "../Shell/Mitschnitt.hpp"
#include "Installation/Anmeldung.hpp"
#include "Installation/Updates.hpp"
#include "Installation/Verschieben.hpp"
#include "Shell/Ablage.hpp"
#include "Kleinlaufwerk.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Shell/Sprache.hpp"
#include "Neustart.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <stdexcept>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// State behind the recording layer and the log it leaves. The lambdas built by aufzeichnend read
// and write it by reference, so a test sets the starting state before the move and reads the steps
// afterwards from the same object. It has to outlive the layer.
struct Aufzeichnung {
    // Steps in call order. A step that throws is in here too, because it is logged before it
    // fails.
    QStringList schritte;
    bool zielDa = false;
    bool ersatzDa = false;
    // The unchecked copy under the work folders' name.
    bool kopieDa = false;
    bool schreibbar = true;
    // Empty lets every step succeed. The length of the prefix picks the step: "setzeEin" already
    // stops the first swap, "setzeEin " plus the ersatz name lets that one pass and stops the
    // second.
    QString scheitert; // the first step that begins with it throws
    QString idText = QString::fromLatin1(releaseKennung);
    // The versions the installed app and the started copy name.
    std::optional<QString> installiert;
    // With both versions left empty no comparison is possible, and the cases that leave them so
    // expect an installed app to be replaced.
    std::optional<QString> eigene;
};

QString name(const Pfad& p) {
    return QString::fromStdString(p.filename().native());
}

// Builds a layer that touches no disk: each call that would change something becomes a line in
// a.schritte, and the three flags play the part of the folders in ~/Applications.
Verschiebeschicht aufzeichnend(Aufzeichnung& a) {
    const auto schritt = [&a](const QString& s) {
        a.schritte << s;
        if (!a.scheitert.isEmpty() && s.startsWith(a.scheitert))
            throw std::runtime_error("kaputt");
    };
    Verschiebeschicht s;
    s.schreibbar = [&a](const Pfad&) { return a.schreibbar; };
    // Looks only at the last path component and returns a reference, so the same lambda serves
    // reading and setting. Any name other than appName and kopieName falls through to ersatzDa.
    const auto flagge = [&a](const Pfad& p) -> bool& {
        return name(p) == QLatin1String(Verschieben::appName)     ? a.zielDa
               : name(p) == QLatin1String(Verschieben::kopieName) ? a.kopieDa
                                                                  : a.ersatzDa;
    };
    s.vorhanden = [flagge](const Pfad& p) { return flagge(p); };
    // A copy that fails leaves what it wrote so far.
    s.kopiere = [schritt, flagge](const Pfad& q, const Pfad& z, const Verschiebeschicht::Melde&) {
        // Set before the step is logged, since schritt may throw: the failed copy then still
        // counts as present and has to be deleted.
        flagge(z) = true;
        schritt("kopiere " + name(q) + " " + name(z));
    };
    // The other way round from kopiere: the flag falls only after the step went through, so a
    // failed deletion leaves the folder standing.
    s.loesche = [schritt, flagge](const Pfad& p) {
        schritt("loesche " + name(p));
        flagge(p) = false;
    };
    // The parent folder decides which version is meant, because the installed app and the started
    // copy may carry the same file name.
    s.fassung = [&a](const Pfad& p) {
        return p.parent_path() == Verschieben::programme() ? a.installiert : a.eigene;
    };
    // The two uses get different step names so that a case can let one fail and the other succeed.
    // The source keeps its name in the log, the ersatz folder needs none.
    s.papierkorb = [schritt, &a](const Pfad& p) {
        if (name(p) == QLatin1String(Verschieben::ersatzName))
            schritt("papierkorbErsatz");
        else
            schritt("papierkorbQuelle " + name(p));
        // Reached only when the step did not throw, so a leftover that could not be trashed stays
        // present.
        a.ersatzDa = false;
    };
    s.pruefe = [schritt](const Pfad&, const Pfad& k, const Verschiebeschicht::Melde&) {
        schritt("pruefe " + name(k));
    };
    // A swap leaves the installed app under the new one's name, a rename leaves nothing there.
    s.setzeEin = [schritt, flagge](const Pfad& n, const Pfad& z) {
        schritt("setzeEin " + name(n) + " " + name(z));
        // The old state of z must be read before the next line overwrites it. With an app
        // installed, the last swap leaves ersatzDa true and papierkorbErsatz follows; on a first
        // install it becomes false and that step is missing.
        flagge(n) = flagge(z);
        flagge(z) = true;
    };
    s.bundleID = a.idText;
    s.laufwerk = [](const Pfad&) { return std::nullopt; };
    // The path comes back unchanged, so the expected steps can name the source by the path handed
    // to fuehreAus.
    s.ursprung = [](const Pfad& p) { return p; };
    s.verweise = [schritt](const Pfad& app) { schritt("verweise " + name(app)); };
    s.neustart = [schritt](const Pfad& app, const std::optional<Pfad>&) { schritt("neustart " + name(app)); };
    // Only logged: the test process has to live on to compare the results.
    s.beende = [schritt] { schritt("beende"); };
    return s;
}

} // namespace

// Runs the move once per row against the recording layer and compares three things: the exact
// steps, the answer for the user and the log lines. Failures before the app is in place undo the
// copy and are reported; failures to trash something afterwards are only logged, and the move
// carries on.
TEST(Verschieben, AblaufJeAusgang) {
    Testordner ordner;
    // Just a path, never created, since the recording layer does not look at the disk.
    const Pfad app = ordner / "home/Downloads/Zorvik.AppDir";
    const QString ersatz = QString::fromLatin1(Verschieben::ersatzName);
    const QString ziel = QString::fromLatin1(Verschieben::appName);
    const QString arbeit = QString::fromLatin1(Verschieben::kopieName);
    const QString kopie = "kopiere Zorvik.AppDir " + arbeit;
    const QString pruefen = "pruefe " + arbeit;
    // The copy changes its name once it has passed the check. So kopieName stands for something
    // unchecked that may be deleted, while ersatzName holds either a checked copy or the app that
    // was swapped out.
    const QString ablegen = "setzeEin " + arbeit + " " + ersatz;
    const QString einsetzen = "setzeEin " + ersatz + " " + ziel;
    // Expected texts go through t like the answers do, so the comparison does not depend on the
    // language in force.
    const QString nichtVerschoben = t(QStringLiteral("Nicht verschoben: %@"), {QStringLiteral("kaputt")});

    struct Fall {
        const char* name;
        // Changes the fresh default state into the starting position of the case; an empty body
        // means a first install with nothing lying around.
        std::function<void(Aufzeichnung&)> lage;
        QStringList schritte;
        // No value means that the user gets no message. That also holds where something was merely
        // logged, as when the old app could not be trashed.
        std::optional<QString> antwort;
        QStringList protokoll;
    };
    const std::vector<Fall> faelle{
        {"erstes Mal",
         [](Aufzeichnung&) {},
         {kopie, pruefen, ablegen, einsetzen, "verweise " + ziel, "papierkorbQuelle Zorvik.AppDir",
          "neustart " + ziel, "beende"},
         std::nullopt,
         {}},
        {"ersetzt die installierte",
         [](Aufzeichnung& a) { a.zielDa = true; },
         {kopie, pruefen, ablegen, einsetzen, "verweise " + ziel, "papierkorbErsatz",
          "papierkorbQuelle Zorvik.AppDir", "neustart " + ziel, "beende"},
         std::nullopt,
         {}},
        {"Rest eines Abbruchs",
         [](Aufzeichnung& a) { a.ersatzDa = true; },
         {"papierkorbErsatz", kopie, pruefen, ablegen, einsetzen, "verweise " + ziel,
          "papierkorbQuelle Zorvik.AppDir", "neustart " + ziel, "beende"},
         std::nullopt,
         {}},
        {"Entwicklungsbau",
         [](Aufzeichnung& a) { a.idText = QStringLiteral("ch.tarnivelle.zorvik.entwicklung"); },
         {},
         QStringLiteral("Nicht verschoben: Entwicklungsbau"),
         {}},
        {"ohne Schreibrechte",
         [](Aufzeichnung& a) { a.schreibbar = false; },
         {},
         t(QStringLiteral("Nicht verschoben: %@"),
           {t(QStringLiteral("Keine Schreibrechte in ~/Applications"))}),
         {}},
        {"Kopie scheitert",
         [](Aufzeichnung& a) { a.scheitert = QStringLiteral("kopiere"); },
         {kopie, "loesche " + arbeit},
         nichtVerschoben,
         {QStringLiteral("Verschieben gescheitert: kaputt")}},
        {"Prüfung scheitert",
         [](Aufzeichnung& a) {
             // The check fails after the copy is complete, so the whole copy is deleted under its
             // working name and neither swap is tried.
             a.scheitert = QStringLiteral("pruefe");
             a.ersatzDa = false;
         },
         {kopie, pruefen, "loesche " + arbeit},
         nichtVerschoben,
         {QStringLiteral("Verschieben gescheitert: kaputt")}},
        {"Ablegen scheitert",
         [](Aufzeichnung& a) { a.scheitert = QStringLiteral("setzeEin"); },
         {kopie, pruefen, ablegen, "loesche " + arbeit},
         nichtVerschoben,
         {QStringLiteral("Verschieben gescheitert: kaputt")}},
        {"Tausch scheitert",
         [ersatz](Aufzeichnung& a) { a.scheitert = "setzeEin " + ersatz; },
         {kopie, pruefen, ablegen, einsetzen, "loesche " + ersatz},
         nichtVerschoben,
         {QStringLiteral("Verschieben gescheitert: kaputt")}},
        // A copy a kill left unchecked is ours and half done: deleted, never kept in the Trash.
        {"halbe Kopie eines Abbruchs",
         [](Aufzeichnung& a) { a.kopieDa = true; },
         {"loesche " + arbeit, kopie, pruefen, ablegen, einsetzen, "verweise " + ziel,
          "papierkorbQuelle Zorvik.AppDir", "neustart " + ziel, "beende"},
         std::nullopt,
         {}},
        // The leftover may be the app an interrupted move swapped out: it is never deleted.
        {"Rest bleibt liegen",
         [](Aufzeichnung& a) {
             a.ersatzDa = true;
             // Fails before anything is copied. The name is still taken, and swapping onto it
             // would bring the leftover under kopieName, where it could be deleted.
             a.scheitert = QStringLiteral("papierkorbErsatz");
         },
         {"papierkorbErsatz"},
         nichtVerschoben,
         {QStringLiteral("Verschieben gescheitert: kaputt")}},
        {"neuere installiert bleibt und startet",
         [](Aufzeichnung& a) {
             // Installed 0.2.0 against started 0.1.0: nothing is copied or trashed, the relaunch
             // simply goes to the installed app and the started one ends.
             a.zielDa = true;
             a.installiert = QStringLiteral("0.2.0");
             a.eigene = QStringLiteral("0.1.0");
         },
         {"neustart " + ziel, "beende"},
         std::nullopt,
         {QStringLiteral("Neuere App bleibt: 0.2.0 installiert, 0.1.0 gestartet")}},
        {"ältere installiert wird ersetzt",
         [](Aufzeichnung& a) {
             // 0.1.0 against 0.1.1 differs only in the last number, which is enough for the
             // installed app to count as older and to be swapped out.
             a.zielDa = true;
             a.installiert = QStringLiteral("0.1.0");
             a.eigene = QStringLiteral("0.1.1");
         },
         {kopie, pruefen, ablegen, einsetzen, "verweise " + ziel, "papierkorbErsatz",
          "papierkorbQuelle Zorvik.AppDir", "neustart " + ziel, "beende"},
         std::nullopt,
         {}},
        {"alte App bleibt",
         [](Aufzeichnung& a) {
             a.zielDa = true;
             // The same step as in the case with the leftover, but here it comes after the swap:
             // the new app is already in place, so the failure costs only a log line.
             a.scheitert = QStringLiteral("papierkorbErsatz");
         },
         {kopie, pruefen, ablegen, einsetzen, "verweise " + ziel, "papierkorbErsatz",
          "papierkorbQuelle Zorvik.AppDir", "neustart " + ziel, "beende"},
         std::nullopt,
         {QStringLiteral("Bisherige App nicht im Papierkorb: kaputt")}},
        {"gestartete Kopie bleibt",
         [](Aufzeichnung& a) { a.scheitert = QStringLiteral("papierkorbQuelle"); },
         {kopie, pruefen, ablegen, einsetzen, "verweise " + ziel, "papierkorbQuelle Zorvik.AppDir",
          "neustart " + ziel, "beende"},
         std::nullopt,
         {QStringLiteral("Altes Bündel nicht im Papierkorb: kaputt")}},
        {"Neustart scheitert",
         [](Aufzeichnung& a) { a.scheitert = QStringLiteral("neustart"); },
         {kopie, pruefen, ablegen, einsetzen, "verweise " + ziel, "papierkorbQuelle Zorvik.AppDir",
          "neustart " + ziel},
         t(QStringLiteral("Kopiert nach %@, aber nicht neu gestartet: %@"),
           {pfadText(Verschieben::programme()), QStringLiteral("kaputt")}),
         {QStringLiteral("Neustart gescheitert: kaputt")}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // A new recorder for each case, created before the move, so that no line of an earlier
        // case is counted.
        Mitschnitt mitschnitt;
        Aufzeichnung a;
        fall.lage(a);
        const auto antwort = Verschieben::fuehreAus(app, aufzeichnend(a));
        // Compares order and number as well, so an additional or repeated step fails the case just
        // as a missing one does.
        EXPECT_EQ(a.schritte, fall.schritte);
        EXPECT_EQ(antwort, fall.antwort);
        QStringList protokoll;
        for (const auto& [kategorie, text] : mitschnitt.zeilen())
            protokoll << text;
        // An empty expectation is a check too: the refusals for a development build or missing
        // write access must log nothing.
        EXPECT_EQ(protokoll, fall.protokoll);
    }
}

// The first path is the target itself, the second the folder that contains ~/Applications. Copying
// the latter would put the copy inside its own source.
TEST(Verschieben, NieAufSichSelbstOderInSichHinein) {
    Testordner ordner;
    for (const Pfad& app :
         {Verschieben::programme() / Verschieben::appName, Verschieben::programme().parent_path()}) {
        SCOPED_TRACE(app.native());
        Aufzeichnung a;
        const auto antwort = Verschieben::fuehreAus(app, aufzeichnend(a));
        // Not even the clearing of leftovers may run, so the refusal has to come before the first
        // step.
        EXPECT_TRUE(a.schritte.isEmpty()) << a.schritte.join(u',').toStdString();
        EXPECT_EQ(antwort,
                  t(QStringLiteral("Nicht verschoben: %@"), {t(QStringLiteral("Die App liegt schon dort"))}));
    }
}

// Covers the path test and the decision whether to offer the move. Real folders and a real link
// are needed because links have to be resolved on disk.
TEST(Verschieben, ImProgrammeOrdner) {
    Testordner ordner;
    const Pfad programme = ordner / "Applications";
    std::filesystem::create_directories(programme / "Werkzeuge/Zorvik.AppDir");
    // A neighbour whose name begins with the same letters: comparing the paths as plain text would
    // take it for a subfolder.
    std::filesystem::create_directories(ordner / "ApplicationsX/Zorvik.AppDir");
    std::filesystem::create_directory_symlink(programme / "Werkzeuge", ordner / "verweis");
    // This folder does not exist on disk, and the answer must still be true.
    EXPECT_TRUE(Verschieben::imProgrammeOrdner(programme / "Zorvik.AppDir", programme));
    EXPECT_TRUE(Verschieben::imProgrammeOrdner(programme / "Werkzeuge/Zorvik.AppDir", programme));
    // The path as written lies outside; only following the link shows that the app is within the
    // folder.
    EXPECT_TRUE(Verschieben::imProgrammeOrdner(ordner / "verweis/Zorvik.AppDir", programme));
    EXPECT_FALSE(Verschieben::imProgrammeOrdner(ordner / "ApplicationsX/Zorvik.AppDir", programme));
    // The folder does not count as lying within itself.
    EXPECT_FALSE(Verschieben::imProgrammeOrdner(programme, programme));

    const QString release = QString::fromLatin1(releaseKennung);
    // The question needs all three: a known app path, a place outside ~/Applications and exactly
    // the release ID. Each of the following lines takes one of them away.
    EXPECT_TRUE(Verschieben::fragen(ordner / "home/Downloads/Zorvik.AppDir", release));
    EXPECT_FALSE(Verschieben::fragen(Verschieben::programme() / "Zorvik.AppDir", release));
    // The ID only begins with the release ID, so a prefix comparison would wrongly ask here.
    EXPECT_FALSE(Verschieben::fragen(ordner / "home/Downloads/Zorvik.AppDir", release + QStringLiteral(".entwicklung")));
    EXPECT_FALSE(Verschieben::fragen(std::nullopt, release));
}

// Makes a good copy first, then spoils one property at a time: the bytes of a file, then the
// target of a link.
TEST(Verschieben, PruefungFindetAbweichungen) {
    Testordner ordner;
    const Pfad a = ordner / "a";
    ordner.schreibe("a/AppRun", "#!/bin/sh\n");
    ordner.schreibe("a/usr/bin/zorvik", "programm");
    // The link may point to nothing on this machine; what counts is that it is copied as a link
    // and compared by its target.
    std::filesystem::create_symlink("/usr/bin/gs", a / "gs");
    Verschieben::kopiereOrdner(a, ordner / "b");
    EXPECT_NO_THROW(Verschieben::pruefeKopie(a, ordner / "b"));
    // The target exists by now. Copying must fail rather than mix two app folders.
    EXPECT_THROW(Verschieben::kopiereOrdner(a, ordner / "b"), std::system_error);

    ordner.schreibe("b/usr/bin/zorvik", "programX"); // same size, other bytes
    EXPECT_THROW(Verschieben::pruefeKopie(a, ordner / "b"), std::runtime_error);
    // A fresh copy, because b already differs and would throw for the wrong reason.
    Verschieben::kopiereOrdner(a, ordner / "c");
    std::filesystem::remove(ordner / "c/gs");
    // Still a link under the same name, only with another target, so a check for mere presence
    // would miss it.
    std::filesystem::create_symlink("/usr/bin/qpdf", ordner / "c/gs");
    EXPECT_THROW(Verschieben::pruefeKopie(a, ordner / "c"), std::runtime_error);
}

TEST(Verschieben, EchterUmzugStartetDieNeueKopie) {
    Testordner ordner;
    // A desktop of its own: the relaunched app registers on this bus, not on the one other tests use.
    Testschreibtisch::Wahl wahl;
    wahl.fensterverwalter = false;
    Testschreibtisch schreibtisch(wahl);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", schreibtisch.busAdresse().toUtf8().constData(), 1);
    ::setenv("DISPLAY", schreibtisch.display().toUtf8().constData(), 1);

    // Spaces, quotes, a dollar sign and backquotes mean something to a shell and in an Exec value,
    // so a path passed on without quoting would go astray.
    const Pfad laden = ordner / "home/Down \"loads\" $HOME `x`";
    const Pfad app = laden / Verschieben::appName;
    QProcess bau;
    bau.start(QString::fromStdString((quellen() / "scripts/make-appdir").native()),
              {QString::fromStdString(zorvikProgramm().parent_path().parent_path().parent_path().native()),
               QString::fromStdString(app.native())});
    ASSERT_TRUE(bau.waitForFinished(120000));
    // Stops the test here, as everything below needs the built folder.
    ASSERT_EQ(bau.exitCode(), 0) << bau.readAllStandardError().toStdString();
    // The login entry is on and names the downloaded copy; the move points it at the new place.
    Anmeldung(Anmeldedienst::system(Autostart::datei(), app / "AppRun")).setze(true);

    // The relaunch waits for this stand-in of the running app to end.
    QProcess laeuft;
    // Sleeps far longer than all waits below together, so it ends only when the test kills it.
    laeuft.start(QString::fromStdString(testprogramm("schlafe").native()), {QStringLiteral("600")});
    ASSERT_TRUE(laeuft.waitForStarted());
    Verschiebeschicht schicht = Verschiebeschicht::standard();
    // Without the release ID the move would be refused as a development build.
    schicht.bundleID = QString::fromLatin1(releaseKennung);
    schicht.neustart = [&](const Pfad& neu, const std::optional<Pfad>& laufwerk) {
        Verschieben::neustart(neu, laufwerk, laeuft.processId());
    };
    bool beendet = false;
    schicht.beende = [&] { beendet = true; };

    const Pfad ziel = Verschieben::programme() / Verschieben::appName;
    EXPECT_EQ(Verschieben::fuehreAus(app, schicht), std::nullopt);
    EXPECT_TRUE(beendet);
    EXPECT_FALSE(std::filesystem::exists(app));
    EXPECT_TRUE(std::filesystem::exists(ordner / "home/.local/share/Trash/files" / Verschieben::appName));
    EXPECT_FALSE(std::filesystem::exists(Verschieben::programme() / Verschieben::ersatzName));
    // Searches for the path in its quoted form. indexOf gives -1 when it is missing, so the entry
    // must already name the new place.
    EXPECT_NE(liesDatei(Autostart::datei()).indexOf(Autostart::execWert(ziel / "AppRun").toUtf8()), -1);
    EXPECT_NE(liesDatei(ziel / (std::string(releaseKennung) + ".desktop"))
                  .indexOf(Autostart::execWert(ziel / "AppRun").toUtf8()),
              -1);

    const Pfad neuesProgramm = ziel / "usr/bin/zorvik";
    // Once the relaunch has looked at the old process and gone to sleep, the new app would have started.
    QElapsedTimer frist;
    frist.start();
    bool wartet = false;
    // Ends on whichever comes first: the relaunch waits, the new app runs too early, or 30 s have
    // passed. The two checks below tell these apart.
    while (!(wartet = neustartWartetAuf(laeuft.processId())) && laeuftAus(neuesProgramm).empty() &&
           frist.elapsed() < 30000)
        QThread::msleep(20);
    EXPECT_TRUE(laeuftAus(neuesProgramm).empty()) << "started before the old process ended";
    // Without this the check above would also hold for a relaunch that never looked at the old process.
    EXPECT_TRUE(wartet) << "no relaunch waited for the old process within 30 s";
    laeuft.kill();
    // Also collects the ended child. Until then its process ID would remain taken as a zombie.
    laeuft.waitForFinished();
    QElapsedTimer uhr;
    uhr.start();
    std::vector<pid_t> gestartet;
    while ((gestartet = laeuftAus(neuesProgramm)).empty() && uhr.elapsed() < 20000)
        QThread::msleep(100);
    // An assertion, since an empty list would make the clean-up below pass without anything having
    // started.
    ASSERT_FALSE(gestartet.empty());
    // The started apps are no children of this test, so they have to be ended by hand.
    for (pid_t pid : gestartet)
        ::kill(pid, SIGTERM);
}

// A ~/Applications that cannot take the app: the user reads that space is missing, and no copy, partial
// or whole, is left there or in a Trash.
TEST(Verschieben, VollesLaufwerkSagtEsUndLaesstNichtsLiegen) {
    Testordner ordner;
    const Pfad app = ordner / "home/Downloads/Zorvik.AppDir";
    ordner.schreibe("home/Downloads/Zorvik.AppDir/AppRun", "#!/bin/sh\n");
    // 3 MiB of data, chosen between the two drive sizes: too much for the 1 MiB drive, well within
    // the 8 MiB one.
    ordner.schreibe("home/Downloads/Zorvik.AppDir/usr/lib/zorvik/daten", QByteArray(3 << 20, 'z'));
    const QString voll =
        t(QStringLiteral("Nicht verschoben: %@"), {t(QStringLiteral("Nicht genug Speicherplatz"))});

    struct Fall {
        const char* name;
        std::uintmax_t laufwerk;
        // Another program takes the rest of the space once the first block of the copy is written.
        bool spaeterVoll;
    };
    const std::vector<Fall> faelle{
        {"zu wenig frei", 1 << 20, false},
        {"voll während der Kopie", 8 << 20, true},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // Lies over ~/Applications for one round of the loop. Where it cannot be set up, the test
        // is skipped with the reason given.
        Kleinlaufwerk laufwerk(Verschieben::programme(), fall.laufwerk);
        if (!laufwerk.da())
            GTEST_SKIP() << laufwerk.grund().toStdString();
        // Taken before the move and compared at the end, which also reveals space held by
        // something that no listing shows.
        const std::uintmax_t frei = laufwerk.frei();
        // The small drive is refused beforehand, with numbers: the app's 3 MiB and a little more
        // plus a reserve of 1 MiB, so about 4 MiB needed. On the 8 MiB drive that fits, so the
        // shortage shows only while writing and the text has no numbers.
        const QString antwort =
            fall.laufwerk < Verschieben::groesse(app)
                ? t(QStringLiteral("Nicht verschoben: %@"),
                    {t(QStringLiteral("Nicht genug Speicherplatz: %@ nötig, %@ frei"),
                       {Groesse::text(std::int64_t(Verschieben::groesse(app) + (1 << 20))),
                        Groesse::text(std::int64_t(frei))})})
                : voll;
        Verschiebeschicht schicht = Verschiebeschicht::standard();
        schicht.bundleID = QString::fromLatin1(releaseKennung);
        // Becomes true if the move goes on to relaunch or end the app, which must not happen after
        // a failure.
        bool weiter = false;
        schicht.neustart = [&](const Pfad&, const std::optional<Pfad>&) { weiter = true; };
        schicht.beende = [&] { weiter = true; };
        const Pfad fremd = Verschieben::programme() / "fremd";
        if (fall.spaeterVoll)
            schicht.fortschritt = [&](int prozent) {
                // The percentage is above 0 only once part of the copy is written. The look for
                // the file makes sure the space is filled just once, though progress is reported
                // repeatedly.
                if (prozent > 0 && !std::filesystem::exists(fremd))
                    laufwerk.fuelle(fremd);
            };
        EXPECT_EQ(Verschieben::fuehreAus(app, schicht), antwort);
        // Shows that the second case really filled the drive during the copy.
        EXPECT_EQ(std::filesystem::exists(fremd), fall.spaeterVoll);
        // Has to go before the folder is checked for emptiness and the free space is compared.
        std::filesystem::remove(fremd);
        EXPECT_FALSE(weiter);
        EXPECT_TRUE(std::filesystem::is_empty(Verschieben::programme()));
        EXPECT_EQ(laufwerk.frei(), frei);
        EXPECT_TRUE(std::filesystem::exists(app / "usr/lib/zorvik/daten"));
        std::error_code fehler;
        // The Trash folder may never have been created. The first half then is false and keeps
        // is_empty, which would throw, from being called.
        EXPECT_FALSE(std::filesystem::exists(ordner / "home/.local/share/Trash/files", fehler) &&
                     !std::filesystem::is_empty(ordner / "home/.local/share/Trash/files"));
    }
}

namespace {

// An app folder whose AppRun writes `wer` into the file "gestartet" and whose entries name the place
// the build laid it out in.
void legeApp(const Testordner& ordner, const std::string& ort, const QByteArray& wer,
             const QByteArray& fassung) {
    const QByteArray marke = QByteArray::fromStdString((ordner / "gestartet").native());
    // The entry script leaves a trace of which app ran; schreibe returns the file's path, so its
    // parent is the app folder.
    const Pfad app =
        ordner.schreibe(ort + "/AppRun", "#!/bin/sh\necho " + wer + " > '" + marke + "'\n").parent_path();
    std::filesystem::permissions(app / "AppRun", std::filesystem::perms::owner_all);
    // The build path is not the place the app lies in, so finding the right path here later proves
    // that the entry was rewritten.
    ordner.schreibe(ort + "/ch.tarnivelle.zorvik.desktop",
                    "[Desktop Entry]\nExec=/home/bau/zorvik/AppDir/AppRun %U\nX-AppImage-Version=" + fassung +
                        "\n");
    ordner.schreibe(ort + "/ch.tarnivelle.zorvik.service",
                    "[D-BUS Service]\nName=ch.tarnivelle.zorvik\nExec=/home/bau/zorvik/AppDir/AppRun\n");
    ordner.schreibe(ort + "/usr/lib/zorvik/daten", QByteArray(3 << 20, 'z'));
}

// The Exec value of the login entry, run as the session would: what it started, or "" when nothing ran.
QByteArray startetBeiDerAnmeldung(const Testordner& ordner) {
    // Removes the trace of an earlier run, which would otherwise be taken for this one.
    std::filesystem::remove(ordner / "gestartet");
    QByteArray exec;
    // Takes what follows the five characters of "Exec="; with several such lines the last one
    // counts.
    for (const QByteArray& zeile : liesDatei(Autostart::datei()).split('\n'))
        if (zeile.startsWith("Exec="))
            exec = zeile.mid(5);
    QProcess start;
    // Run through a shell so that the quoting in the value is undone before the program is called.
    start.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(exec)});
    start.waitForFinished(10000);
    return liesDatei(ordner / "gestartet").trimmed();
}

} // namespace

// A move killed in each of its steps, then the next start from the download folder and one from
// ~/Applications: nothing of the move is left there (a half copy deleted, an old app in the Trash), the
// app there names itself in its entries, and the login entry starts an app that is there.
TEST(Verschieben, AbbruchInJedemSchrittLaesstBeimStartNichtsLiegen) {
    struct Fall {
        const char* schritt;
        // Whether an older app, 0.1.0, is installed before the move of 0.2.0.
        bool altDa;
        // Which app ~/Applications holds after the kill, and what the login entry starts after each start.
        const char* installiert;
        const char* anmeldungVonDownloads;
    };
    // The expected app changes with the swap into place: a kill before it leaves the old app or
    // none, a kill at "verweise" comes after it and finds the new one.
    for (const Fall& f : {Fall{"kopie", true, "alt", "neu"}, Fall{"sync", true, "alt", "neu"},
                          Fall{"platzieren", true, "alt", "neu"}, Fall{"platzieren", false, "", "neu"},
                          Fall{"verweise", false, "neu", "neu"}, Fall{"verweise", true, "neu", "neu"}}) {
        SCOPED_TRACE(std::string(f.schritt) + (f.altDa ? " mit alter App" : ""));
        Testordner ordner;
        const Pfad app = ordner / "home/Downloads/Zorvik.AppDir";
        const Pfad programme = Verschieben::programme();
        legeApp(ordner, "home/Downloads/Zorvik.AppDir", "neu", "0.2.0");
        std::filesystem::create_directories(programme);
        if (f.altDa) {
            legeApp(ordner, "home/Applications/Zorvik.AppDir", "alt", "0.1.0");
            // Gives the old app entries that name its own place, as after a proper install;
            // legeApp leaves the build path in them.
            Verschieben::schreibeVerweise(programme / Verschieben::appName);
        }
        Anmeldung(Anmeldedienst::system(Autostart::datei(), app / "AppRun")).setze(true);

        QProcess umzug;
        // A process of its own, since the kill must hit the move and not the test.
        umzug.start(pfadText(testprogramm("app_verschieben")),
                    {pfadText(app), QString::fromLatin1(f.schritt)});
        ASSERT_TRUE(umzug.waitForFinished(60000));
        // Proves that the helper died in the middle. Had it finished the move, the checks below
        // would say nothing about an interruption.
        ASSERT_EQ(umzug.exitStatus(), QProcess::CrashExit) << umzug.readAllStandardError().toStdString();

        const Pfad installiert = programme / Verschieben::appName;
        // The order counts: the first start clears up what the kill left, the second must find the
        // folder in order and points the login entry at the installed app.
        for (const Pfad& start : {app, installiert}) {
            // Skips the installed app where the kill came before a first install was in place.
            if (!std::filesystem::exists(start))
                continue;
            SCOPED_TRACE(pfadText(start).toStdString());
            Updates::Aufbau aufbau;
            aufbau.einstellungen = std::make_shared<Einstellungen>(
                QString::fromStdString((ordner / "einstellungen.ini").native()));
            aufbau.kennung = QString::fromLatin1(releaseKennung);
            aufbau.app = start;
            aufbau.schicht = Verschiebeschicht::standard();
            Updates updates(aufbau);
            updates.starte();
            // Clearing up runs in the background, so the folder may be looked at only after it has
            // ended.
            updates.aufraeumen().waitForFinished();

            std::set<std::string> da;
            for (const auto& e : std::filesystem::directory_iterator(programme))
                da.insert(e.path().filename().native());
            EXPECT_EQ(da,
                      *f.installiert ? std::set<std::string>{Verschieben::appName} : std::set<std::string>{});
            // Tests the first character: an empty text has only its terminating zero and skips the
            // block.
            if (*f.installiert) {
                EXPECT_NE(liesDatei(installiert / "AppRun").indexOf(f.installiert), -1);
                EXPECT_NE(
                    liesDatei(installiert / "ch.tarnivelle.zorvik.desktop")
                        .indexOf("Exec=" + Autostart::execWert(installiert / "AppRun").toUtf8() + " %U"),
                    -1);
                EXPECT_NE(liesDatei(installiert / "ch.tarnivelle.zorvik.service")
                              .indexOf("Exec=" + Autostart::befehl(installiert / "AppRun").toUtf8()),
                          -1);
            }
            // With an old app still installed, the entry starts "neu" after the start from the
            // download folder and "alt" after the one from ~/Applications: it follows the app
            // started last.
            EXPECT_EQ(startetBeiDerAnmeldung(ordner),
                      QByteArray(start == app ? f.anmeldungVonDownloads : f.installiert));
        }
        // Only an app that was installed goes to the Trash, never a copy of ours.
        std::set<std::string> papierkorb;
        // A missing Trash folder sets the error code and yields an empty range instead of
        // throwing.
        std::error_code fehler;
        for (const auto& e :
             std::filesystem::directory_iterator(ordner / "home/.local/share/Trash/files", fehler))
            papierkorb.insert(e.path().filename().native());
        if (QByteArray(f.schritt) == "verweise" && f.altDa) {
            // The swap left the old app under ersatzName, and the next start moved it to the Trash
            // under that name; its script still says "alt".
            EXPECT_EQ(papierkorb, std::set<std::string>{Verschieben::ersatzName});
            EXPECT_NE(liesDatei(ordner / "home/.local/share/Trash/files" / Verschieben::ersatzName / "AppRun")
                          .indexOf("alt"),
                      -1);
        } else if (QByteArray(f.schritt) == "platzieren") {
            // Holds with and without an old app: whatever stands under ersatzName is trashed at
            // the next start, not deleted.
            EXPECT_EQ(papierkorb, std::set<std::string>{Verschieben::ersatzName});
        } else {
            // Covers the kills during "kopie" and "sync", whose remains are deleted, and
            // "verweise" on a first install, where nothing was swapped out.
            EXPECT_TRUE(papierkorb.empty());
        }
    }
}
