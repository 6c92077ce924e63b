/*
 * Checks the reader of MP4 and QuickTime boxes, the eraser of positions and the check that none is
 * left, on films made by ffmpeg or altered byte by byte. Helpers build boxes by hand and work out
 * what an erased film must look like. A typical test makes a film, reads the identifiers it
 * reports, erases in place, compares the bytes and reads again. Sizes must stay as they were,
 * since sample tables point to absolute places in the file. Later tests do the same for GPS
 * samples of a telemetry track, find a trailer from its end and tell spatial films from flat ones.
 */
#include "Video/Kisten.hpp"

#include "Testordner.hpp"
#include "Videofixtures.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <optional>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// The hex escape stops at the x, which is no hex digit, so the string holds four bytes, the length
// of a box type. Reports write the first byte as %A9.
const std::string xyz = "\xA9xyz";
// With this option ffmpeg writes a ©xyz box into a .mov and a loci box into an .mp4, so one list
// serves both cases below.
const QStringList ortsangabe{"-metadata", "location=+47.3769+008.5417/"};

QByteArray ortsdaten(const char* text) {
    // The explicit length 4 keeps the leading zero byte, which would otherwise end the C string.
    // 0x0012 is 18, the number of characters in "+47.3769+008.5417/".
    return QByteArray("\x00\x12\x15\xC7", 4) + QByteArray(text); // text length, language
}

QByteArray daten(const QByteArray& text) {
    // Type 1 marks UTF-8 text, and the four zeros after it are the locale. The length 8 has to be
    // given because the bytes begin with zeros.
    return box("data", QByteArray("\0\0\0\1\0\0\0\0", 8) + text);
}

// Builds one entry of a `keys` table: size, namespace, name. The size is big-endian and counts
// itself and the namespace, so the 24 characters of "com.apple.quicktime.make" give 32, written 00
// 00 00 20.
QByteArray schluessel(const QByteArray& name) {
    const auto g = std::uint32_t(name.size() + 8);
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(g >> (24 - 8 * i));
    return b + "mdta" + name;
}

// A QuickTime `meta` (no version and flags) with key 1 = make and key 2 = the position.
QByteArray quicktimeMeta() {
    // The handler type has to sit 8 bytes into the payload. Of the 13 zeros behind it, 12 are
    // reserved and the last one ends an empty name.
    const QByteArray hdlr = box("hdlr", QByteArray(8, 0) + "mdta" + QByteArray(13, 0));
    // The second word is the entry count. Items in `ilst` refer to these entries by their place,
    // counted from 1, so swapping the two keys would turn the make into the position.
    const QByteArray keys =
        box("keys", QByteArray("\0\0\0\0\0\0\0\2", 8) + schluessel("com.apple.quicktime.make") +
                        schluessel("com.apple.quicktime.location.ISO6709"));
    // An item's box type is the key's number in big-endian, not text. The string_view needs its
    // length 4, or it would be empty at the first zero byte.
    const QByteArray ilst =
        box("ilst", box(std::string_view("\0\0\0\1", 4), daten("Zorvik")) +
                        box(std::string_view("\0\0\0\2", 4), daten("+47.3769+008.5417/")));
    return box("meta", hdlr + keys + ilst);
}

std::string art(const QByteArray& b, qsizetype ort) {
    // A box starts with its 4-byte size; the type fills bytes 4 to 7.
    return b.mid(ort + 4, 4).toStdString();
}

// The bytes a correct erasure leaves: each named box typed "free" with its payload zeroed, nothing else.
QByteArray getilgt(QByteArray b, const std::vector<std::vector<std::string>>& wege) {
    // Every place is looked up before the first change, so no path is searched in bytes already
    // renamed or zeroed.
    std::vector<Fundstelle> stellen;
    for (const auto& weg : wege)
        stellen.push_back(finde(b, weg));
    for (const Fundstelle& f : stellen) {
        // The size field stays and each replacement is as long as what it replaces, so nothing
        // behind it moves. A box of 30 bytes keeps its first 4, gets the new type and then 22
        // zeros.
        b.replace(f.ort + 4, 4, "free");
        b.replace(f.ort + 8, f.groesse - 8, QByteArray(f.groesse - 8, 0));
    }
    return b;
}

