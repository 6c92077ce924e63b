/*
 * Writes test pictures to disk: screenshots, photos, text pages, HEIC and AVIF files, an animated
 * PNG, and PNG and WebP files assembled byte by byte. Drawn pictures are libvips pipelines that
 * compute their pixels when a saver, a memory write or a region asks for them; V holds their
 * references and pruefe turns errors into exceptions. HEIF files are encoded with libheif
 * directly. Camera pictures get their EXIF from exiftool once the file exists, and ausVorrat keeps
 * expensive pictures in a store, so that later calls just copy them.
 */
#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bildwegfixtures.hpp"

#include "Bildfixtures.hpp"
#include "Bild/Bildinfo.hpp"
#include "Bild/Bytes.hpp"
#include "Testordner.hpp"

#include <QFile>

#include <libheif/heif.h>

#include <fcntl.h>
#include <sys/file.h>

#include <stdexcept>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace zorvik::test::bildweg {

namespace {

// Owns one reference to an image and can be moved but not copied, so the reference is dropped
// once. An operation's result holds references to its inputs, which is why a V may end while a
// pipeline built on it lives on.
struct V {
    VipsImage* b = nullptr;
    V() = default;
    explicit V(VipsImage* x) : b(x) {}
    V(V&& o) noexcept : b(o.b) { o.b = nullptr; }
    // Swapping hands the old image to the source, whose destructor releases it. That makes `bild =
    // einfuegen(std::move(bild), …)` work without a leak.
    V& operator=(V&& o) noexcept {
        std::swap(b, o.b);
        return *this;
    }
    ~V() {
        if (b)
            g_object_unref(b);
    }
    VipsImage* operator->() const { return b; }
};

void pruefe(int rc, const char* was) {
    if (rc != 0) {
        // libvips collects messages in one shared buffer. It is copied and then emptied, so that
        // the next error does not repeat this one.
        const std::string fehler = vips_error_buffer();
        vips_error_clear();
        throw std::runtime_error(std::string(was) + ": " + fehler);
    }
}

V farbflaeche(int w, int h, double r, double g, double b) {
    VipsImage* schwarz = nullptr;
    pruefe(vips_black(&schwarz, w, h, "bands", 3, nullptr), "black");
    V s(schwarz);
    double a[3] = {1, 1, 1};
    double c[3] = {r, g, b};
    VipsImage* out = nullptr;
    // The black image is zero everywhere, so 1 · 0 + c leaves just the colour.
    pruefe(vips_linear(s.b, &out, a, c, 3, "uchar", TRUE, nullptr), "linear");
    return V(out);
}

// The result keeps the size of `basis`; whatever of `teil` reaches beyond it is cut off.
V einfuegen(V basis, const V& teil, int x, int y) {
    VipsImage* out = nullptr;
    pruefe(vips_insert(basis.b, teil.b, &out, x, y, nullptr), "insert");
    return V(out);
}

// Changes the label alone; the pixel values are not converted.
V srgb(V bild) {
    VipsImage* out = nullptr;
    pruefe(vips_copy(bild.b, &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), "copy");
    return V(out);
}

// Grey text as a three-band image on the given background colour.
V text(const char* zeilen, int dpi, double hintergrund) {
    VipsImage* maske = nullptr;
    // libvips reads the text as Pango markup, so characters such as & or < would have to be
    // escaped by the caller.
    pruefe(vips_text(&maske, zeilen, "dpi", dpi, "font", "DejaVu Sans", nullptr), "text");
    V m(maske);
    // ink = hintergrund − mask·(hintergrund − 30)/255
    VipsImage* dunkel = nullptr;
    // On a background of 246, mask 0 gives 246 and mask 255 gives 30, with the edge pixels in
    // between.
    double a = -(hintergrund - 30) / 255.0, c = hintergrund;
    pruefe(vips_linear(m.b, &dunkel, &a, &c, 1, "uchar", TRUE, nullptr), "linear");
    V d(dunkel);
    VipsImage* farbig = nullptr;
    VipsImage* ins[3] = {d.b, d.b, d.b};
    pruefe(vips_bandjoin(ins, &farbig, 3, nullptr), "bandjoin");
    return V(farbig);
}

void speichere(const V& bild, const Pfad& ziel, const char* optionen) {
    std::filesystem::create_directories(ziel.parent_path());
    // libvips takes saver options in brackets behind the file name and picks the format by the
    // extension.
    const std::string name = ziel.string() + optionen;
    pruefe(vips_image_write_to_file(bild.b, name.c_str(), nullptr), "save");
}

V foto(int w, int h) {
    // Smooth colour gradients under fine, slightly blurred grain: compresses like a photo, not like a chart.
    VipsImage* xy = nullptr;
    pruefe(vips_xyz(&xy, w, h, nullptr), "xyz");
    V k(xy);
    VipsImage* xb = nullptr;
    VipsImage* yb = nullptr;
    pruefe(vips_extract_band(k.b, &xb, 0, nullptr), "x");
    V x(xb);
    pruefe(vips_extract_band(k.b, &yb, 1, nullptr), "y");
    V y(yb);
    V kanaele[3];
    const double sigma[3] = {18, 14, 22};
    for (int i = 0; i < 3; ++i) {
        VipsImage* rauschen = nullptr;
        // Fixed seeds, 7 to 9, give each channel its own grain and the same grain on each run.
        pruefe(vips_gaussnoise(&rauschen, w, h, "sigma", sigma[i], "mean", 0.0, "seed", 7 + i, nullptr),
               "noise");
        V r(rauschen);
        VipsImage* weich = nullptr;
        pruefe(vips_gaussblur(r.b, &weich, 0.8, nullptr), "blur");
        V wr(weich);
        VipsImage* verlauf = nullptr;
        double a = (i == 0 ? 180.0 / w : 0), c = (i == 0 ? 40 : 0);
        // Red rises from 40 to about 220 across the width, green from 60 to about 210 down the
        // height, and blue falls from 200 to about 80 across the width.
        pruefe(vips_linear1(i == 1 ? y.b : x.b, &verlauf,
                            i == 0   ? a
                            : i == 1 ? 150.0 / h
                                     : -120.0 / w,
                            i == 0   ? c
                            : i == 1 ? 60
                                     : 200,
                            nullptr),
               "linear");
        V vl(verlauf);
        VipsImage* summe = nullptr;
        pruefe(vips_add(vl.b, wr.b, &summe, nullptr), "add");
        kanaele[i] = V(summe);
    }
    VipsImage* ins[3] = {kanaele[0].b, kanaele[1].b, kanaele[2].b};
    VipsImage* rgb = nullptr;
    pruefe(vips_bandjoin(ins, &rgb, 3, nullptr), "bandjoin");
    V r(rgb);
    VipsImage* bytes = nullptr;
    // Grain can push a sum out of the byte range; the cast clips it to 0 or 255 instead of
    // wrapping.
    pruefe(vips_cast_uchar(r.b, &bytes, nullptr), "cast");
    return srgb(V(bytes));
}

// Alpha rises from 0 at the left edge to nearly 255 at the right: at a width of 100 the last
// column gets 252. The picture thus holds transparent, translucent and almost opaque pixels.
V mitAlpha(V bild) {
    const int w = vips_image_get_width(bild.b), h = vips_image_get_height(bild.b);
    VipsImage* xy = nullptr;
    pruefe(vips_xyz(&xy, w, h, nullptr), "xyz");
    V k(xy);
    VipsImage* xb = nullptr;
    pruefe(vips_extract_band(k.b, &xb, 0, nullptr), "x");
    V x(xb);
    VipsImage* alpha = nullptr;
    pruefe(vips_linear1(x.b, &alpha, 255.0 / w, 0, "uchar", TRUE, nullptr), "alpha");
    V a(alpha);
    VipsImage* out = nullptr;
    pruefe(vips_bandjoin2(bild.b, a.b, &out, nullptr), "bandjoin");
    return srgb(V(out));
}

// The checksum PNG chunks use, computed bit by bit from the lowest. Over the bare type "IEND" it
// yields AE 42 60 82, the ending of ordinary PNG files.
quint32 crc32(const QByteArray& daten) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : daten) {
        crc ^= static_cast<unsigned char>(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `n` counts the bits already in `aus` and is shared by successive calls. Behind a two-byte header
// it has to start at 16, otherwise the bits would land in the header.
void deflateBits(QByteArray& aus, int& n, std::uint32_t wert, int laenge, bool code) {
    for (int i = 0; i < laenge; ++i, ++n) {
        if (n % 8 == 0)
            aus.append('\0');
        // Huffman codes go out from their top bit, all other fields from their lowest.
        const int bit = code ? laenge - 1 - i : i;
        if ((wert >> bit) & 1)
            aus[n / 8] = char(aus[n / 8] | (1 << (n % 8)));
    }
}

QByteArray pngChunk(const char* art, const QByteArray& inhalt) {
    // The checksum covers type and content but not the length. Length and checksum are therefore
    // written side by side first, and the covered part is inserted between them at position 4.
    const QByteArray c = QByteArray(art) + inhalt;
    QByteArray aus;
    for (const quint32 w : {quint32(inhalt.size()), crc32(c)})
        for (int s = 24; s >= 0; s -= 8)
            aus.append(char(w >> s));
    return aus.insert(4, c);
}

} // namespace

Pfad bildschirmPNG(const Pfad& ziel, int breite, int hoehe, double dpi) {
    Bildinfo::bereite();
    V bild = farbflaeche(breite, hoehe, 236, 236, 240);
    bild = einfuegen(std::move(bild), farbflaeche(breite, hoehe / 18, 52, 56, 64), 0, 0);
    bild =
        einfuegen(std::move(bild), farbflaeche(breite / 5, hoehe - hoehe / 18, 246, 246, 248), 0, hoehe / 18);
    bild =
        einfuegen(std::move(bild), farbflaeche(breite / 3, hoehe / 4, 40, 110, 220), breite / 2, hoehe / 3);
    // Whole steps of a 1440-pixel screen: 2880 gives 2, and anything below 2880 gives 1.
    const int skala = std::max(1, breite / 1440);
    const int dpiText = 72 * skala;
    int y = hoehe / 18 + 12 * skala;
    // Ends at the lower edge or after 60 lines, whichever comes first.
    for (int zeile = 0; y + 30 * skala < hoehe && zeile < 60; ++zeile) {
        const std::string t = "Zeile " + std::to_string(zeile) +
                              ": Die Ersparnis liegt bei 12.5 % · Datei 2026-12-12 um 14.15.07.png → 48KB";
        // Each third line sits in the left column, whose grey is 246; the others stand on the 236
        // of the main area. The text image is opaque, so its background has to match what lies
        // beneath.
        V schrift = text(t.c_str(), dpiText, zeile % 3 == 0 ? 246 : 236);
        const int x = zeile % 3 == 0 ? 8 * skala : breite / 5 + 16 * skala;
        // A line that would not fit the width is left out rather than cut, but it still uses up
        // its row.
        if (x + vips_image_get_width(schrift.b) < breite)
            bild = einfuegen(std::move(bild), schrift, x, y);
        y += 22 * skala;
    }
    bild = srgb(std::move(bild));
    VipsImage* mitDpi = nullptr;
    // libvips counts resolution in pixels per millimetre: 144 dpi becomes about 5.67.
    pruefe(vips_copy(bild.b, &mitDpi, "xres", dpi / 25.4, "yres", dpi / 25.4, nullptr), "copy");
    speichere(V(mitDpi), ziel, "[compression=6]");
    return ziel;
}

Pfad fotoJPEG(const Pfad& ziel, int breite, int hoehe, int qualitaet, bool voll) {
    Bildinfo::bereite();
    // Switching subsampling off keeps the colour channels at full resolution, which is what `voll`
    // asks for.
    const std::string optionen =
        "[Q=" + std::to_string(qualitaet) + ",optimize-coding,subsample-mode=" + (voll ? "off" : "on") + "]";
    speichere(foto(breite, hoehe), ziel, optionen.c_str());
    return ziel;
}

Pfad webp(const Pfad& ziel, int breite, int hoehe, bool transparent) {
    Bildinfo::bereite();
    V bild = foto(breite, hoehe);
    if (transparent)
        bild = mitAlpha(std::move(bild));
    speichere(bild, ziel, "[Q=90]");
    return ziel;
}

// Written with libheif itself: libvips' own HEIF saver hands libheif a writer result without a text,
// which newer libheif refuses.
void speichereHeif(const V& bild, const Pfad& ziel, int qualitaet) {
    std::filesystem::create_directories(ziel.parent_path());
    // The pixels must have three or four bands of one byte each, since the row copy below counts a
    // byte per band.
    const int baender = bild->Bands;
    const int breite = bild->Xsize, hoehe = bild->Ysize;
    std::size_t groesse = 0;
    // Runs the whole pipeline and returns tightly packed rows in memory that g_free has to
    // release.
    void* roh = vips_image_write_to_memory(bild.b, &groesse);
    if (!roh)
        throw std::runtime_error("heif: pixels");
    const std::unique_ptr<void, decltype(&g_free)> pixel(roh, &g_free);
    const auto ok = [](heif_error e, const char* was) {
        if (e.code != heif_error_Ok)
            throw std::runtime_error(std::string("heif ") + was + ": " + (e.message ? e.message : ""));
    };
    // The extension alone picks the codec: exactly ".avif" gives AV1, anything else HEVC.
    const bool av1 = ziel.extension() == ".avif";
    std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(), &heif_context_free);
    heif_encoder* kodierer = nullptr;
    ok(heif_context_get_encoder_for_format(ctx.get(), av1 ? heif_compression_AV1 : heif_compression_HEVC,
                                           &kodierer),
       "encoder");
    // This and the image holder below exist for their destructors, which also run when ok()
    // throws. They end before the context, in reverse order of creation.
    const std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> k(kodierer, &heif_encoder_release);
    heif_image* roheBild = nullptr;
    ok(heif_image_create(breite, hoehe, heif_colorspace_RGB,
                         baender == 4 ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                         &roheBild),
       "create");
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> b(roheBild, &heif_image_release);
    ok(heif_image_add_plane(roheBild, heif_channel_interleaved, breite, hoehe, 8), "plane");
    int zeile = 0;
    std::uint8_t* p = heif_image_get_plane(roheBild, heif_channel_interleaved, &zeile);
    const auto* q = static_cast<const std::uint8_t*>(roh);
    // Copied row by row, because libheif's rows may be longer than the packed ones; a single copy
    // would then shear the picture.
    for (int y = 0; y < hoehe; ++y)
        std::memcpy(p + static_cast<std::ptrdiff_t>(y) * zeile,
                    q + static_cast<std::size_t>(y) * breite * baender,
                    static_cast<std::size_t>(breite) * baender);
    heif_encoder_set_lossy_quality(kodierer, qualitaet);
    ok(heif_context_encode_image(ctx.get(), roheBild, kodierer, nullptr, nullptr), "encode");
    ok(heif_context_write_to_file(ctx.get(), ziel.c_str()), "write");
}

