#include "Video/Kisten.hpp"

#include "Testordner.hpp"
#include "Videofixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvik;
using namespace zorvik::test;

namespace {

const std::string xyz = "\xA9xyz";
const QStringList ortsangabe{"-metadata", "location=+47.3769+008.5417/"};

QByteArray ortsdaten(const char* text) {
    return QByteArray("\x00\x12\x15\xC7", 4) + QByteArray(text); // text length, language
}

QByteArray daten(const QByteArray& text) {
    return box("data", QByteArray("\0\0\0\1\0\0\0\0", 8) + text);
}

QByteArray schluessel(const QByteArray& name) {
    const auto g = std::uint32_t(name.size() + 8);
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(g >> (24 - 8 * i));
    return b + "mdta" + name;
}

// A QuickTime `meta` (no version and flags) with key 1 = make and key 2 = the position.
QByteArray quicktimeMeta() {
    const QByteArray hdlr = box("hdlr", QByteArray(8, 0) + "mdta" + QByteArray(13, 0));
    const QByteArray keys =
        box("keys", QByteArray("\0\0\0\0\0\0\0\2", 8) + schluessel("com.apple.quicktime.make") +
                        schluessel("com.apple.quicktime.location.ISO6709"));
    const QByteArray ilst =
        box("ilst", box(std::string_view("\0\0\0\1", 4), daten("Zorvik")) +
                        box(std::string_view("\0\0\0\2", 4), daten("+47.3769+008.5417/")));
    return box("meta", hdlr + keys + ilst);
}

std::string art(const QByteArray& b, qsizetype ort) {
    return b.mid(ort + 4, 4).toStdString();
}

// The bytes a correct erasure leaves: each named box typed "free" with its payload zeroed, nothing else.
QByteArray getilgt(QByteArray b, const std::vector<std::vector<std::string>>& wege) {
    std::vector<Fundstelle> stellen;
    for (const auto& weg : wege)
        stellen.push_back(finde(b, weg));
    for (const Fundstelle& f : stellen) {
        b.replace(f.ort + 4, 4, "free");
        b.replace(f.ort + 8, f.groesse - 8, QByteArray(f.groesse - 8, 0));
    }
    return b;
}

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

    benenneUm(film, {"moov", "trak#2", "mdia"}, "mdix");
    EXPECT_EQ(Video::kopfSpuren(film), (std::vector<QString>{"vide/avc1", "?/?"}));
}

TEST(Kisten, FilmkopfHinterGrossemMdatMit64BitUndLetzteBoxBisZumEnde) {
    Testordner ordner;
    const Pfad film = sdrFilm(ordner, "ort.mov", mitExtra(ortsangabe));
    QByteArray b = liesDatei(film);
    const Fundstelle moov = finde(b, {"moov"});
    // ffmpeg leaves an 8-byte "wide" before "mdat": together they become one mdat with a 64-bit size.
    const Fundstelle wide = finde(b, {"wide"});
    const Fundstelle mdat = finde(b, {"mdat"});
    ASSERT_EQ(wide.ort + 8, mdat.ort);
    QByteArray kopf = QByteArray("\0\0\0\1mdat", 8) + QByteArray(8, 0);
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
    EXPECT_EQ(boxen[1], (Video::Kiste{"mdat", quint64(wide.ort), gross, 16}));
    EXPECT_EQ(boxen[2], (Video::Kiste{"moov", quint64(moov.ort), quint64(moov.groesse), 8}));
    EXPECT_EQ(Video::kopfSpuren(film), std::vector<QString>{"vide/avc1"});
    EXPECT_EQ(Video::tilgeOrt(film), 1);
    EXPECT_EQ(Video::ortsangaben(film), std::vector<QString>{});
}

