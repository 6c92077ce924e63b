#include "Bild/Bilddaten.hpp"

#include "Bild/Bytes.hpp"
#include "Bild/JPEGBehaelter.hpp"
#include "Bild/HeifOrt.hpp"
#include "Speicherbudget.hpp"

// Qt's "signals" keyword macro collides with a glib field name.
#pragma push_macro("signals")
#undef signals
#include <gmodule.h>
#include <vips/vips.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zorvik {

namespace Bilddaten {

namespace {

// The brands of an ISO base media file's type box: the major one first, then the compatible ones. Empty
// when the bytes do not begin with such a box.
std::vector<QByteArray> marken(const QByteArray& d) {
    std::vector<QByteArray> liste;
    if (d.size() < 16 || d.mid(4, 4) != "ftyp")
        return liste;
    const std::int64_t groesse = std::min<std::int64_t>(bytes::lies32(d, 0, true), d.size());
    if (groesse < 16)
        return liste;
    liste.push_back(d.mid(8, 4));
    // Real type boxes list a handful of brands; a longer list is read no further.
    for (std::int64_t p = 16; p + 4 <= std::min<std::int64_t>(groesse, 256); p += 4)
        liste.push_back(d.mid(p, 4));
    return liste;
}

// HEIF and AVIF share the container and the decoder, but not the extension: the brands tell which of the
// two a file is. A file that names neither family's own brands (only `mif1`, say) may carry either.
std::set<QString> heifEndungen(const std::vector<QByteArray>& liste) {
    static const std::set<QByteArray> avif{"avif", "avis"};
    static const std::set<QByteArray> hevc{"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"};
    const std::set<QString> alsAvif{QStringLiteral("avif")};
    const std::set<QString> alsHeic{QStringLiteral("heic"), QStringLiteral("heif")};
    if (avif.contains(liste.front()))
        return alsAvif;
    if (hevc.contains(liste.front()))
        return alsHeic;
    const bool a =
        std::any_of(liste.begin(), liste.end(), [&](const QByteArray& m) { return avif.contains(m); });
    const bool h =
        std::any_of(liste.begin(), liste.end(), [&](const QByteArray& m) { return hevc.contains(m); });
    if (a && !h)
        return alsAvif;
    if (h && !a)
        return alsHeic;
    return {QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("avif")};
}

// The extensions of the format the bytes begin with; empty when they begin as none known here. Formats
// the image road does not take count too: a GIF called ".png" is the user's to rename, not a broken PNG,
// and so is an AVIF called ".heic" or a film called ".jpg".
std::set<QString> endungenDesInhalts(const QByteArray& d) {
    if (d.startsWith(QByteArray("\xFF\xD8\xFF", 3)))
        return {QStringLiteral("jpg"), QStringLiteral("jpeg")};
    if (d.startsWith(QByteArray("\x89PNG\r\n\x1A\n", 8)))
        return {QStringLiteral("png")};
    if (d.startsWith("RIFF") && d.mid(8, 4) == "WEBP")
        return {QStringLiteral("webp")};
    if (HeifOrt::istHeif(d))
        return heifEndungen(marken(d));
    if (d.startsWith("GIF87a") || d.startsWith("GIF89a"))
        return {QStringLiteral("gif")};
    if (d.startsWith(QByteArray("II*\0", 4)) || d.startsWith(QByteArray("MM\0*", 4)))
        return {QStringLiteral("tif"), QStringLiteral("tiff")};
    // A bitmap's header: "BM", the file size, two reserved words of zero.
    if (d.size() >= 14 && d.startsWith("BM") && bytes::lies32(d, 6, true) == 0)
        return {QStringLiteral("bmp")};
    if (d.startsWith(QByteArray("\xFF\x0A", 2)) || d.startsWith(QByteArray("\0\0\0\x0CJXL \r\n\x87\n", 12)))
        return {QStringLiteral("jxl")};
    if (d.startsWith("8BPS"))
        return {QStringLiteral("psd")};
    if (d.startsWith("%PDF-"))
        return {QStringLiteral("pdf")};
    // A type box of a film's brand; a brand known to nobody here says nothing of what the file is.
    static const std::set<QByteArray> film{"isom", "iso2", "iso3", "iso4", "iso5", "iso6", "mp41",
                                           "mp42", "qt  ", "avc1", "M4V ", "M4VH", "M4VP", "3gp4",
                                           "3gp5", "3gp6", "3g2a", "mmp4", "dash", "f4v ", "XAVC"};
    const auto liste = marken(d);
    if (std::any_of(liste.begin(), liste.end(), [&](const QByteArray& m) { return film.contains(m); }))
        return {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")};
    return {};
}

} // namespace

bool endungPasst(const QByteArray& daten, const QString& endung) {
    const std::set<QString> erwartet = endungenDesInhalts(daten);
    return erwartet.empty() || erwartet.contains(endung.toLower());
}

bool vollstaendig(const QByteArray& d, const QString& endung) {
    const QString e = endung.toLower();
    const std::int64_t n = d.size();
    if (e == QLatin1String("png")) {
        if (n < 20)
            return false;
        std::int64_t p = 8;
        while (p + 12 <= n) {
            if (bytes::beginntMit(d, p + 4, p + 8, QByteArray("IEND")))
                return true;
            p += static_cast<std::int64_t>(bytes::lies32(d, p, true)) + 12;
        }
        return false;
    }
    if (e == QLatin1String("jpg") || e == QLatin1String("jpeg"))
        return JPEG::bildEnde(d).has_value();
    return true;
}

void vipsVorbereiten(const char* programm) {
    static std::once_flag einmal;
    std::call_once(einmal, [programm] {
        // libvips writes its install prefix into the environment the first time it looks for it. Done
        // here, while no other thread can read the environment, its start on a worker only reads it.
        vips_guess_prefix(programm, "VIPSHOME");
        // Where it looks for loader modules is fixed by its first guess of its library folder, made from
        // a variable the caller names: one set for this guess only, to a folder that never exists.
        constexpr const char* leer = "ZORVIK_VIPS_OHNE_MODULE";
        setenv(leer, "/nonexistent", 1);
        vips_guess_libdir(programm, leer);
        unsetenv(leer);
    });
}

void vipsStarten() {
    static std::once_flag einmal;
    std::call_once(einmal, [] {
        // At its start libvips loads every loader module it finds beside itself: ImageMagick's, the PDF and
        // the slide readers among them, decoders for hundreds of formats that a dropped file could reach
        // and that stay mapped for good. Prepared by vipsVorbereiten it finds none; the one module the
        // formats here need, HEIF's, is loaded by name.
        if (VIPS_INIT("zorvik") != 0)
            vips_error_clear();
        const std::string heif = std::string(ZORVIK_VIPS_LIBDIR) + "/vips-modules-" +
                                 std::to_string(VIPS_MAJOR_VERSION) + "." +
                                 std::to_string(VIPS_MINOR_VERSION) + "/vips-heif." + G_MODULE_SUFFIX;
        // Its types stay registered, so the module may never be unloaded; a libvips with HEIF built in
        // has no such file.
        if (GModule* modul = g_module_open(heif.c_str(), G_MODULE_BIND_LAZY))
            g_module_make_resident(modul);
        // Files change under the same names in work folders: a cached decode would be stale.
        vips_cache_set_max(0);
        // Each worker keeps its own rows of the image it shrinks: with one per core, a wide picture takes
        // memory by the number of cores. Two keep it bounded and nearly as fast.
        vips_concurrency_set(std::min(2, Speicherbudget::kerne()));
    });
}

VipsImage* ohneMetadaten(VipsImage* bild) {
    VipsImage* kopie = nullptr;
    if (vips_copy(bild, &kopie, nullptr) != 0)
        return nullptr;
    gchar** felder = vips_image_get_fields(kopie);
    std::vector<std::string> weg;
    for (gchar** f = felder; f && *f; ++f) {
        const std::string name(*f);
        if (name.rfind("exif-", 0) == 0 || name == "xmp-data" || name == "iptc-data" ||
            name == "orientation" || name.rfind("png-comment-", 0) == 0 || name == "gif-comment" ||
            name == "jpeg-comment")
            weg.push_back(name);
    }
    g_strfreev(felder);
    for (const std::string& name : weg)
        vips_image_remove(kopie, name.c_str());
    return kopie;
}

} // namespace Bilddaten

namespace {

// Writes the PNG into `ziel`, which it takes over.
void schreibePNG(VipsImage* bild, VipsTarget* ziel, double dpi) {
    if (!ziel) {
        vips_error_clear();
        throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("PNG nicht anlegbar")});
    }
    VipsImage* sauber = bild ? Bilddaten::ohneMetadaten(bild) : nullptr;
    VipsImage* mitDpi = nullptr;
    const double proMm = dpi / 25.4;
    const bool gut = sauber && vips_copy(sauber, &mitDpi, "xres", proMm, "yres", proMm, nullptr) == 0 &&
                     vips_pngsave_target(mitDpi, ziel, nullptr) == 0 && vips_target_end(ziel) == 0;
    if (mitDpi)
        g_object_unref(mitDpi);
    if (sauber)
        g_object_unref(sauber);
    g_object_unref(ziel);
    if (!gut) {
        vips_error_clear();
        throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("PNG nicht geschrieben")});
    }
}

} // namespace

void schreibePNG(VipsImage* bild, const Pfad& nach, double dpi) {
    Bilddaten::vipsStarten();
    schreibePNG(bild, vips_target_new_to_file(nach.c_str()), dpi);
}

QByteArray pngDaten(VipsImage* bild, double dpi) {
    Bilddaten::vipsStarten();
    VipsTarget* ziel = vips_target_new_to_memory();
    if (!ziel)
        schreibePNG(bild, ziel, dpi); // throws
    // Held past the write, which lets go of its own reference, to take the bytes from it.
    g_object_ref(ziel);
    try {
        schreibePNG(bild, ziel, dpi);
    } catch (...) {
        g_object_unref(ziel);
        throw;
    }
    VipsBlob* blob = nullptr;
    g_object_get(ziel, "blob", &blob, nullptr);
    QByteArray aus;
    if (blob) {
        size_t laenge = 0;
        const void* daten = vips_blob_get(blob, &laenge);
        aus = QByteArray(static_cast<const char*>(daten), qsizetype(laenge));
        vips_area_unref(VIPS_AREA(blob));
    }
    g_object_unref(ziel);
    if (aus.isEmpty())
        throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("PNG nicht geschrieben")});
    return aus;
}

} // namespace zorvik
