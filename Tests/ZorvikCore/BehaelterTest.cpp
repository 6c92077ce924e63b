#include "Behaelter.hpp"

#include "Video/Kisten.hpp"

#include "Bildwegfixtures.hpp"
#include "Testordner.hpp"
#include "Videofixtures.hpp"
#include "Wildfixtures.hpp"

#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace zorvik;
using namespace zorvik::test;

namespace {

void erwarte(const Pfad& datei, bool stimmig) {
    SCOPED_TRACE(datei.filename().string());
    EXPECT_EQ(Behaelter::stimmig(datei), stimmig);
    EXPECT_EQ(Behaelter::stimmig(liesDatei(datei)), stimmig);
}

} // namespace

// What the encoders write passes, down to movies of one pixel and QuickTime's quirks.
TEST(Behaelter, DateienEchterKodiererStimmen) {
    Testordner ordner;
    std::vector<Pfad> dateien = guteVorlagen(ordner / "gut");
    for (const Pfad& f : winzigeFilme(ordner / "winzig"))
        dateien.push_back(f);
    dateien.push_back(bildweg::apng(ordner / "bewegt.png"));
    dateien.push_back(bildweg::hdrAvif(ordner / "hdr.avif", 64, 48));
    dateien.push_back(bildweg::webp(ordner / "deckend.webp", 64, 48, false));
    dateien.push_back(mitTitelbild(ordner, sdrFilm(ordner, "ton.mov", mitTon()), "titel.mp4"));
    dateien.push_back(
        sdrFilm(ordner, "fragmentiert.mp4", mitExtra({"-movflags", "+frag_keyframe+empty_moov"})));
    // A child too short to be a box, or longer than its parent, ends that level for the movie readers; the
    // libraries play such a movie.
    for (const auto& [name, groesse] : {std::pair{"kurzes-kind.mov", 4}, std::pair{"langes-kind.mov", 79}}) {
        dateien.push_back(sdrFilm(ordner, name, mitTon()));
        fuegeEin(dateien.back(), {"moov"}, QByteArray(3, '\0') + char(groesse) + QByteArray("free"));
    }
    // Bytes between JPEG segments, which decoders step over.
    QByteArray jpeg = liesDatei(bildweg::fotoJPEG(ordner / "streu.jpg", 64, 48, 90));
    jpeg.insert(2, QByteArray("\0\0", 2));
    dateien.push_back(ordner.schreibe("streu.jpg", jpeg));
    dateien.push_back(jpegMitStreubytes(ordner / "ff00.jpg"));
    QByteArray fuellung = liesDatei(ordner / "streu.jpg");
    fuellung.insert(fuellung.indexOf(QByteArray("\xFF\xDA", 2)), QByteArray(200000, '\xFF'));
    dateien.push_back(ordner.schreibe("fuellung.jpg", fuellung));
    // Text chunks as a tool writes them, and a compressed movie header of a real size.
    dateien.push_back(geschwaetzigerPNG(ordner / "texte.png", 200));
    dateien.push_back(komprimierterFilm(ordner / "cmov.mov"));
    for (const Pfad& datei : dateien)
        erwarte(datei, true);
    // Formats without a container check pass as they are.
    erwarte(ordner.schreibe("text.gif", "GIF89a"), true);
}