// Turns the outcome of a call into text, so a wrong outcome shows up readable in a comparison. A
// Metadaten error gives its bare detail, without the prefix that text() puts before it; exceptions
// other than ZorvikFehler pass through.
template <class F> QString metadatenFehler(F&& f) {
    try {
        f();
    } catch (const ZorvikFehler& fehler) {
        if (const auto* m = fehler.als<ZorvikFehler::Metadaten>())
            return m->detail;
        return "anderer Fehler: " + fehler.text();
    }
    return "kein Fehler";
}

} // namespace

TEST(Kisten, SpurenDesFilmkopfs) {
    Testordner ordner;
    const Pfad film = sdrFilm(ordner, "ton.mp4", mitTon());
    EXPECT_EQ(Video::kopfSpuren(film), (std::vector<QString>{"vide/avc1", "soun/mp4a"}));

    // Cover art lives in the item list, not in a track of its own.
    EXPECT_EQ(Video::kopfSpuren(mitTitelbild(ordner, film, "titel.mp4")),
              (std::vector<QString>{"vide/avc1", "soun/mp4a"}));

    // The new name is as long as the old one, so all sizes still hold. A track whose media box
    // cannot be found stays in the list as unknown instead of vanishing from it.
    benenneUm(film, {"moov", "trak#2", "mdia"}, "mdix");
    EXPECT_EQ(Video::kopfSpuren(film), (std::vector<QString>{"vide/avc1", "?/?"}));
}

// A 64-bit box header takes 16 bytes, just what "wide" and the old "mdat" header fill together.
// The film can therefore be rewritten without moving a byte, and its chunk offsets stay right.
TEST(Kisten, FilmkopfHinterGrossemMdatMit64BitUndLetzteBoxBisZumEnde) {
    Testordner ordner;
    const Pfad film = sdrFilm(ordner, "ort.mov", mitExtra(ortsangabe));
    QByteArray b = liesDatei(film);
    const Fundstelle moov = finde(b, {"moov"});
    // ffmpeg leaves an 8-byte "wide" before "mdat": together they become one mdat with a 64-bit size.
    const Fundstelle wide = finde(b, {"wide"});
    const Fundstelle mdat = finde(b, {"mdat"});
    // The replacement below overwrites 16 bytes from "wide" on, which is right only if "mdat"
    // follows directly.
    ASSERT_EQ(wide.ort + 8, mdat.ort);
    // A 32-bit size of 1 says that the real size follows the type as 64 bits.
    QByteArray kopf = QByteArray("\0\0\0\1mdat", 8) + QByteArray(8, 0);
    // The box now starts 8 bytes earlier and ends where it did: an "mdat" of 1000 bytes becomes
    // one of 1008.
    const quint64 gross = quint64(mdat.groesse) + 8;
    for (int i = 0; i < 8; ++i)
        kopf[8 + i] = char(gross >> (56 - 8 * i));
    b.replace(wide.ort, 16, kopf);
    b.replace(moov.ort, 4, QByteArray(4, 0)); // size 0: to the end of the file
    ordner.schreibe("ort.mov", b);

    const int fd = ::open(film.c_str(), O_RDONLY);
    const auto boxen = Video::obersteBoxen(fd);
    ::close(fd);
    ASSERT_EQ(boxen.size(), 3u);
    // The last field is the header's length, 16 for the 64-bit form and 8 for the plain one; the
    // size includes the header.
    EXPECT_EQ(boxen[1], (Video::Kiste{"mdat", quint64(wide.ort), gross, 16}));
    // The stored size is 0 by now. The reader has to resolve it to the distance to the file's end,
    // which equals the old size because "moov" comes last.
    EXPECT_EQ(boxen[2], (Video::Kiste{"moov", quint64(moov.ort), quint64(moov.groesse), 8}));
    EXPECT_EQ(Video::kopfSpuren(film), std::vector<QString>{"vide/avc1"});
    EXPECT_EQ(Video::tilgeOrt(film), 1);
    EXPECT_EQ(Video::ortsangaben(film), std::vector<QString>{});
}