TEST(Kisten, TilgtJedeArtOrtsboxUndSonstKeinByte) {
    struct Fall {
        const char* name;
        std::function<Pfad(const Testordner&)> mache;
        std::vector<std::vector<std::string>> getilgt;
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
             const Pfad p = sdrFilm(o, "c.mov");
             fuegeEin(p, {"moov"}, quicktimeMeta());
             return p;
         },
         {{"moov", "meta", "ilst", std::string("\0\0\0\2", 4)}},
         {"common/location", "mdta/com.apple.quicktime.location.ISO6709"}},
        {"Spur mit eigenem udta",
         [](const Testordner& o) {
             const Pfad p = sdrFilm(o, "d.mov", mitExtra({"-metadata:s:v", "title=Bildspur"}));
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
        const QByteArray erwartet = getilgt(vorher, fall.getilgt);
        EXPECT_EQ(Video::ortsangaben(film), fall.ortsangaben);

        EXPECT_EQ(Video::tilgeOrt(film), int(fall.getilgt.size()));
        const QByteArray nachher = liesDatei(film);
        EXPECT_TRUE(nachher == erwartet);
        for (const auto& weg : fall.getilgt)
            EXPECT_EQ(art(nachher, finde(vorher, weg).ort), "free");
        EXPECT_EQ(Video::ortsangaben(film), std::vector<QString>{});
        EXPECT_NO_THROW(Video::pruefeOhneOrt(film));
        EXPECT_FALSE(ffprobeTags(film).contains("location=")) << ffprobeTags(film).toStdString();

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
    const QByteArray fremd =
        box("meta", QByteArray(4, 0) + hdlr + box("ilst", box(std::string_view("\0\0\0\1", 4), daten("x"))));
    QByteArray moov = box("moov", box("udta", isoMeta + fremd));
    std::vector<std::uint8_t> bytes(moov.begin(), moov.end());
    EXPECT_EQ(Video::tilge(bytes, {8, bytes.size()}, {}), 1);
    const QByteArray danach(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    EXPECT_EQ(danach.count("free"), 1);
    EXPECT_TRUE(danach.endsWith(fremd)); // the second meta's item 1 is no location
    EXPECT_TRUE(danach.contains("com.apple.quicktime.location.ISO6709")); // keys stay
}

TEST(Kisten, KindMitGroesse4BeendetNurDieEbene) {
    Testordner ordner;
    const Pfad film = sdrFilm(ordner, "k.mov", mitExtra(ortsangabe));
    fuegeEin(film, {"moov"}, QByteArray("\0\0\0\4abcd", 8));
    EXPECT_EQ(Video::tilgeOrt(film), 1);
    EXPECT_EQ(metadatenFehler([&] { Video::kopfSpuren(film); }), "Videokopf nicht lesbar");
    EXPECT_EQ(metadatenFehler([&] { Video::pruefeOhneOrt(film); }), "Videokopf nicht lesbar");
}

TEST(Kisten, PruefeOhneOrtNenntDieKennungen) {
    Testordner ordner;
    const Pfad film = sdrFilm(ordner, "o.mov", mitExtra(ortsangabe));
    try {
        Video::pruefeOhneOrt(film);
        FAIL() << "kein Fehler";
    } catch (const ZorvikFehler& fehler) {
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
    const QByteArray mebx = box("mebx", QByteArray(6, 0) + QByteArray("\0\1", 2) +
                                            box("keys", box(std::string_view("\0\0\0\1", 4), keyd)));
    const QByteArray stsd = box("stsd", QByteArray("\0\0\0\0\0\0\0\1", 8) + mebx);
    const QByteArray hdlr = box("hdlr", QByteArray(8, 0) + "meta" + QByteArray(13, 0));
    fuegeEin(film, {"moov"}, box("trak", box("mdia", hdlr + box("minf", box("stbl", stsd)))));

    EXPECT_EQ(Video::kopfSpuren(film), (std::vector<QString>{"vide/avc1", "meta/mebx"}));
    EXPECT_EQ(Video::ortsangaben(film),
              (std::vector<QString>{"common/location", "mdta/com.apple.quicktime.location.ISO6709"}));
    EXPECT_EQ(Video::tilgeOrt(film), 0);
    EXPECT_EQ(metadatenFehler([&] { Video::pruefeOhneOrt(film); }),
              "Ort im Video: common/location, mdta/com.apple.quicktime.location.ISO6709");
}
