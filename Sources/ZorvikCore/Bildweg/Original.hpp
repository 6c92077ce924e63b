#pragma once

// One image file as the road reads it, once: its bytes, and everything each later step decides by (the
// result's name, the ways and their needs, the metadata transfer, the checks). No step goes back to the
// file or asks a reader a second time.

#include "Bild/Bildinfo.hpp"
#include "Bild/JPEG.hpp"
#include "Bild/Metadaten.hpp"
#include "Bildweg/Formate.hpp"
#include "Speicherkonto.hpp"
#include "Zorvik.hpp"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace zorvik {

struct Original {
    Pfad datei;
    QString endung;               // lower-cased, without the dot
    std::optional<Format> format; // none when the image road does not take the file (a video, say)
    QByteArray daten;             // the file's bytes; empty when not taken or unreadable
    std::int64_t groesse = 0;     // bytes
    // Format, dimensions, orientation, alpha, bands and bit depth, ICC, HDR; none when it does not open.
    std::optional<Bildinfo::Info> kopf;
    bool endungPasst = true;
    bool vollstaendig = false;    // a JPEG or PNG stream that ends as it should (other formats: true)
    bool bombe = false;           // claims more pixels than its bytes can hold
    JPEG::GainMaps gainMaps;      // HDR gain maps (JPEG MPF, HEIC/AVIF auxiliary image) and the primary
                                  // image's profile, for the checks
    std::optional<int> qualitaet; // a JPEG's estimated quality
    QString unterabtastung;       // a JPEG's chroma subsampling (luma's factors over chroma's)
    bool retina = false;          // states 144 dpi or more (JPEG, PNG)
    // Known with the header: a conversion's result can only be a JPEG (a HEIC, or a WebP or AVIF without
    // an alpha channel); width × height; the bytes of the whole decoded picture.
    bool nurJPEG = false;
    std::int64_t pixel = 0;
    std::int64_t dekodiert = 0;
    // What the bytes hold of the memory account, for as long as the value lives (on the thread that read
    // it); none when the file is larger than all the account lends, which no way fits either.
    Speicherkonto::Anteil anteil;

    // A format the image road takes.
    bool genommen() const { return format.has_value(); }
    bool heif() const { return format == Format::heic; }
    // A WebP or AVIF: always converted, never re-encoded as it is.
    bool umwandeln() const { return format == Format::webp || format == Format::avif; }

    // Carries an HDR gain map.
    bool gainMap() const { return gainMaps.vorhanden(); }

    // Why a motion photo cannot become a JPEG (`alsJPEG`) or another format without losing its film; see
    // Metadaten::filmHindernis. Asked once per answer.
    const std::optional<QString>& filmHindernis(bool alsJPEG) const;
    // The places that state a position, the camera makers' blocks included; throws ZorvikFehler::Metadaten
    // "Datei nicht lesbar" when the metadata cannot be read. Read on the first call.
    const QStringList& orte() const;
    // The file's metadata (EXIF, XMP, IPTC) as the transfer takes them, read on the first call; the film
    // check and the places above read the same.
    const Metadaten::Lesung& metadaten() const;

private:
    mutable std::shared_ptr<const Metadaten::Lesung> metadaten_;
    mutable std::optional<std::optional<QString>> film_[2];
    mutable std::optional<QStringList> orte_;
    mutable std::optional<QString> orteUnlesbar_; // why the places could not be read
};

// Reads the file and what the road needs of it. A file the road does not take is not read; an unreadable
// one reads as no bytes (its size from the file system, whose errors are thrown). The bytes take a share of
// the memory account before they are read ("Datei"), waiting for it as any consumer does.
Original liesOriginal(const Pfad& datei);
// The same for bytes already in memory that `datei` was written from: the file is not read again.
Original originalAus(const Pfad& datei, QByteArray daten);

} // namespace zorvik
