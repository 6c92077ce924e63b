// A child process swaps (or undoes) and is killed at every named point in turn; recovery in this process must
// then leave exactly one of the two whole states, never a lost or partial file.

#include "Tausch/Dateien.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <random>

using namespace zorvik;
using zorvik::test::liesDatei;
using zorvik::test::Testordner;

namespace {

struct Lauf {
    bool getoetet = false;
    int code = -1;
    long punkte = -1;
};

Lauf starte(const QStringList& argumente) {
    QProcess p;
    p.setProgram(QString::fromStdString(test::testprogramm("tausch_opfer").native()));
    p.setArguments(argumente);
    p.start();
    EXPECT_TRUE(p.waitForFinished(60000));
    Lauf lauf;
    lauf.getoetet = p.exitStatus() == QProcess::CrashExit;
    lauf.code = p.exitCode();
    if (!lauf.getoetet && lauf.code == 0)
        lauf.punkte = p.readAllStandardOutput().trimmed().toLong();
    else if (!lauf.getoetet)
        ADD_FAILURE() << p.readAllStandardError().toStdString();
    return lauf;
}

QByteArray zufall(int laenge, unsigned saat) {
    std::mt19937 z(saat);
    QByteArray b(laenge, '\0');
    for (auto& c : b)
        c = static_cast<char>(z());
    return b;
}

QString q(const Pfad& p) {
    return QString::fromStdString(p.native());
}

bool arbeitsordnerUebrig(const Pfad& ordner) {
    for (const auto& e : std::filesystem::directory_iterator(ordner))
        if (e.path().filename().native().rfind(".zorvik-", 0) == 0)
            return true;
    return false;
}

std::vector<QByteArray> papierkorbInhalte(const Testordner& o) {
    std::vector<QByteArray> inhalte;
    const Pfad files = o / "home/.local/share/Trash/files";
    if (std::filesystem::exists(files))
        for (const auto& e : std::filesystem::directory_iterator(files))
            inhalte.push_back(liesDatei(e.path()));
    return inhalte;
}

enum class Ende { original, ergebnis };

// The one check for every kill point: either the original stands whole with no trace of the swap, or the
// result stands whole with the original whole in the Trash and a finished record.
Ende pruefeEnde(Journal& journal, const Pfad& original, const Pfad& ergebnis, const QByteArray& originalBytes,
                const QByteArray& ergebnisBytes, const QUuid& id) {
    const auto fehler = schliesseAlleAb(journal, SystemPapierkorb{});
    for (const auto& [fid, f] : fehler) {
        try {
            std::rethrow_exception(f);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "Wiederherstellung: " << e.what();
        }
    }
    EXPECT_FALSE(arbeitsordnerUebrig(original.parent_path()));
    const auto liste = journal.alle();
    if (liste.empty()) {
        EXPECT_EQ(liesDatei(original), originalBytes);
        if (ergebnis != original) {
            EXPECT_FALSE(std::filesystem::exists(ergebnis));
        }
        // Nor a second name of it in the Trash, as if it had been thrown away.
        const Pfad korb = journal.ort().parent_path().parent_path() / "Trash/files";
        if (std::filesystem::exists(korb)) {
            for (const auto& e : std::filesystem::directory_iterator(korb)) {
                EXPECT_NE(liesDatei(e.path()), originalBytes) << e.path();
            }
        }
        return Ende::original;
    }
    EXPECT_EQ(liste.size(), 1u);
    const Tausch& t = liste.front();
    EXPECT_EQ(t.id, id);
    EXPECT_EQ(t.phase, Tausch::Phase::fertig);
    EXPECT_EQ(liesDatei(ergebnis), ergebnisBytes);
    EXPECT_TRUE(istErgebnis(ergebnis, t));
    EXPECT_TRUE(t.imPapierkorb.has_value());
    if (t.imPapierkorb) {
        EXPECT_EQ(liesDatei(*t.imPapierkorb), originalBytes);
    }
    if (ergebnis != original) {
        EXPECT_FALSE(std::filesystem::exists(original));
    }
    return Ende::ergebnis;
}

struct Fall {
    const char* name;
    const char* original;
    const char* ergebnis;
};

const Fall faelle[] = {
    {"gleicherPfad", "Bild mit Ümlaut.png", "Bild mit Ümlaut.png"},
    {"heicZuJpg", "IMG 0001.heic", "IMG 0001.jpg"},
};

// One kill point's world: an original, its finished candidate and a journal, with their bytes.
struct Welt {
    Welt(const Fall& fall, long n)
        : originalBytes(zufall(20000, static_cast<unsigned>(n))),
          ergebnisBytes(zufall(9000, static_cast<unsigned>(n) + 1000)),
          original(o.schreibe(std::string("Bilder/") + fall.original, originalBytes)),
          ergebnis(o / "Bilder" / fall.ergebnis),
          fertig(o.schreibe(std::string("werk/") + fall.ergebnis, ergebnisBytes)) {}

