// Gain maps: read from a JPEG's Multi-Picture Format images or from a HEIC/AVIF file's auxiliary
// images, and written as an MPF JPEG from a HEIC that has one.

#include "Bild/Bytes.hpp"
#include "Bild/JPEG.hpp"

#include <libheif/heif.h>

#include <cstdio>
#include <jpeglib.h>
#include <memory>
#include <setjmp.h>

namespace zorvik::JPEG {

namespace {

// These namespaces tell the kind of a map from its XMP: the first stands for `hdr`, the second for
// `iso` (see artDesBildes).
const QByteArray appleGainMapNs("http://ns.apple.com/HDRGainMap/1.0/");
const QByteArray adobeGainMapNs("http://ns.adobe.com/hdr-gain-map/1.0/");
// Auxiliary type of the HDR map in a HEIC, matched as a whole string.
const char* const appleGainMapTyp = "urn:com:apple:photo:2020:aux:hdrgainmap";

// The size from a JPEG's frame header.
void leseGroesse(const QByteArray& d, GainMap& g) {
    for (const Segment& s : segmente(d)) {
        const int m = bytes::u8(d, s.anfang + 1);
        // Frame headers share the range 0xC0 to 0xCF with DHT (C4), JPG (C8) and DAC (CC), which
        // carry no size. Nine bytes reach to the end of the width: marker, length, precision,
        // height, width. Without such a segment the size stays absent.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC && s.ende - s.anfang >= 9) {
            // The frame header states the height before the width.
            g.hoehe = bytes::be16(d, s.anfang + 5);
            g.breite = bytes::be16(d, s.anfang + 7);
            return;
        }
    }
}

// The first segment in file order that names a kind decides. XMP without either namespace is
// passed over, so a later segment can still answer; an image that names no kind gives none.
std::optional<GainMapArt> artDesBildes(const QByteArray& bild) {
    if (!istJPEG(bild))
        return std::nullopt;
    for (const Segment& s : segmente(bild)) {
        if (istApp(bild, s, 0xE2, Kennung::iso))
            return GainMapArt::iso;
        if (istApp(bild, s, 0xE1, Kennung::xmp)) {
            const QByteArray xmp = bild.mid(s.anfang, s.ende - s.anfang);
            if (xmp.contains(appleGainMapNs))
                return GainMapArt::hdr;
            if (xmp.contains(adobeGainMapNs))
                return GainMapArt::iso;
        }
    }
    return std::nullopt;
}

// Takes the first further image of the wanted kind, in the order weitereBilder lists them. `daten`
// is that image's complete JPEG, metadata included; images of no known kind never match.
std::optional<GainMap> gainMapAusJPEG(const QByteArray& d, GainMapArt art) {
    for (const QByteArray& bild : weitereBilder(d)) {
        if (artDesBildes(bild) == art) {
            GainMap g{bild, {}, {}};
            leseGroesse(bild, g);
            return g;
        }
    }
    return std::nullopt;
}

// Owns the libheif context and the primary image's handle, and releases the handle before the
// context. It is held through a unique_ptr, since a copy would free both twice.
struct HeifKontext {
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* primaer = nullptr;
    ~HeifKontext() {
        if (primaer)
            heif_image_handle_release(primaer);
        heif_context_free(ctx);
    }
};

// Null when the bytes cannot be read or have no primary image, so a non-null result has a usable
// `primaer`. The early returns leave the clean-up to the destructor.
std::unique_ptr<HeifKontext> oeffneHeif(const QByteArray& d) {
    auto k = std::make_unique<HeifKontext>();
    if (!k->ctx ||
        heif_context_read_from_memory(k->ctx, d.constData(), static_cast<size_t>(d.size()), nullptr).code !=
            heif_error_Ok)
        return nullptr;
    if (heif_context_get_primary_image_handle(k->ctx, &k->primaer).code != heif_error_Ok)
        return nullptr;
    return k;
}

using HandlePtr = std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)>;
using BildPtr = std::unique_ptr<heif_image, decltype(&heif_image_release)>;

