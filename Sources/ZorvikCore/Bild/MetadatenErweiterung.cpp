#include "Bild/MetadatenIntern.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zorvik::Metadaten {

using namespace intern;

namespace intern {

// The extended XMP units of a JPEG; none for any other file.
std::vector<XmpErweiterung::Einheit> erweiterungen(const QByteArray& d) {
    if (!d.startsWith(QByteArray("\xFF\xD8", 2)))
        return {};
    return XmpErweiterung::einheiten(d);
}

// The location paths in a unit that readers can put together; caller holds the exiv2 lock.
QStringList erweiterungsPositionen(const XmpErweiterung::Einheit& e, Exiv2::XmpData* xmp) {
    Exiv2::XmpData x;
    QStringList pfade;
    if (!e.ganz || Exiv2::XmpParser::decode(x, e.xmp.toStdString()) != 0)
        return pfade;
    for (const Exiv2::Xmpdatum& d : x)
        if (const auto p = positionsPfad(d))
            pfade << *p;
    if (xmp)
        *xmp = std::move(x);
    return pfade;
}

// The extended XMP as it goes into a JPEG result: each unit whole, as the original holds it; with
// location removal a unit that states one is written anew without it, under the GUID of its new bytes,
// and the main XMP in `haupt` names that GUID in place of the old one. Caller holds the exiv2 lock.
QByteArray erweiterungFuer(const QByteArray& vonDaten, bool positionEntfernen, Exiv2::XmpData& haupt) {
    QByteArray aus;
    const Exiv2::XmpKey verweis("Xmp.xmpNote.HasExtendedXMP");
    for (const XmpErweiterung::Einheit& e : erweiterungen(vonDaten)) {
        Exiv2::XmpData x;
        if (!positionEntfernen || erweiterungsPositionen(e, &x).isEmpty()) {
            aus += e.roh;
            continue;
        }
        Baum ohne;
        ohne.xmp = std::move(x);
        ohne = ohnePosition(ohne);
        std::string paket;
        if (!ohne.xmp.empty() && Exiv2::XmpParser::encode(paket, ohne.xmp,
                                                          Exiv2::XmpParser::omitPacketWrapper |
                                                              Exiv2::XmpParser::useCompactFormat) != 0)
            fehler(QStringLiteral("XMP-Erweiterung nicht geschrieben"));
        QByteArray guid;
        if (!paket.empty())
            aus += XmpErweiterung::segmente(QByteArray::fromStdString(paket), guid);
        const auto it = haupt.findKey(verweis);
        if (it != haupt.end() && QByteArray::fromStdString(it->toString()).trimmed() == e.guid) {
            if (guid.isEmpty())
                haupt.erase(it);
            else
                it->setValue(guid.toStdString());
        }
    }
    return aus;
}

} // namespace intern

} // namespace zorvik::Metadaten
