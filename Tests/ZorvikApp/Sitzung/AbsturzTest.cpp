// A process dies in the middle of a batch (kill -9 from outside, or at a chosen point inside a swap);
// the next session on its journal settles every file: each is either its original or the shrunk result
// with the original in the Trash, and the list shows the finished ones.

#include "Bildwegfixtures.hpp"
#include "Tausch/Dateien.hpp"
#include "Reihenaufbau.hpp"

#include <QProcess>

#include <gtest/gtest.h>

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

} // namespace
} // namespace zorvik