// The auxiliary image that holds the platform's HDR gain map. libheif does not expose the ISO kind's
// derived tone-map item, so a HEIC only ever shows the HDR kind here.
HandlePtr heifGainMapHandle(const HeifKontext& k, GainMapArt art) {
    HandlePtr leer(nullptr, heif_image_handle_release);
    if (art != GainMapArt::hdr)
        return leer;
    // The count and the list must use the same filter, as `ids` is sized by the count.
    const int filter = LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA | LIBHEIF_AUX_IMAGE_FILTER_OMIT_DEPTH;
    const int n = heif_image_handle_get_number_of_auxiliary_images(k.primaer, filter);
    if (n <= 0)
        return leer;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
    heif_image_handle_get_list_of_auxiliary_image_IDs(k.primaer, filter, ids.data(), n);
    for (heif_item_id id : ids) {
        heif_image_handle* h = nullptr;
        if (heif_image_handle_get_auxiliary_image_handle(k.primaer, id, &h).code != heif_error_Ok)
            continue;
        // Ownership is taken at once, so every way out of this round releases the handle unless it
        // is returned.
        HandlePtr handle(h, heif_image_handle_release);
        const char* typ = nullptr;
        if (heif_image_handle_get_auxiliary_type(h, &typ).code != heif_error_Ok || !typ)
            continue;
        // Compared before the next line frees the string, hence the stored result.
        const bool passt = std::string_view(typ) == appleGainMapTyp;
        heif_image_handle_free_auxiliary_types(h, &typ);
        if (passt)
            return handle;
    }
    return leer;
}

// Gives an empty pointer when decoding fails, which callers must test before use.
BildPtr dekodiere(heif_image_handle* h, heif_colorspace raum, heif_chroma chroma) {
    heif_image* bild = nullptr;
    if (heif_decode_image(h, &bild, raum, chroma, nullptr).code != heif_error_Ok)
        bild = nullptr;
    return BildPtr(bild, heif_image_release);
}

// A gain map's luma plane: coded as 4:2:0 by most writers, as 4:0:0 by some.
BildPtr dekodiereLuma(heif_image_handle* h) {
    BildPtr bild = dekodiere(h, heif_colorspace_YCbCr, heif_chroma_420);
    if (!bild)
        bild = dekodiere(h, heif_colorspace_monochrome, heif_chroma_monochrome);
    // Callers read one byte per pixel from the Y plane, so an image without that plane or with
    // another bit depth counts as not decoded.
    if (bild && (!heif_image_has_channel(bild.get(), heif_channel_Y) ||
                 heif_image_get_bits_per_pixel_range(bild.get(), heif_channel_Y) != 8))
        bild.reset();
    return bild;
}

// For a HEIC, `daten` holds the decoded luma pixels, not an encoded image as for a JPEG. The size
// comes from the handle, so a map that exists but cannot be decoded is still returned, with its
// size and empty `daten`; gainMapErhalten relies on that difference.
std::optional<GainMap> gainMapAusHeif(const QByteArray& d, GainMapArt art) {
    const auto k = oeffneHeif(d);
    if (!k)
        return std::nullopt;
    const HandlePtr h = heifGainMapHandle(*k, art);
    if (!h)
        return std::nullopt;
    GainMap g;
    g.breite = heif_image_handle_get_width(h.get());
    g.hoehe = heif_image_handle_get_height(h.get());
    const BildPtr bild = dekodiereLuma(h.get());
    if (bild) {
        int schritt = 0;
        const std::uint8_t* y = heif_image_get_plane_readonly(bild.get(), heif_channel_Y, &schritt);
        const int w = heif_image_get_width(bild.get(), heif_channel_Y);
        const int hh = heif_image_get_height(bild.get(), heif_channel_Y);
        // Rows are copied one by one because the stride may exceed the width: with a width of 100
        // and a stride of 128, row 2 starts at byte 256 and gives 100 bytes. A missing plane
        // leaves `daten` empty.
        for (int r = 0; y && r < hh; ++r)
            g.daten.append(reinterpret_cast<const char*>(y) + static_cast<std::ptrdiff_t>(r) * schritt, w);
    }
    return g;
}

// None when the image carries no raw profile, for instance when its colours are described only by
// code points.
std::optional<QByteArray> profilAusHeif(const heif_image_handle* h) {
    const size_t n = heif_image_handle_get_raw_color_profile_size(h);
    if (n == 0)
        return std::nullopt;
    QByteArray profil(static_cast<qsizetype>(n), '\0');
    if (heif_image_handle_get_raw_color_profile(h, profil.data()).code != heif_error_Ok)
        return std::nullopt;
    return profil;
}

