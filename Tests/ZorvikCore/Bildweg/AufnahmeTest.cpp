/*
 * Shrinks images held in memory and checks what comes out: bereiteAufnahmeAuf takes a decoded
 * capture and writes a new file, while Bilddaten::verkleinere takes encoded bytes and returns
 * smaller ones or the reason for leaving them. Fixtures build real images in a Testordner, and
 * returned bytes are written back there so that their size and tags can be measured. Kontozeilen
 * counts log lines to show how often clipboard bytes were decoded. Each test ends by checking that
 * the work folder in the cache is empty, after errors too.
 */
#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bildweg/Aufnahme.hpp"

#include "Bildfixtures.hpp"
#include "Bild/Bildinfo.hpp"
#include "Bild/Bilddaten.hpp"
#include "Bildwegfixtures.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Testordner.hpp"

#include <gtest/gtest.h>

#include <QLoggingCategory>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// Turns a call's outcome into one comparable text. For a system error it takes the bare message of
// the code, without the context what() would add, so it can be compared with std::make_error_code.
// Without an exception the text is "kein Fehler", which fails a comparison with an expected error;
// other exception types pass through.
QString fehlerText(const std::function<void()>& tue) {
    try {
        tue();
    } catch (const ZorvikFehler& f) {
        return f.text();
    } catch (const std::system_error& f) {
        return QString::fromStdString(f.code().message());
    }
    return QStringLiteral("kein Fehler");
}

const QString nichtLesbar = QStringLiteral("Metadaten-Nachzug fehlgeschlagen: Bild nicht lesbar");

// The memory account's log lines while it lives (the clipboard road runs on this thread).
class Kontozeilen {
public:
    Kontozeilen() {
        // The list is shared by all instances, so lines of an earlier one would otherwise be
        // counted again.
        zeilen_.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("zorvik.speicher.debug=true"));
        // Qt takes a plain function pointer here, so the lambda cannot capture this; that is why
        // the list is static. While installed, it collects every message, not just those of the
        // memory account.
        vorher_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { zeilen_ << text; });
    }
    ~Kontozeilen() {
        qInstallMessageHandler(vorher_);
        QLoggingCategory::setFilterRules(QStringLiteral("zorvik.speicher.debug=false"));
    }
    // A copy would run the destructor a second time and reset the handler and the filter while the
    // other object still counts.
    Kontozeilen(const Kontozeilen&) = delete;
    Kontozeilen& operator=(const Kontozeilen&) = delete;
    int anzahl(const QString& text) const { return int(zeilen_.filter(text).size()); }

private:
    static inline QStringList zeilen_;
    QtMessageHandler vorher_ = nullptr;
};

} // namespace

TEST(Aufnahme, RetinaWirdHalbiertMarkiertUndNieUeberschrieben) {
    Testordner ordner;
    const Pfad quelle = bildweg::bildschirmPNG(ordner / "quelle.png", 1440, 900);
    const Bildinfo::Bild bild = Bildinfo::dekodiere(quelle);
    ASSERT_TRUE(bild);
    const Pfad desktop = ordner / "home" / "Desktop";

    // The full-size PNG as the capture writes it first, for the size before.
    schreibePNG(bild.get(), ordner / "voll.png", 144.0);
    const auto [vorher, nachher] = bereiteAufnahmeAuf(bild.get(), 2.0, true, desktop / "halb.png");
    EXPECT_EQ(vorher, static_cast<std::int64_t>(std::filesystem::file_size(ordner / "voll.png")));
    EXPECT_EQ(nachher, static_cast<std::int64_t>(std::filesystem::file_size(desktop / "halb.png")));
    EXPECT_EQ(bildweg::masse(desktop / "halb.png"), std::make_pair(720, 450));
    // The mark is set whether or not the image was halved; the scale 1 case below expects the same
    // value.
    EXPECT_EQ(ergebnisMarkeWert(desktop / "halb.png"), QStringLiteral("1"));

    // Scale 1 never halves, even when asked.
    bereiteAufnahmeAuf(bild.get(), 1.0, true, desktop / "ganz.png");
    EXPECT_EQ(bildweg::masse(desktop / "ganz.png"), std::make_pair(1440, 900));
    EXPECT_EQ(ergebnisMarkeWert(desktop / "ganz.png"), QStringLiteral("1"));

    // A taken name is an error, not a reason to overwrite or rename: the old content stays, and no
    // working file is left behind.
    const Pfad belegt = ordner.schreibe("home/Desktop/belegt.png", "meins");
    EXPECT_EQ(fehlerText([&] { bereiteAufnahmeAuf(bild.get(), 2.0, true, belegt); }),
              QString::fromStdString(std::make_error_code(std::errc::file_exists).message()));
    EXPECT_EQ(liesDatei(belegt), "meins");
    EXPECT_EQ(bildweg::inhalt(cacheOrdner() / "arbeit"), QStringList());
}

