// A film written in fragments keeps its telemetry samples where its movie fragments say: behind a base
// offset of the track fragment, of the fragment itself or of the data before it, in runs whose sizes come
// from the run, the fragment or the track's defaults. The reader, the eraser and the check find them there
// as FFmpeg's demuxer does, and a fragment that does not hold together leads none of them astray.

#include "Video/Kisten.hpp"

#include "Kodierfixtures.hpp"
#include "Telemetriefixtures.hpp"
#include "Testordner.hpp"
#include "Videofixtures.hpp"

#include <QProcess>

#include <algorithm>

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

namespace {

const std::vector<QString> gpsSchluessel{"gpmd/GPS5", "gpmd/GPSF", "gpmd/GPSP", "gpmd/GPSU"};

QByteArray be32(std::uint32_t wert) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(wert >> (24 - 8 * i));
    return b;
}

QByteArray voll(std::string_view art, std::uint32_t versionUndFlags, const QByteArray& inhalt) {
    return box(art, be32(versionUndFlags) + inhalt);
}

void setzeBe32(QByteArray& b, qsizetype ort, std::uint32_t wert) {
    b.replace(ort, 4, be32(wert));
}

// Picture and sound as FFmpeg copies them out: a hash per stream, the telemetry left out.
QString bildUndTon(const Pfad& film) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", pfadText(film),
                                       "-map", "0:v?", "-map", "0:a", "-c", "copy", "-f", "streamhash", "-"});
    EXPECT_TRUE(p.waitForFinished(60000));
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// Films as ffmpeg fragments them, with sound alone or with a picture, the base offset in each track
// fragment, at the fragment itself, or one fragment per track: every GPS entry of every sample is found and
// overwritten in place, read back by FFmpeg and a GPMF walk of our own; picture, sound and every other
// GPMF entry stay as they were.
TEST(Telemetriefragmente, GefundenGetilgtUndVonFFmpegSoGelesen) {
    Testordner ordner;
    const QStringList fragmente{"frag_keyframe", "empty_moov"};
    const struct {
        const char* name;
        bool bild;
        QStringList movflags;
    } faelle[] = {
        {"nur Ton", false, fragmente},
        {"Bild und Ton", true, fragmente},
        {"Basis ist das Fragment", true, fragmente + QStringList{"default_base_moof"}},
        {"ein Fragment je Spur", true, fragmente + QStringList{"separate_moof"}},
        {"in einem Stück", true, {}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        telemetrie::Wunsch w;
        w.bild = f.bild;
        w.movflags = f.movflags;
        w.proben = 5;
        const Pfad film = telemetrie::film(ordner.pfad() / (std::string(f.name) + ".mp4"), w);
        const QByteArray vorher = liesDatei(film);
        ASSERT_EQ(vorher.contains("moof"), !f.movflags.isEmpty());
        const QByteArray probenVorher = telemetrie::probenLautFFmpeg(film);
        ASSERT_EQ(probenVorher.size(), 5 * gpmfProbe(0).size());
        ASSERT_EQ(telemetrie::gpsMitDaten(probenVorher), 5 * 4);
        const QString medien = bildUndTon(film);
        ASSERT_FALSE(medien.isEmpty());

        EXPECT_EQ(Video::ortsangaben(film), gpsSchluessel);
        EXPECT_THROW(Video::pruefeOhneOrt(film), ZorvikFehler);
        // In memory the same.
        QByteArray kopie = vorher;
        const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(kopie.data()),
                                            std::size_t(kopie.size()));
        EXPECT_EQ(Video::ortsangaben(std::span<const std::uint8_t>(bytes)), gpsSchluessel);
        EXPECT_EQ(Video::tilgeOrt(bytes), 5 * 4);

        EXPECT_EQ(Video::tilgeOrt(film), 5 * 4);
        const QByteArray nachher = liesDatei(film);
        EXPECT_EQ(nachher, kopie);
        EXPECT_EQ(nachher.size(), vorher.size());
        const QByteArray probenNachher = telemetrie::probenLautFFmpeg(film);
        EXPECT_EQ(telemetrie::gpsMitDaten(probenNachher), 0);
        EXPECT_EQ(telemetrie::eintraege(probenNachher), telemetrie::eintraege(probenVorher));
        EXPECT_TRUE(probenNachher.contains("ACCL"));
        EXPECT_EQ(bildUndTon(film), medien);
        EXPECT_TRUE(Video::ortsangaben(film).empty());
        EXPECT_NO_THROW(Video::pruefeOhneOrt(film));
        EXPECT_EQ(Video::tilgeOrt(film), 0);
        EXPECT_EQ(liesDatei(film), nachher);
    }
}

