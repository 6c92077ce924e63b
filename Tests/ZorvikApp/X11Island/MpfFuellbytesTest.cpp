// The real program, with its default settings, gets Multi-Picture Format JPEGs whose markers stand behind
// 0xFF fill bytes (before the tables or before the scan, in every image), as the JPEG standard allows,
// with and without bytes a tool appended behind the last image, in either byte order, in one Open call.
// Read by exiftool (-ee, every image), no image keeps a position and every index entry leads to its
// image's SOI; or the file is byte for byte as it was and its entry says that the location stays.

#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"
#include "Mpffixtures.hpp"
#include "Uebergabe.hpp"

#include <gtest/gtest.h>

#include <QFile>

#include <csignal>
#include <filesystem>
#include <map>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

void schreibe(const Pfad& ziel, const QByteArray& d) {
    QFile f(pfadText(ziel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(d), d.size());
}

// `jpeg` with `anzahl` fill bytes in front of its first `marker`.
QByteArray mitFuellung(const QByteArray& jpeg, char marker, int anzahl = 64) {
    QByteArray d = jpeg;
    const qsizetype stelle = d.indexOf(QByteArray("\xFF") + marker);
    d.insert(stelle, QByteArray(anzahl, '\xFF'));
    return d;
}

QByteArray fotoMitOrt(const Pfad& ablage, int breite, int hoehe, int qualitaet) {
    bildweg::fotoJPEG(ablage, breite, hoehe, qualitaet);
    bildweg::setzeGPS(ablage);
    return liesDatei(ablage);
}

// Where exiftool finds each image of the file's index: absolute offsets, the primary's 0.
std::vector<qint64> bildAnfaenge(const Pfad& datei) {
    std::vector<qint64> anfaenge;
    const QString aus = QString::fromUtf8(fuehreAus(
        QStringLiteral("exiftool"), {QStringLiteral("-n"), QStringLiteral("-s3"), QStringLiteral("-a"),
                                     QStringLiteral("-MPImageStart"), pfadText(datei)}));
    for (const QString& z : aus.split(u'\n', Qt::SkipEmptyParts))
        anfaenge.push_back(z.trimmed().toLongLong());
    return anfaenge;
}

struct Reihe {
    const char* name;
    char marker; // fill bytes before DQT or SOS
    bool nachlauf;
    bool grossEndian;
    int qualitaet; // 80: only the location can go; 95: re-encoded
};

} // namespace

TEST(IslandSchreibtisch, MpfMitFuellbytesVerliertDenOrtOderSagtEs) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    Testschreibtisch schreibtisch(wahl);
    const Pfad e = std::filesystem::canonical(ordner.pfad()) / "eingang";
    std::filesystem::create_directories(e);

    const Reihe reihen[] = {
        {"dqt-ii", '\xDB', false, false, 80},
        {"dqt-ii-nachlauf", '\xDB', true, false, 80},
        {"dqt-mm", '\xDB', false, true, 80},
        {"dqt-mm-nachlauf", '\xDB', true, true, 80},
        {"sos-ii", '\xDA', false, false, 80},
        {"sos-ii-nachlauf", '\xDA', true, false, 80},
        {"sos-mm", '\xDA', false, true, 80},
        {"sos-mm-nachlauf", '\xDA', true, true, 80},
        {"dqt-ii-nachlauf-q95", '\xDB', true, false, 95},
        {"sos-mm-q95", '\xDA', false, true, 95},
    };
    std::vector<Pfad> dateien;
    std::map<Pfad, QByteArray> vorher;
    for (const Reihe& r : reihen) {
        const Pfad d = e / (std::string(r.name) + ".jpg");
        const Pfad teil = e / "teil.jpg";
        const QByteArray primaer = mitFuellung(fotoMitOrt(teil, 1024, 768, r.qualitaet), r.marker);
        const QByteArray weiteres = mitFuellung(fotoMitOrt(teil, 320, 240, 85), r.marker);
        std::filesystem::remove(teil);
        QByteArray datei = mpf::verbund(primaer, {{weiteres, mpf::grosseVorschau}}, r.grossEndian);
        if (r.nachlauf)
            datei += QByteArray(4096, '\x5A');
        schreibe(d, datei);
        dateien.push_back(d);
        vorher[d] = datei;
        // The fixture says what it should: both images found by the index, each with its position.
        const auto anfaenge = bildAnfaenge(d);
        ASSERT_EQ(anfaenge.size(), 2u) << r.name;
        ASSERT_EQ(datei.mid(anfaenge[1], 2), QByteArray("\xFF\xD8")) << r.name;
        ASSERT_EQ(mpf::breite(mpf::bilder(datei)[1].daten, ordner.pfad() / "teil.jpg"),
                  QStringLiteral("47.3769"))
            << r.name;
        ASSERT_TRUE(ortsangaben(d).contains(QStringLiteral("47.3769"))) << r.name;
    }

    auto umgebung = schreibtisch.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.sitzung.debug=true"));
    rundgangGesehen(umgebung);
    Zorviklauf lauf(umgebung);
    ASSERT_TRUE(jedeDateiFertig(lauf, schreibtisch, QStringLiteral("mpf"), dateien));

    for (const Pfad& d : dateien) {
        const QString z = zeile(lauf, d);
        SCOPED_TRACE(d.filename().string() + ": " + z.toStdString());
        const QByteArray nachher = liesDatei(d);
        if (nachher == vorher[d]) {
            // Left as it was: only with a reason that says where the location is.
            EXPECT_TRUE(z.contains(QStringLiteral("Ort bleibt")));
            continue;
        }
        EXPECT_EQ(ortsangaben(d), QString());
        const auto anfaenge = bildAnfaenge(d);
        ASSERT_EQ(anfaenge.size(), 2u);
        EXPECT_EQ(anfaenge[0], 0);
        EXPECT_EQ(nachher.mid(anfaenge[1], 2), QByteArray("\xFF\xD8"));
        // The further image is still the one it was, its picture untouched.
        const auto neu = mpf::bilder(nachher);
        const auto alt = mpf::bilder(vorher[d]);
        ASSERT_EQ(neu.size(), 2u);
        EXPECT_EQ(neu[1].art, alt[1].art);
        EXPECT_EQ(neu[1].daten.right(4096), alt[1].daten.right(4096));
    }
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}
