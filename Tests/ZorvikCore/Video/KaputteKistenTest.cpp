// Movie headers from anywhere: damaged and hostile files end in errors, never in a crash, a huge
// allocation or a write. Run these under AddressSanitizer as well.

#include "Video/Dynamik.hpp"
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

// Writes big-endian, as box sizes are stored: 5 becomes 00 00 00 05. The four bytes from ort on
// must already exist.
void setze32(QByteArray& b, qsizetype ort, quint32 wert) {
    for (int i = 0; i < 4; ++i)
        b[ort + i] = char(wert >> (24 - 8 * i));
}

// The same for the long size field: 4 GiB becomes 00 00 00 01 00 00 00 00.
void setze64(QByteArray& b, qsizetype ort, quint64 wert) {
    for (int i = 0; i < 8; ++i)
        b[ort + i] = char(wert >> (56 - 8 * i));
}

// Makes every outcome a string that can be compared. Only a metadata error yields its bare detail;
// other errors get a prefix, so they cannot pass for an expected detail, and a normal return has
// its own text.
QString fehlertext(const std::function<void()>& f) {
    try {
        f();
    } catch (const ZorvikFehler& fehler) {
        if (const auto* m = fehler.als<ZorvikFehler::Metadaten>())
            return m->detail;
        return "anderer Fehler: " + fehler.text();
    } catch (const std::exception& e) {
        return QString("fremder Fehler: ") + e.what();
    }
    return "kein Fehler";
}

// Size and modification time down to the nanosecond. The time can reveal a write that put back
// identical bytes, which comparing the contents would miss.
struct Spur {
    struct stat st {};
    explicit Spur(const Pfad& p) { ::stat(p.c_str(), &st); }
    bool operator==(const Spur& o) const {
        return st.st_size == o.st.st_size && st.st_mtim.tv_sec == o.st.st_mtim.tv_sec &&
               st.st_mtim.tv_nsec == o.st.st_mtim.tv_nsec;
    }
};

// Every reader on one damaged file: the same error from each, and the file untouched.
void erwarteFehler(const Pfad& datei, const QString& text, bool auchLogsuche = true) {
    const QByteArray vorher = liesDatei(datei);
    const Spur spurVorher(datei);
    EXPECT_EQ(fehlertext([&] { Video::tilgeOrt(datei); }), text);
    EXPECT_EQ(fehlertext([&] { Video::kopfSpuren(datei); }), text);
    EXPECT_EQ(fehlertext([&] { Video::ortsangaben(datei); }), text);
    EXPECT_EQ(fehlertext([&] { Video::pruefeOhneOrt(datei); }), text);
    // A film without moov is an error for the other readers, while the log search simply finds
    // nothing in it.
    if (auchLogsuche) {
        EXPECT_EQ(fehlertext([&] { Video::meldetLog(datei); }),
                  text == "Kein Videokopf (moov)" ? "kein Fehler" : text);
    }
    EXPECT_TRUE(liesDatei(datei) == vorher);
    EXPECT_TRUE(Spur(datei) == spurVorher);
}

} // namespace

