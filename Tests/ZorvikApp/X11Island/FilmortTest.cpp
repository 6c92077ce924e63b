// The real program, with its default settings and in one Open call on the bus, gets films that say where
// they were taken in every place a film can: action-camera telemetry written in fragments (sound only, and
// picture with sound), a camera's film with timecode, a further data track and telemetry in one piece, a
// QuickTime date beside a 3GPP location, a date with its time zone beside a location key, and a film whose
// location no eraser can reach. Read afterwards by readers that are not the program's (exiftool -ee, and
// FFmpeg's demuxer with a GPMF walk for the fragments exiftool does not read): no position is left and
// every date stays, or the file is byte for byte as it was and its line says that its location stays.

#include "Bildfixtures.hpp"
#include "Kodierfixtures.hpp"
#include "Telemetriefixtures.hpp"
#include "Uebergabe.hpp"
#include "Videofixtures.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

// The line the list shows for the file, as the program logs it when the file is done; empty before.
QByteArray be32(std::uint32_t wert) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(wert >> (24 - 8 * i));
    return b;
}

// exiftool's value of one tag (all groups, embedded documents included), empty when it finds none.
QString exiftoolWert(const Pfad& datei, const QString& tag) {
    return QString::fromUtf8(
               fuehreAus(QStringLiteral("exiftool"), {"-ee", "-a", "-s3", "-" + tag, pfadText(datei)}))
        .trimmed();
}

// Picture and sound as FFmpeg copies them out: a hash per stream.
QString bildUndTon(const Pfad& film) {
    return QString::fromUtf8(fuehreAus(
        QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", pfadText(film),
                                   "-map", "0:v?", "-map", "0:a?", "-c", "copy", "-f", "streamhash", "-"}));
}

// A QuickTime film with its date in the user data ("©day") and a 3GPP location box ("loci") beside it.
Pfad datumUndLoci(const Pfad& ziel) {
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-c:v", "libx264", "-crf", "8",
            "-metadata", "date=2024-05-01T12:34:56+0200", "-f", "mov"},
           ziel);
    // Language, name, role, longitude, latitude and altitude (16.16 fixed point), body, notes.
    const QByteArray loci =
        box("loci", be32(0) + QByteArray("\x15\xC7", 2) + QByteArray("Zuerich\0", 8) + QByteArray(1, 0) +
                        be32(std::uint32_t(8.5417 * 65536)) + be32(std::uint32_t(47.3769 * 65536)) +
                        be32(408u << 16) + QByteArray("Earth\0\0", 7));
    fuegeEin(ziel, {"moov", "udta"}, loci);
    return ziel;
}

// A film with the keys a phone writes: when it was taken, with its time zone, and where.
Pfad datumMitZoneUndOrtsschluessel(const Pfad& ziel) {
    return ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-c:v", "libx264", "-crf",
                   "8", "-movflags", "use_metadata_tags", "-metadata",
                   "com.apple.quicktime.creationdate=2024-05-01T12:34:56+0200", "-metadata",
                   "com.apple.quicktime.location.ISO6709=+47.3769+008.5417+408.000/", "-f", "mov"},
                  ziel);
}

// A film whose timed-metadata track declares a position in its sample entry: no eraser takes that out.
Pfad unerreichbarerOrt(const Pfad& ziel) {
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=1", "-c:v", "libx264", "-f", "mov"},
           ziel);
    const QByteArray keyd = box("keyd", QByteArray("mdta") + "com.apple.quicktime.location.ISO6709");
    const QByteArray mebx = box("mebx", QByteArray(6, 0) + QByteArray("\0\1", 2) +
                                            box("keys", box(std::string_view("\0\0\0\1", 4), keyd)));
    const QByteArray stsd = box("stsd", QByteArray("\0\0\0\0\0\0\0\1", 8) + mebx);
    const QByteArray hdlr = box("hdlr", QByteArray(8, 0) + "meta" + QByteArray(13, 0));
    fuegeEin(ziel, {"moov"}, box("trak", box("mdia", hdlr + box("minf", box("stbl", stsd)))));
    return ziel;
}

} // namespace

