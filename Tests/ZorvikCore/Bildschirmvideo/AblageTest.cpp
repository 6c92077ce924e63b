// Placing a finished recording: shared numbering, the marker, races for a name, the partial copy across
// file systems (a real tmpfs mount), aborting at quit, and the clean-up of leftovers at the next start.

#include "Bildschirmvideo/Bildschirmvideo.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"

#include <QFile>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::Testordner;

// Runs Bildschirmvideo::legeAb against real folders and judges it by what lies on disk afterwards:
// target, source and note folder. Tests pass their own move or copy step into legeAb, so that a
// lost name, a refused rename, a short copy or a quit happens at an exact moment. An Exportsperre
// links the placing to the quit: brichAb on it stops legeAb and takes back a copy in progress. The
// last tests cover istTeilkopie, which recognises partial copies by name, and raeumeTeilkopienAuf,
// which works from the notes left in a folder.
const QString stamm = QStringLiteral("Bildschirmaufnahme");

// A missing folder gives an empty set, so the checks on vermerke hold whether that folder was
// never created or was emptied again. Hidden names are listed too, which matters because partial
// copies start with a dot.
std::set<std::string> namen(const Pfad& ordner) {
    std::set<std::string> alle;
    if (fs::exists(ordner))
        for (const auto& e : fs::directory_iterator(ordner))
            alle.insert(e.path().filename().native());
    return alle;
}

// A memory file system mounted inside the test folder: another file system than the work folder. Recent
// kernels let tmpfs keep user.* attributes; ramfs never does. Needs root; the test is skipped otherwise.
class FremdesDateisystem {
public:
    explicit FremdesDateisystem(const Pfad& pfad, const char* art = "tmpfs") : pfad_(pfad) {
        // The mount point has to exist before mount is called. Without root the mount is not even
        // tried, and eingehaengt_ stays false.
        fs::create_directories(pfad);
        eingehaengt_ = ::geteuid() == 0 && ::mount(art, pfad.c_str(), art, 0, nullptr) == 0;
    }
    // Whether the file system keeps user.* attributes.
    bool nimmtAttribute() const {
        const Pfad probe = pfad_ / "probe";
        // The temporary QFile creates an empty file and closes it at the end of the statement;
        // setxattr needs an existing file to work on.
        QFile(pfadText(probe)).open(QIODevice::WriteOnly);
        const bool ja = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
        fs::remove(probe);
        return ja;
    }
    ~FremdesDateisystem() {
        // MNT_DETACH takes the mount out of the tree even while something in it is still open.
        // Unmounting here also lets a loop mount the next file system on the same folder.
        if (eingehaengt_)
            ::umount2(pfad_.c_str(), MNT_DETACH);
    }
    bool eingehaengt() const { return eingehaengt_; }

private:
    Pfad pfad_;
    bool eingehaengt_ = false;
};

struct Ablage : testing::Test {
    // Has to stay the first member: the three paths below are built from it, and members are
    // initialised in order of declaration.
    Testordner ordner;
    Pfad arbeit = ordner / "bildschirmvideos/1";
    Pfad vermerke = ordner / "bildschirmvideo-teilkopien";
    Pfad schreibtisch = ordner / "Desktop";

    void SetUp() override {
        fs::create_directories(arbeit);
        fs::create_directories(schreibtisch);
    }
    // Each call with the same ending writes the same path, so a test can call it again once the
    // previous recording has been moved away. The size is known, which lets a test compare it
    // after a copy.
    Pfad aufnahme(const char* endung = "mp4", int groesse = 300000) {
        return ordner.schreibe("bildschirmvideos/1/Aufnahme." + std::string(endung),
                               QByteArray(groesse, 'v'));
    }
};

