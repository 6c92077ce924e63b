// Moving the app folder into ~/Applications: the order of the steps for every outcome, one real move of a
// built app folder whose relaunch starts the new copy, and a move onto a full disk.

#include "../Shell/Mitschnitt.hpp"
#include "Einstellungen/Anmeldung.hpp"
#include "Einstellungen/Verschieben.hpp"
#include "Kleinlaufwerk.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

using namespace zorvik;
using namespace zorvik::test;

namespace {

struct Aufzeichnung {
    QStringList schritte;
    bool zielDa = false;
    bool ersatzDa = false;
    // The unchecked copy under the work folders' name.
    bool kopieDa = false;
    bool schreibbar = true;
    QString scheitert; // the first step that begins with it throws
    QString idText = QString::fromLatin1(releaseKennung);
    // The versions the installed app and the started copy name.
    std::optional<QString> installiert;
    std::optional<QString> eigene;
};

QString name(const Pfad& p) {
    return QString::fromStdString(p.filename().native());
}

Verschiebeschicht aufzeichnend(Aufzeichnung& a) {
    const auto schritt = [&a](const QString& s) {
        a.schritte << s;
        if (!a.scheitert.isEmpty() && s.startsWith(a.scheitert))
            throw std::runtime_error("kaputt");
    };
    Verschiebeschicht s;
    s.schreibbar = [&a](const Pfad&) { return a.schreibbar; };
    const auto flagge = [&a](const Pfad& p) -> bool& {
        return name(p) == QLatin1String(Verschieben::appName)   ? a.zielDa
               : name(p) == QLatin1String(Verschieben::kopieName) ? a.kopieDa
                                                                  : a.ersatzDa;
    };
    s.vorhanden = [flagge](const Pfad& p) { return flagge(p); };
    // A copy that fails leaves what it wrote so far.
    s.kopiere = [schritt, flagge](const Pfad& q, const Pfad& z, const Verschiebeschicht::Melde&) {
        flagge(z) = true;
        schritt("kopiere " + name(q) + " " + name(z));
    };
    s.loesche = [schritt, flagge](const Pfad& p) {
        schritt("loesche " + name(p));
        flagge(p) = false;
    };
    s.fassung = [&a](const Pfad& p) {
        return p.parent_path() == Verschieben::programme() ? a.installiert : a.eigene;
    };
    s.papierkorb = [schritt, &a](const Pfad& p) {
        if (name(p) == QLatin1String(Verschieben::ersatzName))
            schritt("papierkorbErsatz");
        else
            schritt("papierkorbQuelle " + name(p));
        a.ersatzDa = false;
    };
    s.pruefe = [schritt](const Pfad&, const Pfad& k, const Verschiebeschicht::Melde&) {
        schritt("pruefe " + name(k));
    };
    // A swap leaves the installed app under the new one's name, a rename leaves nothing there.
    s.setzeEin = [schritt, flagge](const Pfad& n, const Pfad& z) {
        schritt("setzeEin " + name(n) + " " + name(z));
        flagge(n) = flagge(z);
        flagge(z) = true;
    };
    s.bundleID = a.idText;
    s.laufwerk = [](const Pfad&) { return std::nullopt; };
    s.ursprung = [](const Pfad& p) { return p; };
    s.verweise = [schritt](const Pfad& app) { schritt("verweise " + name(app)); };
    s.neustart = [schritt](const Pfad& app, const std::optional<Pfad>&) { schritt("neustart " + name(app)); };
    s.beende = [schritt] { schritt("beende"); };
    return s;
}

} // namespace

