/*
 * Checks how a PNG becomes a smaller candidate with pngquant and oxipng, from the exact argument
 * lists to the finished file. The candidate tests draw a picture in a fresh test folder, create
 * the work folder themselves and then measure the result from outside by size, dimensions or pixel
 * difference. The last test covers the temporary work folder made for a given file: its place, its
 * mode and its removal.
 */
#include "Bildweg/PNG.hpp"

#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Testordner.hpp"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zorvik;
using namespace zorvik::test;

// The `--` ends the options, so the input is read as a path whatever it looks like.
TEST(PNG, ArgumenteDerProgramme) {
    EXPECT_EQ(PNG::pngquantArgumente("/a/-b.png", "/w/zorvik.png"),
              (std::vector<QString>{"--skip-if-larger", "--output", "/w/zorvik.png", "--", "/a/-b.png"}));
    EXPECT_EQ(PNG::oxipngArgumente("/w/zorvik.png"), (std::vector<QString>{"--quiet", "/w/zorvik.png"}));
}

TEST(PNG, KandidatWirdKleinerUndBleibtLesbar) {
    Testordner ordner;
    const Pfad quelle = bildweg::bildschirmPNG(ordner / "s.png", 1440, 900);
    const Pfad arbeit = ordner / "arbeit";
    std::filesystem::create_directories(arbeit);
    const Pfad k = PNG::kandidat(quelle, arbeit, false);
    EXPECT_EQ(k, arbeit / "zorvik.png");
    EXPECT_LT(std::filesystem::file_size(k), std::filesystem::file_size(quelle));
    EXPECT_EQ(bildweg::masse(k), std::make_pair(1440, 900));
}

TEST(PNG, VerlustfreiUndNichtKleinerBleibenPixelgleich) {
    Testordner ordner;
    // Noise has too many colours for pngquant to win: it answers 98 and the copy goes on to oxipng.
    const Pfad quelle = ordner / "rauschen.png";
    // gaussnoise yields floating-point samples in one band; cast makes them 8-bit and bandjoin
    // stacks that band three times.
    fuehreAus("vips", {"gaussnoise", pfadText(ordner / "r.v"), "300", "200", "--sigma", "60"});
    fuehreAus("vips", {"cast", pfadText(ordner / "r.v"), pfadText(ordner / "r1.v"), "uchar"});
    fuehreAus("vips",
              {"bandjoin",
               pfadText(ordner / "r1.v") + " " + pfadText(ordner / "r1.v") + " " + pfadText(ordner / "r1.v"),
               pfadText(quelle)});
    // A work folder per mode keeps the two candidates apart.
    for (const bool verlustfrei : {false, true}) {
        const Pfad arbeit = ordner / (verlustfrei ? "a1" : "a2");
        std::filesystem::create_directories(arbeit);
        const Pfad k = PNG::kandidat(quelle, arbeit, verlustfrei);
        // Pixel-identical: the difference image is all zero.
        const QByteArray max = fuehreAus(
            "sh", {"-c", "vips subtract '" + pfadText(quelle) + "' '" + pfadText(k) + "' " +
                             pfadText(arbeit / "d.v") + " && vips abs " + pfadText(arbeit / "d.v") + " " +
                             pfadText(arbeit / "e.v") + " && vips max " + pfadText(arbeit / "e.v")});
        // The difference is signed, so without abs a candidate that is brighter in places could
        // still give a maximum of zero.
        EXPECT_EQ(max.trimmed().toDouble(), 0.0) << verlustfrei;
    }
}

TEST(Ersatzordner, PrivatAufDemselbenLaufwerkUndDanachWeg) {
    Testordner ordner;
    const Pfad datei = ordner.schreibe("home/Desktop/x.png", "x");
    Pfad pfad;
    {
        Ersatzordner arbeit(datei);
        pfad = arbeit.pfad();
        EXPECT_EQ(pfad.parent_path(), cacheOrdner() / "arbeit");
        struct stat st {};
        ASSERT_EQ(::stat(pfad.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // A file left inside shows that the removal also clears a folder with contents.
        QFile(pfadText(pfad / "klein.png")).open(QIODevice::WriteOnly);
    }
    EXPECT_FALSE(std::filesystem::exists(pfad));
    EXPECT_TRUE(std::filesystem::exists(datei));
}