Pfad heif(const Pfad& ziel, int breite, int hoehe, bool transparent) {
    Bildinfo::bereite();
    V bild = foto(breite, hoehe);
    if (transparent)
        bild = mitAlpha(std::move(bild));
    speichereHeif(bild, ziel, 60);
    return ziel;
}

// The pixels are a plain 8-bit gradient; what makes the picture HDR is its colour description,
// BT.2020 primaries with a PQ or HLG transfer.
Pfad hdrAvif(const Pfad& ziel, int breite, int hoehe, bool pq) {
    std::filesystem::create_directories(ziel.parent_path());
    heif_context* ctx = heif_context_alloc();
    heif_encoder* kodierer = nullptr;
    heif_image* bild = nullptr;
    const auto ok = [](heif_error e, const char* was) {
        if (e.code != heif_error_Ok)
            throw std::runtime_error(std::string(was) + ": " + e.message);
    };
    ok(heif_context_get_encoder_for_format(ctx, heif_compression_AV1, &kodierer), "encoder");
    ok(heif_image_create(breite, hoehe, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &bild), "create");
    ok(heif_image_add_plane(bild, heif_channel_interleaved, breite, hoehe, 8), "plane");
    int zeile = 0;
    uint8_t* p = heif_image_get_plane(bild, heif_channel_interleaved, &zeile);
    for (int y = 0; y < hoehe; ++y)
        for (int x = 0; x < breite; ++x) {
            uint8_t* px = p + y * zeile + 3 * x;
            // Integer division keeps the ramp below 255: at a width of 100 the last column gets
            // 252.
            px[0] = static_cast<uint8_t>(x * 255 / breite);
            px[1] = static_cast<uint8_t>(y * 255 / hoehe);
            px[2] = 128;
        }
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    nclx->color_primaries = heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
    nclx->transfer_characteristics = pq ? heif_transfer_characteristic_ITU_R_BT_2100_0_PQ
                                        : heif_transfer_characteristic_ITU_R_BT_2100_0_HLG;
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance;
    nclx->full_range_flag = 1;
    ok(heif_image_set_nclx_color_profile(bild, nclx), "nclx");
    heif_nclx_color_profile_free(nclx);
    heif_encoder_set_lossy_quality(kodierer, 60);
    // The stream states the HDR transfer only when the options name it: the image's own is not carried.
    heif_encoding_options* optionen = heif_encoding_options_alloc();
    heif_color_profile_nclx* ausgabe = heif_nclx_color_profile_alloc();
    ausgabe->color_primaries = heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
    ausgabe->transfer_characteristics = pq ? heif_transfer_characteristic_ITU_R_BT_2100_0_PQ
                                           : heif_transfer_characteristic_ITU_R_BT_2100_0_HLG;
    ausgabe->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance;
    ausgabe->full_range_flag = 1;
    optionen->output_nclx_profile = ausgabe;
    // The result is kept and checked after the options and the profile are freed, so that an
    // exception does not skip those two. Both must live until the encoder returns, as the options
    // point to the profile.
    const heif_error kodiert = heif_context_encode_image(ctx, bild, kodierer, optionen, nullptr);
    heif_encoding_options_free(optionen);
    heif_nclx_color_profile_free(ausgabe);
    ok(kodiert, "encode");
    ok(heif_context_write_to_file(ctx, ziel.c_str()), "write");
    heif_image_release(bild);
    heif_encoder_release(kodierer);
    heif_context_free(ctx);
    return ziel;
}