// What a writer may leave out: the data offset of a run (it then follows the run before it, or the
// fragment's base), the base of a track fragment (it then follows the data of the fragment before it in the
// same movie fragment), and every sample size (the track's defaults in `trex` stand). Built by hand, since
// ffmpeg always writes them.
TEST(Telemetriefragmente, WasDerSchreiberWeglaesst) {
    Testordner ordner;
    std::vector<QByteArray> proben;
    for (int i = 0; i < 5; ++i)
        proben.push_back(gpmfProbe(i));
    const auto s = std::uint32_t(proben[0].size());
    const QByteArray stsd = voll("stsd", 0, be32(1) + box("gpmd", QByteArray(6, 0) + QByteArray("\0\1", 2)));
    const QByteArray stbl = box("stbl", stsd + voll("stts", 0, be32(0)) + voll("stsc", 0, be32(0)) +
                                            voll("stsz", 0, be32(0) + be32(0)) + voll("stco", 0, be32(0)));
    const QByteArray hdlr = voll("hdlr", 0, be32(0) + "meta" + QByteArray(13, 0));
    const QByteArray tkhd = voll("tkhd", 3, be32(0) + be32(0) + be32(1) + QByteArray(68, 0));
    const QByteArray trak = box("trak", tkhd + box("mdia", hdlr + box("minf", stbl)));
    // Track 1 the telemetry, track 2 another one with ten-byte samples.
    const QByteArray mvex =
        box("mvex", voll("trex", 0, be32(1) + be32(1) + be32(0) + be32(s) + be32(0)) +
                        voll("trex", 0, be32(2) + be32(1) + be32(0) + be32(10) + be32(0)));
    const QByteArray kopf = box("ftyp", QByteArray("mp41") + be32(0) + "mp41") + box("moov", trak + mvex);

    // Fragment 1: the other track's two samples behind a data offset; then the telemetry without a base of
    // its own, in a run without offset or sizes and a run with one size.
    const auto fragment1 = [&](std::uint32_t versatz) {
        return box("moof", voll("mfhd", 0, be32(1)) +
                               box("traf", voll("tfhd", 0, be32(2)) +
                                               voll("trun", 0x000001, be32(2) + be32(versatz))) +
                               box("traf", voll("tfhd", 0, be32(1)) + voll("trun", 0, be32(2)) +
                                               voll("trun", 0x000200, be32(1) + be32(s))));
    };
    const qsizetype laenge1 = fragment1(0).size();
    QByteArray film = kopf + fragment1(std::uint32_t(laenge1 + 8)) +
                      box("mdat", QByteArray(20, 'A') + proben[0] + proben[1] + proben[2]);
    // Fragment 2: its base is the fragment itself, its size the fragment's default.
    const auto fragment2 = [&](std::uint32_t versatz) {
        return box("moof", voll("mfhd", 0, be32(2)) +
                               box("traf", voll("tfhd", 0x020010, be32(1) + be32(s)) +
                                               voll("trun", 0x000001, be32(1) + be32(versatz))));
    };
    film += fragment2(std::uint32_t(fragment2(0).size() + 8)) + box("mdat", proben[3]);
    // Fragment 3: a base of its own, four bytes into its media data.
    const QByteArray fragment3 = box(
        "moof", voll("mfhd", 0, be32(3)) + box("traf", voll("tfhd", 0x000001, be32(1) + be32(0) + be32(0)) +
                                                           voll("trun", 0x000200, be32(1) + be32(s))));
    const qsizetype basis3 = film.size() + fragment3.size() + 8 + 4;
    QByteArray f3 = fragment3;
    setzeBe32(f3, f3.indexOf("tfhd") + 16, std::uint32_t(basis3)); // the low word of the base
    film += f3 + box("mdat", "ZWSN" + proben[4]);
    const Pfad pfad = ordner.schreibe("weggelassen.mp4", film);

    EXPECT_EQ(Video::ortsangaben(pfad), gpsSchluessel);
    EXPECT_EQ(Video::tilgeOrt(pfad), 5 * 4);
    const QByteArray nachher = liesDatei(pfad);
    ASSERT_EQ(nachher.size(), film.size());
    // Only sample bytes changed, and in each sample no fix is left while its other streams stay.
    for (qsizetype i = 0; i < film.size(); ++i)
        if (nachher[i] != film[i]) {
            const bool inProbe = std::any_of(proben.begin(), proben.end(), [&](const QByteArray& p) {
                const qsizetype ort = film.indexOf(p);
                return i >= ort && i < ort + p.size();
            });
            ASSERT_TRUE(inProbe) << "byte " << i;
        }
    for (const QByteArray& p : proben) {
        EXPECT_FALSE(nachher.contains(p.mid(p.indexOf("GPS5") + 8, 60)));
        EXPECT_TRUE(nachher.contains(p.mid(p.indexOf("ACCL") - 8)));
    }
    EXPECT_TRUE(nachher.contains(QByteArray(20, 'A')));
    EXPECT_TRUE(nachher.contains("ZWSN"));
    EXPECT_TRUE(Video::ortsangaben(pfad).empty());
}

