/*
 * Recognises screenshots, measures images from their header and makes scaled copies. File and byte
 * variants share their logic: both open the source through kopf, which asks Behaelter::stimmig and
 * starts libvips first, and both scale through skaliertMit, which gets the thumbnail call as a
 * lambda. Scaling yields a lazy image whose pixels are computed when it is written, so the source
 * has to stay alive until then. Recognition reads an extended attribute, parsed as a binary or XML
 * property list, and falls back to the file name.
 */
#include "Bild/Bildschirmfoto.hpp"

#include "Behaelter.hpp"
#include "Bild/Bilddaten.hpp"
#include "Bild/Bytes.hpp"

#include <QXmlStreamReader>

// Qt's "signals" keyword macro collides with a glib field name.
#pragma push_macro("signals")
#undef signals
#include <vips/vips.h>
#pragma pop_macro("signals")

#include <cmath>
#include <memory>
#include <sys/xattr.h>

namespace zorvik::Bildschirmfoto {

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so g_object_unref needs no check here.
struct VipsFrei {
    void operator()(VipsImage* b) const { g_object_unref(b); }
};
using Bild = std::unique_ptr<VipsImage, VipsFrei>;

// Opens the image for its header. Null stands for both a refused container and a failed open;
// retina, laengste and skaliertMit each handle it, so callers can pass the result straight on.
Bild kopf(const Pfad& pfad) {
    if (!Behaelter::stimmig(pfad))
        return nullptr;
    Bilddaten::vipsStarten();
    VipsImage* b = vips_image_new_from_file(pfad.c_str(), nullptr);
    // libvips collects messages in an error buffer; a failure handled here is cleared so that it
    // does not show up in a later error's text.
    if (!b)
        vips_error_clear();
    return Bild(b);
}

// The bytes must outlive the image: libvips reads from them lazily.
Bild kopf(const QByteArray& daten) {
    if (!Behaelter::stimmig(daten))
        return nullptr;
    Bilddaten::vipsStarten();
    VipsImage* b =
        vips_image_new_from_buffer(daten.constData(), static_cast<size_t>(daten.size()), "", nullptr);
    if (!b)
        vips_error_clear();
    return Bild(b);
}

bool retina(const Bild& b) {
    if (!b)
        return false;
    // Xres is in pixels per millimetre. PNG stores whole pixels per metre, so 144 dpi becomes
    // 5669, which reads back as 5.669 × 25.4 = 143.99; without rounding to 144.0 it would miss the
    // threshold.
    const double dpi = std::round(b->Xres * 25.4 * 10.0) / 10.0;
    return std::isfinite(dpi) && dpi >= retinaDpi;
}

// Uses the stored size; a quarter turn from the orientation swaps the sides but leaves their
// maximum unchanged.
std::optional<int> laengste(const Bild& b) {
    if (!b || b->Xsize <= 0 || b->Ysize <= 0)
        return std::nullopt;
    return std::max(b->Xsize, b->Ysize);
}

// Scales what `vorschau` decodes (width, height, how) and `kopf` describes, so that a file and bytes in
// memory go the same way. The picture is not computed yet: its rows come as a writer asks for them.
template <typename Vorschau, typename Kopf>
Bild skaliertMit(const Vorschau& vorschauVon, const Kopf& kopfVon, int kante, bool aufrunden) {
    const ZorvikFehler nichtLesbar(ZorvikFehler::Metadaten{QStringLiteral("Bild nicht lesbar")});
    Bilddaten::vipsStarten();
    const Bild kopf = kopfVon();
    if (kante < 1 || !kopf)
        throw nichtLesbar;
    // Decoded in full (never an embedded thumbnail) and turned upright.
    VipsImage* roh = nullptr;
    // The square box limits the longer side whichever way the picture lies, and VIPS_SIZE_DOWN
    // keeps a picture that already fits at its own size.
    if (vorschauVon(&roh, kante, kante, VIPS_SIZE_DOWN) != 0) {
        vips_error_clear();
        throw nichtLesbar;
    }
    Bild vorschau(roh);
    if (aufrunden && kopf->Xsize > 0 && kopf->Ysize > 0) {
        const std::int64_t gross = std::max(kopf->Xsize, kopf->Ysize);
        const std::int64_t klein = std::min(kopf->Xsize, kopf->Ysize);
        // Integer division rounded up, in 64 bits so that the product cannot overflow. For 1001 ×
        // 500 and kante 501: (500 × 501 + 1000) / 1001 = 251, where rounding to the nearest would
        // give 250.
        const int kurz = static_cast<int>((klein * kante + gross - 1) / gross);
        // The header still has the stored orientation, so portrait or landscape is taken from the
        // upright preview.
        const bool hoch = vorschau->Ysize > vorschau->Xsize;
        const int breite = hoch ? kurz : kante;
        const int hoehe = hoch ? kante : kurz;
        if (vorschau->Xsize != breite || vorschau->Ysize != hoehe) {
            VipsImage* genau = nullptr;
            // VIPS_SIZE_FORCE takes both sides as given, ignoring the proportion. It starts again
            // from the source instead of resizing the preview, so the pixels are resampled only
            // once.
            if (vorschauVon(&genau, breite, hoehe, VIPS_SIZE_FORCE) != 0) {
                vips_error_clear();
                throw nichtLesbar;
            }
            vorschau.reset(genau);
        }
    }
    return vorschau;
}

// Takes ownership of the image, and turns whatever ZorvikFehler the writer throws into one
// Metadaten error.
void schreibeSkaliert(Bild vorschau, const Pfad& ziel) {
    try {
        schreibePNG(vorschau.get(), ziel, basisDpi);
    } catch (const ZorvikFehler&) {
        throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("verkleinertes Bild nicht geschrieben")});
    }
}