TEST(Zwischenablage, KleinereBytesZurueck) {
    Testordner ordner;
    using namespace Bilddaten;
    const QByteArray png = liesDatei(bildweg::bildschirmPNG(ordner / "s.png", 1440, 900));
    const Ausgang a = verkleinere(png, "png", true, false, std::nullopt, false);
    // Asserted before std::get, which would throw on the other alternative.
    ASSERT_TRUE(std::holds_alternative<ausgang::Kleiner>(a));
    const auto& k = std::get<ausgang::Kleiner>(a);
    EXPECT_EQ(k.endung, "png");
    EXPECT_LT(k.daten.size(), png.size());
    EXPECT_EQ(bildweg::masse(ordner.schreibe("k.png", k.daten)), std::make_pair(1440, 900));

    const Pfad foto = bildweg::fotoJPEG(ordner / "f.jpg", 1600, 1200, 95);
    bildweg::setzeGPS(foto);
    const Ausgang j = verkleinere(liesDatei(foto), "jpg", true, false, std::nullopt, false);
    ASSERT_TRUE(std::holds_alternative<ausgang::Kleiner>(j));
    EXPECT_EQ(std::get<ausgang::Kleiner>(j).endung, "jpg");
    // The photo went in with a position, and the third argument asks for its removal.
    EXPECT_EQ(bildweg::gpsTags(ordner.schreibe("j.jpg", std::get<ausgang::Kleiner>(j).daten)), QStringList());

    // Halving applies to Retina bytes only, and a Retina image is never limited to a longest edge.
    const QByteArray retina = liesDatei(bildweg::bildschirmPNG(ordner / "r.png", 1440, 900, 144));
    // Both halving and a limit of 500 are requested. At 144 dpi halving wins: 720x450, not 500
    // wide.
    const Ausgang h = verkleinere(retina, "png", true, true, 500, false);
    ASSERT_TRUE(std::holds_alternative<ausgang::Kleiner>(h));
    EXPECT_EQ(bildweg::masse(ordner.schreibe("h.png", std::get<ausgang::Kleiner>(h).daten)),
              std::make_pair(720, 450));
    // The same request without the Retina resolution: no halving, and the limit of 1000 applies,
    // with 900 x 1000 / 1440 = 625 as height.
    const Ausgang g = verkleinere(png, "png", true, true, 1000, false);
    ASSERT_TRUE(std::holds_alternative<ausgang::Kleiner>(g));
    EXPECT_EQ(bildweg::masse(ordner.schreibe("g.png", std::get<ausgang::Kleiner>(g).daten)),
              std::make_pair(1000, 625));

    // A TIFF comes back as its PNG when that alone is smaller, although the PNG is too small to re-encode.
    fuehreAus("vips", {"copy", pfadText(ordner / "s.png"), pfadText(ordner / "s.tiff")});
    const QByteArray tiff = liesDatei(ordner / "s.tiff");
    const Ausgang t = verkleinere(tiff, "tiff", true, false, std::nullopt, false);
    ASSERT_TRUE(std::holds_alternative<ausgang::Kleiner>(t));
    EXPECT_EQ(std::get<ausgang::Kleiner>(t).endung, "png");
    EXPECT_LT(std::get<ausgang::Kleiner>(t).daten.size(), tiff.size());

    // A conversion replaces the working file, but more bytes than before do not go back.
    fuehreAus("vips", {"black", pfadText(ordner / "h.heic"), "320", "240", "--bands", "3"});
    const QByteArray heic = liesDatei(ordner / "h.heic");
    // A plain black HEIC is so small already that its JPEG is no gain; the outcome carries the
    // size of the input bytes.
    EXPECT_EQ(verkleinere(heic, "heic", true, false, std::nullopt, true),
              Ausgang(ausgang::Belassen{ergebnis::NichtKleiner{heic.size()}}));

    // Nothing reaches the user's Trash, and the private folders are gone.
    EXPECT_FALSE(std::filesystem::exists(ordner / "home" / ".local" / "share" / "Trash"));
    EXPECT_EQ(bildweg::inhalt(cacheOrdner() / "arbeit"), QStringList());
}

