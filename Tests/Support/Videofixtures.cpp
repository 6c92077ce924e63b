/*
 * Makes short test movies by running the ffmpeg program and then changes single boxes of the
 * result as bytes. The patching functions read the whole file into memory, find a box by walking
 * the size and type fields down from the top level, change it and write the whole file back.
 * Changes that keep the length, such as overwriting a number or renaming a box to "free", leave
 * the positions already found valid. An insertion does not, so it comes last or the file is read
 * and searched again. Insertions also need the movie header at the end of the file, so further
 * media data is appended after them.
 */
#include "Videofixtures.hpp"

#include <QFile>
#include <QProcess>

#include <cmath>
#include <stdexcept>

namespace zorvik::test {

namespace {

// Reads four bytes, highest first. The caller makes sure that `ort + 4` lies within `b`; going
// through unsigned char keeps bytes above 0x7F from being sign-extended into the higher ones.
std::uint32_t be32(const QByteArray& b, qsizetype ort) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + ort);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Overwrites four bytes in place, highest first, and so leaves the length and all positions as
// they were. The shifts are 24, 16, 8 and 0.
void setze32(QByteArray& b, qsizetype ort, std::uint32_t wert) {
    for (int i = 0; i < 4; ++i)
        b[ort + i] = char(wert >> (24 - 8 * i));
}

QByteArray groesse32(std::uint32_t wert) {
    QByteArray b(4, 0);
    setze32(b, 0, wert);
    return b;
}

// Where the child boxes of a box start, for the containers the fixtures reach into.
qsizetype kinderAb(const QByteArray& b, qsizetype ort) {
    const QByteArray art = b.mid(ort + 4, 4);
    // The type of a first child would stand at `ort + 12` if the children followed the 8-byte
    // header directly, as in QuickTime. Otherwise four bytes of version and flags come first, as
    // in ISO files.
    if (art == "meta")
        return b.mid(ort + 12, 4) == "hdlr" ? ort + 8 : ort + 12;
    // 8 bytes of header, 4 of version and flags, 4 for the number of entries.
    if (art == "stsd")
        return ort + 16;
    // A picture sample entry has 78 bytes of fixed fields behind its 8-byte header; its
    // configuration boxes come after them.
    if (art == "avc1" || art == "hvc1" || art == "hev1" || art == "dvh1")
        return ort + 86;
    // A sound sample entry has 28 bytes of fixed fields behind the header.
    if (art == "mp4a")
        return ort + 36;
    // Types without a case above count as plain containers. For a box that holds no children this
    // value is harmless as long as the path ends there.
    return ort + 8;
}

QByteArray liesAlles(const Pfad& pfad) {
    return liesDatei(pfad);
}

// Replaces the file's content entirely. A short write throws as well, so a test does not go on
// with half a film.
void schreibeAlles(const Pfad& pfad, const QByteArray& bytes) {
    QFile datei(pfadText(pfad));
    if (!datei.open(QIODevice::WriteOnly | QIODevice::Truncate) || datei.write(bytes) != bytes.size())
        throw std::runtime_error("kann nicht schreiben: " + pfad.native());
}

// The chain of boxes from the top level down to the end of `weg`.
std::vector<Fundstelle> kette(const QByteArray& b, const std::vector<std::string>& weg) {
    // One entry per step, outermost first, so that an insertion can grow the enclosing boxes. The
    // search window `von` to `bis` starts as the whole file and shrinks to the children of each
    // box found.
    std::vector<Fundstelle> gefunden;
    qsizetype von = 0;
    qsizetype bis = b.size();
    for (const std::string& schritt : weg) {
        // "trak#2" splits into the type "trak" and `noch` = 2. Without '#' the whole step is the
        // type and the first match counts.
        const auto raute = schritt.find('#');
        const std::string art = schritt.substr(0, raute);
        int noch = raute == std::string::npos ? 1 : std::stoi(schritt.substr(raute + 1));
        bool da = false;
        // A box needs at least 8 bytes for its size and type; a shorter rest ends the search at
        // this level.
        for (qsizetype p = von; bis - p >= 8;) {
            const qsizetype g = be32(b, p);
            // Also turns away the special sizes 0 (to the end of the file) and 1 (64-bit size
            // follows), since both are below 8. A zero would otherwise keep the loop on the same
            // spot.
            if (g < 8 || g > bis - p)
                throw std::runtime_error("kaputte Box beim Suchen von " + schritt);
            // `noch` counts down on boxes of the right type only, because the comparison comes
            // first. Boxes of other types are stepped over by their size.
            if (b.mid(p + 4, 4) == QByteArray::fromStdString(art) && --noch == 0) {
                gefunden.push_back({p, g});
                von = kinderAb(b, p);
                bis = p + g;
                da = true;
                break;
            }
            p += g;
        }
        if (!da)
            throw std::runtime_error("Box nicht gefunden: " + schritt);
    }
    return gefunden;
}

} // namespace

