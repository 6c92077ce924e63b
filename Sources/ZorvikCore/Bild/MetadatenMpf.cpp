#include "Bild/MetadatenIntern.hpp"

#include "Bild/Herstellerbloecke.hpp"
#include "Bild/JPEG.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zorvik::Metadaten {

using namespace intern;

namespace intern {

// One further image of an MPF file without its position: its own EXIF, XMP and IPTC rewritten, its
// picture and every other segment as they were. An image that states none stays byte for byte; one that
// cannot be read stays too, and the check after the transfer decides on it. Caller holds the exiv2 lock.
QByteArray ohnePositionImBild(const QByteArray& bild) {
    Lesefehler warum = Lesefehler::keiner;
    const std::optional<Baum> b = liesBaumOderNicht(bild, warum);
    QByteArray aus = bild;
    if (b && hatPosition(*b)) {
        Baum ohne = ohnePosition(*b);
        ohneKaputteEintraege(ohne.exif);
        try {
            auto ziel = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bild.constData()),
                                                  static_cast<long>(bild.size()));
            ziel->readMetadata();
            ziel->setExifData(ohne.exif);
            ziel->setXmpData(ohne.xmp);
            ziel->setIptcData(ohne.iptc);
            ziel->writeMetadata();
            Exiv2::BasicIo& io = ziel->io();
            if (io.open() != 0)
                fehler(QStringLiteral("Bild im MPF-Verbund nicht geschrieben"));
            const Exiv2::DataBuf puffer = io.read(static_cast<long>(io.size()));
            io.close();
            aus = QByteArray(reinterpret_cast<const char*>(puffer.pData_), qsizetype(puffer.size_));
        } catch (const Exiv2::AnyError&) {
            fehler(QStringLiteral("Bild im MPF-Verbund nicht geschrieben"));
        }
    }
    return Herstellerbloecke::ohnePositionen(aus);
}

// An MPF file whose further images lost their positions, the index pointing at them as they now are.
// Caller holds the exiv2 lock.
QByteArray ohnePositionInWeiterenBildern(const QByteArray& d) {
    std::vector<QByteArray> bilder = JPEG::weitereBilder(d);
    bool geaendert = false;
    for (QByteArray& b : bilder) {
        QByteArray neu = ohnePositionImBild(b);
        if (neu != b) {
            b = std::move(neu);
            geaendert = true;
        }
    }
    if (!geaendert)
        return d;
    auto aus = JPEG::mitWeiterenBildern(d, bilder);
    if (!aus)
        fehler(mpfNichtGeschrieben);
    return *std::move(aus);
}

} // namespace intern

} // namespace zorvik::Metadaten
