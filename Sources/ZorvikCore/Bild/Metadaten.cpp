#include "Bild/MetadatenIntern.hpp"

#include "Behaelter.hpp"
#include "Bild/Bytes.hpp"
#include "Bild/HeifOrt.hpp"
#include "Bild/Herstellerbloecke.hpp"
#include "Bild/JPEG.hpp"
#include "Bild/PNGFarbe.hpp"

#include <libheif/heif.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zorvik::Metadaten {

using namespace intern;

namespace {

bool nurVorgaben(const Baum& b) {
    if (!b.iptc.empty())
        return false;
    for (const Exiv2::Exifdatum& d : b.exif)
        if (d.key() != "Exif.Image.Orientation" || d.toString() != "1")
            return false;
    for (const Exiv2::Xmpdatum& d : b.xmp)
        if (d.key() != "Xmp.tiff.Orientation" || d.toString() != "1")
            return false;
    return true;
}

void ohneAufloesung(Baum& b) {
    const std::pair<const char*, const char*> exifSchluessel[] = {
        {"tiff:XResolution", "Exif.Image.XResolution"},
        {"tiff:YResolution", "Exif.Image.YResolution"},
        {"tiff:ResolutionUnit", "Exif.Image.ResolutionUnit"},
        {"exif:PixelXDimension", "Exif.Photo.PixelXDimension"},
        {"exif:PixelYDimension", "Exif.Photo.PixelYDimension"}};
    for (const auto& [pfad, schluessel] : exifSchluessel) {
        const std::string xmpSchluessel =
            "Xmp." + QString::fromLatin1(pfad).replace(QLatin1Char(':'), QLatin1Char('.')).toStdString();
        for (auto it = b.exif.findKey(Exiv2::ExifKey(schluessel)); it != b.exif.end();
             it = b.exif.findKey(Exiv2::ExifKey(schluessel)))
            b.exif.erase(it);
        for (auto it = b.xmp.findKey(Exiv2::XmpKey(xmpSchluessel)); it != b.xmp.end();
             it = b.xmp.findKey(Exiv2::XmpKey(xmpSchluessel)))
            b.xmp.erase(it);
        if (b.exif.findKey(Exiv2::ExifKey(schluessel)) != b.exif.end() ||
            b.xmp.findKey(Exiv2::XmpKey(xmpSchluessel)) != b.xmp.end())
            fehler(QString::fromLatin1(pfad) + QStringLiteral(" nicht entfernt"));
    }
    try {
        b.exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
        if (b.xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != b.xmp.end())
            b.xmp["Xmp.tiff.Orientation"] = "1";
    } catch (const Exiv2::AnyError&) {
        fehler(QStringLiteral("Ausrichtung nicht gesetzt"));
    }
}

} // namespace

namespace intern {

[[noreturn]] void fehler(const QString& text) {
    throw ZorvikFehler(ZorvikFehler::Metadaten{text});
}

// exiv2 0.27's XMP toolkit keeps global state without locks: every use goes through this one lock.
std::unique_lock<std::mutex> exiv2() {
    static std::mutex sperre;
    static std::once_flag einmal;
    std::call_once(einmal, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        Exiv2::XmpProperties::registerNs(Ort::droneNs.toStdString(), "drone-dji");
        Exiv2::XmpProperties::registerNs(kameraNs.toStdString(), "GCamera");
        Exiv2::XmpProperties::registerNs(behaelterNs.toStdString(), "Container");
        Exiv2::XmpProperties::registerNs(eintragNs.toStdString(), "Item");
        Exiv2::XmpProperties::registerNs(notizNs.toStdString(), "xmpNote");
    });
    return std::unique_lock<std::mutex>(sperre);
}