// Clipboard bytes are decoded at most once: a TIFF for its PNG, in a share of its own, whose resolution
// then decides on halving; a HEIC only by the conversion itself.
TEST(Zwischenablage, HoechstensEineDekodierung) {
    Testordner ordner;
    using namespace Bilddaten;
    const QString zwischenablage = QStringLiteral("Konto: Zwischenablage nimmt");
    bildweg::bildschirmPNG(ordner / "r.png", 1440, 900, 144);
    fuehreAus("vips", {"copy", pfadText(ordner / "r.png"), pfadText(ordner / "r.tiff")});
    {
        // Lives only in this block, so the fixtures built between the two cases log to the usual
        // handler.
        const Kontozeilen konto;
        const Ausgang t = verkleinere(liesDatei(ordner / "r.tiff"), "tiff", true, true, 500, false);
        ASSERT_TRUE(std::holds_alternative<ausgang::Kleiner>(t));
        EXPECT_EQ(std::get<ausgang::Kleiner>(t).endung, "png");
        // 720x450 despite the limit of 500 shows that the 144 dpi survived the way from TIFF to
        // PNG.
        EXPECT_EQ(bildweg::masse(ordner.schreibe("t.png", std::get<ausgang::Kleiner>(t).daten)),
                  std::make_pair(720, 450));
        EXPECT_EQ(konto.anzahl(zwischenablage), 1);
    }
    const Pfad foto = bildweg::fotoJPEG(ordner / "f.jpg", 1600, 1200, 95);
    // Quality 100 makes the HEIC large enough for its JPEG to be smaller; otherwise the result
    // would be left as it was, like the black one above.
    fuehreAus("vips", {"copy", pfadText(foto), pfadText(ordner / "f.heic[Q=100]")});
    {
        const Kontozeilen konto;
        const Ausgang h = verkleinere(liesDatei(ordner / "f.heic"), "heic", true, false, std::nullopt, true);
        ASSERT_TRUE(std::holds_alternative<ausgang::Kleiner>(h)) << h.index();
        EXPECT_EQ(std::get<ausgang::Kleiner>(h).endung, "jpg");
        EXPECT_EQ(bildweg::masse(ordner.schreibe("h.jpg", std::get<ausgang::Kleiner>(h).daten)),
                  std::make_pair(1600, 1200));
        // The conversion decodes without taking a clipboard share, so no such line may appear.
        EXPECT_EQ(konto.anzahl(zwischenablage), 0);
    }
    EXPECT_EQ(bildweg::inhalt(cacheOrdner() / "arbeit"), QStringList());
}

TEST(Zwischenablage, UnlesbaresUndMehrereBilder) {
    Testordner ordner;
    using namespace Bilddaten;
    const QByteArray png = liesDatei(bildweg::bildschirmPNG(ordner / "s.png", 400, 300));
    // Several images are a reason to leave the bytes alone, not an error.
    EXPECT_EQ(
        verkleinere(liesDatei(bildweg::apng(ordner / "a.png")), "png", true, false, std::nullopt, false),
        Ausgang(ausgang::Belassen{ergebnis::Unveraendert{QStringLiteral("Datei mit mehreren Bildern")}}));
    // Cutting 20 bytes takes the 12-byte end chunk and 8 bytes of the chunk before it. The header
    // is still intact, so the damage shows only when the picture is read through.
    EXPECT_EQ(
        fehlerText([&] { verkleinere(png.left(png.size() - 20), "png", true, false, std::nullopt, false); }),
        nichtLesbar);
    EXPECT_EQ(fehlerText([&] { verkleinere("kein Bild", "jpg", true, false, std::nullopt, false); }),
              nichtLesbar);
    EXPECT_EQ(fehlerText([&] { verkleinere({}, "tiff", true, false, std::nullopt, false); }), nichtLesbar);
    EXPECT_EQ(bildweg::inhalt(cacheOrdner() / "arbeit"), QStringList());
}
