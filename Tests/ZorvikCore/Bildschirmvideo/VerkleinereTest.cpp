// Shrinking a recording in place keeps its swap away from the user's journal and Trash.

#include "Bildschirmvideo/Bildschirmvideo.hpp"
#include "Testordner.hpp"
#include "Videofixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik {
namespace {

namespace fs = std::filesystem;

TEST(VerkleinereAufnahme, SchrumpftAnOrtMitEigenemJournalUndKorb) {
    test::Testordner ordner;
    test::Filmwunsch wunsch;
    wunsch.breite = 640;
    wunsch.hoehe = 360;
    wunsch.extra = {"-qp", "0", "-preset", "ultrafast"}; // lossless: far larger than any preset's result
    fs::create_directories(ordner / "bildschirmvideos/A");
    const Pfad film = test::sdrFilm(ordner, "bildschirmvideos/A/Aufnahme.mp4", wunsch);
    // Must be read before the call, which puts the smaller film at this same path.
    const auto vorherAufDisk = fs::file_size(film);

    const auto [vorher, nachher] =
        Bildschirmvideo::verkleinere(film, VideoVoreinstellung::teilen, VideoQualitaet::kleiner, 0);

    // Both returned sizes are held against the disk: the first against the size noted above, the
    // second against what now lies at the path.
    EXPECT_EQ(vorher, std::int64_t(vorherAufDisk));
    EXPECT_LT(nachher, vorher);
    EXPECT_EQ(std::int64_t(fs::file_size(film)), nachher);
    // Journal and korb are expected beside the recording, inside its own folder, and the last
    // check shows that the Trash under the test's home was not even created.
    EXPECT_TRUE(fs::exists(ordner / "bildschirmvideos/A/journal.json"));
    EXPECT_FALSE(fs::is_empty(ordner / "bildschirmvideos/A/korb")) << "das Original liegt im eigenen Korb";
    EXPECT_FALSE(fs::exists(ordner / "home/.local/share/Trash"));
}

TEST(VerkleinereAufnahme, UnlesbaresScheitert) {
    test::Testordner ordner;
    const Pfad kaputt = ordner.schreibe("A/Aufnahme.mp4", QByteArray(5000, 'x'));
    EXPECT_ANY_THROW(
        Bildschirmvideo::verkleinere(kaputt, VideoVoreinstellung::teilen, VideoQualitaet::kleiner, 0));
    // The failed call must leave the input in place; its length stands in for its content here.
    EXPECT_EQ(fs::file_size(kaputt), 5000u);
}

} // namespace
} // namespace zorvik
