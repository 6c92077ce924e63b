#include "Kit/Vorschau.hpp"

#include "Bildweg/Ersetze.hpp"
#include "Bildweg/Formate.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Prozessspeicher.hpp"
#include "Sanitizerberichte.hpp"
#include "Testordner.hpp"
#include "Video/Verkleinerung.hpp"
#include "Video/Video.hpp"
#include "Videofixtures.hpp"
#include "Wildfixtures.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QUuid>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik {
namespace {

// White movies down to one pixel, odd sizes, rotated and HDR-tagged, from both encoders: each gives a
// white thumbnail of the asked size.
TEST(WildeDateien, WinzigeFilmeGebenWeisseVorschauen) {
    test::Testordner ordner;
    const std::vector<Pfad> filme = test::winzigeFilme(ordner / "winzig");
    QImage reihe(int(filme.size()) * 40, 40, QImage::Format_RGBA8888);
    reihe.fill(Qt::darkGray);
    for (std::size_t i = 0; i < filme.size(); ++i) {
        SCOPED_TRACE(filme[i].filename().string());
        const QImage bild = erzeugeVorschau(filme[i], 32);
        ASSERT_EQ(bild.size(), QSize(32, 32));
        EXPECT_GT(qGray(bild.pixel(16, 16)), 200) << bild.pixelColor(16, 16).name().toStdString();
        QPainter(&reihe).drawImage(QPoint(int(i) * 40 + 4, 4), bild);
    }
    const QString bilder = QCoreApplication::applicationDirPath() + QStringLiteral("/kit-bilder");
    QDir().mkpath(bilder);
    EXPECT_TRUE(reihe.save(bilder + QStringLiteral("/vorschau-winzig.png")));
}

void schreibe(const Pfad& ziel, const QByteArray& d) {
    QFile f(pfadText(ziel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(d), d.size());
}

// Good files of every format, cut off at many points and with header bytes flipped: the thumbnail code and
// the core's shrink get through each without a crash or a memory hunt, and the original stays as it was,
// unless a shrink took it correctly, and then it lies untouched in the Trash. Flipped movie headers go to the
// thumbnail's movie reader; cut-off movies also to the movie shrink.
TEST(WildeDateien, MutantenUeberstehenVorschauUndVerkleinern) {
    const test::Prozessspeicher speicher;
    test::Testordner ordner;
    std::filesystem::create_directories(ordner / "korb");
    std::filesystem::create_directories(ordner / "m");
    OrdnerPapierkorb korb(ordner / "korb");
    Journal journal(ordner / "journal.json", 1000, QStringLiteral("test"));
    int nummer = 0;
    int ersetzt = 0;
    for (const Pfad& vorlage : test::guteVorlagen(ordner / "vorlagen")) {
        const QByteArray gut = test::liesDatei(vorlage);
        const bool film = Video::endungen().count(endung(vorlage)) > 0;
        const std::vector<QByteArray> liste = test::mutanten(gut, film ? test::finde(gut, {"moov"}).ort : 0);
        for (const QByteArray& m : liste) {
            const Pfad datei = ordner / "m" / (std::to_string(++nummer) + vorlage.extension().string());
            SCOPED_TRACE(datei.filename().string());
            schreibe(datei, m);
            (void)erzeugeVorschau(datei, 64);
            const bool abgeschnitten = m.size() < gut.size();
            if (film && !abgeschnitten)
                continue;
            try {
                const Ersetzung r =
                    film ? ersetzeVideo(datei, VideoVoreinstellung::klein, VideoQualitaet::kleiner, 0, true,
                                        QUuid::createUuid(), korb, journal)
                         : ersetze(datei, true, false, std::nullopt, false, QUuid::createUuid(), korb,
                                   journal);
                if (const auto* e = std::get_if<ersetzung::Ersetzt>(&r)) {
                    ++ersetzt;
                    // Converted images take the new format's extension.
                    Pfad ergebnis = datei;
                    for (const char* neu : {".jpg", ".png"})
                        if (!std::filesystem::exists(ergebnis))
                            ergebnis = Pfad(datei).replace_extension(neu);
                    EXPECT_EQ(test::liesDatei(e->imPapierkorb), m);
                    EXPECT_FALSE(erzeugeVorschau(ergebnis, 64).isNull()) << pfadText(ergebnis).toStdString();
                    continue;
                }
                if (const auto* o = std::get_if<ersetzung::OrtEntfernt>(&r)) {
                    EXPECT_EQ(test::liesDatei(o->imPapierkorb), m);
                    continue;
                }
            } catch (const std::exception&) {
            }
            EXPECT_EQ(test::liesDatei(datei), m);
        }
    }
    std::printf("%d Mutanten, %d verkleinert\n", nummer, ersetzt);
    // The sanitizers' shadow memory, quarantine and zero-filled allocations count as resident there.
    EXPECT_LT(speicher.spitzeBytes(), std::int64_t(test::unterSanitizern ? 2048 : 512) << 20);
}

} // namespace
} // namespace zorvik
