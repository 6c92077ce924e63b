// A process dies in the middle of a batch (kill -9 from outside, or at a chosen point inside a swap) or of
// an undo of many; the next session on its journal settles every file: each is either its original or the
// shrunk result with the original in the Trash, the list shows the finished ones and today's totals count
// exactly those.

#include "Bildwegfixtures.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Reihenaufbau.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>

namespace zorvik {
namespace {

using namespace test;

struct Fall {
    const char* name;
    const char* punkt; // none: killed from outside after two finished files
    int anzahl;
};

TEST(Absturz, NachKill9IstJedeDateiOriginalOderVerkleinertMitOriginalImPapierkorb) {
    for (const Fall fall :
         {Fall{"kill -9 von aussen", nullptr, 2}, Fall{"vor dem Tauschpunkt", "tauschpunkt", 3},
          Fall{"nach dem Tausch", "getauscht", 2}, Fall{"Kandidat vermerkt", "kandidat-vermerkt", 4},
          Fall{"beim Schreiben des Journals", "journal-vor-umbenennen", 7}}) {
        SCOPED_TRACE(fall.name);
        Reihenaufbau a;
        const Pfad ordner = a.ordner / "eingang/Bilder";
        std::map<Pfad, QByteArray> bilder;
        for (int i = 0; i < 6; ++i) {
            const Pfad p = bildweg::fotoJPEG(ordner / ("Foto " + std::to_string(i) + ".jpg"), 700, 500, 97);
            bilder[p] = liesDatei(p);
        }

        QProcess opfer;
        QStringList argumente{QString::fromStdString((a.ordner / "lauf").string()),
                              QString::fromStdString(ordner.string())};
        if (fall.punkt)
            argumente << QString::fromLatin1(fall.punkt) << QString::number(fall.anzahl);
        opfer.start(QString::fromStdString(testprogramm("sitzung_opfer").string()), argumente);
        ASSERT_TRUE(opfer.waitForStarted());
        if (!fall.punkt) {
            int fertig = 0;
            QObject::connect(&opfer, &QProcess::readyReadStandardOutput, [&] {
                while (opfer.canReadLine())
                    if (opfer.readLine().startsWith("fertig "))
                        ++fertig;
            });
            ASSERT_TRUE(
                warteBis([&] { return fertig >= fall.anzahl || opfer.state() == QProcess::NotRunning; }));
            ::kill(static_cast<pid_t>(opfer.processId()), SIGKILL);
        }
        ASSERT_TRUE(opfer.waitForFinished(120000));
        const QByteArray ausgabe = opfer.readAllStandardOutput();
        EXPECT_EQ(opfer.exitStatus(), QProcess::CrashExit) << ausgabe.toStdString();
        // The line, not the text: a path may hold "ende".
        EXPECT_FALSE(ausgabe.split('\n').contains("ende")) << ausgabe.toStdString();

        // The next start: recovery first, then the list. The settings are read anew, as a new process
        // would: the dead one wrote them.
        const Einstellungen frisch(a.ablage.name);
        auto s = a.bereiteSitzung();
        EXPECT_EQ(s->journalFehler(), std::nullopt);
        int verkleinert = 0;
        std::int64_t gespart = 0;
        for (const auto& [pfad, bytes] : bilder) {
            SCOPED_TRACE(pfad.filename().string());
            const QByteArray jetzt = liesDatei(pfad);
            ASSERT_FALSE(jetzt.isEmpty());
            const auto e = nachDatei(*s, pfad);
            if (jetzt == bytes) {
                EXPECT_FALSE(istErgebnis(pfad));
                EXPECT_FALSE(e);
                continue;
            }
            ++verkleinert;
            EXPECT_TRUE(istErgebnis(pfad));
            ASSERT_TRUE(e);
            ASSERT_TRUE(std::holds_alternative<zustand::Verkleinert>(e->zustand)) << e->zeile().toStdString();
            const auto& v = std::get<zustand::Verkleinert>(e->zustand);
            EXPECT_EQ(liesDatei(v.imPapierkorb), bytes);
            EXPECT_EQ(v.nachher, jetzt.size());
            gespart += bytes.size() - jetzt.size();
        }
        EXPECT_EQ(s->alle().size(), verkleinert);
        // Today's totals hold every file the journal holds as done, also those the dead process finished
        // without booking them; a later start books none of them again.
        EXPECT_EQ(s->heute().verkleinert, verkleinert);
        EXPECT_EQ(s->heute().vorher - s->heute().nachher, gespart);
        s.reset();
        {
            const auto wieder = a.bereiteSitzung();
            EXPECT_EQ(wieder->heute().verkleinert, verkleinert);
            EXPECT_EQ(wieder->heute().vorher - wieder->heute().nachher, gespart);
        }
        s = a.bereiteSitzung();
        EXPECT_LT(verkleinert, 6);
        if (!fall.punkt) {
            EXPECT_GE(verkleinert, fall.anzahl);
        }
        // No swap folder is left beside the originals.
        for (const auto& e : std::filesystem::directory_iterator(ordner))
            EXPECT_FALSE(e.path().filename().string().starts_with(".zorvik-")) << e.path();
        // Undo still works on what the dead process finished.
        if (!s->alle().isEmpty()) {
            const auto e = s->alle().front();
            const auto aufgabe = s->rueckgaengig(e.id);
            ASSERT_TRUE(aufgabe);
            ASSERT_TRUE(warteBis([&] { return aufgabe->fertig(); }));
            EXPECT_EQ(liesDatei(e.datei), bilder.at(e.datei));
        }
    }
}

// "Alle rückgängig" on 300 shrunk files, and the process ends (SIGTERM, as a logout sends it) while the
// undos run: the next start's totals are the saving of the files as they lie on disk, whichever undos
// got through, and a journal temporary the end left behind is gone.
TEST(Absturz, NachSigtermMittenImRueckgaengigStimmtHeuteGespart) {
    struct Schnitt {
        const char* name;
        int nach; // originals back when the signal comes
    };
    for (const Schnitt schnitt : {Schnitt{"früh", 10}, Schnitt{"mittendrin", 140}}) {
        SCOPED_TRACE(schnitt.name);
        Testordner ordner;
        const auto schreibe = [&](const Pfad& datei, const QByteArray& inhalt) {
            ordner.schreibe(datei.lexically_relative(ordner.pfad()).string(), inhalt);
        };
        const Pfad lauf = ordner / "lauf";
        const Pfad bilder = ordner / "bilder";
        std::filesystem::create_directories(bilder);
        std::map<Pfad, QByteArray> originale;
        const QDateTime beginn = QDateTime::currentDateTime();
        Bilanz gebucht{Bilanz::tagesbeginn(beginn)};
        {
            // What a session leaves after shrinking 300 files: each result in place and marked, its
            // original in the Trash, a finished record for each, and all of them in today's totals.
            Ablage ablage{lauf};
            const auto& korb = dynamic_cast<const OrdnerPapierkorb&>(*ablage.papierkorb);
            // Every file shrunk today, also a moment after midnight: one of yesterday would rightly take
            // nothing off today's totals when it is undone.
            const double jetzt = Tausch::zeitVon(beginn);
            const double ab = std::max(Tausch::zeitVon(gebucht.tag), jetzt - 300);
            std::vector<Tausch> liste;
            for (int i = 0; i < 300; ++i) {
                const Pfad original = bilder / ("foto" + std::to_string(i) + ".jpg");
                const QByteArray vorher(3000 + 7 * i, char('a' + i % 26));
                const QByteArray nachher(1000 + 5 * i, char('A' + i % 26));
                schreibe(korb.ordner() / original.filename(), vorher);
                schreibe(original, nachher);
                originale[original] = vorher;
                Tausch t;
                t.id = QUuid::createUuid();
                t.phase = Tausch::Phase::fertig;
                t.original = t.ergebnis = original;
                const QString marke = t.id.toString(QUuid::WithoutBraces).toUpper();
                t.zwischen = bilder / (".zorvik-" + marke.toStdString()) / original.filename();
                t.originalStand = *Stand::von(korb.ordner() / original.filename());
                markiereAlsErgebnis(original, marke);
                t.marke = marke;
                t.ergebnisStand = Stand::von(original);
                t.imPapierkorb = korb.ordner() / original.filename();
                t.vorher = vorher.size();
                t.nachher = nachher.size();
                t.zeit = ab + (jetzt - ab) * i / 300;
                t.besitzer = ablage.journal->besitzer();
                liste.push_back(t);
                ++gebucht.fertig;
                ++gebucht.verkleinert;
                gebucht.vorher += t.vorher;
                gebucht.nachher += t.nachher;
            }
            schreibe(ablage.journalOrt, QByteArray::fromStdString(journalText(liste)));
            ablage.einstellungen->setze(QStringLiteral("heuteGespart"), *gebucht.json());
        }

        QProcess opfer;
        opfer.start(QString::fromStdString(testprogramm("sitzung_opfer").string()),
                    {QString::fromStdString(lauf.string()), QStringLiteral("--alle-rueckgaengig")});
        ASSERT_TRUE(opfer.waitForStarted());
        int zurueck = 0;
        QByteArray ausgabe;
        QObject::connect(&opfer, &QProcess::readyReadStandardOutput, [&] {
            while (opfer.canReadLine()) {
                const QByteArray zeile = opfer.readLine();
                ausgabe += zeile;
                if (zeile.startsWith("zurueck "))
                    ++zurueck;
            }
        });
        ASSERT_TRUE(
            warteBis([&] { return zurueck >= schnitt.nach || opfer.state() == QProcess::NotRunning; }, 120));
        ::kill(static_cast<pid_t>(opfer.processId()), SIGTERM);
        ASSERT_TRUE(opfer.waitForFinished(60000));
        EXPECT_EQ(opfer.exitStatus(), QProcess::CrashExit) << ausgabe.toStdString();
        EXPECT_TRUE(ausgabe.contains("bereit 300")) << ausgabe.toStdString();
        // As if the end came in the middle of a journal write as well.
        const Pfad temporaer = lauf / ".journal.json.Ab3dE9";
        schreibe(temporaer, "[");

        // The next start, on the settings as the ended process left them on disk.
        std::int64_t gespart = 0;
        int verkleinert = 0;
        int wieder = 0;
        for (const auto& [pfad, vorher] : originale) {
            const QByteArray jetzt = liesDatei(pfad);
            if (jetzt == vorher) {
                ++wieder;
                continue;
            }
            ASSERT_TRUE(istErgebnis(pfad)) << pfad;
            ++verkleinert;
            gespart += vorher.size() - jetzt.size();
        }
        EXPECT_GE(wieder, schnitt.nach);
        EXPECT_LT(wieder, 300) << "the signal came after the last undo";
        // The next starts all see the same moment. Where a day began since the files were booked, its totals
        // start at nothing, and undos of the day before take nothing off them.
        const QDateTime spaeter = QDateTime::currentDateTime();
        const bool neuerTag = Bilanz::tagesbeginn(spaeter) != gebucht.tag;
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start);
            Ablage ablage{lauf};
            Sitzung::Aufbau aufbau;
            aufbau.einstellungen = ablage.einstellungen;
            aufbau.journal = ablage.journal;
            aufbau.papierkorb = ablage.papierkorb;
            aufbau.jetzt = [spaeter] { return spaeter; };
            Sitzung s(std::move(aufbau));
            ASSERT_TRUE(warteBis([&] { return !s.bereit() || s.bereit()->fertig(); }));
            EXPECT_EQ(s.alle().size(), verkleinert);
            EXPECT_EQ(s.heute().verkleinert, neuerTag ? 0 : verkleinert);
            EXPECT_EQ(s.heute().fertig, neuerTag ? 0 : verkleinert);
            EXPECT_EQ(s.heute().vorher - s.heute().nachher, neuerTag ? 0 : gespart);
            EXPECT_FALSE(ablage.einstellungen->wert(QStringLiteral("offeneRueckgaengig")));
            EXPECT_FALSE(std::filesystem::exists(temporaer));
        }
    }
}

} // namespace
} // namespace zorvik