// Fragments that do not hold together never lead a read or a write astray: the check refuses what it
// cannot read, the eraser then writes nothing, and what can be read is erased.
TEST(Telemetriefragmente, KaputteFragmente) {
    Testordner ordner;
    telemetrie::Wunsch w;
    w.movflags = {"frag_keyframe", "empty_moov"};
    const QByteArray gut = liesDatei(telemetrie::film(ordner.pfad() / "vorlage.mp4", w));
    // The telemetry's track fragment in the first movie fragment: after the picture's and the sound's.
    const std::vector<std::string> traf{"moof", "traf#3"};
    const auto ort = [&](const std::string& art) {
        auto weg = traf;
        weg.push_back(art);
        return finde(gut, weg).ort;
    };
    ASSERT_EQ(gut.mid(ort("tfhd") + 8, 4), be32(0x39));  // base, duration, size and flags
    ASSERT_EQ(gut.mid(ort("trun") + 8, 4).at(3) & 1, 1); // a data offset
    const struct {
        const char* name;
        std::string art;
        qsizetype versatz; // from the box's start
        std::uint32_t wert;
        bool lesbar;
    } faelle[] = {
        {"unzählige Proben im Lauf", "trun", 12, 0xFFFFFFFF, false},
        {"Lauf zu kurz für seine Grössen", "trun", 8, 0x000301, false},
        {"riesige Standardgrösse", "tfhd", 28, 0x7FFFFFFF, false},
        {"Versatz vor den Dateianfang", "trun", 16, 0x80000000, false},
        {"Spurkopf fehlt", "tfhd", 4, 0x66726565 /* free */, false},
        {"Basis hinter dem Ende", "tfhd", 16, 0x0000FFFF, true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        QByteArray b = gut;
        setzeBe32(b, ort(f.art) + f.versatz, f.wert);
        const Pfad film =
            ordner.schreibe(std::string("kaputt-") + f.art + std::to_string(f.versatz) + ".mp4", b);
        if (f.lesbar)
            EXPECT_FALSE(Video::ortsangaben(film).empty());
        else
            EXPECT_THROW(Video::ortsangaben(film), ZorvikFehler);
        EXPECT_NO_THROW(Video::tilgeOrt(film));
        const QByteArray nachher = liesDatei(film);
        EXPECT_EQ(nachher.size(), b.size());
        if (f.lesbar)
            EXPECT_TRUE(Video::ortsangaben(film).empty());
        else
            EXPECT_EQ(nachher, b);
    }
}