TEST(Verschieben, AblaufJeAusgang) {
    Testordner ordner;
    const Pfad app = ordner / "home/Downloads/Zorvik.AppDir";
    const QString ersatz = QString::fromLatin1(Verschieben::ersatzName);
    const QString ziel = QString::fromLatin1(Verschieben::appName);
    const QString arbeit = QString::fromLatin1(Verschieben::kopieName);
    const QString kopie = "kopiere Zorvik.AppDir " + arbeit;
    const QString pruefen = "pruefe " + arbeit;
    const QString ablegen = "setzeEin " + arbeit + " " + ersatz;
    const QString einsetzen = "setzeEin " + ersatz + " " + ziel;
    const QString nichtVerschoben = t(QStringLiteral("Nicht verschoben: %@"), {QStringLiteral("kaputt")});

    struct Fall {
        const char* name;
        std::function<void(Aufzeichnung&)> lage;
        QStringList schritte;
        std::optional<QString> antwort;
        QStringList protokoll;
    };
    const std::vector<Fall> faelle{
        {"erstes Mal",
         [](Aufzeichnung&) {},
         {kopie, pruefen, ablegen, einsetzen, "verweise " + ziel, "papierkorbQuelle Zorvik.AppDir", "neustart " + ziel,
          "beende"},
         std::nullopt,
         {}},
        {"ersetzt die installierte",
         [](Aufzeichnung& a) { a.zielDa = true; },
         {kopie, pruefen, ablegen, einsetzen, "verweise " + ziel, "papierkorbErsatz", "papierkorbQuelle Zorvik.AppDir",
          "neustart " + ziel, "beende"},
         std::nullopt,
         {}},
        {"Rest eines Abbruchs",
         [](Aufzeichnung& a) { a.ersatzDa = true; },
         {"papierkorbErsatz", kopie, pruefen, ablegen, einsetzen, "verweise " + ziel, "papierkorbQuelle Zorvik.AppDir",
          "neustart " + ziel, "beende"},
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
             a.scheitert = QStringLiteral("papierkorbErsatz");
         },
         {"papierkorbErsatz"},
         nichtVerschoben,
         {QStringLiteral("Verschieben gescheitert: kaputt")}},
        {"neuere installiert bleibt und startet",
         [](Aufzeichnung& a) {
             a.zielDa = true;
             a.installiert = QStringLiteral("0.2.0");
             a.eigene = QStringLiteral("0.1.0");
         },
         {"neustart " + ziel, "beende"},
         std::nullopt,
         {QStringLiteral("Neuere App bleibt: 0.2.0 installiert, 0.1.0 gestartet")}},
        {"ältere installiert wird ersetzt",
         [](Aufzeichnung& a) {
             a.zielDa = true;
             a.installiert = QStringLiteral("0.1.0");
             a.eigene = QStringLiteral("0.1.1");
         },
         {kopie, pruefen, ablegen, einsetzen, "verweise " + ziel, "papierkorbErsatz", "papierkorbQuelle Zorvik.AppDir",
          "neustart " + ziel, "beende"},
         std::nullopt,
         {}},
        {"alte App bleibt",
         [](Aufzeichnung& a) {
             a.zielDa = true;
             a.scheitert = QStringLiteral("papierkorbErsatz");
         },
         {kopie, pruefen, ablegen, einsetzen, "verweise " + ziel, "papierkorbErsatz", "papierkorbQuelle Zorvik.AppDir",
          "neustart " + ziel, "beende"},
         std::nullopt,
         {QStringLiteral("Bisherige App nicht im Papierkorb: kaputt")}},
        {"gestartete Kopie bleibt",
         [](Aufzeichnung& a) { a.scheitert = QStringLiteral("papierkorbQuelle"); },
         {kopie, pruefen, ablegen, einsetzen, "verweise " + ziel, "papierkorbQuelle Zorvik.AppDir", "neustart " + ziel,
          "beende"},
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
        Mitschnitt mitschnitt;
        Aufzeichnung a;
        fall.lage(a);
        const auto antwort = Verschieben::fuehreAus(app, aufzeichnend(a));
        EXPECT_EQ(a.schritte, fall.schritte);
        EXPECT_EQ(antwort, fall.antwort);
        QStringList protokoll;
        for (const auto& [kategorie, text] : mitschnitt.zeilen())
            protokoll << text;
        EXPECT_EQ(protokoll, fall.protokoll);
    }
}