Pfad apng(const Pfad& ziel) {
    std::filesystem::create_directories(ziel.parent_path());
    // Two frames of ffmpeg's test pattern; a play count of 0 means an endless loop.
    fuehreAus(QStringLiteral("ffmpeg"),
              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
               QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=2"),
               QStringLiteral("-frames:v"), QStringLiteral("2"), QStringLiteral("-plays"),
               QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("apng"), pfadText(ziel)});
    return ziel;
}

Pfad png16MitFilterfehler(const Pfad& ziel, int breite, int hoehe) {
    // A gradient with grain, so that it is worth a shrink; one row in the middle names filter type 5.
    QByteArray zeilen;
    quint32 zufall = 12345;
    for (int y = 0; y < hoehe; ++y) {
        // Each PNG row starts with its filter type, and 0 to 4 are the defined ones. The
        // signature, the chunk checksums and the zlib stream stay valid, so the fault shows when
        // the rows are unfiltered.
        zeilen.append(char(y == hoehe / 2 ? 5 : 0));
        for (int x = 0; x < breite; ++x)
            for (int k = 0; k < 3; ++k) {
                // A fixed start value makes the grain the same on each run. Its ten bits come from
                // the upper half, because the low bits of such a generator repeat quickly.
                zufall = zufall * 1103515245u + 12345u;
                // The mask wraps large sums: at a width of 100, x = 99 in row 0 and the third
                // channel give 64879 + 18000 = 82879 before the grain, stored as 17343.
                const int wert =
                    (x * 65535 / breite + y * 97 + k * 9000 + int((zufall >> 16) & 0x3FF)) & 0xFFFF;
                // PNG stores 16-bit samples with the high byte first.
                zeilen.append(char(wert >> 8)).append(char(wert & 0xFF));
            }
    }
    QByteArray kopf;
    for (const quint32 w : {quint32(breite), quint32(hoehe)})
        for (int s = 24; s >= 0; s -= 8)
            kopf.append(char(w >> s));
    kopf.append(QByteArray("\x10\x02\x00\x00\x00", 5)); // 16 bits, RGB, no interlace
    // qCompress puts the length in front of its zlib stream.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", kopf) +
                           pngChunk("IDAT", qCompress(zeilen, 6).mid(4)) + pngChunk("IEND", {});
    // The target's folder must already exist; unlike speichere, this function does not create it.
    QFile f(pfadText(ziel));
    if (!f.open(QIODevice::WriteOnly) || f.write(png) != png.size())
        throw std::runtime_error("PNG nicht geschrieben");
    return ziel;
}