TEST(IslandSchreibtisch, FilmeVerlierenIhrenOrtUndBehaltenIhrDatum) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    Testschreibtisch schreibtisch(wahl);
    const Pfad e = std::filesystem::canonical(ordner.pfad()) / "eingang";
    std::filesystem::create_directories(e);

    const QStringList fragmente{"frag_keyframe", "empty_moov"};
    telemetrie::Wunsch tonWunsch;
    tonWunsch.bild = false;
    tonWunsch.ort = true;
    tonWunsch.movflags = fragmente;
    telemetrie::Wunsch bildWunsch;
    bildWunsch.movflags = fragmente;
    telemetrie::Wunsch basisWunsch;
    basisWunsch.movflags = fragmente + QStringList{"default_base_moof"};
    telemetrie::Wunsch kameraWunsch;
    kameraWunsch.zeitcode = true;
    kameraWunsch.weitereDaten = true;
    kameraWunsch.ort = true;

    struct Fall {
        Pfad datei;
        QString zeile;     // the line the list shows when done
        bool bleibt;       // byte for byte as it was
        bool telemetrie;   // GPS in telemetry samples, read through FFmpeg
        QStringList daten; // exiftool tags of dates that must stay as they were
    };
    const QString ohneOrt = QString::fromUtf8("Ort entfernt, sonst unverändert · ");
    std::vector<Fall> faelle{
        {telemetrie::film(e / "fragmente-ton.mp4", tonWunsch), ohneOrt + "Keine Videospur", false, true, {}},
        {telemetrie::film(e / "fragmente-bild.mp4", bildWunsch),
         ohneOrt + "Eine Spur ginge verloren",
         false,
         true,
         {}},
        {telemetrie::film(e / "fragmente-basis.mp4", basisWunsch),
         ohneOrt + "Eine Spur ginge verloren",
         false,
         true,
         {}},
        {telemetrie::film(e / "kamera.mp4", kameraWunsch),
         ohneOrt + "Eine Spur ginge verloren",
         false,
         true,
         {}},
        {datumUndLoci(e / "datum-loci.mov"), {}, false, false, {"ContentCreateDate"}},
        {datumMitZoneUndOrtsschluessel(e / "datum-zone.mov"), {}, false, false, {"CreationDate"}},
        {unerreichbarerOrt(e / "unerreichbar.mov"),
         QString::fromUtf8("Eine Spur ginge verloren · Ort bleibt in der Datei"),
         true,
         false,
         {}},
    };

    // The fixtures say what they should: a position each, where the readers look for it.
    std::map<Pfad, QByteArray> vorher;
    std::map<Pfad, QString> medien;
    std::map<Pfad, QStringList> datumVorher;
    std::vector<Pfad> dateien;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.datei.filename().string());
        if (f.telemetrie) {
            ASSERT_GT(telemetrie::gpsMitDaten(telemetrie::probenLautFFmpeg(f.datei)), 0);
        } else if (!f.bleibt) {
            ASSERT_NE(ortsangaben(f.datei), QString());
        }
        for (const QString& tag : f.daten) {
            datumVorher[f.datei] << exiftoolWert(f.datei, tag);
            ASSERT_TRUE(datumVorher[f.datei].back().startsWith(QStringLiteral("2024:05:01 12:34:56")))
                << tag.toStdString() << ": " << datumVorher[f.datei].back().toStdString();
        }
        vorher[f.datei] = liesDatei(f.datei);
        medien[f.datei] = bildUndTon(f.datei);
        dateien.push_back(f.datei);
    }
    ASSERT_TRUE(vorher[e / "fragmente-ton.mp4"].contains("moof"));
    ASSERT_TRUE(vorher[e / "fragmente-basis.mp4"].contains("moof"));
    ASSERT_TRUE(vorher[e / "datum-loci.mov"].contains("loci"));
    ASSERT_EQ(stroeme(ffprobe(e / "kamera.mp4"), "data").size(), 3u); // telemetry, further data, timecode

    auto umgebung = schreibtisch.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.sitzung.debug=true"));
    rundgangGesehen(umgebung);
    Zorviklauf lauf(umgebung);
    ASSERT_TRUE(jedeDateiFertig(lauf, schreibtisch, QStringLiteral("filmort"), dateien));

    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.datei.filename().string() + ": " + zeile(lauf, f.datei).toStdString());
        EXPECT_EQ(grundImProtokoll(lauf, f.datei), QString());
        if (!f.zeile.isEmpty()) {
            EXPECT_EQ(zeile(lauf, f.datei), f.zeile);
        }
        if (f.bleibt) {
            EXPECT_EQ(liesDatei(f.datei), vorher[f.datei]);
            continue;
        }
        EXPECT_NE(liesDatei(f.datei), vorher[f.datei]);
        EXPECT_EQ(ortsangaben(f.datei), QString());
        if (f.telemetrie) {
            const QByteArray proben = telemetrie::probenLautFFmpeg(f.datei);
            EXPECT_FALSE(proben.isEmpty());
            EXPECT_EQ(telemetrie::gpsMitDaten(proben), 0);
            // Only the location went: every sample of picture and sound is as it was.
            EXPECT_EQ(bildUndTon(f.datei), medien[f.datei]);
        }
        QStringList datumNachher;
        for (const QString& tag : f.daten)
            datumNachher << exiftoolWert(f.datei, tag);
        EXPECT_EQ(datumNachher, datumVorher[f.datei]);
    }
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().right(4000).toStdString();
}