TEST_F(Ablage, NummernTeilenSichMp4UndGif) {
    struct Fall {
        std::vector<const char*> vorhanden;
        const char* endung;
        const char* erwartet;
    };
    // The lowest number that neither an mp4 nor a gif holds wins: with 1.mp4 and 2.gif present
    // both endings get 3, while a lone 2.mp4 leaves 1 free. Other endings such as mov and png do
    // not occupy a number.
    const std::vector<Fall> faelle{
        {{}, "mp4", "Bildschirmaufnahme 1.mp4"},
        {{"Bildschirmaufnahme 1.mp4"}, "gif", "Bildschirmaufnahme 2.gif"},
        {{"Bildschirmaufnahme 1.mp4", "Bildschirmaufnahme 2.gif"}, "mp4", "Bildschirmaufnahme 3.mp4"},
        {{"Bildschirmaufnahme 1.mp4", "Bildschirmaufnahme 2.gif"}, "gif", "Bildschirmaufnahme 3.gif"},
        {{"Bildschirmaufnahme 2.mp4"}, "gif", "Bildschirmaufnahme 1.gif"},
        {{"Bildschirmaufnahme 1.mov", "Bildschirmaufnahme 1.png"}, "mp4", "Bildschirmaufnahme 1.mp4"},
    };
    for (const Fall& f : faelle) {
        Testordner tisch(false);
        for (const char* name : f.vorhanden)
            tisch.schreibe(name, "x");
        const Pfad quelle = aufnahme(f.endung);
        const Pfad ziel = Bildschirmvideo::legeAb(quelle, tisch.pfad(), stamm);
        EXPECT_EQ(ziel, tisch / f.erwartet);
        EXPECT_TRUE(fs::exists(ziel));
        EXPECT_FALSE(fs::exists(quelle));
        EXPECT_EQ(ergebnisMarkeWert(ziel), QStringLiteral("1"));
    }
}

TEST_F(Ablage, EinGenommenerNameWirdUebersprungenNachDreiVerlorenenVersuchenZielExistiert) {
    // Another program takes each chosen name between the check and the move.
    int genommen = 0;
    const auto dazwischen = [&](int wieOft) {
        // wieOft is captured by value because the outer call has returned by the time the move
        // runs; genommen is shared by reference and counts across all attempts.
        return [&, wieOft](const Pfad& von, const Pfad& nach) {
            if (genommen < wieOft) {
                ++genommen;
                QFile fremd(pfadText(nach));
                ASSERT_TRUE(fremd.open(QIODevice::WriteOnly));
            }
            verschiebeExklusiv(von, nach);
        };
    };
    const Pfad quelle = aufnahme();
    // Attempts 1 and 2 find their name taken at the last moment, the third one lands on number 3.
    EXPECT_EQ(Bildschirmvideo::legeAb(quelle, schreibtisch, stamm, {}, dazwischen(2)),
              schreibtisch / "Bildschirmaufnahme 3.mp4");

    // Without the reset the counter would still stand at 2, and only one further name would be
    // taken instead of three.
    genommen = 0;
    const Pfad zweite = aufnahme("gif");
    try {
        Bildschirmvideo::legeAb(zweite, schreibtisch, stamm, {}, dazwischen(3));
        FAIL() << "erwartet: zielExistiert";
    } catch (const ZorvikFehler& f) {
        // The error carries the target folder, not the last name tried.
        EXPECT_EQ(f, ZorvikFehler(ZorvikFehler::ZielExistiert{schreibtisch}));
    }
    EXPECT_TRUE(fs::exists(zweite)) << "die Aufnahme bleibt im Arbeitsordner";
}

TEST_F(Ablage, AbgebrochenBewegtNichts) {
    auto sperre = std::make_shared<Exportsperre>(vermerke);
    sperre->brichAb();
    const Pfad quelle = aufnahme();
    EXPECT_THROW(Bildschirmvideo::legeAb(quelle, schreibtisch, stamm, sperre), Abbruch);
    EXPECT_TRUE(fs::exists(quelle));
    EXPECT_TRUE(namen(schreibtisch).empty());
    // After brichAb the lock takes no new notes either, so no partial copy can be registered once
    // the quit has begun.
    EXPECT_THROW(sperre->merke(schreibtisch / ".zorvik-x.mp4", schreibtisch), Abbruch);
}

TEST_F(Ablage, EineKopieMitFalscherGroesseWirdVerworfen) {
    // A rename across file systems is acted out here; the real one is below on a tmpfs mount.
    const auto ueberGrenze = [](const Pfad& von, const Pfad& nach) {
        // Only the move of the recording itself fails with EXDEV. A move of the partial copy,
        // which has another name, would go through, so it is the size check that has to stop this
        // run.
        if (von.filename() == "Aufnahme.mp4")
            throw std::system_error(EXDEV, std::generic_category(), "rename");
        verschiebeExklusiv(von, nach);
    };
    const auto kurz = [](const Pfad& von, const Pfad& nach) {
        Bildschirmvideo::kopiereExklusiv(von, nach);
        // Cuts one byte off the finished copy: 299999 bytes against the 300000 of the source.
        fs::resize_file(nach, fs::file_size(nach) - 1);
    };
    const Pfad quelle = aufnahme();
    try {
        Bildschirmvideo::legeAb(quelle, schreibtisch, stamm, std::make_shared<Exportsperre>(vermerke),
                                ueberGrenze, kurz);
        FAIL() << "erwartet: ergebnisVeraendert";
    } catch (const ZorvikFehler& f) {
        EXPECT_EQ(f, ZorvikFehler(ZorvikFehler::ErgebnisVeraendert{}));
    }
    EXPECT_TRUE(namen(schreibtisch).empty());
    EXPECT_TRUE(namen(vermerke).empty());
    EXPECT_TRUE(fs::exists(quelle));
}