// Headers that run past the end, lengths no decoder should be asked to hold, and the wrong order.
TEST(Behaelter, KaputteBehaelterStimmenNicht) {
    Testordner ordner;
    for (const char* typ : luegendeBloecke)
        erwarte(luegenderPNG(ordner / (std::string(typ) + ".png"), typ), false);
    // Present but past what any decoder keeps of a text chunk.
    erwarte(luegenderPNG(ordner / "riesig.png", "zTXt", 0x7FFFFFF0), false);
    for (const Pfad& datei : abgeschnitteneDateien(ordner / "ab")) {
        // A JPEG cut inside its picture data has whole headers; the pipeline's end check refuses it.
        const std::string name = datei.filename().string();
        if (datei.extension() == ".jpg" && !name.starts_with("leer-") && !name.starts_with("kopf-"))
            continue;
        erwarte(datei, false);
    }

    const QByteArray png = liesDatei(bildweg::bildschirmPNG(ordner / "bild.png", 96, 64));
    const QByteArray ende = png.right(12); // IEND
    erwarte(ordner.schreibe("ohne-ihdr.png", png.left(8) + ende), false);
    erwarte(ordner.schreibe("zwei-ihdr.png", png.left(33) + png.mid(8)), false);

    const QByteArray film = liesDatei(sdrFilm(ordner, "film.mp4"));
    QByteArray zuLang = film;
    zuLang.replace(0, 4, QByteArray("\x7F\xFF\xFF\xFF", 4)); // ftyp claims 2 GB
    erwarte(ordner.schreibe("zu-lang.mp4", zuLang), false);
    QByteArray langesMoov = film;
    const Fundstelle moov = finde(film, {"moov"});
    langesMoov.replace(moov.ort, 4, QByteArray("\x00\xFF\xFF\xFF", 4));
    erwarte(ordner.schreibe("langes-moov.mp4", langesMoov), false);

    QByteArray webp = liesDatei(bildweg::webp(ordner / "w.webp", 96, 64, false));
    webp.replace(16, 4, QByteArray("\xFF\xFF\xFF\x0F", 4)); // the first chunk claims more than the RIFF
    erwarte(ordner.schreibe("chunk-zu-lang.webp", webp), false);
    QByteArray jpeg = liesDatei(bildweg::fotoJPEG(ordner / "f.jpg", 96, 64, 90));
    jpeg[4] = 0;
    jpeg[5] = 1; // a segment length below its own two bytes
    erwarte(ordner.schreibe("segment-kurz.jpg", jpeg), false);
    QByteArray zweiterAnfang = liesDatei(bildweg::fotoJPEG(ordner / "g.jpg", 96, 64, 90));
    zweiterAnfang.insert(zweiterAnfang.indexOf(QByteArray("\xFF\xDA", 2)), QByteArray("\xFF\xD8", 2));
    erwarte(ordner.schreibe("zweiter-anfang.jpg", zweiterAnfang), false);
    // Half a million text chunks in front of 64 pixels: no picture's metadata.
    erwarte(geschwaetzigerPNG(ordner / "geschwaetzig.png", 500000), false);
    erwarte(ordner / "fehlt.png", false);

    // A WebP metadata chunk past what a decoder keeps, as a sparse file.
    QByteArray metaWebp = liesDatei(bildweg::webp(ordner / "m.webp", 96, 64, false));
    const std::uint32_t exif = Behaelter::hoechstMetadaten + 2;
    const std::uint32_t riff = std::uint32_t(metaWebp.size()) - 8 + 8 + exif;
    for (int i = 0; i < 4; ++i)
        metaWebp[4 + i] = char(riff >> (8 * i));
    metaWebp += QByteArray("EXIF", 4);
    for (int i = 0; i < 4; ++i)
        metaWebp += char(exif >> (8 * i));
    const Pfad grossesExif = ordner.schreibe("exif.webp", metaWebp);
    ASSERT_EQ(::truncate(grossesExif.c_str(), off_t(metaWebp.size()) + exif), 0);
    EXPECT_FALSE(Behaelter::stimmig(grossesExif));
}