// The output name comes last because ffmpeg applies options to the file that follows them. An
// existing target is overwritten, and with "-nostdin" the program cannot wait for an answer from
// the keyboard.
Pfad ffmpeg(const QStringList& argumente, const Pfad& ziel) {
    QProcess prozess;
    QStringList alle{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    alle << argumente << pfadText(ziel);
    prozess.start(QStringLiteral("ffmpeg"), alle);
    // waitForFinished is false after two minutes and also when the program could not be started.
    // The exit code means something only after a normal exit, so a crash is asked for separately.
    if (!prozess.waitForFinished(120000) || prozess.exitStatus() != QProcess::NormalExit ||
        prozess.exitCode() != 0)
        throw std::runtime_error("ffmpeg: " + prozess.readAllStandardError().toStdString());
    return ziel;
}

QString ffprobeTags(const Pfad& datei) {
    QProcess prozess;
    prozess.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format_tags:stream_tags",
                                              "-of", "compact", pfadText(datei)});
    if (!prozess.waitForFinished(60000) || prozess.exitCode() != 0)
        throw std::runtime_error("ffprobe: " + prozess.readAllStandardError().toStdString());
    return QString::fromUtf8(prozess.readAllStandardOutput());
}

Pfad sdrFilm(const Testordner& ordner, const std::string& name, const Filmwunsch& w) {
    const QString groesse = QString("%1x%2").arg(w.breite).arg(w.hoehe);
    QStringList a{"-f", "lavfi", "-i", QString("testsrc2=size=%1:rate=%2").arg(groesse).arg(w.bildrate)};
    if (w.ton)
        a << "-f"
          << "lavfi"
          << "-i"
          << "sine=frequency=440:sample_rate=44100";
    // Both sources run without end, so "-t" stands behind the inputs, where it limits the output
    // and with it picture and sound alike.
    a << "-t" << QString::number(w.dauer) << "-c:v"
      << "libx264"
      << "-pix_fmt"
      << "yuv420p";
    if (w.ton)
        a << "-c:a"
          << "aac";
    // Behind the defaults on purpose: where ffmpeg gets the same output option twice the later one
    // wins, so `extra` can replace the codec or the pixel format.
    a << w.extra;
    return ffmpeg(a, ordner / name);
}

Pfad hdrFilm(const Testordner& ordner, const std::string& name, const std::string& transfer,
             const std::string& tag, int bittiefe) {
    const QString t = QString::fromStdString(transfer);
    // The colours are given twice: in "-x265-params" for the encoder's own stream headers, and as
    // ffmpeg options for the stream the muxer describes. Both take the same `transfer`, so they
    // cannot disagree.
    return ffmpeg({"-f",
                   "lavfi",
                   "-i",
                   "testsrc2=size=128x72:rate=30",
                   "-t",
                   "0.5",
                   "-c:v",
                   "libx265",
                   "-pix_fmt",
                   bittiefe == 10 ? "yuv420p10le" : "yuv420p",
                   "-x265-params",
                   "log-level=error:colorprim=bt2020:colormatrix=bt2020nc:transfer=" + t,
                   "-color_primaries",
                   "bt2020",
                   "-color_trc",
                   t,
                   "-colorspace",
                   "bt2020nc",
                   "-tag:v",
                   QString::fromStdString(tag)},
                  ordner / name);
}