Pfad pngMitGroesse(const Pfad& ziel, std::int64_t bytes) {
    Bildinfo::bereite();
    const Pfad roh = ziel.parent_path() / (ziel.filename().string() + ".roh.png");
    // Uncompressed flat pixels fill most of the file, so that the encoders have something to win.
    const int seite = std::max(4, static_cast<int>(std::sqrt(static_cast<double>(bytes) * 0.75 / 3.0)));
    speichere(farbflaeche(seite, seite, 10, 200, 30), roh, "[compression=0]");
    QFile f(pfadText(roh));
    f.open(QIODevice::ReadOnly);
    QByteArray png = f.readAll();
    f.close();
    std::filesystem::remove(roh);
    // A private ancillary chunk ("zrVk") after IHDR, sized so that the file has exactly `bytes` bytes.
    const qsizetype nachIhdr = 8 + 25;
    // The 12 bytes are the new chunk's own length, type and checksum. Exactly 0 bytes of data are
    // still allowed; less means the picture alone is already too large.
    const std::int64_t daten = bytes - png.size() - 12;
    if (daten < 0)
        throw std::runtime_error("PNG kann nicht so klein werden");
    QByteArray chunk;
    const auto be32 = [](quint32 v) {
        QByteArray b(4, 0);
        b[0] = char(v >> 24), b[1] = char(v >> 16), b[2] = char(v >> 8), b[3] = char(v);
        return b;
    };
    QByteArray typUndDaten = QByteArray("zrVk") + QByteArray(static_cast<qsizetype>(daten), 'x');
    chunk = be32(static_cast<quint32>(daten)) + typUndDaten + be32(crc32(typUndDaten));
    png.insert(nachIhdr, chunk);
    QFile aus(pfadText(ziel));
    aus.open(QIODevice::WriteOnly);
    aus.write(png);
    return ziel;
}

