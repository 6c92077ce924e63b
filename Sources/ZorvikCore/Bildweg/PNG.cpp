#include "Bildweg/PNG.hpp"

#include "Bild/Bildinfo.hpp"
#include "Bild/Bytes.hpp"
#include "Bildweg/Speicherbedarf.hpp"
#include "Speicherkonto.hpp"
#include "Werkzeug/Kodierer.hpp"

#include <optional>
#include <system_error>

namespace zorvik::PNG {

namespace {

const QByteArray signatur("\x89PNG\r\n\x1a\n", 8);

struct Chunk {
    qsizetype anfang = 0; // where its length field starts
    qsizetype ende = 0;   // behind its CRC
    QByteArray art;
};

// The chunks up to IEND; none when the bytes are no PNG or a chunk runs past the end.
std::optional<std::vector<Chunk>> chunks(const QByteArray& d) {
    if (!d.startsWith(signatur))
        return std::nullopt;
    std::vector<Chunk> liste;
    for (qsizetype p = signatur.size(); d.size() - p >= 12;) {
        const std::uint32_t laenge = bytes::lies32(d, p, true);
        if (laenge > static_cast<std::uint64_t>(d.size() - p - 12))
            return std::nullopt;
        const Chunk c{p, p + 12 + static_cast<qsizetype>(laenge), d.mid(p + 4, 4)};
        liste.push_back(c);
        if (c.art == "IEND")
            return liste;
        p = c.ende;
    }
    return std::nullopt;
}

} // namespace

std::vector<QString> pngquantArgumente(const Pfad& quelle, const Pfad& ziel) {
    return {QStringLiteral("--skip-if-larger"), QStringLiteral("--output"), pfadText(ziel),
            QStringLiteral("--"), pfadText(quelle)};
}

std::vector<QString> oxipngArgumente(const Pfad& ziel) {
    return {QStringLiteral("--quiet"), pfadText(ziel)};
}

QByteArray mitProfilVon(const QByteArray& quelle, const QByteArray& ziel) {
    const auto von = chunks(quelle);
    const auto nach = chunks(ziel);
    if (!von || !nach || nach->empty() || nach->front().art != "IHDR")
        return ziel;
    for (const Chunk& c : *nach)
        if (c.art == "iCCP" || c.art == "sRGB")
            return ziel;
    for (const Chunk& c : *von) {
        if (c.art == "IDAT")
            break;
        if (c.art == "iCCP") {
            QByteArray neu = ziel;
            neu.insert(nach->front().ende, quelle.mid(c.anfang, c.ende - c.anfang));
            return neu;
        }
    }
    return ziel;
}

bool lehntEingabeAb(const ZorvikFehler& f) {
    // pngquant's exit codes for an input it cannot read: a read error, libpng's fatal error, a colour
    // type it does not take.
    const auto* w = f.als<ZorvikFehler::WerkzeugFehler>();
    return w && w->name == QLatin1String("pngquant") && (w->code == 2 || w->code == 25 || w->code == 26);
}

Pfad kandidat(const Pfad& quelle, const Pfad& arbeit, bool verlustfrei, bool optimieren) {
    const QByteArray daten = bytes::liesDatei(quelle);
    const auto info = Bildinfo::lies(daten);
    const bool vollfarbig =
        !info || Speicherbedarf::oxipng(std::int64_t(info->breite) * info->hoehe,
                                        Bildinfo::pixelBytes(*info)) <= Speicherkonto::stand().frei();
    return kandidat(quelle, arbeit, verlustfrei, optimieren, vollfarbig, &daten);
}

Pfad kandidat(const Pfad& quelle, const Pfad& arbeit, bool verlustfrei, bool optimieren, bool vollfarbig,
              const QByteArray* quelleDaten) {
    const Pfad ziel = arbeit / "zorvik.png";
    // pngquant's 98: the quantised image would not be smaller, so the source goes on as it is.
    if (verlustfrei ||
        Kodierer::starte(QStringLiteral("pngquant"),
                         pngquantArgumente(Kodierer::alsArgument(quelle, arbeit), ziel), {0, 98}) == 98) {
        std::filesystem::copy_file(quelle, ziel, std::filesystem::copy_options::overwrite_existing);
        // oxipng holds several copies of a full-colour image: past what the caller weighed the copy stays
        // as it is, which the caller then finds not smaller.
        if (!optimieren || !vollfarbig)
            return ziel;
    } else {
        const QByteArray quantisiert = bytes::liesDatei(ziel);
        const QByteArray mitProfil =
            mitProfilVon(quelleDaten ? *quelleDaten : bytes::liesDatei(quelle), quantisiert);
        if (mitProfil.size() != quantisiert.size())
            bytes::schreibeDatei(ziel, mitProfil);
    }
    if (!optimieren)
        return ziel;
    Kodierer::starte(QStringLiteral("oxipng"), oxipngArgumente(ziel));
    return ziel;
}

} // namespace zorvik::PNG