// Copies the streams without encoding them again. The disposition goes to "v:1", the second video
// stream, so `film` should have exactly one of its own. Each call writes "titel.png" in the folder
// anew.
Pfad mitTitelbild(const Testordner& ordner, const Pfad& film, const std::string& name) {
    const Pfad bild =
        ffmpeg({"-f", "lavfi", "-i", "color=red:size=32x32", "-frames:v", "1"}, ordner / "titel.png");
    return ffmpeg({"-i", pfadText(film), "-i", pfadText(bild), "-map", "0", "-map", "1", "-c", "copy",
                   "-disposition:v:1", "attached_pic"},
                  ordner / name);
}

// The size field counts its own 8 header bytes: 24 bytes of content give a box of 32. Content and
// header together must fit into 32 bits, and `art` must have four characters.
QByteArray box(std::string_view art, const QByteArray& inhalt) {
    return groesse32(std::uint32_t(8 + inhalt.size())) + QByteArray(art.data(), qsizetype(art.size())) +
           inhalt;
}

// Throws when a step of the path is missing; `weg` must name at least one box, since the last link
// of the chain is returned.
Fundstelle finde(const QByteArray& datei, const std::vector<std::string>& weg) {
    return kette(datei, weg).back();
}

// `neu` may be several whole boxes in a row; they become siblings at the end of the box named by
// `weg`.
void fuegeEin(const Pfad& datei, const std::vector<std::string>& weg, const QByteArray& neu) {
    QByteArray b = liesAlles(datei);
    const auto glieder = kette(b, weg);
    // The sample tables hold absolute file positions. Growing a box in front of the media data
    // would shift the samples away from them, so the outermost box on the path has to end the
    // file.
    if (glieder.front().ort + glieder.front().groesse != b.size())
        throw std::runtime_error("der Filmkopf ist nicht die letzte Box");
    const Fundstelle& innen = glieder.back();
    // The insertion point is behind the start of each box on the path, so the positions in
    // `glieder` still hold afterwards.
    b.insert(innen.ort + innen.groesse, neu);
    for (const Fundstelle& g : glieder) {
        if (be32(b, g.ort) == 1)
            throw std::runtime_error("64-Bit-Grösse auf dem Weg");
        // The sizes in `glieder` date from before the insertion, so each enclosing box grows by
        // exactly the added length.
        setze32(b, g.ort, std::uint32_t(g.groesse + neu.size()));
    }
    schreibeAlles(datei, b);
}

// The new type replaces the old one in place, so no size or position changes. Four characters are
// read from `art`, so it must have at least that many.
void benenneUm(const Pfad& datei, const std::vector<std::string>& weg, std::string_view art) {
    QByteArray b = liesAlles(datei);
    const Fundstelle f = finde(b, weg);
    b.replace(f.ort + 4, 4, QByteArray(art.data(), 4));
    schreibeAlles(datei, b);
}

QByteArray dolbyKonfiguration(int profil, int kompatibel) {
    const int stufe = 6;
    QByteArray inhalt(24, 0);
    inhalt[0] = 1; // version 1.0
    // Seven bits of profile and the top bit of the six-bit level. Profile 8 with level 6 gives
    // 0x10 here and, with the two presence bits, 0x35 in the next byte.
    inhalt[2] = char(profil << 1 | stufe >> 5);
    inhalt[3] = char((stufe & 31) << 3 | 1 << 2 | 1); // RPU and base layer present
    // The compatibility number takes the upper four bits: 1 becomes 0x10.
    inhalt[4] = char(kompatibel << 4);
    return box(profil > 7 ? "dvvC" : "dvcC", inhalt);
}