TEST(Verschieben, NieAufSichSelbstOderInSichHinein) {
    Testordner ordner;
    for (const Pfad& app :
         {Verschieben::programme() / Verschieben::appName, Verschieben::programme().parent_path()}) {
        SCOPED_TRACE(app.native());
        Aufzeichnung a;
        const auto antwort = Verschieben::fuehreAus(app, aufzeichnend(a));
        EXPECT_TRUE(a.schritte.isEmpty()) << a.schritte.join(u',').toStdString();
        EXPECT_EQ(antwort,
                  t(QStringLiteral("Nicht verschoben: %@"), {t(QStringLiteral("Die App liegt schon dort"))}));
    }
}

TEST(Verschieben, ImProgrammeOrdner) {
    Testordner ordner;
    const Pfad programme = ordner / "Applications";
    std::filesystem::create_directories(programme / "Werkzeuge/Zorvik.AppDir");
    std::filesystem::create_directories(ordner / "ApplicationsX/Zorvik.AppDir");
    std::filesystem::create_directory_symlink(programme / "Werkzeuge", ordner / "verweis");
    EXPECT_TRUE(Verschieben::imProgrammeOrdner(programme / "Zorvik.AppDir", programme));
    EXPECT_TRUE(Verschieben::imProgrammeOrdner(programme / "Werkzeuge/Zorvik.AppDir", programme));
    EXPECT_TRUE(Verschieben::imProgrammeOrdner(ordner / "verweis/Zorvik.AppDir", programme));
    EXPECT_FALSE(Verschieben::imProgrammeOrdner(ordner / "ApplicationsX/Zorvik.AppDir", programme));
    EXPECT_FALSE(Verschieben::imProgrammeOrdner(programme, programme));

    const QString release = QString::fromLatin1(releaseKennung);
    EXPECT_TRUE(Verschieben::fragen(ordner / "home/Downloads/Zorvik.AppDir", release));
    EXPECT_FALSE(Verschieben::fragen(Verschieben::programme() / "Zorvik.AppDir", release));
    EXPECT_FALSE(Verschieben::fragen(ordner / "home/Downloads/Zorvik.AppDir", release + QStringLiteral(".entwicklung")));
    EXPECT_FALSE(Verschieben::fragen(std::nullopt, release));
}

TEST(Verschieben, PruefungFindetAbweichungen) {
    Testordner ordner;
    const Pfad a = ordner / "a";
    ordner.schreibe("a/AppRun", "#!/bin/sh\n");
    ordner.schreibe("a/usr/bin/zorvik", "programm");
    std::filesystem::create_symlink("/usr/bin/gs", a / "gs");
    Verschieben::kopiereOrdner(a, ordner / "b");
    EXPECT_NO_THROW(Verschieben::pruefeKopie(a, ordner / "b"));
    EXPECT_THROW(Verschieben::kopiereOrdner(a, ordner / "b"), std::system_error);

    ordner.schreibe("b/usr/bin/zorvik", "programX"); // same size, other bytes
    EXPECT_THROW(Verschieben::pruefeKopie(a, ordner / "b"), std::runtime_error);
    Verschieben::kopiereOrdner(a, ordner / "c");
    std::filesystem::remove(ordner / "c/gs");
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

    const Pfad laden = ordner / "home/Down \"loads\" $HOME `x`";
    const Pfad app = laden / Verschieben::appName;
    QProcess bau;
    bau.start(QString::fromStdString((quellen() / "scripts/make-appdir").native()),
              {QString::fromStdString(zorvikProgramm().parent_path().parent_path().parent_path().native()),
               QString::fromStdString(app.native())});
    ASSERT_TRUE(bau.waitForFinished(120000));
    ASSERT_EQ(bau.exitCode(), 0) << bau.readAllStandardError().toStdString();
    // The login entry is on and names the downloaded copy; the move points it at the new place.
    Anmeldung(Anmeldedienst::system(Autostart::datei(), app / "AppRun")).setze(true);

    // The relaunch waits for this stand-in of the running app to end.
    QProcess laeuft;
    laeuft.start(QString::fromStdString(testprogramm("schlafe").native()), {QStringLiteral("600")});
    ASSERT_TRUE(laeuft.waitForStarted());
    Verschiebeschicht schicht = Verschiebeschicht::standard();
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
    EXPECT_NE(liesDatei(Autostart::datei()).indexOf(Autostart::execWert(ziel / "AppRun").toUtf8()), -1);
    EXPECT_NE(liesDatei(ziel / (std::string(releaseKennung) + ".desktop"))
                  .indexOf(Autostart::execWert(ziel / "AppRun").toUtf8()),
              -1);

    const Pfad neuesProgramm = ziel / "usr/bin/zorvik";
    QThread::msleep(600);
    EXPECT_TRUE(laeuftAus(neuesProgramm).empty()) << "started before the old process ended";
    laeuft.kill();
    laeuft.waitForFinished();
    QElapsedTimer uhr;
    uhr.start();
    std::vector<pid_t> gestartet;
    while ((gestartet = laeuftAus(neuesProgramm)).empty() && uhr.elapsed() < 20000)
        QThread::msleep(100);
    ASSERT_FALSE(gestartet.empty());
    for (pid_t pid : gestartet)
        ::kill(pid, SIGTERM);
}

