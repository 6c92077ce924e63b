#pragma once

// File thumbnails: the square picture `Vorschau` and the process-wide cache `Vorschaubilder` of at most
// 200 pictures, each valid only while the file's stamp (inode, size, modification time) is unchanged.
// Once no picture has been stored for a while, only the newest few of files stay.

#include "Zorvik.hpp"

#include <QImage>
#include <QObject>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QTimer;

namespace zorvik {

struct Dateistand {
    std::uint64_t inode = 0;
    std::int64_t groesse = 0;
    std::int64_t geaendertNs = 0;
    bool operator==(const Dateistand&) const = default;
};

// None when the file is missing.
std::optional<Dateistand> dateistand(const Pfad& datei);

// A thumbnail of a file whose short side is `pixel`: libvips for images, a frame for videos, the first
// page for PDFs. A null image when the file cannot be decoded; never throws.
QImage erzeugeVorschau(const Pfad& datei, int pixel);

class Vorschaubilder {
public:
    static constexpr std::size_t hoechstens = 200;
    // Pictures of files kept once none has been stored for `ruheMs`: a screenful of the panel's list.
    // Those made from memory all stay.
    static constexpr std::size_t inRuhe = 8;
    static constexpr int ruheMs = 3000;

    // How stamps are read and thumbnails made; tests replace them to steer timing and faults.
    struct Werkzeuge {
        std::function<std::optional<Dateistand>(const Pfad&)> stand = dateistand;
        std::function<QImage(const Pfad&, int)> erzeuge = erzeugeVorschau;
    };

    using Antwort = std::function<void(std::optional<QImage>)>;

    // The stored picture whatever its stamp; does not change the order.
    static std::optional<QImage> gespeichert(const Pfad& datei);
    // A picture current for the file, or none, handed to `antwort` on the main thread unless `kontext`
    // is gone by then. Main thread only.
    static void lade(const Pfad& datei, QObject* kontext, Antwort antwort);

    // A swap put a new file of the same picture (re-encoded, perhaps halved or in another format, or
    // without its location) at `nach` with stamp `neu`, where `von` lay with stamp `alt`: the picture
    // stored for the original stands for the result and is not made again. Nothing when none is stored for
    // the original as it was. Main thread only.
    static void folgt(const Pfad& von, const Dateistand& alt, const Pfad& nach, const Dateistand& neu);

    // Oldest store first.
    static std::vector<Pfad> reihenfolge();
    static void setzeWerkzeuge(Werkzeuge werkzeuge);
    static void leere();
    // Keeps a picture that lives only in memory (a clipboard result) under the name it is shown with;
    // it stands as long as no file appears under that name. Main thread only.
    static void merkeBild(const Pfad& name, const QImage& bild);
    // Makes that picture from a PNG's bytes on the thumbnail workers, keeps it as merkeBild does and then
    // calls `fertig`, unless `kontext` is gone by then. Main thread only.
    static void ladeAusDaten(const Pfad& name, QByteArray png, QObject* kontext, std::function<void()> fertig);
    // Thumbnail side in pixels: 44 points at the largest screen scale (2 without a screen).
    static int pixelgroesse();

private:
    static void merke(const Pfad& datei, std::optional<Dateistand> stand, const QImage& bild);
    // Keeps the newest `inRuhe` pictures of files and gives back what the others held.
    static void ruhe();
    static QTimer& ruheUhr();
};

class Vorschau : public QWidget {
    Q_OBJECT
public:
    Vorschau(const Pfad& datei, qreal groesse, qreal radius, bool mitMarke, QWidget* eltern = nullptr);

    void setzeDatei(const Pfad& datei);
    const Pfad& datei() const { return datei_; }
    const std::optional<QImage>& bild() const { return bild_; }

    // The format badge's text before translation ("JPG" for jpeg in any case), none without extension.
    static std::optional<QString> marke(const Pfad& datei);

    QSize sizeHint() const override;

signals:
    void geladen();

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    Pfad datei_;
    qreal groesse_;
    qreal radius_;
    bool mitMarke_;
    bool ordner_ = false;
    std::optional<QImage> bild_;
    int auftrag_ = 0;
};

} // namespace zorvik