namespace {

QByteArray be16(int wert) {
    QByteArray b(2, 0);
    b[0] = char(wert >> 8);
    b[1] = char(wert & 0xFF);
    return b;
}
// An overload that builds bytes; the one taking an array and a position reads them.
QByteArray be32(std::uint32_t wert) {
    return groesse32(wert);
}
// A box whose content begins with one byte of version and three bytes of flags, passed together as
// one number.
QByteArray vollBox(std::string_view art, std::uint32_t versionUndFlags, const QByteArray& inhalt) {
    return box(art, be32(versionUndFlags) + inhalt);
}

// One GPMF entry: four characters of key, type, size of one item, number of items, then the data.
// Zeros fill up to a multiple of four but are not counted in the header: 2 bytes of data get 2
// zeros, 12 get none. Size and number have 8 and 16 bits, so nested content must stay below 65536
// bytes.
QByteArray klv(const char* schluessel, char typ, int groesse, int anzahl, const QByteArray& daten) {
    return QByteArray(schluessel, 4) + typ + char(groesse) + be16(anzahl) + daten +
           QByteArray((4 - daten.size() % 4) % 4, '\0');
}

// A telemetry track of `groessen.size()` one-second samples, chunked as `chunks` says (first chunk,
// samples per chunk), at the chunk offsets `orte`.
QByteArray telemetrieSpur(const std::vector<int>& groessen, const std::vector<std::pair<int, int>>& chunks,
                          const std::vector<std::uint64_t>& orte, bool co64) {
    const auto n = std::uint32_t(groessen.size());
    // Six reserved bytes, then the index of the data reference; 1 means the only entry of "dref"
    // below.
    QByteArray eintrag = QByteArray(6, '\0') + be16(1);
    QByteArray stsc = be32(std::uint32_t(chunks.size()));
    for (const auto& [erster, je] : chunks)
        stsc += be32(std::uint32_t(erster)) + be32(std::uint32_t(je)) + be32(1);
    // A common size of 0 says that a table with one size per sample follows.
    QByteArray stsz = be32(0) + be32(n);
    for (const int g : groessen)
        stsz += be32(std::uint32_t(g));
    // The length of this table depends on the number of offsets and on `co64`, not on their
    // values; goproFilm relies on that.
    QByteArray stco = be32(std::uint32_t(orte.size()));
    for (const std::uint64_t o : orte)
        stco += co64 ? be32(std::uint32_t(o >> 32)) + be32(std::uint32_t(o)) : be32(std::uint32_t(o));
    const QByteArray stbl =
        box("stbl", vollBox("stsd", 0, be32(1) + box("gpmd", eintrag)) +
                        vollBox("stts", 0, be32(1) + be32(n) + be32(1000)) + vollBox("stsc", 0, stsc) +
                        vollBox("stsz", 0, stsz) + vollBox(co64 ? "co64" : "stco", 0, stco));
    // Flag 1 on "url " says that the samples lie in this same file, so no address follows.
    const QByteArray dinf = box("dinf", vollBox("dref", 0, be32(1) + vollBox("url ", 1, {})));
    const QByteArray minf = box("minf", vollBox("nmhd", 0, {}) + dinf + stbl);
    // The length 10 takes in the terminating zero behind the nine characters of the name.
    const QByteArray hdlr =
        vollBox("hdlr", 0, QByteArray(4, '\0') + "meta" + QByteArray(12, '\0') + QByteArray("GoPro MET", 10));
    const QByteArray mdhd =
        vollBox("mdhd", 0, be32(0) + be32(0) + be32(1000) + be32(1000 * n) + be16(0x55C4) + be16(0));
    // The identity matrix: 0x10000 is 1 with 16 fraction bits, while the last element has 30 and
    // so writes 1 as 0x40000000.
    QByteArray matrix;
    for (const std::uint32_t m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u})
        matrix += be32(m);
    // The flags 3 mark the track as enabled and used in the movie. Its duration counts in the
    // movie's time scale, so `1000 * n` means n seconds where that scale is 1000.
    const QByteArray tkhd = vollBox("tkhd", 3,
                                    be32(0) + be32(0) + be32(9) + be32(0) + be32(1000 * n) +
                                        QByteArray(16, '\0') + matrix + QByteArray(8, '\0'));
    return box("trak", tkhd + box("mdia", mdhd + hdlr + minf));
}

} // namespace

Pfad tonfilmMitOrt(const Testordner& ordner, const std::string& name) {
    return ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1", "-c:a", "aac",
                   "-b:a", "16k", "-metadata", "location=+47.3769+008.5417/"},
                  ordner / name);
}