TEST_F(Ablage, UeberDateisystemeHinwegBleibtKeineTeilkopie) {
    for (const char* art : {"tmpfs", "ramfs"}) {
        SCOPED_TRACE(art);
        // Mounted over the folder SetUp has created, so schreibtisch keeps its path but now lies
        // on another file system than arbeit.
        FremdesDateisystem fremd(schreibtisch, art);
        if (!fremd.eingehaengt())
            GTEST_SKIP() << "ein Dateisystem lässt sich nur als root einhängen";
        const Pfad quelle = aufnahme();
        auto sperre = std::make_shared<Exportsperre>(vermerke);
        std::set<std::string> waehrendDerKopie;
        QByteArray notiz;
        const auto kopiere = [&](const Pfad& von, const Pfad& nach) {
            // Note and folder are read from inside the copy step, because the note is gone again
            // when legeAb returns. It must already exist here: a kill during the copy would
            // otherwise leave a partial copy that no note leads to.
            waehrendDerKopie = namen(vermerke);
            notiz = test::liesDatei(vermerke / (nach.filename().native() + ".ziel"));
            EXPECT_TRUE(Bildschirmvideo::istTeilkopie(nach.filename().native())) << nach;
            // The copy is written into the target folder itself, so giving it its final name
            // afterwards stays within one file system.
            EXPECT_EQ(nach.parent_path(), schreibtisch);
            Bildschirmvideo::kopiereExklusiv(von, nach);
        };

        const Pfad ziel = Bildschirmvideo::legeAb(quelle, schreibtisch, stamm, sperre, {}, kopiere);

        EXPECT_EQ(ziel, schreibtisch / "Bildschirmaufnahme 1.mp4");
        EXPECT_EQ(namen(schreibtisch), std::set<std::string>{"Bildschirmaufnahme 1.mp4"});
        EXPECT_EQ(fs::file_size(ziel), 300000u);
        EXPECT_FALSE(fs::exists(quelle));
        EXPECT_EQ(waehrendDerKopie.size(), 1u);
        EXPECT_EQ(notiz.toStdString(), schreibtisch.native());
        EXPECT_TRUE(namen(vermerke).empty());
        // Where the file system refuses attributes, the recording still arrives, without the marker.
        EXPECT_EQ(istErgebnis(ziel), fremd.nimmtAttribute());
    }
}

TEST_F(Ablage, AbbruchWaehrendDerKopieHinterlaesstNichts) {
    FremdesDateisystem tmpfs(schreibtisch);
    if (!tmpfs.eingehaengt())
        GTEST_SKIP() << "tmpfs lässt sich nur als root einhängen";
    const Pfad quelle = aufnahme();
    auto sperre = std::make_shared<Exportsperre>(vermerke);
    std::promise<void> kopiert;
    std::promise<void> weiter;
    auto weiterSignal = weiter.get_future().share();
    const auto kopiere = [&](const Pfad& von, const Pfad& nach) {
        Bildschirmvideo::kopiereExklusiv(von, nach);
        kopiert.set_value();
        // Holds legeAb between the finished copy and the final name, so that the abort falls
        // exactly into that gap.
        weiterSignal.wait();
    };
    auto lauf = std::async(std::launch::async, [&] {
        return Bildschirmvideo::legeAb(quelle, schreibtisch, stamm, sperre, {}, kopiere);
    });
    kopiert.get_future().wait();
    // The checks up to weiter.set_value have to be EXPECT. An ASSERT would leave the test early,
    // and the destructor of lauf would wait forever for the thread still held in the copy step.
    EXPECT_EQ(namen(schreibtisch).size(), 1u) << "die Teilkopie liegt schon da";
    sperre->brichAb(); // the quit
    // Checked while the other thread is still held, so it is brichAb itself that removes the
    // partial copy and its note, not legeAb on its way out.
    EXPECT_TRUE(namen(schreibtisch).empty());
    EXPECT_TRUE(namen(vermerke).empty());
    weiter.set_value();

    // get rethrows here what legeAb threw in the other thread.
    EXPECT_ANY_THROW(lauf.get());
    EXPECT_TRUE(namen(schreibtisch).empty());
    EXPECT_TRUE(namen(vermerke).empty());
    EXPECT_TRUE(fs::exists(quelle)) << "die Aufnahme bleibt im Arbeitsordner";
}

