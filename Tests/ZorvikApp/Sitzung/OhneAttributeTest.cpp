// A volume whose file system holds no user attributes (a FAT stick, ramfs): files there shrink without the
// result marker, the journal alone tells the result apart, and undo brings the original back.

#include "Bildwegfixtures.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Reihenaufbau.hpp"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/mount.h>

namespace zorvik {
namespace {

using namespace test;

// A file system mounted for the test: a FAT image through a loop device where the tools and the kernel
// allow, else ramfs; unmounted at the end.
class Einhaengung {
public:
    explicit Einhaengung(const Pfad& ort) : ort_(ort) {
        std::filesystem::create_directories(ort_);
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"));
        if (!mkfs.isEmpty()) {
            const Pfad abbild = ort_.parent_path() / "stick.img";
            std::ofstream{abbild};
            std::filesystem::resize_file(abbild, 64 << 20);
            if (QProcess::execute(mkfs, {QString::fromStdString(abbild.native())}) == 0 &&
                QProcess::execute(QStringLiteral("mount"),
                                  {"-t", "vfat", "-o", "loop", QString::fromStdString(abbild.native()),
                                   QString::fromStdString(ort_.native())}) == 0) {
                art_ = "vfat";
                return;
            }
        }
        if (::mount("zorvik-test", ort_.c_str(), "ramfs", 0, nullptr) == 0)
            art_ = "ramfs";
    }
    ~Einhaengung() {
        if (art_)
            ::umount2(ort_.c_str(), MNT_DETACH);
    }
    Einhaengung(const Einhaengung&) = delete;
    Einhaengung& operator=(const Einhaengung&) = delete;

    const char* art() const { return art_; }

private:
    Pfad ort_;
    const char* art_ = nullptr;
};

TEST(OhneAttribute, SchrumpftErkenntErgebnisUndStelltHer) {
    Reihenaufbau a;
    Einhaengung stick(a.ordner / "stick");
    if (!stick.art())
        GTEST_SKIP() << "neither a FAT image nor ramfs can be mounted here (needs root)";
    SCOPED_TRACE(stick.art());
    const Pfad datei = bildweg::bildschirmPNG(a.ordner / "stick/Skizze.png", 900, 600);
    ASSERT_TRUE(ohneMarke(datei));
    const QByteArray original = liesDatei(datei);
    // The desktop's Trash, which keeps files of another volume on that volume.
    a.ablage.papierkorb = std::make_shared<SystemPapierkorb>();

    auto s = a.bereiteSitzung();
    s->lege({datei}, false);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    ASSERT_EQ(s->alle().size(), 1);
    const Eintrag geschrumpft = s->alle().front();
    ASSERT_TRUE(std::holds_alternative<zustand::Verkleinert>(geschrumpft.zustand))
        << geschrumpft.zeile().toStdString();
    const QByteArray ergebnis = liesDatei(datei);
    EXPECT_LT(ergebnis.size(), original.size());
    EXPECT_FALSE(ergebnisMarkeWert(datei));
    EXPECT_EQ(liesDatei(std::get<zustand::Verkleinert>(geschrumpft.zustand).imPapierkorb), original);
    EXPECT_TRUE(istUnmarkiertesErgebnis(datei, *a.ablage.journal));

    // Handed over again: left alone as already done.
    s->lege({datei}, false);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }));
    ASSERT_EQ(s->alle().size(), 2);
    EXPECT_TRUE(std::holds_alternative<zustand::SchonKomprimiert>(s->alle().front().zustand))
        << s->alle().front().zeile().toStdString();
    EXPECT_EQ(liesDatei(datei), ergebnis);

    const auto rueck = s->rueckgaengig(geschrumpft.id);
    ASSERT_TRUE(rueck);
    ASSERT_TRUE(warteBis([&] { return rueck->fertig(); }));
    EXPECT_EQ(liesDatei(datei), original);
    EXPECT_TRUE(a.ablage.journal->alle().empty());
    EXPECT_FALSE(istUnmarkiertesErgebnis(datei, *a.ablage.journal));
}

} // namespace
} // namespace zorvik
