#pragma once

// What the overlay shows and where: the place setting, the shape family of the overlay, and one piece of
// content with its thumbnail file and identity key.

#include "PDF/PDFWerk.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Zorvik.hpp"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <variant>

class QScreen;

namespace zorvik {

// Where the overlay shows; stored as its raw text under "meldungsort".
enum class Meldungsort { island, obenRechts, untenRechts };
inline constexpr std::array<Meldungsort, 3> alleMeldungsorte{Meldungsort::island, Meldungsort::obenRechts,
                                                             Meldungsort::untenRechts};
QString rohwert(Meldungsort ort);
std::optional<Meldungsort> meldungsort(const QString& roh);

namespace form {
// A camera housing at the top edge, `hoehe` × `breite`.
struct Notch {
    double hoehe = 0;
    double breite = 0;
    bool operator==(const Notch&) const = default;
};
// A card at the right edge, at the top or at the bottom.
struct Karte {
    bool oben = true;
    bool operator==(const Karte&) const = default;
};
struct OhneNotch {
    bool operator==(const OhneNotch&) const = default;
};
} // namespace form

using IslandForm = std::variant<form::Notch, form::Karte, form::OhneNotch>;

// The form for a screen. Linux screens report no camera housing, so this is always the form without one.
IslandForm islandFormFuer(const QScreen* bildschirm);
// The form for the stored place: a card for the two corners, else the screen's own form.
IslandForm islandFormFuer(const QString& meldungsort, const QScreen* bildschirm);
inline bool istKarte(const IslandForm& f) {
    return std::holds_alternative<form::Karte>(f);
}

namespace inhalt {
struct Laeuft {
    Eintrag eintrag;
    std::optional<Stapel> stapel{};
    bool operator==(const Laeuft&) const = default;
};
struct Erfolg {
    Eintrag eintrag;
    bool operator==(const Erfolg&) const = default;
};
struct Zusammenfassung {
    QList<Eintrag> eintraege;
    bool operator==(const Zusammenfassung&) const = default;
};
struct Ablegen {
    std::optional<int> anzahl{};
    std::optional<Pfad> erste{};
    bool pdf = false;
    bool operator==(const Ablegen&) const = default;
};
struct Rueckfrage {
    zorvik::Rueckfrage frage;
    bool operator==(const Rueckfrage&) const = default;
};
struct Hinweis {
    zorvik::Hinweis hinweis;
    bool operator==(const Hinweis&) const = default;
};
struct Helligkeit {
    QString name;
    int stufe = 0;
    bool operator==(const Helligkeit&) const = default;
};
struct PdfFertig {
    PDFErgebnis ergebnis;
    bool operator==(const PdfFertig&) const = default;
};
struct VideoLaeuft {
    Aufnahmeuhr seit;
    bool operator==(const VideoLaeuft&) const = default;
};
struct VideoFertig {
    Videoergebnis ergebnis;
    bool operator==(const VideoFertig&) const = default;
};
} // namespace inhalt

using IslandInhalt = std::variant<inhalt::Laeuft, inhalt::Erfolg, inhalt::Zusammenfassung, inhalt::Ablegen,
                                  inhalt::Rueckfrage, inhalt::Hinweis, inhalt::Helligkeit, inhalt::PdfFertig,
                                  inhalt::VideoLaeuft, inhalt::VideoFertig>;

// The file whose thumbnail the content shows, if any.
std::optional<Pfad> vorschau(const IslandInhalt& inhalt);
// The identity of the content: equal keys are one piece of content in a newer state.
QString schluessel(const IslandInhalt& inhalt);

// The progress text of the compact line of running work: the file's percentage, else "n von m" within a
// batch of two or more, else none.
std::optional<QString> kompaktText(const Eintrag& eintrag, const std::optional<Stapel>& stapel);
// The ring's amount in the compact line; none spins the ring.
std::optional<double> kompaktAnteil(const Eintrag& eintrag, const std::optional<Stapel>& stapel);

// The outline of the drawn shape.
struct Umriss {
    double breite = 0;
    double hoehe = 0;
    double radius = 0;
    double deckkraft = 0;
    bool operator==(const Umriss&) const = default;
};

// How one content layer is drawn.
struct Inhaltsstand {
    double deckkraft = 1;
    double unschaerfe = 0;
    double massstab = 1;
    bool operator==(const Inhaltsstand&) const = default;
};

} // namespace zorvik