QByteArray gpmfProbe(int nummer) {
    // Three rows of five numbers, 60 bytes, matching the item size 20 and the number 3 given to
    // "GPS5" below. `nummer` shifts the first column by 10 and each row adds 1, so no two fixes of
    // the three samples are equal.
    QByteArray fixes;
    for (int j = 0; j < 3; ++j)
        for (const std::uint32_t wert :
             {std::uint32_t(473769000 + 10 * nummer + j), std::uint32_t(85417000 + j), 500000u, 1200u, 1300u})
            fixes += be32(wert);
    // One divisor per column: 473769000 / 10000000 is 47.3769 and 500000 / 1000 is 500.
    QByteArray skala;
    for (const std::uint32_t wert : {10000000u, 10000000u, 1000u, 1000u, 100u})
        skala += be32(wert);
    const QByteArray gps = klv("STNM", 'c', 1, 3, "GPS") + klv("SCAL", 'l', 4, 5, skala) +
                           klv("GPSF", 'L', 4, 1, be32(3)) + klv("GPSU", 'U', 16, 1, "240101120000.000") +
                           klv("GPSP", 'S', 2, 1, be16(150)) + klv("GPS5", 'l', 20, 3, fixes);
    const QByteArray accl =
        klv("ACCL", 's', 6, 2, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12));
    // Type 0 marks nested entries. With an item size of 1 the number of items is the length in
    // bytes, which is already a multiple of four because each inner entry is padded.
    const QByteArray geraet = klv("DVID", 'L', 4, 1, be32(1)) + klv("STRM", '\0', 1, int(gps.size()), gps) +
                              klv("STRM", '\0', 1, int(accl.size()), accl);
    return klv("DEVC", '\0', 1, int(geraet.size()), geraet);
}

// The order matters: the track goes in while the movie header still ends the file, and only then
// is the second "mdat" appended behind it.
Pfad goproFilm(const Testordner& ordner, const std::string& name, bool co64) {
    const Pfad ziel = ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=3", "-c:a", "aac", "-b:a", "16k"},
        ordner / name);
    const std::vector<QByteArray> proben{gpmfProbe(0), gpmfProbe(1), gpmfProbe(2)};
    const std::vector<int> groessen{int(proben[0].size()), int(proben[1].size()), int(proben[2].size())};
    // From chunk 1 on two samples each, from chunk 2 on one: three samples in two chunks.
    const std::vector<std::pair<int, int>> chunks{{1, 2}, {2, 1}};
    // The track's size does not depend on its offsets, so its place is known before they are.
    const qsizetype vorher = liesAlles(ziel).size();
    // The samples start behind the old file, the new track and the 8-byte header of the added
    // "mdat". The trial track must have the same sizes, chunks, number of offsets and `co64` as
    // the real one.
    const qsizetype daten = vorher + telemetrieSpur(groessen, chunks, {0, 0}, co64).size() + 8;
    // The extra 4 are the stray bytes between the chunks. With samples of 212 bytes the second
    // chunk starts 212 + 212 + 4 = 428 bytes after the first.
    const std::uint64_t zweiter = std::uint64_t(daten + groessen[0] + groessen[1] + 4);
    fuegeEin(ziel, {"moov"}, telemetrieSpur(groessen, chunks, {std::uint64_t(daten), zweiter}, co64));
    QByteArray b = liesAlles(ziel);
    b += box("mdat", proben[0] + proben[1] + "ZWSN" + proben[2]);
    schreibeAlles(ziel, b);
    return ziel;
}

