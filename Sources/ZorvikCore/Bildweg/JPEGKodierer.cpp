#include "Bildweg/JPEGKodierer.hpp"

#include "Bild/Bildinfo.hpp"
#include "Bild/Bytes.hpp"
#include "Bild/JPEG.hpp"
#include "Werkzeug/Kodierer.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace zorvik::JPEG {

QString unterabtastung(const QByteArray& d) {
    const QString standard = QStringLiteral("2x2");
    if (!istJPEG(d))
        return standard;
    for (const Segment& s : segmente(d)) {
        const int m = marker(d, s);
        if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC)
            continue;
        // Precision, height, width, component count, then per component: id, HxV sampling, table.
        const std::int64_t k = s.anfang + 4 + 5;
        if (k + 1 > s.ende)
            return standard;
        const int anzahl = bytes::u8(d, k);
        if (anzahl == 1)
            return QStringLiteral("1x1");
        if (anzahl < 3 || k + 1 + 3 * 2 > s.ende)
            return standard;
        const int y = bytes::u8(d, k + 2), c = bytes::u8(d, k + 5);
        const int yh = y >> 4, yv = y & 0x0F;
        const int ch = c >> 4, cv = c & 0x0F;
        if (ch == 0 || cv == 0 || yh % ch != 0 || yv % cv != 0 || yh / ch > 4 || yv / cv > 4)
            return standard;
        return QStringLiteral("%1x%2").arg(yh / ch).arg(yv / cv);
    }
    return standard;
}

QString cjpegliUnterabtastung(const QString& u) {
    if (u == QLatin1String("1x1"))
        return QStringLiteral("444");
    if (u == QLatin1String("2x1"))
        return QStringLiteral("422");
    if (u == QLatin1String("1x2"))
        return QStringLiteral("440");
    return QStringLiteral("420");
}

std::vector<QString> cjpegliArgumente(const Pfad& eingabe, const Pfad& ausgabe, std::optional<int> hoechstens,
                                      const QString& unterabtastung) {
    std::vector<QString> a{pfadText(eingabe), pfadText(ausgabe)};
    if (hoechstens)
        a.insert(a.end(), {QStringLiteral("-q"), QString::number(*hoechstens)});
    else
        a.insert(a.end(), {QStringLiteral("-d"), QStringLiteral("1.0")});
    // Measured on phone-like photos (bench/jpegmodus): the source's own subsampling takes a tenth fewer
    // bytes and a third less time than cjpegli's default 4:4:4, at the same lowest SSIM; one sequential
    // scan (with optimised Huffman tables) half the time of the progressive levels for 6 % more bytes,
    // still fewer than mozjpeg's at quality 90.
    a.push_back(QStringLiteral("--chroma_subsampling=") + cjpegliUnterabtastung(unterabtastung));
    a.insert(a.end(), {QStringLiteral("-p"), QStringLiteral("0")});
    // Its progress lines would otherwise stand in an error's text before the cause.
    a.push_back(QStringLiteral("--quiet"));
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
    // The candidate must show the colours the source shows, with the source's own profile.
    QByteArray profil;
    if (istJPEG(eingabe))
        profil = iccProfilAusJPEG(eingabe).value_or(QByteArray());
    else if (const auto info = Bildinfo::lies(eingabe))
        profil = info->icc;
    return encodiere(quelle, arbeit, hoechstens,
                     unterabtastung(vorlage ? bytes::liesDatei(*vorlage) : eingabe), profil);
}

Pfad encodiere(const Pfad& quelle, const Pfad& arbeit, std::optional<int> hoechstens, const QString& sample,
               const QByteArray& profil) {
    const Pfad ausgabe = arbeit / "cjpegli.jpg";
    const auto kodiere = [&](const Pfad& eingabe) {
        Kodierer::starte(QStringLiteral("cjpegli"), cjpegliArgumente(eingabe, ausgabe, hoechstens, sample));
    };
    try {
        kodiere(Kodierer::alsArgument(quelle, arbeit));
    } catch (const Werkzeug::Grenzfehler&) {
        throw;
    } catch (const ZorvikFehler& f) {
        // cjpegli refuses a JPEG whose colour profile it cannot read (or a profile it cannot use): it gets
        // the pixels without it, and the source's profile goes back in below.
        const auto* w = f.als<ZorvikFehler::WerkzeugFehler>();
        if (!w || w->code != 1 || profil.isEmpty())
            throw;
        QByteArray ohneProfil = bytes::liesDatei(quelle);
        if (!istJPEG(ohneProfil))
            throw;
        const Pfad kopie = arbeit / "ohne-profil.jpg";
        bytes::schreibeDatei(kopie, mitProfil(ohneProfil, QByteArray()));
        ohneProfil.clear();
        kodiere(kopie);
        std::filesystem::remove(kopie);
    }

    const QByteArray roh = bytes::liesDatei(ausgabe);
    QByteArray sauber = ohneGainMapSegmente(roh);
    // cjpegli leaves an sRGB profile out and writes others as it rebuilt them: the source's own bytes go in.
    if (iccProfilAusJPEG(sauber).value_or(QByteArray()) != profil)
        sauber = mitProfil(sauber, profil);
    if (sauber.size() != roh.size() || sauber != roh)
        bytes::schreibeDatei(ausgabe, sauber);
    return ausgabe;
}

} // namespace zorvik::JPEG
