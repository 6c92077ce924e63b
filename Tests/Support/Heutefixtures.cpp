#include "Heutefixtures.hpp"

#include "Bildwegfixtures.hpp"
#include "Testordner.hpp"
#include "Videofixtures.hpp"

#include <QFile>

#include <libheif/heif.h>
#include <libheif/heif_items.h>
#include <libheif/heif_properties.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvik::test::heute {

namespace {

void ok(heif_error e, const char* was) {
    if (e.code != heif_error_Ok)
        throw std::runtime_error(std::string(was) + ": " + e.message);
}

// A picture of `breite` × `hoehe`: a gradient, or one grey value for an auxiliary image.
heif_image* bild(int breite, int hoehe, int grau) {
    heif_image* b = nullptr;
    ok(heif_image_create(breite, hoehe, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &b), "create");
    ok(heif_image_add_plane(b, heif_channel_interleaved, breite, hoehe, 8), "plane");
    int zeile = 0;
    std::uint8_t* p = heif_image_get_plane(b, heif_channel_interleaved, &zeile);
    for (int y = 0; y < hoehe; ++y)
        for (int x = 0; x < breite; ++x) {
            std::uint8_t* q = p + std::ptrdiff_t(y) * zeile + 3 * x;
            q[0] = std::uint8_t(grau >= 0 ? grau : x * 255 / breite);
            q[1] = std::uint8_t(grau >= 0 ? grau : y * 255 / hoehe);
            q[2] = std::uint8_t(grau >= 0 ? grau : 128);
        }
    return b;
}

// The kinds of auxiliary images an iPhone portrait carries.
constexpr const char* hilfsarten[] = {
    "urn:com:apple:photo:2020:aux:hdrgainmap",         "urn:com:apple:photo:2018:aux:portraiteffectsmatte",
    "urn:com:apple:photo:2019:aux:semanticskinmatte",  "urn:com:apple:photo:2019:aux:semantichairmatte",
    "urn:com:apple:photo:2019:aux:semanticteethmatte", "urn:com:apple:photo:2020:aux:semanticglassesmatte",
    "urn:com:apple:photo:2023:aux:semanticskymatte",   "urn:mpeg:hevc:2015:auxid:2",
};

// One GPMF entry: key, type, size of one sample, repeat count, then the payload padded to 4 bytes.
QByteArray klv(const char* schluessel, char typ, int groesse, int anzahl, const QByteArray& inhalt) {
    QByteArray b(schluessel, 4);
    b.append(typ);
    b.append(char(groesse));
    b.append(char(anzahl >> 8));
    b.append(char(anzahl & 0xFF));
    b.append(inhalt);
    while (b.size() % 4)
        b.append('\0');
    return b;
}

// A GPMF entry that holds others: type 0, its payload counted in 4-byte units.
QByteArray verschachtelt(const char* schluessel, const QByteArray& inhalt) {
    return klv(schluessel, '\0', 4, int(inhalt.size() / 4), inhalt);
}

QByteArray be32(std::int32_t wert) {
    const auto u = std::uint32_t(wert);
    const char b[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
    return QByteArray(b, 4);
}

} // namespace

Pfad portraitHeic(const Pfad& ziel, int hilfsbilder) {
    std::filesystem::create_directories(ziel.parent_path());
    heif_context* ctx = heif_context_alloc();
    heif_encoder* kodierer = nullptr;
    ok(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &kodierer), "encoder");
    heif_encoder_set_parameter(kodierer, "preset", "ultrafast");
    heif_encoder_set_lossy_quality(kodierer, 50);
    heif_image* haupt = bild(64, 48, -1);
    heif_image_handle* griff = nullptr;
    ok(heif_context_encode_image(ctx, haupt, kodierer, nullptr, &griff), "encode");
    const heif_item_id hauptId = heif_image_handle_get_item_id(griff);
    for (int i = 0; i < hilfsbilder; ++i) {
        heif_image* hilfe = bild(32, 24, (i * 19) % 256);
        heif_image_handle* h = nullptr;
        ok(heif_context_encode_image(ctx, hilfe, kodierer, nullptr, &h), "encode aux");
        const heif_item_id id = heif_image_handle_get_item_id(h);
        // auxC: version and flags, then the kind as a C string.
        const std::string art = hilfsarten[std::size_t(i) % std::size(hilfsarten)] +
                                (i < int(std::size(hilfsarten)) ? std::string() : std::to_string(i));
        std::vector<std::uint8_t> auxC(4, 0);
        auxC.insert(auxC.end(), art.begin(), art.end());
        auxC.push_back(0);
        ok(heif_item_add_raw_property(ctx, id, heif_fourcc('a', 'u', 'x', 'C'), nullptr, auxC.data(), auxC.size(),
                                      1, nullptr),
           "auxC");
        ok(heif_context_add_item_reference(ctx, heif_fourcc('a', 'u', 'x', 'l'), id, hauptId), "auxl");
        heif_image_handle_release(h);
        heif_image_release(hilfe);
    }
    ok(heif_context_set_primary_image(ctx, griff), "primary");
    ok(heif_context_write_to_file(ctx, ziel.c_str()), "write");
    heif_image_handle_release(griff);
    heif_image_release(haupt);
    heif_encoder_release(kodierer);
    heif_context_free(ctx);
    bildweg::setzeGPS(ziel);
    return ziel;
}