namespace {

// Gives the last sample of a one-track film (movie header last, no reordered frames) the length
// `sekunden`; the header's durations follow.
void setzeLetzteBilddauer(const Pfad& film, double sekunden) {
    QByteArray b = liesAlles(film);
    const std::vector<std::string> stbl{"moov", "trak", "mdia", "minf", "stbl"};
    std::vector<std::string> zuStts = stbl;
    zuStts.push_back("stts");
    const Fundstelle mdhd = finde(b, {"moov", "trak", "mdia", "mdhd"});
    // In a version 0 media header the time scale lies at byte 20 and the duration at 24, behind
    // the box header, version, flags and two 4-byte times.
    const std::uint32_t takt = be32(b, mdhd.ort + 20);
    const Fundstelle stts = finde(b, zuStts);
    const std::uint32_t eintraege = be32(b, stts.ort + 12);
    if (eintraege == 0)
        throw std::runtime_error("leere Zeittabelle");
    // The runs start at byte 16 and take 8 bytes each: number of samples, then ticks per sample.
    const qsizetype letzter = stts.ort + 16 + 8 * qsizetype(eintraege - 1);
    const std::uint32_t anzahl = be32(b, letzter);
    const std::uint32_t alt = be32(b, letzter + 4);
    // At 600 ticks per second, 0.090 s is 54 ticks. For 18 frames of 200 ticks the duration then
    // becomes 3600 - 200 + 54 = 3454.
    const auto neu = std::uint32_t(std::lround(sekunden * takt));
    const std::uint32_t dauer = be32(b, mdhd.ort + 24) - alt + neu;
    setze32(b, mdhd.ort + 24, dauer);
    const Fundstelle mvhd = finde(b, {"moov", "mvhd"});
    // Converts from the track's to the movie's time scale: 3454 ticks at 600 are 5757 at 1000,
    // rounded.
    const auto filmdauer = std::uint32_t(std::llround(double(dauer) * be32(b, mvhd.ort + 20) / takt));
    setze32(b, mvhd.ort + 24, filmdauer);
    setze32(b, finde(b, {"moov", "trak", "tkhd"}).ort + 28, filmdauer);
    // An edit list may be missing; finde then throws and the film goes without this change. Where
    // there is one, the duration of its first edit is set.
    try {
        setze32(b, finde(b, {"moov", "trak", "edts", "elst"}).ort + 16, filmdauer);
    } catch (const std::runtime_error&) {
    }
    // The table anew with its last run split off; the old one becomes free space.
    QByteArray tabelle = b.mid(stts.ort + 16, 8 * qsizetype(eintraege - 1));
    // A run of one sample is replaced whole, since a run of zero samples would say nothing. The
    // run of 18 samples becomes 17 of the old length and one of the new.
    if (anzahl > 1)
        tabelle += be32(anzahl - 1) + be32(alt);
    tabelle += be32(1) + be32(neu);
    // Keeping the old table's bytes under another type leaves all positions as they are and makes
    // the appended "stts" the only one.
    b.replace(stts.ort + 4, 4, "free");
    // Has to come before fuegeEin, which reads the file again from disk.
    schreibeAlles(film, b);
    fuegeEin(film, stbl, vollBox("stts", 0, be32(std::uint32_t(tabelle.size() / 8)) + tabelle));
}

} // namespace

Pfad filmMitKurzemSchluss(const Testordner& ordner, const std::string& name, const std::string& codec,
                          int zeitskala) {
    QStringList a{"-f",        "lavfi", "-i",   "testsrc=size=128x96:rate=3",
                  "-frames:v", "18",    "-c:v", QString::fromStdString(codec),
                  "-q:v",      "2"};
    // The option has to precede the output name, which ffmpeg() adds last.
    if (zeitskala > 0)
        a << "-video_track_timescale" << QString::number(zeitskala);
    const Pfad ziel = ffmpeg(a, ordner / name);
    setzeLetzteBilddauer(ziel, 0.090);
    return ziel;
}

// Needs no byte patch: the "setts" filter changes the packet's duration before it reaches the
// muxer. N counts from 0, so 17 is the last of 18 packets, and at a scale of 600 it gets 54 ticks.
// The backslashes keep the commas from ending the filter.
Pfad filmMitKurzemSchlussVomMuxer(const Testordner& ordner, const std::string& name, int zeitskala) {
    const QString letztes = QString::number(std::lround(0.090 * zeitskala));
    return ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=3", "-frames:v", "18", "-fps_mode",
                   "passthrough", "-c:v", "mjpeg", "-q:v", "3", "-video_track_timescale",
                   QString::number(zeitskala), "-bsf:v",
                   "setts=duration=if(eq(N\\,17)\\," + letztes + "\\,DURATION)", "-f", "mov"},
                  ordner / name);
}

namespace {

// Ends a one-track film at `sekunden` through its edit list, the movie's and the track's durations; the
// samples keep their lengths.
void setzeSchnittende(const Pfad& film, double sekunden) {
    QByteArray b = liesAlles(film);
    const Fundstelle mvhd = finde(b, {"moov", "mvhd"});
    const auto dauer = std::uint32_t(std::lround(sekunden * be32(b, mvhd.ort + 20)));
    setze32(b, mvhd.ort + 24, dauer);
    setze32(b, finde(b, {"moov", "trak", "tkhd"}).ort + 28, dauer);
    const Fundstelle elst = finde(b, {"moov", "trak", "edts", "elst"});
    // With several edits the end would be their sum, and setting the first one alone would not
    // give `sekunden`.
    if (be32(b, elst.ort + 12) != 1)
        throw std::runtime_error("mehr als ein Schnitt");
    setze32(b, elst.ort + 16, dauer);
    schreibeAlles(film, b);
}

} // namespace

