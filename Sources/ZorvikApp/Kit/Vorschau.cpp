#include "Kit/Vorschau.hpp"

#include "Behaelter.hpp"
#include "Bild/Bilddaten.hpp"
#include "Bild/Bildinfo.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Symbole.hpp"
#include "PDF/PDFWerk.hpp"
#include "Speicherbudget.hpp"
#include "Speicherkonto.hpp"
#include "Video/Libav.hpp"
#include "Werkzeug/Arbeiter.hpp"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTransform>
#include <QThreadPool>
#include <QTimer>

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips.h>
#pragma pop_macro("signals")

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace zorvik {

std::optional<Dateistand> dateistand(const Pfad& datei) {
    struct stat info {};
    if (::stat(datei.c_str(), &info) != 0)
        return std::nullopt;
    return Dateistand{std::uint64_t(info.st_ino), std::int64_t(info.st_size),
                      std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

namespace {

QString kleineEndung(const Pfad& datei) {
    return QString::fromStdString(datei.extension().string()).mid(1).toLower();
}

QImage quadrat(const QImage& bild, int pixel) {
    if (bild.isNull())
        return {};
    const QImage skaliert =
        bild.scaled(pixel, pixel, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return skaliert.copy((skaliert.width() - pixel) / 2, (skaliert.height() - pixel) / 2, pixel, pixel);
}

QImage ausVips(const Pfad& datei, int pixel) {
    // The one start of libvips: a second, parallel start returns before the first has registered the
    // loaders, and the image road then crashes looking for one.
    Bilddaten::vipsStarten();
    if (!Behaelter::stimmig(datei))
        return {};
    // The header alone says how many pixels the file would unpack to, and whether its decoder would
    // hold them all at once: the thumbnail shrinks a PNG or a baseline JPEG while reading it row by row,
    // anything else only after decoding it whole.
    Speicherkonto::Anteil anteil;
    {
        VipsImage* kopf = vips_image_new_from_file(datei.c_str(), nullptr);
        if (!kopf) {
            vips_error_clear();
            return {};
        }
        const bool begrenzt = Bildinfo::verkleinerbar(kopf);
        // Decoded whole, the picture is held twice (libheif: its planes and the interleaved copy) and the
        // decoder's own working memory besides, a few MB whatever the file's size (its contexts and the
        // tiles in flight); read row by row, about 2000 rows.
        constexpr std::int64_t dekoder = std::int64_t(8) << 20;
        const std::int64_t ganz = Bildinfo::pixelBytes(kopf) * 2;
        const std::int64_t zeilen = std::int64_t(vips_image_get_width(kopf)) * vips_image_get_bands(kopf) *
                                    std::int64_t(VIPS_IMAGE_SIZEOF_ELEMENT(kopf)) * 2000;
        const std::int64_t bedarf =
            ganz <= 2 * Bildinfo::ganzGrenze() ? ganz + dekoder : std::min(ganz, zeilen);
        g_object_unref(kopf);
        if (!begrenzt)
            return {};
        auto zuteilung = Speicherkonto::teileZu(QStringLiteral("Vorschau"), datei, {{bedarf, 0}});
        if (!zuteilung)
            return {};
        anteil = std::move(zuteilung->anteil);
    }
    VipsImage* vorschau = nullptr;
    if (vips_thumbnail(datei.c_str(), &vorschau, pixel, "height", pixel, "crop", VIPS_INTERESTING_CENTRE,
                       "size", VIPS_SIZE_DOWN, nullptr) != 0) {
        vips_error_clear();
        return {};
    }
    std::unique_ptr<VipsImage, void (*)(VipsImage*)> halter(vorschau,
                                                            [](VipsImage* b) { g_object_unref(b); });
    VipsImage* srgb = nullptr;
    if (vips_colourspace(vorschau, &srgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        vips_error_clear();
        return {};
    }
    std::unique_ptr<VipsImage, void (*)(VipsImage*)> srgbHalter(srgb,
                                                                [](VipsImage* b) { g_object_unref(b); });
    VipsImage* bytes = nullptr;
    if (vips_cast_uchar(srgb, &bytes, nullptr) != 0) {
        vips_error_clear();
        return {};
    }
    std::unique_ptr<VipsImage, void (*)(VipsImage*)> bytesHalter(bytes,
                                                                 [](VipsImage* b) { g_object_unref(b); });
    const int baender = vips_image_get_bands(bytes);
    if (baender != 3 && baender != 4)
        return {};
    std::size_t laenge = 0;
    void* speicher = vips_image_write_to_memory(bytes, &laenge);
    if (!speicher) {
        vips_error_clear();
        return {};
    }
    const int w = vips_image_get_width(bytes);
    const int h = vips_image_get_height(bytes);
    QImage bild(static_cast<const uchar*>(speicher), w, h, w * baender,
                baender == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    QImage kopie = bild.copy();
    g_free(speicher);
    return quadrat(kopie, pixel);
}

// Clockwise degrees (0, 90, 180 or 270) by which a frame is turned for display: phones store portrait
// clips as landscape frames with a display matrix in the track header.
int drehung(const AVStream* spur, const AVFrame* bild) {
    const auto* matrix =
        reinterpret_cast<const int32_t*>(av_stream_get_side_data(spur, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        if (const AVFrameSideData* daten = av_frame_get_side_data(bild, AV_FRAME_DATA_DISPLAYMATRIX))
            matrix = reinterpret_cast<const int32_t*>(daten->data);
    if (!matrix)
        return 0;
    const double grad = -av_display_rotation_get(matrix); // counter-clockwise there
    if (!std::isfinite(grad))
        return 0;
    const int viertel = int(std::lround(grad / 90.0));
    return ((viertel % 4) + 4) % 4 * 90;
}

QImage ausVideo(const Pfad& datei, int pixel) {
    // Throws for a file whose boxes do not hold together or that the library cannot open: no picture.
    const libav::Eingabe eingabe = libav::oeffne(datei);
    AVFormatContext* format = eingabe.get();
    const AVCodec* codec = nullptr;
    const int spur = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (spur < 0 || !codec)
        return {};
    AVCodecContext* dekoder = avcodec_alloc_context3(codec);
    std::unique_ptr<AVCodecContext*, void (*)(AVCodecContext**)> dekoderHalter(&dekoder,
                                                                               avcodec_free_context);
    if (avcodec_parameters_to_context(dekoder, format->streams[spur]->codecpar) < 0 ||
        avcodec_open2(dekoder, codec, nullptr) < 0)
        return {};
    // A frame a little into the clip says more than a fade-in from black.
    if (format->duration > 0) {
        const int64_t ziel = std::min<int64_t>(AV_TIME_BASE, format->duration / 10);
        av_seek_frame(format, -1, ziel, AVSEEK_FLAG_BACKWARD);
    }
    AVPacket* paket = av_packet_alloc();
    AVFrame* bild = av_frame_alloc();
    std::unique_ptr<AVPacket*, void (*)(AVPacket**)> paketHalter(&paket, av_packet_free);
    std::unique_ptr<AVFrame*, void (*)(AVFrame**)> bildHalter(&bild, av_frame_free);
    bool fertig = false;
    for (int runde = 0; runde < 2000 && !fertig; ++runde) {
        const int gelesen = av_read_frame(format, paket);
        if (gelesen < 0)
            avcodec_send_packet(dekoder, nullptr);
        else if (paket->stream_index != spur) {
            av_packet_unref(paket);
            continue;
        } else {
            avcodec_send_packet(dekoder, paket);
            av_packet_unref(paket);
        }
        const int antwort = avcodec_receive_frame(dekoder, bild);
        if (antwort == 0)
            fertig = true;
        else if (gelesen < 0 || (antwort != AVERROR(EAGAIN)))
            break;
    }
    if (!fertig || bild->width <= 0 || bild->height <= 0)
        return {};
    const double faktor = double(pixel) / std::min(bild->width, bild->height);
    const int w = std::max(1, int(std::lround(bild->width * std::min(1.0, faktor))));
    const int h = std::max(1, int(std::lround(bild->height * std::min(1.0, faktor))));
    if (!sws_isSupportedInput(AVPixelFormat(bild->format)))
        return {};
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> skalierer(
        sws_getContext(bild->width, bild->height, AVPixelFormat(bild->format), w, h, AV_PIX_FMT_RGBA,
                       SWS_BICUBIC, nullptr, nullptr, nullptr),
        sws_freeContext);
    if (!skalierer)
        return {};
    // Scaled into a frame with the room libswscale's vector code needs, then copied row by row into the
    // tight image.
    const libav::Bild ziel = libav::neuesSkalierziel(AV_PIX_FMT_RGBA, w, h);
    if (sws_scale(skalierer.get(), bild->data, bild->linesize, 0, bild->height, ziel->data, ziel->linesize) !=
        h)
        return {};
    QImage ergebnis(w, h, QImage::Format_RGBA8888);
    if (ergebnis.isNull())
        return {};
    for (int y = 0; y < h; ++y)
        std::memcpy(ergebnis.scanLine(y), ziel->data[0] + std::ptrdiff_t(y) * ziel->linesize[0],
                    std::size_t(w) * 4);
    if (const int grad = drehung(format->streams[spur], bild))
        ergebnis = ergebnis.transformed(QTransform().rotate(grad));
    return quadrat(ergebnis, pixel);
}

// Through the PDF reader under its time limit: a file poppler cannot finish gives the placeholder.
QImage ausPDF(const Pfad& datei, int pixel) {
    return PDFWerk::vorschauQuadrat(datei, pixel);
}

} // namespace

QImage erzeugeVorschau(const Pfad& datei, int pixel) {
    try {
        std::error_code fehler;
        if (!std::filesystem::is_regular_file(datei, fehler))
            return {};
        const QString endung = kleineEndung(datei);
        if (endung == QLatin1String("pdf"))
            return ausPDF(datei, pixel);
        if (endung == QLatin1String("mov") || endung == QLatin1String("mp4") ||
            endung == QLatin1String("m4v"))
            return ausVideo(datei, pixel);
        return ausVips(datei, pixel);
    } catch (...) {
        return {}; // a decoder that throws gives the placeholder
    }
}

namespace {

struct Gespeichert {
    std::optional<Dateistand> stand;
    QImage bild;
};

struct Zustand {
    std::map<Pfad, Gespeichert> speicher;
    std::deque<Pfad> reihenfolge;
    int zaehler = 0;
    std::map<Pfad, int> abrufe;
    Vorschaubilder::Werkzeuge werkzeuge;
};

Zustand& zustand() {
    static Zustand z;
    return z;
}

QThreadPool& arbeiter() {
    // No decoder may still run while the process tears down its libraries; a thumbnail can be made again,
    // so the quit does not wait for one.
    static QThreadPool& pool =
        Arbeiter::eigenerPool(std::min(2, Speicherbudget::kerne()), Arbeiter::AmEnde::liegenlassen);
    return pool;
}

// Receives results posted from the workers on the main thread.
QObject* hauptfaden() {
    static QObject* empfaenger = [] {
        auto* o = new QObject;
        o->moveToThread(QCoreApplication::instance()->thread());
        return o;
    }();
    return empfaenger;
}

template <class F> void aufHauptfaden(F&& f) {
    QMetaObject::invokeMethod(hauptfaden(), std::forward<F>(f), Qt::QueuedConnection);
}

} // namespace

std::optional<QImage> Vorschaubilder::gespeichert(const Pfad& datei) {
    const auto& speicher = zustand().speicher;
    const auto it = speicher.find(datei);
    if (it == speicher.end())
        return std::nullopt;
    return it->second.bild;
}

void Vorschaubilder::merke(const Pfad& datei, std::optional<Dateistand> stand, const QImage& bild) {
    Zustand& z = zustand();
    z.speicher[datei] = {stand, bild};
    std::erase(z.reihenfolge, datei);
    z.reihenfolge.push_back(datei);
    while (z.reihenfolge.size() > hoechstens) {
        z.speicher.erase(z.reihenfolge.front());
        z.reihenfolge.pop_front();
    }
    ruheUhr().start();
}

QTimer& Vorschaubilder::ruheUhr() {
    static QTimer* uhr = [] {
        auto* timer = new QTimer(hauptfaden());
        timer->setSingleShot(true);
        timer->setInterval(ruheMs);
        QObject::connect(timer, &QTimer::timeout, timer, &Vorschaubilder::ruhe);
        return timer;
    }();
    return *uhr;
}

void Vorschaubilder::ruhe() {
    Zustand& z = zustand();
    std::deque<Pfad> bleibt;
    std::size_t vonDateien = 0;
    for (auto it = z.reihenfolge.rbegin(); it != z.reihenfolge.rend(); ++it) {
        const auto eintrag = z.speicher.find(*it);
        // A picture made from memory cannot be made again.
        if (!eintrag->second.stand || vonDateien++ < inRuhe)
            bleibt.push_front(*it);
        else
            z.speicher.erase(eintrag);
    }
    if (bleibt.size() == z.reihenfolge.size())
        return;
    // What they held goes back to the system with the trim that follows a batch.
    z.reihenfolge = std::move(bleibt);
}

void Vorschaubilder::lade(const Pfad& datei, QObject* kontext, Antwort antwort) {
    // The receiver is made here, on the main thread, while the application stands: a worker that finishes
    // after the application has gone (at quit) must not be the one to make it.
    hauptfaden();
    Zustand& z = zustand();
    const int nummer = ++z.zaehler;
    z.abrufe[datei] = nummer;
    const Werkzeuge werkzeuge = z.werkzeuge;
    const int pixel = pixelgroesse();
    auto ende = [datei, nummer, kontext = QPointer<QObject>(kontext), antwort](std::optional<QImage> bild) {
        auto& abrufe = zustand().abrufe;
        if (auto it = abrufe.find(datei); it != abrufe.end() && it->second == nummer)
            abrufe.erase(it);
        if (kontext && antwort)
            antwort(std::move(bild));
    };
    arbeiter().start([=] {
        const std::optional<Dateistand> vorher = werkzeuge.stand(datei);
        aufHauptfaden([=] {
            const auto& speicher = zustand().speicher;
            if (auto it = speicher.find(datei); it != speicher.end() && it->second.stand == vorher) {
                ende(it->second.bild);
                return;
            }
            arbeiter().start([=] {
                QImage bild;
                try {
                    bild = werkzeuge.erzeuge(datei, pixel);
                } catch (...) {
                    bild = QImage();
                }
                const std::optional<Dateistand> nachher = werkzeuge.stand(datei);
                aufHauptfaden([=] {
                    if (bild.isNull()) {
                        ende(std::nullopt);
                        return;
                    }
                    const auto& abrufe = zustand().abrufe;
                    const auto it = abrufe.find(datei);
                    // Only the newest request stores, and only a picture of the file as it still is.
                    if (nachher == vorher && it != abrufe.end() && it->second == nummer)
                        merke(datei, vorher, bild);
                    ende(bild);
                });
            });
        });
    });
}

void Vorschaubilder::folgt(const Pfad& von, const Dateistand& alt, const Pfad& nach, const Dateistand& neu) {
    const auto& speicher = zustand().speicher;
    const auto it = speicher.find(von);
    if (it == speicher.end() || it->second.stand != alt)
        return;
    const QImage bild = it->second.bild;
    merke(nach, neu, bild);
}

std::vector<Pfad> Vorschaubilder::reihenfolge() {
    const auto& r = zustand().reihenfolge;
    return {r.begin(), r.end()};
}

void Vorschaubilder::setzeWerkzeuge(Werkzeuge werkzeuge) {
    zustand().werkzeuge = std::move(werkzeuge);
}

void Vorschaubilder::merkeBild(const Pfad& name, const QImage& bild) {
    if (!bild.isNull())
        merke(name, std::nullopt, bild);
}

void Vorschaubilder::ladeAusDaten(const Pfad& name, QByteArray png, QObject* kontext,
                                  std::function<void()> fertig) {
    hauptfaden();
    const int pixel = pixelgroesse();
    // On the thumbnail workers: a large image's picture takes a while, and the quit must not wait for it.
    arbeiter().start([name, png = std::move(png), pixel, kontext = QPointer<QObject>(kontext), fertig] {
        QImage bild = QImage::fromData(png, "PNG");
        if (!bild.isNull() && std::min(bild.width(), bild.height()) > pixel)
            bild = bild.width() < bild.height() ? bild.scaledToWidth(pixel, Qt::SmoothTransformation)
                                                : bild.scaledToHeight(pixel, Qt::SmoothTransformation);
        aufHauptfaden([name, bild, kontext, fertig] {
            merkeBild(name, bild);
            if (kontext && fertig)
                fertig();
        });
    });
}

void Vorschaubilder::leere() {
    ruheUhr().stop();
    Zustand& z = zustand();
    z.speicher.clear();
    z.reihenfolge.clear();
    z.abrufe.clear();
}

int Vorschaubilder::pixelgroesse() {
    qreal skala = 0;
    for (QScreen* bildschirm : QGuiApplication::screens())
        skala = std::max(skala, bildschirm->devicePixelRatio());
    if (skala <= 0)
        skala = 2;
    return int(std::ceil(44 * skala));
}

Vorschau::Vorschau(const Pfad& datei, qreal groesse, qreal radius, bool mitMarke, QWidget* eltern)
    : QWidget(eltern), groesse_(groesse), radius_(radius), mitMarke_(mitMarke) {
    setFixedSize(int(std::ceil(groesse)), int(std::ceil(groesse)));
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
    setzeDatei(datei);
}

QSize Vorschau::sizeHint() const {
    return {int(std::ceil(groesse_)), int(std::ceil(groesse_))};
}

std::optional<QString> Vorschau::marke(const Pfad& datei) {
    const QString endung = QString::fromStdString(datei.extension().string()).mid(1).toUpper();
    if (endung.isEmpty())
        return std::nullopt;
    return endung == QLatin1String("JPEG") ? QStringLiteral("JPG") : endung;
}

void Vorschau::setzeDatei(const Pfad& datei) {
    datei_ = datei;
    bild_.reset();
    std::error_code fehler;
    ordner_ = (!datei.empty() && !datei.has_filename()) || std::filesystem::is_directory(datei, fehler);
    const int auftrag = ++auftrag_; // a newer file makes older answers moot
    update();
    Vorschaubilder::lade(datei, this, [this, auftrag](std::optional<QImage> bild) {
        if (auftrag != auftrag_)
            return;
        bild_ = std::move(bild);
        update();
        emit geladen();
    });
}

void Vorschau::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinungFuer(this);
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    maler.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF quadrat(0, 0, groesse_, groesse_);
    QPainterPath form;
    form.addRoundedRect(quadrat, radius_, radius_);
    std::optional<QImage> zeigen = bild_ ? bild_ : Vorschaubilder::gespeichert(datei_);
    maler.save();
    maler.setClipPath(form);
    if (zeigen && !zeigen->isNull()) {
        // Fill the square, cropping what does not fit.
        const QSizeF quelle = zeigen->size();
        const qreal faktor = std::max(groesse_ / quelle.width(), groesse_ / quelle.height());
        const QSizeF ziel = quelle * faktor;
        maler.drawImage(QRectF(QPointF((groesse_ - ziel.width()) / 2, (groesse_ - ziel.height()) / 2), ziel),
                        *zeigen);
    } else {
        maler.fillPath(form, Farbe::tag.farbe(e));
        const qreal seite = std::round(groesse_ * 0.45);
        Symbole::zeichne(maler, ordner_ ? QStringLiteral("folder") : QStringLiteral("doc"),
                         QRectF((groesse_ - seite) / 2, (groesse_ - seite) / 2, seite, seite),
                         Farbe::textGedaempft.farbe(e));
    }
    maler.restore();
    if (!mitMarke_)
        return;
    const std::optional<QString> text = marke(datei_);
    if (!text)
        return;
    QFont schrift = Schrift::typmarke();
    schrift.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    const QFontMetricsF masse(schrift);
    const QString gezeigt = uebersetze(*text);
    const QSizeF groesse(std::ceil(masse.horizontalAdvance(gezeigt)) + 8, std::ceil(masse.height()));
    const QRectF marke(QPointF(2, groesse_ - 2 - groesse.height()), groesse);
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::typmarkeGrund);
    maler.drawRoundedRect(marke, 4, 4);
    maler.setFont(schrift);
    maler.setPen(Farbe::typmarkeText);
    maler.drawText(marke, Qt::AlignCenter, gezeigt);
}

} // namespace zorvik