// Follows trailer, offset table and object to a single marker byte. Smallest case, 42 bytes: the
// marker 0x09 at 8, a one-byte table at 9 holding 8, the trailer at 10. With tabelle 9 and oben 0,
// eintrag is 9, objekt is 8 and the result is true.
std::optional<bool> binaer(const QByteArray& d) {
    // bplist00: objects, an offset table and a 32-byte trailer naming the top object.
    const std::int64_t n = d.size();
    if (n < 8 + 1 + 32 || !d.startsWith("bplist00"))
        return std::nullopt;
    const std::int64_t trailer = n - 32;
    const int offsetGroesse = bytes::u8(d, trailer + 6);
    const auto lies64 = [&](std::int64_t p) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | static_cast<std::uint64_t>(bytes::u8(d, p + i));
        return v;
    };
    const std::uint64_t anzahl = lies64(trailer + 8);
    const std::uint64_t oben = lies64(trailer + 16);
    const std::uint64_t tabelle = lies64(trailer + 24);
    // Bounding oben by anzahl, and anzahl by the data size, keeps the multiplication below from
    // overflowing.
    if (offsetGroesse < 1 || offsetGroesse > 8 || oben >= anzahl || anzahl > static_cast<std::uint64_t>(n))
        return std::nullopt;
    const std::uint64_t eintrag = tabelle + oben * static_cast<std::uint64_t>(offsetGroesse);
    // tabelle is tested first: once it lies before the trailer, the sum in the second test cannot
    // have wrapped round. The whole table entry must end before the trailer.
    if (tabelle >= static_cast<std::uint64_t>(trailer) ||
        eintrag + static_cast<std::uint64_t>(offsetGroesse) > static_cast<std::uint64_t>(trailer))
        return std::nullopt;
    std::uint64_t objekt = 0;
    for (int i = 0; i < offsetGroesse; ++i)
        objekt =
            (objekt << 8) | static_cast<std::uint64_t>(bytes::u8(d, static_cast<std::int64_t>(eintrag) + i));
    // An object inside the 8-byte signature or the trailer is refused.
    if (objekt < 8 || objekt >= static_cast<std::uint64_t>(trailer))
        return std::nullopt;
    const int marke = bytes::u8(d, static_cast<std::int64_t>(objekt));
    if (marke == 0x08)
        return false;
    if (marke == 0x09)
        return true;
    return std::nullopt;
}

// Accepts a plist root whose only child element is true or false. tiefe counts open elements, so
// the root is at 1 and the value at 2.
std::optional<bool> xml(const QByteArray& d) {
    QXmlStreamReader leser(d);
    std::optional<bool> wert;
    int tiefe = 0;
    bool plist = false;
    while (!leser.atEnd()) {
        const auto t = leser.readNext();
        if (t == QXmlStreamReader::StartElement) {
            ++tiefe;
            if (tiefe == 1) {
                plist = leser.name() == QLatin1String("plist");
            } else if (tiefe == 2 && plist && !wert.has_value()) {
                if (leser.name() == QLatin1String("true"))
                    wert = true;
                else if (leser.name() == QLatin1String("false"))
                    wert = false;
                else
                    return std::nullopt;
            } else if (tiefe == 2) {
                return std::nullopt; // more than one top object
            }
        } else if (t == QXmlStreamReader::EndElement) {
            --tiefe;
        }
    }
    // The reader's loop also ends on malformed or truncated XML, so a value found before the error
    // is discarded here.
    if (leser.hasError())
        return std::nullopt;
    return wert;
}

} // namespace