// libjpeg reports failures through a longjmp; nothing with a destructor lives between setjmp and it.
struct Fehlerziel {
    // Must stay the first member: libjpeg knows only this part, and springe casts its address back
    // to the whole struct.
    jpeg_error_mgr basis;
    jmp_buf sprung;
};

// Takes the place of libjpeg's default error exit, which would end the process, and returns to the
// setjmp in kodiere.
[[noreturn]] void springe(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<Fehlerziel*>(cinfo->err)->sprung, 1);
}

// Encodes 8-bit rows that lie `schritt` bytes apart, with 1 component as grey and 3 as RGB. None
// when libjpeg reports an error.
std::optional<QByteArray> kodiere(const std::uint8_t* pixel, int breite, int hoehe, int schritt,
                                  int komponenten) {
    // Zeroed so that jpeg_destroy_compress finds no memory manager to release if creating the
    // object already fails.
    jpeg_compress_struct cinfo{};
    Fehlerziel fehler{};
    cinfo.err = jpeg_std_error(&fehler.basis);
    fehler.basis.error_exit = springe;
    unsigned char* puffer = nullptr;
    unsigned long groesse = 0;
    if (setjmp(fehler.sprung)) {
        jpeg_destroy_compress(&cinfo);
        std::free(puffer);
        return std::nullopt;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &puffer, &groesse);
    cinfo.image_width = static_cast<JDIMENSION>(breite);
    cinfo.image_height = static_cast<JDIMENSION>(hoehe);
    cinfo.input_components = komponenten;
    cinfo.in_color_space = komponenten == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Quality 100 sets every quantisation entry to 1, so the loss from re-encoding a decoded
    // picture stays small. TRUE keeps the entries within 8 bits.
    jpeg_set_quality(&cinfo, 100, TRUE);
    // Full chroma resolution, as the highest quality setting asks.
    for (int i = 0; i < cinfo.num_components; ++i)
        cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW zeile =
            const_cast<JSAMPROW>(pixel + static_cast<std::ptrdiff_t>(cinfo.next_scanline) * schritt);
        jpeg_write_scanlines(&cinfo, &zeile, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Buffer address and size are final only after jpeg_finish_compress, and the bytes must be
    // copied before the free below.
    QByteArray aus(reinterpret_cast<const char*>(puffer), static_cast<qsizetype>(groesse));
    jpeg_destroy_compress(&cinfo);
    std::free(puffer);
    return aus;
}

// With `grau` the luma plane is encoded as a one-component JPEG, otherwise the image as
// interleaved RGB. Both need 8 bits per sample, as kodiere steps through single bytes.
std::optional<QByteArray> kodiereHeifBild(heif_image_handle* h, bool grau) {
    const BildPtr bild =
        grau ? dekodiereLuma(h) : dekodiere(h, heif_colorspace_RGB, heif_chroma_interleaved_RGB);
    if (!bild)
        return std::nullopt;
    const heif_channel kanal = grau ? heif_channel_Y : heif_channel_interleaved;
    int schritt = 0;
    const std::uint8_t* pixel = heif_image_get_plane_readonly(bild.get(), kanal, &schritt);
    if (!pixel || heif_image_get_bits_per_pixel_range(bild.get(), kanal) != 8)
        return std::nullopt;
    return kodiere(pixel, heif_image_get_width(bild.get(), kanal), heif_image_get_height(bild.get(), kanal),
                   schritt, grau ? 1 : 3);
}

// The gain-map description that goes with the image: the source's own XMP when it has one naming the
// gain map, else the minimal one that marks it.
QByteArray gainMapXmp(heif_image_handle* h) {
    const int n = heif_image_handle_get_number_of_metadata_blocks(h, "mime");
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(n, 0)));
    if (n > 0)
        heif_image_handle_get_list_of_metadata_block_IDs(h, "mime", ids.data(), n);
    for (heif_item_id id : ids) {
        QByteArray xmp(static_cast<qsizetype>(heif_image_handle_get_metadata_size(h, id)), '\0');
        // The XMP must fit one APP1 segment with its 29-byte identifier and the 2 length bytes, so
        // at most 65504 bytes. A longer block is passed over, and if no other fits, the minimal
        // packet below is used.
        if (heif_image_handle_get_metadata(h, id, xmp.data()).code == heif_error_Ok &&
            xmp.contains(appleGainMapNs) && xmp.size() + 29 + 2 <= 0xFFFF)
            return xmp;
    }
    // This packet has to contain the first namespace above, since artDesBildes recognises the
    // written map by it.
    return QByteArray(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:HDRGainMap=\"http://ns.apple.com/HDRGainMap/1.0/\" "
        "HDRGainMap:HDRGainMapVersion=\"65536\"/></rdf:RDF></x:xmpmeta>");
}

} // namespace

