// GIFs of real recordings made with ffmpeg, read back block by block: size, frame count, delays, looping.

#include "Bildschirmvideo/Bildschirmvideo.hpp"
#include "Testordner.hpp"
#include "Videofixtures.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace zorvik {
namespace {

using test::Testordner;

// lies() fills this in file order. The two lists grow independently, one from the control
// extensions and one from the images, so their equal length is something a test has to check.
// schleifen stays empty when the file has no loop extension, which is different from a stored 0,
// the endless loop.
struct GifBloecke {
    int breite = 0;
    int hoehe = 0;
    std::vector<int> dauern;                       // hundredths, one per graphic control extension
    std::vector<std::pair<int, int>> bildgroessen; // each image descriptor's size
    std::optional<int> schleifen;                  // NETSCAPE2.0 loop count
};

// Walks the GIF's blocks as the format lays them out; throws on anything malformed.
GifBloecke lies(const QByteArray& d) {
    // Nearly all reads go through here, so a file cut short ends in an exception instead of a read
    // past the end. The cast keeps bytes from 0x80 up positive; as a signed char, 0xF9 would never
    // equal the block labels below.
    const auto u8 = [&](qsizetype i) {
        if (i >= d.size())
            throw std::runtime_error("GIF zu kurz");
        return int(static_cast<unsigned char>(d[i]));
    };
    // Low byte first: a width of 960 is stored as C0 03, and 192 | (3 << 8) gives 960.
    const auto u16 = [&](qsizetype i) { return u8(i) | (u8(i + 1) << 8); };
    if (!d.startsWith("GIF89a"))
        throw std::runtime_error("kein GIF89a");
    GifBloecke g;
    g.breite = u16(6);
    g.hoehe = u16(8);
    // Behind the 6 signature bytes and the 7 of the screen descriptor.
    qsizetype i = 13;
    // The low three bits n stand for 2^(n+1) colours of 3 bytes each: n = 7 gives 256 colours, so
    // 768 bytes are skipped and i becomes 781.
    if (u8(10) & 0x80)
        i += 3 * (1 << ((u8(10) & 7) + 1));
    // Expects j on a length byte and leaves it behind the terminating zero. For 04, four data
    // bytes and 00, the loop moves j by 5 and the last step by 1.
    const auto ueberspringeUnterbloecke = [&](qsizetype& j) {
        while (const int n = u8(j))
            j += n + 1;
        ++j;
    };
    // Only the trailer 0x3B ends this normally; without one, i runs on until u8 throws or an
    // unknown block turns up.
    for (;;) {
        const int art = u8(i);
        if (art == 0x3B)
            return g;
        if (art == 0x21) {
            const int etikett = u8(i + 1);
            // The delay stands behind 21 F9, the length byte and the flags, hence offset 4.
            if (etikett == 0xF9)
                g.dauern.push_back(u16(i + 4));
            // The name fills offsets 3 to 13, then come a length byte and an id byte, so the count
            // is at 16.
            if (etikett == 0xFF && d.mid(i + 3, 11) == "NETSCAPE2.0")
                g.schleifen = u16(i + 16);
            // An extension's fixed part has its own length byte, so it can be skipped like any
            // other sub-block.
            i += 2;
            ueberspringeUnterbloecke(i);
        } else if (art == 0x2C) {
            // Offsets 1 to 4 hold the image's position on the canvas; its size follows.
            g.bildgroessen.emplace_back(u16(i + 5), u16(i + 7));
            const int flags = u8(i + 9);
            i += 10;
            if (flags & 0x80)
                i += 3 * (1 << ((flags & 7) + 1));
            ++i; // LZW minimum code size
            ueberspringeUnterbloecke(i);
        } else {
            throw std::runtime_error("unbekannter Block");
        }
    }
}

TEST(Gif, ZehnSekundenFullHDWerdenHalbiertMitDemDauerzyklusUndEndlosschleife) {
    Testordner ordner;
    test::Filmwunsch wunsch;
    wunsch.breite = 1920;
    wunsch.hoehe = 1080;
    wunsch.dauer = 10;
    wunsch.extra = {"-preset", "ultrafast"};
    const Pfad film = test::sdrFilm(ordner, "Aufnahme.mp4", wunsch);
    const Pfad gif = ordner / "Aufnahme.gif";

    EXPECT_EQ(Bildschirmvideo::schreibeGIF(film, gif), 120);

    const GifBloecke g = lies(test::liesDatei(gif));
    EXPECT_EQ(g.breite, 960);
    EXPECT_EQ(g.hoehe, 540);
    ASSERT_EQ(g.dauern.size(), 120u);
    // GIF delays are whole hundredths, and 12 frames a second would need 8.33. The cycle 8, 8, 9
    // makes 25 hundredths for three frames, so 40 cycles last exactly 10 seconds.
    for (std::size_t k = 0; k < g.dauern.size(); ++k)
        ASSERT_EQ(g.dauern[k], k % 3 == 2 ? 9 : 8) << "Bild " << k;
    EXPECT_EQ(std::accumulate(g.dauern.begin(), g.dauern.end(), 0), 1000);
    EXPECT_EQ(g.bildgroessen.size(), 120u);
    // An empty optional is unequal to 0, so this also proves that the loop extension is there.
    EXPECT_EQ(g.schleifen, 0);
    EXPECT_TRUE(std::filesystem::exists(film)) << "die Quelle bleibt";
}

TEST(Gif, GroesseUndBilderzahlFolgenDemAufrechtenBild) {
    struct Fall {
        int breite, hoehe;
        double dauer;
        bool gedreht; // a display matrix of a quarter turn, written by remuxing
        int bilder, gifBreite, gifHoehe;
    };
    // Expected values follow from 12 frames a second and a longest edge of at most 960: 0.5 s
    // gives 6 frames, 0.05 s would give 0.6 and still yields one, and 1280x720 scaled by 3/4 is
    // 960x540.
    const std::vector<Fall> faelle{
        {960, 600, 1.0, false, 12, 960, 600},  // exactly 960: no scaling
        {1080, 1920, 0.5, false, 6, 540, 960}, // portrait
        {1280, 720, 0.05, false, 1, 960, 540}, // shorter than one frame
        {1280, 720, 0.5, true, 6, 540, 960},   // a quarter turn
    };
    for (const Fall& f : faelle) {
        Testordner ordner;
        test::Filmwunsch wunsch;
        wunsch.breite = f.breite;
        wunsch.hoehe = f.hoehe;
        wunsch.dauer = f.dauer;
        Pfad film = test::sdrFilm(ordner, "roh.mp4", wunsch);
        // The stream is copied, so its pixels still lie as 1280x720; only a reader that applies
        // the rotation arrives at 540x960.
        if (f.gedreht)
            film = test::ffmpeg({"-i", pfadText(film), "-c", "copy", "-metadata:s:v:0", "rotate=90"},
                                ordner / "Aufnahme.mp4");
        const Pfad gif = ordner / "Aufnahme.gif";
        SCOPED_TRACE(testing::Message() << f.breite << "x" << f.hoehe << " " << f.dauer << "s");
        EXPECT_EQ(Bildschirmvideo::schreibeGIF(film, gif), f.bilder);
        const GifBloecke g = lies(test::liesDatei(gif));
        EXPECT_EQ(g.breite, f.gifBreite);
        EXPECT_EQ(g.hoehe, f.gifHoehe);
        EXPECT_EQ(int(g.dauern.size()), f.bilder);
    }
}

TEST(Gif, OhneVideospurOderUnlesbarScheitertOhneDatei) {
    Testordner ordner;
    const Pfad ton = test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440", "-t", "0.5", "-c:a", "aac"},
                                  ordner / "ton.mp4");
    const Pfad gif = ordner / "a.gif";
    try {
        Bildschirmvideo::schreibeGIF(ton, gif);
        FAIL() << "erwartet: keine Videospur";
    } catch (const ZorvikFehler& f) {
        // Compares kind and text, so another failure of the same call does not pass for this one.
        EXPECT_EQ(f, ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("keine Videospur")}));
    }
    EXPECT_FALSE(std::filesystem::exists(gif));

    const Pfad kaputt = ordner.schreibe("kaputt.mp4", QByteArray(4000, 'x'));
    EXPECT_ANY_THROW(Bildschirmvideo::schreibeGIF(kaputt, gif));
    EXPECT_FALSE(std::filesystem::exists(gif));
    // Unlike schreibeGIF, dauer answers 0 for an unreadable or missing file instead of throwing,
    // and it needs no video track.
    EXPECT_EQ(Bildschirmvideo::dauer(kaputt), 0.0);
    EXPECT_EQ(Bildschirmvideo::dauer(ordner / "fehlt.mp4"), 0.0);
    // AAC is stored in whole frames of 1024 samples, so the length can miss 0.5 s slightly.
    EXPECT_NEAR(Bildschirmvideo::dauer(ton), 0.5, 0.05);
}

} // namespace
} // namespace zorvik
