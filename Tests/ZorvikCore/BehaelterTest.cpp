#include "Behaelter.hpp"

#include "Bildwegfixtures.hpp"
#include "Testordner.hpp"
#include "Videofixtures.hpp"
#include "Wildfixtures.hpp"

#include <gtest/gtest.h>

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
    erwarte(ordner / "fehlt.png", false);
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