Pfad avifFolge(const Pfad& ziel, int bilder) {
    std::filesystem::create_directories(ziel.parent_path());
    return ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=4", "-frames:v", QString::number(bilder),
                   "-c:v", "libaom-av1", "-cpu-used", "8", "-f", "avif"},
                  ziel);
}

Pfad avifBild(const Pfad& ziel) {
    std::filesystem::create_directories(ziel.parent_path());
    return ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1", "-frames:v", "1", "-c:v", "libaom-av1",
                   "-cpu-used", "8", "-still-picture", "1", "-f", "avif"},
                  ziel);
}

Pfad gif(const Pfad& ziel) {
    std::filesystem::create_directories(ziel.parent_path());
    return ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=2", "-frames:v", "2", "-f", "gif"}, ziel);
}

Pfad nurTon(const Pfad& ziel) {
    std::filesystem::create_directories(ziel.parent_path());
    return ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", "-metadata",
                   "location=+47.3769+008.5417/", "-f", "mp4"},
                  ziel);
}

Pfad goproFilm(const Pfad& ziel) {
    std::filesystem::create_directories(ziel.parent_path());
    QByteArray gps5;
    for (int i = 0; i < 5; ++i)
        gps5 += be32(473769000 + 1000 * i) + be32(85417000 + 1000 * i) + be32(400000) + be32(1000) + be32(100);
    const QByteArray strm = klv("GPSU", 'U', 16, 1, "261216012500.000") + klv("GPSF", 'L', 4, 1, be32(3)) +
                            klv("GPSP", 'S', 2, 1, QByteArray("\x00\x96", 2)) +
                            klv("SCAL", 'l', 4, 5,
                                be32(10000000) + be32(10000000) + be32(1000) + be32(1000) + be32(100)) +
                            klv("GPS5", 'l', 20, 5, gps5);
    const QByteArray devc = verschachtelt("DEVC", verschachtelt("STRM", strm));
    const Pfad daten = Pfad(ziel).replace_extension(".gpmf");
    QFile f(pfadText(daten));
    if (!f.open(QIODevice::WriteOnly) || f.write(devc) != devc.size())
        throw std::runtime_error("GPMF nicht geschrieben");
    f.close();
    // The QuickTime writer is the one that takes a `gpmd` track; the type box says MP4 as a camera's does.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=1", "-f", "data", "-i", pfadText(daten), "-map", "0", "-map", "1", "-map",
            "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:d", "copy",
            "-tag:d", "gpmd", "-brand", "mp41", "-f", "mov"},
           ziel);
    std::filesystem::remove(daten);
    return ziel;
}

Pfad altFilm(const Pfad& ziel) {
    std::filesystem::create_directories(ziel.parent_path());
    // The muxer ends the last sample where the packet says, once no constant frame rate overrides it.
    return ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=3", "-frames:v", "18", "-fps_mode",
                   "passthrough", "-c:v", "mjpeg", "-q:v", "3", "-video_track_timescale", "600", "-bsf:v",
                   "setts=duration=if(eq(N\\,17)\\,54\\,DURATION)", "-f", "mov"},
                  ziel);
}

} // namespace zorvik::test::heute
