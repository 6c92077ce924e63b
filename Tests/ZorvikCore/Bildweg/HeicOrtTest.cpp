#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Ersetze.hpp"

#include "Bildfixtures.hpp"
#include "Bildinfo.hpp"
#include "Bildwegfixtures.hpp"
#include "HeifOrt.hpp"
#include "Metadaten.hpp"
#include "Papierkorb.hpp"
#include "Tausch.hpp"
#include "Testordner.hpp"

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

namespace {

struct Lauf {
    Testordner ordner;
    Journal journal{ordner / "journal" / "journal.json", 1000, QStringLiteral("zorvik-test")};
    OrdnerPapierkorb korb{ordner / "korb"};

    Lauf() { std::filesystem::create_directories(ordner / "korb"); }

    // A HEIC stays HEIC, its location goes.
    Ersetzung ersetze(const Pfad& datei) {
        return zorvik::ersetze(datei, true, false, std::nullopt, false, QUuid::createUuid(), korb, journal);
    }
};

// A HEIC with GPS in its EXIF and location properties beside others in its XMP.
Pfad heicMitOrt(const Pfad& ziel) {
    bildweg::heif(ziel, 320, 240);
    fuehreAus("exiftool",
              {"-q", "-overwrite_original", "-Make=Vendelmark", "-DateTimeOriginal=2024:05:17 09:30:00",
               "-GPSLatitude=47.3769", "-GPSLatitudeRef=N", "-GPSLongitude=8.5417", "-GPSLongitudeRef=E",
               "-GPSAltitude=408", "-XMP-photoshop:City=Zürich", "-XMP-exif:GPSLatitude=47.3769",
               "-XMP-dc:Title=Seeufer", pfadText(ziel)});
    return ziel;
}

QByteArray pixel(const Pfad& datei) {
    Bildinfo::Bild bild = Bildinfo::dekodiere(datei);
    if (!bild)
        return {};
    std::size_t laenge = 0;
    void* speicher = vips_image_write_to_memory(bild.get(), &laenge);
    QByteArray p(static_cast<const char*>(speicher), qsizetype(laenge));
    g_free(speicher);
    return p;
}

QString tag(const Pfad& datei, const char* name) {
    return QString::fromUtf8(
        fuehreAus("exiftool", {"-s3", QString::fromLatin1(name), pfadText(datei)}).trimmed());
}

QString fehlerText(const std::function<void()>& tue) {
    try {
        tue();
    } catch (const ZorvikFehler& f) {
        return f.text();
    }
    return QStringLiteral("kein Fehler");
}

// Where the fixture keeps its EXIF: the TIFF header, its byte order, and the entry of a tag in a directory.
struct Tiff {
    const QByteArray& d;
    qsizetype anfang;
    bool gross;

    explicit Tiff(const QByteArray& daten)
        : d(daten), anfang(daten.lastIndexOf(QByteArray("Exif\0\0", 6)) + 6), gross(daten[anfang] == 'M') {}

    std::uint32_t zahl(qsizetype p, int breite) const {
        std::uint32_t w = 0;
        for (int i = 0; i < breite; ++i)
            w |= std::uint32_t(std::uint8_t(d[anfang + p + (gross ? i : breite - 1 - i)]))
                 << (8 * (breite - 1 - i));
        return w;
    }
    // Position (from the TIFF header) of the entry for `tag`, or of the first entry of type `typ`.
    qsizetype eintrag(qsizetype ifd, int tag, int typ = 0) const {
        const auto n = qsizetype(zahl(ifd, 2));
        for (qsizetype e = ifd + 2; e < ifd + 2 + 12 * n; e += 12)
            if ((tag && int(zahl(e, 2)) == tag) || (typ && int(zahl(e + 2, 2)) == typ))
                return e;
        return -1;
    }
    qsizetype ifd0() const { return qsizetype(zahl(4, 4)); }
    qsizetype gps() const { return qsizetype(zahl(eintrag(ifd0(), 0x8825) + 8, 4)); }
};

void setze32(QByteArray& d, qsizetype p, std::uint32_t w, bool gross = true) {
    for (int i = 0; i < 4; ++i)
        d[p + i] = char(w >> (gross ? 24 - 8 * i : 8 * i));
}
void setze16(QByteArray& d, qsizetype p, std::uint16_t w, bool gross) {
    d[p] = char(gross ? w >> 8 : w);
    d[p + 1] = char(gross ? w : w >> 8);
}

} // namespace

