// The real program, started as the user starts it, on a home and XDG folders inside a test folder.

#include "Bildwegfixtures.hpp"
#include "Tausch/Dateien.hpp"
#include "Eigenerbus.hpp"
#include "Sitzung/Waechter.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <optional>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

QProcessEnvironment offscreen() {
    auto umgebung = QProcessEnvironment::systemEnvironment(); // HOME and XDG_* from the test folder
    umgebung.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"),
                    QStringLiteral("zorvik.start.debug=true\nzorvik.automatik.debug=true"));
    return umgebung;
}

// One run of `zorvik` without a display, on the test's own session bus.
class Lauf : public Zorviklauf {
public:
    explicit Lauf(const EigenerBus& bus, const QStringList& argumente = {}, const Pfad& arbeitsordner = {})
        : Zorviklauf(aufBus(bus), argumente, arbeitsordner) {}

private:
    static QProcessEnvironment aufBus(const EigenerBus& bus) {
        auto umgebung = offscreen();
        umgebung.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.adresse);
        return umgebung;
    }
};

std::vector<Pfad> inhalt(const Pfad& ordner) {
    std::vector<Pfad> liste;
    std::error_code f;
    for (const auto& e : std::filesystem::directory_iterator(ordner, f))
        liste.push_back(e.path());
    std::sort(liste.begin(), liste.end());
    return liste;
}

// A home of its own with the Desktop the program watches, and a session bus of its own.
class Zorvik : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.adresse.isEmpty());
        std::filesystem::create_directories(ordner / "home/Desktop");
        schreibtisch = echterPfad(ordner / "home/Desktop");
        // Not a fresh install: the tour would hold the automation back.
        rundgangGesehen(QProcessEnvironment::systemEnvironment());
    }
    Testordner ordner;
    EigenerBus bus;
    Pfad schreibtisch;
    const Pfad papierkorb = ordner / "home/.local/share/Trash/files";
};

} // namespace

TEST_F(Zorvik, SchreibtischWirdVerkleinertUndDasJournalBleibt) {
    const Pfad journalOrt = Journal::standardOrt(bundleKennung());
    std::filesystem::create_directories(ordner / "quelle");
    // Made before the start, copied in afterwards as a screenshot tool and a photo import would.
    const Pfad png =
        bildweg::bildschirmPNG(ordner / "quelle/Bildschirmfoto 2026-03-05 um 15.00.00.png", 1400, 900);
    const Pfad jpg = bildweg::fotoJPEG(ordner / "quelle/Ferien.jpg", 1600, 1200, 97);
    const Pfad vorhanden = bildweg::fotoJPEG(schreibtisch / "Alt.jpg", 400, 300, 97);
    std::filesystem::last_write_time(vorhanden, std::filesystem::last_write_time(vorhanden) - 1h);
    const auto groesse = [](const Pfad& p) {
        return static_cast<std::int64_t>(std::filesystem::file_size(p));
    };
    const std::int64_t pngVorher = groesse(png);
    const std::int64_t jpgVorher = groesse(jpg);
    const QString gelesen = QStringLiteral("Ordner gelesen: ") + pfadText(schreibtisch);

    std::optional<QString> markePNG;
    std::optional<QString> markeJPG;
    {
        Lauf lauf(bus);
        ASSERT_TRUE(lauf.meldet(gelesen)) << lauf.ausgabe().toStdString();
        std::filesystem::copy_file(png, schreibtisch / png.filename());
        std::filesystem::copy_file(jpg, schreibtisch / jpg.filename());

        const auto fertig = [&] {
            return istErgebnis(schreibtisch / png.filename()) && istErgebnis(schreibtisch / jpg.filename()) &&
                   inhalt(papierkorb).size() == 2;
        };
        ASSERT_TRUE(lauf.warteBis(fertig)) << lauf.ausgabe().toStdString();
        EXPECT_LT(groesse(schreibtisch / png.filename()), pngVorher);
        EXPECT_LT(groesse(schreibtisch / jpg.filename()), jpgVorher);
        // The originals, untouched, in the Trash.
        EXPECT_EQ(inhalt(papierkorb),
                  (std::vector<Pfad>{papierkorb / png.filename(), papierkorb / jpg.filename()}));
        EXPECT_EQ(liesDatei(papierkorb / png.filename()), liesDatei(png));
        EXPECT_EQ(liesDatei(papierkorb / jpg.filename()), liesDatei(jpg));
        markePNG = ergebnisMarkeWert(schreibtisch / png.filename());
        markeJPG = ergebnisMarkeWert(schreibtisch / jpg.filename());

        // Its own results settle too, and are still left alone a settle and batch window later; so is
        // the photo that was there before the start.
        lauf.warteBis([] { return false; }, 4s);
        EXPECT_EQ(ergebnisMarkeWert(schreibtisch / png.filename()), markePNG);
        EXPECT_EQ(ergebnisMarkeWert(schreibtisch / jpg.filename()), markeJPG);
        EXPECT_FALSE(istErgebnis(vorhanden));
        EXPECT_EQ(inhalt(papierkorb).size(), 2u);

        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
    }

    Journal journal(journalOrt, 1000, QStringLiteral("zorvik-test"));
    const auto eintraege = journal.alle();
    ASSERT_EQ(eintraege.size(), 2u);
    for (const Tausch& t : eintraege)
        EXPECT_EQ(t.phase, Tausch::Phase::fertig);

    {
        // A second start lists the journal's results and leaves them alone.
        Lauf lauf(bus);
        ASSERT_TRUE(lauf.meldet(gelesen)) << lauf.ausgabe().toStdString();
        ASSERT_TRUE(lauf.warteBis([&] {
            return lauf.ausgabe().contains(QStringLiteral("Aus dem Journal: ") +
                                           pfadText(schreibtisch / png.filename())) &&
                   lauf.ausgabe().contains(QStringLiteral("Aus dem Journal: ") +
                                           pfadText(schreibtisch / jpg.filename()));
        })) << lauf.ausgabe().toStdString();
        lauf.warteBis([] { return false; }, 3s);
        EXPECT_EQ(ergebnisMarkeWert(schreibtisch / png.filename()), markePNG);
        EXPECT_EQ(ergebnisMarkeWert(schreibtisch / jpg.filename()), markeJPG);
        EXPECT_EQ(journal.alle().size(), 2u);
        EXPECT_TRUE(lauf.beende(SIGINT)) << lauf.ausgabe().toStdString();
    }
}