// The shorter prefix sends other binary versions to binaer as well, which refuses them, instead of
// to the XML reader.
std::optional<bool> plistWahrheitswert(const QByteArray& daten) {
    if (daten.startsWith("bplist"))
        return binaer(daten);
    return xml(daten);
}

// A readable Boolean is final in both directions: false wins even over a file called
// Screenshot.png. A missing, empty, unparsable or over 1 MiB attribute leaves the decision to the
// name.
bool erkenne(const Pfad& bild) {
    const ssize_t laenge = ::getxattr(bild.c_str(), attribut, nullptr, 0);
    if (laenge > 0 && laenge <= 1 << 20) {
        QByteArray wert(static_cast<qsizetype>(laenge), '\0');
        // The length was asked for in a separate call; if the attribute has changed size since,
        // its value is ignored.
        if (::getxattr(bild.c_str(), attribut, wert.data(), static_cast<size_t>(laenge)) == laenge) {
            if (const auto b = plistWahrheitswert(wert))
                return *b;
        }
    }
    const QString name = QString::fromStdString(bild.filename().string()).toLower();
    return name.contains(QLatin1String("bildschirmfoto")) || name.contains(QLatin1String("screenshot"));
}

bool istRetina(const Pfad& bild) {
    return retina(kopf(bild));
}
bool istRetina(const QByteArray& bild) {
    return retina(kopf(bild));
}

std::optional<int> laengsteKante(const Pfad& bild) {
    return laengste(kopf(bild));
}
std::optional<int> laengsteKante(const QByteArray& bild) {
    return laengste(kopf(bild));
}

// The lambda may run twice, once for the preview and once for the exact size, and opens the file
// by path each time.
void skaliere(const Pfad& quelle, const Pfad& ziel, int kante, bool aufrunden) {
    schreibeSkaliert(skaliertMit(
                         [&](VipsImage** aus, int breite, int hoehe, VipsSize wie) {
                             return vips_thumbnail(quelle.c_str(), aus, breite, "height", hoehe, "size", wie,
                                                   nullptr);
                         },
                         [&] { return kopf(quelle); }, kante, aufrunden),
                     ziel);
}

Bildinfo::Bild skaliert(const QByteArray& quelle, int kante, bool aufrunden) {
    Bild bild = skaliertMit(
        [&](VipsImage** aus, int breite, int hoehe, VipsSize wie) {
            // libvips takes the pointer as writable but only reads through it.
            return vips_thumbnail_buffer(const_cast<char*>(quelle.constData()),
                                         static_cast<size_t>(quelle.size()), aus, breite, "height", hoehe,
                                         "size", wie, nullptr);
        },
        [&] { return kopf(quelle); }, kante, aufrunden);
    // The two Bild types differ in their deleter, so ownership moves across by release.
    return Bildinfo::Bild(bild.release());
}

Bildinfo::Bild skaliert(VipsImage* quelle, int kante, bool aufrunden) {
    Bild bild = skaliertMit(
        [&](VipsImage** aus, int breite, int hoehe, VipsSize wie) {
            // The picture is upright already; no_rotate keeps an orientation tag still attached to
            // it from turning it again.
            return vips_thumbnail_image(quelle, aus, breite, "height", hoehe, "size", wie, "no_rotate", TRUE,
                                        nullptr);
        },
        [&] {
            // The returned Bild drops one reference when destroyed, so it takes its own here and
            // the caller's stays intact.
            g_object_ref(quelle);
            return Bild(quelle);
        },
        kante, aufrunden);
    return Bildinfo::Bild(bild.release());
}

void skaliere(const QByteArray& quelle, const Pfad& ziel, int kante, bool aufrunden) {
    schreibeSkaliert(Bild(skaliert(quelle, kante, aufrunden).release()), ziel);
}

} // namespace zorvik::Bildschirmfoto