TEST(Kisten, TilgtJedeArtOrtsboxUndSonstKeinByte) {
    struct Fall {
        const char* name;
        std::function<Pfad(const Testordner&)> mache;
        // Paths of the boxes that must end up as "free"; their number is also the count the eraser
        // has to return.
        std::vector<std::vector<std::string>> getilgt;
        // Identifiers expected before the erasure, compared in order. They can outnumber the
        // boxes: a single ©xyz is reported both as common/location and under its own name.
        std::vector<QString> ortsangaben;
    };
    const std::vector<Fall> faelle{
        {"udta/©xyz in einem .mov",
         [](const Testordner& o) { return sdrFilm(o, "a.mov", mitTon(ortsangabe)); },
         {{"moov", "udta", xyz}},
         {"common/location", "udta/%A9xyz"}},
        {"udta/loci in einem .mp4",
         [](const Testordner& o) { return sdrFilm(o, "b.mp4", mitExtra(ortsangabe)); },
         {{"moov", "udta", "loci"}},
         {"udta/loci"}},
        {"ISO-meta mit mdta-Schlüsseln in einem .mp4",
         [](const Testordner& o) {
             return sdrFilm(o, "i.mp4",
                            mitExtra({"-metadata", "com.apple.quicktime.make=Zorvik", "-metadata",
                                      "com.apple.quicktime.location.ISO6709=+47.3769+008.5417/", "-movflags",
                                      "use_metadata_tags"}));
         },
         // keys: 1 make, 2 the position, 3 encoder
         {{"moov", "udta", "meta", "ilst", std::string("\0\0\0\2", 4)}},
         {"common/location", "mdta/com.apple.quicktime.location.ISO6709"}},
        {"QuickTime-meta mit keys und ilst im moov",
         [](const Testordner& o) {
             // The film starts without a position, so the inserted `meta` is the one source of
             // everything reported.
             const Pfad p = sdrFilm(o, "c.mov");
             fuegeEin(p, {"moov"}, quicktimeMeta());
             return p;
         },
         {{"moov", "meta", "ilst", std::string("\0\0\0\2", 4)}},
         {"common/location", "mdta/com.apple.quicktime.location.ISO6709"}},
        {"Spur mit eigenem udta",
         [](const Testordner& o) {
             // The stream title makes ffmpeg write a `udta` with a "name" box into the track,
             // which gives the next two lines a box to rename and a parent to insert into.
             const Pfad p = sdrFilm(o, "d.mov", mitExtra({"-metadata:s:v", "title=Bildspur"}));
             // The payload is still the title "Bildspur" and no coordinates. The box is expected
             // to go all the same: its type decides, not its content.
             benenneUm(p, {"moov", "trak", "udta", "name"}, xyz);
             fuegeEin(p, {"moov", "trak", "udta"}, box("loci", ortsdaten("Zuerich")));
             return p;
         },
         {{"moov", "trak", "udta", xyz}, {"moov", "trak", "udta", "loci"}},
         {"common/location", "udta/%A9xyz", "udta/loci"}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        Testordner ordner;
        const Pfad film = fall.mache(ordner);
        const QByteArray vorher = liesDatei(film);
        // The expected film is derived from the bytes before the erasure, so the comparison below
        // also catches a change anywhere outside the named boxes.
        const QByteArray erwartet = getilgt(vorher, fall.getilgt);
        EXPECT_EQ(Video::ortsangaben(film), fall.ortsangaben);

        EXPECT_EQ(Video::tilgeOrt(film), int(fall.getilgt.size()));
        const QByteArray nachher = liesDatei(film);
        EXPECT_TRUE(nachher == erwartet);
        // The places come from the old bytes, since a path no longer leads to a box once its type
        // is "free".
        for (const auto& weg : fall.getilgt)
            EXPECT_EQ(art(nachher, finde(vorher, weg).ort), "free");
        EXPECT_EQ(Video::ortsangaben(film), std::vector<QString>{});
        EXPECT_NO_THROW(Video::pruefeOhneOrt(film));
        EXPECT_FALSE(ffprobeTags(film).contains("location=")) << ffprobeTags(film).toStdString();

        // Equal bytes alone would not reveal a second run that writes the same content again; the
        // modification time would.
        struct stat st1 {};
        ::stat(film.c_str(), &st1);
        EXPECT_EQ(Video::tilgeOrt(film), 0);
        struct stat st2 {};
        ::stat(film.c_str(), &st2);
        EXPECT_TRUE(liesDatei(film) == erwartet);
        EXPECT_EQ(st1.st_mtim.tv_nsec, st2.st_mtim.tv_nsec); // nothing written
        EXPECT_EQ(st1.st_mtim.tv_sec, st2.st_mtim.tv_sec);
    }
}

// The same ©xyz box that counts in the `udta` of the movie or of a track does not count below
// `mdia`: the eraser reports nothing and leaves the file as it is.
TEST(Kisten, MdiaBleibtUnberuehrt) {
    Testordner ordner;
    const Pfad film = sdrFilm(ordner, "m.mov");
    fuegeEin(film, {"moov", "trak", "mdia"}, box("udta", box(xyz, ortsdaten("+47.3769+008.5417/"))));
    const QByteArray vorher = liesDatei(film);
    EXPECT_EQ(Video::tilgeOrt(film), 0);
    EXPECT_TRUE(liesDatei(film) == vorher);
}

TEST(Kisten, TilgeImSpeicherFolgtDenSchluesselnJedesMeta) {
    // An ISO meta (version and flags) walked from offset 12; keys of one meta do not reach another.
    const QByteArray hdlr = box("hdlr", QByteArray(8, 0) + "mdta" + QByteArray(13, 0));
    const QByteArray keys =
        box("keys", QByteArray("\0\0\0\0\0\0\0\1", 8) + schluessel("com.apple.quicktime.location.ISO6709"));
    const QByteArray ilst = box("ilst", box(std::string_view("\0\0\0\1", 4), daten("+47/")));
    const QByteArray isoMeta = box("meta", QByteArray(4, 0) + hdlr + keys + ilst);
    // This `meta` has an item 1 as well but no `keys` of its own. If the keys of the first one
    // were carried over, its item would be taken for a position.
    const QByteArray fremd =
        box("meta", QByteArray(4, 0) + hdlr + box("ilst", box(std::string_view("\0\0\0\1", 4), daten("x"))));
    QByteArray moov = box("moov", box("udta", isoMeta + fremd));
    std::vector<std::uint8_t> bytes(moov.begin(), moov.end());
    // The range starts at 8, behind the header of "moov", so the walk begins with its children.
    EXPECT_EQ(Video::tilge(bytes, {8, bytes.size()}, {}), 1);
    const QByteArray danach(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    EXPECT_EQ(danach.count("free"), 1);
    EXPECT_TRUE(danach.endsWith(fremd)); // the second meta's item 1 is no location
    EXPECT_TRUE(danach.contains("com.apple.quicktime.location.ISO6709")); // keys stay
}

// A box size includes its 8-byte header, so 4 is impossible and gives no way to the next sibling.
// The eraser still reaches the position, while the readers refuse the film.
TEST(Kisten, KindMitGroesse4BeendetNurDieEbene) {
    Testordner ordner;
    const Pfad film = sdrFilm(ordner, "k.mov", mitExtra(ortsangabe));
    fuegeEin(film, {"moov"}, QByteArray("\0\0\0\4abcd", 8));
    EXPECT_EQ(Video::tilgeOrt(film), 1);
    EXPECT_EQ(metadatenFehler([&] { Video::kopfSpuren(film); }), "Videokopf nicht lesbar");
    // The position is already gone here. The check refuses nevertheless, because a movie header it
    // cannot read proves nothing.
    EXPECT_EQ(metadatenFehler([&] { Video::pruefeOhneOrt(film); }), "Videokopf nicht lesbar");
}

TEST(Kisten, PruefeOhneOrtNenntDieKennungen) {
    Testordner ordner;
    const Pfad film = sdrFilm(ordner, "o.mov", mitExtra(ortsangabe));
    try {
        Video::pruefeOhneOrt(film);
        FAIL() << "kein Fehler";
    } catch (const ZorvikFehler& fehler) {
        // Compares the complete message, prefix included, which metadatenFehler would leave out.
        EXPECT_EQ(fehler.text(),
                  "Metadaten-Nachzug fehlgeschlagen: Ort im Video: common/location, udta/%A9xyz");
    }
}

TEST(Kisten, ZeitlicheMetadatenspurMitOrtsschluessel) {
    // A timed-metadata track declares its keys in the sample entry; the eraser cannot take samples out,
    // so the proof must still see it.
    Testordner ordner;
    const Pfad film = sdrFilm(ordner, "zeit.mov");
    const QByteArray keyd = box("keyd", QByteArray("mdta") + "com.apple.quicktime.location.ISO6709");
    // A sample entry opens with 6 reserved bytes and the data reference index, here 1. The `keys`
    // inside holds child boxes named by a key number, unlike the counted table that schluessel
    // fills.
    const QByteArray mebx = box("mebx", QByteArray(6, 0) + QByteArray("\0\1", 2) +
                                            box("keys", box(std::string_view("\0\0\0\1", 4), keyd)));
    const QByteArray stsd = box("stsd", QByteArray("\0\0\0\0\0\0\0\1", 8) + mebx);
    const QByteArray hdlr = box("hdlr", QByteArray(8, 0) + "meta" + QByteArray(13, 0));
    // This track has no header and no sample tables; handler and sample entry are enough for it to
    // be listed and for its key to be found.
    fuegeEin(film, {"moov"}, box("trak", box("mdia", hdlr + box("minf", box("stbl", stsd)))));

    EXPECT_EQ(Video::kopfSpuren(film), (std::vector<QString>{"vide/avc1", "meta/mebx"}));
    EXPECT_EQ(Video::ortsangaben(film),
              (std::vector<QString>{"common/location", "mdta/com.apple.quicktime.location.ISO6709"}));
    EXPECT_EQ(Video::tilgeOrt(film), 0);
    EXPECT_EQ(metadatenFehler([&] { Video::pruefeOhneOrt(film); }),
              "Ort im Video: common/location, mdta/com.apple.quicktime.location.ISO6709");
}

namespace {

// The option -ee makes exiftool read the samples inside the tracks too. If it cannot be started or
// takes over 60 seconds, the test is marked as failed, yet the output so far is still returned.
QString exiftoolEe(const Pfad& datei) {
    QProcess p;
    p.start(QStringLiteral("exiftool"), {"-a", "-s", "-ee", pfadText(datei)});
    EXPECT_TRUE(p.waitForFinished(60000));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Overwrites four bytes in big-endian and leaves the length alone; `ort` + 4 must lie within the
// array.
void setzeBe32(QByteArray& b, qsizetype ort, std::uint32_t wert) {
    for (int i = 0; i < 4; ++i)
        b[ort + i] = char(wert >> (24 - 8 * i));
}

const std::vector<std::string> telemetrieTabellen{"moov", "trak#2", "mdia", "minf", "stbl"};

// Works on a copy of the shared path: "stco" gives moov, trak#2, mdia, minf, stbl, stco.
std::vector<std::string> tabelle(const std::string& art) {
    auto weg = telemetrieTabellen;
    weg.push_back(art);
    return weg;
}

} // namespace

// An action camera's telemetry track states the flight path in its samples, found through the track's
// sample tables: the check names each GPS stream, and the eraser overwrites exactly those entries in place,
// whether the chunk offsets are 32 or 64 bits wide, in a file or in memory.
TEST(Kisten, TelemetrieGpsWirdGefundenUndAnOrtUndStelleGetilgt) {
    Testordner ordner;
    const std::vector<QString> gps{"gpmd/GPS5", "gpmd/GPSF", "gpmd/GPSP", "gpmd/GPSU"};
    for (const bool co64 : {false, true}) {
        SCOPED_TRACE(co64 ? "co64" : "stco");
        const Pfad film = goproFilm(ordner, co64 ? "gopro64.mp4" : "gopro.mp4", co64);
        const QByteArray vorher = liesDatei(film);
        EXPECT_EQ(Video::ortsangaben(film), gps);
        // Shows that exiftool can see the positions at all; without this, finding none after the
        // erasure would say little.
        EXPECT_TRUE(exiftoolEe(film).contains(QStringLiteral("GPSLatitude")));
        EXPECT_THROW(Video::pruefeOhneOrt(film), ZorvikFehler);

        // In memory the same; the film's bytes stay as they are until erased.
        QByteArray kopie = vorher;
        // The call to the non-const data() detaches the copy from `vorher`, so writing through the
        // span leaves the original bytes alone. The span is valid while `kopie` is not resized.
        const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(kopie.data()),
                                            std::size_t(kopie.size()));
        EXPECT_EQ(Video::ortsangaben(std::span<const std::uint8_t>(bytes)), gps);
        EXPECT_EQ(kopie, vorher);
        EXPECT_EQ(Video::tilgeOrt(bytes), 12); // four entries in each of three samples
        EXPECT_TRUE(Video::ortsangaben(std::span<const std::uint8_t>(bytes)).empty());

        EXPECT_EQ(Video::tilgeOrt(film), 12);
        const QByteArray nachher = liesDatei(film);
        // The file and the memory variant must agree byte for byte, not just in their count.
        EXPECT_EQ(nachher, kopie);
        ASSERT_EQ(nachher.size(), vorher.size());
        EXPECT_EQ(nachher.left(vorher.indexOf("DEVC")), vorher.left(vorher.indexOf("DEVC")));
        for (int i = 0; i < 3; ++i) {
            const QByteArray probe = gpmfProbe(i);
            // The coordinates start 8 bytes behind the key, after the header of the entry. Finding
            // these 60 bytes anywhere would mean that a position survived.
            EXPECT_FALSE(nachher.contains(probe.mid(probe.indexOf("GPS5") + 8, 60)));
            // Device, stream names, scales and the accelerometer stay where they were.
            EXPECT_TRUE(nachher.contains(probe.left(probe.indexOf("GPSF"))));
            EXPECT_TRUE(nachher.contains(probe.mid(probe.indexOf("ACCL") - 8)));
        }
        EXPECT_TRUE(nachher.contains("ZWSN"));
        EXPECT_TRUE(Video::ortsangaben(film).empty());
        EXPECT_NO_THROW(Video::pruefeOhneOrt(film));
        const QString exif = exiftoolEe(film);
        EXPECT_FALSE(exif.contains(QStringLiteral("GPS"))) << exif.toStdString();
        // The accelerometer must still be read, which rules out that the GPS tags are missing
        // merely because the track became unreadable.
        EXPECT_TRUE(exif.contains(QStringLiteral("Accelerometer"))) << exif.toStdString();

        EXPECT_EQ(Video::tilgeOrt(film), 0);
        EXPECT_EQ(liesDatei(film), nachher);
    }
}

// Sample tables that do not hold together never lead a read or a write astray: the check refuses what it
// cannot read, and the eraser leaves no readable GPS entry behind, touching nothing outside the film.
TEST(Kisten, KaputteTelemetrieTabellen) {
    Testordner ordner;
    const Pfad vorlage = goproFilm(ordner, "vorlage.mp4");
    const QByteArray gut = liesDatei(vorlage);
    const auto ort = [&](const std::string& art) { return finde(gut, tabelle(art)).ort; };
    // Each case changes one 32-bit field. After size, type and version, `stsz` has the fixed size
    // at 12, the count at 16 and the first size at 20; `stco` its count at 12 and offsets from 16;
    // `stsc` its count at 12 and entries of 12 bytes from 16. Offset 28 is thus the first chunk of
    // the second entry, and a 1 there breaks the rising order.
    const struct {
        const char* name;
        std::string art;
        qsizetype versatz; // from the box's start
        std::uint32_t wert;
        // True if the check still finds GPS entries despite the damage, false if it has to throw.
        bool lesbar;
    } faelle[] = {
        {"unzählige Proben", "stsz", 16, 0xFFFFFFFF, false},
        {"mehr Proben als Grössen", "stsz", 16, 4, false},
        {"riesige Probe", "stsz", 20, 0x7FFFFFFF, false},
        {"feste riesige Grösse", "stsz", 12, 0xFFFFFFF0, false},
        {"mehr Chunks als Orte", "stco", 12, 1000, false},
        {"Chunk hinter dem Ende", "stco", 16, 0xFFFFFF00, true},
        {"Chunk am Dateiende", "stco", 20, std::uint32_t(gut.size() - 10), true},
        {"Chunk null", "stsc", 16, 0, false},
        {"absteigende Chunks", "stsc", 28, 1, false},
        {"unzählige Einträge", "stsc", 12, 0x10000000, false},
        {"Chunks mit Milliarden Proben", "stsc", 20, 0xFFFFFFFF, true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        QByteArray b = gut;
        // Places are looked up in the intact film; they hold for the copy too, as no length
        // changes.
        setzeBe32(b, ort(f.art) + f.versatz, f.wert);
        const Pfad film =
            ordner.schreibe(std::string("kaputt-") + f.art + std::to_string(f.versatz) + ".mp4", b);
        if (f.lesbar)
            EXPECT_FALSE(Video::ortsangaben(film).empty());
        else
            EXPECT_THROW(Video::ortsangaben(film), ZorvikFehler);
        // The eraser must not throw even where the check does.
        EXPECT_NO_THROW(Video::tilgeOrt(film));
        const QByteArray nachher = liesDatei(film);
        EXPECT_EQ(nachher.size(), b.size());
        // What can be read must be gone afterwards; a film that cannot be read must keep every
        // byte.
        if (f.lesbar)
            EXPECT_TRUE(Video::ortsangaben(film).empty());
        else
            EXPECT_EQ(nachher, b);
    }
}

// A maker's trailer is found from its end and its directory; one whose directory does not hold together
// is none, whatever its numbers claim.
TEST(Kisten, SamsungDatenVomEndeHer) {
    const QByteArray sef = samsungDaten("SlowMotion_Data", QByteArray(12, '\x5a'));
    // Writes a field in little-endian, unlike the box fields, at a distance counted from the end.
    // mitFeld(8, 8) puts 08 00 00 00 just before "SEFT"; 12 is the size of the entry's block.
    const auto mitFeld = [&](qsizetype vomEnde, std::uint32_t wert) {
        QByteArray b = sef;
        for (int i = 0; i < 4; ++i)
            b[b.size() - vomEnde + i] = char(wert >> (8 * i));
        return b;
    };
    // From the end: "SEFT" 4, its length 8, the directory 32 (count at 24, the entry's distance at 16).
    const struct {
        const char* name;
        QByteArray bytes;
        // Where the trailer begins, or nothing if there is none. Seven stray bytes in front move
        // the start to 7 and change no distance, since these count from the end.
        std::optional<std::size_t> anfang;
    } faelle[] = {
        {"whole", sef, 0},
        {"behind stray bytes", QByteArray("abcdefg") + sef, 7},
        {"no SEFT", sef.chopped(1) + "X", std::nullopt},
        {"length past the start", mitFeld(8, 0xFFFFFFF0u), std::nullopt},
        {"length too short", mitFeld(8, 8), std::nullopt},
        {"no entries", mitFeld(24, 0), std::nullopt},
        {"more entries than the directory holds", mitFeld(24, 0x40000000u), std::nullopt},
        {"block before the start", mitFeld(16, 0x7FFFFFFFu), std::nullopt},
        {"block larger than its distance", mitFeld(12, 0x7FFFFFFFu), std::nullopt},
        {"only the tail", sef.right(8), std::nullopt},
    };
    // The count 0x40000000 is a special case: times the 12 bytes of an entry it gives 0 in 32
    // bits, so the directory's bound must not be computed that narrowly.
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        const auto* p = reinterpret_cast<const std::uint8_t*>(f.bytes.constData());
        EXPECT_EQ(Video::samsungAnfang(std::span(p, std::size_t(f.bytes.size()))), f.anfang);
    }
}

// Three outcomes are told apart: a second view, spatial details without one, and neither. The
// plain H.264 film is the counterpart that must not be taken for spatial.
TEST(Kisten, RaumbildNachDenBoxenDesEintrags) {
    Testordner ordner;
    EXPECT_EQ(Video::raumbild(raumFilm(ordner, "zwei.mov", true)), Video::Raumbild::zweiteAnsicht);
    EXPECT_EQ(Video::raumbild(raumFilm(ordner, "stereo.mov", false)), Video::Raumbild::raumangaben);
    EXPECT_EQ(
        Video::raumbild(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:duration=0.2", "-c:v", "libx264"},
                               ordner / "flach.mp4")),
        Video::Raumbild::flach);
}
