#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bildweg/Strom.hpp"

#include "Bild/Bilddaten.hpp"

namespace zorvik::Strom {

namespace {

[[noreturn]] void scheitert(const char* was) {
    vips_error_clear();
    throw ZorvikFehler(ZorvikFehler::Metadaten{QString::fromLatin1(was)});
}

} // namespace

Bildinfo::Bild zeilen(const QByteArray& daten) {
    Bilddaten::vipsStarten();
    // fail-on error: a cut-off picture must not come out grey at its end.
    VipsImage* bild = vips_image_new_from_buffer(daten.constData(), static_cast<size_t>(daten.size()),
                                                 "access=sequential,fail-on=error", nullptr);
    if (!bild)
        scheitert("Bild nicht lesbar");
    return Bildinfo::Bild(bild);
}

void jpeg(VipsImage* bild, const Pfad& ziel, int qualitaet, const QString& sample) {
    const VipsForeignSubsample abtastung =
        sample == QLatin1String("1x1") ? VIPS_FOREIGN_SUBSAMPLE_OFF : VIPS_FOREIGN_SUBSAMPLE_ON;
    if (vips_jpegsave(bild, ziel.c_str(), "Q", qualitaet, "subsample_mode", abtastung, "optimize_coding",
                      FALSE, "interlace", FALSE, "trellis_quant", FALSE, "optimize_scans", FALSE, "strip",
                      FALSE, nullptr) != 0)
        scheitert("Bild nicht lesbar");
}

void png(VipsImage* bild, const Pfad& ziel) {
    // No row filter: on screenshots, the pictures that come this way most, it packs tighter than the
    // adaptive choice.
    if (vips_pngsave(bild, ziel.c_str(), "compression", 9, "interlace", FALSE, "filter",
                     VIPS_FOREIGN_PNG_FILTER_NONE, "strip", FALSE, nullptr) != 0)
        scheitert("Bild nicht lesbar");
}

std::int64_t bedarf(std::int64_t zeilenBytes) {
    // Measured with two workers: libjpeg's and libpng's state, the workers' bands of 16 to 128 rows, and
    // the strip the writer collects, below 40 MB for rows up to 64 KB.
    return (48ll << 20) + zeilenBytes * 512;
}

} // namespace zorvik::Strom
