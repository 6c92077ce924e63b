// A recording written in fragments becomes one whole film; a file whose top level does not lead to a
// fragment is left as it is, however its box sizes are stated.

#include "Bildschirmvideo/Bildschirmvideo.hpp"
#include "Testordner.hpp"
#include "Video/Libav.hpp"
#include "Videofixtures.hpp"

#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik::test {
namespace {

namespace fs = std::filesystem;

QByteArray be64(std::uint64_t wert) {
    QByteArray b(8, 0);
    for (int i = 0; i < 8; ++i)
        b[i] = char(wert >> (56 - 8 * i));
    return b;
}

void schreibe(const Pfad& pfad, const QByteArray& bytes) {
    QFile f(pfadText(pfad));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

int bilder(const Pfad& film) {
    const auto ein = libav::oeffne(film);
    const int spur = libav::ersteBildspur(ein.get());
    auto paket = libav::neuesPaket();
    int zahl = 0;
    while (av_read_frame(ein.get(), paket.get()) >= 0) {
        zahl += paket->stream_index == spur;
        av_packet_unref(paket.get());
    }
    return zahl;
}

TEST(Fragmente, WholeFilmFromFragmentsAndNoEndlessWalkOverA64BitSize) {
    const Testordner ordner;
    const Pfad fragmentiert =
        sdrFilm(ordner, "fragmentiert.mp4",
                mitExtra({"-g", "5", "-movflags", "frag_keyframe+empty_moov+default_base_moof"}));
    const QByteArray bytes = liesDatei(fragmentiert);
    const qsizetype moof = bytes.indexOf("moof") - 4;
    ASSERT_GT(moof, 0);

    // The file's first box, then one whose 64-bit size brings the walk back to the start when added
    // to its offset, and a fragment behind it that no walk may reach.
    const QByteArray ftyp = bytes.left(finde(bytes, {"ftyp"}).groesse);
    const QByteArray rundum = ftyp + QByteArray("\0\0\0\x01" "free", 8) +
                              be64(~std::uint64_t(0) - std::uint64_t(ftyp.size()) + 1) +
                              bytes.mid(moof);
    struct Fall {
        const char* name;
        QByteArray inhalt;
        bool zusammengefuegt;
        int bilderDanach; // 0: not checked
    };
    for (const auto& f : std::vector<Fall>{
             {"ganz.mp4", bytes, true, 30},
             // A kill in the middle of the last fragment: the whole fragments before it stay.
             {"abgeschnitten.mp4", bytes.left(bytes.size() - 200), true, 0},
             {"rundum.mp4", rundum, false, 0},
         }) {
        SCOPED_TRACE(f.name);
        const Pfad datei = ordner.pfad() / f.name;
        schreibe(datei, f.inhalt);
        EXPECT_EQ(Bildschirmvideo::fuegeZusammen(datei), f.zusammengefuegt);
        if (!f.zusammengefuegt) {
            EXPECT_EQ(liesDatei(datei), f.inhalt);
            continue;
        }
        EXPECT_FALSE(Bildschirmvideo::fuegeZusammen(datei)); // whole now
        const int zahl = bilder(datei);
        EXPECT_GT(zahl, 0);
        if (f.bilderDanach > 0) {
            EXPECT_EQ(zahl, f.bilderDanach);
        }
    }
}

} // namespace
} // namespace zorvik::test