// Anything that does not start as a JPEG goes to libheif, and what that cannot read gives none.
// The form of `daten` differs between the two branches: an encoded JPEG here, raw luma pixels
// there.
std::optional<GainMap> gainMap(const QByteArray& d, GainMapArt art) {
    if (istJPEG(d))
        return gainMapAusJPEG(d, art);
    return gainMapAusHeif(d, art);
}

std::optional<GainMap> gainMap(const Pfad& bild, GainMapArt art) {
    const auto d = bytes::liesDateiWennLesbar(bild);
    if (!d)
        return std::nullopt;
    return gainMap(*d, art);
}

std::optional<QByteArray> iccProfil(const QByteArray& d) {
    if (istJPEG(d))
        return iccProfilAusJPEG(d);
    const auto k = oeffneHeif(d);
    if (!k)
        return std::nullopt;
    return profilAusHeif(k->primaer);
}

std::optional<QByteArray> iccProfil(const Pfad& bild) {
    const auto d = bytes::liesDateiWennLesbar(bild);
    if (!d)
        return std::nullopt;
    return iccProfil(*d);
}

// The profile is read only when there is a map, so an absent `profil` beside empty `karten` says
// nothing about the image's own profile.
GainMaps gainMaps(const QByteArray& bild) {
    GainMaps g;
    for (GainMapArt art : {GainMapArt::iso, GainMapArt::hdr})
        if (auto karte = gainMap(bild, art))
            g.karten.emplace_back(art, std::move(*karte));
    if (g.vorhanden())
        g.profil = iccProfil(bild);
    return g;
}

// A map that is present but could not be decoded counts too.
bool hatGainMap(const QByteArray& bild) {
    return gainMap(bild, GainMapArt::hdr).has_value() || gainMap(bild, GainMapArt::iso).has_value();
}

bool hatGainMap(const Pfad& bild) {
    const auto d = bytes::liesDateiWennLesbar(bild);
    return d && hatGainMap(*d);
}

// The path and byte overloads only load their input and pass it on; the comparison itself is in
// the one taking GainMaps and bytes. An unreadable file gives false.
bool gainMapErhalten(const Pfad& von, const Pfad& in) {
    const auto d = bytes::liesDateiWennLesbar(von);
    return d && gainMapErhalten(*d, in);
}

bool gainMapErhalten(const QByteArray& von, const Pfad& in) {
    return gainMapErhalten(gainMaps(von), in);
}

bool gainMapErhalten(const GainMaps& von, const Pfad& in) {
    const auto d = bytes::liesDateiWennLesbar(in);
    return d && gainMapErhalten(von, *d);
}

// True only when there was something to compare and all of it matches: at least one map with
// bytes, an equal ICC profile, and the same picture for each map with bytes. A source without a
// profile gives false.
bool gainMapErhalten(const GainMaps& von, const QByteArray& in) {
    bool eine = false;
    for (const auto& [art, karte] : von.karten)
        eine = eine || !karte.daten.isEmpty();
    if (!eine || !von.profil)
        return false;
    if (iccProfil(in) != von.profil)
        return false;
    for (const auto& [art, karte] : von.karten) {
        // A map whose pixels could not be read has nothing to compare. The check for `eine` above
        // makes sure that at least one map is compared.
        if (karte.daten.isEmpty())
            continue;
        // Its metadata may have lost a location; its picture is the one it was.
        const auto g = gainMap(in, art);
        if (!g || bilddaten(g->daten) != bilddaten(karte.daten))
            return false;
    }
    return true;
}

bool gainMapAusHEICErhalten(const Pfad& heic, const Pfad& zwischen, const Pfad& in) {
    const auto d = bytes::liesDateiWennLesbar(heic);
    return d && gainMapAusHEICErhalten(*d, zwischen, in);
}