TEST(HeicOrt, OrtWeg) {
    Lauf lauf;
    const Pfad heic = heicMitOrt(lauf.ordner / "bilder" / "foto.heic");
    ASSERT_FALSE(bildweg::gpsTags(heic).isEmpty());
    const QByteArray vorher = liesDatei(heic);
    const QByteArray vorherPixel = pixel(heic);
    ASSERT_FALSE(vorherPixel.isEmpty());

    const Ersetzung r = lauf.ersetze(heic);
    const auto* o = std::get_if<ersetzung::OrtEntfernt>(&r);
    ASSERT_TRUE(o) << "kein ortEntfernt";
    EXPECT_EQ(liesDatei(o->imPapierkorb), vorher);

    // Same length, same pixels, still a HEIC; the location is gone in EXIF and XMP, the rest stays.
    EXPECT_EQ(liesDatei(heic).size(), vorher.size());
    EXPECT_TRUE(HeifOrt::istHeif(heic));
    EXPECT_EQ(pixel(heic), vorherPixel);
    EXPECT_EQ(bildweg::gpsTags(heic), QStringList());
    EXPECT_EQ(Metadaten::positionen(heic, "Datei nicht lesbar"), QStringList());
    EXPECT_EQ(tag(heic, "-XMP-photoshop:City"), "");
    EXPECT_EQ(tag(heic, "-Make"), "Vendelmark");
    EXPECT_EQ(tag(heic, "-DateTimeOriginal"), "2024:05:17 09:30:00");
    EXPECT_EQ(tag(heic, "-XMP-dc:Title"), "Seeufer");
    EXPECT_EQ(bildweg::inhalt(lauf.ordner / "bilder"), QStringList({pfadText(heic)}));
}

TEST(HeicOrt, OhneOrtBleibtHeic) {
    Lauf lauf;
    const Pfad heic = bildweg::heif(lauf.ordner / "bilder" / "foto.heic", 320, 240);
    fuehreAus("exiftool", {"-q", "-overwrite_original", "-Make=Vendelmark", pfadText(heic)});
    const QByteArray vorher = liesDatei(heic);
    const Ersetzung r = lauf.ersetze(heic);
    const auto* b = std::get_if<ersetzung::Belassen>(&r);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->ergebnis, Ergebnis(ergebnis::Unveraendert{QStringLiteral("HEIC bleibt HEIC")}));
    EXPECT_EQ(liesDatei(heic), vorher);
}

TEST(HeicOrt, FeindlicheKistenLassenDasOriginal) {
    Lauf lauf;
    const QByteArray heil = liesDatei(heicMitOrt(lauf.ordner / "heil.heic"));
    const Tiff t(heil);
    const qsizetype meta = heil.indexOf("meta") - 4;
    const qsizetype iloc = heil.indexOf("iloc") - 4;
    ASSERT_TRUE(heil.mid(t.anfang, 4) == QByteArray("MM\0*", 4) ||
                heil.mid(t.anfang, 4) == QByteArray("II*\0", 4));
    ASSERT_GT(meta, 0);
    ASSERT_GT(iloc, meta);

    const struct {
        const char* name;
        std::function<void(QByteArray&)> aendere;
    } faelle[] = {
        {"meta über das Dateiende", [&](QByteArray& d) { setze32(d, meta, 0x7FFFFFF0); }},
        {"iloc mit Feldbreite 3", [&](QByteArray& d) { d[iloc + 12] = char(0x33); }},
        {"abgeschnitten", [&](QByteArray& d) { d.chop(16); }},
        {"TIFF hinter dem Exif-Block", [&](QByteArray& d) { setze32(d, t.anfang - 10, 0xFFFFFFF0); }},
        {"GPS-Verzeichnis hinter dem TIFF",
         [&](QByteArray& d) { setze32(d, t.anfang + t.eintrag(t.ifd0(), 0x8825) + 8, 0xFFFFFF00, t.gross); }},
        {"GPS-Verzeichnis ist IFD0",
         [&](QByteArray& d) { setze32(d, t.anfang + t.eintrag(t.ifd0(), 0x8825) + 8, t.ifd0(), t.gross); }},
        {"zu viele GPS-Einträge", [&](QByteArray& d) { setze16(d, t.anfang + t.gps(), 0xFFFF, t.gross); }},
        {"GPS-Wert hinter dem TIFF",
         [&](QByteArray& d) { setze32(d, t.anfang + t.eintrag(t.gps(), 0, 5) + 8, 0xFFFFFFF0, t.gross); }},
        {"unbekannter GPS-Typ",
         [&](QByteArray& d) { setze16(d, t.anfang + t.eintrag(t.gps(), 0, 5) + 2, 99, t.gross); }},
    };
    for (const auto& f : faelle) {
        QByteArray kaputt = heil;
        f.aendere(kaputt);
        ASSERT_NE(kaputt, heil) << f.name;
        QByteArray kopie = kaputt;
        EXPECT_EQ(fehlerText([&] { HeifOrt::tilge(kopie); }),
                  "Metadaten-Nachzug fehlgeschlagen: Datei nicht lesbar")
            << f.name;
        EXPECT_EQ(kopie, kaputt) << f.name;

        // Through the pipeline: an error, or left alone where the reader finds no location at all.
        const Pfad datei = lauf.ordner.schreibe(std::string("bilder/") + f.name + ".heic", kaputt);
        try {
            const Ersetzung r = lauf.ersetze(datei);
            EXPECT_TRUE(std::holds_alternative<ersetzung::Belassen>(r)) << f.name;
        } catch (const ZorvikFehler& fehler) {
            EXPECT_TRUE(fehler.text().startsWith("Metadaten-Nachzug fehlgeschlagen")) << f.name;
        }
        EXPECT_EQ(liesDatei(datei), kaputt) << f.name;
    }
    EXPECT_TRUE(lauf.journal.alle().empty());
    EXPECT_EQ(bildweg::inhalt(lauf.ordner / "korb"), QStringList());
}
