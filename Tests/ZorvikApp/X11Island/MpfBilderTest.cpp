// The real program on Multi-Picture Format JPEGs, as cameras and phones write them: a photo with a large
// preview, a disparity map, a further frame or a gain map behind it, every image stating where it was
// taken. Whether it re-encodes the photo or only removes the location, each further image stays what it
// was, and "remove location" removes it from every image.

#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"
#include "Mpffixtures.hpp"
#include "Uebergabe.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <filesystem>
#include <optional>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

void schreibe(const Pfad& ziel, const QByteArray& d) {
    QFile f(pfadText(ziel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(d), d.size());
}

void setzeOrt(const Pfad& datei) {
    fuehreAus(QStringLiteral("exiftool"),
              {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
               QStringLiteral("-GPSLatitude=48.137"), QStringLiteral("-GPSLatitudeRef=N"),
               QStringLiteral("-GPSLongitude=11.575"), QStringLiteral("-GPSLongitudeRef=E"),
               pfadText(datei)});
}

QByteArray fotoMitOrt(const Pfad& ablage, int breite, int hoehe, int qualitaet) {
    bildweg::fotoJPEG(ablage, breite, hoehe, qualitaet);
    setzeOrt(ablage);
    return liesDatei(ablage);
}

const QByteArray isoKennung("urn:iso:std:iso:ts:21496:-1\0", 28);

// The photo at `qualitaet` and one further image of the kind `art`, both with a position.
Pfad mpfFoto(const Pfad& ziel, int qualitaet, std::uint32_t art) {
    const Pfad zwischen = Pfad(ziel).replace_extension(".teil.jpg");
    QByteArray primaer = fotoMitOrt(zwischen, 1024, 768, qualitaet);
    QByteArray weiteres;
    if (art == mpf::gainMap) {
        // A gain map: the ISO segments on both images, and the primary's colour profile it belongs to.
        primaer = mitSegmenten(primaer, iccSegment(srgbProfil()) +
                                            segment(0xE2, isoKennung + QByteArray("\0\0\0\0", 4)));
        schreibe(zwischen, mitSegmenten(jpegMitQualitaet(80, true, true, 256, 192),
                                        segment(0xE2, isoKennung + QByteArray("karten-metadaten")), false));
        setzeOrt(zwischen);
        weiteres = liesDatei(zwischen);
    } else {
        weiteres = fotoMitOrt(zwischen, art == mpf::grosseVorschau ? 640 : 320,
                              art == mpf::grosseVorschau ? 480 : 240, 85);
    }
    std::filesystem::remove(zwischen);
    schreibe(ziel, mpf::verbund(primaer, {{weiteres, art}}, art == mpf::disparitaet));
    return ziel;
}

// What the journal says the swap of `datei` made of it: its size before and after.
std::optional<std::pair<qint64, qint64>> getauscht(const QJsonValue& v, const Pfad& datei) {
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        const QString name =
            QString::fromStdString((datei.parent_path().filename() / datei.filename()).string());
        if (o.value(QStringLiteral("original")).toString().endsWith(u'/' + name) &&
            o.contains(QStringLiteral("vorher")))
            return std::pair{o.value(QStringLiteral("vorher")).toInteger(),
                             o.value(QStringLiteral("nachher")).toInteger()};
        for (const QJsonValue& w : o)
            if (const auto g = getauscht(w, datei))
                return g;
    } else if (v.isArray()) {
        for (const QJsonValue& w : v.toArray())
            if (const auto g = getauscht(w, datei))
                return g;
    }
    return std::nullopt;
}

QString kurz(std::uint32_t art) {
    switch (art) {
    case mpf::grosseVorschau:
        return QStringLiteral("vorschau");
    case mpf::disparitaet:
        return QStringLiteral("disparitaet");
    case mpf::mehrfachbild:
        return QStringLiteral("mehrfach");
    default:
        return QStringLiteral("gainmap");
    }
}

} // namespace