    Testordner o;
    const QByteArray originalBytes;
    const QByteArray ergebnisBytes;
    const Pfad original;
    const Pfad ergebnis;
    const Pfad fertig;
    Journal journal{o / "home/.local/share/zorvik/journal.json", 1000, QStringLiteral("test")};
    const QUuid id = QUuid::createUuid();
};

} // namespace

TEST(Absturz, TauschAnJedemPunktAbgebrochen) {
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        std::set<Ende> gesehen;
        for (long n = 1;; ++n) {
            SCOPED_TRACE(n);
            Welt w(fall, n);
            auto& [o, originalBytes, ergebnisBytes, original, ergebnis, fertig, journal, id] = w;

            const Lauf lauf = starte({"tausche", q(journal.ort()), QString::number(n), q(original),
                                      q(ergebnis), q(fertig), id.toString(QUuid::WithoutBraces)});
            gesehen.insert(pruefeEnde(journal, original, ergebnis, originalBytes, ergebnisBytes, id));
            if (!lauf.getoetet) {
                ASSERT_EQ(lauf.code, 0);
                EXPECT_EQ(lauf.punkte, n - 1);
                break;
            }
            ASSERT_LT(n, 200) << "the swap never ends";
        }
        EXPECT_EQ(gesehen.size(), 2u) << "kill points on both sides of the swap point";
    }
}

TEST(Absturz, RueckgaengigAnJedemPunktAbgebrochen) {
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        std::set<Ende> gesehen;
        for (long n = 1;; ++n) {
            SCOPED_TRACE(n);
            Welt w(fall, n);
            auto& [o, originalBytes, ergebnisBytes, original, ergebnis, fertig, journal, id] = w;
            const auto stand = Stand::von(original);
            tausche(fertig, original, ergebnis, *stand, originalBytes.size(), ergebnisBytes.size(), id, false,
                    SystemPapierkorb{}, journal);

            const Lauf lauf = starte(
                {"wiederher", q(journal.ort()), QString::number(n), id.toString(QUuid::WithoutBraces)});
            const Ende ende = pruefeEnde(journal, original, ergebnis, originalBytes, ergebnisBytes, id);
            gesehen.insert(ende);
            const auto korb = papierkorbInhalte(o);
            if (ende == Ende::original) {
                // Undone: the result went to the Trash, not into nothing.
                EXPECT_NE(std::find(korb.begin(), korb.end(), ergebnisBytes), korb.end());
                EXPECT_EQ(std::find(korb.begin(), korb.end(), originalBytes), korb.end());
            } else {
                // Not undone: no name the undo laid for the result is left in the Trash.
                EXPECT_EQ(std::find(korb.begin(), korb.end(), ergebnisBytes), korb.end());
            }
            if (!lauf.getoetet) {
                ASSERT_EQ(lauf.code, 0);
                EXPECT_EQ(ende, Ende::original);
                break;
            }
            ASSERT_LT(n, 200) << "the undo never ends";
        }
        EXPECT_EQ(gesehen.size(), 2u);
    }
}

// A kill between the journal's write and its rename leaves a full copy of the journal beside it: the next
// load under the lock removes it, and nothing else of that folder.
TEST(Absturz, TemporaeresDesJournalsGehtBeimNaechstenLaden) {
    const auto temporaere = [](const Pfad& ordner) {
        std::vector<std::string> namen;
        for (const auto& e : std::filesystem::directory_iterator(ordner)) {
            const std::string n = e.path().filename().native();
            if (n.rfind(".journal.json.", 0) == 0 && n.size() == 20)
                namen.push_back(n);
        }
        return namen;
    };
    int mitTemporaerem = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        Welt w(faelle[0], n);
        const Lauf lauf = starte({"tausche", q(w.journal.ort()), QString::number(n), q(w.original),
                                  q(w.ergebnis), q(w.fertig), w.id.toString(QUuid::WithoutBraces)});
        const Pfad ordner = w.journal.ort().parent_path();
        if (!temporaere(ordner).empty()) {
            ++mitTemporaerem;
            // Names that only look alike stay: the swap locks, a shorter or longer tail, another journal's.
            const std::vector<std::string> fremde{".journal.json.vorgang-0a", ".journal.json.abc12",
                                                  ".journal.json.abc1234", ".andere.json.abc123",
                                                  "journal.json.unlesbar-2025-03-04-050607"};
            for (const auto& f : fremde)
                w.o.schreibe(std::filesystem::relative(ordner / f, w.o.pfad()).native(), "x");
            Journal neu(w.journal.ort(), 1000, QStringLiteral("test"));
            neu.raeumeTemporaereAuf();
            EXPECT_TRUE(temporaere(ordner).empty());
            for (const auto& f : fremde)
                EXPECT_TRUE(std::filesystem::exists(ordner / f)) << f;
            EXPECT_NO_THROW(neu.alle());
        }
        if (!lauf.getoetet)
            break;
        ASSERT_LT(n, 200);
    }
    EXPECT_GE(mitTemporaerem, 1) << "no kill point between write and rename";
}