TEST(Teilkopien, NurGrossgeschriebeneUUIDMitMp4OderGif) {
    using Bildschirmvideo::istTeilkopie;
    EXPECT_TRUE(istTeilkopie(".zorvik-0A1B2C3D-4E5F-6789-ABCD-EF0123456789.mp4"));
    EXPECT_TRUE(istTeilkopie(".zorvik-0A1B2C3D-4E5F-6789-ABCD-EF0123456789.gif"));
    EXPECT_FALSE(istTeilkopie(".zorvik-0a1b2c3d-4e5f-6789-abcd-ef0123456789.mp4"));
    EXPECT_FALSE(istTeilkopie(".zorvik-0A1B2C3D-4E5F-6789-ABCD-EF0123456789.mov"));
    // The name has to match from start to end: a note's own name, a prefix or a missing ending is
    // refused.
    EXPECT_FALSE(istTeilkopie(".zorvik-0A1B2C3D-4E5F-6789-ABCD-EF0123456789.mp4.ziel"));
    EXPECT_FALSE(istTeilkopie("x.zorvik-0A1B2C3D-4E5F-6789-ABCD-EF0123456789.mp4"));
    EXPECT_FALSE(istTeilkopie(".zorvik-0A1B2C3D-4E5F-6789-ABCD-EF0123456789"));
}

TEST(Teilkopien, AufraeumenEntferntNurTeilkopienUndDieErledigtenNotizen) {
    Testordner ordner;
    const Pfad vermerke = ordner / "bildschirmvideo-teilkopien";
    const std::string gross = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
    const std::string andere = "11111111-2222-3333-4444-555555555555";
    ordner.schreibe("Desktop/.zorvik-" + gross + ".mp4", "teil");
    // Its own note names another folder, yet it goes as well: the note for Desktop clears each
    // file there whose name is that of a partial copy.
    ordner.schreibe("Desktop/.zorvik-" + andere + ".gif", "teil einer anderen Notiz");
    ordner.schreibe("Desktop/.zorvik-" + QString::fromStdString(gross).toLower().toStdString() + ".mp4", "x");
    ordner.schreibe("Desktop/.zorvik-" + gross + ".mov", "x");
    ordner.schreibe("Desktop/Bildschirmaufnahme 1.mp4", "fertig");
    ordner.schreibe("Desktop/.zorvik-" + gross, "Arbeitsordner-Name");
    ordner.schreibe("bildschirmvideo-teilkopien/.zorvik-" + gross + ".mp4.ziel",
                    (ordner / "Desktop").c_str());
    ordner.schreibe("bildschirmvideo-teilkopien/.zorvik-" + andere + ".gif.ziel", (ordner / "weg").c_str());
    // Names an existing folder but lacks the name of a note, so it must be neither followed nor
    // deleted.
    ordner.schreibe("bildschirmvideo-teilkopien/liesmich.txt", (ordner / "Desktop").c_str());

    Bildschirmvideo::raeumeTeilkopienAuf(vermerke);

    // What stays fails the name pattern: lower-case UUID, mov, no ending, or a finished recording.
    EXPECT_EQ(
        namen(ordner / "Desktop"),
        (std::set<std::string>{".zorvik-" + QString::fromStdString(gross).toLower().toStdString() + ".mp4",
                               ".zorvik-" + gross + ".mov", "Bildschirmaufnahme 1.mp4", ".zorvik-" + gross}));
    // The note whose folder is gone stays, so does anything that is not a note.
    EXPECT_EQ(namen(vermerke), (std::set<std::string>{".zorvik-" + andere + ".gif.ziel", "liesmich.txt"}));

    Bildschirmvideo::raeumeTeilkopienAuf(ordner / "gibt-es-nicht"); // nothing to do, nothing thrown
}

} // namespace
} // namespace zorvik
