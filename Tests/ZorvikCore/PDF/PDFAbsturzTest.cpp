// A PDF merge or shrink killed at every named point inside: nothing half-written under a user's name,
// and nothing of the work left once the next start has cleaned up.

#include "Tausch/Ersatzordner.hpp"
#include "PDF/PDFWerk.hpp"

#include "PDFfixtures.hpp"
#include "Testordner.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <map>
#include <set>

using namespace zorvik;

namespace {

std::set<std::string> namen(const Pfad& ordner) {
    std::set<std::string> n;
    std::error_code fehler;
    for (std::filesystem::directory_iterator it(ordner, fehler), ende; !fehler && it != ende;
         it.increment(fehler))
        n.insert(it->path().filename().string());
    return n;
}

struct Lauf {
    int code = -1;
    bool getoetet = false;
    QString ausgabe;
};

Lauf starte(const QStringList& argumente, const Pfad& tmp) {
    QProcess p;
    auto umgebung = QProcessEnvironment::systemEnvironment();
    umgebung.insert("TMPDIR", QString::fromStdString(tmp.native()));
    p.setProcessEnvironment(umgebung);
    p.start(QString::fromStdString(test::testprogramm("pdf_opfer").native()), argumente);
    p.waitForFinished(120000);
    return {p.exitCode(), p.exitStatus() == QProcess::CrashExit,
            QString::fromUtf8(p.readAllStandardOutput())};
}

} // namespace

TEST(PDFAbsturz, JederHaltepunktVonZusammenfuegenUndVerkleinernHinterlaesstNurGanzeDateien) {
    test::Testordner ordner;
    const Pfad ablage = ordner / "ablage";
    const Pfad schreibtisch = ordner / "home/Desktop";
    const Pfad tmp = ordner / "tmp";
    std::filesystem::create_directories(tmp);
    // Images large enough that the result is written in several pieces.
    const Pfad a = ordner.schreibe("ablage/Bericht.pdf", test::baueMinimalPDF({{{"Eins"}, {"Zwei"}}, true}));
    const Pfad b = ordner.schreibe("ablage/Anhang.pdf", test::baueMinimalPDF({{{"Drei"}}, true}));
    const QByteArray vorherA = test::liesDatei(a);
    const QByteArray vorherB = test::liesDatei(b);

    struct Fall {
        const char* name;
        QStringList argumente; // after the kill point number
        int seiten;
    };
    const QString tisch = QString::fromStdString(schreibtisch.native());
    const std::vector<Fall> faelle{
        {"zusammen", {tisch, QString::fromStdString(a.native()), QString::fromStdString(b.native())}, 3},
        {"verkleinere",
         {tisch, QString::fromStdString(cacheArbeitsordner().native()), QString::fromStdString(a.native())},
         2},
    };
    for (const Fall& fall : faelle) {
        int punkte = 0;
        std::map<std::string, int> uebrig; // what each kill left, after the next start cleaned up
        for (int n = 1; n < 100; ++n) {
            QStringList argumente{fall.name, QString::number(n)};
            argumente += fall.argumente;
            const Lauf lauf = starte(argumente, tmp);
            // What the next start does before any new work.
            raeumeArbeitsordnerAuf();
            SCOPED_TRACE(std::string(fall.name) + " point " + std::to_string(n));
            EXPECT_EQ(test::liesDatei(a), vorherA);
            EXPECT_EQ(test::liesDatei(b), vorherB);
            for (const Pfad& o : {ablage, schreibtisch})
                for (const std::string& name : namen(o)) {
                    if (name == "Bericht.pdf" || name == "Anhang.pdf")
                        continue;
                    EXPECT_NE(name.front(), '.') << "hidden leftover " << name;
                    const PDFStand s = PDFWerk::stand(o / name);
                    EXPECT_EQ(s, PDFStand(pdfstand::Lesbar{fall.seiten})) << "broken result " << name;
                    ++uebrig[name];
                    std::filesystem::remove(o / name);
                }
            EXPECT_TRUE(namen(tmp).empty());
            EXPECT_TRUE(namen(cacheArbeitsordner()).empty());
            if (!lauf.getoetet) {
                EXPECT_EQ(lauf.code, 0) << lauf.ausgabe.toStdString();
                EXPECT_TRUE(lauf.ausgabe.contains("fertig ")) << lauf.ausgabe.toStdString();
                punkte = n - 1;
                break;
            }
        }
        // Each kill after the rename leaves the whole result; the run that gets through one more.
        ASSERT_GE(punkte, 3) << fall.name;
        std::cout << fall.name << ": " << punkte << " kill points, results left:";
        for (const auto& [name, anzahl] : uebrig)
            std::cout << " " << anzahl << "x \"" << name << "\"";
        std::cout << std::endl;
    }
}

// Ghostscript killed together with the program in the middle of a shrink: its scratch files lie in the
// programs' own temporary folder, never in the system's, and the next start removes them.
TEST(PDFAbsturz, GhostscriptsResteGehenMitDemNaechstenStart) {
    test::Testordner ordner;
    const Pfad tmp = ordner / "tmp";
    std::filesystem::create_directories(tmp);
    const Pfad a = ordner.schreibe("ablage/Bericht.pdf", test::baueMinimalPDF({{{"Eins"}, {"Zwei"}}, true}));
    const auto gsReste = [] {
        int n = 0;
        std::error_code fehler;
        for (std::filesystem::recursive_directory_iterator it(cacheArbeitsordner(), fehler), ende;
             !fehler && it != ende; it.increment(fehler))
            n += it->path().filename().string().rfind("gs_", 0) == 0;
        return n;
    };
    bool getroffen = false;
    for (int versuch = 0; versuch < 20 && !getroffen; ++versuch) {
        QProcess p;
        auto umgebung = QProcessEnvironment::systemEnvironment();
        umgebung.insert("TMPDIR", QString::fromStdString(tmp.native()));
        p.setProcessEnvironment(umgebung);
        p.start(QString::fromStdString(test::testprogramm("pdf_opfer").native()),
                {"verkleinere", "0", QString::fromStdString((ordner / "home/Desktop").native()),
                 QString::fromStdString(cacheArbeitsordner().native()), QString::fromStdString(a.native())});
        ASSERT_TRUE(p.waitForStarted());
        while (!p.waitForFinished(1)) {
            if (gsReste() > 0) {
                ::kill(pid_t(p.processId()), SIGKILL);
                getroffen = true;
                break;
            }
        }
        p.waitForFinished(60000);
        EXPECT_TRUE(namen(tmp).empty());
        raeumeArbeitsordnerAuf();
        EXPECT_TRUE(namen(cacheArbeitsordner()).empty());
        EXPECT_EQ(gsReste(), 0);
    }
    EXPECT_TRUE(getroffen) << "Ghostscript never seen at work";
}