void setzeGPS(const Pfad& datei) {
    // EXIF keeps latitude and longitude without a sign, so the hemisphere needs its own tags.
    // Overwriting the original avoids a backup file beside the picture, which would show up in
    // folder listings.
    fuehreAus(QStringLiteral("exiftool"),
              {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
               QStringLiteral("-GPSLatitude=47.3769"), QStringLiteral("-GPSLatitudeRef=N"),
               QStringLiteral("-GPSLongitude=8.5417"), QStringLiteral("-GPSLongitudeRef=E"),
               QStringLiteral("-Copyright=Tarnivelle Test"), pfadText(datei)});
}

QStringList gpsTags(const Pfad& datei) {
    const QByteArray aus = fuehreAus(QStringLiteral("exiftool"),
                                     {QStringLiteral("-s"), QStringLiteral("-G"), QStringLiteral("-gps:all"),
                                      QStringLiteral("-xmp-exif:all"), pfadText(datei)});
    QStringList tags;
    // The XMP group also returns tags that have nothing to do with a position, hence the filter.
    // An empty list means that neither EXIF nor this XMP group holds a GPS tag.
    for (const QByteArray& zeile : aus.split('\n'))
        if (zeile.contains("GPS"))
            tags << QString::fromUtf8(zeile.simplified());
    return tags;
}

namespace {

// Attaches a Display P3 profile without converting the pixels, so the same numbers now stand for
// more saturated colours.
V mitP3(V bild) {
    void* profil = nullptr;
    size_t laenge = 0;
    VipsBlob* blob = nullptr;
    pruefe(vips_profile_load("p3", &blob, nullptr), "profile_load");
    profil = const_cast<void*>(vips_blob_get(blob, &laenge));
    VipsImage* kopie = nullptr;
    // Metadata goes onto a copy, because libvips images may be shared between pipelines.
    pruefe(vips_copy(bild.b, &kopie, nullptr), "copy");
    // The bytes are duplicated into the image, so the loaded profile can be released right after.
    vips_image_set_blob_copy(kopie, VIPS_META_ICC_NAME, profil, laenge);
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    return V(kopie);
}

void kameraExif(const Pfad& datei, int ausrichtung) {
    // With -n exiftool takes the orientation as the stored number instead of a description.
    fuehreAus(QStringLiteral("exiftool"),
              {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-n"),
               QStringLiteral("-Orientation=%1").arg(ausrichtung), QStringLiteral("-Make=Tarnivelle"),
               QStringLiteral("-Model=Testkamera 200"),
               QStringLiteral("-DateTimeOriginal=2026:12:14 10:11:12"), pfadText(datei)});
    setzeGPS(datei);
}

} // namespace