// One Zorvik per desktop session: later starts hand their files to the first, which shrinks them like
// its own command-line files, and end. The Desktop is watched once, so a new file there is shrunk once.
TEST_F(Zorvik, ZweiterStartReichtSeineDateienWeiterUndEndet) {
    const Pfad quelle = ordner / "quelle";
    std::filesystem::create_directories(quelle);
    const Pfad eigenes = bildweg::bildschirmPNG(ordner / "eigen/Erstes.png", 1200, 800);
    const Pfad weitergereicht = bildweg::bildschirmPNG(quelle / "Zweites.png", 1200, 800);
    const Pfad neu = bildweg::bildschirmPNG(quelle / "Bildschirmfoto neu.png", 1200, 800);

    Lauf erster(bus, {pfadText(eigenes)});
    ASSERT_TRUE(erster.meldet(QStringLiteral("Ordner gelesen: ") + pfadText(schreibtisch)))
        << erster.ausgabe().toStdString();
    ASSERT_TRUE(erster.warteBis([&] { return istErgebnis(eigenes); })) << erster.ausgabe().toStdString();

    {
        // A relative name, as typed in a terminal in the file's folder.
        Lauf zweiter(bus, {QStringLiteral("Zweites.png")}, quelle);
        EXPECT_EQ(zweiter.ende(30s), std::optional<int>(0)) << zweiter.ausgabe().toStdString();
    }
    ASSERT_TRUE(erster.warteBis([&] { return istErgebnis(weitergereicht); }))
        << erster.ausgabe().toStdString();
    {
        Lauf ohneDateien(bus);
        EXPECT_EQ(ohneDateien.ende(30s), std::optional<int>(0)) << ohneDateien.ausgabe().toStdString();
    }

    std::filesystem::copy_file(neu, schreibtisch / neu.filename());
    ASSERT_TRUE(erster.warteBis([&] { return istErgebnis(schreibtisch / neu.filename()); }))
        << erster.ausgabe().toStdString();
    // A settle and batch window later nothing else has touched it.
    erster.warteBis([] { return false; }, 4s);
    EXPECT_EQ(inhalt(papierkorb).size(), 3u);
    Journal journal(Journal::standardOrt(bundleKennung()), 1000, QStringLiteral("zorvik-test"));
    std::map<Pfad, int> tausche;
    for (const Tausch& t : journal.alle())
        ++tausche[t.original];
    EXPECT_EQ(tausche,
              (std::map<Pfad, int>{{eigenes, 1}, {weitergereicht, 1}, {schreibtisch / neu.filename(), 1}}));
    EXPECT_TRUE(erster.beende(SIGTERM)) << erster.ausgabe().toStdString();
}

// Without journald the failure of a file reaches the terminal that started the program.
TEST_F(Zorvik, FehlerZeileOhneJournalAufStderr) {
    if (std::filesystem::exists("/run/systemd/journal/socket"))
        GTEST_SKIP() << "journald runs here: its lines go there";
    // A PNG signature, then noise: no encoder makes anything of it.
    QByteArray kaputt("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 100000; ++i)
        kaputt.append(char((i * 7919) % 251));
    const Pfad quelle = ordner.schreibe("quelle/Kaputt.png", kaputt);
    const Pfad datei = schreibtisch / "Kaputt.png";

    Lauf lauf(bus);
    ASSERT_TRUE(lauf.meldet(QStringLiteral("Ordner gelesen: ") + pfadText(schreibtisch)))
        << lauf.ausgabe().toStdString();
    std::filesystem::copy_file(quelle, datei);
    const QString zeile =
        QString::fromUtf8("Verarbeitung: Verarbeitung fehlgeschlagen für ") + pfadText(datei);
    EXPECT_TRUE(lauf.meldet(zeile)) << lauf.ausgabe().toStdString();
    EXPECT_EQ(liesDatei(datei), kaputt);
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}