// exiv2 0.27 finds no metadata in HEIF files: their EXIF and XMP blocks are read through libheif.
// None when the file is no HEIF file.
std::optional<Baum> baumAusHeif(const QByteArray& d) {
    if (!HeifOrt::istHeif(d))
        return std::nullopt;
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* h = nullptr;
    std::optional<Baum> baum;
    if (heif_context_read_from_memory_without_copy(ctx, d.constData(), static_cast<size_t>(d.size()), nullptr)
                .code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &h).code == heif_error_Ok) {
        baum.emplace();
        const int n = heif_image_handle_get_number_of_metadata_blocks(h, nullptr);
        std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(n, 0)));
        if (n > 0)
            heif_image_handle_get_list_of_metadata_block_IDs(h, nullptr, ids.data(), n);
        for (heif_item_id id : ids) {
            const std::string typ = heif_image_handle_get_metadata_type(h, id);
            const char* inhaltTyp = heif_image_handle_get_metadata_content_type(h, id);
            std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(h, id));
            if (heif_image_handle_get_metadata(h, id, block.data()).code != heif_error_Ok)
                continue;
            try {
                if (typ == "Exif" && block.size() > 4) {
                    // A big-endian offset from behind itself to the TIFF header comes first.
                    const std::size_t tiff =
                        4 + ((std::size_t(block[0]) << 24) | (std::size_t(block[1]) << 16) |
                             (std::size_t(block[2]) << 8) | std::size_t(block[3]));
                    if (tiff < block.size())
                        Exiv2::ExifParser::decode(baum->exif, block.data() + tiff,
                                                  static_cast<uint32_t>(block.size() - tiff));
                } else if (typ == "mime" && inhaltTyp &&
                           std::string_view(inhaltTyp) == "application/rdf+xml") {
                    Exiv2::XmpParser::decode(baum->xmp, std::string(block.begin(), block.end()));
                }
            } catch (const Exiv2::AnyError&) {
            }
        }
    }
    if (h)
        heif_image_handle_release(h);
    heif_context_free(ctx);
    return baum;
}

// Whether the file's first bytes are those of a format exiv2 is given: JPEG, PNG, WebP or TIFF. Its own
// detection also takes anything that looks like a QuickTime movie, and spins for minutes on a hostile one.
bool fuerExiv2(const QByteArray& d) {
    const QByteArray kopf = d.left(12);
    return kopf.startsWith(QByteArray("\xFF\xD8\xFF", 3)) ||
           kopf.startsWith(QByteArray("\x89PNG\r\n\x1A\n", 8)) ||
           (kopf.startsWith("RIFF") && kopf.mid(8, 4) == "WEBP") || kopf.startsWith(QByteArray("II*\0", 4)) ||
           kopf.startsWith(QByteArray("MM\0*", 4));
}

// The original's tree: through exiv2, or libheif for HEIF files; none, with the reason, when neither reads
// it. A HEIF file that libheif refuses is never handed on. Under the exiv2 lock.
std::optional<Baum> liesBaumOderNicht(const QByteArray& d, Lesefehler& warum) {
    warum = Lesefehler::nichtOffen;
    if (!Behaelter::stimmig(d))
        return std::nullopt;
    if (auto heif = baumAusHeif(d)) {
        warum = Lesefehler::keiner;
        return heif;
    }
    if (!fuerExiv2(d))
        return std::nullopt;
    Exiv2::Image::AutoPtr bild;
    try {
        bild = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(d.constData()),
                                         static_cast<long>(d.size()));
    } catch (const Exiv2::AnyError&) {
        return std::nullopt;
    }
    if (!bild.get())
        return std::nullopt;
    Baum b;
    try {
        bild->readMetadata();
        b.exif = bild->exifData();
        b.xmp = bild->xmpData();
        b.iptc = bild->iptcData();
    } catch (const Exiv2::AnyError&) {
        warum = Lesefehler::nichtLesbar;
        return std::nullopt;
    }
    warum = Lesefehler::keiner;
    return b;
}

// The tree of a reading; throws `nichtOffen` or `nichtLesbar` when there is none.
const Baum& baumVon(const Lesung& l, const QString& nichtOffen, const QString& nichtLesbar) {
    const auto& i = l.inhalt();
    if (!i.baum)
        fehler(i.warum == Lesefehler::nichtLesbar ? nichtLesbar : nichtOffen);
    return *i.baum;
}

// An EXIF entry of a type TIFF does not define is no field anyone can read; written back it would stand
// first in its directory (entries are written in tag order), where readers take a bad first entry for a
// broken directory and lose every field in it.
void ohneKaputteEintraege(Exiv2::ExifData& exif) {
    for (auto it = exif.begin(); it != exif.end();) {
        const int typ = it->typeId();
        if (typ < Exiv2::unsignedByte || typ > Exiv2::tiffIfd)
            it = exif.erase(it);
        else
            ++it;
    }
}

} // namespace intern