// A recording whose writer died ends in a fragment cut off in the middle: only its recovery reads that far,
// and still not a box that is no box.
TEST(Behaelter, AbgeschnitteneAufnahmeNurFuerIhreRettung) {
    Testordner ordner;
    const QByteArray stuecke = liesDatei(sdrFilm(
        ordner, "stuecke.mp4",
        mitExtra({"-movflags", "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "200000"})));
    const Pfad ab = ordner.schreibe("ab.mp4", stuecke.left(stuecke.size() * 9 / 10));
    EXPECT_FALSE(Behaelter::stimmig(ab));
    EXPECT_TRUE(Behaelter::stimmig(ab, Behaelter::Ende::abgeschnitten));
    QByteArray kurz = stuecke;
    kurz.replace(0, 4, QByteArray("\0\0\0\4", 4));
    EXPECT_FALSE(Behaelter::stimmig(ordner.schreibe("kurz.mp4", kurz), Behaelter::Ende::abgeschnitten));
}

namespace {

void setze32(QByteArray& b, qsizetype ort, quint32 wert) {
    for (int i = 0; i < 4; ++i)
        b[ort + i] = char(wert >> (24 - 8 * i));
}

// The top-level boxes as the movie header reader lists them ("ftyp,moov,mdat"), or its error.
QString boxenLaut(const Pfad& datei) {
    const int fd = ::open(datei.c_str(), O_RDONLY | O_CLOEXEC);
    QStringList arten;
    try {
        for (const Video::Kiste& k : Video::obersteBoxen(fd))
            arten << k.art;
    } catch (const ZorvikFehler& f) {
        ::close(fd);
        return f.als<ZorvikFehler::Metadaten>() ? f.als<ZorvikFehler::Metadaten>()->detail : f.text();
    }
    ::close(fd);
    return arten.join(u',');
}

} // namespace

// One table of real encoder output and hostile boxes for the two walks that share the one box reader: the
// container check before any decoder, and the movie header reader of the video path. Where the check must
// look deeper (a compressed header, the time scale), the header reader still lists the top level.
TEST(Behaelter, EinKistenleserFuerBeideWege) {
    Testordner ordner;
    const QByteArray vorne = liesDatei(sdrFilm(ordner, "vorne.mp4", mitTon({"-movflags", "+faststart"})));
    const Fundstelle mdat = finde(vorne, {"mdat"});
    const QByteArray mov = liesDatei(sdrFilm(ordner, "hinten.mov"));
    const Fundstelle moov = finde(mov, {"moov"});
    const Fundstelle wide = finde(mov, {"wide"});
    const QString kaputt = QStringLiteral("Videokopf nicht lesbar");

    struct Fall {
        const char* name;
        Pfad datei;
        bool stimmig;
        QString boxen;
    };
    const auto geaendert = [&](const char* name, QByteArray b,
                               const std::function<void(QByteArray&)>& aendere) {
        aendere(b);
        return ordner.schreibe(name, b);
    };
    const std::vector<Fall> faelle{
        {"mp4, Kopf vorne", ordner / "vorne.mp4", true, "ftyp,moov,free,mdat"},
        {"mov, Kopf hinten", ordner / "hinten.mov", true, "ftyp,wide,mdat,moov"},
        {"fragmentiert",
         sdrFilm(ordner, "stuecke.mp4",
                 mitExtra({"-movflags", "+frag_keyframe+empty_moov", "-frag_duration", "300000"})),
         true, "ftyp,moov,moof,mdat,moof,mdat,moof,mdat,moof,mdat,mfra"},
        {"heic", bildweg::heif(ordner / "b.heic", 64, 48), true, "ftyp,meta,mdat"},
        {"64-Bit-Grösse 0: mdat bis zum Ende",
         geaendert("mdat64-0.mp4", vorne,
                   [&](QByteArray& b) {
                       // The free box before mdat and mdat's own header become one 64-bit header.
                       const Fundstelle frei = finde(b, {"free"});
                       ASSERT_EQ(frei.ort + frei.groesse, mdat.ort);
                       ASSERT_EQ(frei.groesse, 8);
                       b.replace(frei.ort, 16, QByteArray("\0\0\0\1mdat\0\0\0\0\0\0\0\0", 16));
                   }),
         true, "ftyp,moov,mdat"},
        {"32-Bit-Grösse 0: mdat bis zum Ende",
         geaendert("mdat32-0.mp4", vorne, [&](QByteArray& b) { setze32(b, mdat.ort, 0); }), true,
         "ftyp,moov,free,mdat"},
        {"64-Bit-mdat mit seiner Grösse",
         geaendert("mdat64.mov", mov,
                   [&](QByteArray& b) {
                       const quint64 gross = quint64(finde(mov, {"mdat"}).groesse) + 8;
                       QByteArray kopf("\0\0\0\1mdat", 8);
                       for (int i = 0; i < 8; ++i)
                           kopf += char(gross >> (56 - 8 * i));
                       b.replace(wide.ort, 16, kopf);
                   }),
         true, "ftyp,mdat,moov"},
        {"mdat über das Dateiende",
         geaendert("lang.mp4", vorne, [&](QByteArray& b) { setze32(b, mdat.ort, quint32(b.size())); }), false,
         kaputt},
        {"Box kleiner als ihr Kopf",
         geaendert("klein.mov", mov, [&](QByteArray& b) { setze32(b, moov.ort, 5); }), false, kaputt},
        {"64-Bit-Grösse unter 16",
         geaendert("unter16.mov", mov,
                   [&](QByteArray& b) {
                       b.replace(wide.ort, 16, QByteArray("\0\0\0\1wide\0\0\0\0\0\0\0\x0f", 16));
                   }),
         false, kaputt},
        {"64-Bit-Grösse ohne ihre acht Bytes",
         ordner.schreibe("abgerissen.mp4", vorne.left(mdat.ort) + QByteArray("\0\0\0\1mdat\0\0", 10)), false,
         kaputt},
        {"Kind der Grösse 4 im moov",
         [&] {
             const Pfad p = sdrFilm(ordner, "kind4.mov");
             fuegeEin(p, {"moov"}, QByteArray("\0\0\0\x04free", 8));
             return p;
         }(),
         true, "ftyp,wide,mdat,moov"},
        {"komprimierter Kopf", komprimierterFilm(ordner / "cmov.mov"), true, "ftyp,wide,mdat,moov"},
        {"komprimierter Kopf, der auf 1 GB aufgeht", komprimierterFilm(ordner / "cmov-gb.mov", 1ull << 30),
         false, "ftyp,wide,mdat,moov"},
        {"Zeitskala 0", filmOhneZeitskala(ordner / "zeitlos.mp4"), false, "ftyp,free,mdat,moov"},
        {"verschlüsselt", verschluesselterFilm(ordner / "cenc.mp4"), true, "ftyp,free,mdat,moov"},
        // Behind a film's last box, stray bytes that are no box are left unread, as players leave them;
        // a box there must still lie whole in the file, and before the movie header nothing is stray.
        {"Streubytes hinter dem Kopf",
         geaendert("streu.mov", mov, [](QByteArray& b) { b += QByteArray(100, '\xEE'); }), true,
         "ftyp,wide,mdat,moov"},
        {"Streubytes hinter mdat",
         geaendert("streu.mp4", vorne, [](QByteArray& b) { b += QByteArray(100, '\xEE'); }), true,
         "ftyp,moov,free,mdat"},
        {"Nullen hinter dem Kopf",
         geaendert("nullen.mov", mov, [](QByteArray& b) { b += QByteArray(100, '\0'); }), true,
         "ftyp,wide,mdat,moov"},
        {"Text hinter dem Kopf",
         geaendert("text.mov", mov, [](QByteArray& b) { b += QByteArray("Zorvik ").repeated(15); }), true,
         "ftyp,wide,mdat,moov"},
        {"abgeschnittene Box hinter dem Kopf",
         geaendert("ab.mov", mov,
                   [](QByteArray& b) { b += QByteArray("\0\0\x10\0free", 8) + QByteArray(92, '\0'); }),
         false, kaputt},
        {"Streubytes vor dem Kopf", ordner.schreibe("vor-moov.mov", mov.left(moov.ort) + QByteArray(100, '\xEE')),
         false, kaputt},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        erwarte(fall.datei, fall.stimmig);
        EXPECT_EQ(boxenLaut(fall.datei), fall.boxen);
    }
    // A result leaves the stray bytes out, where players stop reading; a film without them stays whole.
    Video::ohneNachlauf(ordner / "streu.mov");
    EXPECT_EQ(liesDatei(ordner / "streu.mov"), mov);
    Video::ohneNachlauf(ordner / "vorne.mp4");
    EXPECT_EQ(liesDatei(ordner / "vorne.mp4"), vorne);
    EXPECT_TRUE(Video::verschluesselt(ordner / "cenc.mp4"));
    EXPECT_FALSE(Video::verschluesselt(ordner / "vorne.mp4"));
    EXPECT_FALSE(Video::verschluesselt(ordner / "cmov.mov"));
}