Pfad filmMitSchnittende(const Testordner& ordner, const std::string& name, const std::string& codec,
                        int zeitskala) {
    const Pfad ziel = ffmpeg({"-f", "lavfi", "-i", "testsrc=size=128x96:rate=3", "-frames:v", "18", "-c:v",
                              QString::fromStdString(codec), "-q:v", "2", "-video_track_timescale",
                              QString::number(zeitskala), "-f", "mov"},
                             ordner / name);
    // 18 frames at 3 fps last 6 s; the cut falls 0.090 s into the last one, which starts at 5.667
    // s.
    setzeSchnittende(ziel, 5.757);
    return ziel;
}

Pfad filmMitKopfende(const Testordner& ordner, const std::string& name, int zeitskala, bool mitTon) {
    QStringList a{"-f", "lavfi", "-i", "testsrc=size=128x96:rate=3:duration=6"};
    if (mitTon)
        a << "-f"
          << "lavfi"
          << "-i"
          << "sine=frequency=440:sample_rate=22050:duration=5.757"
          << "-c:a"
          << "pcm_s16be";
    a << "-c:v"
      << "h263"
      << "-q:v"
      << "2"
      << "-video_track_timescale" << QString::number(zeitskala) << "-f"
      << "mov";
    const Pfad ziel = ffmpeg(a, ordner / name);
    QByteArray b = liesAlles(ziel);
    // The video track comes first; without its edit list only the two headers say where it ends.
    const Fundstelle edts = finde(b, {"moov", "trak", "edts"});
    // Renamed instead of removed, so that no enclosing size has to change.
    b.replace(edts.ort + 4, 4, "free");
    const Fundstelle mvhd = finde(b, {"moov", "mvhd"});
    const auto dauer = std::uint32_t(std::lround(5.757 * be32(b, mvhd.ort + 20)));
    setze32(b, mvhd.ort + 24, dauer);
    setze32(b, finde(b, {"moov", "trak", "tkhd"}).ort + 28, dauer);
    schreibeAlles(ziel, b);
    return ziel;
}

Pfad zeitlupenFilm(const Testordner& ordner, const std::string& name) {
    // Twelve frames a second on 30000 ticks are 2500 ticks each, without rounding. "b-adapt=0"
    // makes the encoder place its B-frames whatever the picture shows, so the film has the
    // reordering it is meant for.
    const Pfad ziel = ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x72:rate=12", "-frames:v", "7", "-c:v",
                              "libx264", "-crf", "5", "-x264-params", "bframes=2:b-adapt=0",
                              "-video_track_timescale", "30000", "-f", "mp4"},
                             ordner / name);
    setzeSchnittende(ziel, zeitlupenDauer);
    return ziel;
}

Pfad zitternderFilm(const Testordner& ordner, const std::string& name, double bildrate, double zittern,
                    int bilder) {
    // The walk as a table of offsets in ticks, one per frame, read by the pts expression.
    QStringList versatz;
    // A fixed start value and arithmetic that wraps at 32 bits give the same offsets on each run.
    // The upper 24 bits become a number from -1 up to but not including 1, scaled to `zittern` in
    // ticks; 0.0005 s gives at most 45.
    std::uint32_t z = 4711;
    for (int i = 0; i < bilder; ++i) {
        z = z * 1664525u + 1013904223u;
        versatz << QString::number(
            std::lround((double(z >> 8) / double(1u << 24) * 2 - 1) * zittern * 90000));
    }
    QString ausdruck = QStringLiteral("N*90000/%1").arg(bildrate, 0, 'f', 6);
    // Each term counts for its own frame and is 0 for the others, so the offsets do not add up
    // over time. `zittern` should stay below half a frame's length, or neighbours could change
    // places.
    for (int i = 0; i < bilder; ++i)
        ausdruck += QStringLiteral("+eq(N\\,%1)*(%2)").arg(i).arg(versatz[i]);
    // A first frame a little late, so that no frame lies before the film's start.
    ausdruck = QStringLiteral("45+") + ausdruck;
    return ffmpeg({"-f", "lavfi", "-i",
                   QStringLiteral("testsrc2=size=128x72:rate=%1").arg(bildrate, 0, 'f', 6), "-frames:v",
                   QString::number(bilder), "-vf", QStringLiteral("settb=1/90000,setpts=%1").arg(ausdruck),
                   // The encoder's own time base would round the times back onto the frame rate.
                   "-fps_mode", "passthrough", "-enc_time_base", "1/90000", "-c:v", "libx264", "-qp", "0",
                   "-video_track_timescale", "90000"},
                  ordner / name);
}