TEST(KaputteKisten, FehlerOhneAbsturzUndOhneSchreiben) {
    Testordner ordner;
    // The film carries a position, so tilgeOrt would have something to erase if it went on despite
    // the damage.
    const Pfad heil = sdrFilm(ordner, "heil.mov", mitExtra({"-metadata", "location=+47.3769+008.5417/"}));
    const QByteArray b = liesDatei(heil);
    const Fundstelle mdat = finde(b, {"mdat"});
    const Fundstelle moov = finde(b, {"moov"});

    struct Fall {
        const char* name;
        std::function<QByteArray()> mache;
        QString fehler;
    };
    // Two errors are kept apart: a box whose size cannot be right makes the header unreadable,
    // while a file that ends without a moov has none. Five bytes are too few for a box header and
    // count as the second, as does an empty file.
    const std::vector<Fall> faelle{
        {"abgeschnitten mitten im moov", [&] { return b.left(b.size() - 100); }, "Videokopf nicht lesbar"},
        {"mdat-Grösse hinter das Dateiende",
         [&] {
             QByteArray k = b;
             // mdat does not start at 0, so a size equal to the whole file's reaches past its end.
             setze32(k, mdat.ort, quint32(b.size()));
             return k;
         },
         "Videokopf nicht lesbar"},
        {"64-Bit-Grösse 0: mdat bis zum Ende, kein moov",
         [&] {
             QByteArray k = b;
             const Fundstelle wide = finde(b, {"wide"});
             // The 8 bytes of wide and the 8 of mdat's header become one 16-byte header. A short
             // size of 1 says that a 64-bit size follows, and 0 there means up to the end of the
             // file, so mdat swallows the moov behind it.
             k.replace(wide.ort, 16, QByteArray("\0\0\0\1mdat\0\0\0\0\0\0\0\0", 16));
             return k;
         },
         "Kein Videokopf (moov)"},
        {"moov behauptet 4 GB",
         [&] {
             QByteArray k =
                 b.left(moov.ort) + QByteArray("\0\0\0\1moov", 8) + QByteArray(8, 0) + b.mid(moov.ort + 8);
             // The long size starts 8 bytes into the box, after the short size and the type.
             setze64(k, moov.ort + 8, 4ull << 30);
             return k;
         },
         "Videokopf nicht lesbar"},
        {"Box kleiner als ihr Kopf",
         [&] {
             QByteArray k = b;
             // A box needs at least 8 bytes for its own size and type. A reader that stepped on by
             // 5 would land inside the header.
             setze32(k, moov.ort, 5);
             return k;
         },
         "Videokopf nicht lesbar"},
        {"64-Bit-Grösse kleiner als 16",
         [&] {
             QByteArray k =
                 b.left(moov.ort) + QByteArray("\0\0\0\1moov\0\0\0\0\0\0\0\x0f", 16) + b.mid(moov.ort + 8);
             return k;
         },
         "Videokopf nicht lesbar"},
        {"nur 5 Bytes", [&] { return b.left(5); }, "Kein Videokopf (moov)"},
        {"leer", [] { return QByteArray(); }, "Kein Videokopf (moov)"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        const Pfad datei = ordner.schreibe("kaputt.mov", fall.mache());
        erwarteFehler(datei, fall.fehler);
    }
}

TEST(KaputteKisten, RiesigerMoovWirdNichtGelesen) {
    // A sparse file whose movie header really is 4 GB long: refused before anything is allocated.
    Testordner ordner;
    const Pfad heil = sdrFilm(ordner, "heil.mov");
    QByteArray b = liesDatei(heil);
    const Fundstelle moov = finde(b, {"moov"});
    // 16 bytes of header and 4 GiB of content.
    const quint64 gross = (4ull << 30) + 16;
    QByteArray kopf = QByteArray("\0\0\0\1moov", 8) + QByteArray(8, 0);
    setze64(kopf, 8, gross);
    const Pfad datei = ordner.schreibe("riesig.mov", b.left(moov.ort) + kopf);
    // Extending the file makes the claimed size true without writing the content, so a check
    // against the file's end cannot refuse it; only a limit on the header's size can.
    ASSERT_EQ(::truncate(datei.c_str(), off_t(moov.ort + gross)), 0);
    // Only size and time are compared here, since reading the contents as erwarteFehler does would
    // load over 4 GB.
    const Spur vorher(datei);
    EXPECT_EQ(fehlertext([&] { Video::tilgeOrt(datei); }), "Videokopf nicht lesbar");
    EXPECT_EQ(fehlertext([&] { Video::kopfSpuren(datei); }), "Videokopf nicht lesbar");
    EXPECT_EQ(fehlertext([&] { Video::ortsangaben(datei); }), "Videokopf nicht lesbar");
    EXPECT_TRUE(Spur(datei) == vorher);
}

TEST(KaputteKisten, TiefeVerschachtelungUndUnsinnigeSchluessel) {
    Testordner ordner;
    // udta in udta, far deeper than any real header, with a position at the bottom.
    QByteArray innen = box("\xA9xyz", QByteArray(20, 'x'));
    // Each round adds an 8-byte header, about 40,000 bytes in all, so the sizes are valid and only
    // the depth is unusual.
    for (int i = 0; i < 5000; ++i)
        innen = box("udta", innen);
    const Pfad tief = sdrFilm(ordner, "tief.mov");
    fuegeEin(tief, {"moov"}, innen);
    const QByteArray vorher = liesDatei(tief);
    // The eraser reports nothing erased and does not throw, and the file must stay as it was.
    EXPECT_EQ(Video::tilgeOrt(tief), 0);
    EXPECT_TRUE(liesDatei(tief) == vorher);
    // What the eraser cannot reach, the proof does not wave through.
    EXPECT_EQ(fehlertext([&] { Video::pruefeOhneOrt(tief); }), "Videokopf nicht lesbar");

    // A keys box that claims 2^32-1 entries of absurd sizes.
    const Pfad schluessel = sdrFilm(ordner, "schluessel.mov");
    // After four zero bytes come the count ff ff ff ff and a first entry of size ff ff ff f0,
    // though only its type follows. The ilst entry uses the highest possible index, so neither
    // count nor index may be used unchecked.
    fuegeEin(schluessel, {"moov"},
             box("meta", box("hdlr", QByteArray(24, 0)) +
                             box("keys", QByteArray("\0\0\0\0\xff\xff\xff\xff\xff\xff\xff\xf0mdta", 16)) +
                             box("ilst", box("\xff\xff\xff\xff", QByteArray(4, 0)))));
    EXPECT_EQ(Video::tilgeOrt(schluessel), 0);
    EXPECT_EQ(Video::ortsangaben(schluessel), std::vector<QString>{});
}

TEST(KaputteKisten, VerfaelschteBytesImFilmkopf) {
    // Every byte of a real movie header flipped in turn: the in-memory walkers stay inside the buffer.
    Testordner ordner;
    const Pfad film =
        sdrFilm(ordner, "f.mp4",
                mitTon({"-metadata", "location=+47.3769+008.5417/", "-metadata",
                        "com.apple.quicktime.location.ISO6709=+47/", "-movflags", "use_metadata_tags"}));
    const QByteArray b = liesDatei(film);
    const Fundstelle moov = finde(b, {"moov"});
    const QByteArray kopf = b.mid(moov.ort, moov.groesse);
    for (qsizetype i = 0; i < kopf.size(); ++i) {
        // 7 is just below the smallest valid box size of 8, while 0 and ff give the extremes.
        for (const char wert : {'\0', '\xff', '\x07'}) {
            // A fresh copy for each value, so that only one byte is wrong at a time.
            std::vector<std::uint8_t> bytes(kopf.begin(), kopf.end());
            bytes[std::size_t(i)] = std::uint8_t(wert);
            // This call stands outside the try: on damaged bytes it must not throw at all, while
            // kinder may refuse them with a ZorvikFehler. Both start at 8 to skip moov's own
            // header.
            Video::tilge(bytes, {8, bytes.size()}, {});
            try {
                Video::kinder(bytes, {8, bytes.size()}, "trak");
            } catch (const ZorvikFehler&) {
            }
        }
        // The file readers on every 16th variant.
        if (i % 16 == 0) {
            QByteArray kaputt = b;
            // Inverting the bits always changes the byte, whatever it was.
            kaputt[moov.ort + i] = char(~kaputt[moov.ort + i]);
            const Pfad datei = ordner.schreibe("v.mp4", kaputt);
            // tilgeOrt may write to the file, so each variant is written anew from the intact
            // bytes. An exception other than ZorvikFehler leaves the loop and fails the test.
            for (const auto& leser : std::initializer_list<std::function<void()>>{
                     [&] { Video::kopfSpuren(datei); }, [&] { Video::ortsangaben(datei); },
                     [&] { Video::tilgeOrt(datei); }, [&] { Video::meldetLog(datei); }}) {
                try {
                    leser();
                } catch (const ZorvikFehler&) {
                }
            }
        }
    }
}