Pfad kamerafoto(const Pfad& ziel, int breite, int hoehe, int qualitaet, bool voll, bool optimiert,
                int ausrichtung) {
    Bildinfo::bereite();
    const std::string optionen = "[Q=" + std::to_string(qualitaet) +
                                 ",subsample-mode=" + (voll ? "off" : "on") +
                                 (optimiert ? ",optimize-coding" : "") + "]";
    speichere(mitP3(foto(breite, hoehe)), ziel, optionen.c_str());
    // exiftool edits a finished file, so this has to come after saving.
    kameraExif(ziel, ausrichtung);
    return ziel;
}

// Encodes with libheif, then lets exiftool add the EXIF. The optional `xmp` is attached before
// writing, while the handle of the encoded image is still at hand.
Pfad kameraHeic(const Pfad& ziel, int breite, int hoehe, int ausrichtung, const QByteArray& xmp) {
    Bildinfo::bereite();
    std::filesystem::create_directories(ziel.parent_path());
    V bild = foto(breite, hoehe);
    const auto ok = [](heif_error e, const char* was) {
        if (e.code != heif_error_Ok)
            throw std::runtime_error(std::string(was) + ": " + e.message);
    };
    heif_context* ctx = heif_context_alloc();
    heif_encoder* kodierer = nullptr;
    heif_image* h = nullptr;
    ok(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &kodierer), "encoder");
    ok(heif_image_create(breite, hoehe, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &h), "create");
    ok(heif_image_add_plane(h, heif_channel_interleaved, breite, hoehe, 8), "plane");
    int zeile = 0;
    uint8_t* p = heif_image_get_plane(h, heif_channel_interleaved, &zeile);
    // Band by band, so that the picture is computed once, straight into the plane.
    constexpr int band = 256;
    for (int y = 0; y < hoehe; y += band) {
        // The last band is cut to what remains: a height of 600 gives bands of 256, 256 and 88
        // rows.
        VipsRect r{0, y, breite, std::min(band, hoehe - y)};
        VipsRegion* region = vips_region_new(bild.b);
        pruefe(vips_region_prepare(region, &r), "prepare");
        // Region and plane may have different row lengths, so each row is addressed on its own
        // side.
        for (int i = 0; i < r.height; ++i)
            std::memcpy(p + std::int64_t(y + i) * zeile, VIPS_REGION_ADDR(region, 0, y + i),
                        size_t(breite) * 3);
        g_object_unref(region);
    }
    VipsBlob* blob = nullptr;
    pruefe(vips_profile_load("p3", &blob, nullptr), "profile_load");
    size_t laenge = 0;
    const void* profil = vips_blob_get(blob, &laenge);
    ok(heif_image_set_raw_color_profile(h, "prof", profil, laenge), "profile");
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    // The fastest preset: a phone's picture of this size takes minutes with x265's default.
    heif_encoder_set_parameter(kodierer, "preset", "ultrafast");
    heif_encoder_set_lossy_quality(kodierer, 50);
    heif_image_handle* griff = nullptr;
    ok(heif_context_encode_image(ctx, h, kodierer, nullptr, &griff), "encode");
    if (!xmp.isEmpty())
        ok(heif_context_add_XMP_metadata(ctx, griff, xmp.constData(), int(xmp.size())), "xmp");
    heif_image_handle_release(griff);
    ok(heif_context_write_to_file(ctx, ziel.c_str()), "write");
    heif_image_release(h);
    heif_encoder_release(kodierer);
    heif_context_free(ctx);
    kameraExif(ziel, ausrichtung);
    return ziel;
}

Pfad textseite(const Pfad& ziel, int breite, int hoehe) {
    Bildinfo::bereite();
    const int skala = std::max(1, breite / 1440);
    V seite = farbflaeche(breite, hoehe, 255, 255, 255);
    // One block of text set once, repeated down the page with a different first line each time.
    std::string absatz;
    for (int zeile = 0; zeile < 24; ++zeile)
        absatz += "Zeile " + std::to_string(zeile) +
                  ": Die Ersparnis liegt bei 12.5 % · Datei 2026-12-12 um 14.15.07.png → 48KB · Lorem ipsum "
                  "dolor sit amet, consectetur adipiscing elit\n";
    // Setting text is the slow part, so the block is rendered once and inserted again for each
    // section.
    const V block = text(absatz.c_str(), 72 * skala, 255);
    const int blockHoehe = vips_image_get_height(block.b) + 20 * skala;
    // A section starts where y + blockHoehe still lies inside the page; a page too low for the
    // first one stays white.
    for (int y = 20 * skala, n = 0; y + blockHoehe < hoehe; y += blockHoehe, ++n) {
        const std::string kopf = "Abschnitt " + std::to_string(n);
        seite = einfuegen(std::move(seite), text(kopf.c_str(), 96 * skala, 255), 40 * skala, y);
        seite = einfuegen(std::move(seite), block, 40 * skala, y + 40 * skala);
    }
    speichere(srgb(std::move(seite)), ziel, "[compression=6]");
    return ziel;
}

