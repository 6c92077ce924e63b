// glib's headers use the word "signals", which Qt defines as a macro: they come first.
#include <vips/vips.h>

#include "Bild/Bildinfo.hpp"
#include "Bild/HeifFassung.hpp"

#include "Behaelter.hpp"
#include "Bild/Bilddaten.hpp"
#include "Bild/Bytes.hpp"
#include "Bild/HeifOrt.hpp"
#include "Speicherkonto.hpp"

#include <lcms2.h>
#include <libheif/heif.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace zorvik::Bildinfo {

// vipsStarten runs its body once per process behind a once flag, so this may stand in front of a
// libvips call without asking whether the library is up already.
void bereite() {
    Bilddaten::vipsStarten();
}

QString heifFassung() {
    return QString::fromLatin1(heif_get_version());
}

// Gives back the one reference a Bild owns. An operation built on the image holds its own
// reference, so the handle may go while a derived image still reads from it.
void Freigabe::operator()(VipsImage* bild) const {
    if (bild)
        g_object_unref(bild);
}

namespace {

// Ties libheif's context and primary handle to a scope. `haupt` stays null until the handle has
// been fetched, so an early return frees just the context. A copy would release both pointers
// twice: use it as a local only.
struct HeifKontext {
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* haupt = nullptr;
    ~HeifKontext() {
        if (haupt)
            heif_image_handle_release(haupt);
        heif_context_free(ctx);
    }
};

bool istHeif(const QByteArray& d) {
    return HeifOrt::istHeif(d);
}

// An image sequence in the HEIF container: an AVIF animation names the brand `avis` and keeps its frames
// as a track in a top-level `moov` box, beside the still libheif shows as its primary image. Either sign
// is enough: decoding only that still would drop the animation.
bool heifSequenz(const QByteArray& d) {
    // The type box is read up to 256 bytes or the end of the file, whichever comes first. Offset
    // 12 holds the minor version, not a brand, and is skipped: a box of 28 bytes has its brands at
    // 8, 16, 20 and 24.
    const std::int64_t n = d.size();
    if (n >= 16) {
        const std::int64_t ftyp = std::min<std::int64_t>(bytes::lies32(d, 0, true), std::min<std::int64_t>(n, 256));
        for (std::int64_t p = 8; p + 4 <= ftyp; p += 4)
            if (p != 12 && d.mid(p, 4) == "avis")
                return true;
    }
    // The top-level boxes: size, type, and a 64-bit size where the first says 1; 0 runs to the end.
    std::int64_t p = 0;
    while (p + 8 <= n) {
        if (d.mid(p + 4, 4) == "moov")
            return true;
        std::uint64_t groesse = bytes::lies32(d, p, true);
        if (groesse == 1) {
            if (p + 16 > n)
                break;
            groesse = (std::uint64_t(bytes::lies32(d, p + 8, true)) << 32) | bytes::lies32(d, p + 12, true);
        } else if (groesse == 0) {
            // A box without a stated size reaches the end of the file, so no `moov` can follow it.
            // A `moov` that itself states 0 was accepted above, before its size was read.
            break;
        }
        // Sizes below the 8-byte header would let the walk stall or land inside a header. Sizes
        // beyond the rest of the file end it too, which also keeps the cast below within range.
        if (groesse < 8 || groesse > std::uint64_t(n - p))
            break;
        p += static_cast<std::int64_t>(groesse);
    }
    return false;
}

// Maps the transfer number of a HEIF colour description to a tone curve. The caller owns the
// result and frees it.
cmsToneCurve* kurve(int transfer) {
    switch (transfer) {
    case 8: // linear
        return cmsBuildGamma(nullptr, 1.0);
    case 4:
        return cmsBuildGamma(nullptr, 2.2);
    case 5:
        return cmsBuildGamma(nullptr, 2.8);
    case 1:
    case 6:
    case 14:
    case 15: {
        // Parameters in lcms2's order for type 4: y = (a·x + b)^g from d upwards, y = c·x below.
        // Both pieces have to meet at d: 0.081 / 4.5 gives 0.018, and ((0.081 + 0.099) / 1.099)^(1
        // / 0.45) gives nearly the same.
        const cmsFloat64Number p[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
        return cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    default: { // sRGB, also where the numbers name nothing an ICC profile can describe (PQ, HLG)
        const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        return cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    }
}

// An ICC profile for colours that HEIF describes only by numbers, so that a converted image keeps them.
QByteArray profilAusNclx(int primaer, int transfer) {
    cmsCIExyYTRIPLE p;
    switch (primaer) {
    case 9: // BT.2020
        p = {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
        break;
    case 12: // Display P3
        p = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
        break;
    default:
        // The BT.709 primaries, which sRGB shares. Every number without a case of its own lands
        // here, so a file with unspecified primaries but an unusual transfer still gets a profile.
        p = {{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}};
    }
    const cmsCIExyY weiss{0.3127, 0.3290, 1.0};
    cmsToneCurve* k = kurve(transfer);
    // One curve serves all three channels. The profile stores its own copies, so the curve is
    // freed once, directly after, whether or not the profile came into being.
    cmsToneCurve* kurven[3] = {k, k, k};
    cmsHPROFILE profil = cmsCreateRGBProfile(&weiss, &p, kurven);
    cmsFreeToneCurve(k);
    QByteArray bytes;
    if (!profil)
        return bytes;
    cmsMLU* name = cmsMLUalloc(nullptr, 1);
    // The description follows the primaries alone. None of the three names begins with "sRGB", so
    // profilIstSrgb answers false when such a profile is read back from a converted image, in line
    // with what heifFarbe reports.
    cmsMLUsetASCII(name, "en", "US", primaer == 12 ? "Display P3" : primaer == 9 ? "BT.2020" : "BT.709");
    cmsWriteTag(profil, cmsSigProfileDescriptionTag, name);
    cmsMLUfree(name);
    cmsUInt32Number laenge = 0;
    // The first call has no buffer and just yields the length; the second fills the bytes. If
    // either fails the result is empty, which callers take as "no profile".
    if (cmsSaveProfileToMem(profil, nullptr, &laenge) && laenge > 0) {
        bytes.resize(static_cast<qsizetype>(laenge));
        if (!cmsSaveProfileToMem(profil, bytes.data(), &laenge))
            bytes.clear();
    }
    cmsCloseProfile(profil);
    return bytes;
}

// Goes by the profile's description, not its colour values: "sRGB IEC61966-2.1" counts, the same
// colours under another name do not. A profile that cannot be opened is not sRGB, and neither is
// one without a description, since `text` starts out zeroed.
bool profilIstSrgb(const QByteArray& icc) {
    cmsHPROFILE profil = cmsOpenProfileFromMem(icc.constData(), static_cast<cmsUInt32Number>(icc.size()));
    if (!profil)
        return false;
    char text[256] = {};
    cmsGetProfileInfoASCII(profil, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(profil);
    return QString::fromLatin1(text).trimmed().startsWith(QLatin1String("sRGB"), Qt::CaseInsensitive);
}

// The defaults describe a file that says nothing about its colours: no profile, taken as sRGB, not
// HDR.
struct HeifFarbe {
    QByteArray icc;
    bool srgb = true;
    bool hdr = false;
};

HeifFarbe heifFarbe(const heif_image_handle* h) {
    HeifFarbe f;
    // An embedded profile takes precedence over the colour numbers. If it cannot be read it is
    // emptied, so that the numbers below get their turn.
    if (const size_t n = heif_image_handle_get_raw_color_profile_size(h); n > 0) {
        f.icc.resize(static_cast<qsizetype>(n));
        if (heif_image_handle_get_raw_color_profile(h, f.icc.data()).code != heif_error_Ok)
            f.icc.clear();
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(h, &nclx).code == heif_error_Ok && nclx) {
        const int primaer = nclx->color_primaries;
        const int transfer = nclx->transfer_characteristics;
        heif_nclx_color_profile_free(nclx);
        // PQ (16) and HLG (18) mark the picture as HDR even when an embedded profile decides its
        // colours.
        f.hdr = transfer == 16 || transfer == 18;
        // 2 means "unspecified" and passes as sRGB in either place. Primaries 1 with transfer 13
        // therefore need no profile, while 12 with 13 gets a Display P3 profile with the sRGB
        // curve, and 1 with 1 gets one with the BT.709 curve.
        const bool srgbZahlen = (primaer == 1 || primaer == 2) && (transfer == 13 || transfer == 2);
        if (f.icc.isEmpty() && !srgbZahlen) {
            f.icc = profilAusNclx(primaer, transfer);
            f.srgb = false;
            return f;
        }
    }
    if (!f.icc.isEmpty())
        f.srgb = profilIstSrgb(f.icc);
    return f;
}

// libvips reads from the bytes where they lie and takes no copy, so `daten` must outlive the
// returned image and whatever is still computed from it. On failure the handle is null and
// libvips' error text is cleared, so it does not pile up for later calls.
Bild ausPuffer(const QByteArray& daten, const char* optionen = "") {
    bereite();
    VipsImage* bild =
        vips_image_new_from_buffer(daten.constData(), static_cast<size_t>(daten.size()), optionen, nullptr);
    if (!bild)
        vips_error_clear();
    return Bild(bild);
}

// Cuts the way of opening off the loader's name: "pngload_buffer" and "pngload" both become "png",
// so that comparisons hold for files and buffers alike. A name with another ending is returned
// whole, and an image without a loader gives an empty string, which zeilenweise turns down.
QString laderVon(VipsImage* bild) {
    const char* lader = nullptr;
    if (vips_image_get_typeof(bild, VIPS_META_LOADER) &&
        vips_image_get_string(bild, VIPS_META_LOADER, &lader) == 0 && lader) {
        QString l = QString::fromLatin1(lader);
        for (const char* ende : {"load_buffer", "load_source", "load"})
            if (l.endsWith(QLatin1String(ende)))
                return l.left(l.size() - static_cast<qsizetype>(std::strlen(ende)));
        return l;
    }
    return {};
}

// IFD0's orientation tag (0x0112) of a TIFF-structured EXIF block; 1 when there is none.
int tiffAusrichtung(const QByteArray& exif, qsizetype tiff) {
    const auto* b = reinterpret_cast<const unsigned char*>(exif.constData());
    const qsizetype n = exif.size();
    // A TIFF header takes 8 bytes: the byte order mark, a fixed number and the offset of IFD0.
    // With them present, the reads up to tiff + 7 stay inside the block.
    if (tiff < 0 || tiff + 8 > n)
        return 1;
    const bool gross = b[tiff] == 'M';
    const auto u16 = [&](qsizetype p) -> unsigned {
        return gross ? (b[p] << 8) | b[p + 1] : b[p] | (b[p + 1] << 8);
    };
    const auto u32 = [&](qsizetype p) -> quint32 {
        return gross
                   ? (quint32(b[p]) << 24) | (quint32(b[p + 1]) << 16) | (quint32(b[p + 2]) << 8) | b[p + 3]
                   : b[p] | (quint32(b[p + 1]) << 8) | (quint32(b[p + 2]) << 16) | (quint32(b[p + 3]) << 24);
    };
    // The offset counts from the TIFF header, not from the start of the block. It comes from the
    // file, so the entry count it leads to must lie inside the bytes before it is read.
    const qsizetype ifd = tiff + static_cast<qsizetype>(u32(tiff + 4));
    if (ifd < tiff || ifd + 2 > n)
        return 1;
    const unsigned anzahl = u16(ifd);
    for (unsigned i = 0; i < anzahl; ++i) {
        // Entries are 12 bytes each behind the 2-byte count: with the IFD at 8 they start at 10,
        // 22, 34. The stated count may exceed what is there, so the check below ends the loop at
        // the first entry that is cut off.
        const qsizetype e = ifd + 2 + 12 * static_cast<qsizetype>(i);
        if (e + 12 > n)
            break;
        if (u16(e) == 0x0112) {
            // Tag, type and count fill the entry's first 8 bytes, and a 16-bit value sits directly
            // behind them. Values outside 1 to 8 name no orientation and count as upright.
            const unsigned wert = u16(e + 8);
            return wert >= 1 && wert <= 8 ? static_cast<int>(wert) : 1;
        }
    }
    return 1;
}

// HEIF keeps EXIF as a metadata item: four bytes giving the offset of the TIFF header, then the block.
int heifAusrichtung(const heif_image_handle* h) {
    heif_item_id id = 0;
    // At most one ID is asked for, so the first Exif item is the one that counts.
    if (heif_image_handle_get_list_of_metadata_block_IDs(h, "Exif", &id, 1) < 1)
        return 1;
    QByteArray exif(static_cast<qsizetype>(heif_image_handle_get_metadata_size(h, id)), '\0');
    if (exif.size() < 4 || heif_image_handle_get_metadata(h, id, exif.data()).code != heif_error_Ok)
        return 1;
    const auto* b = reinterpret_cast<const unsigned char*>(exif.constData());
    const quint32 versatz = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
    // A rough bound on a number from the file; tiffAusrichtung then checks that a whole header
    // fits at the resulting place.
    if (versatz > static_cast<quint32>(exif.size()))
        return 1;
    // The offset counts from behind its own four bytes: with 6, for an "Exif" mark and two zero
    // bytes, the TIFF header is at 10.
    return tiffAusrichtung(exif, 4 + static_cast<qsizetype>(versatz));
}

// The orientation the file's EXIF states, as libvips read it (HEIF: see heifAusrichtung, libvips drops it
// there because libheif turns the pixels already).
int exifAusrichtung(VipsImage* bild) {
    const char* text = nullptr;
    if (vips_image_get_typeof(bild, "exif-ifd0-Orientation") &&
        vips_image_get_string(bild, "exif-ifd0-Orientation", &text) == 0 && text) {
        // libvips stores the tag as text that starts with the number and goes on with a
        // description; atoi stops after the number. Text without a usable number falls through to
        // libvips' own orientation field.
        const int wert = std::atoi(text);
        if (wert >= 1 && wert <= 8)
            return wert;
    }
    return vips_image_get_orientation(bild);
}

// A PNG whose IHDR is sound but states more than a million pixels on a side, which libpng refuses to
// decode: described from its IHDR alone, so that it is left alone for its size rather than as unreadable.
std::optional<Info> ueberDecoderGrenze(const QByteArray& d) {
    static const QByteArray signatur("\x89PNG\r\n\x1a\n", 8);
    constexpr std::uint32_t grenze = 1'000'000;
    // 29 bytes reach to the end of IHDR's data: 8 of signature, 8 of length and type, 13 of
    // content. Width is then at 16, height at 20, bit depth at 24 and colour type at 25.
    if (d.size() < 8 + 8 + 13 || !d.startsWith(signatur) || d.mid(12, 4) != "IHDR")
        return std::nullopt;
    const std::uint32_t breite = bytes::lies32(d, 16, true);
    const std::uint32_t hoehe = bytes::lies32(d, 20, true);
    const int bits = bytes::u8(d, 24);
    const int farbtyp = bytes::u8(d, 25);
    // With both sides within the limit, opening failed for another reason and the file stays
    // unreadable: 1,000,000 × 10 returns nothing, 1,000,001 × 10 is described. Sides above
    // 0x7FFFFFFF are not valid in a PNG and would not fit the int fields.
    if (breite == 0 || hoehe == 0 || breite > 0x7FFFFFFFu || hoehe > 0x7FFFFFFFu ||
        (breite <= grenze && hoehe <= grenze))
        return std::nullopt;
    Info info;
    info.lader = QStringLiteral("png");
    info.breite = static_cast<int>(breite);
    info.hoehe = static_cast<int>(hoehe);
    // Grey has one channel, grey with alpha two, RGBA four. RGB and palette pictures count as
    // three, the palette as its colours rather than its indices.
    info.baender = farbtyp == 0 ? 1 : farbtyp == 4 ? 2 : farbtyp == 6 ? 4 : 3;
    info.alpha = farbtyp == 4 || farbtyp == 6;
    info.tiefe = bits == 16 ? 2 : 1;
    info.ueberDecoderGrenze = true;
    return info;
}

// Describes a picture without decoding its pixels. HEIF goes through libheif, which knows its
// items and colour numbers, the rest through libvips.
std::optional<Info> liesDaten(const QByteArray& daten) {
    // Comes before either library sees the bytes. It also turns away the empty array that stands
    // for an unreadable file in lies.
    if (!Behaelter::stimmig(daten))
        return std::nullopt;
    Info info;
    if (istHeif(daten)) {
        // The context reads straight from `daten`, so it must be gone before those bytes are.
        HeifKontext k;
        if (heif_context_read_from_memory_without_copy(k.ctx, daten.constData(),
                                                       static_cast<size_t>(daten.size()), nullptr)
                    .code != heif_error_Ok ||
            heif_context_get_primary_image_handle(k.ctx, &k.haupt).code != heif_error_Ok)
            return std::nullopt;
        info.lader = QStringLiteral("heif");
        info.anzahl = heif_context_get_number_of_top_level_images(k.ctx);
        info.breite = heif_image_handle_get_width(k.haupt);
        info.hoehe = heif_image_handle_get_height(k.haupt);
        info.alpha = heif_image_handle_has_alpha_channel(k.haupt) != 0;
        const HeifFarbe f = heifFarbe(k.haupt);
        info.icc = f.icc;
        info.srgb = f.srgb;
        info.hdr = f.hdr;
        const heif_brand marke = heif_main_brand(reinterpret_cast<const uint8_t*>(daten.constData()),
                                                 static_cast<int>(daten.size()));
        info.avif = marke == heif_avif || marke == heif_avis;
        // Its frames are images of the file too, whatever libheif counts of its items.
        if (heifSequenz(daten))
            info.anzahl = std::max(info.anzahl, 2);
        info.ausrichtung = heifAusrichtung(k.haupt);
        info.baender = info.alpha ? 4 : 3;
        info.tiefe = heif_image_handle_get_luma_bits_per_pixel(k.haupt) > 8 ? 2 : 1;
        return info;
    }
    Bild bild = ausPuffer(daten);
    // libvips could not open it: either a PNG past libpng's side limit, which still gets a
    // description, or nothing usable.
    if (!bild)
        return ueberDecoderGrenze(daten);
    info.lader = laderVon(bild.get());
    info.breite = vips_image_get_width(bild.get());
    info.hoehe = vips_image_get_height(bild.get());
    info.alpha = vips_image_hasalpha(bild.get()) != 0;
    info.baender = vips_image_get_bands(bild.get());
    info.tiefe = static_cast<int>(VIPS_IMAGE_SIZEOF_ELEMENT(bild.get()));
    info.zeilenweise = zeilenweise(bild.get(), info.lader);
    info.ausrichtung = exifAusrichtung(bild.get());
    // libvips counts pixels per millimetre, so 11.811 becomes 300 dpi. Without the unit field the
    // value in xres is not taken from the file, and `dpi` keeps its default.
    if (vips_image_get_typeof(bild.get(), "resolution-unit"))
        info.dpi = vips_image_get_xres(bild.get()) * 25.4;
    // Animated PNGs are counted from the file's own chunks by pngBilder, not by libvips' page
    // count.
    if (info.lader == QLatin1String("jpeg"))
        info.anzahl = 1;
    else if (info.lader == QLatin1String("png"))
        info.anzahl = pngBilder(daten);
    else
        info.anzahl = std::max(1, vips_image_get_n_pages(bild.get()));
    info.icc = icc(bild.get());
    info.srgb = info.icc.isEmpty() || profilIstSrgb(info.icc);
    return info;
}

// Both conditions must hold, so a small picture passes however well it compresses. Dividing the
// pixel bytes rather than multiplying the file size keeps the numbers from overflowing, and a file
// size of 0 counts as 1.
bool zuViel(std::int64_t pixelBytes, std::int64_t dateiBytes) {
    return pixelBytes > bombenSchwelle &&
           pixelBytes / hoechstensJeByte >= std::max<std::int64_t>(dateiBytes, 1);
}

// Fully decoded into memory, so that a damaged file fails here and not halfway through an encoder.
Bild ausgelesen(Bild bild) {
    if (!bild)
        return bild;
    // The copy holds the pixels itself, so the result no longer depends on the bytes the image was
    // opened from.
    VipsImage* fertig = vips_image_copy_memory(bild.get());
    if (!fertig) {
        vips_error_clear();
        return nullptr;
    }
    return Bild(fertig);
}

// Returns null for whatever cannot be decoded in full or needs more than `grenze` bytes. The size
// is checked from the header in both branches, before memory for the pixels is taken.
Bild dekodiereDaten(const QByteArray& daten, std::int64_t grenze) {
    if (!Behaelter::stimmig(daten))
        return nullptr;
    bereite();
    if (istHeif(daten)) {
        // Outlives the block below, which opens the file with libheif just for its size and
        // colours and closes it again before libvips opens it for decoding.
        HeifFarbe farbe;
        {
            HeifKontext k;
            if (heif_context_read_from_memory_without_copy(k.ctx, daten.constData(),
                                                           static_cast<size_t>(daten.size()), nullptr)
                        .code != heif_error_Ok ||
                heif_context_get_primary_image_handle(k.ctx, &k.haupt).code != heif_error_Ok)
                return nullptr;
            const std::int64_t breite = heif_image_handle_get_width(k.haupt);
            const std::int64_t hoehe = heif_image_handle_get_height(k.haupt);
            const int baender = heif_image_handle_has_alpha_channel(k.haupt) ? 4 : 3;
            const int tiefe = heif_image_handle_get_luma_bits_per_pixel(k.haupt) > 8 ? 2 : 1;
            // Computed in 64 bits: 4000 × 3000 with three 8-bit channels needs 36,000,000 bytes,
            // with alpha and more than 8 bits 96,000,000.
            const std::int64_t bytes = breite * hoehe * baender * tiefe;
            if (zuViel(bytes, daten.size()) || bytes > grenze)
                return nullptr;
            farbe = heifFarbe(k.haupt);
        }
        // fail-on error: a cut-off HEIF must not come back as a grey picture. Its loader by name: libvips'
        // own detection knows a HEIF file by its first brand only.
        VipsImage* geladen = nullptr;
        if (vips_heifload_buffer(const_cast<char*>(daten.constData()), static_cast<size_t>(daten.size()),
                                 &geladen, "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0)
            vips_error_clear();
        Bild bild = ausgelesen(Bild(geladen));
        if (!bild)
            return nullptr;
        // libheif has applied irot/imir already; a remaining EXIF orientation would turn it again.
        vips_image_remove(bild.get(), VIPS_META_ORIENTATION);
        // A profile built from colour numbers exists only in `farbe`, so it has to be attached
        // here for the picture to keep its colours. An embedded one is set to the same bytes
        // again.
        if (!farbe.icc.isEmpty())
            vips_image_set_blob_copy(bild.get(), VIPS_META_ICC_NAME, farbe.icc.constData(),
                                     static_cast<size_t>(farbe.icc.size()));
        return bild;
    }
    Bild roh = ausPuffer(daten, "fail-on=error");
    // Opening reads the header only; the pixels come with the copy into memory below.
    if (!roh || zuViel(pixelBytes(roh.get()), daten.size()) || pixelBytes(roh.get()) > grenze)
        return nullptr;
    VipsImage* gedreht = nullptr;
    // Turns the pixels as the EXIF orientation says, so callers get an upright picture. The
    // operation is lazy and reads from `roh`, which stays alive until the copy into memory is
    // done.
    if (vips_autorot(roh.get(), &gedreht, nullptr) != 0) {
        vips_error_clear();
        return nullptr;
    }
    return ausgelesen(Bild(gedreht));
}

} // namespace

// Returns an animated PNG's frame count and 1 for a still. The signature is skipped, not checked,
// so the bytes must already be known to be a PNG.
int pngBilder(const QByteArray& d) {
    // Signature, then chunks of length, type, data, CRC.
    qsizetype p = 8;
    const auto* b = reinterpret_cast<const unsigned char*>(d.constData());
    while (p + 8 <= d.size()) {
        const quint32 laenge =
            (quint32(b[p]) << 24) | (quint32(b[p + 1]) << 16) | (quint32(b[p + 2]) << 8) | b[p + 3];
        const char* typ = d.constData() + p + 4;
        // The animation chunk counts only in front of the image data, so the walk can stop here
        // instead of crossing the whole file.
        if (std::memcmp(typ, "IDAT", 4) == 0 || std::memcmp(typ, "IEND", 4) == 0)
            break;
        if (std::memcmp(typ, "acTL", 4) == 0 && laenge >= 8 && p + 12 <= d.size()) {
            const quint32 n =
                (quint32(b[p + 8]) << 24) | (quint32(b[p + 9]) << 16) | (quint32(b[p + 10]) << 8) | b[p + 11];
            // Zero frames count as one picture, and the cap keeps a huge stated number positive
            // once it is an int.
            return n >= 1 ? static_cast<int>(std::min<quint32>(n, 1u << 30)) : 1;
        }
        // Length, type and CRC add 12 bytes to the data: IHDR with its 13 bytes leads from 8 to
        // 33.
        p += 12 + static_cast<qsizetype>(laenge);
    }
    return 1;
}

bool bombe(const Info& info, std::int64_t dateiBytes) {
    return zuViel(pixelBytes(info), dateiBytes);
}

// The first factor is widened so that the whole product is formed in 64 bits: 30,000 × 30,000 with
// four 16-bit channels is 7.2 billion bytes, more than 32 bits hold.
std::int64_t pixelBytes(const Info& info) {
    return std::int64_t(info.breite) * info.hoehe * info.baender * info.tiefe;
}

std::int64_t pixelBytes(VipsImage* bild) {
    return std::int64_t(vips_image_get_width(bild)) * vips_image_get_height(bild) * vips_image_get_bands(bild) *
           std::int64_t(VIPS_IMAGE_SIZEOF_ELEMENT(bild));
}

// Half of what the memory account has free at this moment. The answer moves with other work, so a
// picture that passed ganzLesbar can still be refused by a later dekodiere, which asks again.
std::int64_t ganzGrenze() {
    return Speicherkonto::stand().frei() / 2;
}

// The flag is needed beside the size: 1,000,001 × 10 pixels in RGB are just 30 MB, yet the decoder
// refuses them.
bool ganzLesbar(const Info& info) {
    return !info.ueberDecoderGrenze && pixelBytes(info) <= ganzGrenze();
}

namespace {

// Asks for room for 2000 rows instead of the whole picture, so the height does not matter. A row
// 20,000 pixels wide in 8-bit RGB is 60,000 bytes, which calls for 120 MB.
bool schmalGenug(std::int64_t breite, std::int64_t baender, std::int64_t tiefe) {
    return breite * baender * tiefe * 2000 <= ganzGrenze();
}

} // namespace

// A picture too large to hold whole can still be scaled if its rows arrive in order and are narrow
// enough.
bool skalierbar(const Info& info) {
    return ganzLesbar(info) || (info.zeilenweise && schmalGenug(info.breite, info.baender, info.tiefe));
}

// The same question as skalierbar, asked of an opened image instead of an Info, with the check for
// an implausible ratio of pixels to file size in front.
bool verkleinerbar(VipsImage* kopf) {
    if (!kopf)
        return false;
    struct stat st {};
    const char* datei = vips_image_get_filename(kopf);
    // An image without a file name, or whose file cannot be queried, gets 0, which zuViel treats
    // as one byte: the strictest ratio there is.
    const std::int64_t dateiBytes = datei && ::stat(datei, &st) == 0 ? std::int64_t(st.st_size) : 0;
    if (zuViel(pixelBytes(kopf), dateiBytes))
        return false;
    return pixelBytes(kopf) <= ganzGrenze() ||
           (zeilenweise(kopf, laderVon(kopf)) &&
            schmalGenug(vips_image_get_width(kopf), vips_image_get_bands(kopf),
                        std::int64_t(VIPS_IMAGE_SIZEOF_ELEMENT(kopf))));
}

// Tells whether the decoder can deliver rows from top to bottom. Interlaced PNGs and progressive
// JPEGs spread each row over the whole file, so they must be held complete. Without the
// "interlaced" field the picture counts as row by row.
bool zeilenweise(VipsImage* bild, const QString& lader) {
    if (lader != QLatin1String("png") && lader != QLatin1String("jpeg"))
        return false;
    int verschachtelt = 0;
    if (vips_image_get_typeof(bild, "interlaced") && vips_image_get_int(bild, "interlaced", &verschachtelt) != 0)
        vips_error_clear();
    return verschachtelt == 0;
}

// An unreadable file is passed on as empty bytes, which the container check refuses, so callers
// see the same empty result as for a damaged picture.
std::optional<Info> lies(const Pfad& datei) {
    return liesDaten(bytes::liesDateiWennLesbar(datei).value_or(QByteArray()));
}
std::optional<Info> lies(const QByteArray& daten) {
    return liesDaten(daten);
}

Bild dekodiere(const Pfad& datei) {
    return dekodiereDaten(bytes::liesDateiWennLesbar(datei).value_or(QByteArray()), ganzGrenze());
}
Bild dekodiere(const QByteArray& daten) {
    return dekodiereDaten(daten, ganzGrenze());
}
// The caller's limit replaces ganzGrenze; the check of pixel bytes against file size applies
// regardless.
Bild dekodiere(const QByteArray& daten, std::int64_t hoechstens) {
    return dekodiereDaten(daten, hoechstens);
}

int breite(VipsImage* bild) {
    return vips_image_get_width(bild);
}
int hoehe(VipsImage* bild) {
    return vips_image_get_height(bild);
}

// The blob belongs to the image, so the bytes are copied and stay valid after it is released.
QByteArray icc(VipsImage* bild) {
    const void* daten = nullptr;
    size_t laenge = 0;
    if (vips_image_get_typeof(bild, VIPS_META_ICC_NAME) &&
        vips_image_get_blob(bild, VIPS_META_ICC_NAME, &daten, &laenge) == 0 && daten && laenge > 0)
        return QByteArray(static_cast<const char*>(daten), static_cast<qsizetype>(laenge));
    return {};
}

// When in doubt the answer is true: a missing image or a failed step counts as transparent, so
// that alpha is not dropped on a guess.
bool hatTransparenz(VipsImage* bild) {
    if (!bild)
        return true;
    if (!vips_image_hasalpha(bild))
        return false;
    // The alpha channel as 8-bit sRGB would show it: a 16-bit alpha of 65535 − 1 still counts as opaque.
    VipsImage* srgb = nullptr;
    if (vips_colourspace(bild, &srgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        vips_error_clear();
        return true;
    }
    // Each intermediate result is owned by a Bild as soon as it exists, so the early returns below
    // release it.
    Bild s(srgb);
    VipsImage* alpha = nullptr;
    // libvips keeps alpha as the last band, after the colour conversion too.
    if (vips_extract_band(s.get(), &alpha, vips_image_get_bands(s.get()) - 1, nullptr) != 0) {
        vips_error_clear();
        return true;
    }
    Bild a(alpha);
    double kleinstes = 0;
    // The steps before were only set up; here the pixels are computed, so damaged image data may
    // first show as a failure at this point. A single pixel with alpha 254 is enough to make the
    // result true.
    if (vips_min(a.get(), &kleinstes, nullptr) != 0) {
        vips_error_clear();
        return true;
    }
    return kleinstes < 255.0;
}

} // namespace zorvik::Bildinfo
