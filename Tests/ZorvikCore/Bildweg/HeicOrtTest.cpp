#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bildweg/Ersetze.hpp"

#include "Bildfixtures.hpp"
#include "Bild/Bildinfo.hpp"
#include "Bildwegfixtures.hpp"
#include "Bild/HeifOrt.hpp"
#include "Bild/Metadaten.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"
#include "Lauf.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace zorvik;
using namespace zorvik::test;

namespace {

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

// The error text of `ersetze`, or the reason it left the file alone.
QString ausgang(Lauf& lauf, const Pfad& datei) {
    try {
        const Ersetzung r = lauf.ersetze(datei);
        if (const auto* b = std::get_if<ersetzung::Belassen>(&r))
            if (const auto* u = std::get_if<ergebnis::Unveraendert>(&b->ergebnis))
                return u->grund;
        return QStringLiteral("ersetzt");
    } catch (const ZorvikFehler& f) {
        return f.text();
    }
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
    EXPECT_EQ(tag(heic, "-validate"), tag(o->imPapierkorb, "-validate"));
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

// HEIF files of other brands that libheif reads lose their location like a HEIC, and stay as they were
// otherwise; the brand may stand first or among the compatible ones. A file of no HEIF brand is none.
TEST(HeicOrt, AndereMarkenWerdenGelesen) {
    Lauf lauf;
    const QByteArray heic = liesDatei(heicMitOrt(lauf.ordner / "vorlage.heic"));
    ASSERT_EQ(heic.mid(4, 4), "ftyp");
    const QByteArray vorherPixel = pixel(lauf.ordner / "vorlage.heic");
    const struct {
        const char* name;
        const char* zuerst;  // the major brand
        const char* ersetzt; // a compatible brand put in place of "heic", or none
        bool heif;
    } faelle[] = {
        {"mif1", "mif1", nullptr, true},
        {"msf1", "msf1", nullptr, true},
        {"heix", "heix", nullptr, true},
        {"fremd-mif1", "abcd", "mif1", true},
        {"fremd", "abcd", "abcd", false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        QByteArray d = heic;
        d.replace(8, 4, QByteArray(f.zuerst, 4));
        const qsizetype ftypEnde = qsizetype(std::uint8_t(d[3]));
        if (f.ersetzt)
            for (qsizetype p = 16; p + 4 <= ftypEnde; p += 4)
                if (d.mid(p, 4) == "heic" || d.mid(p, 4) == "mif1")
                    d.replace(p, 4, QByteArray(f.ersetzt, 4));
        EXPECT_EQ(HeifOrt::istHeif(d), f.heif);
        const Pfad datei = lauf.ordner.schreibe(std::string("bilder/") + f.name + ".heic", d);
        if (!f.heif) {
            EXPECT_EQ(ausgang(lauf, datei), "Metadaten-Nachzug fehlgeschlagen: Bild nicht lesbar");
            EXPECT_EQ(liesDatei(datei), d);
            continue;
        }
        const Ersetzung r = lauf.ersetze(datei);
        const auto* o = std::get_if<ersetzung::OrtEntfernt>(&r);
        ASSERT_TRUE(o) << ausgang(lauf, datei).toStdString();
        EXPECT_EQ(liesDatei(o->imPapierkorb), d);
        const QByteArray nachher = liesDatei(datei);
        EXPECT_EQ(nachher.size(), d.size());
        EXPECT_EQ(nachher.left(qsizetype(std::uint8_t(d[3]))), d.left(qsizetype(std::uint8_t(d[3]))));
        EXPECT_EQ(pixel(datei), vorherPixel);
        EXPECT_EQ(bildweg::gpsTags(datei), QStringList());
        EXPECT_EQ(tag(datei, "-Make"), "Vendelmark");
    }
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

    // Where libheif cannot read the file it goes no further, with the decoder's reason; where it can, the
    // eraser is reached and must refuse.
    const QString nichtLesbar = QStringLiteral("Metadaten-Nachzug fehlgeschlagen: Datei nicht lesbar");
    const QString abgelehnt = QStringLiteral("Metadaten-Nachzug fehlgeschlagen: Bild nicht lesbar");
    const struct {
        const char* name;
        std::function<void(QByteArray&)> aendere;
        QString ausPipeline; // the error text, or the reason the file was left alone
    } faelle[] = {
        {"meta über das Dateiende", [&](QByteArray& d) { setze32(d, meta, 0x7FFFFFF0); }, abgelehnt},
        {"iloc mit Feldbreite 3", [&](QByteArray& d) { d[iloc + 12] = char(0x33); }, abgelehnt},
        {"abgeschnitten", [&](QByteArray& d) { d.chop(16); }, abgelehnt},
        {"TIFF hinter dem Exif-Block", [&](QByteArray& d) { setze32(d, t.anfang - 10, 0xFFFFFFF0); },
         nichtLesbar},
        {"GPS-Verzeichnis hinter dem TIFF",
         [&](QByteArray& d) { setze32(d, t.anfang + t.eintrag(t.ifd0(), 0x8825) + 8, 0xFFFFFF00, t.gross); },
         nichtLesbar},
        {"GPS-Verzeichnis ist IFD0",
         [&](QByteArray& d) { setze32(d, t.anfang + t.eintrag(t.ifd0(), 0x8825) + 8, t.ifd0(), t.gross); },
         nichtLesbar},
        {"zu viele GPS-Einträge", [&](QByteArray& d) { setze16(d, t.anfang + t.gps(), 0xFFFF, t.gross); },
         nichtLesbar},
        {"GPS-Wert hinter dem TIFF",
         [&](QByteArray& d) { setze32(d, t.anfang + t.eintrag(t.gps(), 0, 5) + 8, 0xFFFFFFF0, t.gross); },
         nichtLesbar},
        {"unbekannter GPS-Typ",
         [&](QByteArray& d) { setze16(d, t.anfang + t.eintrag(t.gps(), 0, 5) + 2, 99, t.gross); },
         nichtLesbar},
    };
    for (const auto& f : faelle) {
        QByteArray kaputt = heil;
        f.aendere(kaputt);
        ASSERT_NE(kaputt, heil) << f.name;
        QByteArray kopie = kaputt;
        EXPECT_EQ(fehlerText([&] { HeifOrt::tilge(kopie); }), nichtLesbar) << f.name;
        EXPECT_EQ(kopie, kaputt) << f.name;

        const Pfad datei = lauf.ordner.schreibe(std::string("bilder/") + f.name + ".heic", kaputt);
        EXPECT_EQ(ausgang(lauf, datei), f.ausPipeline) << f.name;
        EXPECT_EQ(liesDatei(datei), kaputt) << f.name;
    }
    EXPECT_TRUE(lauf.journal.alle().empty());
    EXPECT_EQ(bildweg::inhalt(lauf.ordner / "korb"), QStringList());
}

namespace {

QByteArray be(std::uint64_t w, int breite) {
    QByteArray b;
    for (int i = breite - 1; i >= 0; --i)
        b.append(char(w >> (8 * i)));
    return b;
}
QByteArray kiste(const char* art, const QByteArray& inhalt) {
    return be(std::uint64_t(8 + inhalt.size()), 4) + art + inhalt;
}

// A HEIF file by hand: the EXIF item in `idat` in two extents stored in reverse order (8-byte lengths),
// the XMP item in `mdat` at a file offset.
QByteArray heifVonHand(const QByteArray& exif, const QByteArray& xmp, qsizetype teilung) {
    const QByteArray vorne = exif.left(teilung), hinten = exif.mid(teilung);
    const QByteArray idat = QByteArray("abc") + hinten + vorne;
    const QByteArray ftyp = kiste("ftyp", QByteArray("heic") + be(0, 4) + "mif1heic");
    const auto meta = [&](std::uint64_t mdatDaten) {
        const QByteArray hdlr = kiste("hdlr", be(0, 4) + be(0, 4) + "pict" + QByteArray(12, '\0') + '\0');
        const QByteArray iinf =
            kiste("iinf", be(0, 4) + be(2, 2) +
                              kiste("infe", be(0x02000000, 4) + be(1, 2) + be(0, 2) + "Exif" + '\0') +
                              kiste("infe", be(0x02000000, 4) + be(2, 2) + be(0, 2) + "mime" + '\0' +
                                                "application/rdf+xml" + '\0'));
        const QByteArray iloc =
            kiste("iloc", be(0x01000000, 4) + char(0x48) + char(0x40) + be(2, 2) +
                              // item 1: idat, base 0, two extents (offset 4 bytes, length 8 bytes)
                              be(1, 2) + be(1, 2) + be(0, 2) + be(0, 4) + be(2, 2) +
                              be(std::uint64_t(3 + hinten.size()), 4) + be(std::uint64_t(vorne.size()), 8) +
                              be(3, 4) + be(std::uint64_t(hinten.size()), 8) +
                              // item 2: file offsets, base at the XMP
                              be(2, 2) + be(0, 2) + be(0, 2) + be(mdatDaten, 4) + be(1, 2) + be(0, 4) +
                              be(std::uint64_t(xmp.size()), 8));
        return kiste("meta", be(0, 4) + hdlr + iinf + iloc + kiste("idat", idat));
    };
    const std::uint64_t mdatDaten = std::uint64_t(ftyp.size() + meta(0).size() + 8);
    return ftyp + meta(mdatDaten) + kiste("mdat", xmp);
}

// Big-endian TIFF: IFD0 with Make and the GPS pointer; the GPS directory with an inline and an out-of-line
// value; `ohneGps` gives the payload as it must look once the GPS directory is emptied.
QByteArray exifMitGps(bool ohneGps) {
    QByteArray t = QByteArray("MM\0*", 4) + be(8, 4);
    t += be(2, 2) + be(0x010F, 2) + be(2, 2) + be(6, 4) + be(38, 4) + be(0x8825, 2) + be(4, 2) + be(1, 4) +
         be(44, 4) + be(0, 4);
    t += QByteArray("Vmark\0", 6);
    const QByteArray gps = be(2, 2) + be(1, 2) + be(2, 2) + be(2, 4) + QByteArray("N\0\0\0", 4) + be(2, 2) +
                           be(5, 2) + be(3, 4) + be(74, 4) + be(7, 4);
    const QByteArray werte = be(47, 4) + be(1, 4) + be(22, 4) + be(1, 4) + be(36, 4) + be(1, 4);
    // Emptied: the count, the entries, the next-directory offset and the value are all zero.
    t += ohneGps ? QByteArray(gps.size() + werte.size(), '\0') : gps + werte;
    return be(6, 4) + QByteArray("Exif\0\0", 6) + t;
}

} // namespace

TEST(HeicOrt, KistenVonHand) {
    const QByteArray rdf =
        R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">)"
        R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="")"
        R"( xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/")"
        R"( xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format='a>b' exif:GPSLatitude="47,22.6N">)"
        R"(<photoshop:City>Zürich</photoshop:City><dc:title>See</dc:title><exif:GPSAltitude/>)"
        R"(<photoshop:Credit>Ort</photoshop:Credit><!-- <photoshop:City> --></rdf:Description></rdf:RDF>)"
        R"(</x:xmpmeta><?xpacket end="w"?>)";
    QByteArray ohne = rdf;
    for (const char* weg :
         {R"(exif:GPSLatitude="47,22.6N")", "<photoshop:City>Zürich</photoshop:City>", "<exif:GPSAltitude/>"})
        ohne.replace(QByteArray(weg), QByteArray(qsizetype(std::strlen(weg)), ' '));

    // The split falls inside the GPS directory, so the erasure spans both extents.
    QByteArray datei = heifVonHand(exifMitGps(false), rdf, 70);
    const QByteArray erwartet = heifVonHand(exifMitGps(true), ohne, 70);
    ASSERT_EQ(datei.size(), erwartet.size());
    EXPECT_EQ(HeifOrt::tilge(datei), 2 + 3);
    EXPECT_EQ(datei, erwartet);
    // Nothing left: a second pass finds nothing.
    EXPECT_EQ(HeifOrt::tilge(datei), 0);
    EXPECT_EQ(datei, erwartet);
}