// Hands out a copy of a stored picture and calls `mache` when the store has none under this name.
// The name is the whole key: whoever changes what `mache` draws needs a new name or an emptied
// store, or the old picture comes back.
Pfad ausVorrat(const std::string& name, const Pfad& ziel, const std::function<void(const Pfad&)>& mache) {
    const Pfad vorrat = testprogramme().parent_path() / "bildvorrat";
    std::filesystem::create_directories(vorrat);
    const Pfad datei = vorrat / name;
    {
        // One lock file per picture makes test processes that run at the same time wait for the
        // first, instead of drawing it twice. O_CLOEXEC keeps programs started by `mache` from
        // inheriting the lock.
        const int sperre = ::open((vorrat / (name + ".sperre")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ::flock(sperre, LOCK_EX);
        if (!std::filesystem::exists(datei)) {
            // The extension is repeated at the end, because savers choose the format by it:
            // "a.heic" becomes "a.heic.neu.heic".
            const Pfad neu = vorrat / (name + ".neu" + std::filesystem::path(name).extension().string());
            std::filesystem::remove(neu);
            mache(neu);
            // Renaming within one folder is atomic, so a file under the final name is complete
            // even if an earlier run was interrupted while drawing.
            std::filesystem::rename(neu, datei);
        }
        ::close(sperre);
    }
    std::filesystem::create_directories(ziel.parent_path());
    // Needs no lock, since a stored picture is not rewritten. Tests may change their copy without
    // touching the store.
    std::filesystem::copy_file(datei, ziel, std::filesystem::copy_options::overwrite_existing);
    return ziel;
}

Pfad schwarzesPNG(const Pfad& ziel, int breite, int hoehe, int baender, bool sechzehnBit) {
    Bildinfo::bereite();
    VipsImage* bild = nullptr;
    EXPECT_EQ(vips_black(&bild, breite, hoehe, "bands", baender, nullptr), 0);
    if (sechzehnBit) {
        VipsImage* breit = nullptr;
        EXPECT_EQ(vips_cast_ushort(bild, &breit, nullptr), 0);
        // The cast's result keeps its own reference to the input, so this one can go at once and
        // `bild` is free for the copy below.
        g_object_unref(bild);
        // One or two bands are grey, with or without alpha; three or more are colour.
        const VipsInterpretation art = baender < 3 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16;
        EXPECT_EQ(vips_copy(breit, &bild, "interpretation", art, nullptr), 0);
        g_object_unref(breit);
    }
    EXPECT_EQ(vips_pngsave(bild, ziel.c_str(), nullptr), 0);
    g_object_unref(bild);
    return ziel;
}

Pfad rauschPNG(const Pfad& ziel, int breite, int hoehe) {
    Bildinfo::bereite();
    VipsImage* kanaele[3] = {};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            vips_gaussnoise(&kanaele[i], breite, hoehe, "sigma", 60.0, "mean", 128.0, "seed", 7 + i, nullptr),
            0);
    VipsImage* farbig = nullptr;
    EXPECT_EQ(vips_bandjoin(kanaele, &farbig, 3, nullptr), 0);
    for (VipsImage* k : kanaele)
        g_object_unref(k);
    VipsImage* bytes = nullptr;
    EXPECT_EQ(vips_cast_uchar(farbig, &bytes, nullptr), 0);
    g_object_unref(farbig);
    VipsImage* rgb = nullptr;
    EXPECT_EQ(vips_copy(bytes, &rgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
    g_object_unref(bytes);
    // Noise hardly compresses, so a higher level would cost time and gain little.
    EXPECT_EQ(vips_pngsave(rgb, ziel.c_str(), "compression", 1, nullptr), 0);
    g_object_unref(rgb);
    return ziel;
}

// Writes a picture one pixel wide and 200,000,000 high without holding its pixels in memory. The
// compressed stream is put together directly and takes about 2.5 MB.
Pfad hohesPNG(const Pfad& ziel) {
    // Its 400 MB of zero bytes (a filter byte and a pixel a row) deflated with fixed codes: one zero, then
    // copies of 258 bytes.
    constexpr std::int64_t roh = 400'000'000;
    QByteArray z("\x78\x01", 2);
    int n = 16;
    deflateBits(z, n, 1, 1, false);   // the last block
    deflateBits(z, n, 1, 2, false);   // with fixed codes
    deflateBits(z, n, 0x30, 8, true); // the literal 0
    // The first zero must stand as a literal, since a copy at distance 1 needs a byte before it.
    // The remaining 399,999,999 bytes make 1,550,387 copies of 13 bits each and leave 153 zeros,
    // written one by one.
    std::int64_t rest = roh - 1;
    for (; rest >= 258; rest -= 258) {
        deflateBits(z, n, 0xC5, 8, true); // length 258
        deflateBits(z, n, 0, 5, true);    // distance 1
    }
    for (; rest > 0; --rest)
        deflateBits(z, n, 0x30, 8, true);
    deflateBits(z, n, 0, 7, true); // end of block
    // Over zeros the checksum's low sum stays 1 and its high sum grows by 1 with each byte:
    // 400,000,000 mod 65521 = 59,816.
    const quint32 adler = (quint32(roh % 65521) << 16) | 1u;
    // Appending whole bytes starts behind the last, partly filled one, which gives the alignment
    // zlib expects here.
    for (int s = 24; s >= 0; s -= 8)
        z.append(char(adler >> s));
    QByteArray ihdr;
    for (const quint32 w : {1u, 200'000'000u})
        for (int s = 24; s >= 0; s -= 8)
            ihdr.append(char(w >> s));
    ihdr.append(QByteArray("\x08\x00\x00\x00\x00", 5));
    bytes::schreibeDatei(ziel, QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
                                   pngChunk("IDAT", z) + pngChunk("IEND", {}));
    return ziel;
}

// The header announces any size, while the image data hold 4096 bytes regardless. A picture of
// 1000×1000 would need 3,001,000 bytes: 1000 rows of one filter byte and 3000 colour bytes.
Pfad luegendesPNG(const Pfad& ziel, int breite, int hoehe) {
    QByteArray ihdr;
    for (const quint32 w : {quint32(breite), quint32(hoehe)})
        for (int s = 24; s >= 0; s -= 8)
            ihdr.append(char(w >> s));
    ihdr.append(QByteArray("\x08\x02\x00\x00\x00", 5));
    // A few KB of rows that do not repeat, so that they deflate to about their own size.
    QByteArray zeilen(4096, '\0');
    quint32 x = 2463534242u;
    for (char& c : zeilen) {
        // The three shifts form an xorshift generator. Its state must not be zero, or it would
        // stay zero.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    bytes::schreibeDatei(ziel, QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
                                   pngChunk("IDAT", qCompress(zeilen, 9).mid(4)) + pngChunk("IEND", {}));
    return ziel;
}

// Builds a lossless WebP whose five prefix codes have a single symbol each. Pixels then cost no
// bits at all, so the stream takes 70 bits whatever size it announces.
Pfad leeresWebP(const Pfad& ziel, int breite, int hoehe, std::int64_t mindestens) {
    QByteArray bits;
    int n = 0;
    // Fields go out from their lowest bit without exception, unlike the Huffman codes in
    // deflateBits.
    const auto schreibe = [&](std::uint32_t wert, int laenge) {
        for (int i = 0; i < laenge; ++i, ++n) {
            if (n % 8 == 0)
                bits.append('\0');
            if ((wert >> i) & 1)
                bits[n / 8] = char(bits[n / 8] | (1 << (n % 8)));
        }
    };
    schreibe(0x2F, 8);
    // Sizes are stored minus one in 14 bits, so 1 to 16384 can be expressed.
    schreibe(std::uint32_t(breite - 1), 14);
    schreibe(std::uint32_t(hoehe - 1), 14);
    schreibe(0, 1 + 3);     // no alpha hint, version 0
    schreibe(0, 1 + 1 + 1); // no transform, no colour cache, no meta prefix codes
    for (int code = 0; code < 5; ++code) {
        schreibe(1, 1); // a simple code of one symbol
        schreibe(0, 1);
        if (code == 3) { // alpha: 255 in eight bits
            schreibe(1, 1);
            schreibe(255, 8);
        } else {
            // A one-bit symbol with value 0. For the colour channels that means black.
            schreibe(0, 1 + 1);
        }
    }
    // Zeros behind the finished stream raise the payload to `mindestens` bytes; the picture is
    // already complete before them.
    if (bits.size() < mindestens)
        bits.append(QByteArray(qsizetype(mindestens - bits.size()), '\0'));
    // RIFF chunks sit on even positions. The byte is added before the size is taken, so it counts
    // as payload.
    if (bits.size() % 2)
        bits.append('\0');
    const auto le32 = [](std::uint32_t w) {
        const char b[4] = {char(w), char(w >> 8), char(w >> 16), char(w >> 24)};
        return QByteArray(b, 4);
    };
    const QByteArray vp8l = "VP8L" + le32(std::uint32_t(bits.size())) + bits;
    // The outer size covers "WEBP" and the chunk with its 8-byte header: a payload of 10 bytes
    // gives 4 + 18 = 22, and a file of 30 bytes.
    bytes::schreibeDatei(ziel, "RIFF" + le32(std::uint32_t(4 + vp8l.size())) + "WEBP" + vp8l);
    return ziel;
}

std::pair<int, int> masse(const Pfad& datei) {
    Bildinfo::bereite();
    VipsImage* bild = vips_image_new_from_file(datei.c_str(), nullptr);
    if (!bild) {
        // An unreadable file is an answer here, not an error. Emptying the buffer keeps its
        // message out of a later exception.
        vips_error_clear();
        return {0, 0};
    }
    // Takes over the reference; it is released after the returned pair has been built.
    V b(bild);
    return {vips_image_get_width(bild), vips_image_get_height(bild)};
}

// Lists files and folders at all depths, in the order the file system returns them, so callers
// should not rely on it. A missing folder gives an empty list.
QStringList inhalt(const Pfad& ordner) {
    QStringList liste;
    std::error_code fehler;
    if (!std::filesystem::exists(ordner, fehler))
        return liste;
    // With an error code instead of exceptions, a failed step turns the iterator into the end
    // iterator, and the list stops there.
    for (auto it = std::filesystem::recursive_directory_iterator(ordner, fehler);
         it != std::filesystem::recursive_directory_iterator(); it.increment(fehler))
        liste << pfadText(it->path());
    return liste;
}

} // namespace zorvik::test::bildweg