bool gainMapAusHEICErhalten(const QByteArray& heic, const Pfad& zwischen, const Pfad& in) {
    const auto d = bytes::liesDateiWennLesbar(in);
    return d && gainMapAusHEICErhalten(gainMaps(heic), zwischen, *d);
}

// A HEIC's map is known here as pixels and the result's as an encoded JPEG, so the two cannot be
// compared directly. The JPEG in `zwischen` bridges them: the result must carry its map byte for
// byte, and the map's size must equal the one in the HEIC.
bool gainMapAusHEICErhalten(const GainMaps& heic, const Pfad& zwischen, const QByteArray& in) {
    if (!heic.vorhanden() || !heic.profil)
        return false;
    const auto mitteDaten = bytes::liesDateiWennLesbar(zwischen);
    if (!mitteDaten || iccProfil(in) != heic.profil)
        return false;
    for (const auto& [art, quelle] : heic.karten) {
        const auto mitte = gainMap(*mitteDaten, art);
        const auto ergebnis = gainMap(in, art);
        // Compares the whole encoded map, its metadata included, which is stricter than the
        // comparison of bilddaten in gainMapErhalten.
        if (!mitte || !ergebnis || mitte->daten.isEmpty() || mitte->daten != ergebnis->daten)
            return false;
        // Absent sizes are refused explicitly, because two empty optionals would compare as equal.
        if (!quelle.breite || !quelle.hoehe || !ergebnis->breite || !ergebnis->hoehe ||
            quelle.breite != ergebnis->breite || quelle.hoehe != ergebnis->hoehe)
            return false;
    }
    return true;
}

void schreibeMitGainMap(const Pfad& von, const Pfad& nach) {
    const auto d = bytes::liesDateiWennLesbar(von);
    if (!d)
        throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("Gain Map nicht lesbar")});
    schreibeMitGainMap(*d, nach);
}

// Re-encodes the HEIC's primary image as a JPEG, gives it the profile, encodes each map in grey
// with its XMP, and joins them under a new MPF index. The target is written last, so a failure in
// an earlier step does not touch it.
void schreibeMitGainMap(const QByteArray& d, const Pfad& nach) {
    const ZorvikFehler nichtLesbar(ZorvikFehler::Metadaten{QStringLiteral("Gain Map nicht lesbar")});
    const auto k = oeffneHeif(d);
    if (!k)
        throw nichtLesbar;
    auto primaer = kodiereHeifBild(k->primaer, false);
    if (!primaer)
        throw nichtLesbar;
    // The profile travels with the primary image, as it would in any image the system writes.
    if (const auto profil = profilAusHeif(k->primaer)) {
        // mitProfil throws for a profile that needs more than 255 chunks; callers get the same
        // error here as for an unreadable image.
        try {
            primaer = mitProfil(*primaer, *profil);
        } catch (const ZorvikFehler&) {
            throw nichtLesbar;
        }
    }
    std::vector<QByteArray> karten;
    // heifGainMapHandle answers only for `hdr`, so the `iso` round adds nothing.
    for (GainMapArt art : {GainMapArt::iso, GainMapArt::hdr}) {
        const HandlePtr h = heifGainMapHandle(*k, art);
        if (!h)
            continue;
        const auto karte = kodiereHeifBild(h.get(), true);
        if (!karte)
            throw nichtLesbar;
        // The identifier has to precede the packet, as artDesBildes looks at XMP only in an APP1
        // segment that begins with it.
        QByteArray xmp = Kennung::xmp;
        xmp.append(gainMapXmp(h.get()));
        auto mitXmp = fuegeVorBildEin(*karte, app(0xE1, xmp), nullptr);
        if (!mitXmp)
            throw nichtLesbar;
        karten.push_back(*mitXmp);
    }
    // Without a map the plain JPEG is written, with no MPF index and no error; callers who need a
    // map must ask hatGainMap first.
    const auto aus = karten.empty() ? primaer : mitNeuemMpf(*primaer, karten);
    if (!aus)
        throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("Gain Map nicht geschrieben")});
    // A system error while writing is turned into a ZorvikFehler, the type the other failures here
    // use.
    try {
        bytes::schreibeDatei(nach, *aus);
    } catch (const std::system_error&) {
        throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("Gain Map nicht geschrieben")});
    }
}

} // namespace zorvik::JPEG