Pfad raumFilm(const Testordner& ordner, const std::string& name, bool zweiteAnsicht) {
    const Pfad ziel = ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x72:rate=30:duration=1", "-c:v",
                              "libx265", "-x265-params", "log-level=error:lossless=1", "-tag:v", "hvc1"},
                             ordner / name);
    // The tag "hvc1" set above is needed here, because the path looks the sample entry up by that
    // type.
    const std::vector<std::string> eintrag{"moov", "trak", "mdia", "minf", "stbl", "stsd", "hvc1"};
    QByteArray neu;
    if (zweiteAnsicht) {
        // A layered configuration record for the second view: version, level, parallelism and chroma
        // fields, no parameter sets.
        neu += box("lhvC", QByteArray::fromHex("01f000fcfd0f000000"));
    }
    // Both eyes present, the left one first.
    neu += box("vexu", box("eyes", vollBox("stri", 0, QByteArray(1, '\x03'))));
    neu += box("hfov", be32(63000));
    // The boxes go in together as siblings: 29 + 12 = 41 bytes, or 58 with the 17 bytes of "lhvC".
    // All seven boxes on the path grow by that.
    fuegeEin(ziel, eintrag, neu);
    return ziel;
}

// Unlike the boxes, this data has the lowest byte first. A reader starts at the end of the file:
// "SEFT", then the directory's length, then back to the directory and from there to the block.
QByteArray samsungDaten(const QByteArray& name, const QByteArray& inhalt) {
    const auto le16 = [](std::uint32_t w) {
        QByteArray b(2, '\0');
        b[0] = char(w & 0xFF);
        b[1] = char(w >> 8 & 0xFF);
        return b;
    };
    const auto le32 = [&](std::uint32_t w) { return le16(w & 0xFFFF) + le16(w >> 16); };
    const std::uint32_t art = 0x0890;
    // Distance and length are the same number because the only block lies directly before the
    // directory. A name of 4 and content of 10 bytes give a block of 22; the directory takes 24.
    const QByteArray block = le16(0) + le16(art) + le32(std::uint32_t(name.size())) + name + inhalt;
    // The entry counts back from the directory's start to its block.
    const QByteArray verzeichnis = QByteArray("SEFH") + le32(107) + le32(1) + le16(0) + le16(art) +
                                   le32(std::uint32_t(block.size())) + le32(std::uint32_t(block.size()));
    return block + verzeichnis + le32(std::uint32_t(verzeichnis.size())) + "SEFT";
}

Pfad unregelmaessigerFilm(const Testordner& ordner, const std::string& name) {
    // Every second frame comes late: 0, 1.3, 2, 3.3, 4, … thirtieths of a second; the last one stands for
    // a second. Lossless, so that any re-encode comes out smaller; no reordered frames.
    const Pfad ziel =
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x72:rate=30:duration=4", "-vf",
                "settb=1/15360,setpts=(N+0.3*mod(N\\,2))/30/TB", "-fps_mode", "passthrough", "-c:v",
                "libx265", "-x265-params", "log-level=error:lossless=1:bframes=0", "-tag:v", "hvc1"},
               ordner / name);
    // Frame 119 starts at 119.3 / 30 = 3.98 s, so the film ends at about 4.98 s. The patch takes
    // the last sample in the file for the last one shown, which holds because "bframes=0" rules
    // out reordering.
    setzeLetzteBilddauer(ziel, 1.0);
    return ziel;
}

} // namespace zorvik::test