TEST(IslandSchreibtisch, MpfBilderBleibenUndVerlierenIhrenOrt) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    Testschreibtisch schreibtisch(wahl);
    const QProcessEnvironment umgebung = mitProtokoll(schreibtisch);

    for (const bool ortWeg : {true, false}) {
        SCOPED_TRACE(ortWeg ? "Ort entfernen" : "Ort behalten");
        const Pfad e = std::filesystem::canonical(ordner.pfad()) / (ortWeg ? "ohne-ort" : "mit-ort");
        std::filesystem::create_directories(e);
        std::vector<Pfad> dateien;
        std::vector<Pfad> aendern;
        std::map<Pfad, QByteArray> vorher;
        for (const int q : {95, 80})
            for (const std::uint32_t art : {mpf::grosseVorschau, mpf::disparitaet, mpf::mehrfachbild}) {
                const Pfad d =
                    mpfFoto(e / QStringLiteral("q%1-%2.jpg").arg(q).arg(kurz(art)).toStdString(), q, art);
                dateien.push_back(d);
                // Saved finely: re-encoded. At quality 80 only its location can go.
                if (q == 95 || ortWeg)
                    aendern.push_back(d);
            }
        dateien.push_back(mpfFoto(e / "gainmap.jpg", 95, mpf::gainMap));
        aendern.push_back(dateien.back());
        for (const Pfad& d : dateien) {
            vorher[d] = liesDatei(d);
            // The fixtures say what they should: two images, each with its position.
            const auto bilder = mpf::bilder(vorher[d]);
            ASSERT_EQ(bilder.size(), 2u) << d.filename();
            for (const auto& b : bilder) {
                ASSERT_EQ(mpf::breite(b.daten, ordner.pfad() / "teil.jpg"), QStringLiteral("48.137"))
                    << d.filename();
            }
        }

        {
            QSettings einstellungen(umgebung.value(QStringLiteral("XDG_CONFIG_HOME")) + u'/' +
                                        bundleKennung() + QStringLiteral(".ini"),
                                    QSettings::IniFormat);
            einstellungen.setValue(QStringLiteral("positionEntfernen"), ortWeg);
            einstellungen.sync();
        }
        Zorviklauf lauf(umgebung);
        ASSERT_TRUE(verarbeiteUeberBus(lauf, schreibtisch, QStringLiteral("mpf%1").arg(ortWeg), dateien,
                                       aendern, vorher));
        const QJsonDocument journal = QJsonDocument::fromJson(
            liesDatei(Pfad(umgebung.value(QStringLiteral("XDG_DATA_HOME")).toStdString()) /
                      bundleKennung().toStdString() / "journal.json"));

        for (const Pfad& d : dateien) {
            SCOPED_TRACE(d.filename().string());
            const QByteArray nachher = liesDatei(d);
            const auto alt = mpf::bilder(vorher[d]);
            const auto neu = mpf::bilder(nachher);
            // As many images as before, of the same kinds, each further one with its own picture.
            EXPECT_EQ(neu.size(), alt.size());
            if (neu.size() != alt.size())
                continue;
            for (std::size_t k = 0; k < neu.size(); ++k) {
                EXPECT_EQ(neu[k].art, alt[k].art) << k;
                if (k > 0) {
                    EXPECT_TRUE(mpf::bilddaten(neu[k].daten) == mpf::bilddaten(alt[k].daten)) << k;
                    // Without location removal nothing in it changes at all.
                    EXPECT_TRUE(ortWeg || neu[k].daten == alt[k].daten) << k;
                }
                const QString breite = mpf::breite(neu[k].daten, ordner.pfad() / "teil.jpg");
                EXPECT_EQ(breite, ortWeg ? QString() : QStringLiteral("48.137")) << k;
            }
            // What the file lost is what the swap booked.
            if (nachher == vorher[d])
                continue;
            const auto groessen =
                getauscht(journal.isArray() ? QJsonValue(journal.array()) : QJsonValue(journal.object()), d);
            ASSERT_TRUE(groessen.has_value());
            EXPECT_EQ(groessen->first, vorher[d].size());
            EXPECT_EQ(groessen->second, nachher.size());
        }
    }
}
