#include "Bildweg/JPEGKodierer.hpp"

#include "Bild/Bildinfo.hpp"
#include "Bild/Bytes.hpp"
#include "Bild/JPEG.hpp"
#include "Werkzeug/Kodierer.hpp"

#include <cstring>
#include <system_error>

namespace zorvik::JPEG {

QString unterabtastung(const QByteArray& d) {
    const QString standard = QStringLiteral("2x2");
    if (!istJPEG(d))
        return standard;
    const auto* b = reinterpret_cast<const unsigned char*>(d.constData());
    qsizetype p = 2;
    while (p + 4 <= d.size()) {
        if (b[p] != 0xFF)
            return standard;
        const unsigned char marker = b[p + 1];
        if (marker == 0xFF) {
            ++p;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            p += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return standard;
        const int laenge = (b[p + 2] << 8) | b[p + 3];
        const bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // Precision, height, width, component count, then per component: id, HxV sampling, table.
            const qsizetype k = p + 4 + 5;
            if (k + 1 > d.size())
                return standard;
            const int anzahl = b[k];
            if (anzahl == 1)
                return QStringLiteral("1x1");
            if (anzahl < 3 || k + 1 + 3 * 2 > d.size())
                return standard;
            const int yh = b[k + 2] >> 4, yv = b[k + 2] & 0x0F;
            const int ch = b[k + 5] >> 4, cv = b[k + 5] & 0x0F;
            if (ch == 0 || cv == 0 || yh % ch != 0 || yv % cv != 0 || yh / ch > 4 || yv / cv > 4)
                return standard;
            return QStringLiteral("%1x%2").arg(yh / ch).arg(yv / cv);
        }
        if (laenge < 2)
            return standard;
        p += 2 + laenge;
    }
    return standard;
}

std::vector<QString> cjpegModus() {
    // The default tries the progressive scan layouts by encoding each one, a quarter of its time, and its
    // trellis search over the DC coefficients takes a tenth more; on phone photos the fixed layout without
    // that search comes within a few tenths of a percent of its bytes, mostly below.
    return {QStringLiteral("-fastcrush"), QStringLiteral("-notrellis-dc")};
}

std::vector<QString> cjpegArgumente(const Pfad& eingabe, const Pfad& ausgabe, std::optional<int> hoechstens,
                                    const QString& unterabtastung) {
    std::vector<QString> a{QStringLiteral("-quality"),
                           QString::number(hoechstens ? *hoechstens : standardQualitaet),
                           QStringLiteral("-sample"), unterabtastung};
    for (const QString& m : cjpegModus())
        a.push_back(m);
    a.insert(a.end(), {QStringLiteral("-outfile"), pfadText(ausgabe), pfadText(eingabe)});
    return a;
}

QByteArray ohneGainMapSegmente(const QByteArray& daten) {
    static const QByteArray mpf("MPF\0", 4);
    static const QByteArray iso("urn:iso:std:iso:ts:21496:-1");
    QByteArray aus = daten;
    const std::vector<Segment> liste = segmente(daten);
    for (auto it = liste.rbegin(); it != liste.rend(); ++it) {
        const auto anfang = static_cast<qsizetype>(it->anfang);
        const auto laenge = static_cast<qsizetype>(it->ende - it->anfang);
        if (laenge < 4 || static_cast<unsigned char>(daten[anfang + 1]) != 0xE2)
            continue;
        const QByteArray nutzlast = daten.mid(anfang + 4, laenge - 4);
        if (nutzlast.startsWith(mpf) || nutzlast.startsWith(iso))
            aus.remove(anfang, laenge);
    }
    return aus;
}

Pfad encodiere(const Pfad& quelle, const Pfad& arbeit, std::optional<int> hoechstens,
               const std::optional<Pfad>& vorlage) {
    const QByteArray eingabe = bytes::liesDatei(quelle);
    std::optional<QByteArray> profil;
    // cjpeg drops a PNG's colour profile; the candidate must show the colours the source shows.
    if (!istJPEG(eingabe))
        if (const auto info = Bildinfo::lies(eingabe))
            profil = info->icc;
    return encodiere(quelle, arbeit, hoechstens,
                     unterabtastung(vorlage ? bytes::liesDatei(*vorlage) : eingabe), profil);
}

Pfad encodiere(const Pfad& quelle, const Pfad& arbeit, std::optional<int> hoechstens, const QString& sample,
               const std::optional<QByteArray>& profil) {
    const Pfad ausgabe = arbeit / "cjpegli.jpg";
    Kodierer::starte(QStringLiteral("cjpeg"),
                     cjpegArgumente(Kodierer::alsArgument(quelle, arbeit), ausgabe, hoechstens, sample));

    const QByteArray roh = bytes::liesDatei(ausgabe);
    QByteArray sauber = ohneGainMapSegmente(roh);
    if (profil && !profil->isEmpty())
        sauber = mitProfil(sauber, *profil);
    if (sauber.size() != roh.size() || sauber != roh)
        bytes::schreibeDatei(ausgabe, sauber);
    return ausgabe;
}

} // namespace zorvik::JPEG