// A ~/Applications that cannot take the app: the user reads that space is missing, and no copy, partial
// or whole, is left there or in a Trash.
TEST(Verschieben, VollesLaufwerkSagtEsUndLaesstNichtsLiegen) {
    Testordner ordner;
    Kleinlaufwerk laufwerk(Verschieben::programme(), 1 << 20);
    if (!laufwerk.da())
        GTEST_SKIP() << laufwerk.grund().toStdString();
    const Pfad app = ordner / "home/Downloads/Zorvik.AppDir";
    ordner.schreibe("home/Downloads/Zorvik.AppDir/AppRun", "#!/bin/sh\n");
    ordner.schreibe("home/Downloads/Zorvik.AppDir/usr/lib/zorvik/daten", QByteArray(3 << 20, 'z'));
    const std::uintmax_t frei = laufwerk.frei();

    struct Fall {
        const char* name;
        // The disk fills while the copy runs: another program took the space after the check.
        bool spaeterVoll;
        QString antwort;
    };
    const std::vector<Fall> faelle{
        {"zu wenig frei", false,
         t(QStringLiteral("Nicht verschoben: %@"),
           {t(QStringLiteral("Nicht genug Speicherplatz: %@ nötig, %@ frei"),
              {Groesse::text(std::int64_t(Verschieben::groesse(app) + (1 << 20))),
               Groesse::text(std::int64_t(frei))})})},
        {"voll während der Kopie", true,
         t(QStringLiteral("Nicht verschoben: %@"), {t(QStringLiteral("Nicht genug Speicherplatz"))})},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        Verschiebeschicht schicht = Verschiebeschicht::standard();
        schicht.bundleID = QString::fromLatin1(releaseKennung);
        bool weiter = false;
        schicht.neustart = [&](const Pfad&, const std::optional<Pfad>&) { weiter = true; };
        schicht.beende = [&] { weiter = true; };
        if (fall.spaeterVoll)
            schicht.kopiere = [](const Pfad& quelle, const Pfad& ziel, const Verschiebeschicht::Melde&) {
                std::filesystem::copy(quelle, ziel, std::filesystem::copy_options::recursive);
            };
        EXPECT_EQ(Verschieben::fuehreAus(app, schicht), fall.antwort);
        EXPECT_FALSE(weiter);
        EXPECT_TRUE(std::filesystem::is_empty(Verschieben::programme()));
        EXPECT_EQ(laufwerk.frei(), frei);
        EXPECT_TRUE(std::filesystem::exists(app / "usr/lib/zorvik/daten"));
        std::error_code fehler;
        EXPECT_FALSE(std::filesystem::exists(ordner / "home/.local/share/Trash/files", fehler) &&
                     !std::filesystem::is_empty(ordner / "home/.local/share/Trash/files"));
    }
}
