/*
 * Builds a JPEG that carries an index of further JPEGs behind it, and takes such a file apart
 * again through that index. Writing goes in two passes: the index is put in with its entries
 * zeroed, then filled once sizes and positions are known. Both directions share the byte-order
 * helpers and count offsets from the TIFF header behind "MPF\0", not from the start of the file.
 * The picture helpers look past a JPEG's metadata or ask exiftool about it.
 */
#include "Mpffixtures.hpp"

#include "Bildfixtures.hpp"
#include "Testordner.hpp"

#include <QFile>

namespace zorvik::test::mpf {

namespace {

void zahl(QByteArray& d, std::uint32_t wert, int bytes, bool gross) {
    for (int i = 0; i < bytes; ++i) {
        const int schiebe = gross ? 8 * (bytes - 1 - i) : 8 * i;
        d.append(char((wert >> schiebe) & 0xFF));
    }
}

// Takes up to four bytes; p + bytes must lie within d.
std::uint32_t lies(const QByteArray& d, qsizetype p, int bytes, bool gross) {
    std::uint32_t w = 0;
    for (int i = 0; i < bytes; ++i) {
        const std::uint32_t b = uchar(d[p + i]);
        w = gross ? (w << 8) | b : w | (b << (8 * i));
    }
    return w;
}

// Where the picture begins: the first segment that is no APPn or comment.
qsizetype bildAnfang(const QByteArray& j) {
    qsizetype p = 2;
    while (p + 4 <= j.size() && uchar(j[p]) == 0xFF) {
        const int m = uchar(j[p + 1]);
        if ((m < 0xE0 || m > 0xEF) && m != 0xFE)
            break;
        // The stored length counts its own two bytes but not the marker's: FF E1 00 10 moves p on
        // by 2 + 16 = 18.
        p += 2 + ((uchar(j[p + 2]) << 8) | uchar(j[p + 3]));
    }
    return p;
}

} // namespace

QByteArray verbund(const QByteArray& primaerBild, const std::vector<Bild>& weitere, bool gross) {
    const std::uint32_t anzahl = std::uint32_t(weitere.size() + 1);
    // "MPF\0", the TIFF header, an IFD of version, count and entry array, then the entries.
    QByteArray nutzlast("MPF\0", 4);
    nutzlast.append(gross ? "MM" : "II");
    zahl(nutzlast, 0x2A, 2, gross);
    zahl(nutzlast, 8, 4, gross);
    zahl(nutzlast, 3, 2, gross);
    zahl(nutzlast, 0xB000, 2, gross), zahl(nutzlast, 7, 2, gross), zahl(nutzlast, 4, 4, gross);
    nutzlast.append("0100");
    zahl(nutzlast, 0xB001, 2, gross), zahl(nutzlast, 4, 2, gross), zahl(nutzlast, 1, 4, gross);
    zahl(nutzlast, anzahl, 4, gross);
    // Counted from the TIFF header: 8 for the header, 2 for the entry count, 36 for three entries,
    // 4 for the next-IFD offset, so 50.
    const std::uint32_t eintraegeAb = 8 + 2 + 3 * 12 + 4;
    zahl(nutzlast, 0xB002, 2, gross), zahl(nutzlast, 7, 2, gross), zahl(nutzlast, 16 * anzahl, 4, gross);
    zahl(nutzlast, eintraegeAb, 4, gross);
    zahl(nutzlast, 0, 4, gross); // no next IFD
    const qsizetype eintraege = nutzlast.size();
    nutzlast.append(QByteArray(16 * qsizetype(anzahl), '\0'));

    QByteArray aus = primaerBild;
    const qsizetype stelle = bildAnfang(aus);
    aus.insert(stelle, segment(0xE2, nutzlast));
    // Marker and length take four bytes, "MPF\0" another four; the offsets in the index count from
    // here.
    const qsizetype kopf = stelle + 4 + 4;
    const qsizetype feld = stelle + 4 + eintraege;
    const auto setze = [&](qsizetype p, std::uint32_t wert) {
        QByteArray b;
        zahl(b, wert, 4, gross);
        aus.replace(p, 4, b);
    };
    setze(feld, primaer);
    // Measured after the insert and before the further images are appended, so it covers the
    // primary with its index. The primary's offset field stays zero.
    setze(feld + 4, std::uint32_t(aus.size()));
    std::uint32_t versatz = std::uint32_t(aus.size() - kopf);
    for (std::size_t k = 0; k < weitere.size(); ++k) {
        const qsizetype e = feld + 16 * qsizetype(k + 1);
        setze(e, weitere[k].art);
        setze(e + 4, std::uint32_t(weitere[k].daten.size()));
        setze(e + 8, versatz);
        versatz += std::uint32_t(weitere[k].daten.size());
    }
    for (const Bild& b : weitere)
        aus.append(b.daten);
    return aus;
}

std::vector<Bild> bilder(const QByteArray& d) {
    std::vector<Bild> liste;
    const qsizetype mpf = d.indexOf(QByteArray("MPF\0", 4));
    if (mpf < 0)
        return liste;
    const qsizetype kopf = mpf + 4;
    const bool gross = d.mid(kopf, 2) == "MM";
    const qsizetype ifd = kopf + lies(d, kopf + 4, 4, gross);
    for (int i = 0; i < int(lies(d, ifd, 2, gross)); ++i) {
        const qsizetype e = ifd + 2 + 12 * i;
        if (lies(d, e, 2, gross) != 0xB002)
            continue;
        const std::uint32_t anzahl = lies(d, e + 4, 4, gross) / 16;
        const qsizetype eintraege = kopf + lies(d, e + 8, 4, gross);
        for (std::uint32_t k = 0; k < anzahl; ++k) {
            const qsizetype eintrag = eintraege + 16 * qsizetype(k);
            // The primary starts the file, whatever offset its entry holds.
            const qsizetype anfang = k == 0 ? 0 : kopf + lies(d, eintrag + 8, 4, gross);
            liste.push_back({d.mid(anfang, lies(d, eintrag + 4, 4, gross)), lies(d, eintrag, 4, gross)});
        }
    }
    return liste;
}

QByteArray bilddaten(const QByteArray& jpeg) {
    // Runs to the end of the array, so images appended by `verbund` are part of the result.
    return jpeg.mid(bildAnfang(jpeg));
}

QString breite(const QByteArray& jpeg, const Pfad& ablage) {
    QFile f(pfadText(ablage));
    if (!f.open(QIODevice::WriteOnly) || f.write(jpeg) != jpeg.size())
        return QStringLiteral("nicht geschrieben");
    // Closed first so that exiftool finds all bytes on disk.
    f.close();
    return QString::fromUtf8(
               fuehreAus(QStringLiteral("exiftool"), {QStringLiteral("-n"), QStringLiteral("-s3"),
                                                      QStringLiteral("-GPSLatitude"), pfadText(ablage)}))
        .trimmed();
}

} // namespace zorvik::test::mpf
