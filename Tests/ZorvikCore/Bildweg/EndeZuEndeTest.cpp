/*
 * Sends one PNG and one JPEG through ersetze and then stelleWiederHer, with a single journal and
 * Trash for both. The fresh id ties the steps together: the swap receives it, the result carries
 * it as its mark, and undo finds the original by it. Each pass must therefore undo its own swap
 * before the next begins, which also leaves the journal empty again.
 */
#include "Bildweg/Ersetze.hpp"

#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

// The whole road with the real encoders, the desktop Trash and the journal in the user's data folder:
// shrunk in place, the original in the Trash, undo brings it back byte for byte.
TEST(EndeZuEnde, BildschirmfotoUndKamerafotoHinUndZurueck) {
    Testordner ordner;
    const Pfad desktop = ordner / "home" / "Desktop";
    Journal journal(Journal::standardOrt(bundleKennung()), 1000, Journal::prozessName());
    const SystemPapierkorb papierkorb;

    const Pfad png = bildweg::bildschirmPNG(desktop / "Bildschirmfoto 2026-12-12 um 14.15.07.png", 1440, 900);
    const Pfad jpg = bildweg::fotoJPEG(desktop / "IMG_0001.JPG", 2000, 1500, 95);
    bildweg::setzeGPS(jpg);
    // Makes sure there is a position to lose; without it the empty tag list after the swap would
    // prove nothing.
    ASSERT_FALSE(bildweg::gpsTags(jpg).isEmpty());

    for (const Pfad& datei : {png, jpg}) {
        SCOPED_TRACE(datei.filename().string());
        // Read after the position was written, so the comparisons below cover the original with
        // its location.
        const QByteArray original = liesDatei(datei);
        const QUuid id = QUuid::createUuid();
        const Ersetzung r = ersetze(datei, true, false, std::nullopt, false, id, papierkorb, journal);
        ASSERT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(r));
        const auto& e = std::get<ersetzung::Ersetzt>(r);

        EXPECT_EQ(e.vorher, original.size());
        EXPECT_EQ(e.nachher, static_cast<std::int64_t>(std::filesystem::file_size(datei)));
        EXPECT_TRUE(lohntSich(e.vorher, e.nachher));
        // The mark is the id in capitals without braces.
        EXPECT_EQ(ergebnisMarkeWert(datei), id.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(bildweg::gpsTags(datei), QStringList());
        EXPECT_EQ(bildweg::masse(datei), bildweg::masse(e.imPapierkorb));
        EXPECT_EQ(e.imPapierkorb.parent_path(), ordner / "home" / ".local" / "share" / "Trash" / "files");
        // Has to come before undo, which takes the file out of the Trash.
        EXPECT_EQ(liesDatei(e.imPapierkorb), original);

        stelleWiederHer(id, journal, papierkorb);
        EXPECT_EQ(liesDatei(datei), original);
        // The restored file must not count as a result any more.
        EXPECT_FALSE(istErgebnis(datei));
        EXPECT_FALSE(std::filesystem::exists(e.imPapierkorb));
        EXPECT_TRUE(journal.alle().empty());
    }
    EXPECT_EQ(bildweg::inhalt(cacheOrdner() / "arbeit"), QStringList());
}