Lesung::Lesung(const QByteArray& daten) : daten_(daten) {
    const auto sperre = exiv2();
    auto* inhalt = new Inhalt;
    inhalt->baum = liesBaumOderNicht(daten_, inhalt->warum);
    // The tree goes under the lock as it came.
    inhalt_ = std::shared_ptr<const Inhalt>(inhalt, [](const Inhalt* i) {
        const auto sperre = exiv2();
        delete i;
    });
}

void uebertrage(const Pfad& von, const Pfad& auf, const Pfad& nach, bool positionEntfernen,
                bool ohneAufloesungFlag) {
    uebertrage(von, bytes::liesDateiWennLesbar(von).value_or(QByteArray()), auf, nach, positionEntfernen,
               ohneAufloesungFlag);
}

void uebertrage(const Pfad& von, const QByteArray& vonDaten, const Pfad& auf, const Pfad& nach,
                bool positionEntfernen, bool ohneAufloesungFlag) {
    uebertrage(von, Lesung(vonDaten), auf, nach, positionEntfernen, ohneAufloesungFlag);
}

QByteArray uebertrage(const Pfad& von, const Lesung& vonLesung, const Pfad& auf, const Pfad& nach,
                      bool positionEntfernen, bool ohneAufloesungFlag) {
    const QByteArray& vonDaten = vonLesung.daten();
    std::optional<std::int64_t> film;
    // exiv2 cannot write HEIF: a HEIF file that only loses its location is edited at the byte level.
    if (positionEntfernen && !ohneAufloesungFlag && von == auf && HeifOrt::istHeif(vonDaten)) {
        {
            const auto sperre = exiv2();
            const Filmangaben angaben = filmangaben(baumVon(vonLesung, QStringLiteral("Datei nicht lesbar"),
                                                            QStringLiteral("Original nicht lesbar"))
                                                        .xmp,
                                                    vonDaten);
            film = filmLaenge(angaben, vonDaten);
            if (angaben.behauptet && !film)
                fehler(filmFehlt);
        }
        QByteArray ergebnis = vonDaten;
        HeifOrt::tilge(ergebnis);
        if (film)
            haengeFilmAn(vonDaten, *film, ergebnis, false, true);
        try {
            bytes::schreibeDatei(nach, ergebnis, true);
        } catch (const std::system_error&) {
            fehler(QStringLiteral("Datei nicht lesbar"));
        }
        pruefeOhnePosition(ergebnis);
        return ergebnis;
    }
    // The encoder's output, read once; every edit below works on bytes in memory.
    QByteArray vorlage;
    try {
        vorlage = auf == von ? vonDaten : bytes::liesDatei(auf);
    } catch (const std::system_error&) {
        fehler(QStringLiteral("Datei nicht lesbar"));
    }
    QByteArray ergebnis;
    {
        const auto sperre = exiv2();
        Baum b =
            baumVon(vonLesung, QStringLiteral("Datei nicht lesbar"), QStringLiteral("Original nicht lesbar"));
        ohneKaputteEintraege(b.exif);
        const Filmangaben angaben = filmangaben(b.xmp, vonDaten);
        film = filmLaenge(angaben, vonDaten);
        // Never a still that claims a film it does not hold.
        if (angaben.behauptet && !film)
            fehler(filmFehlt);
        int typ = Exiv2::ImageType::none;
        try {
            typ = Exiv2::ImageFactory::getType(reinterpret_cast<const Exiv2::byte*>(vorlage.constData()),
                                               static_cast<long>(vorlage.size()));
        } catch (const Exiv2::AnyError&) {
            fehler(QStringLiteral("Datei nicht lesbar"));
        }
        if (film)
            setzeFilmangaben(b.xmp, angaben, *film, typ == Exiv2::ImageType::jpeg);
        // The result is written in the candidate's format; one exiv2 cannot write is refused.
        if (typ == Exiv2::ImageType::none ||
            Exiv2::ImageFactory::checkMode(typ, Exiv2::mdExif) != Exiv2::amReadWrite ||
            Exiv2::ImageFactory::checkMode(typ, Exiv2::mdXmp) != Exiv2::amReadWrite)
            fehler(QStringLiteral("Datei nicht lesbar"));

        const bool jpeg = typ == Exiv2::ImageType::jpeg;
        const bool png = typ == Exiv2::ImageType::png;
        // Extended XMP travels as the units the original holds; exiv2 reads and writes the main XMP only.
        const QByteArray erweiterung =
            jpeg ? erweiterungFuer(vonDaten, positionEntfernen, b.xmp) : QByteArray();
        if (positionEntfernen)
            b = ohnePosition(b);
        if (ohneAufloesungFlag)
            ohneAufloesung(b);

        // Kept only where an MPF index must follow the rewrite: otherwise the encoder's output goes as soon
        // as exiv2 has written its own copy.
        const bool mpf = jpeg && JPEG::mpfSegment(vorlage);
        // exiv2 writes a PNG's EXIF as a text chunk that viewers do not read: the result's orientation
        // would then no longer turn the picture. It goes into the eXIf chunk instead, unless the original
        // kept it in such a text chunk itself (every viewer then shows the result as the original).
        const bool exifChunk = png && !PNGFarbe::exifAlsText(vonDaten);
        // A PNG holding nothing but an upright orientation keeps what the encoder wrote.
        const bool schreiben = !(png && nurVorgaben(b));
        if (schreiben) {
            try {
                // exiv2 reads the bytes where they are and writes the new file into its own buffer.
                auto ziel =
                    Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(vorlage.constData()),
                                              static_cast<long>(vorlage.size()));
                // Reading first keeps the candidate's ICC profile and its other segments as they are.
                ziel->readMetadata();
                ziel->setExifData(exifChunk ? Exiv2::ExifData() : b.exif);
                ziel->setXmpData(b.xmp);
                ziel->setIptcData(b.iptc);
                ziel->writeMetadata();
                if (!mpf)
                    vorlage.clear();
                Exiv2::BasicIo& io = ziel->io();
                if (io.open() != 0)
                    fehler(QStringLiteral("Datei nicht lesbar"));
                ergebnis.resize(static_cast<qsizetype>(io.size()));
                const long gelesen = io.read(reinterpret_cast<Exiv2::byte*>(ergebnis.data()), io.size());
                io.close();
                if (gelesen != static_cast<long>(ergebnis.size()))
                    fehler(QStringLiteral("Datei nicht lesbar"));
            } catch (const Exiv2::AnyError& e) {
                const QString text = QString::fromUtf8(e.what());
                fehler(text.isEmpty() ? QStringLiteral("unbekannt") : text);
            }
        } else {
            ergebnis = vorlage;
            vorlage.clear();
        }
        if (schreiben && exifChunk && !b.exif.empty()) {
            Exiv2::Blob blob;
            try {
                Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, b.exif);
            } catch (const Exiv2::AnyError& e) {
                const QString text = QString::fromUtf8(e.what());
                fehler(text.isEmpty() ? QStringLiteral("unbekannt") : text);
            }
            ergebnis = PNGFarbe::mitExif(
                ergebnis, QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size())));
        }
        if (jpeg) {
            // Every change in front of the secondary images first, then their index.
            ergebnis = XmpErweiterung::mitSegmenten(ergebnis, erweiterung);
            if (positionEntfernen)
                ergebnis = Herstellerbloecke::ohnePositionen(ergebnis);
            // A result whose index no longer leads to its images is never written.
            if (!JPEG::richteMpfAus(vorlage, ergebnis))
                fehler(mpfNichtGeschrieben);
            vorlage.clear();
            if (positionEntfernen)
                ergebnis = ohnePositionInWeiterenBildern(ergebnis);
        }
        if (png)
            ergebnis = PNGFarbe::mitFarbeVon(vonDaten, ergebnis);
        if (film)
            haengeFilmAn(vonDaten, *film, ergebnis, jpeg, positionEntfernen);
    }
    // The one write of the result; the swap makes it durable.
    try {
        bytes::schreibeDatei(nach, ergebnis);
    } catch (const std::system_error&) {
        fehler(QStringLiteral("Datei nicht lesbar"));
    }
    if (positionEntfernen)
        pruefeOhnePosition(ergebnis);
    return ergebnis;
}

} // namespace zorvik::Metadaten
